/*
 * Runs statements on PostgreSQL through libpq and turns the server's text results into typed
 * values. Opening connects, fixes the session's date format and makes sure the qav_jet functions
 * exist. PgEngine then hands out PgStatement objects, whose execute sends the values, keeps the
 * whole result in client memory and describes its columns from a per-connection cache of table
 * data. fetch and fetchInto decode that buffered result row by row through the same put.
 * Statements hold a plain pointer to their engine, so the engine must outlive them.
 */
#include "core/db/engine.h"

#include <QHash>
#include <QRegularExpression>
#include <QtDebug>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <libpq-fe.h>
#include <poll.h>

namespace qav {

namespace {

// Type oids of the built-in types (pg_type.h).
enum : Oid {
    BOOLOID = 16, BYTEAOID = 17, NAMEOID = 19, INT8OID = 20, INT2OID = 21, INT4OID = 23, TEXTOID = 25, OIDOID = 26,
    FLOAT4OID = 700, FLOAT8OID = 701, BPCHAROID = 1042, VARCHAROID = 1043, DATEOID = 1082, TIMEOID = 1083,
    TIMESTAMPOID = 1114, TIMESTAMPTZOID = 1184, NUMERICOID = 1700, UUIDOID = 2950, CASHOID = 790
};

// Maps a column's type oid to a field type and, for sized types, sets size. For char and varchar
// the server's modifier fmod is the declared length plus 4, so varchar(20) arrives as 24 and gives
// 20; a column without a length has -1.
int typeOfOid(Oid oid, int fmod, int* size)
{
    *size = 0;
    switch (oid) {
    case BOOLOID: return ftBoolean;
    case INT2OID: return ftSmallint;
    case INT4OID: case OIDOID: return ftInteger;
    case INT8OID: return ftLargeint;
    case FLOAT4OID: case FLOAT8OID: return ftFloat;
    case NUMERICOID: case CASHOID: return ftBCD;
    case DATEOID: return ftDate;
    case TIMEOID: return ftTime;
    case TIMESTAMPOID: case TIMESTAMPTZOID: return ftDateTime;
    case BYTEAOID: return ftBlob;
    case TEXTOID: return ftMemo;
    case BPCHAROID: *size = fmod > 4 ? fmod - 4 : 1; return ftFixedChar;
    // A varchar without a length has no upper bound to report, so it is treated like text and
    // becomes a memo.
    case VARCHAROID: if (fmod > 4) { *size = fmod - 4; return ftWideString; } return ftMemo;
    case UUIDOID: *size = 38; return ftGuid;
    // Types not listed, such as name, are handled as wide strings of size 0, which agrees with
    // put, where they are passed on as text.
    default: return ftWideString;
    }
}

QString message(PGconn* c, const PGresult* r)
{
    // A result made by the server carries separate fields, so the bare message is taken without
    // the severity prefix. With no result, or one without that field, as when the connection
    // breaks, the connection's own message is used. A detail follows in brackets: "duplicate key
    // ... (Key (id)=(5) already exists.)".
    const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    QString m = QString::fromUtf8(primary ? primary : PQerrorMessage(c)).trimmed();
    if (r) {
        const char* detail = PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL);
        if (detail) m += QStringLiteral(" (") + QString::fromUtf8(detail).trimmed() + QStringLiteral(")");
    }
    return m;
}

// What the catalog says of one table. cols is keyed by attribute number and not by position,
// because dropped columns leave gaps in the numbers and PQftablecol reports that same number.
struct TableMeta {
    QString name;
    struct Col { QString name; bool notNull = false, autoInc = false, key = false; };
    QHash<int, Col> cols;
};

class PgEngine;

class PgStatement : public EngineStatement {
public:
    PgStatement(PgEngine* e, const QString& sql, const QByteArray& name) : m_e(e), m_sql(sql), m_name(name) {}
    ~PgStatement() override;
    void execute(const QVector<QVariant>& params) override;
    const QVector<EngineColumn>& columns() override { return m_columns; }
    bool fetch(QVector<QVariant>& row) override;
    bool fetchInto(RowStore& store) override;
    // The rows still to be read, known at once because libpq has buffered the whole result: 10
    // rows with 3 fetched give 7. It is -1 before execute and after close.
    qint64 rowCountHint() const override { return m_res ? m_rows - m_row : -1; }
    qint64 rowsAffected() const override { return m_affected; }
    QString sql() const override { return m_sql; }
    void close() override
    {
        // The columns and the server-side prepared statement are kept, so execute can run again.
        // With both counters at 0 and no result, fetch answers false.
        if (m_res) { PQclear(m_res); m_res = nullptr; }
        m_rows = m_row = 0;
    }

private:
    // Decodes one cell into any sink with the methods null, boolean, integer, real, latin1, text,
    // bytes and variant. Being shared, it makes fetch and fetchInto read each type alike.
    template <class Sink>
    void put(Sink& out, int row, int col) const;
    PgEngine* m_e;
    QString m_sql;
    QByteArray m_name;  // prepared on the server when not empty
    // Set once PQprepare has succeeded; until then there is nothing to deallocate, even when
    // m_name is set.
    bool m_preparedOnServer = false;
    PGresult* m_res = nullptr;
    int m_row = 0, m_rows = 0;
    // Rows changed or returned by the last run; -1 when a result with rows came without a count.
    qint64 m_affected = 0;
    QVector<EngineColumn> m_columns;
    // Runs parallel to m_columns. put needs the oid because the field type is too coarse:
    // timestamp and timestamptz are both ftDateTime, yet only the second has a zone to cut off.
    QVector<Oid> m_oids;
};

class PgEngine : public Engine {
public:
    explicit PgEngine(const ConnectionParams& p)
    {
        // Named locals, because the arrays below hold pointers into these buffers until the
        // connect call has returned.
        const QByteArray host = p.host.toUtf8(), port = QByteArray::number(p.port), user = p.user.toUtf8(),
                         pass = p.password.toUtf8(), db = p.database.toUtf8();
        const char* keys[] = {"host", "port", "user", "password", "dbname", "client_encoding", "connect_timeout", "application_name", nullptr};
        // Must match keys entry for entry, up to the closing nullptr. libpq skips an entry whose
        // value is null, so an empty database name falls back to its own default. The timeout is
        // in seconds.
        const char* vals[] = {host.constData(), port.constData(), user.constData(), pass.constData(),
                              db.isEmpty() ? nullptr : db.constData(), "UTF8", "15", "qav", nullptr};
        // The final 0 makes libpq take dbname literally, so a name containing "=" is not read as a
        // whole connection string.
        m_c = PQconnectdbParams(keys, vals, 0);
        if (PQstatus(m_c) != CONNECTION_OK) {
            // The message belongs to the connection object, so it is copied before PQfinish frees
            // it. The destructor does not run for a constructor that throws, hence the cleanup
            // here.
            const QString msg = QString::fromUtf8(PQerrorMessage(m_c)).trimmed();
            PQfinish(m_c);
            m_c = nullptr;
            throw DbError(msg);
        }
        // put passes date and time text on without parsing it, so the server has to write
        // year-month-day. Under another datestyle of the server or user, the text would not be the
        // ISO form that readers expect.
        exec(QStringLiteral("SET datestyle = 'ISO, YMD'; SET intervalstyle = 'postgres'"));
        ensureJetFunctions();
    }
    ~PgEngine() override { if (m_c) PQfinish(m_c); }

    SqlDialect dialect() const override { return SqlDialect::PostgreSQL; }

    std::unique_ptr<EngineStatement> prepare(const QString& sql, bool keep) override
    {
        // Nothing is sent yet. A kept statement gets a name, "qav_s1", "qav_s2" and so on, unique
        // within the connection, and is prepared on the server at its first execute, when the
        // number and types of the values are known.
        checkAlive(sql);
        QByteArray name;
        if (keep) name = "qav_s" + QByteArray::number(++m_counter);
        return std::make_unique<PgStatement>(this, sql, name);
    }

    void exec(const QString& sql) override
    {
        checkAlive(sql);
        // PQexec accepts several statements in one string, which ensureJetFunctions relies on, but
        // takes no parameters. It answers with the result of the last statement run.
        PGresult* r = PQexec(m_c, sql.toUtf8().constData());
        const ExecStatusType st = PQresultStatus(r);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
            // The text is copied out of the result before PQclear frees it, and the result is
            // cleared before raise, which does not return.
            const QString m = message(m_c, r);
            PQclear(r);
            raise(m, sql);
        }
        // COMMIT of a transaction that a failed statement aborted answers "ROLLBACK", not an
        // error: that is a failure, and is reported as one.
        const bool rolledBack = sql == QLatin1String("COMMIT") && QByteArray(PQcmdStatus(r)) == "ROLLBACK";
        PQclear(r);
        if (rolledBack)
            throw DbError(QStringLiteral("The transaction was rolled back: a statement in it had failed"), sql);
    }

    // Reads the status libpq last noted, without any traffic. A server that went away while the
    // connection was idle shows up here only after a call has failed or probeAlive has read the
    // socket.
    bool alive() const override { return m_c && PQstatus(m_c) == CONNECTION_OK; }

    bool probeAlive() override
    {
        // A terminated backend sends its notice, then closes: the notice is taken as such
        // (the connection is idle), and the close that follows marks the connection lost.
        for (int i = 0; i < 4 && alive(); ++i) {
            // A timeout of 0 makes poll answer at once; 0 or less means nothing is waiting. Four
            // passes at most leave room for the notice and the close to arrive separately, without
            // letting steady input hold the caller.
            pollfd p{PQsocket(m_c), POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0)
                break;
            if (!PQconsumeInput(m_c))
                break;
            // Called for its side effect: it parses what PQconsumeInput has buffered, so notices
            // are handled. The answer is of no interest on an idle connection.
            PQisBusy(m_c);
            // Each notification is a separate allocation that libpq hands over, so it has to be
            // taken and freed here.
            while (PGnotify* n = PQnotifies(m_c))
                PQfreemem(n);
        }
        return alive();
    }

    // Key columns in the order of the index: a primary key on (b, a) answers b, a. to_regclass
    // gives NULL for a name it does not know, so an unknown table, a table without a key and a
    // failed query all answer an empty list.
    QStringList primaryKey(const QString& table) override
    {
        QStringList keys;
        const QByteArray t = table.toUtf8();
        const char* vals[] = {t.constData()};
        PGresult* r = PQexecParams(m_c,
            "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey) "
            "WHERE i.indisprimary AND i.indrelid = to_regclass($1) ORDER BY array_position(i.indkey::int2[], a.attnum)",
            1, nullptr, vals, nullptr, nullptr, 0);
        if (PQresultStatus(r) == PGRES_TUPLES_OK)
            for (int i = 0; i < PQntuples(r); ++i) keys << QString::fromUtf8(PQgetvalue(r, i, 0));
        PQclear(r);
        return keys;
    }

    // Answers Unassigned, so a caller has to be ready for no value here.
    QVariant lastInsertId() override { return QVariant(); }

    // Call it right after the failure: the connection's status at that moment decides whether the
    // error is ConnectionLost or an ordinary statement error.
    [[noreturn]] void raise(const QString& msg, const QString& sql)
    {
        if (PQstatus(m_c) != CONNECTION_OK)
            throw DbError(QStringLiteral("Connection to the database server was lost: ") + msg, sql, DbError::ConnectionLost);
        throw DbError(msg, sql);
    }
    void checkAlive(const QString& sql)
    {
        if (!m_c || PQstatus(m_c) != CONNECTION_OK)
            throw DbError(QStringLiteral("Connection to the database server was lost"), sql, DbError::ConnectionLost);
    }

    // Asks the catalog once per table and connection. An answer without rows is cached as well, so
    // its columns simply stay without base table data. The pointer leads into m_tables and may
    // become invalid when a later call inserts another table, so use it before calling again.
    const TableMeta* table(Oid oid)
    {
        auto it = m_tables.find(oid);
        if (it != m_tables.end()) return &it.value();
        TableMeta meta;
        const QByteArray o = QByteArray::number(oid);
        const char* vals[] = {o.constData()};
        PGresult* r = PQexecParams(m_c,
            "SELECT CASE WHEN n.nspname IN ('public', 'pg_catalog') THEN c.relname ELSE n.nspname || '.' || c.relname END, "
            "a.attnum, a.attname, a.attnotnull, "
            "(a.attidentity <> '' OR coalesce(pg_get_expr(d.adbin, d.adrelid), '') LIKE 'nextval(%'), "
            "EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = c.oid AND i.indisprimary AND a.attnum = ANY(i.indkey)) "
            "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
            "JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
            "LEFT JOIN pg_attrdef d ON d.adrelid = c.oid AND d.adnum = a.attnum WHERE c.oid = $1::oid",
            1, nullptr, vals, nullptr, nullptr, 0);
        if (PQresultStatus(r) == PGRES_TUPLES_OK) {
            for (int i = 0; i < PQntuples(r); ++i) {
                // The name is the same in each row. Tables of public and pg_catalog appear bare,
                // others with their schema: "orders", but "sales.orders".
                meta.name = QString::fromUtf8(PQgetvalue(r, i, 0));
                TableMeta::Col col;
                col.name = QString::fromUtf8(PQgetvalue(r, i, 2));
                col.notNull = PQgetvalue(r, i, 3)[0] == 't';
                // The query counts a column as auto-increment when it is an identity column or
                // when its default starts with nextval(, which covers serial columns. Booleans
                // arrive as the text t or f.
                col.autoInc = PQgetvalue(r, i, 4)[0] == 't';
                col.key = PQgetvalue(r, i, 5)[0] == 't';
                meta.cols.insert(QByteArray(PQgetvalue(r, i, 1)).toInt(), col);
            }
        }
        PQclear(r);
        return &m_tables.insert(oid, meta).value();
    }

    PGconn* conn() const { return m_c; }

private:
    void ensureJetFunctions()
    {
        PGresult* r = PQexec(m_c, "SELECT qav_jet.version()");
        // Where the schema or function does not exist the query fails, which makes current false
        // just as an outdated version does.
        const bool current = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1
                          && QByteArray(PQgetvalue(r, 0, 0)).toInt() == jetFunctionsVersion();
        PQclear(r);
        if (current) return;
        // Several connections may start at once: one creates, the others wait on the lock.
        // A user who may not create them still connects; Jet functions then fail by name.
        try {
            // One transaction, so the functions are created together or not at all, and the
            // advisory lock ends with it. COMMIT is appended directly, so the DDL text has to end
            // its last statement itself.
            exec(QStringLiteral("BEGIN; SELECT pg_advisory_xact_lock(7271701); ") + jetFunctionsPostgresDdl() + QStringLiteral("COMMIT;"));
        } catch (const DbError& e) {
            // Without a connection the engine is of no use, so that error goes up. After any other
            // error the session is still inside the failed transaction and would refuse further
            // statements, hence the ROLLBACK. It goes through PQexec because exec would throw if
            // it failed.
            if (e.kind() == DbError::ConnectionLost) throw;
            PQclear(PQexec(m_c, "ROLLBACK"));
            qWarning("The Jet functions could not be created in schema qav_jet: %s", qPrintable(e.message()));
        }
    }

    PGconn* m_c = nullptr;
    int m_counter = 0;
    QHash<Oid, TableMeta> m_tables;
};

PgStatement::~PgStatement()
{
    if (m_res) PQclear(m_res);
    // Only a live session still holds the prepared statement; a lost one took it along. The
    // outcome is ignored, and as names are not used twice, one left behind collides with no later
    // statement.
    if (m_preparedOnServer && m_e->alive()) {
        PGresult* r = PQexec(m_e->conn(), ("DEALLOCATE " + m_name).constData());
        PQclear(r);
    }
}

// A parameter whose type the server cannot infer (one that stands only in "IS NULL" or a
// CASE, as the translator writes Oracle's NVL and DECODE) is sent as text when its value is a
// text or Null; answers whether that changed anything.
static bool typeAsText(const QString& message, const QVector<QVariant>& params, QVector<Oid>& types)
{
    // The server's message is the only source for the parameter's number. Any error without this
    // wording answers false, and the caller reports it.
    static const QString marker = QStringLiteral("could not determine data type of parameter $");
    const qsizetype at = message.indexOf(marker);
    if (at < 0)
        return false;
    qsizetype p = at + marker.size(), end = p;
    while (end < message.size() && message.at(end).isDigit())
        ++end;
    // The server counts from 1: "$2" gives k = 1. A type other than 0 was set earlier, so the same
    // parameter is not retyped; each true answer uses up one untyped parameter, which bounds the
    // retries.
    const int k = message.mid(p, end - p).toInt() - 1;
    if (k < 0 || k >= types.size() || types[k] != 0)
        return false;
    const QVariant& v = params[k];
    // A number or date is not turned into text here, since the statement could then compare it as
    // text; the server's error stands instead.
    if (!isNull(v) && v.typeId() != QMetaType::QString)
        return false;
    types[k] = TEXTOID;
    return true;
}

void PgStatement::execute(const QVector<QVariant>& params)
{
    m_e->checkAlive(m_sql);
    // The old result goes first, so a run that fails below leaves no rows of the previous one to
    // be fetched.
    if (m_res) { PQclear(m_res); m_res = nullptr; }
    const int n = params.size();
    // bufs owns the bytes that vals points to. It has its full size from the start and each entry
    // is complete before its pointer is taken, so the pointers stay valid until the call.
    QVector<QByteArray> bufs(n);
    QVector<const char*> vals(n);
    QVector<int> lens(n), fmts(n);
    // Type 0 leaves the type to the server, which infers it from the context, so one text form
    // serves columns of different types.
    QVector<Oid> types(n, 0);
    for (int i = 0; i < n; ++i) {
        const QVariant& v = params[i];
        if (isNull(v)) { vals[i] = nullptr; continue; }
        switch (v.typeId()) {
        // Both boolean and integer parameters accept 1 and 0, so the form fits whichever the
        // server infers.
        case QMetaType::Bool: bufs[i] = v.toBool() ? "1" : "0"; break;
        case QMetaType::Int: case QMetaType::LongLong: case QMetaType::UInt: case QMetaType::ULongLong:
            bufs[i] = QByteArray::number(v.toLongLong()); break;
        // 17 significant digits are enough for any double to read back as the same value: 0.1 goes
        // out as 0.10000000000000001.
        case QMetaType::Double: case QMetaType::Float: bufs[i] = QByteArray::number(v.toDouble(), 'g', 17); break;
        // The one value sent in binary format, so zero bytes and backslashes need no escaping. Its
        // type has to be stated and its length counts; for text values libpq ignores the length.
        case QMetaType::QByteArray: bufs[i] = v.toByteArray(); fmts[i] = 1; types[i] = BYTEAOID; break;
        case QMetaType::QDateTime: case QMetaType::QDate: bufs[i] = dateTimeToIso(variantToDateTime(v)).toUtf8(); break;
        default: bufs[i] = variantToText(v).toUtf8();
        }
        // constData is not null even for an empty array, so an empty text goes out as an empty
        // string, distinct from the nullptr of a Null.
        vals[i] = bufs[i].constData();
        lens[i] = bufs[i].size();
    }
    PGconn* c = m_e->conn();
    const QByteArray sql = m_sql.toUtf8();
    if (!m_name.isEmpty()) {
        if (!m_preparedOnServer) {
            PGresult* p = nullptr;
            // Each retry has given one more parameter the type text, and the loop ends through
            // raise when typeAsText can change nothing. The types settled here belong to the
            // prepared statement and hold for its later runs too.
            for (int attempt = 0;; ++attempt) {
                p = PQprepare(c, m_name.constData(), sql.constData(), n, types.constData());
                if (PQresultStatus(p) == PGRES_COMMAND_OK)
                    break;
                const QString m = message(c, p);
                PQclear(p);
                if (attempt > n || !typeAsText(m, params, types))
                    m_e->raise(m, m_sql);
            }
            PQclear(p);
            m_preparedOnServer = true;
        }
        // The last argument, 0, asks for results in text format, which is the form put decodes.
        // The same holds for PQexecParams below.
        m_res = PQexecPrepared(c, m_name.constData(), n, vals.constData(), lens.constData(), fmts.constData(), 0);
    } else {
        for (int attempt = 0;; ++attempt) {
            m_res = PQexecParams(c, sql.constData(), n, types.constData(), vals.constData(), lens.constData(), fmts.constData(), 0);
            const ExecStatusType st = PQresultStatus(m_res);
            // The loop ends on success as well as on an error that retyping cannot cure. In both
            // cases m_res is kept, and the status check after the branches reports a failure for
            // either way of running.
            if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || attempt > n ||
                !typeAsText(message(c, m_res), params, types))
                break;
            PQclear(m_res);
            m_res = nullptr;
        }
    }
    const ExecStatusType st = PQresultStatus(m_res);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        const QString m = message(c, m_res);
        PQclear(m_res);
        m_res = nullptr;
        m_e->raise(m, m_sql);
    }
    const char* tuples = PQcmdTuples(m_res);
    // The count is text: "3" after an UPDATE of three rows, and a SELECT reports its rows too. An
    // empty text means -1 for a result with rows and 0 for a command such as CREATE TABLE.
    m_affected = st == PGRES_TUPLES_OK && !*tuples ? -1 : QByteArray(tuples).toLongLong();
    m_row = 0;
    m_rows = PQntuples(m_res);
    const int nc = PQnfields(m_res);
    m_columns.resize(nc);
    m_oids.resize(nc);
    for (int i = 0; i < nc; ++i) {
        EngineColumn& col = m_columns[i];
        col = EngineColumn();
        col.name = QString::fromUtf8(PQfname(m_res, i));
        m_oids[i] = PQftype(m_res, i);
        col.type = typeOfOid(m_oids[i], PQfmod(m_res, i), &col.size);
        const Oid table = PQftable(m_res, i);
        const int attnum = PQftablecol(m_res, i);
        // An expression has no source table, and system columns have numbers below 1; both keep
        // baseTable and baseColumn empty. The lookup may send its own query, which is possible
        // here because m_res is already complete.
        if (table != InvalidOid && attnum > 0) {
            const TableMeta* meta = m_e->table(table);
            auto it = meta->cols.find(attnum);
            if (it != meta->cols.end()) {
                col.baseTable = meta->name;
                col.baseColumn = it->name;
                col.autoInc = it->autoInc;
                col.key = it->key;
                col.required = it->notNull;
            }
        }
    }
}

// Reads from the buffered result without server traffic. The values are built anew for the row, so
// they stay valid after close frees the result.
bool PgStatement::fetch(QVector<QVariant>& row)
{
    if (!m_res || m_row >= m_rows) return false;
    const int nc = m_columns.size();
    row.resize(nc);
    VariantSink sink;
    for (int i = 0; i < nc; ++i) {
        put(sink, m_row, i);
        row[i] = std::move(sink.value);
    }
    ++m_row;
    return true;
}

bool PgStatement::fetchInto(RowStore& store)
{
    if (!m_res || m_row >= m_rows) return false;
    // Writes straight into the store, one value per column in column order, without a QVariant for
    // each cell; the store must therefore have been set up with this result's columns.
    RowStore::RowWriter w = store.beginRow();
    for (int i = 0; i < m_oids.size(); ++i) put(w, m_row, i);
    store.endRow(w);
    ++m_row;
    return true;
}

// A time-zone suffix ("+02", "-05:30") at the end of a timestamp's text: where it starts, or -1.
qsizetype zoneSuffix(const char* p, qsizetype len)
{
    const auto digit = [&](qsizetype i) { return p[i] >= '0' && p[i] <= '9'; };
    const auto sign = [&](qsizetype i) { return p[i] == '+' || p[i] == '-'; };
    // In "2024-05-01 10:00:00+02", 22 characters long, the sign stands at 19, which is returned.
    // The longer form "-05:30" is tested next, as its last three characters are ":30" and do not
    // start with a sign.
    if (len >= 3 && sign(len - 3) && digit(len - 2) && digit(len - 1)) return len - 3;
    if (len >= 6 && sign(len - 6) && digit(len - 5) && digit(len - 4) && p[len - 3] == ':' && digit(len - 2) && digit(len - 1))
        return len - 6;
    return -1;
}

// Numbers in the text the server writes. The plain forms ("-42", "1.25", "1e+20") are read
// here, and the server's "NaN", "Infinity" and "-Infinity"; anything else (spaces, too many
// digits, out of range) goes through QByteArray, whose results these equal.
qint64 integerText(const char* p, int len)
{
    const char* s = p;
    const char* const e = p + len;
    const bool negative = s < e && *s == '-';
    if (negative) ++s;
    // 18 digits stay below 10^18 and so cannot overflow 64 bits, whose limit is about 9.22 *
    // 10^18. An empty text, a lone minus and 19 digits take the slower way.
    if (s == e || e - s > 18) return QByteArray::fromRawData(p, len).toLongLong();
    qint64 v = 0;
    for (; s < e; ++s) {
        // In unsigned arithmetic a character below '0' wraps to a huge number, so the single test
        // against 9 rejects everything that is not a digit.
        const unsigned d = unsigned(*s) - unsigned('0');
        if (d > 9) return QByteArray::fromRawData(p, len).toLongLong();
        v = v * 10 + qint64(d);
    }
    return negative ? -v : v;
}

double realText(const char* p, int len)
{
    // The usual short form, [-]digits[.digits] with at most 15 digits: an exact integer over
    // an exact power of ten, so the one division rounds correctly.
    static constexpr double kTens[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    // 17 characters are 15 digits, a sign and a point. Even 17 digits fit m, so the loops need no
    // overflow check; the digit count is tested afterwards.
    if (len <= 17) {
        const char* s = p;
        const char* const e = p + len;
        const bool negative = s < e && *s == '-';
        if (negative) ++s;
        quint64 m = 0;
        const char* const whole = s;
        for (unsigned d; s < e && (d = unsigned(*s) - unsigned('0')) <= 9; ++s) m = m * 10 + d;
        int digits = int(s - whole), fraction = 0;
        if (s < e && *s == '.') {
            const char* const part = ++s;
            for (unsigned d; s < e && (d = unsigned(*s) - unsigned('0')) <= 9; ++s) m = m * 10 + d;
            fraction = int(s - part);
            digits += fraction;
        }
        // "-12.50" gives m = 1250, digits = 4 and fraction = 2, so 1250 / 100 = 12.5, returned as
        // -12.5. Up to 15 digits m is below 2^53 and exact as a double. For "1e+20" the scan stops
        // at the e, s is not at the end, and from_chars takes over.
        if (s == e && digits > 0 && digits <= 15) {
            const double v = fraction > 0 ? double(m) / kTens[fraction] : double(m);
            return negative ? -v : v;
        }
    }
    // The server spells the non-finite values its own way, which QByteArray reads as 0.
    if (len == 3 && std::memcmp(p, "NaN", 3) == 0) return std::numeric_limits<double>::quiet_NaN();
    if (len == 8 && std::memcmp(p, "Infinity", 8) == 0) return std::numeric_limits<double>::infinity();
    if (len == 9 && std::memcmp(p, "-Infinity", 9) == 0) return -std::numeric_limits<double>::infinity();
    double d = 0;
    const auto [end, ec] = std::from_chars(p, p + len, d);
    // Both readings round correctly; subnormals and non-finite values are left to QByteArray.
    if (ec == std::errc() && end == p + len && (d == 0 || std::isnormal(d))) return d;
    return QByteArray::fromRawData(p, len).toDouble();
}

template <class Sink>
void PgStatement::put(Sink& out, int r, int c) const
{
    // Only an empty value can be Null: the other values spare the question.
    const int len = PQgetlength(m_res, r, c);
    if (len == 0 && PQgetisnull(m_res, r, c)) return out.null();
    const char* p = PQgetvalue(m_res, r, c);
    switch (m_oids[c]) {
    case BOOLOID: return out.boolean(p[0] == 't');
    case INT2OID: case INT4OID: case INT8OID: case OIDOID: return out.integer(integerText(p, len));
    // numeric is read as a double as well, although its column type is ftBCD, so digits beyond a
    // double's precision are rounded.
    case FLOAT4OID: case FLOAT8OID: case NUMERICOID: return out.real(realText(p, len));
    case TIMESTAMPOID: case TIMESTAMPTZOID: case DATEOID: {
        qsizetype n = len;
        if (m_oids[c] == TIMESTAMPTZOID) {
            // The zone is cut off, not applied: the value keeps the clock time of the session's
            // time zone. Only a position past 10 counts, because the date takes the first ten
            // characters and its own "-01" would look like a zone.
            const qsizetype tz = zoneSuffix(p, len);
            if (tz > 10) n = tz;
        }
        return out.latin1(p, n);  // made a date-time when read (see the SQLite engine)
    }
    case TIMEOID: {
        // A time of day gets a fixed date in front, so that it reads as a full date-time: 08:30:00
        // becomes "1899-12-30 08:30:00". The prefix is 11 characters, which leaves 53 of the
        // buffer for the time; a longer text goes through a QString instead.
        static const char day[] = "1899-12-30 ";
        constexpr qsizetype dayLen = sizeof(day) - 1;
        char buf[64];
        if (len > qsizetype(sizeof(buf)) - dayLen) return out.variant(QVariant(QLatin1String(day) + QString::fromLatin1(p, len)));
        std::memcpy(buf, day, dayLen);
        std::memcpy(buf + dayLen, p, size_t(len));
        return out.latin1(buf, dayLen + len);
    }
    case BYTEAOID: {
        size_t n = 0;
        // The result is in text format, so the bytes arrive escaped: the six characters \x0aff
        // become two bytes. libpq allocates the decoded block, which is freed once the sink has
        // taken it.
        unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(p), &n);
        out.bytes(reinterpret_cast<const char*>(raw), qsizetype(n));
        PQfreemem(raw);
        return;
    }
    default: return out.text(p, len);
    }
}

} // namespace

// The engine returned is connected and set up; a connection that cannot be made throws DbError
// rather than giving a null pointer.
std::unique_ptr<Engine> openPostgresEngine(const ConnectionParams& p) { return std::make_unique<PgEngine>(p); }

} // namespace qav
