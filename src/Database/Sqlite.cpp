#include "Sqlite.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include "Logger/Logger.h"

Sqlite::Sqlite(QObject *parent)
    : QObject(parent)
{}

Sqlite::~Sqlite()
{
    if (m_db.isValid())
        close();
}

bool Sqlite::initialize(const QString &path, const QString &connectionName)
{
    m_connectionName = connectionName;
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    m_db.setDatabaseName(path);
    m_db.setConnectOptions(m_connectOptions);
    // The SQLite driver has no accounts: the user name and password stay empty.
    if (m_db.open())
        return true;
    LOG_TRACE << "打开数据库失败:" << path << connectionName << m_db.lastError().text();
    return false;
}

bool Sqlite::exec(const QString &sql)
{
    QSqlQuery query(m_db);
    if (query.exec(sql))
        return true;
    const QSqlError error = m_db.isValid() ? query.lastError() : m_db.lastError();
    LOG_TRACE << sql << "Error:" << error.text();
    return false;
}

QVariant Sqlite::rexec(const QString &sql)
{
    QSqlQuery query(m_db);
    if (query.exec(sql) && query.next())
        return query.value(0);
    const QSqlError error = query.lastError();
    if (error.type() != QSqlError::NoError)
        LOG_TRACE << "没有对应的数据" << sql << error.nativeErrorCode() << error.type();
    return QVariant(QString());
}

int Sqlite::lastInsertId()
{
    return int(rexec(QStringLiteral("SELECT last_insert_rowid();")).toUInt());
}

bool Sqlite::transaction()
{
    return m_db.isValid() && m_db.transaction();
}

bool Sqlite::commit()
{
    return m_db.isValid() && m_db.commit();
}

bool Sqlite::rollback()
{
    return m_db.isValid() && m_db.rollback();
}

bool Sqlite::hasTable(const QString &name)
{
    if (!m_db.isValid())
        return false;
    return m_db.tables(QSql::Tables).contains(name, Qt::CaseSensitive);
}

bool Sqlite::isOpen() const
{
    return m_db.isValid() && m_db.isOpen();
}

void Sqlite::close()
{
    if (m_db.isValid())
        m_db.close();
    m_db = QSqlDatabase();
    if (!m_connectionName.isEmpty() && QSqlDatabase::contains(m_connectionName))
        QSqlDatabase::removeDatabase(m_connectionName);
}
