// Reads the images of one further page of an album. The program reads
// $return_images once PageParser.JsCallback has been called, and $return_empty
// when the page never showed a photo item. Values taken from the page are only
// ever copied as text.

var $return_images = [];
var $return_refused = [];
// The last look found an album page (its count is shown) without photo items.
var $return_empty = false;
var $start_count = 0;

// The service draws its pages with scripts after they have loaded. Early looks
// read a page that is ready at once; they count only when two in a row agree,
// and never use up the attempts below, which keep their old pace.
var page_early_looks = [50, 100, 200, 400];
var page_first_attempt = 1000;
var page_attempt_interval = 3000;
var page_last_look = null;
var page_done = false;

function page_attr(element, name) {
    var value = element.attr(name);
    return value === undefined || value === null ? '' : String(value);
}

// The address as this document resolves it, <base> included.
function page_address(text) {
    if (!String(text).replace(/^\s+|\s+$/g, ''))
        return '';
    var link = document.createElement('a');
    link.href = text;
    return String(link.href);
}

function page_is_web(address) {
    return /^https?:\/\/[^\/?#]/i.test(address);
}

function my_page_parser(early) {
    if (page_done)
        return;
    $return_images = [];
    $return_refused = [];
    $return_empty = false;
    try {
        var items = $('dl.m_photoItem.m_photoItem_a.phtItem_hv');
        if (!items.length) {
            $return_empty = $("span[class='count']").length > 0;
            throw new Error('ElementNotFound');
        }

        items.each(function () {
            var item = $(this);
            var image = item.find("dt[class='photo']").first().find('img').first();
            if (!image.length)
                throw new Error('UrlNotFound');
            var caption = item.find("p[class='desc']").first();
            if (!caption.length)
                throw new Error('TitleNotFound');
            var written = page_attr(image, 'src').replace('/small/', '/large/');
            var resolved = page_address(written);
            if (resolved && !page_is_web(resolved)) {
                $return_refused.push(resolved);
                return;
            }
            $return_images.push({
                url: resolved,
                raw: written,
                abstract: page_attr(caption, 'title')
            });
        });

        if (early) {
            var look = String(items.length);
            if (look !== page_last_look) {
                page_last_look = look;
                return;
            }
        }
        page_done = true;
        PageParser.JsCallback(true);
    } catch (e) {
        page_done = false;
        if (early) {
            page_last_look = null;
            return;
        }
        if (++$start_count < 10)
            setTimeout(my_page_parser, page_attempt_interval, false);
        else
            PageParser.JsCallback(false);
    }
}

for (var page_look = 0; page_look < page_early_looks.length; ++page_look)
    setTimeout(my_page_parser, page_early_looks[page_look], true);
setTimeout(my_page_parser, page_first_attempt, false);
