// Jet's "+" on SQLite: a sum over rows of "a + b" (two columns, whose type only the row tells,
// so the data layer's plus function decides) and of "a + 1" (beside a number: the engine's own
// arithmetic), against the engine's "+" on the same rows (median of five runs each).
//
//   build/bench/jetplus/bench_jetplus [rows]
#include "bench/median.h"
#include "core/db/jetsql.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <sqlite3.h>

namespace {

qint64 sum(sqlite3* db, const QByteArray& sql)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql.constData(), sqlite3_errmsg(db));
        std::exit(1);
    }
    qint64 r = 0;
    while (sqlite3_step(st) == SQLITE_ROW)
        r += sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::max(1, atoi(argv[1])) : 200000;
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    qav::registerJetFunctionsSqlite(db);
    sqlite3_exec(db, "CREATE TABLE t (a INTEGER, b INTEGER)", nullptr, nullptr, nullptr);
    const QByteArray fill = "WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < "
        + QByteArray::number(rows) + ") INSERT INTO t SELECT i, i * 2 FROM g";
    sqlite3_exec(db, fill.constData(), nullptr, nullptr, nullptr);

    struct Peer {
        const char* name;
        QString jet;
    } peers[] = {{"a + b (two columns)", QStringLiteral("SELECT sum(a + b) FROM t")},
                 {"a + 1 (beside a number)", QStringLiteral("SELECT sum(a + 1) FROM t")}};
    for (const Peer& p : peers) {
        const QByteArray ours = qav::jetToNative(p.jet, qav::SqlDialect::SQLite).toUtf8();
        const QByteArray engine = p.jet.toUtf8();
        qint64 a = 0, b = 0;
        const double oursMs = qav::bench::median([&] { a = sum(db, ours); });
        const double engineMs = qav::bench::median([&] { b = sum(db, engine); });
        std::printf("%-26s data layer %7.2f ms (%s), engine %7.2f ms, ratio %.2fx%s\n", p.name, oursMs,
                    ours.constData(), engineMs, oursMs / engineMs, a == b ? "" : " (DIFFERENT SUMS)");
    }
    sqlite3_close(db);
    return 0;
}
