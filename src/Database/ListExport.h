#pragma once

#include <QString>
#include <QTemporaryFile>

// One user's image list as a file: the URLs, one a line, gathered in a temporary file and
// then put in place as save folder + nickname + ".lst", which is opened in the text editor.
// The nickname names one file inside the save folder and nothing else.
class ListExport final
{
public:
    ListExport();

    // The temporary file; false (logged) when it cannot be made.
    bool open();
    void append(const QString &url);
    // Replaces the list file of this user in folder (which ends with a separator) with what
    // was appended; false (logged) when it cannot.
    bool save(const QString &folder, const QString &nicky, int userKey);
    QString path() const { return m_path; }
    // Starts the editor on the list file, detached.
    bool openWith(const QString &editor) const;

    static QString listFileName(const QString &nicky, int userKey);

private:
    Q_DISABLE_COPY(ListExport)

    QTemporaryFile m_temp;
    QString m_path;
};
