#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include "Common/Records.h"

class ImageDB;

// Names the folders of the save folder: one for every user, one for every album of a user,
// after the nickname and the title as far as a file name can hold them. Where two users, or two
// albums of one user, would clean to the same folder, the one recorded first keeps the plain
// name and each later one gets a suffix of its own (the user's ID; the album's number in its
// address, or a short hash of the address), so that no folder is shared and every name stays
// the same from run to run. Asks the database through its blocking calls.
class FolderNames final
{
public:
    explicit FolderNames(ImageDB *db);

    // The user's folder below the save folder. nicky is the nickname shown now; the other users
    // count with the nickname they were recorded with. A user not recorded yet is named as the
    // next one recorded would be; without an ID the folder is the plain name.
    QString userFolder(const QString &userId, const QString &nicky) const;
    // The album's folder below its user's folder. An album without a record gets its plain name.
    QString albumFolder(const RemoteAlbum &album) const;
    // saveDir (ending in a separator) + user folder.
    QString userPath(const QString &saveDir, const QString &userId, const QString &nicky) const;
    // saveDir (ending in a separator) + user folder + "/" + album folder.
    QString albumPath(const QString &saveDir, const QString &userId, const QString &nicky,
                      const RemoteAlbum &album) const;

    // The folder a nickname or a title gets when nothing else cleans alike.
    static QString plainName(const QString &text);

    // One claim on a folder name: the text it comes from, and the suffixes to try, in order,
    // when the plain name is taken.
    struct Claim
    {
        QString text;
        QStringList suffixes;
    };
    // The name each claim gets, in order: the first of its names (plain, then with each suffix,
    // then numbered) that no earlier claim got. Every name is one file-name component.
    static QStringList assign(const QVector<Claim> &claims);
    // What sets an album apart from others of its user: the last number in its address's path.
    static QString albumNumber(const QString &albumUrl);

private:
    ImageDB *m_db;
};
