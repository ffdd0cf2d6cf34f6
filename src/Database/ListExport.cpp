#include "ListExport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "Common/FileNames.h"
#include "Logger/Logger.h"

namespace {

const char kListSuffix[] = ".lst";
constexpr int kMaxFileNameBytes = 255;

} // namespace

ListExport::ListExport() = default;

bool ListExport::open()
{
    if (m_temp.open())
        return true;
    LOG_ERROR << "Open temp file error." << m_temp.errorString();
    return false;
}

void ListExport::append(const QString &url)
{
    m_temp.write((url + QStringLiteral("\r\n")).toLocal8Bit());
}

QString ListExport::listFileName(const QString &nicky, int userKey)
{
    const int maxName = kMaxFileNameBytes - int(sizeof(kListSuffix) - 1);
    const QString key = QString::number(userKey);
    // A name of nothing but spaces would make a file nobody sees for what it is.
    const QString name = nicky.trimmed().isEmpty() ? key : safeFileName(nicky, key, maxName);
    return name + QLatin1String(kListSuffix);
}

bool ListExport::save(const QString &folder, const QString &nicky, int userKey)
{
    m_path = folder + listFileName(nicky, userKey);
    if (!m_temp.flush()) {
        LOG_ERROR << "Write temp file error." << m_temp.errorString();
        return false;
    }
    if (QFileInfo::exists(m_path) && !QFile::remove(m_path)) {
        LOG_ERROR << "Can not replace the list file" << m_path;
        return false;
    }
    if (!QFile::copy(m_temp.fileName(), m_path)) {
        LOG_ERROR << "Can not write the list file" << m_path;
        return false;
    }
    return true;
}

bool ListExport::openWith(const QString &editor) const
{
    if (QProcess::startDetached(editor, {m_path}))
        return true;
    LOG_ERROR << "Can not start the text editor" << editor << m_path;
    return false;
}
