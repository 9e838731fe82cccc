// The service's DDL applies cleanly, twice, on both engines, and the prepared texts are
// the fixed statements with the kind's date function.
#include "service/db/preparedsql.h"
#include "service/schema/serviceschema.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

using namespace qav;

// Four semicolons, of which two end a statement: the one in the leading comment and the one inside
// 'x;y' must not split. The trailing comment and blank lines after the last terminator must not
// become a third entry.
TEST(ServiceDbSchema, SplitsStatementsOutsideQuotesAndComments)
{
    const QStringList s = splitSqlScript("-- a; comment\nCREATE TABLE T (A VARCHAR(1));\n"
                                         "INSERT INTO T VALUES ('x;y'); -- tail\n\n");
    // The terminating semicolon is stripped from each piece, so the texts can go to the engine
    // singly.
    ASSERT_EQ(s.size(), 2);
    EXPECT_EQ(s[1], "INSERT INTO T VALUES ('x;y')");
}

// Main and Security go into the same file, and the second round runs over what the first left. So
// each statement has to tolerate tables and rows that already exist.
TEST(ServiceDbSchema, AppliesTwiceOnSqlite)
{
    QTemporaryDir dir;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(dir.filePath("s.db")).constData(), &db), SQLITE_OK);
    for (int round = 0; round < 2; ++round) {
        for (ServiceSchema which : {ServiceSchema::Main, ServiceSchema::Security}) {
            const QStringList stmts = serviceSchemaStatements(which, SchemaEngine::SQLite);
            ASSERT_FALSE(stmts.isEmpty());
            for (const QString& s : stmts) {
                char* err = nullptr;
                ASSERT_EQ(sqlite3_exec(db, s.toUtf8().constData(), nullptr, nullptr, &err), SQLITE_OK)
                    << s.toStdString() << ": " << (err ? err : "");
            }
        }
    }
    sqlite3_stmt* st = nullptr;
    // Counting after both rounds shows that the seed rows were not inserted again: a second plain
    // insert would give 2 and 14 here instead of 1 and 7.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT (SELECT Count(*) FROM DUAL), (SELECT Count(*) FROM USER_TYPES)", -1, &st,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 1);
    EXPECT_EQ(sqlite3_column_int(st, 1), 7);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// Needs a running cluster whose connection string is in the conninfo file; without that file the
// test is skipped, not failed.
TEST(ServiceDbSchema, AppliesTwiceOnPostgres)
{
    QFile f(QAV_PG_DIR "/conninfo");
    if (!f.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "no PostgreSQL test cluster (" QAV_PG_DIR "/conninfo missing)";
    const QByteArray conninfo = f.readAll().trimmed();
    PGconn* admin = PQconnectdb(conninfo.constData());
    ASSERT_EQ(PQstatus(admin), CONNECTION_OK) << PQerrorMessage(admin);
    // The process id in the name keeps test processes that run side by side on one cluster apart.
    // The DROP before the CREATE clears a database left under the same name by a run that did not
    // reach its end.
    const QByteArray dbName = "svc_schema_" + QByteArray::number(qint64(getpid()));
    PQclear(PQexec(admin, ("DROP DATABASE IF EXISTS " + dbName).constData()));
    PGresult* r = PQexec(admin, ("CREATE DATABASE " + dbName).constData());
    ASSERT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(admin);
    PQclear(r);
    // A second connection into the new database; admin stays on its own, because a database cannot
    // be dropped from a session inside it.
    PGconn* db = PQconnectdb((conninfo + " dbname=" + dbName).constData());
    ASSERT_EQ(PQstatus(db), CONNECTION_OK) << PQerrorMessage(db);
    for (int round = 0; round < 2; ++round) {
        for (ServiceSchema which : {ServiceSchema::Main, ServiceSchema::Security}) {
            for (const QString& s : serviceSchemaStatements(which, SchemaEngine::PostgreSQL)) {
                PGresult* res = PQexec(db, s.toUtf8().constData());
                // EXPECT, not ASSERT: a failing statement is reported with its text and the
                // remaining ones still run. A statement that returned rows would fail too, as its
                // status would be PGRES_TUPLES_OK.
                EXPECT_EQ(PQresultStatus(res), PGRES_COMMAND_OK) << s.toStdString() << ": " << PQerrorMessage(db);
                PQclear(res);
            }
        }
    }
    // The ORACLE and MSSQL kinds draw ids on this engine without the data layer's help.
    for (int kind : {int(DkOracle), int(DkMssql)}) {
        // A Single plan is one SELECT that yields the id itself, so running the same text twice
        // must give two rising numbers.
        const NextIdPlan p = nextIdPlan(kind, ServiceDbEngine::PostgreSQL, SeqHubrix);
        ASSERT_EQ(p.form, NextIdPlan::Single);
        PGresult* a = PQexec(db, p.select.toUtf8().constData());
        PGresult* b = PQexec(db, p.select.toUtf8().constData());
        ASSERT_EQ(PQresultStatus(a), PGRES_TUPLES_OK) << PQerrorMessage(db);
        EXPECT_LT(atoll(PQgetvalue(a, 0, 0)), atoll(PQgetvalue(b, 0, 0)));
        PQclear(a);
        PQclear(b);
    }
    // Closed before the DROP, since PostgreSQL refuses to drop a database that still has sessions.
    PQfinish(db);
    PQclear(PQexec(admin, ("DROP DATABASE IF EXISTS " + dbName).constData()));
    PQfinish(admin);
}

TEST(ServicePreparedSql, DateFunctionAndBracketsFollowTheKind)
{
    struct Case { int kind; const char* now; };
    // An unrecognised kind shares SYSDATE with Oracle.
    const Case cases[] = {{DkAccess, "NOW()"}, {DkMssql, "GETDATE()"}, {DkOracle, "SYSDATE"}, {DkOther, "SYSDATE"}};
    for (const Case& c : cases) {
        EXPECT_EQ(serviceQueryText(ServiceQuery::DbNow, c.kind).sql, QString("SELECT %1 FROM DUAL").arg(c.now));
        EXPECT_TRUE(serviceQueryText(ServiceQuery::HubrixInsert, c.kind).sql.contains(QString(":SUBJECT, %1, :STATUS").arg(c.now)));
        EXPECT_TRUE(serviceQueryText(ServiceQuery::RejectInsert, c.kind).sql.endsWith(QString("%1 )").arg(c.now)));
        // Only the Access kind puts the column name in brackets.
        EXPECT_EQ(serviceQueryText(ServiceQuery::SetPassword, c.kind).sql.contains("[PASSWORD]"), c.kind == DkAccess);
    }
    const QList<ServiceQueryText> all = serviceQueryTexts(DkAccess);
    ASSERT_EQ(all.size(), 23);
    EXPECT_STREQ(all.first().name, "qLoginCount");
    EXPECT_STREQ(all.last().name, "qStatusIds");
    // The list order is part of the contract: entries 0 to 7 belong to the Security connection and
    // 8 to 22 to Main, so a query inserted in the wrong group shifts the boundary.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(all[i].connection, ServiceConnection::Security) << all[i].name;
    for (int i = 8; i < 23; ++i)
        EXPECT_EQ(all[i].connection, ServiceConnection::Main) << all[i].name;
    EXPECT_EQ(serviceQueryText(ServiceQuery::CompletePair, 2).sql, serviceQueryText(ServiceQuery::RejectPair, 2).sql);
}

// Kind names are trimmed and matched without regard to case, and an unknown name becomes DkOther.
// The id plan depends on kind and engine together: Oracle gets Jet on SQLite but a nextval select
// on PostgreSQL, with the sequence name in lower case.
TEST(ServicePreparedSql, KindsAndNextIdPlans)
{
    EXPECT_EQ(serviceDbKindOf(" access "), DkAccess);
    EXPECT_EQ(serviceDbKindOf("Oracle"), DkOracle);
    EXPECT_EQ(serviceDbKindOf("MSSQL"), DkMssql);
    EXPECT_EQ(serviceDbKindOf("DB2"), DkOther);
    EXPECT_EQ(nextIdPlan(DkAccess, ServiceDbEngine::SQLite, SeqHubrix).form, NextIdPlan::Jet);
    EXPECT_EQ(nextIdPlan(DkAccess, ServiceDbEngine::PostgreSQL, SeqHubrix).form, NextIdPlan::Jet);
    EXPECT_EQ(nextIdPlan(DkOracle, ServiceDbEngine::SQLite, SeqHubrix).form, NextIdPlan::Jet);
    EXPECT_EQ(nextIdPlan(DkOther, ServiceDbEngine::PostgreSQL, SeqHubrix).form, NextIdPlan::None);
    EXPECT_EQ(nextIdPlan(DkOracle, ServiceDbEngine::PostgreSQL, SeqHubrixStat).select,
              "SELECT nextval('seq_qavor_hubrix_stat')");
}
