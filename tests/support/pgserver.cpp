/*
 * Finds the test run's PostgreSQL cluster through its conninfo file and makes a database in it for
 * one test. PgServer reads and parses that file once; afterwards it holds either a connection
 * string or the reason for having none, and builds the strings for single databases from the
 * parsed host, port and user. PgDatabase creates its database on construction and drops it on
 * destruction, each time through runAdmin, which opens a connection for the one statement.
 * Failures are kept as text, so that a test can skip with them.
 */
#include "support/pgserver.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <libpq-fe.h>
#include <unistd.h>

namespace qav::test {

namespace {
QString quoteConnValue(const QString& v)
{
    QString s = v;
    // Backslashes are doubled first; the other way round, the ones added before quotes would be
    // doubled too. For example, a'b\c becomes 'a\'b\\c'.
    s.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + s + QLatin1Char('\'');
}

// Runs one statement on the maintenance database; answers the error text ('' on success).
QString runAdmin(const QString& conninfo, const QString& sql)
{
    PGconn* c = PQconnectdb(conninfo.toUtf8().constData());
    QString err;
    if (PQstatus(c) != CONNECTION_OK) {
        err = QString::fromUtf8(PQerrorMessage(c)).trimmed();
    } else {
        PGresult* r = PQexec(c, sql.toUtf8().constData());
        if (PQresultStatus(r) != PGRES_COMMAND_OK)
            err = QString::fromUtf8(PQresultErrorMessage(r)).trimmed();
        PQclear(r);
    }
    // PQconnectdb hands back an object for a failed connection as well, so both branches end here.
    PQfinish(c);
    return err;
}
} // namespace

PgServer::PgServer(const QString& dir)
{
#ifdef QAV_PG_DIR
    const QString d = dir.isEmpty() ? QStringLiteral(QAV_PG_DIR) : dir;
#else
    const QString d = dir;
#endif
    QFile f(d + QStringLiteral("/conninfo"));
    if (!f.open(QIODevice::ReadOnly)) {
        m_reason = QStringLiteral("no test cluster (%1 missing; run the tests through ctest, "
                                  "and install postgresql)").arg(f.fileName());
        return;
    }
    m_conninfo = QString::fromUtf8(f.readAll()).trimmed();
    char* errmsg = nullptr;
    PQconninfoOption* opts = PQconninfoParse(m_conninfo.toUtf8().constData(), &errmsg);
    if (!opts) {
        m_reason = QStringLiteral("unreadable conninfo: ") + QString::fromUtf8(errmsg ? errmsg : "");
        PQfreemem(errmsg);
        // available() goes by this string, so unparsable text must not stay in it.
        m_conninfo.clear();
        return;
    }
    // The array ends at a null keyword, and options that were not given have a null value. A host
    // wins over a hostaddr in either order: it overwrites, while hostaddr only fills an empty
    // m_host.
    for (PQconninfoOption* o = opts; o->keyword; ++o) {
        if (!o->val)
            continue;
        const QByteArray k = o->keyword;
        if (k == "host" || (k == "hostaddr" && m_host.isEmpty()))
            m_host = QString::fromUtf8(o->val);
        else if (k == "port")
            m_port = QByteArray(o->val).toInt();
        else if (k == "user")
            m_user = QString::fromUtf8(o->val);
    }
    PQconninfoFree(opts);
    if (m_port == 0)
        m_port = 5432;
}

QString PgServer::conninfo(const QString& database) const
{
    return QStringLiteral("host=%1 port=%2 user=%3 dbname=%4")
        .arg(quoteConnValue(m_host)).arg(m_port).arg(quoteConnValue(m_user), quoteConnValue(database));
}

QString PgServer::adoConnectionString(const QString& database) const
{
    return QStringLiteral("Provider=PostgreSQL;Data Source=%1:%2;User ID=%3;Password=;Initial Catalog=%4")
        .arg(m_host).arg(m_port).arg(m_user, database);
}

PgDatabase::PgDatabase(const QString& dir) : m_server(dir)
{
    if (!m_server.available()) {
        m_reason = m_server.skipReason();
        return;
    }
    static QAtomicInt counter;
    // The process id separates test executables running at once, the counter separates objects
    // within one process, and the milliseconds make a clash with a leftover from a reused process
    // id unlikely. Lower-case letters, digits and underscores need no SQL quoting.
    const QString name = QStringLiteral("qavtest_%1_%2_%3")
                             .arg(::getpid())
                             .arg(QDateTime::currentMSecsSinceEpoch() % 100000000)
                             .arg(counter.fetchAndAddRelaxed(1));
    const QString err = runAdmin(m_server.conninfo(), QStringLiteral("CREATE DATABASE %1").arg(name));
    if (!err.isEmpty()) {
        m_reason = QStringLiteral("CREATE DATABASE failed: ") + err;
        return;
    }
    // Set only after success, because ok() and the destructor take a non-empty name to mean that
    // the database exists.
    m_name = name;
}

PgDatabase::~PgDatabase()
{
    if (!m_name.isEmpty())
        runAdmin(m_server.conninfo(), QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name));
}

} // namespace qav::test
