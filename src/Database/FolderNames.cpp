#include "FolderNames.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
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

QString FolderNames::userFolder(const QString &userId, const QString &nicky) const
{
    if (userId.isEmpty() || !m_db)
        return plainName(nicky);
    QVector<Claim> claims;
    int mine = -1;
    const WeiboUserVector users = m_db->getUsers();
    for (const WeiboUser &user : users) {
        if (user.id == userId) {
            mine = claims.size();
            claims.append({nicky.isEmpty() ? user.nicky : nicky, {userId}});
            break;
        }
        claims.append({user.nicky, {user.id}});
    }
    if (mine < 0) {
        mine = claims.size();
        claims.append({nicky, {userId}});
    }
    return assign(claims).at(mine);
}

QString FolderNames::albumFolder(const RemoteAlbum &album, const QString &userPath) const
{
    return chooseAlbumFolder(album, userPath, nullptr);
}

QString FolderNames::claimAlbumFolder(const RemoteAlbum &album, const QString &userPath) const
{
    QString recorded;
    const QString folder = chooseAlbumFolder(album, userPath, &recorded);
    if (album.key >= 0 && m_db && recorded != folder && !m_db->setAlbumFolder(album.key, folder))
        LOG_ERROR.noquote() << "Cannot record the folder of the album" << album.title << ":"
                            << folder;
    return folder;
}

QString FolderNames::chooseAlbumFolder(const RemoteAlbum &album, const QString &userPath,
                                       QString *recorded) const
{
    if (album.key < 0 || !m_db)
        return plainName(album.title);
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
        return plainName(album.title);
    if (recorded)
        *recorded = folders.value(mine);
    Look look;
    if (!userPath.isEmpty()) {
        const QDir dir(userPath);
        look = [dir](const QString &name) {
            Found found;
            found.tag = SourceTag::read(dir.filePath(name), &found.exists);
            return found;
        };
    }
    return assign(claims, look).at(mine);
}

QString FolderNames::userPath(const QString &saveDir, const QString &userId,
                              const QString &nicky) const
{
    return saveDir + userFolder(userId, nicky);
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
    const QString user = userPath(saveDir, userId, nicky);
    return user + QLatin1Char('/') + claimAlbumFolder(album, user);
}
