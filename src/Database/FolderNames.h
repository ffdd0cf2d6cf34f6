#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

#include "Common/Records.h"

class ImageDB;

// Names the folders of the save folder: one for every user, one for every album of a user,
// after the nickname and the title as far as a file name can hold them. Where two users, or two
// albums of one user, would clean to the same folder, the one recorded first keeps the plain
// name and each later one gets a suffix of its own (the user's ID; the album's number in its
// address, or a short hash of the address), so that no folder is shared and every name stays
// the same from run to run. The name an album's folder was given is kept in its record, so
// that the album list's order never moves it; an album without one (new, or records made
// afresh) goes by the folders already there: one tagged with its address (SourceTag), or
// named with its own suffix, is its own, and one tagged with another album's address is not
// taken. The name a user's folder was given is kept in the user's record too, so that a new
// nickname does not start a second folder; the folder carries the user's tag, by which a
// folder renamed on purpose is found again. Asks the database through its blocking calls.
class FolderNames final
{
public:
    explicit FolderNames(ImageDB *db);

    // The user's folder below the save folder. The folder recorded for the user stays its
    // folder; without one, nicky (the nickname shown now) names it, and the other users count
    // with the nickname they were recorded with. A user not recorded yet is named as the next
    // one recorded would be; without an ID the folder is the plain name. With saveDir the
    // folders there count too: a recorded folder that is gone is looked for by the user's tag
    // (renamed on purpose), and a user recorded before folders were (an older database) keeps
    // the folder of its recorded nickname when that folder is there.
    QString userFolder(const QString &userId, const QString &nicky,
                       const QString &saveDir = QString()) const;
    // The same, and records the name for the user when its record holds another or none.
    QString claimUserFolder(const QString &saveDir, const QString &userId,
                            const QString &nicky) const;
    // The album's folder below its user's folder, userPath (the folders there tell which are
    // whose; none are looked at without it). An album without a record gets its plain name.
    QString albumFolder(const RemoteAlbum &album, const QString &userPath = QString()) const;
    // The same, and records the name for an album that had none, so that it keeps it.
    QString claimAlbumFolder(const RemoteAlbum &album, const QString &userPath) const;
    // saveDir (ending in a separator) + user folder.
    QString userPath(const QString &saveDir, const QString &userId, const QString &nicky) const;
    // The same, with the user's folder claimed (claimUserFolder()).
    QString claimUserPath(const QString &saveDir, const QString &userId,
                          const QString &nicky) const;
    // The tag a user's folder carries (SourceTag): it stays with the folder whatever its name.
    static QByteArray userTag(const QString &userId);
    // Tags the user's folder at path, unless it carries a tag already.
    static void tagUserFolder(const QString &path, const QString &userId);
    // saveDir (ending in a separator) + user folder + "/" + album folder.
    QString albumPath(const QString &saveDir, const QString &userId, const QString &nicky,
                      const RemoteAlbum &album) const;
    // The same, with the album's folder claimed (claimAlbumFolder()).
    QString claimAlbumPath(const QString &saveDir, const QString &userId, const QString &nicky,
                           const RemoteAlbum &album) const;

    // The folder a nickname or a title gets when nothing else cleans alike.
    static QString plainName(const QString &text);

    // One claim on a folder name: the text it comes from, and the suffixes to try, in order,
    // when the plain name is taken; the name recorded for it (empty: none), and the tag its
    // folder carries (empty: none looked for).
    struct Claim
    {
        QString text;
        QStringList suffixes;
        QString recorded = QString();
        QByteArray tag = QByteArray();
    };
    // What is at a name below the folder the claims share: whether a folder is there, and its
    // tag (empty: none).
    struct Found
    {
        bool exists = false;
        QByteArray tag;
    };
    using Look = std::function<Found(const QString &name)>;
    // The name each claim gets. A recorded name (one file-name component) stays its claim's.
    // The others, in order, get the first of their names (plain, then with each suffix, then
    // numbered) that no claim got; with look, a folder of one of those names that is tagged with
    // the claim's tag, or that carries its suffix and no tag, is the claim's, and one tagged
    // with another tag is left to its own. Every name is one file-name component.
    static QStringList assign(const QVector<Claim> &claims, const Look &look = Look());
    // A recorded name is used only if it is one harmless file-name component.
    static bool isFolderName(const QString &name);
    // What sets an album apart from others of its user: the last number in its address's path.
    static QString albumNumber(const QString &albumUrl);

private:
    // The name chosen for a folder, beside the one its record holds (empty when none) and
    // whether there is a record at all.
    struct Choice
    {
        QString name;
        QString recorded;
        bool known = false;
    };
    Choice chooseUserFolder(const QString &saveDir, const QString &userId,
                            const QString &nicky) const;
    Choice chooseAlbumFolder(const RemoteAlbum &album, const QString &userPath) const;

    ImageDB *m_db;
};
