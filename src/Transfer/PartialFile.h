#pragma once

#include <QByteArray>
#include <QString>

#include "Transfer/ImageEnding.h"

// The file an image is received into, in its album folder. Where the file system offers it, the
// file has no name at all until it is proven whole (O_TMPFILE): nobody can open, replace or remove
// it meanwhile, and a process that dies leaves nothing behind. Elsewhere it is a hidden file whose
// name holds this process's id, so that no other process ever writes, removes or renames it, and
// it is renamed onto its final name only after its size has been checked through the descriptor
// this object holds and the name still leads to that very file. Before it gets its final name the
// file is tagged with the image's source (SourceTag), so that a later run knows the final file
// for its own whatever its name, even when the success was never recorded. Used on one thread.
class PartialFile final
{
public:
    enum class Move { Done, NameTaken, Failed };
    enum class Owner { None, Image, Other, Untagged };

    PartialFile(const QString &folder, const QString &url);
    ~PartialFile();

    // ".<16 hex digits of the source>.<process id>.part"
    static QString fileNameFor(const QString &url);
    // The hex SHA-1 of the image's URL, stored in sourceAttribute() of its files.
    static QByteArray sourceId(const QString &url);
    // The same of this file's image.
    QByteArray source() const { return m_sourceId; }
    static const char *sourceAttribute();
    // Whose file path is by its tag: None when it does not exist, Untagged when it carries no
    // tag (an earlier version wrote it, or the file system keeps no attributes).
    static Owner ownerOf(const QString &path, const QByteArray &sourceId);
    // Removes the partial files in folder that processes no longer running left behind, and
    // those of earlier versions (named without a process id); returns how many went. Files of
    // this process and of running ones stay, as does everything not named like a partial file.
    static int removeStaleFiles(const QString &folder);

    // Where the file is, or would be while it has no name.
    QString path() const { return m_path; }
    QString errorString() const { return m_error; }
    bool isOpen() const { return m_fd >= 0; }
    qint64 size() const { return m_size; }
    bool isTagged() const { return m_tagged; }

    // Creates the file anew (one of this process's earlier images left under the name goes
    // first). False when it cannot be created or another worker of this process has it.
    bool open();
    // writeFailed() tells a failed write from the other reasons seal() may give.
    bool write(const char *data, qint64 size);
    bool writeFailed() const { return m_writeFailed; }
    // Empties the file for a fresh start of the image.
    bool restart();
    QByteArray leadingBytes(int count) const;
    // What the structure of the bytes in the file says, read again through the descriptor.
    ImageEnding::Verdict ending() const;
    // Everything written is on the file and it is expectedSize bytes long, as the descriptor
    // sees it; then tags it. False (with errorString()) when anything is off.
    bool seal(qint64 expectedSize);
    // The file at path holds exactly the bytes of this one.
    bool hasSameContent(const QString &path) const;
    // Renames the file onto target once more making sure that its name still leads to the
    // file this object wrote; without replace an existing target is never touched
    // (NameTaken). Done: the file is no longer this object's.
    Move moveTo(const QString &target, bool replace);
    // Closes and removes the file if it is still this object's.
    void discard();

    // Tests: with false every file is made with its hidden name, as on a file system that has no
    // unnamed files.
    static void setUnnamedFiles(bool allowed);

private:
    PartialFile(const PartialFile &) = delete;
    PartialFile &operator=(const PartialFile &) = delete;

    static QString fileNameOf(const QByteArray &sourceId);
    bool stillAtPath();
    // An unnamed file gets the hidden name.
    bool giveName();
    void release();

    QString m_path;
    QByteArray m_sourceId;
    QString m_error;
    int m_fd = -1;
    qint64 m_size = 0;
    bool m_writeFailed = false;
    bool m_claimed = false;
    bool m_tagged = false;
    bool m_unnamed = false;
};
