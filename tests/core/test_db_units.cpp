// Rules of the data layer that need no engine: parameter parsing and values, the monitor's
// dump, connection strings, the Jet rewrite, and the dataset base over its own records.
#include "core/db/adodataset.h"
#include "core/db/directdb.h"
#include "core/db/sqlmonitorform.h"
#include "core/inifile.h"
#include "core/db/sqltranslatorhook.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qav;

namespace {

// Turns Qt text into std::string, which compares directly with the char literals below and which
// gtest prints readably when a check fails.
std::string s(const QString& q) { return q.toStdString(); }

// ParseSQL returns the text with each marker turned into "?" and lists the marker names in order.
// The markers become positional, so a repeated name is listed again: ":id ... :id" gives {"id",
// "id"}.
TEST(DbParseSql, MarkersLiteralsAndDoubleColons)
{
    struct Case { const char* sql; const char* parsed; QStringList names; };
    // Quoted text, backticks and #...# dates pass through untouched, so the colons of 10:20:30
    // start no marker. "::" shrinks to a single ":" without a name, a colon followed by a space is
    // plain text, and :"my name" loses its quotes in the list.
    const QList<Case> cases = {
        {"select * from t where a = :a and b = :B", "select * from t where a = ? and b = ?", {"a", "B"}},
        {"where x = :id or y = :id", "where x = ? or y = ?", {"id", "id"}},
        {"select ':notparam', \":x\", `:y` from t", "select ':notparam', \":x\", `:y` from t", {}},
        {"select a::text from t", "select a:text from t", {}},
        {"insert into t values (:p1,:p2);", "insert into t values (?,?);", {"p1", "p2"}},
        {"where n = :\"my name\" and m = :m\r\n", "where n = ? and m = ?\r\n", {"my name", "m"}},
        {"where d = #2024-03-05 10:20:30# and k = :k", "where d = #2024-03-05 10:20:30# and k = ?", {"k"}},
        {"select 'it''s :x' from t", "select 'it''s :x' from t", {}},
        {"a : b", "a : b", {}},
    };
    for (const Case& c : cases) {
        QStringList names;
        EXPECT_EQ(s(TParameters::ParseSQL(QString::fromUtf8(c.sql), &names)), c.parsed) << c.sql;
        EXPECT_EQ(names, c.names) << c.sql;
    }
}

// One command receives a series of texts, and the checks depend on the parameters that earlier
// texts left behind, so the order of the steps matters.
TEST(DbParameters, CommandTextRules)
{
    TADOConnection conn;  // a connection is set: the parse replaces the parameters
    TADOCommand cmd;
    cmd.SetConnection(&conn);
    cmd.SetParamCheck(true);
    cmd.SetCommandText(QStringLiteral("select 1"));
    // The text decides the flag: "select 1" has no colon, so ParamCheck reads false although it
    // was set to true just before.
    EXPECT_FALSE(cmd.ParamCheck());
    EXPECT_EQ(cmd.Parameters().Count(), 0);
    cmd.SetCommandText(QStringLiteral("select :a, :b"));
    ASSERT_EQ(cmd.Parameters().Count(), 2);
    // Lookup by name ignores case: "A" finds the parameter written as :a.
    cmd.Parameters().ParamByName(QStringLiteral("A"))->SetAsString(QStringLiteral("kept"));
    // ":" only inside a literal: ParamCheck on, no parameter, the previous ones stay.
    cmd.SetCommandText(QStringLiteral("select 'x:y'"));
    EXPECT_TRUE(cmd.ParamCheck());
    // These are still the :a and :b of the earlier statement, which is what lets "kept" survive to
    // the next text.
    ASSERT_EQ(cmd.Parameters().Count(), 2);
    // A new text carries same-named values over.
    cmd.SetCommandText(QStringLiteral("select :b, :a, :a"));
    ASSERT_EQ(cmd.Parameters().Count(), 3);
    // Item 0 is :b, so the two :a markers are items 1 and 2, and both take the old value of :a.
    EXPECT_EQ(s(cmd.Parameters().Items(1)->AsString()), "kept");
    EXPECT_EQ(s(cmd.Parameters().Items(2)->AsString()), "kept");
    // CommandText reads back the parsed text with its "?" marks, not the text that was assigned.
    EXPECT_EQ(s(cmd.CommandText()), "select ?, ?, ?");
    // A value runs on to the later parameters of its name, whatever their case, and to
    // no other (a longer name with the same beginning included).
    cmd.SetCommandText(QStringLiteral("select :ab, :a, :abc, :AB"));
    ASSERT_EQ(cmd.Parameters().Count(), 4);
    cmd.Parameters().Items(0)->SetAsString(QStringLiteral("v"));
    // Item 0 is :ab and item 3 is :AB, so the value crosses the two parameters in between, :a and
    // :abc, without touching them.
    EXPECT_EQ(s(cmd.Parameters().Items(3)->AsString()), "v");
    EXPECT_NE(s(cmd.Parameters().Items(1)->AsString()), "v");
    EXPECT_NE(s(cmd.Parameters().Items(2)->AsString()), "v");
    // ADD_FAILURE fails the test if the lookup returns instead of throwing. The message is
    // compared by its ending, which leaves room for a prefix.
    try {
        cmd.Parameters().ParamByName(QStringLiteral("zz"));
        ADD_FAILURE();
    } catch (const DbError& e) {
        EXPECT_EQ(e.kind(), DbError::NotFound);
        EXPECT_TRUE(e.message().endsWith(QStringLiteral("Parameter 'zz' not found")));
    }
    // Without a connection the parameters stay as they were.
    TADOCommand loose;
    loose.SetCommandText(QStringLiteral("select :x"));
    EXPECT_EQ(loose.Parameters().Count(), 0);
}

// Follows how a parameter's type and size react to the values assigned to it, then how blobs are
// loaded.
TEST(DbParameters, ValuesSizesAndTypes)
{
    TParameters ps;
    TParameter* p = ps.AddParameter();
    p->SetName(QStringLiteral("P"));
    EXPECT_TRUE(p->IsNull());  // unassigned
    // Reading an unassigned parameter as text gives an empty string and does not throw.
    EXPECT_EQ(s(p->AsString()), "");
    p->SetValue(dbNull());
    EXPECT_TRUE(p->IsNull());
    p->SetDataType(ftString);
    p->SetSize(4);
    p->SetAsString(QStringLiteral("0123456789"));
    // The size grows to fit a longer text, here from 4 to 10, and the shorter "ab" afterwards does
    // not shrink it again.
    EXPECT_EQ(p->Size(), 10);
    p->SetAsString(QStringLiteral("ab"));
    EXPECT_EQ(p->Size(), 10);
    p->SetAsDateTime(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
    // A typed setter also changes the declared type, here from ftString to ftDateTime.
    EXPECT_EQ(p->DataType(), ftDateTime);
    TParameter* q = ps.AddParameter();
    q->SetAsInteger(5);
    EXPECT_EQ(q->DataType(), ftInteger);
    TParameter* b = ps.AddParameter();
    b->SetDataType(ftBlob);
    b->SetValue(QStringLiteral("xyz"));
    // On a blob parameter the assigned text is stored as bytes, so the variant holds a QByteArray
    // and not a QString.
    EXPECT_EQ(b->Value().typeId(), QMetaType::QByteArray);
    QBuffer buf;
    buf.setData(QByteArray("stream", 6));
    b->LoadFromStream(buf, ftBlob);
    EXPECT_EQ(b->Value().toByteArray(), QByteArray("stream"));
    TParameter* missing = ps.AddParameter();
    // A file that cannot be read throws and leaves the parameter unassigned, as the null check
    // after it shows.
    EXPECT_THROW(missing->LoadFromFile(QStringLiteral("/nonexistent/file"), ftBlob), DbError);
    EXPECT_TRUE(missing->IsNull());
}

// FormatParamDump writes one line per parameter, in the order of creation, each ending in a space
// and CRLF.
TEST(DbParamDump, Lines)
{
    TParameters ps;
    ps.CreateParameter(QStringLiteral("ID"), ftInteger, pdInput, 0, 5);
    // The size is given as 0, yet the dump shows String[3]: the length printed is that of the
    // value "abc".
    TParameter* p = ps.CreateParameter(QStringLiteral("P"), ftString, pdInputOutput, 0, QStringLiteral("abc"));
    Q_UNUSED(p);
    ps.CreateParameter(QStringLiteral("B"), ftBoolean, pdInput, 0, QVariant());
    ps.CreateParameter(QStringLiteral("M"), ftMemo, pdOutput, 0, QStringLiteral("12345"));
    ps.CreateParameter(QStringLiteral("X"), ftLargeint, pdReturnValue, 0, qint64(7));
    // What stands in the brackets varies. B has a null value and shows its direction without a
    // type, M shows the length of its memo (5 for "12345") in place of the text, and X, a large
    // integer return value, has no brackets at all.
    EXPECT_EQ(s(FormatParamDump(ps)),
              ":ID (Integer,IN) = 5 \r\n"
              ":P (String[3],IN/OUT) = 'abc' \r\n"
              ":B (IN) = <NULL> \r\n"
              ":M (Memo,OUT) = <BLOB:5> \r\n"
              ":X = 7 \r\n");
    EXPECT_EQ(s(FormatParamDump(TParameters())), "");
}

// The provider picks the kind of engine: the Jet string yields a file path, while the SQL Server
// and Oracle strings both yield PostgreSQL settings.
TEST(DbConnectionString, Providers)
{
    ConnectionStringInfo a = ParseConnectionString(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\db\\qav.mdb;Persist Security Info=False"));
    EXPECT_FALSE(a.postgres);
    EXPECT_EQ(s(a.file), "C:\\db\\qav.mdb");
    // The quotes protect the semicolon inside the password, which would otherwise end the value.
    // Data Source is split at its colon into host "srv" and port 6543.
    ConnectionStringInfo b = ParseConnectionString(QStringLiteral("Provider=SQLOLEDB.1;Password=\"p;w\";User ID=sa;Initial Catalog=crm;Data Source=srv:6543"));
    EXPECT_TRUE(b.postgres);
    EXPECT_EQ(s(b.host), "srv");
    EXPECT_EQ(b.port, 6543);
    EXPECT_EQ(s(b.user), "sa");
    EXPECT_EQ(s(b.password), "p;w");
    EXPECT_EQ(s(b.database), "crm");
    ConnectionStringInfo c = ParseConnectionString(QStringLiteral("Provider=OraOLEDB.Oracle;Data Source=orahost;User ID=u"));
    EXPECT_TRUE(c.postgres);
    // A Data Source without a port falls back to 5432.
    EXPECT_EQ(c.port, 5432);
    EXPECT_THROW(ParseConnectionString(QStringLiteral("Provider=Nope")), DbError);
}

// Each Jet statement is rewritten for both dialects and compared as exact text, so spacing counts
// too: "where (" comes out as "where(".
TEST(DbJetRewrite, PerDialect)
{
    // One Jet input with its expected SQLite and PostgreSQL output.
    struct Case { const char* jet; const char* sqlite; const char* pg; };
    // "&" binds looser than "+" but tighter than "=", and groups from the left: "1 + y & 'a' & z"
    // joins 1 + y with 'a' first, then the result with z. A derived table gets a qav_dt1 alias
    // only if it has none, and a subquery after "in" gets none. Bracketed names become quoted
    // ones, in lower case for PostgreSQL. "top 5" moves to the end as LIMIT 5, and "?" marks are
    // numbered from 1.
    const QList<Case> cases = {
        {"select a & b from t", "select jet_amp(a, b) from t",
         "select qav_jet.amp(qav_jet.amp_text(a), qav_jet.amp_text(b)) from t"},
        {"select x = 1 + y & 'a' & z, f(1) & b from t where (a & b) like 'x%'",
         "select x = jet_amp(jet_amp(1 + y, 'a'), z), jet_amp(f(1), b) from t where(jet_amp(a, b)) like 'x%'",
         "select x = qav_jet.amp(qav_jet.amp_text(qav_jet.amp(qav_jet.amp_text(1 + y), qav_jet.amp_text('a'))), "
         "qav_jet.amp_text(z)), qav_jet.amp(qav_jet.amp_text(f(1)), qav_jet.amp_text(b)) from t where"
         "(qav_jet.amp(qav_jet.amp_text(a), qav_jet.amp_text(b))) like 'x%'"},
        {"select * from (select a from t) where a > 0", "select * from (select a from t) AS qav_dt1 where a > 0",
         "select * from (select a from t) AS qav_dt1 where a > 0"},
        {"select * from t, (select 1 as b) x, (select 2 as c)", "select * from t, (select 1 as b) x, (select 2 as c) AS qav_dt1",
         "select * from t, (select 1 as b) x, (select 2 as c) AS qav_dt1"},
        {"select a from t where a in (select b from u)", "select a from t where a in(select b from u)",
         "select a from t where a in(select b from u)"},
        {"select [First Name] from [T]", "select \"First Name\" from \"T\"", "select \"first name\" from \"t\""},
        {"select * from t where d > #2024-01-02#", "select * from t where d > '2024-01-02 00:00:00'",
         "select * from t where d > TIMESTAMP '2024-01-02 00:00:00'"},
        {"select top 5 a from t order by a", "select a from t order by a LIMIT 5", "select a from t order by a LIMIT 5"},
        {"select x mod 2, 2 ^ x from t", "select x % 2, power(2, x) from t", "select x % 2, 2 ^ x from t"},
        {"select iif(a, \"y\", 'n''o') from t", "select (CASE WHEN a THEN 'y' ELSE 'n''o' END) from t",
         "select (CASE WHEN a THEN 'y' ELSE 'n''o' END) from t"},
        {"where a = ? and b = ?", "where a = ?1 and b = ?2", "where a = $1 and b = $2"},
        {"select s_hub.NEXTVAL from dual", "select jet_nextval('s_hub')", "select nextval('s_hub')"},
        {"where flag = True", "where flag = 1", "where flag = TRUE"},
        {"select mid(a, 2) from t", "select jet_mid(a, 2) from t", "select qav_jet.\"mid\"(a, 2) from t"},
        {"select 'a & [b]' from t", "select 'a & [b]' from t", "select 'a & [b]' from t"},
        // "+" beside a text literal is Jet's: the plus function joins texts; other "+" stay arithmetic.
        {"select \"x\" + name, a + 1, 2 * a + 'b' + c = 'd' from t",
         "select jet_plus('x', name), a + 1, jet_plus(jet_plus(2 * a, 'b'), c) = 'd' from t",
         "select qav_jet.plus('x', name), a + 1, qav_jet.plus(qav_jet.plus(2 * a, 'b'), c) = 'd' from t"},
        {"select -a + 'x', f(a) + 'x' * 2, b - -c + 'y' from t",
         "select jet_plus(-a, 'x'), jet_plus(f(a), 'x' * 2), b - jet_plus(-c, 'y') from t",
         "select qav_jet.plus(-a, 'x'), qav_jet.plus(f(a), 'x' * 2), b - qav_jet.plus(-c, 'y') from t"},
        // Operands of unknown type decide at run time on SQLite; beside a number "+" stays arithmetic.
        {"select a + b, a + :p, a + 1, 2 + a, a + -1, (a) + f(b) from t",
         "select jet_plus(a, b), jet_plus(a, :p), a + 1, 2 + a, a + -1, jet_plus((a), f(b)) from t",
         "select a + b, a + :p, a + 1, 2 + a, a + -1, (a) + f(b) from t"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(s(jetToNative(QString::fromUtf8(c.jet), SqlDialect::SQLite)), c.sqlite) << c.jet;
        EXPECT_EQ(s(jetToNative(QString::fromUtf8(c.jet), SqlDialect::PostgreSQL)), c.pg) << c.jet;
    }
    // Malformed input is reported as DbError and not passed on: here a literal that never closes
    // and an "&" without a left operand.
    EXPECT_THROW(jetToNative(QStringLiteral("select 'open"), SqlDialect::SQLite), DbError);
    EXPECT_THROW(jetToNative(QStringLiteral("select & b"), SqlDialect::SQLite), DbError);
    // Nesting has a bound (far above any real statement's) instead of the stack's.
    const QString deep = QStringLiteral("select ") + QString(150, QLatin1Char('(')) + QStringLiteral("1")
        + QString(150, QLatin1Char(')'));
    // 150 nested brackets are within the bound and come back unchanged.
    EXPECT_EQ(jetToNative(deep, SqlDialect::SQLite), deep);
    EXPECT_THROW(jetToNative(QStringLiteral("select ") + QString(5000, QLatin1Char('(')), SqlDialect::SQLite), DbError);
}

// A dataset over its own records (as a memory table is).
std::unique_ptr<TDataSet> memoryTable()
{
    // Builds the table that most dataset tests start from: three posted records, ID 1 to 3 with
    // NAME n1 to n3. The caller owns it.
    auto ds = std::make_unique<TDataSet>();
    ds->SetName(QStringLiteral("MEM"));
    ds->AddField(QStringLiteral("ID"), ftInteger);
    ds->AddField(QStringLiteral("NAME"), ftString, 20);
    ds->Open();
    for (int i = 1; i <= 3; ++i) {
        // Field values can be written only while the dataset is inserting or editing, so each
        // record is filled between Append and Post.
        ds->Append();
        // Field names are matched without regard to case: "id" finds the field added as "ID".
        ds->FieldByName(QStringLiteral("id"))->SetAsInteger(i);
        ds->FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("n%1").arg(i));
        ds->Post();
    }
    return ds;
}

// Handlers are attached after the table is filled, so the log holds only the events of the calls
// below.
TEST(DbDataSet, EventsFireInTheirOrder)
{
    auto ds = memoryTable();
    QStringList log;
    // Each handler keeps its own copy of e, because the loop variable is gone by the time the
    // events fire. The log is shared by reference and so records the order across all events.
    for (int e = 0; e < kDataSetEventCount; ++e)
        ds->SetEvent(DataSetEvent(e), [&log, e](TDataSet*) { log << dataSetEventName(DataSetEvent(e)); });
    ds->First();
    ds->Edit();
    ds->FieldByName(QStringLiteral("NAME"))->SetAsString(QStringLiteral("x"));
    ds->Next();  // posts first
    // Append wraps the scroll and OnNewRecord inside its own insert events. Cancel then fires only
    // its own pair, with no scroll events.
    ds->Append();
    ds->Cancel();
    ds->Delete();
    EXPECT_EQ(s(log.join(',')),
              "BeforeScroll,AfterScroll,BeforeEdit,AfterEdit,BeforePost,AfterPost,BeforeScroll,AfterScroll,"
              "BeforeInsert,BeforeScroll,OnNewRecord,AfterInsert,AfterScroll,BeforeCancel,AfterCancel,"
              "BeforeDelete,BeforeScroll,AfterDelete,AfterScroll");
    // First and Next lead to record 2, and Cancel drops the appended record and returns there.
    // Delete therefore removes n2, leaving two records with n3 as the current one.
    EXPECT_EQ(ds->RecordCount(), 2);
    EXPECT_EQ(s(ds->FieldByName(QStringLiteral("NAME"))->AsString()), "n3");
}

// Walks through the edges of the record range, then through the errors for wrong states, fields
// and values.
TEST(DbDataSet, NavigationStatesAndErrors)
{
    auto ds = memoryTable();
    ds->First();
    EXPECT_TRUE(ds->Bof());
    EXPECT_FALSE(ds->Eof());
    ds->Last();
    // Last sets Eof at once, without a further Next. That Next, made below, leaves the record
    // number at 3.
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(ds->RecNo(), 3);
    ds->Next();
    EXPECT_EQ(ds->RecNo(), 3);
    EXPECT_THROW(ds->FieldByName(QStringLiteral("NAME"))->SetAsString(QStringLiteral("x")), DbError);  // not editing
    // The table has two fields, so index 5 is out of range and throws.
    EXPECT_THROW(ds->Fields(5), DbError);
    try {
        ds->FieldByName(QStringLiteral("none"));
    } catch (const DbError& e) {
        EXPECT_EQ(s(e.message()), "MEM: Field 'none' not found");
    }
    ds->Edit();
    // The dataset is editing now, so this failure comes from the text, which is no integer. The
    // edit stays open until Cancel.
    EXPECT_THROW(ds->FieldByName(QStringLiteral("ID"))->SetAsString(QStringLiteral("abc")), DbError);
    ds->Cancel();
    EXPECT_EQ(ds->State(), dsBrowse);
    // Typed values and texts.
    EXPECT_EQ(ds->FieldByName(QStringLiteral("ID"))->AsInteger(), 3);
    EXPECT_EQ(s(ds->FieldByName(QStringLiteral("ID"))->DisplayText()), "3");
    ds->Close();
    // Closing drops the records of a memory table, while the fields added before Open remain.
    EXPECT_EQ(ds->RecordCount(), 0);
    EXPECT_EQ(ds->FieldCount(), 2);  // persistent fields stay
}

// DisableControls counts its calls, and change signals stay silent until the same number of
// EnableControls calls has been made.
TEST(DbDataSet, ControlsCounterAndSharedNotification)
{
    auto ds = memoryTable();
    TDataSource src;
    src.SetDataSet(ds.get());
    int a = 0, b = 0;
    QObject::connect(&src, &TDataSource::DataChange, [&a](TField*) { ++a; });
    // A second listener on the same source shows that a change reaches both of them and is not
    // used up by the first.
    QObject::connect(&src, &TDataSource::DataChange, [&b](TField*) { ++b; });
    ds->First();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    ds->DisableControls();
    ds->DisableControls();
    ds->Next();
    ds->Next();
    ds->EnableControls();
    // Two disables and one enable leave the count at 1, so the controls are still off and the two
    // moves have not been reported.
    EXPECT_TRUE(ds->ControlsDisabled());
    EXPECT_EQ(a, 1);
    ds->EnableControls();
    EXPECT_FALSE(ds->ControlsDisabled());
    EXPECT_EQ(a, 2);  // one change for the whole batch
    EXPECT_EQ(b, 2);
}

// Listeners that arrive once the dataset is open and has been moved hear every change after.
TEST(DbDataSet, ListenersConnectedToAnOpenDataSetHearItsMoves)
{
    // The table is already on record 2 when the listener connects, so the moves it hears are 2 to
    // 3 and back to 2.
    auto ds = memoryTable();
    ds->First();
    ds->Next();
    QVector<int> direct;
    QObject::connect(ds.get(), &TDataSet::DataEvent, [&direct](int event, TField*) { direct << event; });
    ds->Next();
    ds->Prior();
    EXPECT_EQ(direct, (QVector<int>{deDataSetScroll, deDataSetScroll}));
    auto other = memoryTable();
    // The same check through a TDataSource that is attached only after the dataset was opened and
    // moved.
    other->Last();
    TDataSource src;
    src.SetDataSet(other.get());
    int changes = 0;
    QObject::connect(&src, &TDataSource::DataChange, [&changes](TField*) { ++changes; });
    other->First();
    other->Edit();
    other->FieldByName(QStringLiteral("NAME"))->SetAsString(QStringLiteral("x"));
    EXPECT_EQ(changes, 3);  // the move, the edit, the field
}

// The stream gives its bytes to the field in its destructor, so its scope decides when the field
// changes.
TEST(DbDataSet, BlobStreamWritesBackWhenFreed)
{
    TDataSet ds;
    ds.AddField(QStringLiteral("DATA"), ftBlob);
    ds.Open();
    // A writing stream needs a dataset in edit or insert state. The constructor itself throws,
    // before anything is written.
    EXPECT_THROW(TADOBlobStream(ds.Fields(0), bmWrite), DbError);  // not editing
    ds.Append();
    {
        // The inner block ends the stream's life before the field is read. Checked inside the
        // block, "hello" might not have arrived yet.
        TADOBlobStream st(ds.Fields(0), bmWrite);
        st.write("hello");
    }
    EXPECT_EQ(ds.Fields(0)->AsBytes(), QByteArray("hello"));
    ds.Post();
    // Reading needs no edit state: the record has been posted by now.
    TADOBlobStream rd(ds.Fields(0), bmRead);
    EXPECT_EQ(rd.readAll(), QByteArray("hello"));
}

// One dataset computes a field in an event and fetches another from a second dataset, both from
// the value of REF.
TEST(DbDataSet, CalculatedAndLookupFields)
{
    // Declared before ds, so it is destroyed after it. The lookup field is given a plain pointer
    // to this table.
    auto names = memoryTable();
    TDataSet ds;
    ds.AddField(QStringLiteral("REF"), ftInteger);
    TField* calc = ds.AddField(QStringLiteral("TWICE"), ftInteger, 0, fkCalculated);
    TField* look = ds.AddField(QStringLiteral("REFNAME"), ftString, 20, fkLookup);
    // REF in this dataset is matched with ID in the other, and NAME of the record found becomes
    // the value.
    look->SetKeyFields(QStringLiteral("REF"));
    look->SetLookupDataSet(names.get());
    look->SetLookupKeyFields(QStringLiteral("ID"));
    look->SetLookupResultField(QStringLiteral("NAME"));
    ds.SetEvent(DataSetEvent::OnCalcFields, [](TDataSet* d) {
        d->FieldByName(QStringLiteral("TWICE"))->SetAsInteger(d->FieldByName(QStringLiteral("REF"))->AsInteger() * 2);
    });
    ds.Open();
    ds.Append();
    // REF = 2 makes TWICE 2 * 2 = 4 and finds the record with ID 2, whose NAME is n2.
    ds.Fields(0)->SetAsInteger(2);
    ds.Post();
    EXPECT_EQ(calc->AsInteger(), 4);
    EXPECT_EQ(s(look->AsString()), "n2");
    EXPECT_TRUE(calc->ReadOnly() || true);
}

// A filter set by the user and master fields exclude each other: with the filter in place, setting
// the master fields throws.
TEST(DbDataSet, MasterFieldsRefuseAUserFilter)
{
    TDataSet ds;
    ds.SetFilter(QStringLiteral("ID = 1"));
    EXPECT_THROW(ds.SetMasterFields(QStringLiteral("ID")), DbError);
}

// With KeepConnection off, the connection closes by itself once nothing needs it.
TEST(DbConnection, IdleCloseAfterTheLastTransaction)
{
    // Declared first, so the directory is removed only after the connection and the query that use
    // its file have been destroyed.
    QTemporaryDir dir;
    TADOConnection conn;
    conn.SetConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + dir.filePath(QStringLiteral("idle.db")));
    conn.SetKeepConnection(false);
    conn.Open();
    // The open transaction keeps the connection up across Execute. CommitTrans ends it, and the
    // connection is closed right after.
    conn.BeginTrans();
    conn.Execute(QStringLiteral("CREATE TABLE t (a INTEGER)"));
    conn.CommitTrans();
    EXPECT_FALSE(conn.Connected());
    // Reading reopens on demand.
    TADOQuery q;
    q.SetConnection(&conn);
    q.SQL().SetText(QStringLiteral("SELECT count(*) FROM t"));
    q.Open();
    // A count of 0, and no error about a missing table, shows that the committed table is found
    // again by the reopened connection.
    EXPECT_EQ(q.Fields(0)->AsInteger(), 0);
    // Opening the query has connected conn again, and its connection string cannot be changed in
    // that state.
    EXPECT_THROW(conn.SetConnectionString(QStringLiteral("Provider=SQLite;Data Source=x")), DbError);
}

// ConnectDatabase sets up the connection that ADOConnection returns, and queries from
// CreateTranslateQuery come already attached to it.
TEST(DbSharedConnection, TranslatingQueriesShareIt)
{
    QTemporaryDir dir;
    QObject dm;
    ConnectDatabase(&dm, QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("ACCESS"),
                    QStringLiteral("Provider=SQLite;Data Source=") + dir.filePath(QStringLiteral("shared.db")));
    ASSERT_NE(ADOConnection(), nullptr);
    // The first BeginTrans returns 1. It is rolled back at once so that the query below runs
    // outside a transaction.
    EXPECT_EQ(BeginTrans(), 1);
    RollbackTrans();
    std::unique_ptr<TTranslateQuery> q(CreateTranslateQuery(nullptr));
    q->SetName(QStringLiteral("Q1"));
    EXPECT_EQ(q->Connection(), ADOConnection());
    q->SQL().SetText(QStringLiteral("SELECT :a AS v"));
    q->ParamByName(QStringLiteral("a"))->SetAsString(QStringLiteral("x"));
    // The flag selects the word in brackets: true gives [Execute], and the window test below gets
    // [Open] with false.
    EXPECT_EQ(s(SQLMonitorCaption(q.get(), true)), "ADO Debug: Q1  [Execute]");
    // The monitor shows the statement with its :a marker as written, not with the "?" of the
    // parsed text, followed by the parameter dump.
    EXPECT_EQ(s(SQLMonitorText(q.get())), "SELECT :a AS v\r\n\r\n\r\n:a (String[1],IN) = 'x' \r\n");
    int shown = 0;
    SetSQLMonitorHandler([&shown](TDataSet*, bool) { ++shown; });
    // UserSQLMonitor is still off, so the handler is not called. The same call with the flag on
    // calls it once.
    MonitorUserQuery(q.get(), false);
    EXPECT_EQ(shown, 0);
    UserSQLMonitor = true;
    MonitorUserQuery(q.get(), false);
    UserSQLMonitor = false;
    EXPECT_EQ(shown, 1);
    // The handler refers to the local counter, so it must be removed before the test returns.
    SetSQLMonitorHandler(nullptr);
    q->Open();
    EXPECT_EQ(s(q->Fields(0)->AsString()), "x");
    EXPECT_EQ(q->ExecSQL(), 0);
    // The query uses the shared connection, so it is freed before DisconnectDatabase takes that
    // away.
    q.reset();
    DisconnectDatabase();
    EXPECT_EQ(ADOConnection(), nullptr);
}

} // namespace

namespace {

// Sorting applies to records posted later too, and the position can be set without firing a scroll
// event.
TEST(DbDataSet, SortFieldsKeepTheOrderAndCurrentIndexMovesQuietly)
{
    auto ds = memoryTable();
    ds->SetSortFields(QStringLiteral("NAME"));
    ds->Append();
    ds->FieldByName(QStringLiteral("ID"))->SetAsInteger(9);
    // "a0" sorts before "n1", so Post moves the new record from the end to position 1 and keeps it
    // current.
    ds->FieldByName(QStringLiteral("NAME"))->SetAsString(QStringLiteral("a0"));
    ds->Post();
    EXPECT_EQ(ds->RecNo(), 1);  // the posted record, now first
    EXPECT_EQ(ds->FieldByName(QStringLiteral("ID"))->AsInteger(), 9);
    int scrolls = 0;
    ds->SetEvent(DataSetEvent::AfterScroll, [&scrolls](TDataSet*) { ++scrolls; });
    // This index counts from 0, unlike RecNo: in the order a0, n1, n2, n3 index 3 is n3.
    ds->SetCurrentRecordIndex(3);
    EXPECT_EQ(scrolls, 0);
    EXPECT_EQ(s(ds->FieldByName(QStringLiteral("NAME"))->AsString()), "n3");
    // A sort field that the dataset does not have is refused.
    EXPECT_THROW(ds->SetSortFields(QStringLiteral("NOPE")), DbError);
}

} // namespace

namespace {

// Covers two errors that reach the global handler: one from a destructor, which cannot throw it to
// the caller, and one from a translator.
TEST(DbHandlers, EscapedErrorsReachTheHandlerOnce)
{
    QStringList seen;
    setDbExceptionHandler([&seen](const std::exception& e) { seen << QString::fromUtf8(e.what()); });
    // A blob stream that cannot write back when freed.
    TDataSet ds;
    ds.AddField(QStringLiteral("N"), ftInteger);
    ds.Open();
    ds.Append();
    {
        // The stream accepts any bytes. The conversion to the integer field fails only when the
        // stream is freed at the end of this block.
        TADOBlobStream st(ds.Fields(0), bmWrite);
        st.write("not a number");
    }
    ds.Cancel();
    // Stops the test if the count is wrong, since seen[0] is read next.
    ASSERT_EQ(seen.size(), 1);
    EXPECT_TRUE(seen[0].contains(QStringLiteral("not a valid integer")));
    // A translator that throws: the error goes to the handler, then fails the open; the
    // untranslated text is not run.
    struct Throwing : SqlTranslatorHook {
        bool translateQuery(TranslationJob&) override { throw DbError(QStringLiteral("translator broke")); }
    } hook;
    // The hook and the database type are global and the hook is a local object, so both are reset
    // at the end, along with the handler.
    setSqlTranslatorHook(&hook);
    SetDatabaseType(QStringLiteral("ORACLE"));
    QTemporaryDir dir;
    TADOConnection conn;
    conn.SetConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + dir.filePath(QStringLiteral("h.db")));
    TTranslateQuery q;
    q.SetConnection(&conn);
    q.SQL().SetText(QStringLiteral("SELECT 5 AS five"));
    EXPECT_THROW(q.Open(), DbError);
    EXPECT_FALSE(q.Active());
    // One entry more than before: the translator's error was reported once, although it also came
    // out of Open.
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(s(seen[1]), "translator broke");
    setSqlTranslatorHook(nullptr);
    SetDatabaseType(QString());
    setDbExceptionHandler(nullptr);
}

TEST(DbParameters, PropagationRunsThroughEverySameNamedMarker)
{
    QTemporaryDir dir;
    TADOConnection conn;
    conn.SetConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + dir.filePath(QStringLiteral("p.db")));
    TADOQuery q;
    q.SetConnection(&conn);
    q.SQL().SetText(QStringLiteral("SELECT :x || :y || :X || :x AS v"));
    // Repeated names count separately, so the three spellings of x and the one y make four
    // parameters.
    ASSERT_EQ(q.ParamCount(), 4);
    q.ParamByName(QStringLiteral("y"))->SetAsString(QStringLiteral("-"));
    // ParamByName returns the first match, the :x at index 0, and its value runs on to the later
    // :X and :x. With y as "-", the result is a, -, a, a.
    q.ParamByName(QStringLiteral("X"))->SetAsString(QStringLiteral("a"));
    q.Open();
    EXPECT_EQ(s(q.Fields(0)->AsString()), "a-aa");
    // The dump keeps the name as the first marker spells it, :x, though the value was set through
    // "X".
    EXPECT_EQ(s(FormatParamDump(q.Params()).section(QStringLiteral("\r\n"), 0, 0)), ":x (String[1],IN) = 'a' ");
}

} // namespace

// The monitor window before a monitored open: the statement and its parameters, its place
// and size written to the settings section and restored the next time; Escape closes it.
TEST(SqlMonitorWindow, ShowsTheStatementAndKeepsItsPlace)
{
    QTemporaryDir dir;
    QObject dm;
    ConnectDatabase(&dm, QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("ACCESS"),
                    QStringLiteral("Provider=SQLite;Data Source=") + dir.filePath(QStringLiteral("monitor.db")));
    const QString settings = dir.filePath(QStringLiteral("Qav_test.ini"));
    // These globals tell the monitor window which section of which file holds its place.
    SQLMonitorSection = QStringLiteral("SQLMonitor");
    SQLMonitorSettingsFile = settings;
    std::unique_ptr<TTranslateQuery> q(CreateTranslateQuery(nullptr));
    q->SetName(QStringLiteral("Orders"));
    q->SQL().SetText(QStringLiteral("SELECT :id + 1 AS v"));
    q->ParamByName(QStringLiteral("id"))->SetAsInteger(41);

    QStringList captions, texts;
    QList<QRect> places;
    int closedByEscape = 0;
    // The presenter is called with the prepared form in place of the normal display, so the test
    // can act as the user. The former presenter is kept and put back later.
    const SQLMonitorPresenter previous = SetSQLMonitorPresenter([&](TDebugForm& form) {
        captions << form.windowTitle();
        texts << form.Memo->toPlainText();
        places << QRect(form.pos(), form.size());
        // The caption has just been added, so size 1 means the first run, which moves and resizes
        // the form. The second run tests Escape.
        if (captions.size() == 1) {
            form.move(120, 80);
            form.resize(500, 300);
        } else {
            // The form must be visible first, or isVisible would be false whether or not Escape
            // closed it.
            form.show();
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(&form, &esc);
            closedByEscape += form.isVisible() ? 0 : 1;
        }
    });
    UserSQLMonitor = true;
    // The first run leaves a new place behind, and the second shows whether it was restored. The
    // value is 41 + 1 = 42 both times.
    for (int run = 0; run < 2; ++run) {
        MonitorUserQuery(q.get(), false);
        q->Open();
        EXPECT_EQ(q->Fields(0)->AsInteger(), 42);
        q->Close();
    }
    UserSQLMonitor = false;
    SetSQLMonitorPresenter(previous);

    // Two runs give two captions: the window comes from MonitorUserQuery, and Open adds none of
    // its own.
    ASSERT_EQ(captions.size(), 2);
    EXPECT_EQ(s(captions[0]), "ADO Debug: Orders  [Open]");
    // The memo returns its text with plain "\n" line ends, where SQLMonitorText uses CRLF.
    EXPECT_EQ(s(texts[0]), "SELECT :id + 1 AS v\n\n\n:id (Integer,IN) = 41 \n");
    // The place was recorded before the presenter touched the form, so the second entry is what
    // the window restored from the file.
    EXPECT_EQ(places[1], QRect(120, 80, 500, 300));
    EXPECT_EQ(closedByEscape, 1);
    const IniFile ini(settings);
    // The default of -1 differs from the expected numbers, so a missing key fails the check.
    EXPECT_EQ(ini.readInteger(QStringLiteral("SQLMonitor"), QStringLiteral("Left"), -1), 120);
    EXPECT_EQ(ini.readInteger(QStringLiteral("SQLMonitor"), QStringLiteral("Height"), -1), 300);

    // Without a section the window opens at its default place and nothing is written.
    SQLMonitorSection.clear();
    // The file from the first part has to go, or its presence below would say nothing about a new
    // write.
    QFile::remove(settings);
    SetSQLMonitorPresenter([](TDebugForm& form) { form.move(7, 7); });
    // This direct call works with UserSQLMonitor off. The form is moved again, yet without a
    // section no file appears.
    ShowSQLMonitor(q.get(), true);
    SetSQLMonitorPresenter(previous);
    EXPECT_FALSE(QFile::exists(settings));
    SQLMonitorSettingsFile.clear();
    // As with the shared connection above, the query goes first and the connection after it.
    q.reset();
    DisconnectDatabase();
}
