#include "ImagePlacement.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <limits>

#include "Common/FileNames.h"
#include "Database/SourceTag.h"
#include "Transfer/ImageFileType.h"
#include "Transfer/PartialFile.h"
#include "Transfer/TakenNames.h"
#include "Transfer/UntaggedFiles.h"

namespace {

// Rounds of choosing a final name when other workers keep taking the chosen one.
constexpr int kPlacementRounds = 100;
// Longer than any real image type; a URL with a "suffix" beyond this would eat
// into the room of the name itself.
constexpr int kMaxSuffixBytes = 32;

const QString &removedMarker()
{
    static const QString marker = QStringLiteral("(服务器端已删除).txt");
    return marker;
}

QString withoutForbiddenCharacters(QString name)
{
    static const QRegularExpression forbidden(QStringLiteral("[\\/\\?\\:\\*\\\"\\|><]"));
    return name.remove(forbidden);
}

// Cuts head so that head + tail fits in one file-name component.
QString fitName(const QString &head, const QString &tail)
{
    const int room = ImagePlacement::kMaxNameBytes - QFile::encodeName(tail).size();
    return safeFileName(head, QStringLiteral("_"), room) + tail;
}

} // namespace

ImagePlacement::ImagePlacement(const RemoteImage &image, bool namePrefix, int nameType)
    : m_image(image)
    , m_head(nameHead(image, namePrefix, nameType))
{}

QString ImagePlacement::urlPath(const QString &url)
{
    return ImageFileType::urlPath(url);
}

QString ImagePlacement::nameHead(const RemoteImage &image, bool namePrefix, int nameType)
{
    const QString raw = nameType == 1 ? image.abstract : QFileInfo(urlPath(image.url)).baseName();
    // A file name: the same in every language, as the removed marker is.
    QString name = safeFileName(withoutForbiddenCharacters(raw), QStringLiteral("未命名"),
                                std::numeric_limits<int>::max());
    // A name never starts with a dot: the file would be hidden.
    int dots = 0;
    while (dots < name.size() && name.at(dots) == QLatin1Char('.'))
        ++dots;
    if (dots > 0)
        name = dots < name.size() ? name.mid(dots) : QStringLiteral("未命名");
    if (!namePrefix)
        return name;
    return QString::number(image.index_in_album) + QStringLiteral(". ") + name;
}

QString ImagePlacement::numberedName(const QString &head, int n, const QString &extension)
{
    return n <= 1 ? fitName(head, extension)
                  : fitName(head, QStringLiteral("(%1)").arg(n) + extension);
}

QString ImagePlacement::noticeName(const QString &imageFileName)
{
    return fitName(imageFileName, removedMarker());
}

QString ImagePlacement::noticeExtension(const QString &url)
{
    // So that a notice an earlier version wrote is found and replaced too. It is a ".txt"
    // file whatever the URL says.
    const QString suffix = withoutForbiddenCharacters(QFileInfo(urlPath(url)).suffix());
    return QLatin1Char('.') + safeFileName(suffix, QString(), kMaxSuffixBytes);
}

int ImagePlacement::numberOf(const QString &fileName)
{
    // As nameHead() writes it; a number past what an index can be is no number of ours.
    static const QRegularExpression numbered(QStringLiteral("^([1-9][0-9]{0,8})\\. "));
    const QRegularExpressionMatch match = numbered.match(fileName);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

AlbumFiles ImagePlacement::albumFiles(const QString &folder)
{
    AlbumFiles files;
    // The lowest number of an image's own files, and of its notices.
    QHash<QByteArray, QPair<int, int>> numbers;
    const auto lower = [](int &kept, int number) {
        if (number > 0 && (kept == 0 || number < kept))
            kept = number;
    };
    // Partial files are hidden: only final names count.
    QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = it.fileName();
        files.names.insert(name);
        if (!it.fileInfo().isFile())
            continue;
        const int number = numberOf(name);
        files.highestNumber = qMax(files.highestNumber, number);
        const QByteArray id = SourceTag::read(path);
        if (id.isEmpty()) {
            if (!name.endsWith(removedMarker()))
                files.untagged.append({name, it.fileInfo().size(), number});
            continue;
        }
        QPair<int, int> &held = numbers[id];
        if (name.endsWith(removedMarker())) {
            lower(held.second, number);
        } else {
            lower(held.first, number);
            files.byImage[id].image = true;
        }
    }
    for (auto held = numbers.cbegin(); held != numbers.cend(); ++held)
        files.byImage[held.key()].number =
            held.value().first > 0 ? held.value().first : held.value().second;
    return files;
}

QString ImagePlacement::stemOf(const QString &fileName)
{
    const int number = numberOf(fileName);
    const QString name =
        number > 0 ? fileName.mid(fileName.indexOf(QLatin1Char(' ')) + 1) : fileName;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

bool ImagePlacement::placeImage(PartialFile &partial, const QString &extension)
{
    const QString noticeExtension = ImagePlacement::noticeExtension(m_image.url);
    const QByteArray id = partial.source();
    const QDir dir(m_image.directory);
    m_removedNotices.clear();

    // A file from before the tags that holds these very bytes is this image's own, wherever it
    // stands and whatever it is called: it stays as it is, now tagged, and the image is not
    // saved a second time under a name of its own.
    const QString own = UntaggedFiles::claim(m_image.directory, partial);
    if (!own.isEmpty()) {
        SourceTag::write(own, id);
        partial.discard();
        m_savedFileName = own;
        return true;
    }

    const QString &folder = m_image.directory;
    // Whose file a name holds, unless the folder's names say that nothing can be there.
    const auto ownerOf = [&](const QString &name) {
        return TakenNames::mayBeTaken(folder, name) ? PartialFile::ownerOf(dir.filePath(name), id)
                                                    : PartialFile::Owner::None;
    };
    for (int round = 0; round < kPlacementRounds; ++round) {
        // The name this image had in an earlier run is its own again (a run ended between
        // the rename and the record, or the image came after its notice). Every other file
        // of the name belongs to another image and gets the next "(n)".
        QString target;
        QString targetName;
        QString slotNotice;
        QStringList ownNotices;
        bool replace = true;
        for (int n = 1;; ++n) {
            const QString noticeFile = noticeName(numberedName(m_head, n, noticeExtension));
            const QString candidateFile = numberedName(m_head, n, extension);
            const QString candidate = dir.filePath(candidateFile);
            if (ownerOf(noticeFile) == PartialFile::Owner::Image)
                ownNotices.append(dir.filePath(noticeFile));
            const PartialFile::Owner owner = ownerOf(candidateFile);
            if (owner == PartialFile::Owner::None || owner == PartialFile::Owner::Image ||
                (owner == PartialFile::Owner::Untagged && partial.hasSameContent(candidate))) {
                target = candidate;
                targetName = candidateFile;
                slotNotice = noticeFile;
                replace = owner != PartialFile::Owner::None;
                break;
            }
        }

        // Taken or given, the name is the folder's from here on.
        const PartialFile::Move move = partial.moveTo(target, replace);
        TakenNames::add(folder, targetName);
        switch (move) {
        case PartialFile::Move::Done: {
            m_savedFileName = target;
            // The notice of the name taken, unless another image's tag says it is its own.
            const PartialFile::Owner notice = ownerOf(slotNotice);
            if (notice == PartialFile::Owner::Image || notice == PartialFile::Owner::Untagged)
                ownNotices.append(dir.filePath(slotNotice));
            ownNotices.removeDuplicates();
            for (const QString &path : qAsConst(ownNotices)) {
                if (QFile::remove(path))
                    m_removedNotices.append(path);
            }
            return true;
        }
        case PartialFile::Move::NameTaken:
            break; // another worker got there first: look again
        case PartialFile::Move::Failed:
            m_error = tr("Cannot save %1: %2")
                          .arg(QDir::toNativeSeparators(target), partial.errorString());
            return false;
        }
    }
    m_error = tr("No free file name for %1 in %2")
                  .arg(m_head, QDir::toNativeSeparators(m_image.directory));
    return false;
}

bool ImagePlacement::placeNotice(PartialFile &partial)
{
    const QString extension = noticeExtension(m_image.url);
    const QByteArray id = partial.source();
    const QDir dir(m_image.directory);

    const QString &folder = m_image.directory;
    const auto ownerOf = [&](const QString &name) {
        return TakenNames::mayBeTaken(folder, name) ? PartialFile::ownerOf(dir.filePath(name), id)
                                                    : PartialFile::Owner::None;
    };
    QString target;
    // A name the folder's names say is free is taken without replacing anything; should it be
    // taken after all, the second round asks the file system.
    for (int round = 0; round < 2; ++round) {
        QString targetName;
        for (int n = 1;; ++n) {
            const QString image = numberedName(m_head, n, extension);
            targetName = noticeName(image);
            target = dir.filePath(targetName);
            // This image's own notice from before, or the first name no other image holds.
            const PartialFile::Owner notice = ownerOf(targetName);
            if (notice == PartialFile::Owner::Image)
                break;
            if (notice == PartialFile::Owner::Other)
                continue;
            const PartialFile::Owner owner = ownerOf(image);
            if (owner == PartialFile::Owner::None || owner == PartialFile::Owner::Image)
                break;
        }
        const bool replace = TakenNames::mayBeTaken(folder, targetName);
        const PartialFile::Move move = partial.moveTo(target, replace);
        TakenNames::add(folder, targetName);
        if (move == PartialFile::Move::Done) {
            m_savedFileName = target;
            return true;
        }
        if (move == PartialFile::Move::Failed)
            break;
    }
    m_error = tr("Cannot save %1: %2").arg(QDir::toNativeSeparators(target), partial.errorString());
    return false;
}
