// Reads a user's album list: the nickname and, for every album, its title, cover,
// stated image count and link. The program reads the $return_ globals once
// PageParser.JsCallback has been called. Values taken from the page are only ever
// copied as text.

var $return_nicky = '';
var $return_albums = [];
var $start_count = 0;

// The service draws its pages with scripts after they have loaded. Early looks
// read a page that is ready at once; they count only when two in a row agree,
// and never use up the attempts below, which keep their old pace.
var cover_early_looks = [50, 100, 200, 400];
var cover_first_attempt = 1000;
var cover_attempt_interval = 3000;
var cover_last_look = null;
var cover_done = false;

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

// The address as this document resolves it, <base> included.
function cover_address(text) {
    if (!String(text).replace(/^\s+|\s+$/g, ''))
        return '';
    var link = document.createElement('a');
    link.href = text;
    return String(link.href);
}

function my_page_parser(early) {
    if (cover_done)
        return;
    if (!early)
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
            var coverWritten = cover_attr(cover, 'src');
            var albumWritten = cover_attr(target, 'href');
            $return_albums.push({
                title: cover_attr(link, 'title'),
                cover_url: cover_address(coverWritten),
                cover_raw: coverWritten,
                count: count,
                // Such an album asks a question before it opens.
                question: target.attr('action-type') === 'answer',
                album_url: cover_address(albumWritten),
                album_raw: albumWritten
            });
        });

        if (early) {
            var look = $return_nicky + '/' + albums.length;
            if (look !== cover_last_look) {
                cover_last_look = look;
                return;
            }
        }
        cover_done = true;
        cover_debug('Succeeded parsing cover');
        PageParser.JsCallback(true);
    } catch (e) {
        cover_done = false;
        if (early) {
            cover_last_look = null;
            cover_debug('Early look: ' + cover_error(e));
            return;
        }
        cover_debug('Catch: ' + cover_error(e));
        if (++$start_count < 10) {
            setTimeout(my_page_parser, cover_attempt_interval, false);
        } else {
            cover_debug('Failed parsing cover');
            PageParser.JsCallback(false);
        }
    }
}

for (var cover_look = 0; cover_look < cover_early_looks.length; ++cover_look)
    setTimeout(my_page_parser, cover_early_looks[cover_look], true);
setTimeout(my_page_parser, cover_first_attempt, false);
