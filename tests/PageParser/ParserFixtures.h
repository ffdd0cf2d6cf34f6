#pragma once

#include <QDir>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QVariant>

#include <memory>

#include "Common/Config.h"
#include "Common/Records.h"
#include "Database/ImageDB.h"
#include "DemoSite.h"
#include "PageParser/PageParser.h"

namespace testing {

// One test's world: its own database file, save folder and demo site, and the
// settings the scrapers read pointed at them.
class ParserSandbox final
{
public:
    ParserSandbox()
        : m_connection(QStringLiteral("pp-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        QDir().mkpath(saveDir());
        m_db = std::make_unique<ImageDB>(m_dir.filePath(QStringLiteral("runtime.dat")),
                                         ImageDB::kDefaultSaveInterval, m_connection);
        m_listening = m_site.listen();
        Config::instance()->setPhotoRoot(m_site.baseUrl());
        Config::instance()->setSaveDir(saveDir());
    }
    ~ParserSandbox()
    {
        m_db.reset();
        const QString probe = m_connection + QStringLiteral("-probe");
        if (QSqlDatabase::contains(probe)) {
            QSqlDatabase::database(probe).close();
            QSqlDatabase::removeDatabase(probe);
        }
    }

    bool isValid() const { return m_dir.isValid() && m_listening; }
    DemoSite &site() { return m_site; }
    ImageDB &db() { return *m_db; }
    QString root() const { return m_dir.path(); }
    QString saveDir() const { return m_dir.filePath(QStringLiteral("save")) + QLatin1Char('/'); }

    // A number from the database file, read over a connection of the test's own.
    int count(const QString &sql)
    {
        const QString name = m_connection + QStringLiteral("-probe");
        QSqlDatabase probe = QSqlDatabase::contains(name)
                                 ? QSqlDatabase::database(name)
                                 : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        if (!probe.isOpen()) {
            probe.setDatabaseName(m_dir.filePath(QStringLiteral("runtime.dat")));
            probe.open();
        }
        QSqlQuery query(probe);
        if (!query.exec(sql) || !query.next())
            return -1;
        return query.value(0).toInt();
    }

    // An album of the site's first user recorded the way the album list scrape does it.
    RemoteAlbum recordAlbum(int albumIndex)
    {
        const DemoUser user = m_site.site().users.first();
        const DemoAlbum &demo = user.albums.at(albumIndex);
        RemoteAlbum album;
        album.title = demo.title;
        album.album_url = m_site.albumUrl(user.id, demo.id);
        album.cover_url = m_site.coverUrl(user.id, demo.id);
        const int userKey = m_db->updateUser(user.id, user.nickname);
        m_db->updateAlbum(userKey, album);
        return album;
    }

    // An album at any address, recorded under a user of its own, so that its images can
    // be numbered.
    RemoteAlbum recordAlbumAt(const QString &url)
    {
        RemoteAlbum album;
        album.title = QStringLiteral("fixture");
        album.album_url = url;
        m_db->updateAlbum(m_db->updateUser(QStringLiteral("1234567890"), QStringLiteral("fixture")),
                          album);
        return album;
    }

private:
    QTemporaryDir m_dir;
    QString m_connection;
    std::unique_ptr<ImageDB> m_db;
    DemoSite m_site;
    bool m_listening = false;
};

// The tick of the scrapers in tests. Their time-outs count ticks; a tenth of a second keeps
// a page time-out of a second or two, where a local page takes a few milliseconds, and the
// waits for what a tick could still bring short.
constexpr int kTestTickMs = 100;
// A time-out for runs that are to succeed: they end on their own signal, long before it.
constexpr int kPatientMs = 10000;

// A scraper whose time-out and number of loads fit a test: it gives a load up after about
// timeoutMs, counted in test ticks.
template <typename Parser> class QuickParser final : public Parser
{
public:
    explicit QuickParser(int timeoutMs, int maxTryTimes = -1)
        : m_timeoutTicks(qMax(1, timeoutMs / kTestTickMs - 1))
        , m_maxTries(maxTryTimes)
    {
        this->setTickInterval(kTestTickMs);
    }

    int TimeoutSeconds() const override { return m_timeoutTicks; }
    int MaxTryTimes() const override { return m_maxTries < 0 ? Parser::MaxTryTimes() : m_maxTries; }

private:
    int m_timeoutTicks;
    int m_maxTries;
};

// Waits for the spied signal to come once more for as long as the parser's clock could still
// bring it (its next tick or re-injection, and the events queued meanwhile); true when it
// did not. A run ends with one finished signal; a second one is a fault.
inline bool noFurtherSignal(QSignalSpy &spy, const PageParser &parser)
{
    const int before = spy.count();
    spy.wait(parser.tickInterval() + 200);
    return spy.count() == before;
}

inline DemoImage demoImage(const QString &caption = QString(),
                           ImageFormat format = ImageFormat::Jpeg)
{
    DemoImage image;
    image.caption = caption;
    image.format = format;
    image.width = 40;
    image.height = 30;
    return image;
}

inline DemoAlbum demoAlbum(const QString &title, int images)
{
    DemoAlbum album;
    album.title = title;
    for (int i = 0; i < images; ++i)
        album.images.append(demoImage(title + QStringLiteral(" photo ") + QString::number(i + 1)));
    return album;
}

inline SiteModel oneUser(const QString &nickname, const QVector<DemoAlbum> &albums)
{
    SiteModel model;
    DemoUser user;
    user.id = QStringLiteral("1234567890");
    user.nickname = nickname;
    user.albums = albums;
    model.users.append(user);
    return model;
}

// Markup of a further album page, for fixtures the site model cannot describe.
inline QByteArray photoItem(const QString &src, const QString &caption, bool withCaption = true)
{
    QString html = QStringLiteral("<dl class=\"m_photoItem m_photoItem_a phtItem_hv\">"
                                  "<dt class=\"photo\"><a href=\"#\"><img src=\"") +
                   src.toHtmlEscaped() + QStringLiteral("\"></a></dt><dd class=\"info\">");
    if (withCaption) {
        html += QStringLiteral("<p class=\"desc\" title=\"") + caption.toHtmlEscaped() +
                QStringLiteral("\">") + caption.toHtmlEscaped() + QStringLiteral("</p>");
    }
    html += QStringLiteral("</dd></dl>\n");
    return html.toUtf8();
}

inline QByteArray albumPageHtml(const QByteArray &countText, const QByteArray &items,
                                const QByteArray &extra = QByteArray())
{
    QByteArray html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>album</title>"
                      "</head><body>";
    if (!countText.isNull())
        html += "<span class=\"count\">" + countText + "</span>";
    html += "<div id=\"photo_list\">" + items + "</div>" + extra + "</body></html>";
    return html;
}

} // namespace testing
