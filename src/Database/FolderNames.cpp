#include "FolderNames.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include "Common/FileNames.h"
#include "Database/ImageDB.h"
#include "Database/SourceTag.h"
#include "Logger/Logger.h"

namespace {

constexpr int kMaxNameBytes = 255;
// Long enough for any album number the service hands out; a longer run of digits is cut.
constexpr int kMaxTokenLength = 32;
// Hex digits of the address's hash: a clash among one user's albums is out of reach.
constexpr int kHashDigits = 8;

QString withSuffix(const QString &text, const QString &token)
{
    const QString suffix = QStringLiteral(" (") + token.left(kMaxTokenLength) + QLatin1Char(')');
    return safeFileName(text, QStringLiteral("_"),
                        kMaxNameBytes - int(QFile::encodeName(suffix).size())) +
           suffix;
}

QStringList albumTokens(const QString &albumUrl)
{
    QStringList tokens;
    const QString number = FolderNames::albumNumber(albumUrl);
    if (!number.isEmpty())
        tokens.append(number);
    tokens.append(
        QString::fromLatin1(QCryptographicHash::hash(albumUrl.toUtf8(), QCryptographicHash::Sha1)
                                .toHex()
                                .left(kHashDigits)));
    return tokens;
}

} // namespace

FolderNames::FolderNames(ImageDB *db)
    : m_db(db)
{}

QString FolderNames::plainName(const QString &text)
{
    return safeFileName(text);
}

QString FolderNames::albumNumber(const QString &albumUrl)
{
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    const QUrl url(albumUrl);
    QString number;
    for (const QString &part : {url.path(), url.query()}) {
        QRegularExpressionMatchIterator it = digits.globalMatch(part);
        while (it.hasNext())
            number = it.next().captured(0);
        if (!number.isEmpty())
            break;
    }
    return number.right(kMaxTokenLength);
}

bool FolderNames::isFolderName(const QString &name)
{
    return !name.isEmpty() && plainName(name) == name;
}

QStringList FolderNames::assign(const QVector<Claim> &claims, const Look &look)
{
    QSet<QString> taken;
    QStringList names;
    names.reserve(claims.size());
    for (const Claim &claim : claims) {
        const bool recorded = isFolderName(claim.recorded) && !taken.contains(claim.recorded);
        names.append(recorded ? claim.recorded : QString());
        if (recorded)
            taken.insert(claim.recorded);
    }
    for (int c = 0; c < claims.size(); ++c) {
        if (!names.at(c).isEmpty())
            continue;
        const Claim &claim = claims.at(c);
        const QString plain = plainName(claim.text);
        QStringList own{plain};
        for (const QString &suffix : claim.suffixes) {
            if (!suffix.isEmpty())
                own.append(withSuffix(claim.text, suffix));
        }
        QString name;
        if (look) {
            // A folder that says it is this claim's, by its tag or by its suffix.
            for (const QString &candidate : qAsConst(own)) {
                if (taken.contains(candidate))
                    continue;
                const Found found = look(candidate);
                if (found.exists && ((!claim.tag.isEmpty() && found.tag == claim.tag) ||
                                     (found.tag.isEmpty() && candidate != plain))) {
                    name = candidate;
                    break;
                }
            }
        }
        for (int i = 0; name.isEmpty(); ++i) {
            const QString candidate =
                i < own.size() ? own.at(i)
                               : withSuffix(claim.text, QString::number(i - own.size() + 2));
            if (taken.contains(candidate))
                continue;
            if (look) {
                const Found found = look(candidate);
                if (found.exists && !found.tag.isEmpty() && found.tag != claim.tag)
                    continue;
            }
            name = candidate;
        }
        taken.insert(name);
        names[c] = name;
    }
    return names;
}

QString FolderNames::userFolder(const QString &userId, const QString &nicky,
                                const QString &saveDir) const
{
    return chooseUserFolder(saveDir, userId, nicky).name;
}

QString FolderNames::claimUserFolder(const QString &saveDir, const QString &userId,
                                     const QString &nicky) const
{
    const Choice folder = chooseUserFolder(saveDir, userId, nicky);
    if (folder.known && folder.recorded != folder.name && !m_db->setUserFolder(userId, folder.name))
        LOG_ERROR.noquote() << "Cannot record the folder of the user" << userId << ":"
                            << folder.name;
    return folder.name;
}

QByteArray FolderNames::userTag(const QString &userId)
{
    return SourceTag::idOf(QStringLiteral("weibo-user:") + userId);
}

void FolderNames::tagUserFolder(const QString &path, const QString &userId)
{
    bool exists = false;
    if (!userId.isEmpty() && SourceTag::read(path, &exists).isEmpty() && exists)
        SourceTag::write(path, userTag(userId));
}

FolderNames::Choice FolderNames::chooseUserFolder(const QString &saveDir, const QString &userId,
                                                  const QString &nicky) const
{
    Choice choice;
    if (userId.isEmpty() || !m_db) {
        choice.name = plainName(nicky);
        return choice;
    }
    QStringList folders;
    const WeiboUserVector users = m_db->getUsers(&folders);
    int mine = -1;
    for (int i = 0; i < users.size() && mine < 0; ++i) {
        if (users.at(i).id == userId)
            mine = i;
    }
    choice.recorded = folders.value(mine);
    choice.known = mine >= 0;
    const QDir save(saveDir);
    const auto isFolder = [&](const QString &name) {
        return !saveDir.isEmpty() && QFileInfo(save.filePath(name)).isDir();
    };

    QString own = mine >= 0 && isFolderName(folders.at(mine)) ? folders.at(mine) : QString();
    if (!own.isEmpty() && !saveDir.isEmpty() && !isFolder(own)) {
        // Gone: renamed on purpose, if a folder carries the user's tag.
        const QByteArray tag = userTag(userId);
        const QStringList names = save.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &name : names) {
            if (isFolderName(name) && SourceTag::read(save.filePath(name)) == tag) {
                own = name;
                break;
            }
        }
    }
    // The users recorded before this one claim with their nicknames, as ever; the later ones
    // hold the folders recorded for them.
    const auto nameWith = [&](const QString &text) {
        QVector<Claim> claims;
        int at = -1;
        for (int i = 0; i < users.size(); ++i) {
            const bool isThis = i == mine;
            if (isThis)
                at = claims.size();
            if (isThis || mine < 0 || i < mine || !folders.at(i).isEmpty())
                claims.append({isThis ? text : users.at(i).nicky,
                               {users.at(i).id},
                               isThis ? own : folders.at(i)});
        }
        if (at < 0) {
            at = claims.size();
            claims.append({text, {userId}});
        }
        return assign(claims).at(at);
    };
    if (own.isEmpty() && mine >= 0 && !saveDir.isEmpty()) {
        // Recorded before folders were: its albums are in the folder of the nickname it was
        // recorded with, if that folder is there.
        choice.name = nameWith(users.at(mine).nicky);
        if (isFolder(choice.name))
            return choice;
    }
    choice.name = nameWith(nicky.isEmpty() && mine >= 0 ? users.at(mine).nicky : nicky);
    return choice;
}

QString FolderNames::albumFolder(const RemoteAlbum &album, const QString &userPath) const
{
    return chooseAlbumFolder(album, userPath).name;
}

QString FolderNames::claimAlbumFolder(const RemoteAlbum &album, const QString &userPath) const
{
    const Choice folder = chooseAlbumFolder(album, userPath);
    if (album.key >= 0 && m_db && folder.recorded != folder.name &&
        !m_db->setAlbumFolder(album.key, folder.name))
        LOG_ERROR.noquote() << "Cannot record the folder of the album" << album.title << ":"
                            << folder.name;
    return folder.name;
}

FolderNames::Choice FolderNames::chooseAlbumFolder(const RemoteAlbum &album,
                                                   const QString &userPath) const
{
    Choice choice;
    choice.name = plainName(album.title);
    if (album.key < 0 || !m_db)
        return choice;
    QVector<Claim> claims;
    int mine = -1;
    QStringList folders;
    const QVector<RemoteAlbum> siblings = m_db->getSiblingAlbums(album.key, &folders);
    // Albums recorded later matter for the names they were given only: they claim after this
    // one.
    for (int i = 0; i < siblings.size(); ++i) {
        const RemoteAlbum &sibling = siblings.at(i);
        const bool isThis = sibling.key == album.key;
        if (isThis)
            mine = i;
        claims.append({isThis ? album.title : sibling.title, albumTokens(sibling.album_url),
                       folders.value(i), SourceTag::idOf(sibling.album_url)});
    }
    if (mine < 0)
        return choice;
    choice.recorded = folders.value(mine);
    choice.known = true;
    Look look;
    if (!userPath.isEmpty()) {
        const QDir dir(userPath);
        look = [dir](const QString &name) {
            Found found;
            found.tag = SourceTag::read(dir.filePath(name), &found.exists);
            return found;
        };
    }
    choice.name = assign(claims, look).at(mine);
    return choice;
}

QString FolderNames::userPath(const QString &saveDir, const QString &userId,
                              const QString &nicky) const
{
    return saveDir + userFolder(userId, nicky, saveDir);
}

QString FolderNames::claimUserPath(const QString &saveDir, const QString &userId,
                                   const QString &nicky) const
{
    return saveDir + claimUserFolder(saveDir, userId, nicky);
}

QString FolderNames::albumPath(const QString &saveDir, const QString &userId, const QString &nicky,
                               const RemoteAlbum &album) const
{
    const QString user = userPath(saveDir, userId, nicky);
    return user + QLatin1Char('/') + albumFolder(album, user);
}

QString FolderNames::claimAlbumPath(const QString &saveDir, const QString &userId,
                                    const QString &nicky, const RemoteAlbum &album) const
{
    const QString user = claimUserPath(saveDir, userId, nicky);
    return user + QLatin1Char('/') + claimAlbumFolder(album, user);
}
