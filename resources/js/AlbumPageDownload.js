// Reads the images of one further page of an album. The program reads
// $return_images once PageParser.JsCallback has been called. Values taken from
// the page are only ever copied as text.

var $return_images = [];
var $start_count = 0;

function page_attr(element, name) {
    var value = element.attr(name);
    return value === undefined || value === null ? '' : String(value);
}

function my_page_parser() {
    $return_images = [];
    try {
        var items = $('dl.m_photoItem.m_photoItem_a.phtItem_hv');
        if (!items.length)
            throw new Error('ElementNotFound');

        items.each(function () {
            var item = $(this);
            var image = item.find("dt[class='photo']").first().find('img').first();
            if (!image.length)
                throw new Error('UrlNotFound');
            var caption = item.find("p[class='desc']").first();
            if (!caption.length)
                throw new Error('TitleNotFound');
            $return_images.push({
                url: page_attr(image, 'src').replace('/small/', '/large/'),
                abstract: page_attr(caption, 'title')
            });
        });

        PageParser.JsCallback(true);
    } catch (e) {
        if (++$start_count < 10)
            setTimeout(my_page_parser, 3000);
        else
            PageParser.JsCallback(false);
    }
}

setTimeout(my_page_parser, 1000);
