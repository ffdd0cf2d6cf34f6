// Reads a user's album list: the nickname and, for every album, its title, cover,
// stated image count and link. The program reads the $return_ globals once
// PageParser.JsCallback has been called. Values taken from the page are only ever
// copied as text.

var $return_nicky = '';
var $return_albums = [];
var $start_count = 0;

function cover_debug(text) {
    try {
        PageParser.JsDebug(String(text));
    } catch (e) {
        // No bridge (any more): nobody to tell.
    }
}

function cover_attr(element, name) {
    var value = element.attr(name);
    return value === undefined || value === null ? '' : String(value);
}

function cover_error(e) {
    return e && e.message ? String(e.message) : String(e);
}

function my_page_parser() {
    cover_debug('Start parsing cover. times: ' + $start_count);
    $return_nicky = '';
    $return_albums = [];
    try {
        var nicky = $("a[class='M_linkd name']");
        if (!nicky.length)
            throw new Error('NickyNotFound');
        $return_nicky = String(nicky.first().text()).trim();

        var albums = $('.m_fav_album');
        if (!albums.length)
            throw new Error('ElementNotFound');

        albums.each(function () {
            var album = $(this);
            var link = album.find("div[class='img_wrap']").first().find('a').first();
            if (!link.length)
                throw new Error('TitleNotFound');
            var cover = album.find('img').first();
            if (!cover.length)
                throw new Error('CoverNotFound');
            var countElement = album.find("span[class='count']").first();
            var count = countElement.length ? String(countElement.text()) : -1;
            var target = album.find("a[class='M_linkb']").first();
            if (!target.length)
                throw new Error('UrlNotFound');
            // Such an album asks a question before it opens.
            if (target.attr('action-type') === 'answer')
                count = 0;
            $return_albums.push({
                title: cover_attr(link, 'title'),
                cover_url: cover_attr(cover, 'src'),
                count: count,
                album_url: cover_attr(target, 'href')
            });
        });

        cover_debug('Succeeded parsing cover');
        PageParser.JsCallback(true);
    } catch (e) {
        cover_debug('Catch: ' + cover_error(e));
        if (++$start_count < 10) {
            setTimeout(my_page_parser, 3000);
        } else {
            cover_debug('Failed parsing cover');
            PageParser.JsCallback(false);
        }
    }
}

setTimeout(my_page_parser, 1000);
