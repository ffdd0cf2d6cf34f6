#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

// A thin owner of one named Qt SQL connection. Every call must come from the
// thread that ran initialize(): Qt SQL connections are bound to their thread.
class Sqlite : public QObject
{
    Q_OBJECT

public:
    explicit Sqlite(QObject *parent = nullptr);
    ~Sqlite() override;

    virtual bool initialize(const QString &path, const QString &connectionName);

    bool exec(const QString &sql);
    QVariant rexec(const QString &sql);
    int lastInsertId();

    virtual bool transaction();
    virtual bool commit();
    virtual bool rollback();

    bool hasTable(const QString &name);
    bool isOpen() const;
    void close();

    QString connectionName() const { return m_connectionName; }
    // Driver options for the next initialize(), e.g. "QSQLITE_BUSY_TIMEOUT=5000".
    void setConnectOptions(const QString &options) { m_connectOptions = options; }

protected:
    QSqlDatabase &database() { return m_db; }

private:
    Q_DISABLE_COPY(Sqlite)

    QSqlDatabase m_db;
    QString m_connectionName;
    QString m_connectOptions;
};
