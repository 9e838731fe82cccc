// One table of statements and behaviours, run on SQLite and on PostgreSQL.
#include "core/db/adodataset.h"
#include "core/db/directdb.h"
#include "core/db/sqltranslatorhook.h"
#include "support/dbfixture.h"

#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <limits>
#include <libpq-fe.h>
#include <thread>

using namespace qav;
using qav::test::DbEngineTest;

namespace {

class DbTest : public DbEngineTest {
protected:
    // Every query gets the name Q, which the data set puts in front of its messages, as in "Q:
    // Field 'nope' not found".
    std::unique_ptr<TADOQuery> query(const QString& sql)
    {
        auto q = std::make_unique<TADOQuery>();
        q->SetName(QStringLiteral("Q"));
        q->SetConnection(&conn());
        q->SQL().SetText(sql);
        return q;
    }
    // Three rows that most tests here count on: 1 apple (3, 1.5), 2 pear (5, 2.25) and 3 plum (0,
    // no price). The ids come from the engine's own numbering, which is why the table needs a
    // separate spelling for each engine.
    void makeItems()
    {
        conn().Execute(pick(QStringLiteral("CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, name VARCHAR(50), qty INTEGER, price NUMERIC(10,2))"),
                            QStringLiteral("CREATE TABLE items (id SERIAL PRIMARY KEY, name VARCHAR(50), qty INTEGER, price NUMERIC(10,2))")));
        conn().Execute(QStringLiteral("INSERT INTO items (name, qty, price) VALUES ('apple', 3, 1.5)"));
        conn().Execute(QStringLiteral("INSERT INTO items (name, qty, price) VALUES ('pear', 5, 2.25)"));
        conn().Execute(QStringLiteral("INSERT INTO items (name, qty, price) VALUES ('plum', 0, NULL)"));
    }
};

TEST_P(DbTest, ParametersReachTheEngineByName)
{
    QAV_DB_SETUP_OR_SKIP();
    makeItems();
    // One parameter per marker; setting the first of a name sets the later ones.
    auto q = query(QStringLiteral("SELECT name FROM items WHERE name = :N OR name = :n ORDER BY id"));
    ASSERT_EQ(q->ParamCount(), 2);
    // Names match without regard to case, so :N and :n are one name with two parameters.
    // ParamByName gives the first, and setting it copies the value to the later one.
    q->ParamByName(QStringLiteral("n"))->SetAsString(QStringLiteral("pear"));
    EXPECT_EQ(q->Params().Items(1)->AsString(), QStringLiteral("pear"));
    q->Open();
    ASSERT_EQ(q->RecordCount(), 1);
    EXPECT_EQ(q->FieldByName(QStringLiteral("NAME"))->AsString(), QStringLiteral("pear"));
    q->Close();
    // Setting the second leaves the first.
    q->Params().Items(1)->SetAsString(QStringLiteral("plum"));
    EXPECT_EQ(q->Params().Items(0)->AsString(), QStringLiteral("pear"));
    q->Open();
    // The parameters now differ, pear and plum, and two rows prove that each marker sends its own
    // value.
    EXPECT_EQ(q->RecordCount(), 2);
    EXPECT_EQ(q->Fields(0)->FieldName(), QStringLiteral("name"));
    auto spelled = query(QStringLiteral("SELECT Name, qty AS Amount FROM items"));
    spelled->Open();
    // The field keeps the spelling of the statement. PostgreSQL folds unquoted names to lower
    // case, so the name the server reports would not be enough.
    EXPECT_EQ(spelled->Fields(0)->FieldName(), QStringLiteral("Name"));
    EXPECT_EQ(spelled->Fields(1)->FieldName(), QStringLiteral("Amount"));
    // A colon inside a literal is text, not a marker.
    auto lit = query(QStringLiteral("SELECT 'a:b' AS t, :p AS v"));
    ASSERT_EQ(lit->ParamCount(), 1);
    lit->ParamByName(QStringLiteral("p"))->SetAsInteger(7);
    lit->Open();
    EXPECT_EQ(lit->Fields(0)->AsString(), QStringLiteral("a:b"));
    EXPECT_EQ(lit->Fields(1)->AsInteger(), 7);
    // A text parameter compared with an integer column converts (as the providers do).
    auto conv = query(QStringLiteral("SELECT name FROM items WHERE qty = :q"));
    // The text '5' has to find pear by its integer quantity; a strictly typed comparison would
    // fail or match nothing.
    conv->ParamByName(QStringLiteral("q"))->SetAsString(QStringLiteral("5"));
    conv->Open();
    ASSERT_EQ(conv->RecordCount(), 1);
    EXPECT_EQ(conv->Fields(0)->AsString(), QStringLiteral("pear"));
}

// Sends one value of each kind through parameters and checks both the value and the field type
// that come back. SQLite has no storage class of its own for dates or booleans, so there the types
// have to be derived from the column declarations.
TEST_P(DbTest, TypesRoundTrip)
{
    QAV_DB_SETUP_OR_SKIP();
    conn().Execute(pick(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, i INTEGER, f DOUBLE PRECISION, s VARCHAR(40), m TEXT, d TIMESTAMP, n NUMERIC(12,2), b BLOB, flag BOOLEAN, big BIGINT)"),
                        QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, i INTEGER, f DOUBLE PRECISION, s VARCHAR(40), m TEXT, d TIMESTAMP, n NUMERIC(12,2), b BYTEA, flag BOOLEAN, big BIGINT)")));
    auto ins = query(QStringLiteral("INSERT INTO t (id, i, f, s, m, d, n, b, flag, big) VALUES (1, :i, :f, :s, :m, :d, :n, :b, :flag, :big)"));
    const QDateTime when(QDate(2024, 2, 29), QTime(13, 45, 7));
    // The explicit length of 6 keeps the leading zero byte, at which a C string would end.
    const QByteArray bytes("\x00\x01\xfe\xff z", 6);
    ins->ParamByName(QStringLiteral("i"))->SetAsInteger(-42);
    ins->ParamByName(QStringLiteral("f"))->SetAsFloat(3.25);
    ins->ParamByName(QStringLiteral("s"))->SetAsString(QStringLiteral("Привет, 'мир'"));
    ins->ParamByName(QStringLiteral("m"))->SetAsString(QString(5000, QLatin1Char('x')));
    ins->ParamByName(QStringLiteral("d"))->SetAsDateTime(when);
    // The type is set before the value, so the number goes out as a decimal and not as a
    // floating-point parameter.
    ins->ParamByName(QStringLiteral("n"))->SetDataType(ftBCD);
    ins->ParamByName(QStringLiteral("n"))->SetValue(12.5);
    ins->ParamByName(QStringLiteral("b"))->SetDataType(ftBlob);
    ins->ParamByName(QStringLiteral("b"))->SetValue(bytes);
    ins->ParamByName(QStringLiteral("flag"))->SetValue(true);
    // 2 to the power of 40 does not fit in 32 bits, so a conversion through int anywhere on the
    // way would show.
    ins->ParamByName(QStringLiteral("big"))->SetValue(qint64(1) << 40);
    EXPECT_EQ(ins->ExecSQL(), 1);
    conn().Execute(QStringLiteral("INSERT INTO t (id) VALUES (2)"));

    auto q = query(QStringLiteral("SELECT * FROM t ORDER BY id"));
    q->Open();
    ASSERT_EQ(q->RecordCount(), 2);
    EXPECT_EQ(q->FieldByName(QStringLiteral("i"))->DataType(), ftInteger);
    EXPECT_EQ(q->FieldByName(QStringLiteral("i"))->AsInteger(), -42);
    EXPECT_EQ(q->FieldByName(QStringLiteral("f"))->DataType(), ftFloat);
    EXPECT_DOUBLE_EQ(q->FieldByName(QStringLiteral("f"))->AsFloat(), 3.25);
    EXPECT_EQ(q->FieldByName(QStringLiteral("s"))->DataType(), ftWideString);
    // Size is the declared length of the column, 40, and not the length of the value.
    EXPECT_EQ(q->FieldByName(QStringLiteral("s"))->Size(), 40);
    EXPECT_EQ(q->FieldByName(QStringLiteral("s"))->AsString(), QStringLiteral("Привет, 'мир'"));
    EXPECT_EQ(q->FieldByName(QStringLiteral("m"))->DataType(), ftMemo);
    EXPECT_EQ(q->FieldByName(QStringLiteral("m"))->AsString().size(), 5000);
    EXPECT_EQ(q->FieldByName(QStringLiteral("d"))->DataType(), ftDateTime);
    EXPECT_EQ(q->FieldByName(QStringLiteral("d"))->AsDateTime(), when);
    EXPECT_EQ(q->FieldByName(QStringLiteral("n"))->DataType(), ftBCD);
    EXPECT_DOUBLE_EQ(q->FieldByName(QStringLiteral("n"))->AsFloat(), 12.5);
    EXPECT_EQ(q->FieldByName(QStringLiteral("b"))->DataType(), ftBlob);
    EXPECT_EQ(q->FieldByName(QStringLiteral("b"))->AsBytes(), bytes);
    EXPECT_EQ(q->FieldByName(QStringLiteral("flag"))->DataType(), ftBoolean);
    EXPECT_TRUE(q->FieldByName(QStringLiteral("flag"))->AsBoolean());
    EXPECT_EQ(q->FieldByName(QStringLiteral("big"))->DataType(), ftLargeint);
    EXPECT_EQ(q->FieldByName(QStringLiteral("big"))->AsLargeInt(), qint64(1) << 40);
    q->Next();
    // Row 2 was inserted with its key alone, so the other columns must read as Null and not as
    // zero or empty values.
    for (const char* name : {"i", "f", "s", "d", "n", "b", "flag"})
        EXPECT_TRUE(q->FieldByName(QString::fromLatin1(name))->IsNull()) << name;
    EXPECT_EQ(q->FieldByName(QStringLiteral("d"))->AsString(), QString());
}

TEST_P(DbTest, AutoIncrementIsReadOnlyAndNumberedOnInsert)
{
    QAV_DB_SETUP_OR_SKIP();
    makeItems();
    auto q = query(QStringLiteral("SELECT id, name, qty FROM items ORDER BY id"));
    q->Open();
    TField* id = q->FieldByName(QStringLiteral("id"));
    EXPECT_EQ(id->DataType(), ftAutoInc);
    EXPECT_TRUE(id->ReadOnly());
    EXPECT_TRUE(id->IsAutoIncrement());
    EXPECT_EQ(id->BaseTable(), QStringLiteral("items"));
    EXPECT_FALSE(q->FieldByName(QStringLiteral("name"))->ReadOnly());
    q->Append();
    // Even in a freshly appended row the number cannot be set by hand; it belongs to the engine.
    EXPECT_THROW(id->SetAsInteger(99), DbError);
    q->FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("fig"));
    q->Post();
    // Post has to fetch the number the engine gave: ids 1 to 3 are taken by the fixture rows, so
    // the new row gets 4. The same field object is still valid after Append and Post.
    EXPECT_EQ(id->AsInteger(), 4);
    EXPECT_EQ(q->RecordCount(), 4);
    // An expression column is read-only.
    auto e = query(QStringLiteral("SELECT qty * 2 AS dbl FROM items"));
    e->Open();
    // An expression has no base column to which a change could be written.
    EXPECT_TRUE(e->Fields(0)->ReadOnly());
}

// BeginTrans returns the new depth. Rolling back at depth 2 undoes the change to pear alone and
// leaves the outer transaction open, so apple ends with 10 and pear keeps 5.
TEST_P(DbTest, NestedTransactionsRollBackTheInnerLevel)
{
    QAV_DB_SETUP_OR_SKIP();
    makeItems();
    EXPECT_EQ(conn().BeginTrans(), 1);
    conn().Execute(QStringLiteral("UPDATE items SET qty = 10 WHERE name = 'apple'"));
    EXPECT_EQ(conn().BeginTrans(), 2);
    conn().Execute(QStringLiteral("UPDATE items SET qty = 20 WHERE name = 'pear'"));
    conn().RollbackTrans();
    EXPECT_EQ(conn().TransactionLevel(), 1);
    EXPECT_TRUE(conn().InTransaction());
    conn().CommitTrans();
    EXPECT_EQ(conn().TransactionLevel(), 0);
    conn().CommitTrans();  // at level 0: stays 0
    EXPECT_EQ(conn().TransactionLevel(), 0);
    auto q = query(QStringLiteral("SELECT name, qty FROM items ORDER BY id"));
    q->Open();
    EXPECT_EQ(q->FieldByName(QStringLiteral("qty"))->AsInteger(), 10);
    q->Next();
    EXPECT_EQ(q->FieldByName(QStringLiteral("qty"))->AsInteger(), 5);
    q->Close();
    // Begin twice, commit once: level 1, and the outer rollback undoes both.
    conn().BeginTrans();
    conn().BeginTrans();
    conn().Execute(QStringLiteral("DELETE FROM items"));
    // An inner commit only lowers the level. The deletion stays provisional until the outer
    // transaction ends, and its rollback brings back all three rows.
    conn().CommitTrans();
    EXPECT_EQ(conn().TransactionLevel(), 1);
    conn().RollbackTrans();
    q->Open();
    EXPECT_EQ(q->RecordCount(), 3);
}

TEST_P(DbTest, CommitAfterAFailedStatementIsNotReportedAsDone)
{
    QAV_DB_SETUP_OR_SKIP();
    makeItems();
    conn().BeginTrans();
    conn().Execute(QStringLiteral("UPDATE items SET qty = 99 WHERE name = 'apple'"));
    // Id 1 already belongs to apple, so the insert breaks the primary key inside the open
    // transaction.
    EXPECT_THROW(conn().Execute(QStringLiteral("INSERT INTO items (id, name) VALUES (1, 'dup')")), DbError);
    if (pg()) {
        // The server aborted the whole transaction: the commit says so.
        EXPECT_THROW(conn().CommitTrans(), DbError);
    } else {
        conn().CommitTrans();  // SQLite undoes the failed statement only
    }
    // The level returns to 0 even when the commit throws; otherwise the next BeginTrans would be
    // counted as a nested one.
    EXPECT_EQ(conn().TransactionLevel(), 0);
    auto q = query(QStringLiteral("SELECT qty FROM items WHERE name = 'apple'"));
    q->Open();
    // PostgreSQL lost the earlier update together with the transaction, so apple has its old 3,
    // while SQLite kept the update and has 99.
    EXPECT_EQ(q->Fields(0)->AsInteger(), pg() ? 3 : 99);
}

// Changes made in the data set must reach the table as statements addressed by the primary key. A
// second query checks them, so the result does not come from the first one's own buffer.
TEST_P(DbTest, EditsAreWrittenBackOnTheKey)
{
    QAV_DB_SETUP_OR_SKIP();
    makeItems();
    auto q = query(QStringLiteral("SELECT id, name, qty, price FROM items ORDER BY id"));
    q->Open();
    ASSERT_TRUE(q->Locate(QStringLiteral("name"), QStringLiteral("PEAR"), loCaseInsensitive));
    q->Edit();
    q->FieldByName(QStringLiteral("qty"))->SetAsInteger(50);
    // The apostrophe would break a statement into which the value was pasted without quoting.
    q->FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("Pear's"));
    q->Post();
    q->First();
    q->Delete();  // apple
    q->Append();
    q->FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("kiwi"));
    q->FieldByName(QStringLiteral("price"))->SetAsFloat(0.75);
    q->Post();
    auto check = query(QStringLiteral("SELECT name, qty, price FROM items ORDER BY id"));
    check->Open();
    // One row deleted and one appended leave three again.
    ASSERT_EQ(check->RecordCount(), 3);
    EXPECT_EQ(check->FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("Pear's"));
    EXPECT_EQ(check->FieldByName(QStringLiteral("qty"))->AsInteger(), 50);
    check->Last();
    EXPECT_EQ(check->FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("kiwi"));
    // A field left untouched in the appended row is stored as NULL.
    EXPECT_TRUE(check->FieldByName(QStringLiteral("qty"))->IsNull());
    EXPECT_DOUBLE_EQ(check->FieldByName(QStringLiteral("price"))->AsFloat(), 0.75);
    // Refresh reads what others wrote and keeps the position.
    check->First();
    check->Next();
    conn().Execute(QStringLiteral("UPDATE items SET qty = 7 WHERE name = 'kiwi'"));
    check->Refresh();
    EXPECT_EQ(check->RecNo(), 2);
    check->Last();
    EXPECT_EQ(check->FieldByName(QStringLiteral("qty"))->AsInteger(), 7);
    // Without its key a result cannot be updated.
    auto nokey = query(QStringLiteral("SELECT name FROM items"));
    nokey->Open();
    nokey->Edit();
    nokey->Fields(0)->SetAsString(QStringLiteral("x"));
    EXPECT_THROW(nokey->Post(), DbError);
    // A failed Post leaves the record in edit state, so the edit has to be given up explicitly.
    nokey->Cancel();
    // A row changed by someone else meanwhile is reported, not silently lost.
    q->First();
    // The data set still holds its rows while the table is already empty. The update that follows
    // matches no row, and that has to come back as an error.
    conn().Execute(QStringLiteral("DELETE FROM items"));
    q->Edit();
    q->FieldByName(QStringLiteral("qty"))->SetAsInteger(1);
    try {
        q->Post();
        ADD_FAILURE() << "posted a row that no longer exists";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("Row cannot be located"))) << e.what();
    }
}

TEST_P(DbTest, DuplicateColumnNamesKeepTheirOwnValues)
{
    QAV_DB_SETUP_OR_SKIP();
    conn().Execute(QStringLiteral("CREATE TABLE c (id INTEGER PRIMARY KEY, name VARCHAR(20))"));
    conn().Execute(QStringLiteral("CREATE TABLE o (id INTEGER PRIMARY KEY, c_id INTEGER, name VARCHAR(20))"));
    conn().Execute(QStringLiteral("INSERT INTO c VALUES (1, 'anna')"));
    conn().Execute(QStringLiteral("INSERT INTO o VALUES (10, 1, 'first')"));
    // Two columns named id, two named name and two expressions without a name: a result stored by
    // column name would mix up their values.
    auto q = query(QStringLiteral("SELECT c.id, o.id, c.name, o.name, 1 + 1, 2 + 2 FROM c, o WHERE o.c_id = c.id"));
    q->Open();
    ASSERT_EQ(q->FieldCount(), 6);
    // By index each column's own value; by name the first of that name.
    EXPECT_EQ(q->Fields(0)->AsInteger(), 1);
    EXPECT_EQ(q->Fields(1)->AsInteger(), 10);
    EXPECT_EQ(q->Fields(2)->AsString(), QStringLiteral("anna"));
    EXPECT_EQ(q->Fields(3)->AsString(), QStringLiteral("first"));
    EXPECT_EQ(q->Fields(4)->AsInteger(), 2);
    EXPECT_EQ(q->Fields(5)->AsInteger(), 4);
    // The pointers are compared, so this shows that the name leads to the very field object at the
    // first position.
    EXPECT_EQ(q->FieldByName(QStringLiteral("id")), q->Fields(0));
    EXPECT_EQ(q->FieldByName(QStringLiteral("name")), q->Fields(2));
    // Each field writes back to its own base table and column.
    EXPECT_EQ(q->Fields(1)->BaseTable(), QStringLiteral("o"));
    EXPECT_EQ(q->Fields(3)->BaseColumn(), QStringLiteral("name"));
    q->Edit();
    q->Fields(3)->SetAsString(QStringLiteral("second"));
    q->Fields(2)->SetAsString(QStringLiteral("Anna"));
    // One Post has to update two tables here, each on its own key: c gets "Anna" and o gets
    // "second".
    q->Post();
    q->Requery();
    EXPECT_EQ(q->Fields(1)->AsInteger(), 10);
    EXPECT_EQ(q->Fields(3)->AsString(), QStringLiteral("second"));
    auto check = query(QStringLiteral("SELECT (SELECT name FROM c WHERE id = 1) AS a, (SELECT name FROM o WHERE id = 10) AS b"));
    check->Open();
    EXPECT_EQ(check->Fields(0)->AsString(), QStringLiteral("Anna"));
    EXPECT_EQ(check->Fields(1)->AsString(), QStringLiteral("second"));
    // Persistent fields of those names take the first column of the name.
    auto p = query(QStringLiteral("SELECT o.id, c.id FROM c, o WHERE o.c_id = c.id"));
    // Once a field is declared before Open, the data set offers the declared fields and not one
    // for each column, hence a count of 1. The name id takes o.id, the first such column here,
    // which is 10.
    p->AddField(QStringLiteral("id"), ftInteger);
    p->Open();
    ASSERT_EQ(p->FieldCount(), 1);
    EXPECT_EQ(p->Fields(0)->AsInteger(), 10);
}

TEST_P(DbTest, DetailFollowsTheMaster)
{
    QAV_DB_SETUP_OR_SKIP();
    conn().Execute(QStringLiteral("CREATE TABLE cust (cust_id INTEGER PRIMARY KEY, name VARCHAR(20))"));
    conn().Execute(QStringLiteral("CREATE TABLE orders (order_id INTEGER PRIMARY KEY, cust_id INTEGER, amount INTEGER)"));
    conn().Execute(QStringLiteral("INSERT INTO cust VALUES (1, 'a')"));
    conn().Execute(QStringLiteral("INSERT INTO cust VALUES (2, 'b')"));
    conn().Execute(QStringLiteral("INSERT INTO cust VALUES (3, 'c')"));
    for (int i = 1; i <= 5; ++i)
        conn().Execute(QStringLiteral("INSERT INTO orders VALUES (%1, %2, %3)").arg(i).arg(i <= 3 ? 1 : 2).arg(i * 10));
    auto master = query(QStringLiteral("SELECT * FROM cust ORDER BY cust_id"));
    // The source is declared after the master and before the details, so it is destroyed between
    // them and no data set outlives what it follows.
    TDataSource ds;
    ds.SetDataSet(master.get());
    auto detail = query(QStringLiteral("SELECT * FROM orders WHERE cust_id = :cust_id ORDER BY order_id"));
    detail->SetMasterSource(&ds);
    master->Open();
    detail->Open();
    // MasterFields was never set: it is filled from the parameter whose name matches a master
    // field.
    EXPECT_EQ(detail->MasterFields(), QStringLiteral("cust_id"));
    EXPECT_EQ(detail->RecordCount(), 3);
    master->Next();
    // Moving the master alone reruns the detail with the new key; nothing here reopens it.
    // Customer 2 has two orders, the first of which amounts to 40.
    EXPECT_EQ(detail->RecordCount(), 2);
    EXPECT_EQ(detail->FieldByName(QStringLiteral("amount"))->AsInteger(), 40);
    master->Next();
    // A master row without details gives an empty result, not the rows of the previous customer.
    EXPECT_TRUE(detail->IsEmpty());
    // Without parameters the detail filters itself by MasterFields.
    auto all = query(QStringLiteral("SELECT * FROM orders ORDER BY order_id"));
    all->SetMasterFields(QStringLiteral("cust_id"));
    all->SetMasterSource(&ds);
    all->Open();
    master->First();
    EXPECT_EQ(all->RecordCount(), 3);
    master->Next();
    EXPECT_EQ(all->RecordCount(), 2);
    // The link is expressed as an ordinary filter on the rows already read, with the current
    // master key written into its text.
    EXPECT_EQ(all->Filter(), QStringLiteral("[cust_id] = 2"));
}

// The type held in the expected value chooses how the field is read, so integers must be given as
// qint64 and not as int.
struct JetCase {
    const char* expr;
    QVariant expected;
};

// Each expression is wrapped in a SELECT and must give the same value on both engines. The less
// obvious rules: & binds weaker than + and *, so 1 + 2 & 3 * 2 is "3" joined to "6"; CLng rounds
// halves to the even number, so 2 * 10 + 4 gives 24; month 14 of 2024 runs on to February 2025;
// DateDiff by month counts month boundaries, so one day over New Year gives 1.
TEST_P(DbTest, JetFunctionsAndSyntaxGiveTheSameResults)
{
    QAV_DB_SETUP_OR_SKIP();
    const QList<JetCase> cases = {
        {"Mid('abcdef', 2, 3)", QStringLiteral("bcd")},
        {"Mid('abcdef', 3)", QStringLiteral("cdef")},
        {"Left('abcdef', 2) & Right('abcdef', 2)", QStringLiteral("abef")},
        {"Len('abcd')", qint64(4)},
        {"InStr('abcdef', 'CD')", qint64(3)},
        {"InStr(4, 'abcabc', 'b')", qint64(5)},
        {"InStr('abc', 'z')", qint64(0)},
        {"UCase('abc') & LCase('DEF')", QStringLiteral("ABCdef")},
        {"'[' & Trim('  x  ') & ']'", QStringLiteral("[x]")},
        {"Val('12.5abc')", 12.5},
        {"Int(-2.5)", qint64(-3)},
        {"Fix(-2.5)", qint64(-2)},
        {"Sgn(-7)", qint64(-1)},
        {"Asc('A')", qint64(65)},
        {"Chr(66)", QStringLiteral("B")},
        {"String(3, 'x') & Space(2) & '|'", QStringLiteral("xxx  |")},
        {"Format(1234.5, '#,##0.00')", QStringLiteral("1,234.50")},
        {"Format(#2024-03-05 10:20:30#, 'dd.mm.yyyy hh:nn')", QStringLiteral("05.03.2024 10:20")},
        {"Year(#2024-03-05 10:20:30#) * 10000 + Month(#2024-03-05#) * 100 + Day(#03/05/2024#)", qint64(20240305)},
        {"Hour(#2024-03-05 10:20:30#) * 10000 + Minute(#2024-03-05 10:20:30#) * 100 + Second(#2024-03-05 10:20:30#)", qint64(102030)},
        {"DateAdd('m', 1, #2024-01-31#)", QDateTime(QDate(2024, 2, 29), QTime(0, 0))},
        {"DateAdd('d', -1, #2024-03-01#)", QDateTime(QDate(2024, 2, 29), QTime(0, 0))},
        {"DATEADD(day, 1, #2024-01-01#)", QDateTime(QDate(2024, 1, 2), QTime(0, 0))},
        {"DateDiff('d', #2024-01-01#, #2024-03-01#)", qint64(60)},
        {"DateDiff('m', #2023-12-31#, #2024-01-01#)", qint64(1)},
        {"DatePart('yyyy', #2024-03-05#)", qint64(2024)},
        {"DateSerial(2024, 14, 1)", QDateTime(QDate(2025, 2, 1), QTime(0, 0))},
        {"Weekday(#2024-03-05#)", qint64(3)},
        {"IIf(1 > 2, 'a', 'b')", QStringLiteral("b")},
        {"IIf(Len('ab') = 2, IIf(1 = 1, 'yes', 'no'), 'x')", QStringLiteral("yes")},
        {"Nz(NULL, 'z')", QStringLiteral("z")},
        {"IsNull(NULL)", true},
        {"IsNull('a')", false},
        {"7 mod 3", qint64(1)},
        {"2 ^ 3", 8.0},
        {"2 ^ 3 * 2", 16.0},
        {"CLng(2.5) * 10 + CLng(3.5)", qint64(24)},
        {"CStr(12)", QStringLiteral("12")},
        {"CDbl('1.5')", 1.5},
        {"\"double \"\"quoted\"\" text\"", QStringLiteral("double \"quoted\" text")},
        {"True", true},
        {"False", false},
        {"NVL(NULL, 5)", qint64(5)},
        {"'a' & (1 + 2) & Mid('xyz', 2)", QStringLiteral("a3yz")},
        {"Null & 'a'", QStringLiteral("a")},
        {"'a' & Null & 'b'", QStringLiteral("ab")},
        {"IsNull(Null & Null)", true},
        {"1 & 2", QStringLiteral("12")},
        {"1 + 2 & 3 * 2", QStringLiteral("36")},
        {"2.5 & ''", QStringLiteral("2.5")},
        {"IIf('x' & 3 = 'x3' AND Len(1 & 2) = 2, 'yes', 'no')", QStringLiteral("yes")},
        {"Left('abc', 1) & Right('abc', 1)", QStringLiteral("ac")},
        // Jet's "+" joins two texts and adds a text to a number; Null gives Null.
        {"'a' + 'b'", QStringLiteral("ab")},
        {"\"x\" + 'y' + 'z'", QStringLiteral("xyz")},
        {"'5' + 3", qint64(8)},
        {"IsNull('a' + Null)", true},
        {"1 + 2 * 3", qint64(7)},
        {"Len(123)", qint64(3)},
        {"Len(12.5)", qint64(4)},
        {"CDate('2024-01-31 10:20:30')", QDateTime(QDate(2024, 1, 31), QTime(10, 20, 30))},
        {"CDate('31.01.2024')", QDateTime(QDate(2024, 1, 31), QTime(0, 0))},
        {"Format('abc')", QStringLiteral("abc")},
        {"Format(12.5)", QStringLiteral("12.5")},
        {"Round(120.55e0, 1) * 10", 1206.0},
        {"Int(99.5e0) + Fix(-99.5e0)", qint64(0)},
    };
    for (const JetCase& c : cases) {
        // Names the expression in every failure message of this round, since all cases share the
        // same check lines.
        SCOPED_TRACE(c.expr);
        auto q = query(QStringLiteral("SELECT ") + QString::fromUtf8(c.expr) + QStringLiteral(" AS v"));
        try {
            q->Open();
        } catch (const DbError& e) {
            ADD_FAILURE() << e.what() << " / " << e.statement().toStdString();
            // One untranslatable expression must not hide the results of those after it.
            continue;
        }
        TField* f = q->Fields(0);
        switch (c.expected.typeId()) {
        case QMetaType::QString: EXPECT_EQ(f->AsString().toStdString(), c.expected.toString().toStdString()); break;
        case QMetaType::LongLong: EXPECT_EQ(f->AsLargeInt(), c.expected.toLongLong()); break;
        case QMetaType::Double: EXPECT_DOUBLE_EQ(f->AsFloat(), c.expected.toDouble()); break;
        case QMetaType::Bool: EXPECT_EQ(f->AsBoolean(), c.expected.toBool()); break;
        case QMetaType::QDateTime:
            // Compared as ISO text, which stops at whole seconds and reads well in a failure
            // message.
            EXPECT_EQ(f->AsDateTime().toString(Qt::ISODate).toStdString(), c.expected.toDateTime().toString(Qt::ISODate).toStdString());
            break;
        // An expected value of any other type, a plain int for example, ends the test here and is
        // not passed over unchecked.
        default: FAIL();
        }
    }
}

// A number no length, position or integer can hold is an error on both engines, never a wrapped value.
TEST_P(DbTest, JetFunctionsRefuseNumbersBeyondTheirRange)
{
    QAV_DB_SETUP_OR_SKIP();
    // The sizes cross different limits: 3e9 and 5e9 exceed a 32-bit integer but fit in 64 bits,
    // while 1e20 and 1e30 exceed 64 bits too. A check against the wider limit alone would let the
    // first group wrap around.
    for (const char* expr : {"Left('abc', 1e30)", "Right('abc', 3e9)", "Mid('abc', 1e20)", "Mid('abc', 1, -1e19)",
                             "Space(1e300)", "String(5e9, 'x')", "Int(1e30)", "Fix(-1e30)", "CLng(1e30)",
                             "InStr(1e12, 'abc', 'b')", "DateSerial(2024, 1e10, 1)", "TimeSerial(1e15, 0, 0)",
                             "DateAdd('d', 1e300, #2024-01-01#)"}) {
        SCOPED_TRACE(expr);
        auto q = query(QStringLiteral("SELECT ") + QString::fromUtf8(expr) + QStringLiteral(" AS v"));
        EXPECT_THROW(q->Open(), DbError);
    }
    // Within range the same functions still answer.
    auto q = query(QStringLiteral("SELECT Left('abc', 2e0) & Space(1e0) & Mid('abc', 3e0) AS v"));
    q->Open();
    EXPECT_EQ(q->Fields(0)->AsString(), QStringLiteral("ab c"));
}

TEST_P(DbTest, JetStatementSyntax)
{
    QAV_DB_SETUP_OR_SKIP();
    makeItems();
    // TOP stands at the front, whereas both engines limit rows at the end of the statement, so the
    // translation has to move the number behind ORDER BY. Descending ids put plum first.
    auto top = query(QStringLiteral("SELECT TOP 2 [name] FROM [items] ORDER BY [id] DESC"));
    top->Open();
    ASSERT_EQ(top->RecordCount(), 2);
    EXPECT_EQ(top->Fields(0)->AsString(), QStringLiteral("plum"));
    // The limit has to stay inside its own subquery: the largest quantity is pear's 5. Applied to
    // the outer statement it would leave the subquery unlimited.
    auto nested = query(QStringLiteral("SELECT name FROM items WHERE id IN (SELECT TOP 1 id FROM items ORDER BY qty DESC)"));
    nested->Open();
    ASSERT_EQ(nested->RecordCount(), 1);
    EXPECT_EQ(nested->Fields(0)->AsString(), QStringLiteral("pear"));
    auto dr = query(QStringLiteral("SELECT DISTINCTROW name FROM items WHERE qty > 0 AND name <> \"x\" ORDER BY name"));
    dr->Open();
    EXPECT_EQ(dr->RecordCount(), 2);
    // All the conditions are constant and true, so the count is the full 3 rows. The two date
    // literals use the two accepted notations.
    auto dates = query(QStringLiteral("SELECT count(*) AS n FROM items WHERE #2024-01-01# < Now() AND SYSDATE > #01/01/2000#"));
    dates->Open();
    EXPECT_EQ(dates->Fields(0)->AsInteger(), 3);
    // A text column after a text literal joins (Jet's "+").
    auto joinedText = query(QStringLiteral("SELECT \"<\" + name + '>' AS n FROM items WHERE id = 1"));
    joinedText->Open();
    EXPECT_EQ(joinedText->Fields(0)->AsString(), QStringLiteral("<apple>"));
    // Between two text columns or a text parameter too, while numbers still add.
    auto typed = query(QStringLiteral("SELECT name + name AS n, qty + qty AS q, price + qty AS p, name + :s AS t, "
                                      "qty + price + 1 AS r FROM items WHERE id = 1"));
    typed->ParamByName(QStringLiteral("s"))->SetAsString(QStringLiteral("!"));
    typed->Open();
    EXPECT_EQ(typed->Fields(0)->AsString(), QStringLiteral("appleapple"));
    EXPECT_EQ(typed->Fields(1)->AsInteger(), 6);
    EXPECT_DOUBLE_EQ(typed->Fields(2)->AsFloat(), 4.5);
    EXPECT_EQ(typed->Fields(3)->AsString(), QStringLiteral("apple!"));
    EXPECT_DOUBLE_EQ(typed->Fields(4)->AsFloat(), 5.5);
    auto dual = query(QStringLiteral("SELECT 1 + 1 AS two FROM DUAL"));
    dual->Open();
    EXPECT_EQ(dual->Fields(0)->AsInteger(), 2);
    // A derived table needs no name.
    auto derived = query(QStringLiteral("SELECT TOP 1 * FROM (SELECT name FROM items WHERE qty > 0 ORDER BY name DESC) "
                                        "WHERE name <> 'x'"));
    derived->Open();
    ASSERT_EQ(derived->RecordCount(), 1);
    EXPECT_EQ(derived->Fields(0)->AsString(), QStringLiteral("pear"));
    // The column m of the unnamed subquery has to stay reachable from the outer condition; it is 5
    // here and picks pear.
    auto joined = query(QStringLiteral("SELECT a.name FROM items a, (SELECT max(qty) AS m FROM items) WHERE a.qty = m"));
    joined->Open();
    ASSERT_EQ(joined->RecordCount(), 1);
    EXPECT_EQ(joined->Fields(0)->AsString(), QStringLiteral("pear"));
    // The marker :n comes first in the text but its limit comes last in the translated statement.
    // Values bound by their original positions would be swapped: a limit of 4 with qty >= 1
    // returns apple and pear instead of pear alone.
    auto topParam = query(QStringLiteral("SELECT TOP :n name FROM items WHERE qty >= :q ORDER BY id"));
    topParam->ParamByName(QStringLiteral("n"))->SetAsInteger(1);
    topParam->ParamByName(QStringLiteral("q"))->SetAsInteger(4);
    topParam->Open();
    ASSERT_EQ(topParam->RecordCount(), 1);
    EXPECT_EQ(topParam->Fields(0)->AsString(), QStringLiteral("pear"));
}

TEST_P(DbTest, ExecSqlCountsRowsAndSendsBcdAsText)
{
    QAV_DB_SETUP_OR_SKIP();
    makeItems();
    auto upd = query(QStringLiteral("UPDATE items SET price = :p WHERE qty > :q"));
    upd->ParamByName(QStringLiteral("p"))->SetDataType(ftBCD);
    upd->ParamByName(QStringLiteral("p"))->SetValue(12.5);
    upd->ParamByName(QStringLiteral("q"))->SetAsInteger(0);
    // Apple and pear have a quantity above 0, so two rows change; plum does not.
    EXPECT_EQ(upd->ExecSQL(), 2);
    EXPECT_EQ(upd->RowsAffected(), 2);
    // Execution rewrites the parameter itself: afterwards it is a text parameter holding "12.5".
    // That is why the type is set to BCD again before the next run.
    EXPECT_EQ(upd->ParamByName(QStringLiteral("p"))->DataType(), ftFixedChar);
    EXPECT_EQ(upd->ParamByName(QStringLiteral("p"))->AsString(), QStringLiteral("12.5"));
    // A Null BCD parameter reaches the engine as Null.
    upd->ParamByName(QStringLiteral("p"))->SetDataType(ftBCD);
    upd->ParamByName(QStringLiteral("p"))->Clear();
    EXPECT_EQ(upd->ExecSQL(), 2);
    auto q = query(QStringLiteral("SELECT count(*) FROM items WHERE price IS NULL"));
    q->Open();
    // Two prices were just cleared and plum never had one, which makes three.
    EXPECT_EQ(q->Fields(0)->AsInteger(), 3);
}

TEST_P(DbTest, ErrorsCarryTheEngineMessageAndStatement)
{
    QAV_DB_SETUP_OR_SKIP();
    auto q = query(QStringLiteral("SELECT * FROM no_such_table"));
    try {
        q->Open();
        ADD_FAILURE();
    } catch (const DbError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("no_such_table"))) << e.what();
        EXPECT_TRUE(e.statement().contains(QStringLiteral("no_such_table")));
    }
    // A failed open leaves the query closed, so a caller cannot mistake it for an empty result.
    EXPECT_FALSE(q->Active());
    // An error while the rows are fetched fails the open: no partial result.
    makeItems();
    // In id order apple and pear give proper values, and the square root of -1 fails on the third
    // row. The two rows that were fine must not be left behind as a shorter result.
    auto bad = query(QStringLiteral("SELECT IIf(qty = 0, Sqr(-1), qty) AS v FROM items ORDER BY id"));
    EXPECT_THROW(bad->Open(), DbError);
    EXPECT_FALSE(bad->Active());
    EXPECT_EQ(bad->RecordCount(), 0);
    // The connection is still usable.
    auto ok = query(QStringLiteral("SELECT count(*) FROM items"));
    ok->Open();
    EXPECT_EQ(ok->Fields(0)->AsInteger(), 3);
}

TEST_P(DbTest, PreparedTranslatingQueryIsPreparedOnTheTranslatedText)
{
    QAV_DB_SETUP_OR_SKIP();
    makeItems();
    struct Hook : SqlTranslatorHook {
        int calls = 0;
        bool translateQuery(TranslationJob& job) override
        {
            ++calls;
            QString t = job.text();
            // Two statements: the first runs now, the second becomes the query's text.
            job.executeStatement(QStringLiteral("UPDATE items SET qty = qty + 1 WHERE name = :name"));
            t.replace(QStringLiteral("ORACLE_ONLY"), QStringLiteral("items"));
            job.setText(t);
            return true;
        }
    } hook;
    // The hook is a local object registered globally through a pointer, so it has to be replaced
    // or cleared before this test ends.
    setSqlTranslatorHook(&hook);
    SetDatabaseType(QStringLiteral("oracle"));
    TTranslateQuery q;
    q.SetConnection(&conn());
    q.SQL().SetText(QStringLiteral("SELECT qty FROM ORACLE_ONLY WHERE name = :name"));
    q.Prepare();  // must not reach the engine with the untranslated text
    q.ParamByName(QStringLiteral("name"))->SetAsString(QStringLiteral("apple"));
    q.Open();
    EXPECT_EQ(q.Fields(0)->AsInteger(), 4);
    q.Close();
    q.Open();  // translated once
    // A finished translation is marked in Tag, and opening the query again uses the translated
    // text. A second run would also execute the update again and change the data.
    EXPECT_EQ(hook.calls, 1);
    EXPECT_EQ(q.Tag(), 1);
    SetDatabaseType(QStringLiteral("ACCESS"));
    TTranslateQuery plain;
    plain.SetConnection(&conn());
    plain.SQL().SetText(QStringLiteral("SELECT 1 AS x"));
    plain.Open();
    // For ACCESS the hook is not consulted, so its count stays at 1, although the query is marked
    // as handled in the same way.
    EXPECT_EQ(hook.calls, 1);
    EXPECT_EQ(plain.Tag(), 1);
    // A translation that fails goes to the handler and fails the open or execute: the
    // untranslated text never reaches the engine, and the next attempt translates again.
    struct Failing : SqlTranslatorHook {
        int calls = 0;
        bool translateQuery(TranslationJob&) override
        {
            ++calls;
            throw DbError(QStringLiteral("cannot translate"));
        }
    } failing;
    setSqlTranslatorHook(&failing);
    SetDatabaseType(QStringLiteral("ORACLE"));
    QStringList reported;
    setDbExceptionHandler([&](const std::exception& e) { reported << QString::fromUtf8(e.what()); });
    TTranslateQuery upd;
    upd.SetConnection(&conn());
    upd.SQL().SetText(QStringLiteral("UPDATE items SET qty = 99"));
    EXPECT_THROW(upd.ExecSQL(), DbError);
    EXPECT_THROW(upd.ExecSQL(), DbError);
    TTranslateQuery sel;
    sel.SetConnection(&conn());
    sel.SQL().SetText(QStringLiteral("SELECT qty FROM items"));
    EXPECT_THROW(sel.Open(), DbError);
    EXPECT_FALSE(sel.Active());
    // The handler refers to the local list, so it is taken off while that list still exists.
    setDbExceptionHandler(nullptr);
    // Two executions and one open make three attempts. A failure leaves Tag at 0, and that is what
    // lets the second execution try again.
    EXPECT_EQ(failing.calls, 3);
    EXPECT_EQ(upd.Tag(), 0);
    ASSERT_EQ(reported.size(), 3);
    EXPECT_TRUE(reported[0].contains(QStringLiteral("cannot translate"))) << reported[0].toStdString();
    setSqlTranslatorHook(nullptr);
    SetDatabaseType(QString());
    auto check = query(QStringLiteral("SELECT count(*) AS n FROM items WHERE qty = 99"));
    check->Open();
    EXPECT_EQ(check->Fields(0)->AsInteger(), 0);
}

TEST_P(DbTest, LookupLocateFilterAndBookmarks)
{
    QAV_DB_SETUP_OR_SKIP();
    makeItems();
    auto q = query(QStringLiteral("SELECT id, name, qty FROM items ORDER BY id"));
    q->Open();
    // No row has a Null name, so the lookup finds nothing and returns Null, not a zero or an empty
    // string.
    EXPECT_TRUE(isNull(q->Lookup(QStringLiteral("name"), dbNull(), QStringLiteral("qty"))));
    EXPECT_EQ(q->Lookup(QStringLiteral("name"), QStringLiteral("pear"), QStringLiteral("qty")).toLongLong(), 5);
    EXPECT_EQ(q->RecNo(), 1);  // Lookup does not move
    // Several key fields are separated by semicolons and matched with a list of values. The
    // partial match lets "pl" find plum, while the quantity 0 must fit as well.
    EXPECT_TRUE(q->Locate(QStringLiteral("name;qty"), QVariantList{QStringLiteral("pl"), 0}, loPartialKey));
    EXPECT_EQ(q->RecNo(), 3);
    const TBookmark b = q->GetBookmark();
    q->SetFilter(QStringLiteral("qty > 1 AND name LIKE 'p%'"));
    q->SetFiltered(true);
    EXPECT_EQ(q->RecordCount(), 1);
    // The filter leaves pear alone, so plum's bookmark points to a row that is not visible. It
    // becomes usable again once the filter is off.
    EXPECT_FALSE(q->BookmarkValid(b));
    // Changing the text while the filter is on takes effect at once. The star in 'a*' acts as a
    // wildcard even with "=", so apple matches.
    q->SetFilter(QStringLiteral("name = 'a*' OR qty IS NULL"));
    EXPECT_EQ(q->RecordCount(), 1);
    EXPECT_EQ(q->FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("apple"));
    q->SetFiltered(false);
    q->GotoBookmark(b);
    EXPECT_EQ(q->FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("plum"));
    try {
        q->FieldByName(QStringLiteral("nope"));
        ADD_FAILURE();
    } catch (const DbError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Q: Field 'nope' not found"));
    }
    // The filter is switched off at this point, so an incomplete expression is refused when it is
    // set and not when it is first applied.
    EXPECT_THROW(q->SetFilter(QStringLiteral("name = ")), DbError);
}

TEST_P(DbTest, LostServerIsReportedNotEmpty)
{
    QAV_DB_SETUP_OR_SKIP();
    if (!pg()) GTEST_SKIP() << "only a server can be lost";
    makeItems();
    auto pid = query(QStringLiteral("SELECT pg_backend_pid() AS pid"));
    pid->Open();
    // The process id names the server side of this very connection, which a second connection then
    // ends. The tested connection learns of it only with its next statement.
    const int backend = pid->Fields(0)->AsInteger();
    pid->Close();
    {
        qav::TADOConnection killer;
        killer.SetConnectionString(connectionString());
        killer.Open();
        killer.Execute(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(backend));
    }
    auto q = query(QStringLiteral("SELECT * FROM items"));
    try {
        q->Open();
        ADD_FAILURE() << "a lost connection gave " << q->RecordCount() << " rows";
    } catch (const DbError& e) {
        // The kind separates a lost connection from an ordinary statement error, so a caller can
        // decide to reconnect.
        EXPECT_EQ(e.kind(), DbError::ConnectionLost) << e.what();
    }
    EXPECT_FALSE(conn().Connected());
    conn().Open();  // reconnects
    // The query object survives the loss and works again on the reopened connection without being
    // set up anew.
    q->Open();
    EXPECT_EQ(q->RecordCount(), 3);
}

TEST_P(DbTest, ConnectionsOnSeveralThreads)
{
    QAV_DB_SETUP_OR_SKIP();
    makeItems();
    constexpr int kThreads = 4, kRounds = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The number is captured by value because the loop changes t while the thread runs; the
        // rest is shared by reference, which holds as all threads are joined before the function
        // ends.
        threads.emplace_back([&, t] {
            try {
                // Each thread has its own connection and queries; what they share is the database
                // and the code beneath. The connection is declared first so that it outlives the
                // queries using it.
                TADOConnection c;
                c.SetConnectionString(connectionString());
                c.Open();
                TADOQuery ins;
                ins.SetConnection(&c);
                ins.SQL().SetText(QStringLiteral("INSERT INTO items (name, qty) VALUES (:name, :qty)"));
                ins.Prepare();
                TADOQuery count;
                count.SetConnection(&c);
                // The & '' forces the Jet translation of this statement, so the translator also
                // runs on several threads at once.
                count.SQL().SetText(QStringLiteral("SELECT count(*) AS n FROM items WHERE name = :name & ''"));
                for (int i = 0; i < kRounds; ++i) {
                    ins.ParamByName(QStringLiteral("name"))->SetAsString(QStringLiteral("t%1").arg(t));
                    ins.ParamByName(QStringLiteral("qty"))->SetAsInteger(i);
                    if (ins.ExecSQL() != 1) ++failures;
                }
                count.ParamByName(QStringLiteral("name"))->SetAsString(QStringLiteral("t%1").arg(t));
                count.Open();
                if (count.Fields(0)->AsInteger() != kRounds) ++failures;
            } catch (const std::exception& e) {
                // An exception leaving a thread function would end the whole program, so it is
                // turned into a test failure here.
                ADD_FAILURE() << e.what();
                ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    auto q = query(QStringLiteral("SELECT count(*) FROM items"));
    q->Open();
    // 3 fixture rows plus 4 threads with 25 inserts each make 103.
    EXPECT_EQ(q->Fields(0)->AsInteger(), 3 + kThreads * kRounds);
}

// Enough rows for several fetch blocks, one of them larger than a block by itself.
TEST_P(DbTest, ValuesReadStayValidWhenLaterBlocksAreLoaded)
{
    QAV_DB_SETUP_OR_SKIP();
    constexpr int kRows = 3000, kWide = 1500;
    conn().Execute(QStringLiteral("CREATE TABLE big (id INTEGER PRIMARY KEY, name TEXT, data %1)").arg(pick(QStringLiteral("BLOB"), QStringLiteral("BYTEA"))));
    // Both spellings build the same text, "row N " and 90 x. SQLite has no repeat function, so 45
    // zero bytes are written as 90 hex zeros and those are replaced.
    conn().Execute(pick(QStringLiteral("INSERT INTO big (id, name) WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < %1) "
                                       "SELECT n, 'row ' || n || ' ' || replace(hex(zeroblob(45)), '0', 'x') FROM g"),
                        QStringLiteral("INSERT INTO big (id, name) SELECT g, 'row ' || g || ' ' || repeat('x', 90) FROM generate_series(1, %1) g"))
                       .arg(kRows));
    // Row 1500 alone gets a text of 100000 characters and three zero bytes of data, which also
    // makes it the only row whose data is not Null.
    conn().Execute(pick(QStringLiteral("UPDATE big SET name = replace(hex(zeroblob(50000)), '0', 'y'), data = zeroblob(3) WHERE id = %1"),
                        QStringLiteral("UPDATE big SET name = repeat('y', 100000), data = '\\x000000' WHERE id = %1"))
                       .arg(kWide));
    const auto expected = [](int id) {
        return id == kWide ? QString(100000, QLatin1Char('y')) : QStringLiteral("row %1 ").arg(id) + QString(90, QLatin1Char('x'));
    };
    auto q = query(QStringLiteral("SELECT id, name, data FROM big ORDER BY id"));
    q->Open();
    ASSERT_EQ(q->RecordCount(), kRows);
    TField* name = q->FieldByName(QStringLiteral("name"));
    // Both forms of the first value are held across the whole pass, the refresh and the close, and
    // are compared at the very end. If they only pointed into the fetched block, they would be
    // damaged by then.
    const QString first = name->AsString();
    const QVariant firstValue = name->Value();
    int id = 0;
    for (q->First(); !q->Eof(); q->Next()) {
        ++id;
        ASSERT_EQ(q->Fields(0)->AsInteger(), id);
        ASSERT_EQ(name->AsString(), expected(id)) << id;
        ASSERT_TRUE(q->Fields(2)->IsNull() == (id != kWide)) << id;
    }
    q->SetRecNo(kWide);
    // The length is given because the three bytes are all zero.
    EXPECT_EQ(q->Fields(2)->AsBytes(), QByteArray(3, '\0'));
    // Reading the rows anew frees the blocks the first values came from.
    q->Refresh();
    // RecordValue counts rows and columns from 0, while SetRecNo counts from 1, so this is the
    // last row. Reading it directly after the refresh skips the blocks in between.
    EXPECT_EQ(q->RecordValue(kRows - 1, 1).toString(), expected(kRows));
    q->Close();
    EXPECT_EQ(first, expected(1));
    EXPECT_EQ(firstValue.toString(), expected(1));
}

// After an edit one row holds its own values while its neighbours still stand as they were
// fetched. Sorting, searching, filtering and bookmarks have to treat both kinds alike.
TEST_P(DbTest, EditedRowKeepsItsValuesAmongReadRowsAndAfterARefetch)
{
    QAV_DB_SETUP_OR_SKIP();
    makeItems();
    auto q = query(QStringLiteral("SELECT id, name, qty FROM items ORDER BY id"));
    q->Open();
    TField* name = q->FieldByName(QStringLiteral("name"));
    TField* qty = q->FieldByName(QStringLiteral("qty"));
    q->SetRecNo(2);
    const TBookmark pear = q->GetBookmark();
    q->Edit();
    name->SetAsString(QStringLiteral("quince"));
    qty->SetAsInteger(8);
    // The value from before the edit stays available until Post; here it is 5 while the field
    // already shows 8.
    EXPECT_EQ(qty->OldValue().toLongLong(), 5);
    q->Post();
    EXPECT_EQ(q->RecordValue(0, 1).toString(), QStringLiteral("apple"));
    EXPECT_EQ(q->RecordValue(1, 1).toString(), QStringLiteral("quince"));
    EXPECT_EQ(q->RecordValue(2, 2).toLongLong(), 0);
    // Order, search, filter and bookmarks see the edited row beside the rows as read.
    q->SetSortFields(QStringLiteral("name"));
    // By name the order is apple, plum, quince, so the edited row moves from index 1 to 2, and the
    // current record moves with it.
    EXPECT_EQ(q->RecordValue(2, 1).toString(), QStringLiteral("quince"));
    EXPECT_EQ(name->AsString(), QStringLiteral("quince"));
    q->SetSortFields(QString());
    EXPECT_TRUE(q->Locate(QStringLiteral("qty"), 8));
    // The bookmark was taken before the edit and the sorting, so it must identify the row itself
    // and not its position or contents.
    EXPECT_EQ(q->GetBookmark(), pear);
    q->SetFilter(QStringLiteral("qty >= 3"));
    q->SetFiltered(true);
    // Apple has 3 and the edited row 8; plum with 0 drops out.
    EXPECT_EQ(q->RecordCount(), 2);
    q->SetFiltered(false);
    q->First();
    q->GotoBookmark(pear);
    EXPECT_EQ(qty->AsInteger(), 8);
    // After a refetch the row is as the database holds it and is written back on its key again.
    q->Refresh();
    ASSERT_EQ(q->RecordCount(), 3);
    ASSERT_TRUE(q->Locate(QStringLiteral("name"), QStringLiteral("quince")));
    EXPECT_EQ(qty->AsInteger(), 8);
    // A second edit after the refetch shows that the key of the new rows is known again and not
    // only that of the rows first read.
    q->Edit();
    qty->SetAsInteger(9);
    q->Post();
    q->Last();
    q->Delete();
    q->Refresh();
    ASSERT_EQ(q->RecordCount(), 2);
    EXPECT_EQ(q->Lookup(QStringLiteral("name"), QStringLiteral("quince"), QStringLiteral("qty")).toLongLong(), 9);
    EXPECT_EQ(q->Lookup(QStringLiteral("name"), QStringLiteral("apple"), QStringLiteral("qty")).toLongLong(), 3);
}

// The number reads of a row as read (from its cell) and of the same row once edited (from its
// values) both give what the conversions of Value() give, for every kind of value.
TEST_P(DbTest, NumberReadsOfReadRowsEqualTheConversionsOfTheirValues)
{
    QAV_DB_SETUP_OR_SKIP();
    conn().Execute(QStringLiteral("CREATE TABLE nums (id INTEGER PRIMARY KEY, i BIGINT, f DOUBLE PRECISION, n NUMERIC(40,10), flag BOOLEAN, s VARCHAR(30))"));
    // Chosen for the edges of the conversions: Null, zero, negative halves, the largest 64-bit
    // integer, a number with more digits than a double holds, a value beyond every integer, and
    // texts that are numeric, empty or the word true.
    const QStringList rows = {
        QStringLiteral("1, NULL, NULL, NULL, NULL, NULL"),
        QStringLiteral("2, 0, 0, 0, FALSE, '0'"),
        QStringLiteral("3, -7, 2.5, -2.5, TRUE, ' 12 '"),
        QStringLiteral("4, 9223372036854775807, -3.5, 123456789012345678901234567890.0123456789, TRUE, '1.5'"),
        QStringLiteral("5, -9223372036854775807, 1e300, 0.000000001, FALSE, ''"),
        QStringLiteral("6, 123456789012, 0.1, 1234567.125, TRUE, 'true'"),
    };
    for (const QString& r : rows) conn().Execute(QStringLiteral("INSERT INTO nums VALUES (%1)").arg(r));
    if (pg()) {
        conn().Execute(QStringLiteral("INSERT INTO nums VALUES (7, -9223372036854775808, 'NaN', 'NaN', NULL, 'x')"));
        conn().Execute(QStringLiteral("INSERT INTO nums VALUES (8, 42, 'Infinity', 1e-9, NULL, NULL)"));
        conn().Execute(QStringLiteral("INSERT INTO nums VALUES (9, 1, '-Infinity', 99999999999999999, NULL, NULL)"));
        conn().Execute(QStringLiteral("INSERT INTO nums VALUES (10, 2, 1e-310, -0.5, NULL, NULL)"));
    }
    // A read as a string: its value, or "throws" when the conversion refuses the value.
    const auto read = [](auto f) -> QString {
        try {
            // As text, NaN equals NaN, which a comparison of doubles would deny, and 17 digits are
            // enough to tell any two doubles apart.
            return QString::number(f(), 'g', 17);
        } catch (const DbError&) {
            return QStringLiteral("throws");
        }
    };
    // Integer reads of a double beyond the integers (1e300, NaN) throw on both paths.
    const auto reads = [&](TField* f) {
        // The order is large integer, integer, float, boolean and Null flag; the list of converted
        // values below has to keep the same order, since the two are compared entry by entry.
        return QStringList{read([f] { return double(f->AsLargeInt()); }),
                           read([f] { return double(f->AsInteger()); }),
                           read([f] { return f->AsFloat(); }), read([f] { return double(f->AsBoolean()); }),
                           QString::number(f->IsNull())};
    };
    const auto converted = [&](TField* f) {
        const QVariant v = f->Value();
        return QStringList{read([&] { return double(variantToInt(v)); }),
                           read([&] { return double(int(variantToInt(v))); }),
                           read([&] { return variantToFloat(v); }), read([&] { return double(variantToBool(v)); }),
                           QString::number(isNull(v))};
    };
    auto q = query(QStringLiteral("SELECT i, f, n, flag, s FROM nums ORDER BY id"));
    q->Open();
    ASSERT_EQ(q->RecordCount(), pg() ? 10 : 6);
    for (q->First(); !q->Eof(); q->Next()) {
        for (int c = 0; c < q->FieldCount(); ++c) {
            TField* f = q->Fields(c);
            // Taken before Edit, while the row is still as fetched. After Edit the same reads go
            // another way and must give the same list.
            const QStringList asRead = reads(f);
            EXPECT_EQ(asRead, converted(f)) << q->RecNo() << ' ' << qPrintable(f->FieldName());
            q->Edit();  // the record's own values now
            EXPECT_EQ(reads(f), asRead) << q->RecNo() << ' ' << qPrintable(f->FieldName());
            // Leaving the edit at once returns the row to its fetched state, so the next column
            // starts under the same conditions.
            q->Cancel();
        }
    }
    q->SetRecNo(4);
    // The loop above compares integers through double, which drops the lowest digits at this size,
    // so the largest value is checked here exactly.
    EXPECT_EQ(q->Fields(0)->AsLargeInt(), std::numeric_limits<qint64>::max());
    EXPECT_DOUBLE_EQ(q->Fields(2)->AsFloat(), 1.2345678901234568e29);
    q->SetRecNo(5);
    // 1e300 is far beyond 64 bits, and the read has to refuse it and not return some clipped
    // number.
    EXPECT_THROW(q->Fields(1)->AsLargeInt(), DbError);
    q->SetRecNo(6);
    // Exact equality is meant: the text from the engine must be read to the nearest double, as the
    // compiler reads the literal.
    EXPECT_EQ(q->Fields(1)->AsFloat(), 0.1);
    EXPECT_EQ(q->Fields(2)->AsFloat(), 1234567.125);
    if (pg()) {
        q->SetRecNo(7);
        EXPECT_EQ(q->Fields(0)->AsLargeInt(), std::numeric_limits<qint64>::min());
        // The server's non-finite spellings are values, not 0.
        EXPECT_TRUE(std::isnan(q->Fields(1)->AsFloat()));
        EXPECT_TRUE(std::isnan(q->Fields(2)->AsFloat()));
        EXPECT_TRUE(std::isnan(q->Fields(1)->Value().toDouble()));
        EXPECT_THROW(q->Fields(1)->AsInteger(), DbError);
        q->SetRecNo(8);
        EXPECT_EQ(q->Fields(1)->AsFloat(), std::numeric_limits<double>::infinity());
        EXPECT_THROW(q->Fields(1)->AsLargeInt(), DbError);
        q->SetRecNo(9);
        EXPECT_EQ(q->Fields(1)->AsFloat(), -std::numeric_limits<double>::infinity());
        q->SetRecNo(10);
        // This is below the smallest normal double, so it shows that such tiny values are not
        // turned into 0.
        EXPECT_EQ(q->Fields(1)->AsFloat(), 1e-310);
        EXPECT_EQ(q->Fields(2)->AsFloat(), -0.5);
    }
}

// Runs every DbTest body once per engine; the engine's name becomes part of the test name, so a
// failure shows where it happened.
INSTANTIATE_TEST_SUITE_P(Engines, DbTest, qav::test::bothEngines(), qav::test::engineName);

} // namespace
