// Finds the service's users on the page shown in the browser tab. The tab calls
// do_page_parser() every few seconds; each run answers once through PageParser.JsCallback:
// true with the users in $return_users, false with $is_login telling whether the page says
// the visitor is not signed in. $return_owner is the ID of the page's owner, '' when the page
// names none.

var $return_users = [];
var $return_owner = '';
var $is_login = 1;

function UserStruct(id, nicky) {
    this.id = id;
    this.nicky = nicky;
}

function detect_attr(element, name) {
    var value = element.getAttribute(name);
    return value ? String(value) : '';
}

function detect_add(id, nicky) {
    $return_users.push(new UserStruct(id, nicky));
}

// The service writes '0' as often as false.
function detect_is_false(value) {
    return !value || value === '0' || value === 'false';
}

function do_page_parser() {
    $return_users = [];
    $return_owner = '';
    $is_login = 1;
    var ok = false;
    try {
        // Authors of posts.
        $('.W_face_radius').each(function () {
            var img = $(this).find('img')[0];
            if (!img)
                return;
            var nicky = detect_attr(img, 'title');
            var card = detect_attr(img, 'usercard');
            if (nicky && card)
                detect_add(card.substring(3), nicky);
        });

        // Hot topics.
        $('.face').each(function () {
            var link = $(this).find("a[action-type='usercard']")[0];
            if (!link)
                return;
            var nicky = detect_attr(link, 'title');
            var data = detect_attr(link, 'action-data');
            if (nicky && data)
                detect_add(data.substring(4), nicky);
        });

        // Search results.
        $("p[node-type='feed_list_content']").each(function () {
            var link = $(this).find('a')[0];
            if (!link)
                return;
            var nicky = detect_attr(link, 'nick-name');
            var card = detect_attr(link, 'usercard');
            var amp = card.indexOf('&');
            if (nicky && card && amp >= 0)
                detect_add(card.substring(0, amp).substring(3), nicky);
        });

        // The page's owner; a page without the configuration object is no page of the
        // service, and the reference below fails on it.
        var config = $CONFIG;
        if (config['islogin'] !== undefined && detect_is_false(config['islogin'])) {
            $is_login = 0;
        } else {
            var oid = config['oid'] ? String(config['oid']) : '';
            var onick = config['onick'] ? String(config['onick']) : '';
            if (oid && onick) {
                detect_add(oid, onick);
                $return_owner = oid;
            }
            ok = true;
        }
    } catch (e) {
        ok = false;
    }
    PageParser.JsCallback(ok);
}
