// Reads an album's first page: the image count the page states, the URLs of the
// further pages and the images of this page. The program reads the $return_
// globals once PageParser.JsCallback has been called. Values taken from the page
// are only ever copied as text.

var $return_image_count = 0;
var $return_images = [];
var $return_refused = [];
var $return_page_count = 0;
var $return_pages = [];
var $start_count = 0;

var analyze_page_fragment = '#!/mode/1/page/';
var analyze_images_per_page = 30;
// A count no album reaches; a page stating more must not keep the browser busy
// writing page links for ever.
var analyze_max_pages = 10000;
// The service draws its pages with scripts after they have loaded. Early looks
// read a page that is ready at once; they count only when two in a row agree,
// and never use up the attempts below, which keep their old pace.
var analyze_early_looks = [50, 100, 200, 400];
var analyze_first_attempt = 1000;
var analyze_attempt_interval = 3000;
var analyze_last_look = null;
var analyze_done = false;

function analyze_debug(text) {
    try {
        PageParser.JsDebug(String(text));
    } catch (e) {
        // No bridge (any more): nobody to tell.
    }
}

function analyze_attr(element, name) {
    var value = element.attr(name);
    return value === undefined || value === null ? '' : String(value);
}

function analyze_error(e) {
    return e && e.message ? String(e.message) : String(e);
}

// The address as this document resolves it, <base> included.
function analyze_address(text) {
    if (!String(text).replace(/^\s+|\s+$/g, ''))
        return '';
    var link = document.createElement('a');
    link.href = text;
    return String(link.href);
}

function analyze_is_web(address) {
    return /^https?:\/\/[^\/?#]/i.test(address);
}

function my_page_parser(early) {
    if (analyze_done)
        return;
    $return_image_count = 0;
    $return_images = [];
    $return_refused = [];
    $return_page_count = 0;
    $return_pages = [];
    try {
        var count = $("span[class='count']");
        if (!count.length)
            throw new Error('ImageCountNotFound');
        $return_image_count = String(count.first().text()).replace(/[^0-9]/g, '');

        var pages = Math.ceil(Number($return_image_count) / analyze_images_per_page);
        if (!(pages <= analyze_max_pages)) {
            analyze_debug('Page count ' + pages + ' cut to ' + analyze_max_pages);
            pages = analyze_max_pages;
        }
        $return_page_count = pages;

        var address = String(window.location.href);
        var cut = address.indexOf(analyze_page_fragment);
        if (cut >= 0)
            address = address.substring(0, cut);
        for (var page = 2; page <= $return_page_count; ++page)
            $return_pages.push(address + analyze_page_fragment + page);

        var items = $('.m_photoItem.m_photoItem_a.phtItem_hv');
        if (!items.length)
            throw new Error('ImageCountNotMatch');

        items.each(function () {
            var item = $(this);
            var image = item.find("dt[class='photo']").first().find('img').first();
            if (!image.length)
                throw new Error('NotFound');
            var caption = item.find("p[class='desc']").first();
            if (!caption.length)
                throw new Error('NotFound');
            var written = analyze_attr(image, 'src').replace('/small/', '/large/');
            var resolved = analyze_address(written);
            if (resolved && !analyze_is_web(resolved)) {
                $return_refused.push(resolved);
                return;
            }
            $return_images.push({
                url: resolved,
                raw: written,
                abstract: analyze_attr(caption, 'title')
            });
        });

        if (early) {
            var look = $return_image_count + '/' + items.length;
            if (look !== analyze_last_look) {
                analyze_last_look = look;
                return;
            }
        }
        analyze_done = true;
        PageParser.JsCallback(true);
    } catch (e) {
        analyze_done = false;
        if (early) {
            analyze_last_look = null;
            analyze_debug('Early look: ' + analyze_error(e));
            return;
        }
        analyze_debug('Catch: ' + analyze_error(e));
        if (++$start_count < 10)
            setTimeout(my_page_parser, analyze_attempt_interval, false);
        else
            PageParser.JsCallback(false);
    }
}

for (var analyze_look = 0; analyze_look < analyze_early_looks.length; ++analyze_look)
    setTimeout(my_page_parser, analyze_early_looks[analyze_look], true);
setTimeout(my_page_parser, analyze_first_attempt, false);
