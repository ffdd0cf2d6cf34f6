#pragma once

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// The application object of the lowest floor the test links, as QTEST_MAIN picks it.
#if defined(QT_WIDGETS_LIB)
#include <QApplication>
#define PAVONA_TEST_APPLICATION QApplication
#elif defined(QT_GUI_LIB)
#include <QGuiApplication>
#define PAVONA_TEST_APPLICATION QGuiApplication
#else
#include <QCoreApplication>
#define PAVONA_TEST_APPLICATION QCoreApplication
#endif

#include "Common/Records.h"
#include "base/at_exit.h"

namespace testing {

// Gives the whole test process a throw-away HOME, XDG folders and working
// folder, so that no test can touch the real ones. Must run before the
// application object exists.
class ProcessSandbox final
{
public:
    ProcessSandbox();
    ~ProcessSandbox();

    QString root() const { return m_root.path(); }
    QString home() const { return m_root.path() + QStringLiteral("/home"); }

private:
    QTemporaryDir m_root;
    QString m_previousDir;
};

// A fresh working folder for one test; the previous one comes back afterwards.
class ScopedWorkingFolder final
{
public:
    ScopedWorkingFolder();
    ~ScopedWorkingFolder();

    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    bool isValid() const { return m_dir.isValid(); }

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

} // namespace testing

// Like QTEST_MAIN, with the sandbox, the record types and an at-exit manager
// around the application, in the order the program itself uses.
#define PAVONA_TEST_MAIN(TestObject)                                                               \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        testing::ProcessSandbox sandbox;                                                           \
        base::AtExitManager atExit;                                                                \
        registerRecordTypes();                                                                     \
        int result = 0;                                                                            \
        {                                                                                          \
            PAVONA_TEST_APPLICATION app(argc, argv);                                               \
            app.setAttribute(Qt::AA_Use96Dpi, true);                                               \
            QTEST_SET_MAIN_SOURCE_PATH                                                             \
            TestObject tc;                                                                         \
            result = QTest::qExec(&tc, argc, argv);                                                \
        }                                                                                          \
        return result;                                                                             \
    }
