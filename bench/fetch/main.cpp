// Opening 100,000 rows into a recordset, against the bare engine loops over the same rows:
// sqlite3_step on SQLite, one PQexec with PQgetvalue on PostgreSQL (a throwaway cluster
// started with tests/support/pgcluster.sh; skipped with a message when it cannot start).
// The two sides run alternately, one warm-up run each and then fifteen timed runs each (or
// as many as given), so that a load on the machine falls on both alike; medians are printed,
// and the spread of the ratio of each pair of runs beside them.
//
//   build/bench/fetch/bench_fetch [rows [runs [sqlite|postgresql]]]
#include "bench/median.h"
#include "core/db/adodataset.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>
#include <libpq-fe.h>
#include <sqlite3.h>

using namespace qav;

using qav::bench::median;

namespace {

int g_rounds = 15;
const char* kSelect = "SELECT id, name, amount, created FROM t ORDER BY id";

qint64 adoFetch(TADOConnection& conn)
{
    TADOQuery q;
    q.SetConnection(&conn);
    q.SQL().SetText(QString::fromLatin1(kSelect));
    q.Open();
    qint64 sum = 0;
    // Touch the values the way a caller does: through the fields.
    TField* id = q.Fields(0);
    for (q.First(); !q.Eof(); q.Next()) sum += id->AsInteger();
    return sum + q.RecordCount();
}

struct Timing {
    double bare = 0, ours = 0;
    double lowRatio = 0, highRatio = 0;  // of the runs taken in pairs
};

double msOf(const std::function<void()>& f)
{
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e6;
}

// bare and ours alternately: one warm-up run each, then g_rounds timed runs each.
Timing alternate(const std::function<void()>& bare, const std::function<void()>& ours)
{
    bare();
    ours();
    std::vector<double> b, o, r;
    for (int i = 0; i < g_rounds; ++i) {
        // Which side goes first alternates too, so neither always runs on the other's warm cache.
        if (i % 2 == 0) { b.push_back(msOf(bare)); o.push_back(msOf(ours)); }
        else { o.push_back(msOf(ours)); b.push_back(msOf(bare)); }
        r.push_back(o.back() / b.back());
    }
    Timing t;
    t.bare = median(b);
    t.ours = median(o);
    t.lowRatio = *std::min_element(r.begin(), r.end());
    t.highRatio = *std::max_element(r.begin(), r.end());
    return t;
}

void report(const char* engine, const Timing& t, int rows)
{
    std::printf("%-10s bare %8.1f ms   recordset %8.1f ms   ratio %.2f (goal <= 1.50)   pairs %.2f-%.2f   (%d rows, median of %d)\n",
                engine, t.bare, t.ours, t.ours / t.bare, t.lowRatio, t.highRatio, rows, g_rounds);
}

void benchSqlite(int rows)
{
    QTemporaryDir dir;
    const QByteArray file = dir.filePath(QStringLiteral("bench.db")).toUtf8();
    sqlite3* db = nullptr;
    // Opened as the recordset's engine opens its connection (no per-call mutex), so the bare
    // loop pays no locking that ours is spared.
    sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(40), amount DOUBLE PRECISION, created TIMESTAMP);"
                     "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1, ?2, ?3, ?4)", -1, &ins, nullptr);
    for (int i = 1; i <= rows; ++i) {
        const QByteArray name = QByteArray("customer number ") + QByteArray::number(i);
        sqlite3_bind_int(ins, 1, i);
        sqlite3_bind_text(ins, 2, name.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(ins, 3, i * 1.25);
        sqlite3_bind_text(ins, 4, "2024-03-05 10:20:30", -1, SQLITE_STATIC);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);

    TADOConnection conn;
    conn.SetConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + QString::fromUtf8(file));
    conn.Open();
    qint64 check = 0, got = 0;
    const Timing t = alternate([&] {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, kSelect, -1, &st, nullptr);
        qint64 sum = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            sum += sqlite3_column_int64(st, 0);
            sum += sqlite3_column_bytes(st, 1);  // reads the text
            sum += qint64(sqlite3_column_double(st, 2));
            sum += sqlite3_column_bytes(st, 3);
        }
        sqlite3_finalize(st);
        check = sum;
    }, [&] { got = adoFetch(conn); });
    conn.Close();
    sqlite3_close(db);
    Q_UNUSED(check);
    if (got != qint64(rows) * (rows + 1) / 2 + rows) std::printf("SQLite: wrong checksum\n");
    report("SQLite", t, rows);
}

void benchPostgres(int rows)
{
    QTemporaryDir dir;
    // The cluster runs as the postgres user when this runs as root: it must reach the folder.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    const QString clusterDir = dir.filePath(QStringLiteral("pg"));
    const QString script = QStringLiteral(QAV_SOURCE_DIR "/tests/support/pgcluster.sh");
    QProcess::execute(QStringLiteral("bash"), {script, QStringLiteral("start"), clusterDir});
    QFile info(clusterDir + QStringLiteral("/conninfo"));
    if (!info.open(QIODevice::ReadOnly)) {
        std::printf("PostgreSQL: skipped (no cluster could be started: is postgresql installed?)\n");
        return;
    }
    const QByteArray conninfo = info.readAll().trimmed();
    PGconn* c = PQconnectdb(conninfo.constData());
    if (PQstatus(c) != CONNECTION_OK) {
        std::printf("PostgreSQL: skipped (%s)\n", PQerrorMessage(c));
        PQfinish(c);
        QProcess::execute(QStringLiteral("bash"), {script, QStringLiteral("stop"), clusterDir});
        return;
    }
    const QByteArray fill = "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(40), amount DOUBLE PRECISION, created TIMESTAMP);"
                            "INSERT INTO t SELECT g, 'customer number ' || g, g * 1.25, TIMESTAMP '2024-03-05 10:20:30' "
                            "FROM generate_series(1, " + QByteArray::number(rows) + ") g; ANALYZE t";
    PQclear(PQexec(c, fill.constData()));

    // host=... port=... user=... dbname=... to an ADO connection string.
    QString host, port, user;
    for (const QByteArray& kv : conninfo.split(' ')) {
        const int eq = kv.indexOf('=');
        const QByteArray k = kv.left(eq), v = kv.mid(eq + 1);
        if (k == "host") host = QString::fromUtf8(v);
        if (k == "port") port = QString::fromUtf8(v);
        if (k == "user") user = QString::fromUtf8(v);
    }
    TADOConnection conn;
    conn.SetConnectionString(QStringLiteral("Provider=PostgreSQL;Data Source=%1:%2;User ID=%3;Initial Catalog=postgres").arg(host, port, user));
    conn.Open();
    qint64 got = 0;
    const Timing t = alternate([&] {
        PGresult* r = PQexec(c, kSelect);
        qint64 sum = 0;
        const int n = PQntuples(r);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < 4; ++j) sum += PQgetlength(r, i, j) + (PQgetvalue(r, i, j)[0] != 0);
        PQclear(r);
        (void)sum;
    }, [&] { got = adoFetch(conn); });
    if (got != qint64(rows) * (rows + 1) / 2 + rows) std::printf("PostgreSQL: wrong checksum\n");
    report("PostgreSQL", t, rows);
    conn.Close();
    PQfinish(c);
    QProcess::execute(QStringLiteral("bash"), {script, QStringLiteral("stop"), clusterDir});
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    if (argc > 2) g_rounds = std::max(1, atoi(argv[2]));
    const QByteArray only = argc > 3 ? QByteArray(argv[3]) : QByteArray();
    if (only.isEmpty() || only == "sqlite") benchSqlite(rows);
    if (only.isEmpty() || only == "postgresql") benchPostgres(rows);
    return 0;
}
