#pragma once
// The few things the service's data module needs of a database connection and a query,
// over the data layer of core/db.
#include "service/db/preparedsql.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <memory>

namespace qav {

class ServiceDbQuery {
public:
    virtual ~ServiceDbQuery() = default;
    // Setting the text renews the parameter list from the colon-prefixed names in it.
    virtual void setSql(const QString& sql) = 0;
    virtual QString sql() const = 0;
    virtual void prepare() = 0;
    // Throws "Parameter '%s' not found" for a name the text does not hold.
    virtual void setParam(const QString& name, const QVariant& value) = 0;
    // Name and value as text (empty when null), in the order of the text.
    virtual QList<QPair<QString, QString>> params() const = 0;
    virtual void open() = 0;     // a select
    virtual void execSql() = 0;  // anything else
    // The rows the last execSql changed.
    virtual qint64 rowsAffected() const = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual bool eof() const = 0;
    virtual void next() = 0;
    virtual QVariant value(int column) const = 0;
    virtual QVariant value(const QString& column) const = 0;
    virtual bool connected() const = 0;
};

class ServiceDbConnection {
public:
    virtual ~ServiceDbConnection() = default;
    // The whole ADO connection string; throws with the provider's message on failure.
    virtual void open(const QString& connectionString) = 0;
    virtual bool isOpen() const = 0;
    // isOpen(), after taking in what the server sent while the connection was idle: a
    // session the server ended is found before a statement is sent on it.
    virtual bool probe() = 0;
    // Opens again, with the same connection string, a connection that was lost; its queries
    // stay valid (prepared again at their next run). Throws with the provider's message.
    virtual void reopen() = 0;
    virtual ServiceDbEngine engine() const = 0;
    virtual void beginTrans() = 0;
    virtual void commitTrans() = 0;
    virtual void rollbackTrans() = 0;
    virtual bool inTransaction() const = 0;
    virtual std::unique_ptr<ServiceDbQuery> createQuery() = 0;
    // Runs a script of DDL statements (schema set-up of tests and tools).
    virtual void execScript(const QStringList& statements) = 0;
};

// A connection of the data layer, closed.
std::unique_ptr<ServiceDbConnection> createServiceDbConnection();

} // namespace qav
