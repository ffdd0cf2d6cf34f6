#include "SitePages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include "ImageFactory.h"
#include "PatternBody.h"

namespace {

QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// A value for an inline script: JSON, made safe against a closing script tag
// and the two line separators that JavaScript string literals do not allow.
QString scriptValue(const QJsonValue &value)
{
    QString text =
        QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
    text = text.mid(1, text.size() - 2);
    text.replace(QLatin1String("</"), QLatin1String("<\\/"));
    text.replace(QChar(0x2028), QLatin1String("\\u2028"));
    text.replace(QChar(0x2029), QLatin1String("\\u2029"));
    return text;
}

QString configScript(bool signedIn, const QString &ownerId, const QString &ownerNick)
{
    return QStringLiteral("<script type=\"text/javascript\">\n"
                          "var $CONFIG = {};\n"
                          "$CONFIG['islogin'] = ") +
           scriptValue(signedIn ? QStringLiteral("1") : QStringLiteral("0")) +
           QStringLiteral(";\n$CONFIG['oid'] = ") + scriptValue(ownerId) +
           QStringLiteral(";\n$CONFIG['onick'] = ") + scriptValue(ownerNick) +
           QStringLiteral(";\n</script>\n");
}

QString pageHead(const SiteLinks &links, const QString &title, const QString &config)
{
    return QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n") +
           links.baseElement() + QStringLiteral("<title>") + escaped(title) +
           QStringLiteral("</title>\n") + config + QStringLiteral("</head>\n");
}

// A page whose own script never returns: the parser stops here for good.
QString hangingScript()
{
    return QStringLiteral("<script type=\"text/javascript\">while (true) {}</script>\n");
}

QString post(const SiteLinks &links, const DemoUser &user, const QString &text)
{
    const QString nick = escaped(user.nickname);
    return QStringLiteral("<div class=\"WB_feed_type\">\n<div class=\"WB_face\"><a "
                          "class=\"W_face_radius\" href=\"") +
           links.to(SitePages::profilePath(user.id)) + QStringLiteral("\" title=\"") + nick +
           QStringLiteral("\"><img usercard=\"id=") + user.id + QStringLiteral("\" title=\"") +
           nick + QStringLiteral("\" src=\"") + links.to(SitePages::avatarPath(user.id)) +
           QStringLiteral("\" width=\"50\" height=\"50\" alt=\"\"></a></div>\n"
                          "<div class=\"WB_detail\"><div class=\"WB_info\">") +
           nick + QStringLiteral("</div><div class=\"WB_text\">") + escaped(text) +
           QStringLiteral("</div></div>\n</div>\n");
}

QString hotTopic(const SiteLinks &links, const DemoUser &user)
{
    return QStringLiteral(
               "<li><div class=\"face\"><a action-type=\"usercard\" action-data=\"uid=") +
           user.id + QStringLiteral("\" title=\"") + escaped(user.nickname) +
           QStringLiteral("\" href=\"") + links.to(SitePages::profilePath(user.id)) +
           QStringLiteral("\"><img src=\"") + links.to(SitePages::avatarPath(user.id)) +
           QStringLiteral("\" width=\"30\" height=\"30\" alt=\"\"></a></div></li>\n");
}

QString searchResult(const SiteLinks &links, const DemoUser &user)
{
    return QStringLiteral("<div class=\"search_feed\"><p node-type=\"feed_list_content\" "
                          "class=\"comment_txt\"><a nick-name=\"") +
           escaped(user.nickname) + QStringLiteral("\" usercard=\"id=") + user.id +
           QStringLiteral("&amp;refer_flag=1001030103_\" href=\"") +
           links.to(SitePages::profilePath(user.id)) + QStringLiteral("\">@") +
           escaped(user.nickname) + QStringLiteral("</a>：今天的照片</p></div>\n");
}

QString encodedPath(const QString &file)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(file, "/"));
}

} // namespace

QByteArray SitePages::homePage(const SiteLinks &links, const SiteModel &site, bool offerSignIn)
{
    const DemoUser *owner = site.users.isEmpty() ? nullptr : &site.users.first();
    const QString ownerId = owner && site.signedIn ? owner->id : QString();
    const QString ownerNick = owner && site.signedIn ? owner->nickname : QString();

    // Each user appears in one of the three kinds of list, so that together the
    // lists name everyone; the page's owner shows up in a post as well.
    QString posts;
    QString topics;
    QString results;
    if (owner) {
        posts += post(links, *owner, QStringLiteral("分享相册"));
    }
    for (int i = 0; i < site.users.size(); ++i) {
        const DemoUser &user = site.users.at(i);
        switch (i % 3) {
        case 0:
            posts += post(links, user, QStringLiteral("新照片"));
            break;
        case 1:
            topics += hotTopic(links, user);
            break;
        default:
            results += searchResult(links, user);
            break;
        }
    }
    QString html =
        pageHead(links, QStringLiteral("我的首页"),
                 configScript(site.signedIn, ownerId, ownerNick)) +
        QStringLiteral("<body>\n<p class=\"demo_notice\">这是 pavona-weibo 的本地演示站点，"
                       "代替真正的服务，只供测试和演示。</p>\n") +
        (offerSignIn ? QStringLiteral("<p class=\"sign_in\"><a id=\"sign_in\" href=\"") +
                           links.to(signInPath()) + QStringLiteral("\">登录</a></p>\n")
                     : QString()) +
        QStringLiteral("<div id=\"feed_list\">\n") + posts +
        QStringLiteral("</div>\n<ul id=\"hot_topics\">\n") + topics +
        QStringLiteral("</ul>\n<div id=\"search_results\">\n") + results +
        QStringLiteral("</div>\n<ul id=\"album_links\">\n");
    for (const DemoUser &user : site.users) {
        html += QStringLiteral("<li><a href=\"") + links.to(albumListPath(user.id)) +
                QStringLiteral("\">") + escaped(user.nickname) +
                QStringLiteral("的相册</a></li>\n");
    }
    html += QStringLiteral("</ul>\n</body>\n</html>\n");
    return html.toUtf8();
}

QByteArray SitePages::signInPage(const SiteLinks &links, bool signedIn, const QString &error)
{
    QString html =
        pageHead(links, QStringLiteral("登录"), configScript(signedIn, QString(), QString())) +
        QStringLiteral("<body>\n<h1>登录</h1>\n");
    if (!error.isEmpty())
        html += QStringLiteral("<p class=\"error\">") + escaped(error) + QStringLiteral("</p>\n");
    html += QStringLiteral("<form id=\"sign_in_form\" method=\"post\" action=\"") +
            links.to(signInPath()) +
            QStringLiteral("\">\n<p>用户名 <input type=\"text\" name=\"username\"></p>\n"
                           "<p>密码 <input type=\"password\" name=\"password\"></p>\n"
                           "<p><input type=\"submit\" id=\"sign_in_button\" value=\"登录\"></p>\n"
                           "</form>\n</body>\n</html>\n");
    return html.toUtf8();
}

QByteArray SitePages::signedOutPage(const SiteLinks &links, const QString &title)
{
    const QString html =
        pageHead(links, title, configScript(false, QString(), QString())) +
        QStringLiteral("<body>\n<p class=\"sign_in\">请先<a id=\"sign_in\" href=\"") +
        links.to(signInPath()) + QStringLiteral("\">登录</a>。</p>\n</body>\n</html>\n");
    return html.toUtf8();
}

QByteArray SitePages::profilePage(const SiteLinks &links, const DemoUser &user, bool signedIn)
{
    QString html = pageHead(links, user.nickname, configScript(signedIn, user.id, user.nickname)) +
                   QStringLiteral("<body>\n<div id=\"feed_list\">\n") +
                   post(links, user, QStringLiteral("你好")) +
                   QStringLiteral("</div>\n<p><a href=\"") + links.to(albumListPath(user.id)) +
                   QStringLiteral("\">相册</a></p>\n</body>\n</html>\n");
    return html.toUtf8();
}

QByteArray SitePages::albumListPage(const SiteLinks &links, const DemoUser &user, bool signedIn)
{
    QString html =
        pageHead(links, user.nickname + QStringLiteral("的相册"),
                 configScript(signedIn, user.id, user.nickname)) +
        QStringLiteral("<body>\n<div class=\"m_user_info\"><a class=\"M_linkd name\" href=\"") +
        links.to(profilePath(user.id)) + QStringLiteral("\">") + escaped(user.nickname) +
        QStringLiteral("</a></div>\n<div class=\"m_album_list\">\n");
    for (const DemoAlbum &album : user.albums) {
        const QString url = links.to(albumPath(user.id, album.id));
        const QString title = escaped(album.title);
        const QString cover =
            album.coverUrl.isEmpty() ? links.to(coverPath(user.id, album.id)) : album.coverUrl;
        html += QStringLiteral("<div class=\"m_fav_album\">\n<div class=\"img_wrap\"><a href=\"") +
                url + QStringLiteral("\" title=\"") + title + QStringLiteral("\"><img src=\"") +
                escaped(cover) + QStringLiteral("\" alt=\"") + title +
                QStringLiteral("\" width=\"180\" height=\"180\"></a></div>\n"
                               "<p class=\"album_name\"><a class=\"M_linkb\" href=\"") +
                url + QLatin1Char('"');
        if (album.question)
            html += QStringLiteral(" action-type=\"answer\"");
        html += QLatin1Char('>') + title + QStringLiteral("</a>");
        if (!album.listCountText.isEmpty()) {
            html += QStringLiteral("<span class=\"count\">") + escaped(album.listCountText) +
                    QStringLiteral("</span>");
        } else if (album.listCount != -2) {
            html += QStringLiteral("<span class=\"count\">") +
                    QString::number(album.statedListCount()) + QStringLiteral("张</span>");
        }
        html += QStringLiteral("</p>\n</div>\n");
    }
    html += QStringLiteral("</div>\n");
    if (user.hangScript)
        html += hangingScript();
    html += QStringLiteral("</body>\n</html>\n");
    return html.toUtf8();
}

QByteArray SitePages::albumPage(const SiteLinks &links, const DemoUser &user,
                                const DemoAlbum &album, bool signedIn, int renderDelayMs)
{
    QString html = pageHead(links, album.title + QStringLiteral(" - ") + user.nickname,
                            configScript(signedIn, user.id, user.nickname)) +
                   QStringLiteral("<body>\n<div class=\"m_album_hd\"><a class=\"M_linkd name\" "
                                  "href=\"") +
                   links.to(albumListPath(user.id)) + QStringLiteral("\">") +
                   escaped(user.nickname) + QStringLiteral("</a> <h2 class=\"album_title\">") +
                   escaped(album.title) + QStringLiteral("</h2>\n");
    if (album.question) {
        // The service shows only the question until it is answered.
        html += QStringLiteral("<div class=\"m_question\"><p>回答问题后才能查看这个相册</p><input "
                               "type=\"text\" name=\"answer\"></div>\n</div>\n"
                               "</body>\n</html>\n");
        return html.toUtf8();
    }
    // Digits only in the number itself: the reader strips everything else.
    html += QStringLiteral("<span class=\"count\">共") + QString::number(album.statedPageCount()) +
            QStringLiteral("张照片</span>\n</div>\n"
                           "<div class=\"m_photo_list\" id=\"photo_list\"></div>\n"
                           "<div class=\"m_pager\" id=\"photo_pager\"></div>\n");

    QJsonArray images;
    const auto imageLink = [&links, &album](const QString &path) {
        return album.imageRoot.isEmpty() ? links.to(path) : album.imageRoot + path;
    };
    for (const DemoImage &image : album.images) {
        const QString small =
            image.srcOverride.isEmpty() ? imageLink(smallPath(image.file)) : image.srcOverride;
        images.append(QJsonObject{{QStringLiteral("s"), small},
                                  {QStringLiteral("l"), imageLink(largePath(image.file))},
                                  {QStringLiteral("c"), image.caption}});
    }
    QJsonObject pageDelays;
    for (auto it = album.pageDelays.constBegin(); it != album.pageDelays.constEnd(); ++it)
        pageDelays.insert(QString::number(it.key()), it.value());
    const QJsonObject data{{QStringLiteral("perPage"), imagesPerPage},
                           {QStringLiteral("delay"), renderDelayMs},
                           {QStringLiteral("pageDelays"), pageDelays},
                           {QStringLiteral("repeat"), album.repeatPages},
                           {QStringLiteral("images"), images}};
    // Like the service's own page, the photos of page N are drawn by the page's
    // script from the "#!/mode/1/page/N" fragment, which never reaches the server.
    html += QStringLiteral("<script type=\"text/javascript\">\n(function () {\nvar album = ") +
            scriptValue(data) + QStringLiteral(R"JS(;
function currentPage() {
    var match = /#!\/mode\/1\/page\/(\d+)/.exec(window.location.href);
    return match ? parseInt(match[1], 10) : 1;
}
function photoItem(image) {
    var item = document.createElement('dl');
    item.className = 'm_photoItem m_photoItem_a phtItem_hv';
    var photo = document.createElement('dt');
    photo.className = 'photo';
    var link = document.createElement('a');
    link.setAttribute('href', image.l);
    link.setAttribute('target', '_blank');
    var img = document.createElement('img');
    img.setAttribute('src', image.s);
    img.setAttribute('alt', '');
    link.appendChild(img);
    photo.appendChild(link);
    item.appendChild(photo);
    var info = document.createElement('dd');
    info.className = 'info';
    var desc = document.createElement('p');
    desc.className = 'desc';
    desc.setAttribute('title', image.c);
    desc.appendChild(document.createTextNode(image.c));
    info.appendChild(desc);
    item.appendChild(info);
    return item;
}
function render() {
    // A page that ignores its number shows the first page's photos again.
    var page = album.repeat ? 1 : currentPage();
    var list = document.getElementById('photo_list');
    while (list.firstChild)
        list.removeChild(list.firstChild);
    var first = (page - 1) * album.perPage;
    for (var i = Math.max(first, 0); i < album.images.length && i < first + album.perPage; ++i)
        list.appendChild(photoItem(album.images[i]));
    var pager = document.getElementById('photo_pager');
    while (pager.firstChild)
        pager.removeChild(pager.firstChild);
    var pages = Math.ceil(album.images.length / album.perPage);
    for (var n = 1; n <= pages; ++n) {
        var link = document.createElement(n === page ? 'em' : 'a');
        if (n !== page)
            link.setAttribute('href', '#!/mode/1/page/' + n);
        link.appendChild(document.createTextNode(String(n)));
        pager.appendChild(link);
    }
}
// A slow page shows no photo until its delay has passed.
var pending = null;
function show(delay) {
    var slow = album.pageDelays[String(currentPage())];
    if (slow !== undefined)
        delay = slow;
    if (pending !== null)
        window.clearTimeout(pending);
    pending = null;
    if (delay > 0) {
        var list = document.getElementById('photo_list');
        while (list.firstChild)
            list.removeChild(list.firstChild);
        pending = window.setTimeout(function () { pending = null; render(); }, delay);
    } else {
        render();
    }
}
window.addEventListener('hashchange', function () { show(0); }, false);
show(album.delay);
})();
</script>
)JS");
    if (album.hangScript)
        html += hangingScript();
    html += QStringLiteral("</body>\n</html>\n");
    return html.toUtf8();
}

std::shared_ptr<const PatternBody> SitePages::largeBody(const QByteArray &page, qint64 totalBytes)
{
    static const QByteArray open("\n<!--");
    static const QByteArray close("-->\n");
    const qint64 missing = totalBytes - page.size();
    if (missing < open.size() + close.size()) {
        const QByteArray spaces(int(std::max<qint64>(missing, 0)), ' ');
        return std::make_shared<PatternBody>(page.left(int(std::max<qint64>(totalBytes, 0))),
                                             QByteArray(), 0, spaces);
    }
    const qint64 text = missing - open.size() - close.size();
    const QByteArray segment = ImageFactory::filler(fillerSegmentBytes, ImageFactory::seedOf({}));
    return std::make_shared<PatternBody>(page + open, segment, text / segment.size(),
                                         segment.left(int(text % segment.size())), close);
}

std::shared_ptr<const PatternBody> SitePages::endlessBody(const QByteArray &page)
{
    return std::make_shared<PatternBody>(
        page + "\n<!--", ImageFactory::filler(fillerSegmentBytes, ImageFactory::seedOf({})), -1);
}

QString SitePages::profilePath(const QString &userId)
{
    return userId;
}

QString SitePages::albumListPath(const QString &userId)
{
    return userId + QStringLiteral("/albums");
}

QString SitePages::albumPath(const QString &userId, int albumId)
{
    return userId + QStringLiteral("/albums/") + QString::number(albumId);
}

QString SitePages::coverPath(const QString &userId, int albumId)
{
    return QStringLiteral("cover/") + userId + QLatin1Char('/') + QString::number(albumId) +
           QStringLiteral(".jpg");
}

QString SitePages::avatarPath(const QString &userId)
{
    return QStringLiteral("avatar/") + userId + QStringLiteral(".png");
}

QString SitePages::smallPath(const QString &file)
{
    return QStringLiteral("small/") + encodedPath(file);
}

QString SitePages::largePath(const QString &file)
{
    return QStringLiteral("large/") + encodedPath(file);
}

QString SitePages::signInPath()
{
    return QStringLiteral("login");
}
