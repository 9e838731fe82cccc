/*
 * Runs SQL against a SQLite database file through the sqlite3 C API. The engine owns the
 * connection and turns each SQL text into a statement object, which owns its compiled statement
 * and borrows that connection. Executing binds the parameters and steps at once to the first row,
 * so a statement stands one row ahead of its caller: column types can be taken from that row, and
 * each fetch converts the current row before stepping on. Failures of binding, stepping and
 * preparing are thrown as DbError with the SQL text. A process-wide counter, shared by the
 * connections opened here, follows commits.
 */
#include "core/db/engine.h"

#include <QRegularExpression>
#include <sqlite3.h>

#include <atomic>

namespace qav {

namespace {

// Maps a declared column type to a field type by substring, and the first match wins, so order
// matters: BIGINT, SMALLINT and TINYINT contain INT and must be tested before it. An empty
// declaration gives ftUnknown, which buildColumns settles from a value. size stays 0 except for a
// text type with a length.
int typeFromDecl(const QString& declRaw, int* size)
{
    const QString decl = declRaw.toUpper();
    *size = 0;
    static const QRegularExpression len(QStringLiteral("\\(\\s*(\\d+)"));
    const auto m = len.match(decl);
    if (decl.isEmpty()) return ftUnknown;
    if (decl.contains(QLatin1String("BOOL")) || decl == QLatin1String("BIT") || decl.contains(QLatin1String("YESNO"))) return ftBoolean;
    if (decl.contains(QLatin1String("BIGINT")) || decl.contains(QLatin1String("INT8"))) return ftLargeint;
    if (decl.contains(QLatin1String("SMALLINT")) || decl.contains(QLatin1String("TINYINT"))) return ftSmallint;
    if (decl.contains(QLatin1String("INT")) || decl == QLatin1String("COUNTER") || decl == QLatin1String("AUTOINCREMENT")) return ftInteger;
    if (decl.contains(QLatin1String("TIMESTAMP")) || decl.contains(QLatin1String("DATETIME"))) return ftDateTime;
    if (decl == QLatin1String("DATE")) return ftDate;
    if (decl == QLatin1String("TIME")) return ftTime;
    if (decl.contains(QLatin1String("CHAR")) || decl.contains(QLatin1String("TEXT")) || decl.contains(QLatin1String("CLOB"))
        || decl.contains(QLatin1String("STRING")) || decl.contains(QLatin1String("MEMO"))) {
        // VARCHAR(50) and TEXT(50) both become ftWideString of size 50; without a length, VARCHAR
        // stays ftWideString with size 0 while TEXT becomes ftMemo.
        if (m.hasMatch()) { *size = m.captured(1).toInt(); return ftWideString; }
        return decl.contains(QLatin1String("CHAR")) ? ftWideString : ftMemo;
    }
    if (decl.contains(QLatin1String("BLOB")) || decl.contains(QLatin1String("BINARY")) || decl.contains(QLatin1String("IMAGE"))
        || decl.contains(QLatin1String("BYTEA")) || decl.contains(QLatin1String("OLEOBJECT"))) return ftBlob;
    if (decl.contains(QLatin1String("REAL")) || decl.contains(QLatin1String("FLOA")) || decl.contains(QLatin1String("DOUB"))) return ftFloat;
    if (decl.contains(QLatin1String("DEC")) || decl.contains(QLatin1String("NUMERIC")) || decl.contains(QLatin1String("MONEY"))
        || decl.contains(QLatin1String("CURRENCY"))) return ftBCD;
    return ftWideString;
}

class SqliteEngine;

// One prepared statement that can be executed repeatedly. m_pending means it stands on a row not
// yet handed out; m_columnsDone means m_columns and m_conv describe the current run.
class SqliteStatement : public EngineStatement {
public:
    SqliteStatement(sqlite3* db, sqlite3_stmt* st, const QString& sql) : m_db(db), m_st(st), m_sql(sql) {}
    ~SqliteStatement() override { sqlite3_finalize(m_st); }

    void execute(const QVector<QVariant>& params) override
    {
        // SQLite refuses to bind to a statement that has been stepped and not reset. Clearing the
        // old bindings makes a parameter without a value in params Null instead of keeping the
        // last run's value.
        sqlite3_reset(m_st);
        sqlite3_clear_bindings(m_st);
        m_columnsDone = false;
        m_pending = false;
        // An expression's type comes from the first row, so it may differ from run to run and the
        // old columns can't be kept.
        m_columns.clear();
        m_conv.clear();
        const int n = sqlite3_bind_parameter_count(m_st);
        for (int i = 0; i < n && i < params.size(); ++i) {
            const QVariant& v = params[i];
            int rc;
            if (isNull(v)) rc = sqlite3_bind_null(m_st, i + 1);
            else switch (v.typeId()) {
            case QMetaType::Bool: rc = sqlite3_bind_int(m_st, i + 1, v.toBool() ? 1 : 0); break;
            case QMetaType::Int: case QMetaType::LongLong: case QMetaType::UInt: case QMetaType::ULongLong:
                rc = sqlite3_bind_int64(m_st, i + 1, v.toLongLong()); break;
            case QMetaType::Double: case QMetaType::Float: rc = sqlite3_bind_double(m_st, i + 1, v.toDouble()); break;
            case QMetaType::QByteArray: {
                const QByteArray b = v.toByteArray();
                // SQLITE_TRANSIENT makes SQLite copy the bytes now; b is gone before the statement
                // is stepped.
                rc = sqlite3_bind_blob64(m_st, i + 1, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
                break;
            }
            case QMetaType::QDateTime: case QMetaType::QDate: {
                const QByteArray b = dateTimeToIso(variantToDateTime(v)).toUtf8();
                rc = sqlite3_bind_text(m_st, i + 1, b.constData(), b.size(), SQLITE_TRANSIENT);
                break;
            }
            default: {
                const QByteArray b = variantToText(v).toUtf8();
                rc = sqlite3_bind_text(m_st, i + 1, b.constData(), b.size(), SQLITE_TRANSIENT);
            }
            }
            if (rc != SQLITE_OK) fail();
        }
        // The difference of two totals gives 0 for a statement that changes nothing, where
        // sqlite3_changes would repeat an earlier count. Rows changed by triggers are included.
        m_changesBefore = sqlite3_total_changes64(m_db);
        stepOnce();
        // Must follow stepOnce, since the first step makes the changes. Read-only statements,
        // which for SQLite include BEGIN and COMMIT, report -1.
        m_affected = sqlite3_stmt_readonly(m_st) ? -1 : sqlite3_total_changes64(m_db) - m_changesBefore;
    }

    const QVector<EngineColumn>& columns() override
    {
        if (!m_columnsDone) buildColumns();
        return m_columns;
    }

    // Fills row from the current row, then looks ahead. An error met while stepping to the next
    // row is therefore thrown by the call that read the row before it.
    bool fetch(QVector<QVariant>& row) override
    {
        if (!m_pending) return false;
        if (!m_columnsDone) buildColumns();
        const int n = m_columns.size();
        row.resize(n);
        VariantSink sink;
        for (int i = 0; i < n; ++i) {
            put(sink, m_st, m_conv[size_t(i)], i);
            row[i] = std::move(sink.value);
        }
        // Last, because a step invalidates the pointers that put reads from.
        stepOnce();
        return true;
    }

    // Does what fetch does, but writes into the store without a QVariant per value. The row is
    // closed before the step, so a failing step leaves a complete row behind.
    bool fetchInto(RowStore& store) override
    {
        if (!m_pending) return false;
        if (!m_columnsDone) buildColumns();
        RowStore::RowWriter w = store.beginRow();
        // Locals: the writes into the row must not make the compiler reload the statement's members.
        sqlite3_stmt* const st = m_st;
        const Conv* const conv = m_conv.data();
        const int n = int(m_conv.size());
        for (int i = 0; i < n; ++i) put(w, st, conv[i], i);
        store.endRow(w);
        stepOnce();
        return true;
    }

    qint64 rowsAffected() const override { return m_affected; }
    QString sql() const override { return m_sql; }
    // Ends the run and lets go of its read lock, but keeps the statement prepared, so execute may
    // follow.
    void close() override
    {
        sqlite3_reset(m_st);
        m_pending = false;
    }

private:
    [[noreturn]] void fail()
    {
        // Copied first, before another call on the connection can replace the message.
        const QString msg = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_reset(m_st);
        m_pending = false;
        throw DbError(msg, m_sql);
    }
    void stepOnce()
    {
        const int rc = sqlite3_step(m_st);
        // At the end the statement is reset at once, so a finished query holds no read lock while
        // its object lives on. Column names and declarations stay readable after that, row values
        // don't, hence the m_pending test in buildColumns.
        if (rc == SQLITE_ROW) m_pending = true;
        else if (rc == SQLITE_DONE) { m_pending = false; sqlite3_reset(m_st); }
        else fail();
    }
    void buildColumns()
    {
        m_columnsDone = true;
        const int n = sqlite3_column_count(m_st);
        m_columns.resize(n);
        for (int i = 0; i < n; ++i) {
            EngineColumn& c = m_columns[i];
            c.name = QString::fromUtf8(sqlite3_column_name(m_st, i));
            // Null for an expression; the empty text then leads to ftUnknown.
            const char* decl = sqlite3_column_decltype(m_st, i);
            c.type = typeFromDecl(QString::fromUtf8(decl ? decl : ""), &c.size);
            // These name the real source behind an alias: for SELECT a AS b, name is b and
            // baseColumn is a. They are null for an expression.
            const char* table = sqlite3_column_table_name(m_st, i);
            const char* origin = sqlite3_column_origin_name(m_st, i);
            const char* dbName = sqlite3_column_database_name(m_st, i);
            if (table && origin) {
                c.baseTable = QString::fromUtf8(table);
                c.baseColumn = QString::fromUtf8(origin);
                const char* dtype = nullptr; const char* coll = nullptr;
                int notNull = 0, pk = 0, autoinc = 0;
                if (sqlite3_table_column_metadata(m_db, dbName, table, origin, &dtype, &coll, &notNull, &pk, &autoinc) == SQLITE_OK) {
                    c.key = pk;
                    c.required = notNull;
                    // An INTEGER PRIMARY KEY is the rowid: the engine numbers it as Jet's counter does.
                    c.autoInc = autoinc || (pk && dtype && QByteArray(dtype).toUpper() == "INTEGER" && singleKey(dbName, table));
                }
            }
            if (c.type == ftUnknown) {
                // An expression: its type is that of the first row's value.
                switch (m_pending ? sqlite3_column_type(m_st, i) : SQLITE_NULL) {
                // Just the first row decides, but put still looks at each value's own type: if the
                // first row holds 1 and a later one 2.5, that one still arrives as 2.5. Without a
                // row the column is taken as text.
                case SQLITE_INTEGER: c.type = ftInteger; break;
                case SQLITE_FLOAT: c.type = ftFloat; break;
                case SQLITE_BLOB: c.type = ftBlob; break;
                case SQLITE_TEXT: {
                    const QString s = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(m_st, i)));
                    static const QRegularExpression dateLike(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d(\\.\\d+)?$"));
                    c.type = dateLike.match(s).hasMatch() ? ftDateTime : ftWideString;
                    break;
                }
                default: c.type = ftWideString;
                }
            }
        }
        m_conv.resize(size_t(n));
        for (int i = 0; i < n; ++i) {
            const int ft = m_columns[i].type;
            m_conv[size_t(i)] = ft == ftBlob ? Conv::Blob : isDateType(ft) ? Conv::Date : ft == ftBoolean ? Conv::Boolean
                              : isFloatType(ft) ? Conv::Real : isIntegerType(ft) ? Conv::Integer : Conv::Plain;
        }
    }
    // True when the table's key has exactly one column. An INTEGER column in a key of two is not
    // the rowid and gets no automatic number. pk is the 1-based place in the key, 0 outside it.
    bool singleKey(const char* dbName, const char* table)
    {
        sqlite3_stmt* st = nullptr;
        const QByteArray q = QByteArray("SELECT count(*) FROM pragma_table_info(?1, ?2) WHERE pk > 0");
        if (sqlite3_prepare_v2(m_db, q.constData(), -1, &st, nullptr) != SQLITE_OK) return false;
        sqlite3_bind_text(st, 1, table, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, dbName ? dbName : "main", -1, SQLITE_TRANSIENT);
        bool one = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) == 1;
        sqlite3_finalize(st);
        return one;
    }
    // What a column's field type means for its values, worked out once per run.
    enum class Conv : quint8 { Plain, Blob, Date, Boolean, Real, Integer };
    // Column i of the current row, converted as its declared type says. The row's values are
    // read through the column's value object (valid until the next step; the connection is
    // used by one thread at a time), which spares each read the statement's checks.
    template <class Sink>
    static void put(Sink& out, sqlite3_stmt* st, Conv conv, int i)
    {
        sqlite3_value* v = sqlite3_column_value(st, i);
        // Read before the blob and text calls below, as they may convert the value and leave its
        // type undefined.
        const int t = sqlite3_value_type(v);
        if (t == SQLITE_NULL) return out.null();
        if (t == SQLITE_BLOB || conv == Conv::Blob) {
            // The pointer is fetched before the length, so that the length fits the converted
            // form. An empty blob gives a null pointer and length 0.
            const auto* p = static_cast<const char*>(sqlite3_value_blob(v));
            return out.bytes(p, sqlite3_value_bytes(v));
        }
        switch (conv) {
        case Conv::Date:
            // Dates stay text here; the dataset makes them date-times when they are read
            // (a local date-time costs microseconds to build, too much for every row).
            if (t == SQLITE_TEXT) {
                const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
                return out.text(p, sqlite3_value_bytes(v));
            }
            return out.variant(variantToDateTime(QVariant(sqlite3_value_double(v))));
        case Conv::Boolean: return out.boolean(sqlite3_value_int64(v) != 0);
        default: break;
        }
        if (t == SQLITE_INTEGER) {
            // A whole number in a real column is widened, so 3 arrives as 3.0 like its neighbours.
            if (conv == Conv::Real) return out.real(double(sqlite3_value_int64(v)));
            return out.integer(qint64(sqlite3_value_int64(v)));
        }
        if (t == SQLITE_FLOAT) return out.real(sqlite3_value_double(v));
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
        const int len = sqlite3_value_bytes(v);
        // Text stored in a number column: "12.9" becomes 12 in an integer column and 12.9 in a
        // real one, while "abc" is passed on as text.
        if (conv == Conv::Integer || conv == Conv::Real) {
            bool ok = false;
            const double d = QString::fromUtf8(p, len).toDouble(&ok);
            if (ok) return conv == Conv::Integer ? out.integer(qint64(d)) : out.real(d);
        }
        out.text(p, len);
    }

    sqlite3* m_db;
    sqlite3_stmt* m_st;
    QString m_sql;
    QVector<EngineColumn> m_columns;
    // Parallel to m_columns: entry i steers put for column i.
    std::vector<Conv> m_conv;
    bool m_columnsDone = false, m_pending = false;
    qint64 m_affected = 0, m_changesBefore = 0;
};

std::atomic<quint64> g_sqliteCommits{0};

// SQLite calls this just before a transaction commits; a nonzero result would turn the commit into
// a rollback.
int countCommit(void*)
{
    g_sqliteCommits.fetch_add(1, std::memory_order_relaxed);
    return 0; // the commit goes ahead
}

// Owns one connection, opened without SQLite's own mutexes, so it must not be used by two threads
// at the same time.
class SqliteEngine : public Engine {
public:
    explicit SqliteEngine(const QString& file)
    {
        const QByteArray f = file.toUtf8();
        const int rc = sqlite3_open_v2(f.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        // A failed open usually still returns a handle, which holds the message and must be closed
        // here: the destructor does not run when the constructor throws.
        if (rc != SQLITE_OK) {
            const QString msg = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
            sqlite3_close(m_db);
            m_db = nullptr;
            throw DbError(QStringLiteral("Cannot open database '%1': %2").arg(file, msg));
        }
        sqlite3_busy_timeout(m_db, 10000);
        sqlite3_extended_result_codes(m_db, 0);
        sqlite3_commit_hook(m_db, &countCommit, nullptr);
        // SQLite keeps functions per connection and looks them up while preparing, so they must
        // exist before the first prepare.
        registerJetFunctionsSqlite(m_db);
    }
    // close_v2 puts off the real close until the last statement is finalized, so a statement
    // object may outlive its engine.
    ~SqliteEngine() override { sqlite3_close_v2(m_db); }

    SqlDialect dialect() const override { return SqlDialect::SQLite; }

    std::unique_ptr<EngineStatement> prepare(const QString& sql, bool) override
    {
        const QByteArray b = sql.toUtf8();
        sqlite3_stmt* st = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(m_db, b.constData(), b.size(), &st, &tail) != SQLITE_OK)
            throw DbError(QString::fromUtf8(sqlite3_errmsg(m_db)), sql);
        // One statement per call: "SELECT 1; SELECT 2" is refused, a stray extra semicolon is let
        // through. tail points into b.
        if (tail && !QByteArray(tail).trimmed().isEmpty() && QByteArray(tail).trimmed() != ";") {
            sqlite3_finalize(st);
            throw DbError(QStringLiteral("Characters found after end of SQL statement."), sql);
        }
        if (!st)  // an empty text
            throw DbError(QStringLiteral("Command text was not set for the command object."), sql);
        return std::make_unique<SqliteStatement>(m_db, st, sql);
    }

    // Runs a whole script of statements; those before a failing one have already taken effect.
    void exec(const QString& sql) override
    {
        char* err = nullptr;
        if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
            const QString msg = QString::fromUtf8(err ? err : sqlite3_errmsg(m_db));
            sqlite3_free(err);
            throw DbError(msg, sql);
        }
    }

    bool alive() const override { return m_db != nullptr; }

    // Column names in key order, not table order. The list is empty for a table without a declared
    // key and also when the query can't be prepared.
    QStringList primaryKey(const QString& table) override
    {
        QStringList keys;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(m_db, "SELECT name FROM pragma_table_info(?1) WHERE pk > 0 ORDER BY pk", -1, &st, nullptr) != SQLITE_OK)
            return keys;
        const QByteArray t = table.toUtf8();
        sqlite3_bind_text(st, 1, t.constData(), t.size(), SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW)
            keys << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        return keys;
    }

    QVariant lastInsertId() override { return QVariant(qint64(sqlite3_last_insert_rowid(m_db))); }

private:
    sqlite3* m_db = nullptr;
};

} // namespace

std::unique_ptr<Engine> openSqliteEngine(const QString& file) { return std::make_unique<SqliteEngine>(file); }

quint64 sqliteCommitCount() { return g_sqliteCommits.load(); }

} // namespace qav
