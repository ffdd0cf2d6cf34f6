#include "RecordJournal.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QtEndian>

#include <vector>

#include "Common/Config.h"
#include "Common/RunLock.h"
#include "Logger/Logger.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

const char kSuffix[] = "-pending";
const QByteArray kMagic = QByteArrayLiteral("PWJ1");
constexpr int kHeaderBytes = 8;
constexpr int kStreamVersion = QDataStream::Qt_5_15;

QByteArray encode(const QString &identity, const PendingRecords &records)
{
    QByteArray body;
    {
        QDataStream out(&body, QIODevice::WriteOnly);
        out.setVersion(kStreamVersion);
        out << identity << quint32(records.writes.size());
        for (const RecordWrite &write : records.writes)
            out << qint32(write.statement) << write.values;
        out << quint32(records.successes.size());
        for (const SuccessQueue::Entry &entry : records.successes)
            out << entry.image.url << entry.completed;
    }
    const QByteArray packed = qCompress(body);
    QByteArray length(4, '\0');
    qToBigEndian(quint32(packed.size()), length.data());
    return kMagic + length + packed;
}

// Deflate makes at most about 1,032 bytes of one; a body that claims more is no body of ours.
constexpr qint64 kMaxInflation = 1032;

bool isBoundValueType(quint32 type)
{
    switch (type) {
    case QMetaType::UnknownType: // a null value
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
        return true;
    default:
        return false;
    }
}

// A statement's values, as encode() writes them, read without trusting the stored count: the
// stream's own reader of a list makes room for as many values as the count claims before it
// reads the first, and a claim of 2^31 ends the process. Only the kinds of value a statement
// binds are taken: a list of another kind, inside a value, would be read the same way.
bool readValues(QDataStream &in, QVariantList *values)
{
    quint32 count = 0;
    in >> count;
    // Each value takes at least its type and its null flag.
    constexpr qint64 kSmallestValue = 5;
    if (in.status() != QDataStream::Ok || count > in.device()->bytesAvailable() / kSmallestValue)
        return false;
    for (quint32 i = 0; i < count; ++i) {
        const QByteArray type = in.device()->peek(4);
        if (type.size() < 4 || !isBoundValueType(qFromBigEndian<quint32>(type.constData())))
            return false;
        QVariant value;
        in >> value;
        if (in.status() != QDataStream::Ok)
            return false;
        values->append(value);
    }
    return true;
}

} // namespace

RecordJournal::RecordJournal() = default;

RecordJournal::~RecordJournal()
{
    close();
}

QString RecordJournal::pathFor(const QString &databasePath, int slot)
{
    QString path = databasePath + QLatin1String(kSuffix);
    if (slot > 1)
        path += QLatin1Char('-') + QString::number(slot);
    return path;
}

bool RecordJournal::isOpen() const
{
    return m_file.isOpen();
}

namespace {

// The lock of a journal slot, when no running process holds it; null otherwise.
std::unique_ptr<QLockFile> takeSlot(const QString &path, QStringList *warnings)
{
    const QString lockPath = path + QStringLiteral(".lock");
    // Opening a FIFO or a device would wait for a writer that never comes.
    for (const QString &checked : {lockPath, path}) {
        const QString problem = RunLock::lockFileProblem(checked);
        if (!problem.isEmpty()) {
            warnings->append(problem);
            return nullptr;
        }
    }
    auto lock = std::make_unique<QLockFile>(lockPath);
    // Only a process that has ended lets its journal go.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return nullptr;
    return lock;
}

} // namespace

bool RecordJournal::readLeft(const QString &path, PendingRecords *left, QStringList *warnings)
{
    QFile file(path);
    if (!file.exists())
        return true;
    QString problem;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = tr("cannot be opened (%1)").arg(file.errorString());
    } else {
        const Outcome<PendingRecords> found = read(file, m_identity);
        if (found) {
            left->writes += found->writes;
            left->successes += found->successes;
            return true;
        }
        problem = found.errorText();
    }
    file.close();
    // Not ours to apply: kept for whoever wants to look.
    const QString aside = Config::keepAside(path);
    const QString shown = QDir::toNativeSeparators(path);
    warnings->append(
        aside.isEmpty()
            ? tr("%1 holds records that an earlier run could not write into the database, but "
                 "it %2 and cannot be moved aside; those records are not written.")
                  .arg(shown, problem)
            : tr("%1 holds records that an earlier run could not write into the database, but "
                 "it %2; it was kept as %3 and those records are not written.")
                  .arg(shown, problem, QDir::toNativeSeparators(aside)));
    return false;
}

bool RecordJournal::open(const QString &databasePath, const QString &identity, PendingRecords *left,
                         QStringList *warnings)
{
    close();
    m_identity = identity;
    // Ours: the first slot that no running process holds.
    for (int slot = 1; slot <= kSlots && !m_lock; ++slot) {
        const QString path = pathFor(databasePath, slot);
        std::unique_ptr<QLockFile> lock = takeSlot(path, warnings);
        if (!lock)
            continue;
        PendingRecords found;
        readLeft(path, &found, warnings);
        m_file.setFileName(path);
        if (!m_file.open(QIODevice::ReadWrite)) {
            warnings->append(tr("%1 cannot be opened (%2)")
                                 .arg(QDir::toNativeSeparators(path), m_file.errorString()));
            continue;
        }
        m_lock = std::move(lock);
        *left = found;
        if (!reserve())
            LOG_WARN << "No room reserved for records of a full disk:" << m_file.errorString();
    }
    if (!m_lock) {
        warnings->append(tr("no journal can be kept beside %1: records that cannot be written "
                            "when the disk is full will not outlive this run")
                             .arg(QDir::toNativeSeparators(databasePath)));
        return false;
    }

    // The journals of runs that have ended are taken in, then let go.
    std::vector<std::unique_ptr<QLockFile>> ended;
    QStringList endedPaths;
    for (int slot = 1; slot <= kSlots; ++slot) {
        const QString path = pathFor(databasePath, slot);
        if (path == m_file.fileName() || !QFileInfo::exists(path))
            continue;
        std::unique_ptr<QLockFile> lock = takeSlot(path, warnings);
        if (lock && readLeft(path, left, warnings)) {
            endedPaths.append(path);
            ended.push_back(std::move(lock));
        }
    }
    if (left->isEmpty())
        return true;
    // Ours hold them now, before the journals they came from go.
    if (keep(*left, true)) {
        for (const QString &path : qAsConst(endedPaths))
            QFile::remove(path);
    }
    return true;
}

void RecordJournal::close()
{
    if (m_file.isOpen()) {
        m_file.close();
        if (!m_holdsRecords)
            m_file.remove();
    }
    m_lock.reset();
    m_holdsRecords = false;
}

Outcome<PendingRecords> RecordJournal::read(QFile &file, const QString &identity)
{
    const Failure damaged = Failure::of(Failure::Kind::Damaged, tr("is damaged"));
    const QByteArray header = file.read(kHeaderBytes);
    if (header.size() < kHeaderBytes || !header.startsWith(kMagic))
        return PendingRecords(); // empty, new or cleared
    const quint32 length = qFromBigEndian<quint32>(header.constData() + kMagic.size());
    const QByteArray packed =
        qint64(length) <= file.size() - kHeaderBytes ? file.read(length) : QByteArray();
    // qUncompress makes room for the size the packed bytes state before it inflates them.
    const bool inflatable =
        packed.size() == int(length) && packed.size() > 4 &&
        qint64(qFromBigEndian<quint32>(packed.constData())) <= kMaxInflation * packed.size();
    const QByteArray body = inflatable ? qUncompress(packed) : QByteArray();
    if (body.isEmpty())
        return damaged;
    QDataStream in(body);
    in.setVersion(kStreamVersion);
    QString madeFor;
    quint32 writes = 0;
    in >> madeFor >> writes;
    if (madeFor != identity)
        return Failure::of(Failure::Kind::Invalid, tr("was left for another database file"));
    PendingRecords found;
    for (quint32 i = 0; i < writes && in.status() == QDataStream::Ok; ++i) {
        RecordWrite write;
        qint32 statement = 0;
        in >> statement;
        write.statement = statement;
        if (!readValues(in, &write.values))
            return damaged;
        found.writes.append(write);
    }
    quint32 successes = 0;
    in >> successes;
    for (quint32 i = 0; i < successes && in.status() == QDataStream::Ok; ++i) {
        SuccessQueue::Entry entry;
        in >> entry.image.url >> entry.completed;
        found.successes.append(entry);
    }
    if (in.status() != QDataStream::Ok)
        return damaged;
    return found;
}

bool RecordJournal::reserve()
{
    // Real blocks, not a sparse file: writing into them later needs no room on the disk.
    const qint64 size = m_file.size();
    if (size >= kReservedBytes)
        return true;
    if (!m_file.seek(size))
        return false;
    const QByteArray zeros(int(kReservedBytes - size), '\0');
    const bool written = m_file.write(zeros) == zeros.size() && m_file.flush();
    if (!written)
        m_file.resize(size);
    return written;
}

bool RecordJournal::writeAt0(const QByteArray &bytes, bool durable)
{
    if (!m_file.isOpen() || !m_file.seek(0))
        return false;
    if (m_file.write(bytes) != bytes.size() || !m_file.flush())
        return false;
#ifdef Q_OS_UNIX
    if (durable)
        ::fsync(m_file.handle());
#else
    Q_UNUSED(durable)
#endif
    return true;
}

bool RecordJournal::keep(const PendingRecords &records, bool durable)
{
    if (records.isEmpty())
        return clear();
    const QByteArray bytes = encode(m_identity, records);
    if (!writeAt0(bytes, durable)) {
        LOG_ERROR << "Records could not be kept in" << m_file.fileName() << m_file.errorString();
        // What may be torn there must not be read back as records.
        writeAt0(QByteArray(kHeaderBytes, '\0'), durable);
        m_holdsRecords = false;
        return false;
    }
    m_holdsRecords = true;
    return true;
}

bool RecordJournal::clear()
{
    if (!m_holdsRecords)
        return true;
    const bool cleared = writeAt0(QByteArray(kHeaderBytes, '\0'), false);
    m_holdsRecords = !cleared;
    return cleared;
}
