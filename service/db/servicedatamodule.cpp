/*
 * Carries out the service's database work: log-ins, routing-queue rows, statuses and routes. Most
 * queue writes join a shared transaction: write() runs the work under m_lock and returns the
 * transaction's number as a ticket, and awaitDurable() waits until the committer thread has ended
 * it and tells whether it was committed. Routes and non-final statuses are queued first and
 * written in batches. With a second write connection, one commits while the other takes new
 * writes, and look-ups that depend on the commit wait in fence(). initializeDB() comes first, then
 * createPreparedQueries(), then the rest.
 */
#include "service/db/servicedatamodule.h"

#include "core/db/dbtypes.h"
#include "core/secretmask.h"

#include "service/filelog.h"
#include "service/passwordhash.h"
#include "service/records.h"
#include "service/settings.h"

#include <QRegularExpression>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <stdexcept>

namespace qav {

namespace {

// How long an open shared transaction waits for more writers when none waits for it.
constexpr auto kGroupLinger = std::chrono::milliseconds(2);
// Writes after which the shared transaction is committed whoever else is on the way.
constexpr int kGroupCap = 256;

QString what(const std::exception& e) { return QString::fromStdString(e.what()); }

[[noreturn]] void raise(const QString& text) { throw std::runtime_error(text.toStdString()); }

// A workplace text read as an integer, 0 when it is no number.
int armNumber(const QString& arm)
{
    bool ok = false;
    const int n = arm.trimmed().toInt(&ok);
    return ok ? n : 0;
}

QString text(const QVariant& v) { return v.isNull() || !v.isValid() ? QString() : v.toString(); }

// Null and text that is no number give 0, which callers take as no id. A text such as "12.0" is
// refused by the integer conversion, so it is read as a decimal and cut to 12.
int integer(const QVariant& v)
{
    if (v.isNull() || !v.isValid())
        return 0;
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    if (ok)
        return int(n);
    return int(v.toString().trimmed().toDouble());
}

// "yyyy-MM-dd HH:mm:ss", with up to six digits of a second after a dot: what both engines
// give for a date-time column.
bool isEngineTimestamp(const QString& t)
{
    // A length of 19 has no fraction, and 21 to 26 means a dot with one to six digits. A length of
    // 20 would be a dot with nothing after it and is refused.
    const qsizetype n = t.size();
    if (n != 19 && !(n >= 21 && n <= 26 && t[19] == u'.'))
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = t[i].unicode();
        // The character required at this position, or 0 where a digit belongs. Only the shape is
        // checked: a month 13 passes here and is left to the conversion.
        const char16_t want = i == 4 || i == 7 ? u'-' : i == 10 ? u' ' : i == 13 || i == 16 ? u':' : i == 19 ? u'.' : 0;
        if (want ? c != want : (c < u'0' || c > u'9'))
            return false;
    }
    return true;
}

// Tries the cheapest reading first and falls through to the general ones. Text that fits none of
// them gives an invalid date-time, not an error.
QDateTime dateTime(const QVariant& v)
{
    if (v.metaType().id() == QMetaType::QDateTime)
        return v.toDateTime();
    const QString text = v.toString().trimmed();
    // The engine's own form first, read by hand: the general parser asks the system for the
    // time zone several times per value (a file look-up each), and every EVENT row has a date.
    QDateTime t;
    if (isEngineTimestamp(text))
        t = isoToDateTime(text);
    if (!t.isValid())
        t = QDateTime::fromString(text, "yyyy-MM-dd HH:mm:ss");
    if (!t.isValid())
        t = QDateTime::fromString(text, Qt::ISODateWithMs);
    return t;
}

// The operation's START and END lines, also on its failure paths.
struct Trace {
    FileLog& log;
    const char* op;
    // The name is kept as a pointer, so it must outlive the object; the callers pass string
    // literals.
    Trace(FileLog& l, const char* o) : log(l), op(o) { log.write(5, QStringLiteral("%1   START").arg(op)); }
    ~Trace() { log.write(5, QStringLiteral("%1   END").arg(op)); }
};

// Closes a query when the operation leaves, on every path.
struct Closer {
    ServiceDbQuery* q;
    ~Closer()
    {
        // This may run while another exception is on its way, and a second one leaving a
        // destructor would end the process, so errors of the closing are swallowed.
        try {
            if (q && q->isOpen())
                q->close();
        } catch (...) {
        }
    }
};

// An interchange row's fields from the query's columns, the first of them at `first`.
void readInterchangeFields(ServiceDbQuery* query, int first, InterchangeRec& rec)
{
    // Reads by position, so it depends on the column order of the interchange statement. The
    // single read starts at column 0; the read of several ids has the id in front and starts at 1.
    // The date comes before the subject here, the other way round than in a routing-queue row.
    rec.ACT_TYPE_ID = text(query->value(first));
    rec.DIRECTION = text(query->value(first + 1));
    rec.FROM_PERSON = text(query->value(first + 2));
    rec.FROM_DEVICE = text(query->value(first + 3));
    rec.TO_PERSON = text(query->value(first + 4));
    rec.TO_DEVICE = text(query->value(first + 5));
    rec.EVENT_DATE = dateTime(query->value(first + 6));
    rec.SUBJECT = text(query->value(first + 7));
}

// A routing-queue row's id, its interchange row's id and fields, in the columns 0 to 9 as the
// row query and the insert's RETURNING give them.
void readHubrixHead(ServiceDbQuery* query, HubrixRec& rec)
{
    rec.HUBRIX_ID = integer(query->value(0));
    rec.INTERCHANGE_ID = integer(query->value(1));
    rec.ACT_TYPE_ID = text(query->value(2));
    rec.DIRECTION = text(query->value(3));
    rec.FROM_PERSON = text(query->value(4));
    rec.FROM_DEVICE = text(query->value(5));
    rec.TO_PERSON = text(query->value(6));
    rec.TO_DEVICE = text(query->value(7));
    rec.SUBJECT = text(query->value(8));
    rec.EVENT_DATE = dateTime(query->value(9));
}

// A routing-queue row's parameters but its id; a many-row insert names them with the row's suffix.
void bindHubrixFields(ServiceDbQuery* query, const HubrixRec& r, const QString& suffix)
{
    // The event date is not among them because the insert writes the database's own time. For row
    // 3 of a many-row insert the suffix is "_3", which gives names like STATUS_3; a single insert
    // passes an empty suffix.
    query->setParam(QStringLiteral("INTERCHANGE_ID") + suffix, r.INTERCHANGE_ID);
    query->setParam(QStringLiteral("ACT_TYPE_ID") + suffix, r.ACT_TYPE_ID);
    query->setParam(QStringLiteral("DIRECTION") + suffix, r.DIRECTION);
    query->setParam(QStringLiteral("FROM_PERSON") + suffix, r.FROM_PERSON);
    query->setParam(QStringLiteral("FROM_DEVICE") + suffix, r.FROM_DEVICE);
    query->setParam(QStringLiteral("TO_PERSON") + suffix, r.TO_PERSON);
    query->setParam(QStringLiteral("TO_DEVICE") + suffix, r.TO_DEVICE);
    query->setParam(QStringLiteral("SUBJECT") + suffix, r.SUBJECT);
    query->setParam(QStringLiteral("STATUS") + suffix, messageStatusName(r.STATUS));
    query->setParam(QStringLiteral("ROUTE_TO_CLIENT_ID") + suffix, r.ROUTE_TO_CLIENT_ID);
    query->setParam(QStringLiteral("ARM_ID") + suffix, armNumber(r.ARM_ID));
}

} // namespace

ServiceDataModule::ServiceDataModule(FileLog& log) : m_log(log)
{
    // A tag unique to this object. getNextID() marks its rows in the id table with it and so finds
    // its own among those of other processes.
    m_callerTag = QStringLiteral("Hubrix") + QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

ServiceDataModule::~ServiceDataModule()
{
    // Comes before the statements are cleared, because stopping writes the routes still queued and
    // commits the open transaction.
    stopCommitter();
    m_log.write(5, QStringLiteral("TPreparedQueries.Destroy   START"));
    m_queries.clear();
    m_log.write(5, QStringLiteral("TPreparedQueries.Destroy   END"));
}

// A connection that is already open counts as success, so the retry loop of initializeDB() does
// not open it twice. After a failure the pointer is null, which the rest of the module reads as
// "not there".
bool ServiceDataModule::openOne(std::unique_ptr<ServiceDbConnection>& conn, const QString& connStr, const char* name,
                                const QString& synchronous)
{
    if (conn && conn->isOpen())
        return true;
    try {
        conn = createServiceDbConnection();
        m_log.write(4, QStringLiteral("Connecting to %1..").arg(name));
        conn->open(connStr);
        if (conn->isOpen())
            m_log.write(4, QStringLiteral("                   ...success"));
        // Inside the try, so a session that cannot be set up is treated like a connection that
        // cannot be opened.
        setUpSession(conn.get(), name, synchronous);
        // Keeps what usable() needs to bring the connection back. The empty time lets the first
        // attempt start at once.
        if (conn->isOpen())
            m_revival[conn.get()] = Revival{connStr, synchronous, name, {}};
        return conn->isOpen();
    } catch (const std::exception& e) {
        m_log.write(1, QStringLiteral("Can't connect to database (%1)").arg(what(e)));
        conn.reset();
        return false;
    }
}

// These settings are made on the connection's session, so they are applied again after every
// reopening and not just at the first one.
void ServiceDataModule::setUpSession(ServiceDbConnection* conn, const char* name, const QString& synchronous)
{
    // Any text but exactly "NORMAL", an empty one or "normal" included, chooses FULL.
    if (conn->isOpen() && conn->engine() == ServiceDbEngine::SQLite) {
        // Readers do not wait for the writer, and a commit costs one wait for the disk.
        const QString sync = synchronous == u"NORMAL" ? QStringLiteral("NORMAL") : QStringLiteral("FULL");
        conn->execScript({QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("PRAGMA synchronous=") + sync});
        m_log.write(4, QStringLiteral("%1: SQLite journal WAL, synchronous %2").arg(name, sync));
    }
    if (conn->isOpen() && conn->engine() == ServiceDbEngine::PostgreSQL) {
        // The routing tables start empty and grow by thousands of rows a minute: a plan
        // the server kept from their first minutes scans them whole. Each statement is
        // planned for the table as it is.
        conn->execScript({QStringLiteral("SET plan_cache_mode = force_custom_plan")});
    }
}

// Tells whether a statement can be sent, and reopens a lost connection if it can. The caller holds
// the connection's lock and is outside a transaction, since a reopened session knows nothing of an
// earlier one.
bool ServiceDataModule::usable(ServiceDbConnection* conn)
{
    if (!conn)
        return false;
    if (conn->probe())
        return true;
    const auto it = m_revival.find(conn);
    if (it == m_revival.end())
        return false;
    Revival& r = it->second;
    // After a failed round of attempts the answer is false straight away until the pause is over.
    // Otherwise every caller would sleep through all the attempts while holding the lock.
    if (std::chrono::steady_clock::now() < r.notBefore)
        return false;
    QString error;
    for (int i = 0; i < kReconnectTries; ++i) {
        if (i)
            std::this_thread::sleep_for(kReconnectPause);
        try {
            conn->reopen();
            setUpSession(conn, r.name, r.synchronous);
            if (conn->isOpen()) {
                m_reconnects.fetch_add(1);
                m_log.write(2, QStringLiteral("Connected again to %1").arg(r.name));
                return true;
            }
        } catch (const std::exception& e) {
            error = what(e);
        }
    }
    m_log.write(1, QStringLiteral("Can't connect to database (%1)").arg(error));
    r.notBefore = std::chrono::steady_clock::now() + kReconnectBackoff;
    return false;
}

// Opens the two required connections first, then the optional ones, then makes the id queries.
// Outside service mode one failure ends it with false; in service mode it goes on trying until
// both are open or keepWaiting says no.
bool ServiceDataModule::initializeDB(const HubrixSettings& s, bool serviceMode,
                                     const std::function<bool()>& keepWaiting, int retryPauseMs)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_kind = serviceDbKindOf(s.database.driverName);
    m_passwordIterations = s.passwordIterations;
    for (;;) {
        const bool main = openOne(m_main, s.database.serverName, "dbQAV", s.database.synchronous);
        // The security database is not tried while the main one is down.
        const bool sec = main && openOne(m_security, s.security.serverName, "dbSecurity", s.security.synchronous);
        // An SQLite database in memory belongs to the connection that opened it. A second
        // connection would find an empty one, so no read connection is made for it.
        if (main && sec) {
            // The read connection is a help, not a need: without it the reads use the main one.
            if (!s.database.serverName.contains(u":memory:"))
                openOne(m_read, s.database.serverName, "dbQAVRead", s.database.synchronous);
            // On a server a commit's wait for the disk overlaps the next transaction's writes
            // on a second connection (one engine file takes one writer at a time: not there).
            if (m_main->engine() == ServiceDbEngine::PostgreSQL) {
                // The results of these two are not tested. Without the second write connection
                // commits are made in place under m_lock; without the events connection
                // putManyFromInterchangePending() answers false and its caller takes the other
                // way.
                openOne(m_main2, s.database.serverName, "dbQAVWrite", s.database.synchronous);
                // A provider's EVENT rows are made there by one statement that commits itself,
                // without waiting for the shared transaction's writers.
                openOne(m_events, s.database.serverName, "dbQAVEvents", s.database.synchronous);
            }
            break;
        }
        // The pause is slept in slices of 100 ms so that a stop request is noticed early: with 250
        // ms, keepWaiting is asked three times and the pause lasts about 300 ms.
        if (!serviceMode)
            return false;
        // Service mode waits for the databases (a server started before its database).
        for (int waited = 0; waited < retryPauseMs; waited += 100) {
            if (keepWaiting && !keepWaiting())
                return false;
            QThread::msleep(100);
        }
    }
    // Each write connection has its own set, because an id must be drawn on the connection whose
    // transaction will use it.
    for (int i = 0; i < 2; ++i) {
        ServiceDbConnection* c = i ? m_main2.get() : m_main.get();
        if (!c)
            continue;
        m_nextId[i] = c->createQuery();
        m_nextIdSelect[i] = c->createQuery();
        m_nextIdDelete[i] = c->createQuery();
    }
    return true;
}

// Reports the last known state of the two required connections without asking the server. The
// optional ones do not count.
bool ServiceDataModule::isConnected() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_main && m_main->isOpen() && m_security && m_security->isOpen();
}

// First collects the definitions, then creates the queries on their connections, and prepares them
// last. Numbers outside ServiceQuery stand for statements this module derives itself. A query that
// cannot be created is logged and left out, and its users later get "Query not initialized"; an
// error while preparing goes to the caller.
void ServiceDataModule::createPreparedQueries()
{
    // All four locks are taken together, in a way that cannot deadlock with a thread that holds
    // one of them and wants another.
    std::scoped_lock guard(m_lock, m_secLock, m_readLock, m_eventLock);
    Trace t(m_log, "TPreparedQueries.Create");
    struct Def { int which; ServiceConnection conn; QString sql; };
    QList<Def> defs;
    for (int i = 0; i < int(ServiceQuery::Count_); ++i) {
        const ServiceQueryText qt = serviceQueryText(ServiceQuery(i), m_kind);
        defs << Def{i, qt.connection, qt.sql};
    }
    defs << Def{SetStatusGuarded, ServiceConnection::Main, guardedStatusSql(0)};
    defs << Def{SetStatusBatch, ServiceConnection::Main, guardedStatusSql(kStatusBatch)};
    defs << Def{RouteBatch, ServiceConnection::Main, routeBatchSql(kRouteBatch)};
    {
        // The interchange read for several ids, each row with its id in front.
        QString sql = serviceQueryText(ServiceQuery::Interchange, m_kind).sql;
        QStringList ids;
        for (int i = 0; i < kInterchangeBatch; ++i)
            ids << QStringLiteral(":INTERCHANGE_ID%1").arg(i);
        const QString one = QStringLiteral("INTERCHANGE_ID=:INTERCHANGE_ID");
        // Rewrites the single read: the closing condition is cut off, the id goes in right after
        // "SELECT " (seven characters), and an IN list is added. The result begins "SELECT
        // INTERCHANGE_ID,ACT_TYPE_ID," and ends "WHERE INTERCHANGE_ID IN (:INTERCHANGE_ID0,...)".
        // If the text has another shape, the statement is not defined and the rows are read one by
        // one.
        if (sql.startsWith(u"SELECT ") && sql.endsWith(one)) {
            sql.chop(one.size());
            sql = QStringLiteral("SELECT INTERCHANGE_ID,") + sql.mid(7) + QStringLiteral("INTERCHANGE_ID IN (")
                  + ids.join(u',') + u')';
            defs << Def{InterchangeBatch, ServiceConnection::Main, sql};
        }
    }
    defs << Def{Decliners, ServiceConnection::Main,
                "SELECT ROUTE_TO_CLIENT_ID FROM QAVOR_HUBRIX_REJECT WHERE HUBRIX_ID=:HUBRIX_ID"};
    defs << Def{UserTypes, ServiceConnection::Security, "SELECT GRUS_ID, TYPE_ID FROM GROUPS_USERS"};
    // On a server the new row's id comes back from the INSERT itself: one round trip less.
    const NextIdPlan idPlan = m_main ? nextIdPlan(m_kind, m_main->engine(), QString::fromLatin1(SeqHubrix)) : NextIdPlan{};
    if (m_main && m_main->engine() == ServiceDbEngine::PostgreSQL && idPlan.form == NextIdPlan::Single
        && idPlan.select.startsWith(u"SELECT ")) {
        QString sql = serviceQueryText(ServiceQuery::HubrixInsert, m_kind).sql;
        // The id parameter gives way to the drawing expression, the id select without its "SELECT
        // ". For ORACLE the values then begin with nextval('seq_qavor_hubrix').
        sql.replace(QStringLiteral(":HUBRIX_ID,"), idPlan.select.mid(7) + QLatin1Char(','));
        defs << Def{HubrixInsertReturning, ServiceConnection::Main, sql + QStringLiteral(" RETURNING HUBRIX_ID")};
        // A provider's EVENTs: the routing-queue rows made from their interchange rows by the
        // server, in the order of the ids (a list of any length in one parameter), each id as
        // often as it is listed. The new rows come back: nothing is read before. A missing
        // value is written as the empty text, as a row read and written by the service is.
        if (m_events)
            defs << Def{HubrixFromInterchange, ServiceConnection::Main,
                    QStringLiteral("INSERT INTO QAVOR_HUBRIX (HUBRIX_ID, INTERCHANGE_ID, ACT_TYPE_ID, DIRECTION, "
                                   "FROM_PERSON, FROM_DEVICE, TO_PERSON, TO_DEVICE, SUBJECT, EVENT_DATE, STATUS, "
                                   "ROUTE_TO_CLIENT_ID, ARM_ID) SELECT %1, I.INTERCHANGE_ID, COALESCE(I.ACT_TYPE_ID, ''), "
                                   "COALESCE(I.DIRECTION, ''), COALESCE(I.FROM_PERSON, ''), COALESCE(I.FROM_DEVICE, ''), "
                                   "COALESCE(I.TO_PERSON, ''), COALESCE(I.TO_DEVICE, ''), COALESCE(I.SUBJECT, ''), %2, "
                                   ":STATUS, :ROUTE_TO_CLIENT_ID, :ARM_ID FROM QAVOR_INTERCHANGE I JOIN (SELECT CAST(E.ID AS "
                                   "INTEGER) AS ID, E.N FROM unnest(string_to_array(:IDS, ',')) WITH ORDINALITY AS "
                                   "E(ID, N)) W ON I.INTERCHANGE_ID = W.ID ORDER BY W.N RETURNING HUBRIX_ID, "
                                   "INTERCHANGE_ID, ACT_TYPE_ID, DIRECTION, FROM_PERSON, FROM_DEVICE, TO_PERSON, "
                                   "TO_DEVICE, SUBJECT, EVENT_DATE")
                        .arg(idPlan.select.mid(7), serviceDateFunction(m_kind))};
        // The same with several rows: each row's parameters get the row's number as suffix.
        const qsizetype open = sql.indexOf(QStringLiteral(" values ("), 0, Qt::CaseInsensitive);
        // " values (" has nine characters. Keeping eight leaves the head ending after "values ",
        // and the tuple starts with its opening bracket, ready to be repeated.
        if (open > 0) {
            const QString head = sql.left(open + 8);
            const QString tuple = sql.mid(open + 8);
            // Matches a parameter name after a single colon. A colon that follows another colon or
            // a word character is passed over, so a cast written with "::" stays as it is.
            static const QRegularExpression param(QStringLiteral("(?<![:\\w]):([A-Za-z_][A-Za-z0-9_]*)"));
            for (int i = 0; i < int(std::size(kInsertSizes)); ++i) {
                QStringList tuples;
                // For row 2, :STATUS becomes :STATUS_2, the name bindHubrixFields() uses with the
                // suffix "_2". The id expression is repeated too, so each row draws its own id.
                for (int row = 0; row < kInsertSizes[i]; ++row)
                    tuples << QString(tuple).replace(param, QStringLiteral(":\\1_%1").arg(row));
                defs << Def{HubrixInsertMany + i, ServiceConnection::Main,
                            head + tuples.join(u',') + QStringLiteral(" RETURNING HUBRIX_ID")};
            }
        }
    }
    for (const Def& d : defs) {
        // The connection found here must be the one connectionOf() gives when the statement is
        // run. If it is missing, the creation as a whole is given up.
        ServiceDbConnection* c = d.conn == ServiceConnection::Security ? m_security.get()
                                 : connectionOf(d.which);
        if (!c)
            raise(QStringLiteral("Can't connect to database"));
        try {
            auto query = c->createQuery();
            query->setSql(d.sql);
            m_queries[d.which] = std::move(query);
            // Statements of the main connection get a twin on the second write connection, since a
            // prepared query belongs to one connection. Those on the read, events and security
            // connections have no twin.
            if (m_main2 && c == m_main.get()) {
                auto second = m_main2->createQuery();
                second->setSql(d.sql);
                m_queries2[d.which] = std::move(second);
            }
        } catch (const std::exception& e) {
            m_log.write(2, QStringLiteral("Error: can't create Query (%1)").arg(what(e)));
        }
    }
    for (auto& [which, query] : m_queries)
        query->prepare();
    for (auto& [which, query] : m_queries2)
        query->prepare();
}

// Null means that the statement was not made for this database, and several callers use that to
// choose a slower way. A caller that gets a statement of a write connection has to hold m_lock
// from here until the statement is done, because the turn changes under that lock.
ServiceDbQuery* ServiceDataModule::queryIf(int which)
{
    if (m_cur.load()) {
        // The statements of the write connection whose turn it is (the others are shared).
        const auto it = m_queries2.find(which);
        if (it != m_queries2.end())
            return it->second.get();
    }
    const auto it = m_queries.find(which);
    return it == m_queries.end() ? nullptr : it->second.get();
}

ServiceDbQuery* ServiceDataModule::q(int which)
{
    ServiceDbQuery* query = queryIf(which);
    if (!query)
        raise(QStringLiteral("Query not initialized"));
    return query;
}

// Must agree with queryIf() about where a statement lives. The interchange reads fall back to the
// write connection when there is no read connection, and statements not named here run on the
// connection whose turn it is.
ServiceDbConnection* ServiceDataModule::connectionOf(int which)
{
    if ((which == int(ServiceQuery::Interchange) || which == InterchangeBatch) && m_read)
        return m_read.get();
    if (which == HubrixFromInterchange)
        return m_events.get();
    if (which < int(ServiceQuery::Count_))
        return serviceQueryText(ServiceQuery(which), m_kind).connection == ServiceConnection::Security ? m_security.get()
                                                                                                     : writer();
    return which == UserTypes ? m_security.get() : writer();
}

// Gives the text and parameters of a query for the log. It is called from error handlers, so it
// throws nothing itself, and a null query gives an empty text.
QString ServiceDataModule::describeQuery(const ServiceDbQuery* query) const
{
    QString out;
    try {
        if (!query)
            return out;
        QString sql = query->sql();
        out = sql.left(qMax<qsizetype>(0, sql.size() - 2));
        // A password parameter (even hashed) stays out of the log.
        for (const auto& [name, value] : query->params())
            out += QStringLiteral("\r\n       %1=%2")
                       .arg(name, name.contains(u"PASSWORD", Qt::CaseInsensitive) && !value.isEmpty()
                                      ? QStringLiteral("***")
                                      : value);
        out = maskSecrets(out);
        out += QStringLiteral("\r\n isConnectedToDatabase : ") + (query->connected() ? "Yes" : "No");
    } catch (...) {
    }
    return out;
}

// Gives each connection its lock; the two write connections share m_lock. A prepared query holds
// one set of parameters and rows, so the lock must cover everything from the binding to the last
// row read.
std::recursive_mutex& ServiceDataModule::lockOf(ServiceDbConnection* conn)
{
    if (conn && conn == m_security.get())
        return m_secLock;
    if (conn && conn == m_read.get())
        return m_readLock;
    if (conn && conn == m_events.get())
        return m_eventLock;
    return m_lock;
}

// Runs one statement and answers false after logging the error; run() turns that into an
// exception. With isSelect true the statement is opened for its rows and no transaction is begun
// for it, also when it is an INSERT that returns rows.
bool ServiceDataModule::runSQL(ServiceDbQuery* query, ServiceDbConnection* conn, bool isSelect)
{
    if (m_log.enabled(5))
        m_log.write(5, QStringLiteral("Query=") + describeQuery(query));
    // The lock is recursive. Callers that read rows hold it already and keep it after this call
    // returns.
    std::lock_guard<std::recursive_mutex> guard(lockOf(conn));
    // A write outside any transaction gets one of its own; inside one (the shared
    // transaction) it is committed, or undone, with it.
    const bool own = !isSelect && !conn->inTransaction();
    // A read of the read or the security connection is made once more on a connection opened
    // again when the server lost the first one under it (a write may have been made already).
    const bool again = isSelect && !conn->inTransaction() && (conn == m_read.get() || conn == m_security.get());
    try {
        if (!conn->inTransaction()) {
            // A statement of the shared transaction never runs outside it: a write connection
            // that lost it is opened again only where the next transaction begins.
            if ((conn == m_main.get() || conn == m_main2.get()) && m_groupOpen)
                raise(QStringLiteral("The transaction was lost with the connection to the database"));
            if (!usable(conn))
                raise(QStringLiteral("Can't connect to database"));
        }
        if (own)
            conn->beginTrans();
        if (isSelect) {
            try {
                query->open();
            } catch (const std::exception&) {
                // Runs a second time when the connection itself was lost and could be reopened. An
                // SQL error on a living connection goes straight to the handler below.
                if (!again || conn->isOpen() || !usable(conn))
                    throw;
                query->open();
            }
        } else {
            query->execSql();
        }
        if (own)
            conn->commitTrans();
        return true;
    } catch (const std::exception& e) {
        m_log.write(2, QStringLiteral("SQL error (%1)").arg(what(e)));
        m_log.write(2, describeQuery(query));
        try {
            if (query->isOpen())
                query->close();
        } catch (...) {
        }
        try {
            // Undoes just the transaction begun here. Inside the shared transaction the undoing is
            // left to writeLocked(), which knows the savepoint.
            if (own && conn->inTransaction())
                conn->rollbackTrans();
        } catch (...) {
        }
        return false;
    }
}

// Runs the work in the shared transaction and returns its ticket, or 0 when the work failed and
// was undone. A ticket does not mean the data is on disk; awaitDurable() tells that.
quint64 ServiceDataModule::write(const std::function<void()>& work,
                                 const std::function<void(const std::exception&)>& onError)
{
    // Counts the threads on their way to m_lock. The committer keeps the transaction open a little
    // longer while there are any, so that they share its commit.
    ++m_queuedWriters;
    yieldToCommitter();
    std::unique_lock<std::recursive_mutex> lk(m_lock);
    --m_queuedWriters;
    const quint64 ticket = writeLocked(work, onError);
    lk.unlock();
    m_groupCv.notify_all();
    return ticket;
}

// Needs m_lock. Opens the shared transaction if there is none, writes the queued routes, and then
// runs the work so that it can fail alone. Errors go to onError after the undoing and do not leave
// this method.
quint64 ServiceDataModule::writeLocked(const std::function<void()>& work,
                                       const std::function<void(const std::exception&)>& onError)
{
    quint64 ticket = 0;
    try {
        if (!writer())
            raise(QStringLiteral("Can't connect to database"));
        openGroup();
        // The routes go before the work, which then sees its rows as routed. They also count as
        // writes: after three of them the next line but one finds the writer not alone, so it gets
        // a savepoint and its failure does not undo them.
        applyRoutes();
        ServiceDbConnection* const conn = writer();
        // A writer alone in the transaction needs no savepoint of its own: when it fails, the
        // whole transaction goes, and nothing else was in it (two round trips less on a server).
        const bool alone = m_groupWrites == 0;
        if (!alone)
            conn->beginTrans(); // this writer's savepoint
        try {
            work();
            if (!alone)
                conn->commitTrans();
        } catch (...) {
            // Alone in the transaction there is no savepoint to go back to, so the whole
            // transaction is dropped. Otherwise rolling back undoes this writer and keeps the work
            // of the others.
            if (alone) {
                abandonGroup();
            } else {
                try {
                    if (conn->inTransaction())
                        conn->rollbackTrans();
                } catch (...) {
                }
            }
            throw;
        }
        ++m_groupWrites;
        ticket = m_groupNo;
    } catch (const std::exception& e) {
        if (onError)
            onError(e);
        ticket = 0;
    }
    return ticket;
}

// The write and the wait in one: true means committed. It must not be called with m_lock held,
// because the committer needs that lock to finish.
bool ServiceDataModule::durable(const std::function<void()>& work,
                                const std::function<void(const std::exception&)>& onError)
{
    const quint64 ticket = write(work, onError);
    return ticket != 0 && awaitDurable(ticket);
}

// Makes sure a shared transaction is open on the connection whose turn it is; needs m_lock. It
// throws when the database cannot be reached.
void ServiceDataModule::openGroup()
{
    ServiceDbConnection* const conn = writer();
    if (!conn)
        raise(QStringLiteral("Can't connect to database"));
    if (m_groupOpen && !conn->inTransaction()) {
        // The connection lost the transaction: it ended without a commit.
        m_groupOpen = false;
        // Those who hold this ticket are told that it failed. The set of routed rows is emptied
        // before the routes are queued again, because requeueRoutes() skips the rows in it and
        // would drop them all.
        markEnded(m_groupNo, false);
        m_openRouted.clear();
        requeueRoutes(m_openRoutes);
    }
    if (m_groupOpen)
        return;
    // A session the server ended while the connection was idle is found here, before the
    // transaction begins on it: the connection is opened again and nothing is lost.
    if (!usable(conn))
        raise(QStringLiteral("Can't connect to database"));
    conn->beginTrans();
    m_groupOpen = true;
    // The number becomes the ticket of everything written in this transaction, and numbers only
    // rise. Zero is kept for "no ticket".
    ++m_groupNo;
    m_groupWrites = 0;
    m_openRouted.clear();
    m_openRoutes.clear();
    m_groupSince = std::chrono::steady_clock::now();
    // The committer is started with the first transaction, so a module that writes nothing has no
    // such thread.
    if (!m_committer.joinable() && !m_stopCommitter)
        m_committer = std::thread([this] { committerLoop(); });
}

// Rolls the shared transaction back with all its writes; needs m_lock. The loop is there because a
// savepoint counts as a level of its own and each call ends one level.
void ServiceDataModule::abandonGroup()
{
    try {
        while (writer() && writer()->inTransaction())
            writer()->rollbackTrans();
    } catch (...) {
    }
    if (m_groupOpen) {
        m_groupOpen = false;
        markEnded(m_groupNo, false);
        m_openRouted.clear();
        requeueRoutes(m_openRoutes);
    }
    m_groupCv.notify_all();
}

// Writes the queued routes into the open transaction. It needs m_lock and an open transaction;
// callers call openGroup() first.
void ServiceDataModule::applyRoutes()
{
    if (m_routeCount.load() == 0)
        return;
    std::vector<PendingRoute> routes;
    {
        // The queue is swapped out under its own small lock, so a thread that adds a route does
        // not wait for the database. Routes added from now on go into the next round.
        std::lock_guard<std::mutex> guard(m_routeLock);
        routes.swap(m_routes);
        m_routeCount = 0;
    }
    // Routes that came together go in statements of up to kRouteBatch rows: one round trip
    // instead of one per route.
    ServiceDbQuery* const batch = queryIf(RouteBatch);
    const bool batched = batch != nullptr;
    size_t from = 0;
    while (from < routes.size()) {
        // A row routed twice meanwhile ends a batch: the later route goes in the next one.
        size_t rows = 1;
        // Example: routes for the rows 4, 5 and 4 again. The batch takes 4 and 5 and stops, and
        // the second route of row 4 goes into the next statement, so the later one wins.
        while (batched && rows < kRouteBatch && from + rows < routes.size()
               && std::none_of(routes.begin() + qsizetype(from), routes.begin() + qsizetype(from + rows),
                               [&](const PendingRoute& r) { return r.hubrixId == routes[from + rows].hubrixId; }))
            ++rows;
        Trace t(m_log, "TdmQAV.UpdateRouteToClientID");
        ServiceDbQuery* query = nullptr;
        if (rows == 1) {
            const PendingRoute& r = routes[from];
            query = q(int(ServiceQuery::Route));
            query->setParam("ROUTE_TO_CLIENT_ID", r.userId);
            query->setParam("ARM_ID", r.armId);
            query->setParam("HUBRIX_ID", r.hubrixId);
        } else {
            query = batch;
            for (int i = 0; i < kRouteBatch; ++i) {
                // The statement has a fixed number of places. A shorter batch fills the rest with
                // its last route: with three routes the places 0, 1 and 2 get their own, and every
                // further place repeats the third with the same values.
                const PendingRoute& r = routes[from + std::min<size_t>(size_t(i), rows - 1)];
                const QString n = QString::number(i);
                query->setParam(QStringLiteral("HUBRIX_ID") + n, r.hubrixId);
                query->setParam(QStringLiteral("HUBRIX_ID%1_").arg(i), r.hubrixId);
                query->setParam(QStringLiteral("HUBRIX_ID%1__").arg(i), r.hubrixId);
                query->setParam(QStringLiteral("ROUTE_TO_CLIENT_ID") + n, r.userId);
                query->setParam(QStringLiteral("ARM_ID") + n, r.armId);
            }
        }
        // A statement that fails is logged once for each of its rows, and the loop goes on with
        // the next batch.
        if (!runSQL(query, writer(), false))
            for (size_t i = from; i < from + rows; ++i)
                m_log.write(2, QStringLiteral("Error in TdmQAV.UpdateRouteToClientID (HubrixID=%1)").arg(routes[i].hubrixId));
        from += rows;
    }
    // The ids tell others which rows have a route that is not committed yet. The routes themselves
    // are kept below so that they can be queued again if the transaction fails.
    for (const PendingRoute& r : routes)
        m_openRouted.insert(r.hubrixId);
    m_openRoutes.insert(m_openRoutes.end(), routes.begin(), routes.end());
    m_groupWrites += int(routes.size());
}

// Puts the queued routes into the shared transaction without committing it; needs m_lock. False
// means they could not be written now. When no transaction can be opened they stay in the queue.
bool ServiceDataModule::writeQueuedRoutes()
{
    if (m_routeCount.load() == 0)
        return true;
    try {
        openGroup();
        applyRoutes();
        return true;
    } catch (const std::exception& e) {
        m_log.write(2, QStringLiteral("SQL error (%1)").arg(what(e)));
        return false;
    }
}

void ServiceDataModule::requeueRoutes(std::vector<PendingRoute>& routes)
{
    // Their loss would leave each row with its old addressee, and the pair look-ups of its
    // COMPLETE and REJECT fail. A row routed again since keeps its newer route; a route that
    // failed with a few transactions in a row (it may be what fails them) is dropped.
    constexpr int kRequeues = 3;
    std::vector<PendingRoute> again;
    for (const PendingRoute& r : routes) {
        // The set belongs to the transaction now open, so this row already has a newer route
        // there.
        if (m_openRouted.contains(r.hubrixId))
            continue;
        // The count rises with each return to the queue: a route is put back three times and
        // dropped when its fourth transaction fails.
        if (r.requeued >= kRequeues) {
            m_log.write(2, QStringLiteral("Error in TdmQAV.UpdateRouteToClientID (HubrixID=%1)").arg(r.hubrixId));
            continue;
        }
        again.push_back(r);
        ++again.back().requeued;
    }
    routes.clear();
    if (again.empty())
        return;
    {
        std::lock_guard<std::mutex> guard(m_routeLock);
        // Put in front, because routes queued in the meantime are newer and must be written after
        // these.
        m_routes.insert(m_routes.begin(), again.begin(), again.end());
        m_routeCount = int(m_routes.size());
    }
    m_groupCv.notify_all();
}

// Ends the transaction of one connection and tells whether its writes were kept. It touches no
// state of the shared transaction, so commitOverlapped() can call it without m_lock.
bool ServiceDataModule::commitOn(ServiceDbConnection* conn)
{
    // A connection that left its transaction without a commit (the server lost or ended the
    // session under a statement of it) has nothing to commit: none of its writes happened.
    if (!conn || !conn->inTransaction()) {
        m_log.write(2, QStringLiteral("SQL error (The transaction was lost with the connection to the database)"));
        return false;
    }
    try {
        // Each commit ends one level, so the loop runs until the outermost is done. The bound
        // keeps a connection that never leaves its transaction from holding the thread here.
        for (int i = 0; i < 8 && conn->inTransaction(); ++i)
            conn->commitTrans();
        m_groupCommits.fetch_add(1);
        return true;
    } catch (const std::exception& e) {
        // A failed commit ends the transaction on the engine: none of its writes happened.
        m_log.write(2, QStringLiteral("SQL error (%1)").arg(what(e)));
        try {
            if (conn && conn->inTransaction())
                conn->rollbackTrans();
        } catch (...) {
        }
        return false;
    }
}

// Commits in place, with m_lock held throughout: used when there is no second write connection and
// when the module stops. As after a loss, the set of routed rows is emptied before the routes are
// queued again.
void ServiceDataModule::commitGroup()
{
    const quint64 group = m_groupNo;
    const bool ok = commitOn(writer());
    m_groupOpen = false;
    markEnded(group, ok);
    if (!ok) {
        m_openRouted.clear();
        requeueRoutes(m_openRoutes);
    }
}

// The flag is raised while the committer waits for m_lock, and yieldToCommitter() reads it. A
// mutex promises no turn to the one who waited longest, so a steady stream of writers could
// otherwise keep the committer out.
void ServiceDataModule::CommitterLock::lock()
{
    m.m_committerWaits = true;
    m.m_lock.lock();
    m.m_committerWaits = false;
    m.m_committerWaits.notify_all();
}

void ServiceDataModule::yieldToCommitter() const
{
    // A hundred naps of 50 microseconds give the committer at least 5 ms to get in. After that the
    // writer goes on whatever the flag says, so it is delayed but not blocked.
    for (int i = 0; i < 100 && m_committerWaits.load(); ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

// Commits on one connection while the other already takes writes. It is entered with m_lock held
// once through lk and returns the same way, but lets it go in between, so the caller must not rely
// on earlier values of the shared state.
void ServiceDataModule::commitOverlapped(std::unique_lock<CommitterLock>& lk)
{
    const quint64 group = m_groupNo;
    ServiceDbConnection* const conn = writer();
    // Taken before m_lock is let go, so that fence() sees the commit from its first moment.
    m_flightLock.lock();
    // From here on this transaction is "in flight". Its routed rows and routes move to members of
    // their own, which leaves the open ones free for the next transaction.
    m_inFlight = group;
    m_flightRouted.swap(m_openRouted);
    m_openRouted.clear();
    m_flightRoutes.swap(m_openRoutes);
    m_openRoutes.clear();
    m_groupOpen = false;
    // The other connection is idle: its last transaction was committed before this one began.
    m_cur.store(1 - m_cur.load());
    // Writers can now open the next transaction on the other connection while this thread waits
    // for the disk.
    lk.unlock();
    m_groupCv.notify_all();
    if (m_commitHook)
        m_commitHook(group);
    const bool ok = commitOn(conn);
    // Let go before m_lock is taken again. A thread in fence() holds m_lock while it waits for
    // m_flightLock, so taking them the other way round here would block both for good.
    m_flightLock.unlock();
    lk.lock();
    m_inFlight = 0;
    m_flightRouted.clear();
    // If the commit failed, its routes go back to the queue, except for rows that the next
    // transaction has already routed again.
    markEnded(group, ok);
    if (!ok)
        requeueRoutes(m_flightRoutes);
    m_flightRoutes.clear();
}

// Needs m_doneLock. Every number up to m_doneNo has ended, and the set holds those that ended
// ahead of an earlier one.
bool ServiceDataModule::ended(quint64 ticket) const
{
    return ticket <= m_doneNo || m_endedAbove.count(ticket) > 0;
}

bool ServiceDataModule::isEnded(quint64 ticket) const
{
    std::lock_guard<std::mutex> done(m_doneLock);
    return ended(ticket);
}

// Records how a transaction ended and wakes all who wait for it. Failures are remembered because a
// waiter may ask after the end; the list is cut back to 1024 entries so that it does not grow
// without limit.
void ServiceDataModule::markEnded(quint64 ticket, bool committed)
{
    std::unique_lock<std::mutex> done(m_doneLock);
    if (!committed) {
        m_failedGroups[ticket] = true;
        while (m_failedGroups.size() > 1024)
            m_failedGroups.erase(m_failedGroups.begin());
    }
    // A transaction that failed while the one before it was still being committed ends out
    // of turn.
    m_endedAbove.insert(ticket);
    // Example: m_doneNo is 7, transaction 8 is being committed and 9 fails. The set holds 9 and
    // nothing moves. When 8 ends the loop takes 8 and then 9, and m_doneNo becomes 9.
    while (!m_endedAbove.empty() && *m_endedAbove.begin() <= m_doneNo + 1) {
        m_doneNo = std::max(m_doneNo, *m_endedAbove.begin());
        m_endedAbove.erase(m_endedAbove.begin());
    }
    done.unlock();
    m_doneCv.notify_all();
    m_groupCv.notify_all();
}

// Waits until the commit in flight is over, so that a read on the other write connection sees its
// rows; needs m_lock. The committing thread holds m_flightLock for the whole commit, so getting it
// once is enough. A second call does not wait again, even though m_inFlight is still set.
void ServiceDataModule::fence()
{
    if (m_inFlight == 0)
        return;
    std::lock_guard<std::mutex> wait(m_flightLock);
}

// The cheaper form for work on one known row: it waits just when the transaction in flight carries
// a route for that row.
void ServiceDataModule::fenceFor(int hubrixId)
{
    if (m_inFlight != 0 && m_flightRouted.contains(hubrixId))
        fence();
}

// The committer thread: waits for an open transaction or queued routes, lets writers gather for a
// moment, and commits. It holds m_lock except while it waits and during an overlapped commit.
void ServiceDataModule::committerLoop()
{
    CommitterLock committerLock{*this};
    std::unique_lock<CommitterLock> lk(committerLock);
    while (!m_stopCommitter) {
        // The route count is raised without the lock, so its notice may come just before this
        // wait: the wait is bounded.
        if (!m_groupCv.wait_for(lk, std::chrono::milliseconds(50),
                                [this] { return m_stopCommitter || m_groupOpen || m_routeCount.load() > 0; }))
            continue;
        if (m_stopCommitter)
            break;
        try {
            // Does nothing when a transaction is open. When only routes have been queued, this
            // opens one for them.
            openGroup();
            applyRoutes();
        } catch (const std::exception& e) {
            // The database is away: the queued routes wait for it.
            m_log.write(2, QStringLiteral("SQL error (%1)").arg(what(e)));
            // Keeps a missing database from turning the loop into a busy one; a stop request ends
            // the pause early.
            m_groupCv.wait_for(lk, std::chrono::milliseconds(500), [this] { return m_stopCommitter.load(); });
            continue;
        }
        const quint64 group = m_groupNo;
        // Committed at once when someone waits for it and no other writer is on its way to
        // the lock; otherwise it gathers writers for a moment.
        m_groupCv.wait_until(lk, m_groupSince + kGroupLinger, [&] {
            // With a waiter and no other writer on the way this is true at once, so a lone writer
            // does not pay for the gathering. Without a waiter the transaction stays open until
            // kGroupLinger after its start. A transaction that vanished or was replaced ends the
            // wait too.
            return m_stopCommitter || !m_groupOpen || m_groupNo != group || m_groupWrites >= kGroupCap
                || (awaited(group) && m_queuedWriters.load() == 0);
        });
        // The lock was free during the wait, and the transaction may have been given up and a new
        // one begun. A new one gets its own gathering time in the next round.
        if (m_groupOpen && m_groupNo == group) {
            try {
                // Takes in the routes that arrived while writers were gathering, which saves them
                // a transaction of their own.
                applyRoutes();
            } catch (const std::exception& e) {
                m_log.write(2, QStringLiteral("SQL error (%1)").arg(what(e)));
            }
            if (m_main2)
                commitOverlapped(lk);
            else
                commitGroup();
        }
    }
}

// Ends the thread and then commits what is left from the calling thread. The flag is set under
// m_lock so that the committer cannot miss it between its test and its sleep, and the lock is let
// go before the join because the committer needs it to finish.
void ServiceDataModule::stopCommitter()
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_stopCommitter = true;
    }
    m_groupCv.notify_all();
    if (m_committer.joinable())
        m_committer.join();
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    writeQueuedRoutes();
    if (m_groupOpen)
        commitGroup();
}

// Tells the committer whether a thread sleeps on this ticket, which makes it commit without
// waiting for further writers.
bool ServiceDataModule::awaited(quint64 ticket) const
{
    std::lock_guard<std::mutex> done(m_doneLock);
    return m_awaiting.count(ticket) > 0;
}

// Waits for the end of a transaction and tells whether it was committed. Ticket 0 gives true, as
// there is nothing to wait for; a caller for whom 0 means a failed write tests that first. It must
// be called without m_lock, or the commit could not take place.
bool ServiceDataModule::awaitDurable(quint64 ticket)
{
    if (ticket == 0)
        return true;
    // The waiters sleep on a lock of their own: when a commit ends they all wake, and the
    // writers of the next transaction do not queue behind them.
    {
        std::lock_guard<std::mutex> done(m_doneLock);
        if (ended(ticket))
            return m_failedGroups.find(ticket) == m_failedGroups.end();
    }
    {
        // Counted under m_lock too: the committer looks at the count under it.
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        std::lock_guard<std::mutex> done(m_doneLock);
        ++m_awaiting[ticket];
    }
    m_groupCv.notify_all();
    std::unique_lock<std::mutex> done(m_doneLock);
    while (!ended(ticket)) {
        if (m_stopCommitter.load()) {
            // Without a committer (stopped) the waiter commits.
            done.unlock();
            {
                // m_doneLock was let go just before, because commitGroup() takes it through
                // markEnded(). Where both are needed, m_lock is taken first.
                std::lock_guard<std::recursive_mutex> guard(m_lock);
                if (m_groupOpen)
                    commitGroup();
            }
            done.lock();
            if (ended(ticket))
                break;
        }
        // The wait is bounded so that a stop of the committer is noticed even when no commit wakes
        // this thread.
        m_doneCv.wait_for(done, std::chrono::milliseconds(50));
    }
    // The entry goes with its last waiter, so awaited() does not hurry the committer for nobody.
    if (--m_awaiting[ticket] <= 0)
        m_awaiting.erase(ticket);
    return m_failedGroups.find(ticket) == m_failedGroups.end();
}

// Waits until all that was written or queued before the call is committed. The tickets are taken
// together under m_lock: the transaction in flight and the open one, where either may be 0. Both
// are awaited even if the first failed.
bool ServiceDataModule::flush()
{
    quint64 ticket = 0, committing = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (!writeQueuedRoutes())
            return false;
        ticket = m_groupOpen ? m_groupNo : 0;
        committing = m_inFlight;
    }
    const bool before = awaitDurable(committing);
    return awaitDurable(ticket) && before;
}

// Like runSQL(), but a failure becomes an exception, which inside write() leads to the undoing of
// the work.
void ServiceDataModule::run(int which, bool isSelect, const char* failure)
{
    if (!runSQL(q(which), connectionOf(which), isSelect))
        raise(QString::fromLatin1(failure));
}

// Draws one id on the connection whose turn it is, and gives -1 on failure instead of throwing.
// The statements are not sent through runSQL(), so they get no transaction of their own and join
// the one the caller has open.
int ServiceDataModule::getNextID(const QString& sequenceName)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const int w = m_cur.load();
    if (!writer() || !m_nextId[w])
        return -1;
    ServiceDbQuery* const nextId = m_nextId[w].get();
    ServiceDbQuery* const nextIdSelect = m_nextIdSelect[w].get();
    ServiceDbQuery* const nextIdDelete = m_nextIdDelete[w].get();
    const NextIdPlan plan = nextIdPlan(m_kind, writer()->engine(), sequenceName);
    // Follows the statement being run, so that the log names the one that failed.
    ServiceDbQuery* current = nextId;
    int id = -1;
    try {
        if (plan.form == NextIdPlan::None)
            raise(QStringLiteral("No id statement for this database kind"));
        if (plan.form == NextIdPlan::Jet) {
            // Three steps: insert a row with this object's tag, read the largest new_id under that
            // tag, delete the tag's rows. The number comes from the database, and the tag
            // separates it from those other processes draw at the same time.
            nextId->setSql(plan.insert);
            nextId->setParam("GUID", m_callerTag);
            nextId->execSql();
            current = nextIdSelect;
            nextIdSelect->setSql(plan.select);
            nextIdSelect->setParam("GUID", m_callerTag);
            nextIdSelect->open();
            // If the row does not show yet, the select is repeated up to five times, 100 ms apart,
            // so at most half a second is waited.
            for (int i = 0; i < 5 && (nextIdSelect->eof() || nextIdSelect->value(0).isNull()); ++i) {
                QThread::msleep(100);
                nextIdSelect->close();
                nextIdSelect->open();
            }
            if (nextIdSelect->eof() || nextIdSelect->value(0).isNull())
                raise(QStringLiteral("Result is empty"));
            id = integer(nextIdSelect->value(0));
            nextIdSelect->close();
            current = nextIdDelete;
            nextIdDelete->setSql(plan.remove);
            nextIdDelete->setParam("GUID", m_callerTag);
            nextIdDelete->execSql();
        } else {
            nextId->setSql(plan.select);
            nextId->open();
            if (nextId->eof())
                raise(QStringLiteral("Result is empty"));
            id = integer(nextId->value(0));
            nextId->close();
        }
    } catch (const std::exception& e) {
        m_log.write(2, QStringLiteral("Error: can't get Next ID (%1)").arg(what(e)));
        m_log.write(2, QStringLiteral("       SQL=%1").arg(current->sql()));
        id = -1;
    }
    // On success these are closed already; after an error one may still hold its rows, and all
    // three are used again for the next id.
    for (ServiceDbQuery* x : {nextId, nextIdSelect, nextIdDelete}) {
        try {
            if (x->isOpen())
                x->close();
        } catch (...) {
        }
    }
    return id;
}

// Returns the user's id, or -1 for an unknown name, a wrong password or a failed read. userType is
// written on success only. The name is looked up in upper case.
int ServiceDataModule::login(const QString& userName, const QString& password, int& userType)
{
    Trace t(m_log, "TdmQAV.Login");
    QString name = userName;
    for (QChar& c : name)
        c = c.toUpper();
    int id = -1;
    QString stored, type;
    bool known = false;
    try {
        // The row is read under the lock; the key derivation below runs without it, so that
        // logins do not hold up routing and each other.
        std::lock_guard<std::recursive_mutex> guard(m_secLock);
        ServiceDbQuery* cnt = q(int(ServiceQuery::LoginCount));
        Closer c1{cnt};
        cnt->setParam("LOGIN", name);
        run(int(ServiceQuery::LoginCount), true);
        if (!cnt->eof() && integer(cnt->value(0)) >= 1) {
            ServiceDbQuery* row = q(int(ServiceQuery::Login));
            Closer c2{row};
            row->setParam("LOGIN", name);
            run(int(ServiceQuery::Login), true);
            if (!row->eof()) {
                known = true;
                id = integer(row->value(0));
                stored = text(row->value(1));
                // TYPE_ID holds the type by its name; a numeric code is taken as it is.
                type = text(row->value(2)).trimmed().toUpper();
            }
        }
    } catch (const std::exception& e) {
        m_log.write(2, QStringLiteral("Error getting USER_ID. %1.").arg(what(e)));
        return -1;
    }
    // An unknown user costs what a wrong password costs.
    const PasswordCheck check = known ? checkPassword(stored, password, m_passwordIterations)
                                      : checkUnknownUser(password, m_passwordIterations);
    if (!known) {
        m_log.write(2, QStringLiteral("Error getting USER_ID. Bad user name!."));
        return -1;
    }
    // Noted in the log to explain the refusal; whether the user gets in is decided by the next
    // test.
    if (check.form == StoredPasswordForm::Malformed)
        m_log.write(2, QStringLiteral("Error: the stored password of user %1 has no known form").arg(name));
    if (!check.ok) {
        m_log.write(2, QStringLiteral("Error getting USER_ID. Bad password!."));
        return -1;
    }
    // The plain password is at hand only now, so a stored form that is due for renewal is replaced
    // here. If that fails, the log-in still succeeds and the old form stays.
    if (check.upgrade && storePassword(name, password))
        m_log.write(3, QStringLiteral("Stored password of user %1 renewed").arg(name));
    bool numeric = false;
    const int code = type.toInt(&numeric);
    userType = numeric ? code : userTypeOf(type);
    return id;
}

// Gives one line per workplace, its eight columns parted by tabs and ended by CR LF. An id below 1
// gives an empty text without a query. No rows counts as an error.
QString ServiceDataModule::getARMsList(int userId)
{
    if (userId < 1)
        return QString();
    std::lock_guard<std::recursive_mutex> guard(m_secLock);
    Trace t(m_log, "TdmQAV.GetARMsList");
    ServiceDbQuery* query = nullptr;
    try {
        query = q(int(ServiceQuery::UserArms));
        Closer c{query};
        query->setParam("GRUS_ID", userId);
        run(int(ServiceQuery::UserArms), true);
        if (query->eof())
            raise(QStringLiteral("Null result"));
        QString out;
        for (; !query->eof(); query->next()) {
            QStringList f;
            for (int i = 0; i < 8; ++i)
                f << text(query->value(i));
            out += f.join(u'\t') + QStringLiteral("\r\n");
        }
        return out;
    } catch (const std::exception& e) {
        m_log.write(1, QStringLiteral("Error getting ARMs list. UserID=%1 (%2)").arg(userId).arg(what(e)));
        m_log.write(1, describeQuery(query));
        // Passed on as an exception so that the caller can tell a failed read from an empty list;
        // getUserInfo() answers a failure with an empty text instead.
        throw ServiceDbError(what(e));
    }
}

QString ServiceDataModule::getUserInfo(int userId)
{
    if (userId <= 0)
        return QString();
    std::lock_guard<std::recursive_mutex> guard(m_secLock);
    Trace t(m_log, "TdmQAV.GetUserInfo");
    ServiceDbQuery* query = nullptr;
    try {
        query = q(int(ServiceQuery::UserInfo));
        Closer c{query};
        query->setParam("GRUS_ID", userId);
        run(int(ServiceQuery::UserInfo), true);
        if (query->eof())
            raise(QStringLiteral("Null result"));
        return QStringLiteral("%1\t%2\t%3\r\n").arg(userId).arg(text(query->value(0)), text(query->value(1)));
    } catch (const std::exception& e) {
        m_log.write(2, QStringLiteral("Error getting User Info. UserID=%1 (%2)").arg(userId).arg(what(e)));
        m_log.write(2, describeQuery(query));
        return QString();
    }
}

void ServiceDataModule::getNamesAndIDsList(QStringList& nameToId, QStringList& idToName)
{
    std::lock_guard<std::recursive_mutex> guard(m_secLock);
    Trace t(m_log, "TdmQAV.GetNamesAndIDsList");
    nameToId.clear();
    idToName.clear();
    ServiceDbQuery* query = nullptr;
    try {
        query = q(int(ServiceQuery::UserNames));
        Closer c{query};
        run(int(ServiceQuery::UserNames), true);
        // Filled apart from the results and handed over when all rows are read, so the caller gets
        // both lists complete or none. User 12 named ANNA gives "ANNA=12" in the first and
        // "12=ANNA" in the second.
        QStringList a, b;
        for (; !query->eof(); query->next()) {
            const int id = integer(query->value(0));
            const QString name = text(query->value(1));
            a << QStringLiteral("%1=%2").arg(name).arg(id);
            b << QStringLiteral("%1=%2").arg(id).arg(name);
        }
        nameToId = a;
        idToName = b;
    } catch (const std::exception& e) {
        m_log.write(1, QStringLiteral("Error getting UserList (%1).").arg(what(e)));
        m_log.write(1, describeQuery(query));
        nameToId.clear();
        idToName.clear();
        throw ServiceDbError(what(e));
    }
}

// Pairs every workplace of the service accounts with the account's name: workplace 12 of account
// LAB gives "12LAB". Repeated pairs are kept once. An error is logged, and what was gathered until
// then is returned sorted.
QStringList ServiceDataModule::getPeripheralAsignmentList()
{
    std::lock_guard<std::recursive_mutex> guard(m_secLock);
    Trace t(m_log, "TdmQAV.GetPeripheralAsignmentList");
    QStringList out;
    ServiceDbQuery* accounts = nullptr;
    ServiceDbQuery* arms = nullptr;
    try {
        accounts = q(int(ServiceQuery::ServiceAccounts));
        Closer c{accounts};
        run(int(ServiceQuery::ServiceAccounts), true);
        if (accounts->eof())
            raise(QStringLiteral("Null result"));
        QList<QPair<QString, QString>> list;
        for (; !accounts->eof(); accounts->next())
            list << qMakePair(text(accounts->value(0)), text(accounts->value(1)));
        accounts->close();
        arms = q(int(ServiceQuery::AccountArms));
        for (const auto& [id, name] : list) {
            // The same query serves all the accounts, so it is closed at the end of each round.
            Closer c2{arms};
            arms->setParam("GRUS_ID", id);
            run(int(ServiceQuery::AccountArms), true);
            for (; !arms->eof(); arms->next()) {
                const QString e = text(arms->value(0)) + name;
                if (!out.contains(e))
                    out << e;
            }
        }
    } catch (const std::exception& e) {
        m_log.write(1, QStringLiteral("Error getting PeripheralAsignmentList (%1).").arg(what(e)));
        m_log.write(1, describeQuery(accounts));
        m_log.write(1, describeQuery(arms));
    }
    out.sort();
    return out;
}

bool ServiceDataModule::setPassword(const QString& userName, const QString& newPassword)
{
    Trace t(m_log, "TdmQAV.SetPassword");
    return storePassword(userName, newPassword);
}

// Hashes the password and writes it on the security connection, where runSQL() gives the statement
// a transaction of its own, apart from the shared one. m_lock guards the parameters and is taken
// before the security lock, so the caller must not hold that one; login() has released it by then.
bool ServiceDataModule::storePassword(const QString& userName, const QString& newPassword)
{
    const QString stored = hashPassword(newPassword, m_passwordIterations); // outside the lock
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    ServiceDbQuery* query = nullptr;
    try {
        query = q(int(ServiceQuery::SetPassword));
        query->setParam("PASSWORD", stored);
        query->setParam("NAME", userName);
        run(int(ServiceQuery::SetPassword), false);
        return true;
    } catch (const std::exception& e) {
        m_log.write(2, QStringLiteral("Error changing password. %1.").arg(what(e)));
        m_log.write(2, describeQuery(query));
        return false;
    }
}

// Closes the user's previous status row and opens a new one, together in one undoable step.
// Returns the new row's id once it is committed, or 0. time receives the database's clock, not
// this machine's.
int ServiceDataModule::saveStatusChange(int userId, int status, QDateTime& time, int previousRowId)
{
    Trace t(m_log, "TdmQAV.SaveStatusChange");
    ServiceDbQuery* query = nullptr;
    int id = 0;
    const bool ok = durable(
        [&] {
            query = q(int(ServiceQuery::DbNow));
            {
                Closer c{query};
                run(int(ServiceQuery::DbNow), true);
                if (query->eof())
                    raise(QStringLiteral("Null result"));
                time = dateTime(query->value(0));
            }
            // Zero means there is no earlier row. The same time ends the old row and begins the
            // new one, so the two leave no gap and do not overlap.
            if (previousRowId != 0) {
                query = q(int(ServiceQuery::StatClose));
                query->setParam("DATE_END", time);
                query->setParam("COM_STAT_ID", previousRowId);
                run(int(ServiceQuery::StatClose), false);
            }
            id = getNextID(SeqHubrixStat);
            if (id == -1)
                raise(QStringLiteral("Can't get Next ID"));
            query = q(int(ServiceQuery::StatInsert));
            query->setParam("NEXT_ID", id);
            query->setParam("USER_ID", userId);
            query->setParam("STATUS_ID", userStatusName(status));
            query->setParam("DATE_BEGIN", time);
            run(int(ServiceQuery::StatInsert), false);
        },
        [&](const std::exception& e) {
            m_log.write(2, QStringLiteral("Error in SaveStatusChange (%1)").arg(what(e)));
            m_log.write(2, describeQuery(query));
        });
    return ok ? id : 0;
}

// To be called from work inside write(), with m_lock held; it throws on failure so that the work
// is undone.
void ServiceDataModule::setStatusRow(int hubrixId, int messageStatus)
{
    // Every status write goes through the guarded statement.
    const int which = int(SetStatusGuarded);
    ServiceDbQuery* query = q(which);
    query->setParam("STATUS", messageStatusName(messageStatus));
    query->setParam("HUBRIX_ID", hubrixId);
    if (!runSQL(query, connectionOf(which), false))
        raise(QStringLiteral("Can't change status to %1").arg(messageStatusName(messageStatus)));
    // A user's COMPLETE or REJECT that the guard refused changed nothing: not a success.
    const bool final = messageStatus == MsCompleted || messageStatus == MsRejected;
    // For other statuses a refusal by the guard is accepted in silence: an earlier status that
    // arrives late for a completed row leaves it completed, and the call succeeds.
    if (final && query->rowsAffected() <= 0)
        raise(QStringLiteral("Can't change status to %1").arg(messageStatusName(messageStatus)));
}

// Makes all queued status writes in the shared transaction; needs m_lock. Each write is then given
// its ticket and its thread is woken to wait for the commit by itself.
void ServiceDataModule::writeQueuedStatuses()
{
    std::vector<std::shared_ptr<StatusWrite>> batch;
    {
        std::lock_guard<std::mutex> guard(m_statusLock);
        batch.swap(m_statusWrites);
    }
    if (batch.empty())
        return;
    // Writes of one status share statements; a failed batch fails each of its writes. A row
    // routed in the transaction still being committed is left to its writer: here the
    // statement's guard would judge the row as it was before that route.
    std::map<int, std::vector<StatusWrite*>> byStatus;
    for (const auto& w : batch) {
        if (m_inFlight != 0 && m_flightRouted.contains(w->hubrixId)) {
            // The write's own thread waits for this transaction and then queues the status again.
            w->deferTo = m_inFlight;
            w->state.store(StatusWrite::kTaken);
            w->state.notify_one();
            continue;
        }
        byStatus[w->status].push_back(w.get());
    }
    for (auto& [status, writes] : byStatus) {
        const int code = status;
        const std::vector<StatusWrite*>& all = writes;
        // Each status gets a call of its own, so an error with one does not undo the others.
        const quint64 ticket = writeLocked(
            [&] {
                ServiceDbQuery* query = q(SetStatusBatch);
                for (size_t from = 0; from < all.size(); from += kStatusBatch) {
                    query->setParam("STATUS", messageStatusName(code));
                    // The list has a fixed number of places; those beyond the last id repeat it,
                    // which changes nothing in an IN list.
                    for (int i = 0; i < kStatusBatch; ++i)
                        query->setParam(QStringLiteral("HUBRIX_ID%1").arg(i),
                                        all[std::min(all.size() - 1, from + size_t(i))]->hubrixId);
                    if (!runSQL(query, writer(), false))
                        raise(QStringLiteral("Can't change status to %1").arg(messageStatusName(code)));
                }
            },
            [&](const std::exception& e) {
                m_log.write(2, QStringLiteral("Error in TdmQAV.ChangeStatus (%1)").arg(what(e)));
            });
        for (StatusWrite* w : all) {
            // The ticket is set before the state, because the waiting thread reads it as soon as
            // the state leaves kWaiting. Ticket 0 tells it that the write failed.
            w->ticket = ticket;
            w->state.store(StatusWrite::kTaken);
            w->state.notify_one();
        }
    }
}

// Run by the one thread that leads. It writes whatever is queued, its own writes included, and
// repeats while new ones arrive.
void ServiceDataModule::leadStatusWrites()
{
    // A few rounds at most: then the oldest waiting write's thread goes on, so that no
    // session writes the others' statuses for long.
    for (int round = 0;; ++round) {
        {
            ++m_queuedWriters;
            yieldToCommitter();
            std::unique_lock<std::recursive_mutex> lk(m_lock);
            --m_queuedWriters;
            writeQueuedStatuses();
        }
        m_groupCv.notify_all();
        std::lock_guard<std::mutex> guard(m_statusLock);
        if (m_statusWrites.empty()) {
            // Given up under the same lock as the test for an empty queue. A write queued after
            // this finds no leader and leads itself, so none is left behind.
            m_statusWriter = false;
            return;
        }
        if (round >= 3) {
            StatusWrite& next = *m_statusWrites.front();
            // After four rounds the lead passes to the thread of the oldest write. m_statusWriter
            // stays true, since there is still a leader.
            next.state.store(StatusWrite::kLead);
            next.state.notify_one();
            return;
        }
    }
}

bool ServiceDataModule::changeStatus(int hubrixId, int messageStatus)
{
    return changeStatusMany({hubrixId}, messageStatus).front();
}

// The answer at each place belongs to the id at the same place and is true once its change is
// committed. COMPLETED and REJECTED skip the batches: a refused row has to be reported, and a
// statement of many rows tells just how many it changed.
std::vector<bool> ServiceDataModule::changeStatusMany(const std::vector<int>& hubrixIds, int messageStatus)
{
    Trace t(m_log, "TdmQAV.ChangeStatus");
    std::vector<bool> done(hubrixIds.size(), false);
    const bool final = messageStatus == MsCompleted || messageStatus == MsRejected;
    std::vector<size_t> left(hubrixIds.size());
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = i;
    // Status writes that come while the connection is busy (the acceptances of many
    // sessions) are made together by one writer, in a few statements. One whose row's route
    // is still being committed waits for that commit and queues again.
    for (int round = 0; !final && round < 3 && !left.empty() && m_queries.count(SetStatusBatch); ++round) {
        std::vector<std::shared_ptr<StatusWrite>> mine;
        for (size_t i : left) {
            auto w = std::make_shared<StatusWrite>();
            w->hubrixId = hubrixIds[i];
            w->status = messageStatus;
            mine.push_back(std::move(w));
        }
        bool lead = false;
        {
            std::lock_guard<std::mutex> guard(m_statusLock);
            m_statusWrites.insert(m_statusWrites.end(), mine.begin(), mine.end());
            // The first thread to find no leader takes the lead; the others sleep until a leader
            // has made their writes or hands the lead to them.
            lead = !m_statusWriter;
            m_statusWriter = true;
        }
        // Until each is made, or this thread is to make the queued ones (all of these among them).
        for (size_t k = 0; !lead && k < mine.size(); ++k) {
            mine[k]->state.wait(StatusWrite::kWaiting);
            lead = mine[k]->state.load() == StatusWrite::kLead;
        }
        if (lead)
            leadStatusWrites();
        std::vector<size_t> deferred;
        quint64 deferTo = 0;
        // Many writes share a transaction, so each ticket is waited for once and the answer is
        // used for all of them.
        std::map<quint64, bool> committed;
        for (size_t k = 0; k < mine.size(); ++k) {
            const StatusWrite& w = *mine[k];
            if (w.deferTo != 0) {
                deferred.push_back(left[k]);
                deferTo = std::max(deferTo, w.deferTo);
                continue;
            }
            // The write failed and was logged by the leader; its answer stays false.
            if (w.ticket == 0)
                continue;
            auto it = committed.find(w.ticket);
            if (it == committed.end())
                it = committed.emplace(w.ticket, awaitDurable(w.ticket)).first;
            done[left[k]] = it->second;
        }
        if (!deferred.empty()) {
            m_deferredStatus.fetch_add(deferred.size());
            // Waits for the latest of the commits, after which the statement's guard judges the
            // rows by their new routes.
            awaitDurable(deferTo);
        }
        left.swap(deferred);
    }
    // Left here are the final statuses, rows put off three times, and all of them where the batch
    // statement does not exist. Each gets a write and a wait of its own, after any commit that
    // carries its route.
    for (size_t i : left) {
        const int hubrixId = hubrixIds[i];
        done[i] = durable(
            [&] {
                fenceFor(hubrixId);
                setStatusRow(hubrixId, messageStatus);
            },
            [&](const std::exception& e) {
                m_log.write(2, QStringLiteral("Error in TdmQAV.ChangeStatus (%1)").arg(what(e)));
            });
    }
    return done;
}

// No fence is needed, because this module reads the interchange table but does not write it. On
// failure the answer is false and the record is left unfilled.
bool ServiceDataModule::getFromInterchange(int interchangeId, InterchangeRec& rec)
{
    std::lock_guard<std::recursive_mutex> guard(m_read ? m_readLock : m_lock);
    Trace t(m_log, "TdmQAV.GetFromInterchange");
    ServiceDbQuery* query = nullptr;
    try {
        query = q(int(ServiceQuery::Interchange));
        Closer c{query};
        query->setParam("INTERCHANGE_ID", interchangeId);
        run(int(ServiceQuery::Interchange), true);
        if (query->eof())
            raise(QStringLiteral("Null result"));
        rec.INTERCHANGE_ID = interchangeId;
        readInterchangeFields(query, 0, rec);
        return true;
    } catch (const std::exception& e) {
        m_log.write(2, QStringLiteral("Error: can't get data from QAVOR_INTERCHANGE. InterchangeID=%1 (%2)")
                           .arg(interchangeId)
                           .arg(what(e)));
        m_log.write(2, describeQuery(query));
        return false;
    }
}

// Reads many rows in a few statements. Places in recs and found match those of the ids, and an id
// without a row keeps its initialised record. A statement that fails leaves just its own ids
// unfound, and the next ones are still tried.
void ServiceDataModule::getManyFromInterchange(const std::vector<int>& interchangeIds, std::vector<InterchangeRec>& recs,
                                               std::vector<bool>& found)
{
    const auto batch = m_queries.find(InterchangeBatch);
    if (interchangeIds.size() < 2 || batch == m_queries.end() || !batch->second)
        return ServiceDb::getManyFromInterchange(interchangeIds, recs, found); // one by one
    recs.resize(interchangeIds.size());
    found.assign(interchangeIds.size(), false);
    for (InterchangeRec& r : recs)
        initInterchangeRec(r);
    std::lock_guard<std::recursive_mutex> guard(m_read ? m_readLock : m_lock);
    Trace t(m_log, "TdmQAV.GetFromInterchange");
    ServiceDbQuery* query = batch->second.get();
    for (size_t from = 0; from < interchangeIds.size(); from += kInterchangeBatch) {
        const size_t rows = std::min<size_t>(interchangeIds.size() - from, kInterchangeBatch);
        QHash<int, InterchangeRec> got;
        try {
            Closer c{query};
            // Places beyond the last id repeat it, which adds no rows to the result.
            for (int i = 0; i < kInterchangeBatch; ++i)
                query->setParam(QStringLiteral("INTERCHANGE_ID%1").arg(i),
                                interchangeIds[from + std::min<size_t>(size_t(i), rows - 1)]);
            run(InterchangeBatch, true);
            for (; !query->eof(); query->next()) {
                InterchangeRec rec;
                initInterchangeRec(rec);
                rec.INTERCHANGE_ID = integer(query->value(0));
                readInterchangeFields(query, 1, rec);
                got.insert(rec.INTERCHANGE_ID, rec);
            }
        } catch (const std::exception& e) {
            m_log.write(2, QStringLiteral("Error: can't get data from QAVOR_INTERCHANGE (%1)").arg(what(e)));
            m_log.write(2, describeQuery(query));
        }
        for (size_t i = from; i < from + rows; ++i) {
            // The rows come in no fixed order and once per id, so they are matched by id. An id
            // listed twice gets the same record at both places.
            const auto it = got.constFind(interchangeIds[i]);
            if (it != got.constEnd()) {
                recs[i] = *it;
                found[i] = true;
            } else {
                m_log.write(2, QStringLiteral("Error: can't get data from QAVOR_INTERCHANGE. InterchangeID=%1 (Null result)")
                                   .arg(interchangeIds[i]));
            }
        }
    }
}

// Reads on the write connection whose turn it is, so the row is seen with the changes of the open
// transaction too, not just with committed ones.
bool ServiceDataModule::getFromHubrix(int hubrixId, HubrixRec& rec)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The row as the service sees it: with the routes still queued for it.
    fence();
    // Puts the waiting routes into the transaction before the row is read. A failure is logged
    // there, and the read goes on.
    writeQueuedRoutes();
    Trace t(m_log, "TdmQAV.GetFromHubrix");
    ServiceDbQuery* query = nullptr;
    try {
        query = q(int(ServiceQuery::HubrixRow));
        Closer c{query};
        query->setParam("HUBRIX_ID", hubrixId);
        run(int(ServiceQuery::HubrixRow), true);
        if (query->eof())
            raise(QStringLiteral("Null result"));
        readHubrixHead(query, rec);
        rec.STATUS = messageStatusOf(text(query->value(10)));
        rec.ROUTE_TO_CLIENT_ID = integer(query->value(11));
        const QString arm = text(query->value(12)).trimmed();
        // A row without a workplace is stored with 0, as armNumber() makes it, and is read back as
        // the empty text it came from.
        rec.ARM_ID = arm == u"0" ? QString() : arm;
        return true;
    } catch (const std::exception& e) {
        m_log.write(2, QStringLiteral("Error: can't get data from QAVOR_HUBRIX. HubrixID=%1 (%2)").arg(hubrixId).arg(what(e)));
        m_log.write(2, describeQuery(query));
        return false;
    }
}

// Inserts one row and returns when it is committed.
bool ServiceDataModule::putToHubrix(HubrixRec& rec)
{
    quint64 ticket = 0;
    return putToHubrixPending(rec, ticket) && awaitDurable(ticket);
}

// Inserts within the caller's shared transaction and fills in the row's id. With a returning
// statement the database draws the id during the insert; otherwise it is drawn first and bound.
// query is handed back so that the caller's error handler can log the statement that failed.
void ServiceDataModule::insertHubrixRow(HubrixRec& rec, ServiceDbQuery*& query)
{
    ServiceDbQuery* const returning = queryIf(HubrixInsertReturning);
    const bool oneTrip = returning != nullptr;
    if (oneTrip) {
        query = returning;
    } else {
        rec.HUBRIX_ID = getNextID(SeqHubrix);
        if (rec.HUBRIX_ID == -1)
            raise(QStringLiteral("Can't get Next ID"));
        query = q(int(ServiceQuery::HubrixInsert));
        query->setParam("HUBRIX_ID", rec.HUBRIX_ID);
    }
    bindHubrixFields(query, rec, QString());
    if (oneTrip) {
        Closer c{query};
        // Run as a select because the insert gives a row back. No transaction is begun for it that
        // way, so it relies on the shared one being open.
        run(HubrixInsertReturning, true);
        rec.HUBRIX_ID = query->eof() ? 0 : integer(query->value(0));
        if (rec.HUBRIX_ID <= 0)
            raise(QStringLiteral("Can't get Next ID"));
    } else {
        run(int(ServiceQuery::HubrixInsert), false);
    }
}

// The record has its id when this returns true, but the row is not committed yet: the caller
// passes the ticket to awaitDurable() before it relies on it.
bool ServiceDataModule::putToHubrixPending(HubrixRec& rec, quint64& ticket)
{
    Trace t(m_log, "TdmQAV.PutToHubrix");
    ServiceDbQuery* query = nullptr;
    ticket = write([&] { insertHubrixRow(rec, query); },
                   [&](const std::exception& e) {
                       m_log.write(2, QStringLiteral("Error in TdmQAV.PutToHubrix (%1)").arg(what(e)));
                       m_log.write(2, describeQuery(query));
                   });
    return ticket != 0;
}

// Takes the statement sizes in their listed order and uses each as long as enough rows are left;
// the rest go one by one. With sizes of, say, 16 and 4, a lot of 23 rows would be written as 16, 4
// and three single rows. Where no such statement exists, all rows go singly.
void ServiceDataModule::insertHubrixRows(const std::vector<HubrixRec*>& recs, ServiceDbQuery*& query)
{
    size_t from = 0;
    for (int i = 0; i < int(std::size(kInsertSizes)); ++i) {
        ServiceDbQuery* const many = queryIf(HubrixInsertMany + i);
        if (!many)
            continue;
        const size_t rows = size_t(kInsertSizes[i]);
        while (recs.size() - from >= rows) {
            query = many;
            for (size_t k = 0; k < rows; ++k) {
                bindHubrixFields(query, *recs[from + k], QStringLiteral("_%1").arg(k));
            }
            Closer c{query};
            run(HubrixInsertMany + i, true);
            // The ids come back in the order of the rows.
            for (size_t k = 0; k < rows; ++k, query->next()) {
                const int id = query->eof() ? 0 : integer(query->value(0));
                // A missing id fails the whole lot, and the rows already inserted are undone with
                // it.
                if (id <= 0)
                    raise(QStringLiteral("Can't get Next ID"));
                recs[from + k]->HUBRIX_ID = id;
            }
            from += rows;
        }
    }
    for (; from < recs.size(); ++from)
        insertHubrixRow(*recs[from], query);
}

// Writes several rows and gives each its own result. When the lot succeeds all rows share one
// ticket; when it fails, each row is tried again alone and its id is set anew. A single row goes
// the second way from the start.
void ServiceDataModule::putManyToHubrixPending(const std::vector<HubrixRec*>& recs, std::vector<bool>& written,
                                               std::vector<quint64>& tickets)
{
    written.assign(recs.size(), false);
    tickets.assign(recs.size(), 0);
    quint64 ticket = 0;
    if (recs.size() > 1) {
        // All rows under one hold of the connection, in one savepoint and, on a server, in
        // statements of several rows: a few round trips for the lot instead of three a row.
        Trace t(m_log, "TdmQAV.PutToHubrix");
        ServiceDbQuery* query = nullptr;
        ticket = write(
            [&] { insertHubrixRows(recs, query); },
            [&](const std::exception& e) {
                m_log.write(2, QStringLiteral("Error in TdmQAV.PutToHubrix (%1); the rows are written one by one")
                                   .arg(what(e)));
                m_log.write(2, describeQuery(query));
            });
    }
    for (size_t i = 0; i < recs.size(); ++i) {
        if (ticket) {
            written[i] = true;
            tickets[i] = ticket;
        } else {
            // One row failed and took the others with it: each on its own, so that only the
            // failing one fails.
            written[i] = putToHubrixPending(*recs[i], tickets[i]);
        }
    }
}

// Lets the server make the queue rows straight from the interchange rows. False means the caller
// has to read and write the rows separately: the list is empty, the statement does not exist or it
// failed. The tickets stay 0 because the rows are committed when this returns.
bool ServiceDataModule::putManyFromInterchangePending(const std::vector<int>& interchangeIds, int messageStatus,
                                                      std::vector<HubrixRec>& rows, std::vector<bool>& written,
                                                      std::vector<quint64>& tickets)
{
    if (interchangeIds.empty() || !m_queries.count(HubrixFromInterchange))
        return false;
    QStringList list;
    list.reserve(qsizetype(interchangeIds.size()));
    for (int id : interchangeIds)
        list << QString::number(id);
    // An untouched record supplies the route and the workplace that a new row starts with.
    const HubrixRec fresh;
    std::vector<HubrixRec> got;
    Trace t(m_log, "TdmQAV.PutToHubrix");
    // Takes the lock of the events connection alone, so neither the shared transaction nor its
    // commit holds this up.
    std::lock_guard<std::recursive_mutex> guard(m_eventLock);
    ServiceDbQuery* query = nullptr;
    try {
        if (!usable(m_events.get()))
            raise(QStringLiteral("Can't connect to database"));
        query = q(HubrixFromInterchange);
        Closer c{query};
        query->setParam("IDS", list.join(u','));
        query->setParam("STATUS", messageStatusName(messageStatus));
        query->setParam("ROUTE_TO_CLIENT_ID", fresh.ROUTE_TO_CLIENT_ID);
        query->setParam("ARM_ID", armNumber(fresh.ARM_ID));
        // Outside any transaction: the statement commits itself, all its rows or none.
        run(HubrixFromInterchange, true);
        for (; !query->eof(); query->next()) {
            HubrixRec r;
            readHubrixHead(query, r);
            r.STATUS = messageStatus;
            got.push_back(std::move(r));
        }
    } catch (const std::exception& e) {
        m_log.write(2, QStringLiteral("Error in TdmQAV.PutToHubrix (%1); the rows are read and written apart").arg(what(e)));
        m_log.write(2, describeQuery(query));
        return false;
    }
    rows.assign(interchangeIds.size(), HubrixRec{});
    written.assign(interchangeIds.size(), false);
    tickets.assign(interchangeIds.size(), 0);
    // The new rows come in the order of the ids; an id listed twice got a row each time.
    QHash<int, std::vector<size_t>> at;
    // Filled from the end so that the last entry is the first place. For the ids 5, 8, 5 the id 5
    // has the places 2 and 0: its first row goes to place 0 and its second to place 2.
    for (size_t i = interchangeIds.size(); i-- > 0;)
        at[interchangeIds[i]].push_back(i);
    for (HubrixRec& r : got) {
        std::vector<size_t>& places = at[r.INTERCHANGE_ID];
        if (places.empty())
            continue;
        const size_t i = places.back();
        places.pop_back();
        rows[i] = std::move(r);
        written[i] = true; // committed already: nothing to wait for
    }
    // An id without an interchange row gave no new row; it stays unwritten and is logged.
    for (size_t i = 0; i < interchangeIds.size(); ++i)
        if (!written[i])
            m_log.write(2, QStringLiteral("Error: can't get data from QAVOR_INTERCHANGE. InterchangeID=%1 (Null result)")
                               .arg(interchangeIds[i]));
    return true;
}

// Finds the row that links this interchange to this user and completes it, and returns when that
// is committed. A user the message is not routed to gets false, and so does one whose change the
// guard refuses.
bool ServiceDataModule::complete(int interchangeId, int userId)
{
    Trace t(m_log, "TdmQAV.Complete");
    return durable(
        [&] {
            // The pair is looked up as routed: also by the transaction still being committed.
            fence();
            ServiceDbQuery* query = q(int(ServiceQuery::CompletePair));
            int hubrixId = 0;
            {
                Closer c{query};
                query->setParam("INTERCHANGE_ID", interchangeId);
                query->setParam("ROUTE_TO_CLIENT_ID", userId);
                run(int(ServiceQuery::CompletePair), true, "Can't get HUBRIX_ID");
                if (query->eof())
                    raise(QStringLiteral("Invalid pair InterchangeID/UserID (%1/%2) when trying to COMPLETE the event")
                              .arg(interchangeId)
                              .arg(userId));
                hubrixId = integer(query->value(0));
            }
            setStatusRow(hubrixId, MsCompleted);
        },
        [&](const std::exception& e) {
            m_log.write(2, QStringLiteral("Error in TMessageQueue.Complete (%1)").arg(what(e)));
        });
}

bool ServiceDataModule::reject(int interchangeId, int userId, int& hubrixId)
{
    Trace t(m_log, "TdmQAV.Reject");
    return durable(
        [&] {
            fence();
            ServiceDbQuery* query = q(int(ServiceQuery::RejectPair));
            {
                Closer c{query};
                query->setParam("INTERCHANGE_ID", interchangeId);
                query->setParam("ROUTE_TO_CLIENT_ID", userId);
                run(int(ServiceQuery::RejectPair), true, "Can't get HUBRIX_ID");
                if (query->eof())
                    raise(QStringLiteral("Invalid pair InterchangeID/UserID (%1/%2) when trying to REJECT the event")
                              .arg(interchangeId)
                              .arg(userId));
                hubrixId = integer(query->value(0));
                // A second decline of the same routing by the same user would route the message
                // once more for every repetition.
                if (messageStatusOf(text(query->value(1)).trimmed().toUpper()) == MsRejected
                    && decliners(hubrixId).contains(userId))
                    raise(QStringLiteral("Message C%1 was already rejected by user %2").arg(hubrixId).arg(userId));
            }
            // The status goes before the decline record. The guard refuses a REJECTED row when a
            // record for its present user exists, so with the insert first, the decline of a row
            // that an earlier user had rejected would block itself.
            setStatusRow(hubrixId, MsRejected);
            ServiceDbQuery* ins = q(int(ServiceQuery::RejectInsert));
            ins->setParam("HUBRIX_ID", hubrixId);
            ins->setParam("ROUTE_TO_CLIENT_ID", userId);
            run(int(ServiceQuery::RejectInsert), false);
        },
        [&](const std::exception& e) { m_log.write(2, QStringLiteral("Error in TdmQAV.Reject (%1)").arg(what(e))); });
}

// Only queues the route, without m_lock and without the database; true means accepted, not
// written. Any later write, a read of a queue row or the committer puts it into a transaction, and
// if that fails it is queued again.
bool ServiceDataModule::updateRouteToClientID(int hubrixId, int userId, const QString& armId)
{
    {
        std::lock_guard<std::mutex> guard(m_routeLock);
        m_routes.push_back(PendingRoute{hubrixId, userId, armNumber(armId)});
        m_routeCount = int(m_routes.size());
    }
    m_groupCv.notify_all();
    return true;
}

// Lists the rows still to be delivered, after any commit in flight. The count comes first, and
// when it is 0 the id query is not run. On an error the list holds what was read until then.
QList<int> ServiceDataModule::getSuspendedMessages()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Trace t(m_log, "TdmQAV.GetSuspendedMessages");
    fence();
    QList<int> out;
    ServiceDbQuery* query = nullptr;
    try {
        // Bound in this order to STATUS1 to STATUS4, the same for the count and for the ids.
        const char* st[] = {"NEW", "SUSPENDED", "REJECTED", "DIRECT"};
        query = q(int(ServiceQuery::PendingCount));
        int count = 0;
        {
            Closer c{query};
            for (int i = 0; i < 4; ++i)
                query->setParam(QStringLiteral("STATUS%1").arg(i + 1), QString::fromLatin1(st[i]));
            run(int(ServiceQuery::PendingCount), true);
            count = query->eof() ? 0 : integer(query->value(0));
        }
        if (count <= 0)
            return out;
        query = q(int(ServiceQuery::PendingIds));
        Closer c{query};
        for (int i = 0; i < 4; ++i)
            query->setParam(QStringLiteral("STATUS%1").arg(i + 1), QString::fromLatin1(st[i]));
        run(int(ServiceQuery::PendingIds), true);
        for (; !query->eof(); query->next())
            out << integer(query->value(0));
    } catch (const std::exception& e) {
        m_log.write(1, QStringLiteral("TdmQAV.GetSuspendedMessages (%1)").arg(what(e)));
        m_log.write(1, describeQuery(query));
    }
    return out;
}

// An error is logged and gives 0, so it looks like "none" to the caller.
int ServiceDataModule::getBadMessagesCount()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Trace t(m_log, "TdmQAV.GetBadMessagesCount");
    fence();
    try {
        ServiceDbQuery* query = q(int(ServiceQuery::StatusCount));
        Closer c{query};
        query->setParam("STATUS", QStringLiteral("BAD"));
        run(int(ServiceQuery::StatusCount), true);
        return query->eof() ? 0 : integer(query->value(0));
    } catch (const std::exception& e) {
        m_log.write(1, QStringLiteral("TdmQAV.GetBadMessagesCount (%1)").arg(what(e)));
        return 0;
    }
}

// The count takes m_lock a second time, which the recursive lock allows, and makes the fence for
// both reads. When it is 0, also after an error, the ids are not read.
QList<int> ServiceDataModule::getBadMessages()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Trace t(m_log, "TdmQAV.GetBadMessages");
    QList<int> out;
    if (getBadMessagesCount() <= 0)
        return out;
    try {
        ServiceDbQuery* query = q(int(ServiceQuery::StatusIds));
        Closer c{query};
        query->setParam("STATUS1", QStringLiteral("BAD"));
        run(int(ServiceQuery::StatusIds), true);
        for (; !query->eof(); query->next())
            out << integer(query->value(0));
    } catch (const std::exception& e) {
        m_log.write(1, QStringLiteral("TdmQAV.GetBadMessages (%1)").arg(what(e)));
    }
    return out;
}

// Maps user ids to types by the same rule as login(): a number is used as it is, and a name goes
// through userTypeOf(). An error leaves the map with the users read so far.
QHash<int, int> ServiceDataModule::userTypes()
{
    std::lock_guard<std::recursive_mutex> guard(m_secLock);
    QHash<int, int> out;
    try {
        ServiceDbQuery* query = q(UserTypes);
        Closer c{query};
        run(UserTypes, true);
        for (; !query->eof(); query->next()) {
            const QString type = text(query->value(1)).trimmed().toUpper();
            bool numeric = false;
            const int code = type.toInt(&numeric);
            out.insert(integer(query->value(0)), numeric ? code : userTypeOf(type));
        }
    } catch (const std::exception& e) {
        m_log.write(2, QStringLiteral("Error reading user types (%1)").arg(what(e)));
    }
    return out;
}

// Gives the users who have a decline recorded for this row. It makes no fence itself; reject() has
// done so before it calls this. An error is logged and not thrown, and the set then holds what was
// read.
QSet<int> ServiceDataModule::decliners(int hubrixId)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    QSet<int> out;
    try {
        ServiceDbQuery* query = q(Decliners);
        Closer c{query};
        query->setParam("HUBRIX_ID", hubrixId);
        run(Decliners, true);
        for (; !query->eof(); query->next())
            out.insert(integer(query->value(0)));
    } catch (const std::exception& e) {
        m_log.write(2, QStringLiteral("Error reading the declines of HubrixID=%1 (%2)").arg(hubrixId).arg(what(e)));
    }
    return out;
}

} // namespace qav
