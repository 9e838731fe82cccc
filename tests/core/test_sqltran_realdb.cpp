// Translated Oracle queries run through the data layer's Jet SQL, on SQLite and on PostgreSQL,
// and return the rows of hand-written SQLite queries over the same small schema.
#include "core/db/ado.h"
#include "core/db/directdb.h"
#include "core/sqltran/translatequery.h"
#include "tests/core/test_sqltran_support.h"
#include "support/pgserver.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <sqlite3.h>

using namespace qav;
using namespace qav::test;

namespace {

// Values as text, so that both sides compare alike: integral numbers without a fraction,
// dates as ISO text, Null as "<null>".
QString normal(const QVariant& v)
{
    // Null is tested first because its text form is empty: without this branch an unmatched row of
    // an outer join would look the same as a column that holds an empty text.
    if (isNull(v))
        return QStringLiteral("<null>");
    // The time is written even at midnight, so a date with a time and a plain date of the same day
    // give the same 19 characters, for example "2024-02-01 00:00:00".
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // A value without a time part gets a fixed midnight, which is the form the hand-written
    // queries build with || ' 00:00:00'.
    if (v.typeId() == QMetaType::QDate)
        return v.toDate().toString(QStringLiteral("yyyy-MM-dd 00:00:00"));
    bool ok = false;
    // The number is read from the text form, so integers, doubles and numeric texts take one path;
    // ok stays false for a text such as 'Anna', which then falls through to the last return
    // unchanged.
    const double d = v.toString().toDouble(&ok);
    // A double 80.0 and an integer 80 both become "80", while 120.5 fails the integral test and
    // keeps its fraction. Texts are kept out here, because '007' also reads as a number and would
    // lose its zeros.
    if (ok && v.typeId() != QMetaType::QString && d == qint64(d))
        return QString::number(qint64(d));
    const QString s = v.toString();
    // A text is shortened only if it shows a decimal point: "80.0" becomes "80", but the padded
    // '007' stays as it is, which the lpad cases depend on.
    if (ok && d == qint64(d) && s.contains(QLatin1Char('.')))
        return QString::number(qint64(d));
    return s;
}

// The test parameter. It decides where the translated query runs; the expected rows come from
// SQLite under both values.
enum class DbEngine { SQLite, PostgreSQL };

// %1 and %2 are filled by QString::arg, with the type of a fractional number and the type of a
// date, since these differ between the engines. A further column whose type differs needs its own
// placeholder and a value in both arg calls of SetUp.
const char* const kSchema = R"(
    CREATE TABLE cities (id INTEGER PRIMARY KEY, name TEXT);
    CREATE TABLE clients (id INTEGER PRIMARY KEY, name TEXT, city_id INTEGER, active INTEGER, note TEXT);
    CREATE TABLE orders (id INTEGER PRIMARY KEY, client_id INTEGER, total %1, kind TEXT, created %2);
    CREATE TABLE depts (id INTEGER PRIMARY KEY, parent_id INTEGER, name TEXT);
    CREATE TABLE loops (id INTEGER PRIMARY KEY, parent_id INTEGER);
)";
// The rows carry the edge cases: client 3 has no city and an empty note, client 5 has no name,
// neither has orders, and order 5 belongs to a client 9 that does not exist. Orders 1, 4 and 5
// fall on the last day of a month. Departments reach six levels, and the three rows of loops form
// a ring. Several expected results are stated as literals, so a changed row here means changed
// cases below.
const char* const kData = R"(
    INSERT INTO cities VALUES (1, 'Moscow'), (2, 'Berlin'), (3, 'Oslo');
    INSERT INTO clients VALUES (1, 'Anna', 1, 1, 'vip'), (2, 'Boris', 2, 1, NULL), (3, 'Clara', NULL, 0, ''),
                               (4, 'Dmitri', 1, 1, 'new'), (5, NULL, 3, 1, NULL);
    INSERT INTO orders VALUES (1, 1, 120.5, 'A', '2024-01-31 10:00:00'), (2, 1, 80, 'B', '2024-02-15 00:00:00'),
                              (3, 2, 300, 'A', '2023-12-01 08:30:00'), (4, 4, 99.5, 'B', '2024-03-31 00:00:00'),
                              (5, 9, 10, 'A', '2024-02-29 00:00:00');
    INSERT INTO depts VALUES (1, NULL, 'Board'), (2, 1, 'Sales'), (3, 1, 'IT'), (4, 2, 'North'), (5, 4, 'Moscow'),
                             (6, 5, 'Centre'), (7, 6, 'Desk'), (8, NULL, 'Audit'), (10, 3, 'Support');
    INSERT INTO loops VALUES (1, 3), (2, 1), (3, 2);
)";

// GoogleTest builds a new fixture for each test and engine, so each starts from a fresh directory
// and fresh tables. That matters because one test inserts a city, which would otherwise show up in
// the union and sequence cases.
class SQLTranRealDb : public ::testing::TestWithParam<DbEngine> {
protected:
    // The order counts: the SQLite file is filled and closed, the connection string is chosen, the
    // data layer connects, the translator is installed, and only then can the PostgreSQL tables be
    // created, because that goes through the open connection. A failed ASSERT or a skip leaves
    // this method early; the test body is then not run, but TearDown still is.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath(QStringLiteral("tran.db"));
        tranSettings().logLevel = -1;
        tranSettings().loaded = true;
        // The hand-written queries always run on this SQLite file.
        sqlite3* db = nullptr;
        // The directory is new, so this call creates the file.
        ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
        // Only the schema passes through arg; the data is appended afterwards, so a percent sign
        // in a row would not be taken for a placeholder. With REAL, the total 80 is stored as
        // 80.0, which normal() evens out. Dates are kept as ISO text, whose alphabetical order is
        // also the order in time, so plain comparisons with '2024-02-01' work.
        const QByteArray ddl = (QString::fromLatin1(kSchema).arg(QStringLiteral("REAL"), QStringLiteral("TEXT"))
                                + QString::fromLatin1(kData)).toUtf8();
        // One call runs the whole script and stops at the first statement that fails. The error
        // text belongs to the connection, so it is read before the close.
        ASSERT_EQ(sqlite3_exec(db, ddl.constData(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
        QString connection = QStringLiteral("Provider=SQLite;Data Source=") + file;
        // PostgreSQL only replaces the connection string. The SQLite file built above stays in use
        // as the source of the expected rows.
        if (GetParam() == DbEngine::PostgreSQL) {
            // The database object is created before the connection and has to outlive it, hence a
            // member and not a local variable.
            pg = std::make_unique<PgDatabase>();
            if (!pg->ok())
                GTEST_SKIP() << "PostgreSQL: " << pg->skipReason().toStdString();
            // Reached only with a usable server, as the skip above returns from SetUp: a machine
            // without PostgreSQL reports these tests as skipped, not as failed.
            connection = pg->adoConnectionString();
        }
        // The type is ORACLE for both engines, although the connection string names another one:
        // it describes the SQL that the tests hand over, not the database that answers.
        ConnectDatabase(nullptr, QString(), QString(), QStringLiteral("ORACLE"), connection);
        SetDatabaseType(QStringLiteral("ORACLE"));
        InstallSQLTranslator();
        // Both engines get the same rows from kData and differ only in the two column types. With
        // TIMESTAMP, PostgreSQL computes on real dates where SQLite works on text, so the date
        // cases exercise two different ways to the same result.
        if (GetParam() == DbEngine::PostgreSQL)
            ADOConnection()->ExecuteNative(
                QString::fromLatin1(kSchema).arg(QStringLiteral("DOUBLE PRECISION"), QStringLiteral("TIMESTAMP"))
                + QString::fromLatin1(kData));
    }
    void TearDown() override
    {
        // The hook is global to the process, so it is cleared here; otherwise tests that run later
        // would have their SQL translated too.
        setSqlTranslatorHook(nullptr);
        SetDatabaseType(QString());
        // The connection is closed before the PostgreSQL database object goes, since it was opened
        // from that object's connection string.
        DisconnectDatabase();
        // Under SQLite the pointer is empty and this does nothing.
        pg.reset();
    }

    // The rows of an Oracle query, translated and opened through the translating query.
    QStringList oracleRows(const QString& sql)
    {
        // The query is held by a unique_ptr, so it is released on the way out even when Translate
        // or Open throws, which the calling test expects to be possible.
        std::unique_ptr<TTranslateQuery> q(CreateTranslateQuery(nullptr));
        q->SQL().SetText(sql);
        // The lookup gives null for a query without this parameter, and only the metadata-shaped
        // case has :MIN. The value 50 must match the "o.total > 50" of its hand-written partner;
        // it drops order 5, whose total is 10, and keeps the other four.
        if (TParameter* p = q->Params().FindParam(QStringLiteral("MIN")))
            p->SetValue(QVariant(50));
        // Translation is asked for separately, ahead of Open, so that the translated text can be
        // kept before the engine has a chance to reject it.
        q->Translate();
        translated = q->SQL().Text();  // shown when the open fails
        q->Open();
        QStringList rows;
        // Rows are kept in the order in which they arrive and are not sorted here, so the
        // comparison checks the ORDER BY and the tree order of CONNECT BY as well.
        for (q->First(); !q->Eof(); q->Next()) {
            QStringList row;
            // Fields are read by position. Column names therefore play no part, and an alias on
            // one side needs no counterpart on the other.
            for (int i = 0; i < q->FieldCount(); ++i)
                row << normal(q->Fields(i)->Value());
            rows << row.join(QLatin1Char('|'));
        }
        // Taken again after the open, so that a mismatch of rows is reported with the text as it
        // stands at that point.
        translated = q->SQL().Text();
        return rows;
    }

    // The rows of a hand-written SQLite query, straight from SQLite.
    QStringList sqliteRows(const QString& sql)
    {
        sqlite3* db = nullptr;
        // A separate read-only connection keeps the expected side independent of the data layer,
        // and a hand-written query cannot change the data. EXPECT is used because ASSERT returns
        // without a value, which a function returning a list does not allow.
        EXPECT_EQ(sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        // Stays null when the statement cannot be prepared; finalizing a null statement is a
        // harmless no-op, so both paths share the cleanup below.
        sqlite3_stmt* st = nullptr;
        const QByteArray text = sql.toUtf8();
        QStringList rows;
        // A mistake in the hand-written SQL is reported with SQLite's own message. The list then
        // stays empty, which the caller's check for an empty result flags as well.
        if (sqlite3_prepare_v2(db, text.constData(), -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(db) << " in " << text.constData();
        } else {
            while (sqlite3_step(st) == SQLITE_ROW) {
                QStringList row;
                for (int i = 0; i < sqlite3_column_count(st); ++i) {
                    // SQLite types each value, not the column, so the type is asked for in each
                    // row: city_id is an integer for client 1 and Null for client 3.
                    switch (sqlite3_column_type(st, i)) {
                    case SQLITE_NULL: row << normal(QVariant()); break;
                    case SQLITE_INTEGER: row << normal(QVariant(qint64(sqlite3_column_int64(st, i)))); break;
                    // Doubles pass through normal() as the translated side does, so a total of
                    // 300.0 is compared as "300".
                    case SQLITE_FLOAT: row << normal(QVariant(sqlite3_column_double(st, i))); break;
                    // Texts are taken as they are. The created column ends up here, already in the
                    // ISO form that normal() gives to dates, and so do padded texts such as '007'.
                    default: row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
                    }
                }
                rows << row.join(QLatin1Char('|'));
            }
        }
        // The statement goes before the connection, because sqlite3_close refuses to close while a
        // statement is still open.
        sqlite3_finalize(st);
        sqlite3_close(db);
        return rows;
    }

    // Removes the directory and the database file when the fixture is destroyed. It is declared
    // first and is therefore destroyed last, after the members that may depend on it.
    QTemporaryDir dir;
    // Path of the SQLite file, set in SetUp and opened again by each call of sqliteRows.
    QString file;
    // The latest SQL after translation, left by oracleRows for the failure messages; it takes no
    // part in the comparison.
    QString translated;
    // Set only in the PostgreSQL runs.
    std::unique_ptr<PgDatabase> pg;
};

// One case: two queries that must give the same rows in the same order, with the same number of
// columns.
struct SameRows {
    const char* name;
    // Written in Oracle's dialect, in mixed case and with (+) joins. Where the result has more
    // than one row it needs an ORDER BY or a tree order, as the rows are compared in sequence.
    const char* oracle;
    // Either an equivalent query or the literal rows. In the CONNECT BY cases the path column
    // imitates Oracle's depth-first order: ids are padded to 30 digits, because as plain text '10'
    // would sort before '2'. Department 4 gets the path of 1, 2 and 4 and so comes after 2 and
    // before 3.
    const char* sqlite;
};

} // namespace

// Each case runs through oracleRows on the engine under test and through sqliteRows on the SQLite
// file, and the two lists must be equal.
TEST_P(SQLTranRealDb, TranslatedQueriesReturnTheRowsOfHandWrittenOnes)
{
    // Some expected queries work around SQLite itself. In "months and last day", orders 1 and 4
    // fall on a month's last day, where Oracle's ADD_MONTHS gives the last day of the next month:
    // 2024-01-31 becomes 2024-02-29. SQLite's '+1 month' would overflow to 2024-03-02, so for
    // these two the query goes to the start of the month, adds two months and takes one day off.
    // The other orders use the plain '+1 month'.
    const SameRows cases[] = {
        {"outer join", "SELECT C.NAME, O.TOTAL FROM CLIENTS C, ORDERS O WHERE C.ID = O.CLIENT_ID(+) AND C.ACTIVE = 1 "
                       "ORDER BY C.ID, O.ID",
         "SELECT c.name, o.total FROM clients c LEFT JOIN orders o ON o.client_id = c.id WHERE c.active = 1 "
         "ORDER BY c.id, o.id"},
        {"two outer joins", "select c.id, t.name, o.id oid from clients c, cities t, orders o "
                            "where c.city_id = t.id(+) and o.client_id(+) = c.id order by c.id, o.id",
         "SELECT c.id, t.name, o.id FROM clients c LEFT JOIN cities t ON t.id = c.city_id "
         "LEFT JOIN orders o ON o.client_id = c.id ORDER BY c.id, o.id"},
        {"outer join with a filter on the optional table",
         "select c.id, o.id oid from clients c, orders o where c.id = o.client_id(+) and o.kind(+) = 'A' order by c.id",
         "SELECT c.id, o.id FROM clients c LEFT JOIN orders o ON o.client_id = c.id AND o.kind = 'A' ORDER BY c.id"},
        {"inner and outer join", "select o.id, c.name, t.name city from orders o, clients c, cities t "
                                 "where o.client_id = c.id and c.city_id = t.id(+) order by o.id",
         "SELECT o.id, c.name, t.name FROM orders o JOIN clients c ON o.client_id = c.id "
         "LEFT JOIN cities t ON t.id = c.city_id ORDER BY o.id"},
        {"decode", "SELECT ID, DECODE(ACTIVE, 1, 'yes', 0, 'no', 'unknown') STATE, DECODE(CITY_ID, 1, 'M') FROM CLIENTS "
                   "ORDER BY ID",
         "SELECT id, CASE active WHEN 1 THEN 'yes' WHEN 0 THEN 'no' ELSE 'unknown' END, "
         "CASE city_id WHEN 1 THEN 'M' END FROM clients ORDER BY id"},
        {"decode with null", "select id, decode(city_id, null, -1, city_id) from clients order by id",
         "SELECT id, CASE WHEN city_id IS NULL THEN -1 ELSE city_id END FROM clients ORDER BY id"},
        {"nvl", "select id, nvl(city_id, 0), nvl(note, '-') from clients order by id",
         "SELECT id, coalesce(city_id, 0), coalesce(nullif(note, ''), '-') FROM clients ORDER BY id"},
        {"concatenation", "select c.name || ' (' || t.name || ')' from clients c, cities t "
                          "where c.city_id = t.id(+) order by c.id",
         "SELECT coalesce(c.name, '') || ' (' || coalesce(t.name, '') || ')' FROM clients c "
         "LEFT JOIN cities t ON t.id = c.city_id ORDER BY c.id"},
        {"to_date", "select id from orders where created >= to_date('01.02.2024', 'DD.MM.YYYY') order by id",
         "SELECT id FROM orders WHERE created >= '2024-02-01' ORDER BY id"},
        {"to_date with a time", "select id from orders where created >= to_date('31.01.2024 10:00:00', "
                                "'DD.MM.YYYY HH24:MI:SS') and created < to_date('2024-02-15 00:01', 'YYYY-MM-DD HH24:MI') "
                                "order by id",
         "SELECT id FROM orders WHERE created >= '2024-01-31 10:00:00' AND created < '2024-02-15 00:01:00' ORDER BY id"},
        {"union with order by", "SELECT NAME FROM CLIENTS WHERE NAME IS NOT NULL UNION SELECT NAME FROM CITIES "
                                "ORDER BY NAME",
         "SELECT name FROM clients WHERE name IS NOT NULL UNION SELECT name FROM cities ORDER BY 1"},
        {"alias and order by alias", "select c.name client, count(o.id) cnt from clients c, orders o "
                                     "where c.id = o.client_id group by c.name order by cnt desc, client",
         "SELECT c.name, count(o.id) FROM clients c JOIN orders o ON c.id = o.client_id GROUP BY c.name "
         "ORDER BY 2 DESC, 1"},
        {"subquery with the same alias", "select c.name from clients c where c.id in "
                                         "(select c.client_id from orders c where c.total > 100) order by c.name",
         "SELECT name FROM clients WHERE id IN (SELECT client_id FROM orders WHERE total > 100) ORDER BY name"},
        {"connect by", "SELECT ID, NAME, LEVEL FROM DEPTS D START WITH PARENT_ID IS NULL CONNECT BY PRIOR ID = PARENT_ID",
         "WITH RECURSIVE t(id, name, lvl, path) AS (SELECT id, name, 1, printf('%030d', id) FROM depts "
         "WHERE parent_id IS NULL UNION ALL SELECT d.id, d.name, t.lvl + 1, t.path || '>' || printf('%030d', d.id) "
         "FROM depts d JOIN t ON d.parent_id = t.id) SELECT id, name, lvl FROM t ORDER BY path"},
        {"connect by, grouped by level", "SELECT LEVEL, COUNT(*) FROM DEPTS START WITH PARENT_ID IS NULL "
                                         "CONNECT BY PRIOR ID = PARENT_ID GROUP BY LEVEL ORDER BY LEVEL",
         "SELECT 1, 2 UNION ALL SELECT 2, 2 UNION ALL SELECT 3, 2 UNION ALL SELECT 4, 1 UNION ALL SELECT 5, 1 "
         "UNION ALL SELECT 6, 1"},
        // A loop in the data ends where a key comes round again (Oracle's NOCYCLE rows).
        {"connect by over a loop", "select id, level from loops start with id = 1 connect by prior id = parent_id",
         "SELECT 1, 1 UNION ALL SELECT 2, 2 UNION ALL SELECT 3, 3"},
        {"connect by with where", "select id, level from depts where name <> 'North' "
                                  "start with id = 1 connect by parent_id = prior id",
         "WITH RECURSIVE t(id, name, lvl, path) AS (SELECT id, name, 1, printf('%030d', id) FROM depts WHERE id = 1 "
         "UNION ALL SELECT d.id, d.name, t.lvl + 1, t.path || '>' || printf('%030d', d.id) FROM depts d "
         "JOIN t ON d.parent_id = t.id) SELECT id, lvl FROM t WHERE name <> 'North' ORDER BY path"},
        {"months and last day", "select id, months_between(to_date('01.06.2024','DD.MM.YYYY'), created), "
                                "last_day(created), add_months(created, 1) from orders where id <> 5 order by id",
         "SELECT id, (2024 - strftime('%Y', created)) * 12 + 6 - strftime('%m', created), "
         "date(created, 'start of month', '+1 month', '-1 day') || substr(created, 11), "
         "CASE WHEN id IN (1, 4) THEN date(created, 'start of month', '+2 month', '-1 day') || substr(created, 11) "
         "ELSE datetime(created, '+1 month') END FROM orders WHERE id <> 5 ORDER BY id"},
        {"trunc", "select id, trunc(created), trunc(created, 'MM'), trunc(created, 'YYYY'), trunc(created, 'HH'), "
                  "trunc(created, 'CC') from orders order by id",
         "SELECT id, date(created) || ' 00:00:00', date(created, 'start of month') || ' 00:00:00', "
         "date(created, 'start of year') || ' 00:00:00', substr(created, 1, 13) || ':00:00', '2001-01-01 00:00:00' "
         "FROM orders ORDER BY id"},
        {"trunc of null", "select c.id, trunc(o.created), trunc(o.created, 'MM'), trunc(o.created, 'YYYY'), "
                          "trunc(o.created, 'HH'), trunc(o.created, 'MI'), trunc(o.created, 'CC') from clients c, orders o "
                          "where c.id = o.client_id(+) and c.id in (3, 5) order by c.id",
         "SELECT id, NULL, NULL, NULL, NULL, NULL, NULL FROM clients WHERE id IN (3, 5) ORDER BY id"},
        {"numbers", "select id, mod(id, 3), round(total, 1), sign(total - 100), trunc(total, 0) "
                    "from orders order by id",
         "SELECT id, id % 3, round(total, 1), CASE WHEN total > 100 THEN 1 WHEN total < 100 THEN -1 ELSE 0 END, "
         "cast(total AS INTEGER) FROM orders ORDER BY id"},
        {"strings", "select id, rpad(name, 6, '.'), lpad(id, 3, '0'), substr(name, 2, 3), instr(name, 'r'), instr(name, 'a', 2), "
                    "length(name), upper(name), lower(name) from clients order by id",
         "SELECT id, substr(name || '......', 1, 6), substr('000' || id, -3, 3), substr(name, 2, 3), "
         "coalesce(instr(name, 'r'), 0), coalesce(nullif(instr(substr(lower(name), 2), 'a'), 0) + 1, 0), length(name), upper(name), lower(name) FROM clients ORDER BY id"},
        {"pads of null", "select id, lpad(note, 4, '*'), rpad(note, 4, '-') from clients where id <> 3 order by id",
         "SELECT id, substr('****' || note, -4, 4), substr(note || '----', 1, 4) FROM clients WHERE id <> 3 ORDER BY id"},
        {"pads cut long texts", "select lpad('12345', 3, '0'), rpad('12345', 3, '0'), lpad('7', 3, '0') from dual",
         "SELECT '123', '123', '007'"},
        {"sequence hint", "select s_cities.nextval, s_cities.currval from dual /* SEQ(S_CITIES, CITIES, ID) */",
         "SELECT max(id) + 1, max(id) FROM cities"},
        {"row limit", "select * from (select c.name from clients c where c.name is not null order by c.name desc) "
                      "where rownum <= 2",
         "SELECT name FROM clients WHERE name IS NOT NULL ORDER BY name DESC LIMIT 2"},
        {"metadata-shaped query",
         "SELECT O.ID, DECODE(O.KIND, 'A', 'Retail', 'B', 'Wholesale', 'Other') KIND_NAME, NVL(C.NAME, '?') CLIENT, "
         "C.NAME || ' / ' || T.NAME PLACE, TO_CHAR(O.CREATED, 'DD.MM.YYYY') DAY, NVL(O.TOTAL, 0) TOTAL "
         "FROM ORDERS O, CLIENTS C, CITIES T WHERE O.CLIENT_ID = C.ID(+) AND C.CITY_ID = T.ID(+) "
         "AND O.TOTAL > :MIN ORDER BY DAY DESC, CLIENT",
         "SELECT o.id, CASE o.kind WHEN 'A' THEN 'Retail' WHEN 'B' THEN 'Wholesale' ELSE 'Other' END, "
         "coalesce(c.name, '?'), coalesce(c.name, '') || ' / ' || coalesce(t.name, ''), "
         "strftime('%d.%m.%Y', o.created), o.total FROM orders o LEFT JOIN clients c ON c.id = o.client_id "
         "LEFT JOIN cities t ON t.id = c.city_id WHERE o.total > 50 ORDER BY 5 DESC, 3"},
        // The rows Oracle gives, stated as they are.
        {"nested concatenation", "select name || '-' || (note || '/' || name) from clients where id = 1",
         "SELECT 'Anna-vip/Anna'"},
        {"quoted column name", "SELECT \"Name\" FROM CLIENTS WHERE ID = 2", "SELECT 'Boris'"},
        {"nvl keeps a present 0", "select nvl('0', 5), nvl(null, 5) from dual", "SELECT 0, 5"},
        {"add_months of a month's last day", "select add_months(created, 1) from orders where id = 5",
         "SELECT '2024-03-31 00:00:00'"},
        {"pads with a default width and a longer pad text",
         "select id, rpad(name, nvl(city_id * 5, 8), '.'), rpad(name, 10, '-='), lpad(name, 7, 'ab'), "
         "rpad(name, city_id + 7, '-='), lpad(name, nvl(city_id, 2) * 7, 'ab') from clients where id in (1, 3) order by id",
         "SELECT 1, 'Anna.', 'Anna-=-=-=', 'abaAnna', 'Anna-=-=', 'abaAnna' UNION ALL "
         "SELECT 3, 'Clara...', 'Clara-=-=-', 'abClara', NULL, 'ababababaClara'"},
        {"substr from 0 and from the end", "select substr('Ivanov', -3), substr('Ivanov', 0, 2), substr('Ivanov', -9) "
                                           "from dual",
         "SELECT 'nov', 'Iv', NULL"},
        {"to_date unpadded", "select to_date('1.2.2024', 'DD.MM.YYYY'), to_date('2/29/2024', 'MM/DD/YYYY') from dual",
         "SELECT '2024-02-01 00:00:00', '2024-02-29 00:00:00'"},
        {"to_char with a time", "select to_char(created, 'DD.MM.YYYY HH24:MI:SS') from orders where id = 3",
         "SELECT '01.12.2023 08:30:00'"},
        {"to_char with month and day names",
         "select to_char(created, 'DD MON YYYY'), to_char(created, 'Month'), to_char(created, 'FMDay, DD.MM'), "
         "to_char(created, 'dy mon') || '!' from orders where id = 3",
         "SELECT '01 DEC 2023', 'December ', 'Friday, 01.12', 'fri dec!'"},
        {"round of dates, trunc of a number",
         "select round(created, 'DD'), round(created, 'HH'), round(created, 'MM'), trunc(171.43) from orders "
         "where id in (1, 3) order by id",
         "SELECT '2024-01-31 00:00:00', '2024-01-31 10:00:00', '2024-02-01 00:00:00', 171 UNION ALL "
         "SELECT '2023-12-01 00:00:00', '2023-12-01 09:00:00', '2023-12-01 00:00:00', 171"},
        {"rownum before an aggregate", "SELECT COUNT(*) FROM CLIENTS C WHERE ROWNUM <= 2", "SELECT 2"},
        // Which rows a limit without a sort reads is the engine's choice, so the sorted form
        // runs here on a filter that leaves fewer rows than the limit.
        {"rownum before sorting", "select c.name from clients c where c.city_id = 1 and rownum <= 5 order by c.name desc",
         "SELECT 'Dmitri' UNION ALL SELECT 'Anna'"},
        {"reserved word and not equal", "select c.id, c.note from clients c where c.note != 'vip' order by c.id",
         "SELECT id, note FROM clients WHERE note <> 'vip' ORDER BY id"},
    };
    // All cases share one set of tables. They only read, even the sequence case, which derives 4
    // and 3 from the highest city id without storing anything, so cases can be added or moved
    // freely. A case that writes would break this.
    for (const SameRows& c : cases) {
        // Puts the case name on failures raised inside sqliteRows too, where the name is not
        // known.
        SCOPED_TRACE(c.name);
        QStringList got;
        // Cleared for each case: if the translation itself throws, the message would otherwise
        // show the SQL of the case before.
        translated.clear();
        // An exception counts as a failure of this case alone, and the loop goes on with the next
        // one.
        try {
            got = oracleRows(QString::fromUtf8(c.oracle));
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": " << e.what() << "\n" << translated.toStdString();
            continue;
        }
        const QStringList want = sqliteRows(QString::fromUtf8(c.sqlite));
        // Two empty lists would be equal and prove nothing, so each case has to produce at least
        // one row.
        EXPECT_FALSE(want.isEmpty());
        // Compares the whole lists, so a missing row, an extra row or a different order fails.
        // Both lists are printed on one line each, next to the translated SQL.
        EXPECT_EQ(got, want) << c.name << "\n" << translated.toStdString() << "\ngot:  "
                             << got.join(QLatin1String(" ; ")).toStdString()
                             << "\nwant: " << want.join(QLatin1String(" ; ")).toStdString();
    }
}

// A text with two statements is opened once: the insert has to take effect before the select is
// opened, and both take their value from the same parameter.
TEST_P(SQLTranRealDb, EarlierStatementsRunBeforeTheLastOpens)
{
    std::unique_ptr<TTranslateQuery> q(CreateTranslateQuery(nullptr));
    // The schema data stops at city 3, so the row with id 7 can only come from the insert in this
    // text.
    q->SQL().SetText(QStringLiteral("insert into cities (id, name) values (:ID, 'Rome');\r\n"
                                    "select name from cities where id = :ID"));
    // The name occurs in both statements but is set once; a value that reached only one of them
    // would leave the select without its row.
    q->ParamByName(QStringLiteral("ID"))->SetValue(QVariant(7));
    // Translate is not called here, unlike in oracleRows: Open alone has to translate and run the
    // text.
    q->Open();
    // An assertion, since the field read below needs a current row.
    ASSERT_FALSE(q->Eof());
    EXPECT_EQ(str(q->Fields(0)->AsString()), "Rome");
}

// The alias x does not occur in the FROM list, so the outer join cannot be built. The error has to
// reach the caller as an exception and the installed handler as a message.
TEST_P(SQLTranRealDb, TranslationErrorIsReportedNotRunSilently)
{
    QStringList reported;
    // The handler writes to a local list through a reference, so it must not stay installed beyond
    // this test.
    setDbExceptionHandler([&](const std::exception& e) { reported << QString::fromUtf8(e.what()); });
    std::unique_ptr<TTranslateQuery> q(CreateTranslateQuery(nullptr));
    q->SQL().SetText(QStringLiteral("select c.name from clients c where c.id = x.client_id(+)"));
    // EXPECT_ANY_THROW lets the test continue whether or not something is thrown, so the handler
    // is removed in either case.
    EXPECT_ANY_THROW(q->Open());
    setDbExceptionHandler(nullptr);
    // Stops here if nothing was reported, because first() needs a non-empty list.
    ASSERT_FALSE(reported.isEmpty());
    // The message is compared word for word, so a change in its wording or in the name in
    // parentheses has to be made here too.
    EXPECT_EQ(str(reported.first()), "Error: (join_process1) List index out of bounds (-1)");
}

// Runs each TEST_P of the fixture once per engine.
INSTANTIATE_TEST_SUITE_P(Engines, SQLTranRealDb, ::testing::Values(DbEngine::SQLite, DbEngine::PostgreSQL),
                         [](const ::testing::TestParamInfo<DbEngine>& i) {
                             // Gives the runs readable names instead of the indexes 0 and 1.
                             // GoogleTest requires these names to be unique and accepts only
                             // letters, digits and underscores.
                             return std::string(i.param == DbEngine::SQLite ? "SQLite" : "PostgreSQL");
                         });
