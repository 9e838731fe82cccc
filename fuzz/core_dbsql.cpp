// Statement and filter texts from anywhere: the parameter parser, the Jet rewrite for both
// engines and the filter parser answer or raise DbError, and SQLite accepts or refuses the
// rewritten text (prepared only, never run).
#include "core/db/ado.h"
#include "core/db/dataset.h"
#include "core/db/jetsql.h"

#include <cstddef>
#include <cstdint>
#include <sqlite3.h>

// Sends one text down two independent paths. The parameter parser's output, not the raw text, goes
// through the Jet rewrite once per dialect, and the SQLite result is prepared on a connection
// shared by all inputs. The raw text then becomes the filter of a fresh dataset. A DbError from a
// rewrite or from the filter is swallowed, so the steps after it still run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static sqlite3* db = [] {
        sqlite3* d = nullptr;
        sqlite3_open(":memory:", &d);
        sqlite3_exec(d, "CREATE TABLE t (a INTEGER, b TEXT, d TIMESTAMP)", nullptr, nullptr, nullptr);
        qav::registerJetFunctionsSqlite(d);
        return d;
    }();
    if (size > 4096) return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QStringList names;
    const QString parsed = qav::TParameters::ParseSQL(text, &names);
    // More marks than names pass, since the input may hold question marks of its own.
    if (parsed.count(QLatin1Char('?')) < names.size()) __builtin_trap();
    for (qav::SqlDialect d : {qav::SqlDialect::SQLite, qav::SqlDialect::PostgreSQL}) {
        try {
            // Starts below zero so that a rewrite that returns without setting the count is caught
            // too.
            int n = -1;
            const QString native = qav::jetToNative(parsed, d, &n);
            if (n < 0) __builtin_trap();
            if (d == qav::SqlDialect::SQLite) {
                sqlite3_stmt* st = nullptr;
                const QByteArray b = native.toUtf8();
                sqlite3_prepare_v2(db, b.constData(), int(b.size()), &st, nullptr);
                // A refused text leaves st null, which sqlite3_finalize accepts.
                sqlite3_finalize(st);
            }
        } catch (const qav::DbError&) {
        }
    }
    qav::TDataSet ds;
    ds.AddField(QStringLiteral("A"), qav::ftInteger);
    ds.AddField(QStringLiteral("B"), qav::ftString, 20);
    ds.Open();
    // One posted record, so the filter has a row to be tested on.
    ds.Append();
    ds.Fields(0)->SetAsInteger(1);
    ds.Fields(1)->SetAsString(QStringLiteral("x"));
    ds.Post();
    try {
        ds.SetFilter(text);
        ds.SetFiltered(true);
        (void)ds.RecordCount();
    } catch (const qav::DbError&) {
    }
    return 0;
}
