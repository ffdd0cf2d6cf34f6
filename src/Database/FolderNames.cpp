#include "FolderNames.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include "Common/FileNames.h"
#include "Database/ImageDB.h"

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

QStringList FolderNames::assign(const QVector<Claim> &claims)
{
    QSet<QString> taken;
    QStringList names;
    for (const Claim &claim : claims) {
        QString name = plainName(claim.text);
        for (int i = 0; taken.contains(name); ++i) {
            if (i < claim.suffixes.size()) {
                if (!claim.suffixes.at(i).isEmpty())
                    name = withSuffix(claim.text, claim.suffixes.at(i));
            } else {
                name = withSuffix(claim.text, QString::number(i - claim.suffixes.size() + 2));
            }
        }
        taken.insert(name);
        names.append(name);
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

QString FolderNames::albumFolder(const RemoteAlbum &album) const
{
    if (album.key < 0 || !m_db)
        return plainName(album.title);
    QVector<Claim> claims;
    int mine = -1;
    for (const RemoteAlbum &sibling : m_db->getSiblingAlbums(album.key)) {
        if (sibling.key == album.key) {
            mine = claims.size();
            claims.append({album.title, albumTokens(sibling.album_url)});
            break;
        }
        claims.append({sibling.title, albumTokens(sibling.album_url)});
    }
    if (mine < 0)
        return plainName(album.title);
    return assign(claims).at(mine);
}

QString FolderNames::userPath(const QString &saveDir, const QString &userId,
                              const QString &nicky) const
{
    return saveDir + userFolder(userId, nicky);
}

QString FolderNames::albumPath(const QString &saveDir, const QString &userId, const QString &nicky,
                               const RemoteAlbum &album) const
{
    return userPath(saveDir, userId, nicky) + QLatin1Char('/') + albumFolder(album);
}
