#pragma once

#include <QByteArray>
#include <QString>

// What ties a file or a folder of the save folder to where it came from: the hex SHA-1 of its
// source address (an image's URL, an album's address) in a user extended attribute. A later
// run knows its own files and folders by it, with or without records. Where the file system
// keeps no attributes, nothing is tagged and everything reads as untagged.
class SourceTag final
{
public:
    enum class Owner { None, Same, Other, Untagged };

    // The tag of whatever came from address.
    static QByteArray idOf(const QString &address);
    static const char *attribute();

    // The tag of path: empty when it has none, cannot be read or does not exist (exists
    // then tells).
    static QByteArray read(const QString &path, bool *exists = nullptr);
    // Whose path is by its tag: None when it does not exist.
    static Owner ownerOf(const QString &path, const QByteArray &id);
    // False where the file system keeps no attributes.
    static bool write(const QString &path, const QByteArray &id);
    static bool write(int fd, const QByteArray &id);

private:
    SourceTag() = delete;
};
