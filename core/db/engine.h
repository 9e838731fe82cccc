#pragma once
// The two engines behind the connection, reached through their C APIs. Internal to the data
// layer: statements arrive here already in the engine's dialect, values already typed.
#include "core/db/dbtypes.h"
#include "core/db/jetsql.h"
#include "core/db/rowstore.h"

#include <QStringList>
#include <QVector>
#include <memory>

namespace qav {

struct EngineColumn {
    QString name;
    int type = ftUnknown;
    int size = 0;
    QString baseTable, baseColumn;  // empty for expressions
    bool autoInc = false;
    bool key = false;               // part of the base table's primary key
    bool required = false;
};

class EngineStatement {
public:
    virtual ~EngineStatement() = default;
    // Runs the statement with the values of its markers (QString, qint64, double, bool,
    // QDateTime, QByteArray or Null). Rows, if any, are read with fetch afterwards.
    virtual void execute(const QVector<QVariant>& params) = 0;
    // Columns of the result (valid after execute).
    virtual const QVector<EngineColumn>& columns() = 0;
    // The next row; false at the end. An error while fetching throws. Values: QString,
    // qint64, double, bool, QByteArray or Null; columns of a date type (isDateType) arrive
    // as their ISO text ("yyyy-MM-dd HH:mm:ss"), which isoToDateTime reads.
    virtual bool fetch(QVector<QVariant>& row) = 0;
    // The next row into the store (the same values fetch gives); false at the end.
    virtual bool fetchInto(RowStore& store)
    {
        QVector<QVariant> row;
        if (!fetch(row)) return false;
        RowStore::RowWriter w = store.beginRow();
        for (int i = 0; i < store.columns(); ++i) {
            if (i < row.size()) w.variant(row[i]);
            else w.null();
        }
        store.endRow(w);
        return true;
    }
    // Rows the result is known to hold (-1: not known before they are read).
    virtual qint64 rowCountHint() const { return -1; }
    virtual qint64 rowsAffected() const = 0;
    virtual QString sql() const = 0;
    // Ends the current run (releases the engine's locks and buffers of its result).
    virtual void close() = 0;
};

class Engine {
public:
    virtual ~Engine() = default;
    virtual SqlDialect dialect() const = 0;
    // keep: the statement is used again (prepared once on the engine); else it may run unprepared.
    virtual std::unique_ptr<EngineStatement> prepare(const QString& nativeSql, bool keep) = 0;
    virtual void exec(const QString& nativeSql) = 0;
    virtual bool alive() const = 0;
    // alive(), after taking in what the server sent while the connection was idle (a
    // server that ended the session says so and closes): no round trip, nothing waited for.
    virtual bool probeAlive() { return alive(); }
    virtual QStringList primaryKey(const QString& table) = 0;
    // Value of an auto-increment column just set by INSERT (SQLite: last rowid).
    virtual QVariant lastInsertId() = 0;
};

struct ConnectionParams {
    bool postgres = false;
    QString file;                        // SQLite
    QString host, user, password, database;
    int port = 5432;
};

std::unique_ptr<Engine> openSqliteEngine(const QString& file);
// Commits made by every SQLite connection of the process so far (counted by a commit hook).
quint64 sqliteCommitCount();
std::unique_ptr<Engine> openPostgresEngine(const ConnectionParams& p);

} // namespace qav
