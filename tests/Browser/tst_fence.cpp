// The embedded pages, hidden and shown, talk to the service alone: pages of the demo site on
// 127.0.0.1 (the roots) pull parts from a second host that counts what it receives.
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <QWebElement>
#include <QWebFrame>

#include <algorithm>
#include <memory>

#include "Browser/ChromeWebPage.h"
#include "Browser/HiddenPageNetwork.h"
#include "Browser/NavigatorView.h"
#include "Browser/WebView.h"
#include "Common/Config.h"
#include "DemoSite.h"
#include "PageParser/CoverDownload.h"
#include "PageParser/ParserFixtures.h"
#include "Service/HostFence.h"
#include "common/CaptureAppender.h"
#include "common/CountingServer.h"
#include "common/RunTargets.h"
#include "common/TestEnvironment.h"

using testing::CaptureAppender;
using testing::CountingServer;

namespace {

constexpr int kLoadTimeout = 15000;
// Long enough for a request that got out to reach a server on this machine.
constexpr int kSettleMs = 300;

const QString kUser = QStringLiteral("5000000001");

// Everything a page can pull from elsewhere: a style sheet, a script, a frame, an image and a
// request made by script. prefix keeps the addresses of two pages apart.
QByteArray foreignParts(const QString &root, const QString &prefix)
{
    const QByteArray at = (root + QLatin1Char('/') + prefix).toUtf8();
    return "<link rel='stylesheet' href='" + at +
           "style.css'>"
           "<script src='" +
           at +
           "script.js'></script>"
           "<iframe src='" +
           at +
           "frame.html'></iframe>"
           "<img src='" +
           at +
           "picture'>"
           "<script>var request = new XMLHttpRequest(); request.open('GET', '" +
           at + "xhr'); request.send();</script>";
}

QList<QByteArray> partPaths(const QString &prefix)
{
    QList<QByteArray> paths;
    for (const char *part : {"style.css", "script.js", "frame.html", "picture", "xhr"})
        paths.append('/' + prefix.toUtf8() + part);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Each path once (the engine may ask for a picture twice), in order.
QList<QByteArray> distinct(QList<QByteArray> list)
{
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

QByteArray page(const QByteArray &body)
{
    return "<html><head><title>t</title></head><body>" + body + "</body></html>";
}

QByteArray blockedLine(const QString &host)
{
    return QStringLiteral("Blocked a request to %1 from").arg(host).toUtf8();
}

// Where a link sits, for the mouse.
QByteArray placed(int row)
{
    return "style='position:absolute;left:10px;top:" + QByteArray::number(10 + 40 * row) +
           "px;width:200px;height:30px;display:block'";
}

// A certificate that verifies for nobody: the server of a site whose certificate is wrong.
const QByteArray kKey = "-----BEGIN PRIVATE KEY-----\n"
                        "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgpiEzMyl0DmDR21Bh\n"
                        "c03YoyJozhvNjGiYVqCdVjzJgKGhRANCAATjWzYk/5D4W3Hlc/04+DqONm7ae2Pp\n"
                        "ViI60uxuyaOIQ++Y6zSVFeoenhC7P4+mtyBCruh39uXZ4FzPMH645iNw\n"
                        "-----END PRIVATE KEY-----\n";
const QByteArray kCertificate = "-----BEGIN CERTIFICATE-----\n"
                                "MIIBfzCCASWgAwIBAgIUDCD6CJ5MgNClTM+Z56+lQosyYDwwCgYIKoZIzj0EAwIw\n"
                                "FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIyNjAwMjUzNFoYDzIxMjYxMjAy\n"
                                "MDAyNTM0WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO\n"
                                "PQMBBwNCAATjWzYk/5D4W3Hlc/04+DqONm7ae2PpViI60uxuyaOIQ++Y6zSVFeoe\n"
                                "nhC7P4+mtyBCruh39uXZ4FzPMH645iNwo1MwUTAdBgNVHQ4EFgQUcLuRqV8/sBF+\n"
                                "UbIjNZPLK+dSDH4wHwYDVR0jBBgwFoAUcLuRqV8/sBF+UbIjNZPLK+dSDH4wDwYD\n"
                                "VR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNIADBFAiB/qdd/MgbAyO8ms64XKwgM\n"
                                "FRotFoQpsS51trtCrh6ZqgIhAOIhaje4ojkraoSx92oG9cyQ/57TQWk97Bu9QnHK\n"
                                "ANLy\n"
                                "-----END CERTIFICATE-----\n";

// A TLS server with a self-signed certificate; counts connections and the bytes that arrive
// decrypted, which only a client that accepted the certificate could send.
class WrongCertificateServer final : public QTcpServer
{
public:
    int connections = 0;
    qint64 plainBytes = 0;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        ++connections;
        socket->setLocalCertificate(QSslCertificate(kCertificate));
        socket->setPrivateKey(QSslKey(kKey, QSsl::Ec));
        connect(socket, &QSslSocket::readyRead, this,
                [this, socket] { plainBytes += socket->readAll().size(); });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }
};

} // namespace

class TestFence : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testing::ParserSandbox> m_sandbox;
    CaptureAppender *m_log = nullptr;

    DemoSite &site() { return m_sandbox->site(); }
    QString url(const QString &path) const { return m_sandbox->site().baseUrl() + path.mid(1); }

    // The album list as the site makes it, with parts from root inserted.
    bool addAlbumListWith(const QByteArray &parts)
    {
        const QString path = QUrl(site().albumListUrl(kUser)).path();
        site().removePage(path);
        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(url(path)))));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        if (!finished.wait(kLoadTimeout) || reply->error() != QNetworkReply::NoError)
            return false;
        QByteArray body = reply->readAll();
        const int end = body.lastIndexOf("</body>");
        if (end < 0)
            return false;
        body.insert(end, parts);
        site().addPage(path, body);
        return true;
    }

    // Reads the album list in a hidden page, as the window asks for it.
    QVector<RemoteAlbum> readAlbumList()
    {
        CoverDownload scraper;
        scraper.setImageDB(&m_sandbox->db());
        QSignalSpy finished(&scraper, &PageParser::finished);
        scraper.setTarget(testing::targetFor(kUser));
        scraper.setUrl(albumListUrl(kUser));
        scraper.startDownload();
        if (!finished.wait(kLoadTimeout) || !finished.first().first().toBool())
            return {};
        return scraper.albums();
    }

    // A browser tab whose first page has been shown and handled.
    static std::unique_ptr<NavigatorView> newView()
    {
        auto view = std::make_unique<NavigatorView>();
        view->resize(800, 600);
        view->show();
        QSignalSpy handled(view.get(), &NavigatorView::networkConnected);
        if (!QTest::qWaitForWindowExposed(view.get()) || !handled.wait(kLoadTimeout))
            return nullptr;
        return view;
    }

    static bool handledAfter(NavigatorView &view, const std::function<void()> &action)
    {
        QSignalSpy handled(&view, &NavigatorView::networkConnected);
        action();
        return handled.wait(kLoadTimeout);
    }

    static QPoint centreOf(NavigatorView &view, const QString &selector)
    {
        return view.webView()->page()->mainFrame()->findFirstElement(selector).geometry().center();
    }

private slots:
    void initTestCase()
    {
        m_log = CaptureAppender::install();
        m_sandbox = std::make_unique<testing::ParserSandbox>();
        QVERIFY(m_sandbox->isValid());
        SiteModel model;
        DemoUser user;
        user.id = kUser;
        user.nickname = QStringLiteral("围栏");
        for (int i = 1; i <= 2; ++i) {
            DemoAlbum album;
            album.id = i;
            album.title = QStringLiteral("相册%1").arg(i);
            album.images.append(DemoImage());
            user.albums.append(album);
        }
        model.users.append(user);
        site().setSite(model);
        site().addPage(QStringLiteral("/"), page("home"));
        Config::instance()->setMainRoot(site().baseUrl());
        Config::instance()->setPhotoRoot(site().baseUrl());
    }

    void init()
    {
        m_log->clear();
        HostFence::forgetReported();
        Config::instance()->setAllowedDomains(Config::defaultAllowedDomains());
    }

    void cleanup()
    {
        m_log->dumpIfFailed();
        Config::instance()->setAllowedDomains(Config::defaultAllowedDomains());
    }

    void cleanupTestCase() { m_sandbox.reset(); }

    void partsFromAnotherHostAreNotFetched_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("address");
        QTest::newRow("another loopback address") << "127.0.0.2"
                                                  << "127.0.0.2";
        QTest::newRow("a name outside the service's domains") << "localhost"
                                                              << "127.0.0.1";
    }

    void partsFromAnotherHostAreNotFetched()
    {
        QFETCH(QString, host);
        QFETCH(QString, address);
        CountingServer foreign;
        QVERIFY(foreign.listen(QHostAddress(address)));
        const QString root = foreign.root(host);

        QVERIFY(addAlbumListWith(foreignParts(root, QStringLiteral("list-"))));
        const QVector<RemoteAlbum> albums = readAlbumList();
        QCOMPARE(albums.size(), 2);
        QCOMPARE(albums.first().title, QStringLiteral("相册1"));

        site().addPage(QStringLiteral("/parts"),
                       page("shown" + foreignParts(root, QStringLiteral("tab-"))));
        auto view = newView();
        QVERIFY(view);
        QVERIFY(handledAfter(*view, [&] { view->loadUrl(QUrl(url(QStringLiteral("/parts")))); }));
        QCOMPARE(view->webView()->url().path(), QStringLiteral("/parts"));
        QTest::qWait(kSettleMs);

        QCOMPARE(foreign.connections(), 0);
        // One line for the host, from the first page that asked, however many asked.
        const QStringList lines = m_log->matching(QString::fromUtf8(blockedLine(host)));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().endsWith(QUrl(site().albumListUrl(kUser)).path()),
                 qPrintable(lines.first()));
    }

    void addedDomainIsReached()
    {
        CountingServer foreign;
        QVERIFY(foreign.listen(QHostAddress::LocalHost));
        const QString root = foreign.root(QStringLiteral("localhost"));
        Config::instance()->setAllowedDomains(Config::defaultAllowedDomains() +
                                              QStringLiteral(", localhost"));

        QVERIFY(addAlbumListWith(foreignParts(root, QStringLiteral("list-"))));
        QCOMPARE(readAlbumList().size(), 2);
        QTRY_COMPARE(distinct(foreign.paths()), partPaths(QStringLiteral("list-")));

        foreign.clear();
        site().addPage(QStringLiteral("/parts"),
                       page("shown" + foreignParts(root, QStringLiteral("tab-"))));
        auto view = newView();
        QVERIFY(view);
        QVERIFY(handledAfter(*view, [&] { view->loadUrl(QUrl(url(QStringLiteral("/parts")))); }));
        QTRY_COMPARE(distinct(foreign.paths()), partPaths(QStringLiteral("tab-")));
        QCOMPARE(m_log->count(QStringLiteral("Blocked a request")), 0);
    }

    void linksToAnotherHostOpenOutside_data()
    {
        QTest::addColumn<QString>("element");
        QTest::addColumn<QString>("target");
        QTest::newRow("link") << "#away"
                              << "/away";
        QTest::newRow("new-window link") << "#blank"
                                         << "/blank";
        QTest::newRow("form") << "#send"
                              << "/form?q=1";
        QTest::newRow("window opened on a click") << "#popup"
                                                  << "/popup";
        QTest::newRow("redirect of the top frame") << "#bounce"
                                                   << "/bounced";
        QTest::newRow("typed address") << QString() << "/typed";
    }

    void linksToAnotherHostOpenOutside()
    {
        QFETCH(QString, element);
        QFETCH(QString, target);
        CountingServer foreign;
        QVERIFY(foreign.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
        const QByteArray root = foreign.root(QStringLiteral("127.0.0.2")).toUtf8();
        site().addPage(
            QStringLiteral("/links"),
            page("<a id='away' href='" + root + "/away' " + placed(0) +
                 ">away</a>"
                 "<a id='blank' href='" +
                 root + "/blank' target='_blank' " + placed(1) + ">blank</a><form action='" + root +
                 "/form' method='get'><input type='hidden' name='q' value='1'>"
                 "<input id='send' type='submit' value='send' " +
                 placed(2) + "></form><a id='popup' href='#' onclick=\"window.open('" + root +
                 "/popup'); return false;\" " + placed(3) +
                 ">popup</a><a id='bounce' href='/bounce' " + placed(4) + ">bounce</a>"));
        DemoFault bounce;
        bounce.redirect = QString::fromUtf8(root) + QStringLiteral("/bounced");
        site().setFault(QStringLiteral("/bounce"), bounce);

        auto view = newView();
        QVERIFY(view);
        QVERIFY(handledAfter(*view, [&] { view->loadUrl(QUrl(url(QStringLiteral("/links")))); }));
        QSignalSpy opened(view.get(), &NavigatorView::foreignUrlRequested);
        QSignalSpy messages(view.get(), &NavigatorView::showMessage);
        QLineEdit *edit = view->locationEdit();
        if (element.isEmpty()) {
            edit->clear();
            QTest::keyClicks(edit, QString::fromUtf8(root) + target);
            QTest::keyClick(edit, Qt::Key_Return);
        } else {
            QTest::mouseClick(view->webView(), Qt::LeftButton, Qt::NoModifier,
                              centreOf(*view, element));
        }

        QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, kLoadTimeout);
        QCOMPARE(opened.first().first().toUrl(), QUrl(QString::fromUtf8(root) + target));
        QTest::qWait(kSettleMs);
        QCOMPARE(opened.count(), 1);
        QCOMPARE(view->webView()->url().path(), QStringLiteral("/links"));
        QCOMPARE(foreign.connections(), 0);
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.first().at(0).toInt(), 0);
        QVERIFY(messages.first().at(1).toString().contains(QStringLiteral("127.0.0.2")));
        if (!element.isEmpty())
            QCOMPARE(edit->text(), url(QStringLiteral("/links")));
        site().clearFault(QStringLiteral("/bounce"));
    }

    void pagesDoNotSendTheUserOutByThemselves()
    {
        CountingServer foreign;
        QVERIFY(foreign.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
        const QByteArray root = foreign.root(QStringLiteral("127.0.0.2")).toUtf8();
        site().addPage(QStringLiteral("/wander"),
                       page("<script>var tries = 0; var timer = setInterval(function () {"
                            " if (++tries > 5) clearInterval(timer);"
                            " location.href = '" +
                            root + "/wander' + tries; }, 20);</script>"));
        auto view = newView();
        QVERIFY(view);
        QSignalSpy opened(view.get(), &NavigatorView::foreignUrlRequested);
        QSignalSpy messages(view.get(), &NavigatorView::showMessage);
        QVERIFY(handledAfter(*view, [&] { view->loadUrl(QUrl(url(QStringLiteral("/wander")))); }));
        QTRY_VERIFY(messages.count() >= 5);
        QTest::qWait(kSettleMs);
        QCOMPARE(opened.count(), 0);
        QVERIFY(messages.last().at(1).toString().contains(QStringLiteral("未打开")));
        QCOMPARE(view->webView()->url().path(), QStringLiteral("/wander"));
        QCOMPARE(foreign.connections(), 0);
    }

    void pagesThatLeaveLaterAreHeld_data()
    {
        QTest::addColumn<QString>("clicked");
        QTest::newRow("after a click on a link of the service") << QStringLiteral("#in");
        QTest::newRow("after a click on nothing") << QStringLiteral("#nothing");
    }

    // A click allows the one navigation that follows it at once: a script that leaves for
    // another site a while later leaves by itself, also when the click went to a page of the
    // service first.
    void pagesThatLeaveLaterAreHeld()
    {
        QFETCH(QString, clicked);
        CountingServer foreign;
        QVERIFY(foreign.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
        const QByteArray leave = "setTimeout(function () { location.href = '" +
                                 foreign.root(QStringLiteral("127.0.0.2")).toUtf8() +
                                 "/later'; }, 1500);";
        site().addPage(QStringLiteral("/before"),
                       page("<a id='in' href='/leaving' " + placed(0) +
                            ">in</a><div id='nothing' " + placed(1) +
                            ">text</div><script>document.getElementById('nothing')"
                            ".onclick = function () { " +
                            leave + " };</script>"));
        site().addPage(QStringLiteral("/leaving"), page("<script>" + leave + "</script>"));
        auto view = newView();
        QVERIFY(view);
        QVERIFY(handledAfter(*view, [&] { view->loadUrl(QUrl(url(QStringLiteral("/before")))); }));
        QSignalSpy opened(view.get(), &NavigatorView::foreignUrlRequested);
        QSignalSpy messages(view.get(), &NavigatorView::showMessage);
        QTest::mouseClick(view->webView(), Qt::LeftButton, Qt::NoModifier,
                          centreOf(*view, clicked));

        QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, kLoadTimeout);
        QVERIFY2(messages.first().at(1).toString().contains(QStringLiteral("未打开")),
                 qPrintable(messages.first().at(1).toString()));
        QCOMPARE(opened.count(), 0);
        QCOMPARE(foreign.connections(), 0);
        QCOMPARE(view->webView()->url().path(), clicked == QLatin1String("#in")
                                                    ? QStringLiteral("/leaving")
                                                    : QStringLiteral("/before"));
    }

    // A host written with a letter of another script ("е", Cyrillic) looks like the service's
    // own; the log and the status line name it as the network does too.
    void lookAlikeHostIsNamedInTheFormTheNetworkSees()
    {
        const QString lookAlike = QStringLiteral("w\u0435ibo.com");
        const QString ace = QString::fromLatin1(QUrl::toAce(lookAlike));
        QVERIFY(ace.startsWith(QStringLiteral("xn--")));
        site().addPage(QStringLiteral("/alike"),
                       page("<a id='alike' href='http://" + lookAlike.toUtf8() + "/login' " +
                            placed(0) + ">alike</a>"));
        auto view = newView();
        QVERIFY(view);
        QVERIFY(handledAfter(*view, [&] { view->loadUrl(QUrl(url(QStringLiteral("/alike")))); }));
        QSignalSpy opened(view.get(), &NavigatorView::foreignUrlRequested);
        QSignalSpy messages(view.get(), &NavigatorView::showMessage);
        QTest::mouseClick(view->webView(), Qt::LeftButton, Qt::NoModifier,
                          centreOf(*view, QStringLiteral("#alike")));
        QTRY_COMPARE(opened.count(), 1);
        const QString named = lookAlike + QStringLiteral(" (") + ace + QLatin1Char(')');
        QCOMPARE(m_log->count(QStringLiteral("Handed to the desktop's browser: http://%1/login - "
                                             "host %2")
                                  .arg(lookAlike, named)),
                 1);
        QVERIFY2(messages.first().at(1).toString().contains(named),
                 qPrintable(messages.first().at(1).toString()));
    }

    void linksWithinTheServiceStayInTheTab()
    {
        site().addPage(QStringLiteral("/inside"),
                       page("<a id='in' href='/target' " + placed(0) + ">in</a>"));
        site().addPage(QStringLiteral("/target"), page("target"));
        auto view = newView();
        QVERIFY(view);
        QVERIFY(handledAfter(*view, [&] { view->loadUrl(QUrl(url(QStringLiteral("/inside")))); }));
        QSignalSpy opened(view.get(), &NavigatorView::foreignUrlRequested);
        QVERIFY(handledAfter(*view, [&] {
            QTest::mouseClick(view->webView(), Qt::LeftButton, Qt::NoModifier,
                              centreOf(*view, QStringLiteral("#in")));
        }));
        QCOMPARE(view->webView()->url().path(), QStringLiteral("/target"));
        QCOMPARE(opened.count(), 0);
    }

    void webSocketsToAnotherHostAreRefused()
    {
        // Qt asks nothing for loopback sockets, so the host is one that resolves nowhere: the
        // line shows that the engine's socket met the fence.
        site().addPage(QStringLiteral("/socket"),
                       page("<script>try { new WebSocket('ws://fenced.invalid/'); } catch (e) {}"
                            "</script>"));
        auto view = newView();
        QVERIFY(view);
        QVERIFY(handledAfter(*view, [&] { view->loadUrl(QUrl(url(QStringLiteral("/socket")))); }));
        QTRY_COMPARE(m_log->count(QStringLiteral(
                         "Blocked a request to fenced.invalid from a page's web socket")),
                     1);
    }

    void wrongCertificatesAreNotAccepted()
    {
        WrongCertificateServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const QUrl address(QStringLiteral("https://127.0.0.1:%1/secret").arg(server.serverPort()));

        auto view = newView();
        QVERIFY(view);
        QVERIFY(handledAfter(*view, [&] { view->loadUrl(address); }));

        ChromeWebPage hidden;
        hidden.setNetworkAccessManager(new HiddenPageNetwork(&hidden));
        QSignalSpy loaded(hidden.mainFrame(), &QWebFrame::loadFinished);
        hidden.mainFrame()->load(address);
        QVERIFY(loaded.wait(kLoadTimeout));
        QCOMPARE(loaded.first().first().toBool(), false);

        QTest::qWait(kSettleMs);
        QVERIFY(server.connections >= 2);
        QCOMPARE(server.plainBytes, qint64(0));
    }
};

PAVONA_TEST_MAIN(TestFence)
#include "tst_fence.moc"
