// Script datasets through real module forms on both engines: member resolution, events,
// cursors, statements in transactions, masters, memory tables, field lists and text files.
#include "components/datasets.h"
#include "core/db/directdb.h"
#include "core/report/reportdataset.h"
#include "script/builtin.h"
#include "moduleforms.h"
#include "script/script_fixture.h"
#include "script/templateform.h"
#include "support/dbfixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace qav;
using namespace qav::test;

namespace {

// Fixture for the tests that need a real database. A test calls SETUP_OR_SKIP(), opens module
// forms with Open(), whose MAIN leaves its result in a global variable, and reads that with
// Global(). Where a script can't see the state in question, Wrapper() fetches the C++ object
// behind a script name.
class DatasetTest : public DbEngineTest {
protected:
    // The current directory becomes the temporary one, so bare file names such as "a.txt" used by
    // scripts or tests land there. The message presenter is replaced by one that collects texts in
    // messages; the previous one is kept for TearDown.
    void SetUp() override
    {
        RegisterStandardBuiltins();
        RegisterDatasetComponentTypes();
        rt = std::make_unique<TScriptRuntime>();
        rt->Source = &src;
        previousPresenter = setMessagePresenter([this](const QString& m) { messages << m; });
        oldDir = QDir::currentPath();
        QDir::setCurrent(dir.path());
    }
    // The order matters: forms go first because they were opened on *rt, then the runtime, then
    // the connection. The presenter holds a lambda over this fixture, so it must be put back
    // before the fixture is gone. The database type is reset because one test switches it.
    void TearDown() override
    {
        forms.clear();
        rt.reset();
        setMessagePresenter(previousPresenter);
        QDir::setCurrent(oldDir);
        DisconnectDatabase();
        SetDatabaseType(QString());
        DbEngineTest::TearDown();
    }
    // Prepares the tables for one test and returns false when the engine can't be used, which
    // turns the test into a skip. Tests count on the exact rows, so a row added here changes
    // expected counts further down.
    bool setUp()
    {
        if (!setUpDatabase())
            return false;
        ConnectDatabase(nullptr, QString(), QString(), QString(), connectionString());
        // The columns eof and filter carry the names of dataset members on purpose: they let the
        // tests tell a member word from a field and a field from a property. Their values (7 to 9,
        // 'f1' to 'f3') show which record was read.
        conn().Execute(QStringLiteral("CREATE TABLE people (id INTEGER PRIMARY KEY, name VARCHAR(60), eof INTEGER, "
                                      "filter VARCHAR(10), amount NUMERIC(10,2))"));
        conn().Execute(QStringLiteral("INSERT INTO people (id, name, eof, filter, amount) VALUES (1, 'Ann', 7, 'f1', 1.5)"));
        conn().Execute(QStringLiteral("INSERT INTO people (id, name, eof, filter, amount) VALUES (2, 'Bob', 8, 'f2', 2.25)"));
        conn().Execute(QStringLiteral("INSERT INTO people (id, name, eof, filter, amount) VALUES (3, 'Cy', 9, 'f3', 3)"));
        // Person 1 has two orders, person 2 has one and person 3 has none, so a detail query shows
        // by its record count which master record it follows.
        conn().Execute(QStringLiteral("CREATE TABLE orders (id INTEGER PRIMARY KEY, person INTEGER, item VARCHAR(20))"));
        conn().Execute(QStringLiteral("INSERT INTO orders (id, person, item) VALUES (10, 1, 'pen')"));
        conn().Execute(QStringLiteral("INSERT INTO orders (id, person, item) VALUES (11, 1, 'ink')"));
        conn().Execute(QStringLiteral("INSERT INTO orders (id, person, item) VALUES (12, 2, 'cup')"));
        return true;
    }
    // Opens a module form whose MAIN runs body; functions: further script functions.
    TTemplateForm& Open(const QString& header, const QString& body, const QString& functions = QString())
    {
        // The module number goes up with each call, so one test can open several modules from the
        // same source without one replacing another. The returned form is owned by forms and stays
        // valid until that list is cleared.
        return OpenModuleForm(src, *rt, forms, ++moduleId, header, body, functions);
    }
    // Returns a global script variable as a type letter, a colon and the value, for example "I:7"
    // for an integer or "S:Ann" for text. A variable that was never assigned gives "E:", which
    // tests use to prove that a handler did not run.
    std::string Global(const char* name)
    {
        TQAVObject* o = rt->GlobalVars->FindLocal(UpperName(QLatin1String(name)));
        ScriptValue v;
        if (o)
            o->GetVarValue(v);
        return Shown(v);
    }
    // Null when the form has no object of that name or when it is of another type, so callers
    // assert on the result before using it.
    template <class T> T* Wrapper(TTemplateForm& f, const char* name)
    {
        return dynamic_cast<T*>(f.FindScriptObject(QLatin1String(name)));
    }

    MemorySource src;
    std::unique_ptr<TScriptRuntime> rt;
    // Declared after rt, so the forms are destroyed before the runtime even without the explicit
    // clear in TearDown.
    std::vector<std::unique_ptr<TTemplateForm>> forms;
    QStringList messages;
    MessagePresenter previousPresenter;
    QTemporaryDir dir;
    QString oldDir;
    int moduleId = 0;
};

#define SETUP_OR_SKIP() QAV_SETUP_OR_SKIP(setUp())

// Gives the fields id, name, eof and filter at the indexes 0 to 3, which the FIELDS(n) cases rely
// on. TYPE=100 creates a TQAVQueryDataset; the memory tables below use TYPE=101.
const char* const kQueryHeader = "[Q]\r\nTYPE=100\r\nSQL=SELECT id, name, eof, filter FROM people ORDER BY id\r\n";

// Pins the lookup order for a name after the dot: dataset words such as EOF win over fields, and
// fields win over properties such as Filter. Changing that order would silently give existing
// scripts another value.
TEST_P(DatasetTest, MembersResolveWordsBeforeFieldsBeforeProperties)
{
    SETUP_OR_SKIP();
    // Each body runs in a new form and leaves its result in R. Truth values arrive as text, and
    // adding to text concatenates: after LAST, NAME + RECORDCOUNT is "Cy" and 3, so "Cy3". NEXT
    // then PRIOR lands on the first record without setting BOF; a PRIOR from the first record sets
    // it. Assigning DataType leaves it unchanged, so the difference is 0.
    struct Case {
        const char* body;
        const char* want;
    } cases[] = {
        // EOF is the end test although a field is named EOF; FILTER is the field.
        {"Q.Active = True; GLOBALVARS.R = Q.EOF;", "S:False"},
        {"Q.Active = True; GLOBALVARS.R = Q.FILTER;", "S:f1"},
        {"Q.Active = True; GLOBALVARS.R = Q.FIELDS(2);", "I:7"},
        {"Q.Active = True; GLOBALVARS.R = Q.NAME.DISPLAYLABEL;", "S:name"},
        {"Q.Active = True; Q.NAME.DISPLAYLABEL = \"Who\"; GLOBALVARS.R = Q.NAME.DisplayLabel;", "S:Who"},
        {"Q.Active = True; GLOBALVARS.R = Q.FIELDS(0);", "I:1"},
        {"Q.Active = True; I = 0; X = Q.FIELDS(I); GLOBALVARS.R = X + \"/\" + I;", "S:1/0"},
        // A member call as the left operand gives its value; the field keeps its own.
        {"Q.Active = True; I = 1; GLOBALVARS.R = Q.FIELDS(I) + \"x\" + Q.NAME;", "S:AnnxAnn"},
        {"Q.Active = True; GLOBALVARS.R = Q.FIELDS(0) * 10 = 10;", "S:True"},
        {"Q.Active = True; Q.EDIT(); Q.FILTER = \"zz\"; GLOBALVARS.R = Q.FILTER; Q.CANCEL();", "S:zz"},
        {"Q.Active = True; Q.LAST; GLOBALVARS.R = Q.NAME + Q.RECORDCOUNT;", "S:Cy3"},
        {"Q.Active = True; Q.NEXT; Q.PRIOR; GLOBALVARS.R = Q.BOF;", "S:False"},
        {"Q.Active = True; Q.FIRST; Q.PRIOR; GLOBALVARS.R = Q.BOF;", "S:True"},
        {"GLOBALVARS.R = Q.FIELDCOUNT;", "I:0"},
        {"Q.Value = True; GLOBALVARS.R = Q.Active + \"/\" + Q.FIELDCOUNT;", "S:True/4"},
        {"Q.Active = True; GLOBALVARS.R = Q.ID.FieldKind + \"/\" + Q.ID.ProviderFlags;", "S:0/7"},
        {"Q.Active = True; T = Q.NAME.DataType; Q.NAME.DataType = 5; GLOBALVARS.R = Q.NAME.DataType - T;", "I:0"},
        {"Q.Active = True; Q.EDIT; Q.FILTER = \"zz\"; GLOBALVARS.R = Q.FILTER; Q.CANCEL;", "S:zz"},
        {"Q.Active = True; GLOBALVARS.R = Q.Fields.NAME.LookupDataSet;", "S:"},
        {"Q.Active = True; GLOBALVARS.R = Q.Params.Count;", "I:0"},
    };
    // A script error is recorded as a failure of its own case and the loop goes on, so one broken
    // case doesn't hide the others. The trace prints the script body.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        try {
            Open(QLatin1String(kQueryHeader), QLatin1String(c.body));
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        EXPECT_EQ(Global("R"), c.want);
    }
    // Without a field named FILTER the property is reached; an empty text keeps filtering on.
    const QString plain = QStringLiteral("[Q]\r\nTYPE=100\r\nSQL=SELECT id FROM people ORDER BY id\r\n");
    // The filter "id > 1" leaves the records 2 and 3, hence "2" followed by the filter text. The
    // script then empties the filter as its last step, so the checks below see the state after
    // that.
    TTemplateForm& f = Open(plain, QStringLiteral("Q.Active = True; Q.Filter = \"id > 1\"; GLOBALVARS.R = Q.RECORDCOUNT + Q.Filter; Q.Filter = \"\";"));
    EXPECT_EQ(Global("R"), "S:2id > 1");
    auto* q = Wrapper<TQAVQueryDataset>(f, "Q");
    ASSERT_TRUE(q);
    EXPECT_TRUE(q->GetDataSet()->Filtered());
    EXPECT_EQ(q->GetDataSet()->RecordCount(), 3);
    // A name that is no word, field or property must raise an error that leaves Open(), not read
    // as an empty value.
    EXPECT_ANY_THROW(Open(QLatin1String(kQueryHeader), QStringLiteral("Q.Active = True; X = Q.NOSUCH;")));
}

// GetMember() may read the argument list but must neither take over nor replace its entries. The
// argument here lives on the stack, so a callee that deleted it would corrupt memory.
TEST_P(DatasetTest, FieldsArgumentListStaysTheCallers)
{
    SETUP_OR_SKIP();
    TTemplateForm& f = Open(QLatin1String(kQueryHeader), QStringLiteral("Q.Active = True;"));
    auto* q = Wrapper<TQAVQueryDataset>(f, "Q");
    ASSERT_TRUE(q);
    TQAVVar arg(ScriptValue(qint64(1)));
    TObjectList args{&arg};
    // The returned handle belongs to the caller, hence the unique_ptr. Index 1 is the name column,
    // which on the first record reads "Ann".
    std::unique_ptr<TQAVObject> h(q->GetMember(QStringLiteral("FIELDS"), &args));
    ASSERT_TRUE(h);
    ScriptValue v;
    h->GetVarValue(v);
    EXPECT_EQ(Shown(v), "S:Ann");
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(args[0], &arg);
}

// The handler appends the sender's name. Opening gives two calls (BeforeOpen, AfterOpen), posting
// two more and reopening another two, so R holds "Q;" six times. The final "Anna" is read after
// the reopen, which proves that the edit reached the database. AfterScroll has an empty handler
// name and must add nothing.
TEST_P(DatasetTest, EventsRunWithSenderAndEditsPost)
{
    SETUP_OR_SKIP();
    Open(QStringLiteral("[Q]\r\nTYPE=100\r\nSQL=SELECT id, name FROM people ORDER BY id\r\n"
                        "BeforeOpen=EV\r\nAfterOpen=EV\r\nBeforePost=EV\r\nAfterPost=EV\r\nAfterScroll=\r\n"),
         QStringLiteral("GLOBALVARS.R = \"\"; Q.Active = True; Q.EDIT; Q.NAME = \"Anna\"; Q.POST;"
                        " Q.Active = False; Q.Active = True; GLOBALVARS.R = GLOBALVARS.R + Q.NAME;"),
         QStringLiteral("FUNCTION EV(Sender)\r\n{\r\n GLOBALVARS.R = GLOBALVARS.R + Sender + \";\";\r\n}\r\n"));
    EXPECT_EQ(Global("R"), "S:Q;Q;Q;Q;Q;Q;Anna");
}

// The order ids start at 10, so the condition id < 0 matches no row. Emptying a query that is
// already empty must not fail and must leave the cursor at the end.
TEST_P(DatasetTest, EmptyTableOnEmptyQueryLeavesItAtTheEnd)
{
    SETUP_OR_SKIP();
    Open(QStringLiteral("[Q]\r\nTYPE=100\r\nSQL=SELECT id FROM orders WHERE id < 0\r\n"),
         QStringLiteral("Q.Active = True; Q.EMPTYTABLE; GLOBALVARS.R = Q.EOF + \"/\" + Q.ISEMPTY;"));
    EXPECT_EQ(Global("R"), "S:True/True");
}

// NeedCursor is set twice in the script to show that it is idempotent: a second True must not
// create a second data source or report dataset.
TEST_P(DatasetTest, NeedCursorMakesOneSourceAndFreesIt)
{
    SETUP_OR_SKIP();
    TTemplateForm& f = Open(QLatin1String(kQueryHeader), QStringLiteral("Q.NeedCursor = True; Q.NeedCursor = True;"));
    auto* q = Wrapper<TQAVQueryDataset>(f, "Q");
    ASSERT_TRUE(q);
    ASSERT_TRUE(q->GetDataSource());
    EXPECT_EQ(q->GetDataSource()->Name(), QStringLiteral("ds_Q"));
    EXPECT_EQ(q->GetDataSource()->DataSet(), q->GetDataSet());
    // Turning the cursor on creates two objects with derived names: the data source "ds_Q" and, on
    // the form, the report dataset "_Q". Both refer to the query's own dataset.
    TfrDBDataSet* rep = TfrDBDataSet::Find(&f, QStringLiteral("_Q"));
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->DataSet(), q->GetDataSet());
    EXPECT_EQ(f.findChildren<TfrDBDataSet*>().size(), 1);
    // A QPointer turns null when its object is destroyed, so the check below proves that the
    // source was really freed and not just detached from the wrapper.
    QPointer<TDataSource> held = q->GetDataSource();
    q->SetNeedCursor(false);
    EXPECT_FALSE(held);
    EXPECT_FALSE(TfrDBDataSet::Find(&f, QStringLiteral("_Q")));
    Open(QLatin1String(kQueryHeader), QStringLiteral("Q.NeedCursor = True; Q.NeedCursor = False; GLOBALVARS.R = Q.NeedCursor;"));
    EXPECT_EQ(Global("R"), "S:False");
}

// The first EXECSQL inserts the existing key 1 and returns False instead of raising an error.
// After the parameter is changed to 4 the same statement succeeds and returns True, so a failed
// run must leave the query usable.
TEST_P(DatasetTest, ExecSqlRollsBackAConstraintViolation)
{
    SETUP_OR_SKIP();
    Open(QStringLiteral("[Q]\r\nTYPE=100\r\n"),
         QStringLiteral("Q.SQL = \"INSERT INTO people (id, name) VALUES (:ID, 'Dup')\"; Q.Params.ID = 1;"
                        " A = Q.EXECSQL; Q.Params.ID.Value = 4; B = Q.EXECSQL;"
                        " GLOBALVARS.R = A + \"/\" + B + \"/\" + Q.Params.ID.DataType;"));
    EXPECT_EQ(Global("R"), "S:False/True/25");
    // Neither the failed nor the successful statement may leave a transaction open, as later work
    // on this shared connection would then run inside it.
    EXPECT_EQ(ADOConnection()->TransactionLevel(), 0);
    TADOQuery check;
    check.SetConnection(&conn());
    check.SQL().SetText(QStringLiteral("SELECT COUNT(*) AS n FROM people"));
    check.Open();
    // Three rows from setUp() plus the one with id 4; the rejected duplicate adds nothing.
    EXPECT_EQ(check.Fields(0)->AsInteger(), 4);
    // Assigning to a parameter that the statement doesn't have raises an error; the name is not
    // added as a new parameter.
    EXPECT_ANY_THROW(Open(QStringLiteral("[Q]\r\nTYPE=100\r\nSQL=SELECT * FROM people\r\n"), QStringLiteral("Q.Params.NOPE = 1;")));
}

// The query's Tag marks whether the current statement text has been prepared for the engine: it is
// 1 after opening and falls back to 0 when a new text is set. Without that reset, new SQL would be
// opened as written, with no translation.
TEST_P(DatasetTest, SqlOnAnOpenQueryClosesItAndTranslatesAgain)
{
    SETUP_OR_SKIP();
    TTemplateForm& f = Open(QLatin1String(kQueryHeader),
                            QStringLiteral("Q.Active = True; Q.SQL = \"SELECT name FROM people WHERE id = 2\";"
                                           " GLOBALVARS.R = Q.Active; Q.Active = True; GLOBALVARS.R = GLOBALVARS.R + Q.NAME;"));
    EXPECT_EQ(Global("R"), "S:FalseBob");
    auto* q = Wrapper<TQAVQueryDataset>(f, "Q");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->GetQuery()->Tag(), 1);
    // The type is changed while the query is open. Setting the SQL then has to close the query and
    // clear the mark, and the next opening sets the mark again under the new type. The statement
    // is plain enough to run on the test engine all the same.
    SetDatabaseType(QStringLiteral("ORACLE"));
    q->SetSQL(QStringLiteral("SELECT name FROM people WHERE id = 3"));
    EXPECT_EQ(q->GetQuery()->Tag(), 0);
    EXPECT_FALSE(q->GetActive());
    q->SetActive(true);
    EXPECT_EQ(q->GetQuery()->Tag(), 1);
    EXPECT_EQ(q->GetDataSet()->Fields(0)->AsString(), QStringLiteral("Cy"));
}

// The detail takes its :id parameter from the master's current record. D stands before M in the
// header, so the name in MasterSource can't be resolved while D is being read and has to be linked
// later.
TEST_P(DatasetTest, MasterSourceDeclaredLaterEmptyOrWithoutCursor)
{
    SETUP_OR_SKIP();
    const QString detail = QStringLiteral("[D]\r\nTYPE=100\r\nSQL=SELECT item FROM orders WHERE person = :id ORDER BY id\r\nMasterSource=M\r\n");
    const QString master = QStringLiteral("[M]\r\nTYPE=100\r\nSQL=SELECT id FROM people ORDER BY id\r\nNeedCursor=True\r\n");
    // On person 1 the detail has "pen" and "ink", giving "2pen". M.NEXT moves to person 2 and the
    // detail must follow without being reopened by the script, giving "1cup".
    TTemplateForm& f = Open(detail + master,
                            QStringLiteral("M.Active = True; D.Active = True; R = D.RECORDCOUNT + D.ITEM; M.NEXT;"
                                           " GLOBALVARS.R = R + \"/\" + D.RECORDCOUNT + D.ITEM;"));
    EXPECT_EQ(Global("R"), "S:2pen/1cup");
    auto* d = Wrapper<TQAVQueryDataset>(f, "D");
    auto* m = Wrapper<TQAVQueryDataset>(f, "M");
    ASSERT_TRUE(d && m);
    EXPECT_EQ(d->GetDataSet()->MasterSource(), m->GetDataSource());
    // Dropping the master's cursor frees its data source, so the detail must let go of it as well;
    // otherwise it would keep a pointer to a deleted object.
    m->SetNeedCursor(false);
    EXPECT_FALSE(d->GetDataSet()->MasterSource());
    // Naming a master that has no cursor at the moment, and then clearing the name, must both be
    // accepted and leave the detail without a source.
    d->SetMasterSource(QStringLiteral("M"));
    d->SetMasterSource(QString());
    EXPECT_FALSE(d->GetDataSet()->MasterSource());
    m->SetNeedCursor(true);
    d->SetMasterSource(QStringLiteral("M"));
    EXPECT_EQ(d->GetDataSet()->MasterSource(), m->GetDataSource());
    // An unknown name removes the link set just before; the detail does not silently stay on its
    // former master.
    d->SetMasterSource(QStringLiteral("NOBODY"));
    EXPECT_FALSE(d->GetDataSet()->MasterSource());
}

// A memory table runs its SELECT through an inner query, copies the rows and then works without
// the database. The script's AfterOpen must run once for the whole opening, not again for the
// inner steps.
TEST_P(DatasetTest, MemoryOpenFiresAfterOpenOnceAndCopiesRows)
{
    SETUP_OR_SKIP();
    const QString fn = QStringLiteral("FUNCTION AO(Sender)\r\n{\r\n GLOBALVARS.N = GLOBALVARS.N + 1;\r\n}\r\n");
    TTemplateForm& f = Open(QStringLiteral("[T]\r\nTYPE=101\r\nSQL=SELECT id, name, amount FROM people ORDER BY id\r\nAfterOpen=AO\r\n"),
                            QStringLiteral("GLOBALVARS.N = 0; T.Active = True; T.LAST;"
                                           " GLOBALVARS.R = T.RECORDCOUNT + \"/\" + T.FIELDCOUNT + \"/\" + T.NAME + \"/\" + T.AMOUNT;"),
                            fn);
    EXPECT_EQ(Global("N"), "I:1");
    // Four fields come from three selected columns, because the table puts its own record number
    // field RecId in front. After LAST the name is "Cy" and the amount 3.
    EXPECT_EQ(Global("R"), "S:3/4/Cy/3");
    auto* t = Wrapper<TQAVMemoryDataset>(f, "T");
    ASSERT_TRUE(t);
    // Opening must leave no trace behind: the handler name is as it was before, the inner query is
    // closed and the controls are enabled again.
    EXPECT_EQ(t->AfterOpen, QStringLiteral("AO"));
    EXPECT_FALSE(t->GetQuery()->Active());
    EXPECT_FALSE(t->GetDataSet()->ControlsDisabled());
    EXPECT_EQ(t->GetDataSet()->Fields(0)->FieldName(), QStringLiteral("RecId"));
    EXPECT_EQ(t->GetDataSet()->FieldByName(QStringLiteral("amount"))->DataType(), int(ftString)) << "BCD arrives as string";
    // Edited without the database.
    t->GetDataSet()->First();
    // The inner query is closed by now, so this edit and post can work on the copied rows alone.
    t->GetDataSet()->Edit();
    t->GetDataSet()->FieldByName(QStringLiteral("name"))->SetAsString(QStringLiteral("Zed"));
    t->GetDataSet()->Post();
    EXPECT_EQ(t->GetDataSet()->FieldByName(QStringLiteral("name"))->AsString(), QStringLiteral("Zed"));
}

// Every record of a dataset, each field as name=type:value, and where the cursor stands.
std::string Records(TDataSet* ds)
{
    // The dump starts with the record number and the begin mark, so two tables with equal rows but
    // different cursor positions still compare as different.
    std::string out = "recno " + std::to_string(ds->RecNo()) + (ds->Bof() ? " bof" : "") + "\n";
    const TBookmark mark = ds->GetBookmark();
    // Reads by position through RecordValue() and doesn't move the cursor; the bookmark check at
    // the end guards this. RecordCount() follows an active filter, so just the visible records are
    // listed.
    for (int p = 0; p < ds->RecordCount(); ++p) {
        for (int i = 0; i < ds->FieldCount(); ++i) {
            const QVariant v = ds->RecordValue(p, i);
            // The type name is part of the text, so a number 3 and a text "3" count as different.
            // A plain comparison of the shown values would miss a copy path that skips a
            // conversion.
            out += ds->Fields(i)->FieldName().toStdString() + "=" + v.metaType().name() + ":" + v.toString().toStdString() + " ";
        }
        out += "\n";
    }
    EXPECT_EQ(ds->GetBookmark(), mark);
    return out;
}

// Guards the two ways of filling a memory table against drifting apart. Whoever changes one of
// them has to keep the other in step, since a script gets one or the other merely by having a
// handler for record events.
TEST_P(DatasetTest, MemoryOpenCopiesAlikeWithAndWithoutRecordHandlers)
{
    SETUP_OR_SKIP();
    // The second table of each pair has handlers for per-record events, so its rows are
    // copied one record at a time; the first has none, so its rows go in at once (A: values
    // converted, as the numeric column becomes text; C: taken over as read; XA: a lookup).
    // Both must give the same records, record numbers and values, and go on alike.
    const QString full = QStringLiteral("SQL=SELECT id, name, eof, amount, filter, NULL AS gone FROM people ORDER BY id DESC\r\n");
    // Leaves out the numeric column, so that no value needs converting on its way into the table.
    const QString plain = QStringLiteral("SQL=SELECT id, name, eof FROM people ORDER BY id DESC\r\n");
    // Declares fewer fields than the query has columns and in another order, with names in upper
    // case. PNAME has no column of its own: its value is looked up in P by ID.
    const QString xml = QStringLiteral("XmlFields=<F><IntegerField FieldName='ID'/><StringField FieldName='PNAME' FieldKind='fkLookup'"
                                       " LookupDataSet='P' KeyFields='ID' LookupKeyFields='id' LookupResultField='name'/>"
                                       "<FloatField FieldName='AMOUNT'/><StringField FieldName='NAME'/></F>\r\n");
    const QString fn = QStringLiteral("FUNCTION AP(Sender)\r\n{\r\n GLOBALVARS.N = GLOBALVARS.N + 1;\r\n}\r\n"
                                      "FUNCTION AI(Sender)\r\n{\r\n GLOBALVARS.I = GLOBALVARS.I + 1;\r\n}\r\n");
    const QString handlers = QStringLiteral("AfterPost=AP\r\nAfterInsert=AI\r\n");
    TTemplateForm& f = Open(QStringLiteral("[P]\r\nTYPE=100\r\nSQL=SELECT id, name FROM people\r\n")
                                + QStringLiteral("[A]\r\nTYPE=101\r\n") + full + QStringLiteral("[B]\r\nTYPE=101\r\n") + handlers + full
                                + QStringLiteral("[C]\r\nTYPE=101\r\n") + plain + QStringLiteral("[D]\r\nTYPE=101\r\nAfterPost=AP\r\n") + plain
                                + QStringLiteral("[XA]\r\nTYPE=101\r\n") + full + xml + QStringLiteral("[XB]\r\nTYPE=101\r\nAfterPost=AP\r\n") + full + xml,
                            QStringLiteral("GLOBALVARS.N = 0; GLOBALVARS.I = 0; P.Active = True; A.Active = True; B.Active = True;"
                                           " C.Active = True; D.Active = True; XA.Active = True; XB.Active = True;"),
                            fn);
    // Three rows are copied into each of the three tables with an AfterPost handler, which makes
    // 9. AfterInsert is set for B alone, hence 3 for the other counter.
    EXPECT_EQ(Global("N"), "I:9") << "AfterPost runs for every record copied into B, D and XB";
    EXPECT_EQ(Global("I"), "I:3");
    for (auto [a, b] : {std::pair{"A", "B"}, std::pair{"C", "D"}, std::pair{"XA", "XB"}}) {
        SCOPED_TRACE(a);
        TQAVMemoryDataset* wa = Wrapper<TQAVMemoryDataset>(f, a);
        TQAVMemoryDataset* wb = Wrapper<TQAVMemoryDataset>(f, b);
        TDataSet* da = wa->GetDataSet();
        TDataSet* db = wb->GetDataSet();
        EXPECT_FALSE(wa->GetQuery()->Active());
        const std::string rows = Records(da);
        EXPECT_EQ(rows, Records(db));
        // Field names come in upper case from the XML and otherwise from the query, so the search
        // is made on lower-case text. The rows arrive by descending id, which gives record number
        // 1 to id 3 and record number 3 to id 1.
        const std::string lower = QString::fromStdString(rows).toLower().toStdString();
        EXPECT_NE(lower.find("recid=qlonglong:1 id=qlonglong:3 "), std::string::npos) << rows;
        EXPECT_NE(lower.find("recid=qlonglong:3 id=qlonglong:1 "), std::string::npos) << rows;
        EXPECT_EQ(da->RecordCount(), 3);
        // A new record gets the next number; edits, order, search, deletion and text files alike.
        for (TQAVMemoryDataset* w : {wa, wb}) {
            TDataSet* ds = w->GetDataSet();
            // Runs the same edits on both tables of a pair. The appended record repeats id 2,
            // which a memory table accepts here, and receives record number 4. The first record is
            // still Cy because no sorting is set yet.
            ds->Append();
            ds->FieldByName(QStringLiteral("ID"))->SetAsInteger(2);
            ds->FieldByName(QStringLiteral("NAME"))->SetAsString(QStringLiteral("Al"));
            ds->Post();
            ds->First();
            ds->Edit();
            ds->FieldByName(QStringLiteral("NAME"))->SetAsString(QStringLiteral("Cyd"));
            ds->Post();
            // After the post the old value equals the new one: the edit is finished and "Cyd" is
            // the base for the next change.
            EXPECT_EQ(ds->FieldByName(QStringLiteral("NAME"))->OldValue(), QVariant(QStringLiteral("Cyd")));
            // Sorted by name the records are Al, Ann, Bob and Cyd. The search for "bob" succeeds
            // just because case is ignored, and the bookmark must lead back to Bob after the move
            // to the last record.
            w->SetSortedField(QStringLiteral("NAME"));
            ASSERT_TRUE(ds->Locate(QStringLiteral("NAME"), QVariant(QStringLiteral("bob")), loCaseInsensitive));
            const TBookmark mark = ds->GetBookmark();
            ds->Last();
            ds->GotoBookmark(mark);
            EXPECT_EQ(ds->FieldByName(QStringLiteral("NAME"))->AsString(), QStringLiteral("Bob"));
            ds->Delete();
            // With Bob deleted, Al (2), Ann (1) and Cyd (3) remain, and the filter hides Cyd, so
            // two records are counted.
            ds->SetFilter(QStringLiteral("ID < 3"));
            ds->SetFiltered(true);
        }
        EXPECT_EQ(Records(da), Records(db));
        EXPECT_EQ(da->RecordCount(), 2);
        for (TDataSet* ds : {da, db}) ds->SetFiltered(false);
        // Switching the filter off brings the hidden record back. The appended record keeps its
        // number 4 although a record before it was deleted: numbers are not given out afresh.
        const std::string after = Records(da);
        EXPECT_EQ(after, Records(db));
        EXPECT_NE(QString::fromStdString(after).toLower().toStdString().find("recid=qlonglong:4 id=qlonglong:2 "), std::string::npos) << after;
        wa->SaveToTextFile(QStringLiteral("a.txt"));
        wb->SaveToTextFile(QStringLiteral("b.txt"));
        QFile fa(QStringLiteral("a.txt")), fb(QStringLiteral("b.txt"));
        ASSERT_TRUE(fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly));
        EXPECT_EQ(fa.readAll(), fb.readAll());
    }
    // The lookup field was filled from P, which the script opens before XA. Ann's record survives
    // the edits above, so her name must still be found.
    EXPECT_NE(Records(Wrapper<TQAVMemoryDataset>(f, "XA")->GetDataSet()).find("PNAME=QString:Ann"), std::string::npos);
}

// Columns and fields are matched by name. The query's id and eof have no field and are dropped;
// OTHER has no column and stays empty, hence the two slashes in a row. The count of 3 is RecId,
// NAME and OTHER.
TEST_P(DatasetTest, MemoryWithXmlFieldsFillsOnlyMatchingFields)
{
    SETUP_OR_SKIP();
    Open(QStringLiteral("[T]\r\nTYPE=101\r\nSQL=SELECT id, name, eof FROM people ORDER BY id\r\n"
                        "XmlFields=<F><StringField FieldName=\"NAME\" Size=\"30\"/><IntegerField FieldName=\"OTHER\"/></F>\r\n"),
         QStringLiteral("T.Active = True; GLOBALVARS.R = T.FIELDCOUNT + \"/\" + T.NAME + \"/\" + T.OTHER + \"/\" + T.RECORDCOUNT;"));
    EXPECT_EQ(Global("R"), "S:3/Ann//3");
}

// Here a script sets the XML when both datasets exist. PID 2 is looked up in P and gives "Bob".
// The unknown dataset name in X is no error and reads back as empty text.
TEST_P(DatasetTest, XmlLookupFieldThroughANamedDataset)
{
    SETUP_OR_SKIP();
    TTemplateForm& f = Open(QStringLiteral("[P]\r\nTYPE=100\r\nSQL=SELECT id, name FROM people ORDER BY id\r\n[T]\r\nTYPE=101\r\n"),
                            QStringLiteral("P.Active = True; T.XmlFields = \"<F><IntegerField FieldName='PID'/><StringField FieldName='PNAME'"
                                           " FieldKind='fkLookup' LookupDataSet='P' KeyFields='PID' LookupKeyFields='id'"
                                           " LookupResultField='name'/><IntegerField FieldName='X' LookupDataSet='NOBODY'/></F>\";"
                                           " T.Active = True; T.APPEND; T.PID = 2; T.POST;"
                                           " GLOBALVARS.R = T.PNAME + \"/\" + T.PNAME.LookupDataSet + \"/\" + T.X.LookupDataSet;"));
    // Script code sees the lookup dataset as its name "P", while the field itself holds a pointer
    // to P's dataset, as checked below.
    EXPECT_EQ(Global("R"), "S:Bob/P/");
    auto* t = Wrapper<TQAVMemoryDataset>(f, "T");
    auto* p = Wrapper<TQAVQueryDataset>(f, "P");
    ASSERT_TRUE(t && p);
    EXPECT_EQ(t->GetDataSet()->FieldByName(QStringLiteral("PNAME"))->LookupDataSet(), p->GetDataSet());
    EXPECT_EQ(t->GetDataSet()->FieldByName(QStringLiteral("PNAME"))->FieldKind(), fkLookup);
}

TEST_P(DatasetTest, HeaderXmlLookupResolvesADatasetDeclaredLater)
{
    SETUP_OR_SKIP();
    // The header's properties are applied before the form's resolver is set, and P comes after T.
    TTemplateForm& f = Open(QStringLiteral("[T]\r\nTYPE=101\r\nXmlFields=<F><IntegerField FieldName='PID'/><StringField FieldName='PNAME'"
                                           " FieldKind='fkLookup' LookupDataSet='P' KeyFields='PID' LookupKeyFields='id'"
                                           " LookupResultField='name'/><IntegerField FieldName='X' LookupDataSet='NOBODY'/></F>\r\n"
                                           "[P]\r\nTYPE=100\r\nSQL=SELECT id, name FROM people ORDER BY id\r\n"),
                            QStringLiteral("P.Active = True; T.Active = True; T.APPEND; T.PID = 3; T.POST;"
                                           " GLOBALVARS.R = T.PNAME + \"/\" + T.PNAME.LookupDataSet + \"/\" + T.X.LookupDataSet;"));
    EXPECT_EQ(Global("R"), "S:Cy/P/");
    auto* t = Wrapper<TQAVMemoryDataset>(f, "T");
    auto* p = Wrapper<TQAVQueryDataset>(f, "P");
    ASSERT_TRUE(t && p);
    EXPECT_EQ(t->GetDataSet()->FieldByName(QStringLiteral("PNAME"))->LookupDataSet(), p->GetDataSet());
}

// Without SQL the table opens empty with the fields from ShortDesc, which reads back in its normal
// form with a leading bar. With a single record, moving it to position 7 leaves the current
// position at 0, and the empty sort options add nothing after that.
TEST_P(DatasetTest, MemoryWithoutSqlOpensEmptyWithShortDescFields)
{
    SETUP_OR_SKIP();
    Open(QStringLiteral("[T]\r\nTYPE=101\r\nShortDesc=1,\"A\",10|3,\"B\"\r\n"),
         QStringLiteral("T.Active = True; T.APPEND; T.A = \"x\"; T.B = 5; T.POST; T.MOVECURRECORDTO(7);"
                        " GLOBALVARS.R = T.ShortDesc + \"/\" + T.RECORDCOUNT + T.A + T.B + \"/\" + T.CurRec + T.SortOptions;"));
    EXPECT_EQ(Global("R"), "S:|1,\"A\",10|3,\"B\"/1x5/0");
}

// MAIN is empty, so the test itself opens the table and can look at the state an error leaves
// behind.
TEST_P(DatasetTest, FailingRowCopyClosesTableAndRestoresAfterOpen)
{
    SETUP_OR_SKIP();
    // The XML declares the name column as an integer: the first row ('Ann') fails its copy.
    TTemplateForm& f = Open(QStringLiteral("[T]\r\nTYPE=101\r\nSQL=SELECT id, name FROM people ORDER BY id\r\nAfterOpen=AO\r\n"
                                           "XmlFields=<F><IntegerField FieldName=\"NAME\"/></F>\r\n"),
                            QString(), QStringLiteral("FUNCTION AO(Sender)\r\n{\r\n GLOBALVARS.N = 1;\r\n}\r\n"));
    auto* t = Wrapper<TQAVMemoryDataset>(f, "T");
    ASSERT_TRUE(t);
    // The error must reach the caller, but only after everything done for the copy is undone:
    // table and inner query closed, controls enabled, AfterOpen back in place. N was never
    // assigned, so "E:" shows that the handler did not run.
    EXPECT_ANY_THROW(t->SetActive(true));
    EXPECT_FALSE(t->GetDataSet()->Active());
    EXPECT_FALSE(t->GetQuery()->Active());
    EXPECT_FALSE(t->GetDataSet()->ControlsDisabled());
    EXPECT_EQ(t->AfterOpen, QStringLiteral("AO"));
    EXPECT_EQ(Global("N"), "E:");
    // A failing source query leaves the table closed as well.
    t->SetSQL(QStringLiteral("SELECT nope FROM nowhere"));
    EXPECT_ANY_THROW(t->SetActive(true));
    EXPECT_FALSE(t->GetDataSet()->Active());
}

// Each case breaks at a different point: converting the value, posting a required field for which
// the query has no column, and writing to a read-only field. The quick copy has to raise the same
// errors as the copy record by record.
TEST_P(DatasetTest, FailingRowCopyFailsAlikeWithAndWithoutRecordHandlers)
{
    SETUP_OR_SKIP();
    struct Case {
        const char* fields;
        const char* error;
    } cases[] = {
        {"<IntegerField FieldName='NAME'/>", "valid integer"},
        {"<StringField FieldName='NAME'/><StringField FieldName='MISSING' Required='True'/>", "Field 'MISSING' must have a value"},
        {"<StringField FieldName='NAME' ReadOnly='True'/>", "Field 'NAME' cannot be modified"},
    };
    for (const Case& c : cases) {
        // The empty text selects the copy of all rows at once; with an AfterPost handler the rows
        // are copied singly.
        for (const char* handler : {"", "AfterPost=AP\r\n"}) {
            SCOPED_TRACE(std::string(c.fields) + handler);
            TTemplateForm& f = Open(QStringLiteral("[T]\r\nTYPE=101\r\nSQL=SELECT id, name FROM people ORDER BY id\r\n")
                                        + QLatin1String(handler) + QStringLiteral("XmlFields=<F>") + QLatin1String(c.fields)
                                        + QStringLiteral("</F>\r\n"),
                                    QString(), QStringLiteral("FUNCTION AP(Sender)\r\n{\r\n}\r\n"));
            auto* t = Wrapper<TQAVMemoryDataset>(f, "T");
            ASSERT_TRUE(t);
            // Stays empty when nothing is thrown; the search below then finds no match and the
            // case fails, so a missing error is caught too.
            std::string error;
            try {
                t->SetActive(true);
            } catch (const std::exception& e) {
                error = e.what();
            }
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_FALSE(t->GetDataSet()->Active());
            EXPECT_FALSE(t->GetQuery()->Active());
        }
    }
}

// Saves a table, loads the file again and compares. Long and non-Latin texts must survive
// unchanged, whereas tabs and line breaks inside values come back as blanks because those
// characters separate the columns and rows of the file.
TEST_P(DatasetTest, TextFileRoundTripKeepsLongCyrillicValuesAndBlanksTabs)
{
    SETUP_OR_SKIP();
    TTemplateForm& f = Open(QStringLiteral("[ORDERS]\r\nTYPE=101\r\nShortDesc=|1,\"A\",4000|3,\"B\"|1,\"C\",20\r\n"),
                            QStringLiteral("ORDERS.Active = True;"));
    auto* t = Wrapper<TQAVMemoryDataset>(f, "ORDERS");
    ASSERT_TRUE(t);
    TDataSet* ds = t->GetDataSet();
    // The value has 3005 characters and fits the declared 4000. The Cyrillic letters stand at its
    // end, so a cut anywhere, or a limit counted in bytes, would damage them.
    const QString longValue = QString(3000, QLatin1Char('x')) + QStringLiteral("конец");
    struct Row {
        QString a;
        int b;
        QString c;
    } rows[] = {{longValue, 1, QStringLiteral("tab\there")}, {QStringLiteral("Привет"), 2, QString()}, {QString(), 3, QStringLiteral("line\r\nbreak")}};
    for (const Row& r : rows) {
        ds->Append();
        // Empty texts are not assigned, so these fields stay null and the test can check after
        // loading that null was not turned into an empty text.
        if (!r.a.isEmpty()) ds->FieldByName(QStringLiteral("A"))->SetAsString(r.a);
        ds->FieldByName(QStringLiteral("B"))->SetAsInteger(r.b);
        if (!r.c.isEmpty()) ds->FieldByName(QStringLiteral("C"))->SetAsString(r.c);
        ds->Post();
    }
    // Moves to the second record first, so that a save which fails to restore the position would
    // be noticed.
    ds->First();
    ds->Next();
    // Without arguments the file name is built from the dataset's name: ORDERS gives
    // ExportFromORDERS.txt. The result is held so that a returned object is freed.
    std::unique_ptr<TQAVObject> none(t->GetMember(QStringLiteral("SAVETOTEXTFILE"), nullptr));
    EXPECT_EQ(ds->FieldByName(QStringLiteral("B"))->AsInteger(), 2) << "the current record stays";
    QFile file(QDir(dir.path()).filePath(QStringLiteral("ExportFromORDERS.txt")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    EXPECT_TRUE(bytes.startsWith("A\tB\tC\r\n"));
    // One header line and three records make four line ends. The line break inside the third
    // record would make it five if it were written as it is.
    EXPECT_EQ(bytes.count("\r\n"), 4);
    EXPECT_TRUE(bytes.contains(QStringLiteral("Привет").toUtf8()));
    ds->Close();
    // Loading with no argument uses the same default name. The table was closed just before, so
    // loading also has to open it.
    std::unique_ptr<TQAVObject> none2(t->GetMember(QStringLiteral("LOADFROMTEXTFILE"), nullptr));
    ASSERT_TRUE(ds->Active());
    ASSERT_EQ(ds->RecordCount(), 3);
    ds->First();
    EXPECT_EQ(ds->FieldByName(QStringLiteral("A"))->AsString(), longValue);
    EXPECT_EQ(ds->FieldByName(QStringLiteral("C"))->AsString(), QStringLiteral("tab here"));
    ds->Next();
    EXPECT_EQ(ds->FieldByName(QStringLiteral("A"))->AsString(), QStringLiteral("Привет"));
    EXPECT_TRUE(ds->FieldByName(QStringLiteral("C"))->IsNull());
    ds->Next();
    // The break consists of two characters, CR and LF, and each becomes a blank, hence two of
    // them; the tab in the first record gives one.
    EXPECT_EQ(ds->FieldByName(QStringLiteral("C"))->AsString(), QStringLiteral("line  break"));
    EXPECT_EQ(ds->FieldByName(QStringLiteral("B"))->AsInteger(), 3);
}

// Covers three kinds of file. An empty one leaves the table alone, one with an unknown column
// loads what matches, and one with an invalid value raises an error that tells where it is.
TEST_P(DatasetTest, TextFileBadInput)
{
    SETUP_OR_SKIP();
    TTemplateForm& f = Open(QStringLiteral("[T]\r\nTYPE=101\r\nShortDesc=|3,\"N\"|1,\"S\",10\r\n"),
                            QStringLiteral("T.Active = True; T.APPEND; T.N = 1; T.POST;"));
    auto* t = Wrapper<TQAVMemoryDataset>(f, "T");
    ASSERT_TRUE(t);
    auto write = [&](const char* name, const QByteArray& content) {
        QFile out(QDir(dir.path()).filePath(QLatin1String(name)));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
    };
    write("empty.txt", QByteArray());
    t->LoadFromTextFile(QStringLiteral("empty.txt"));
    EXPECT_EQ(t->GetDataSet()->RecordCount(), 1) << "an empty file changes nothing";
    write("unknown.txt", "X\tS\r\n1\ta\r\n");
    t->LoadFromTextFile(QStringLiteral("unknown.txt"));
    // Still one record, but another one: the load replaced the old row. Column X has no field and
    // is ignored, so N is null, and S takes its value from the second column.
    ASSERT_EQ(t->GetDataSet()->RecordCount(), 1);
    EXPECT_TRUE(t->GetDataSet()->FieldByName(QStringLiteral("N"))->IsNull());
    EXPECT_EQ(t->GetDataSet()->FieldByName(QStringLiteral("S"))->AsString(), QStringLiteral("a"));
    write("bad.txt", "N\r\n1\r\nabc\r\n");
    try {
        t->LoadFromTextFile(QStringLiteral("bad.txt"));
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("line 3"))) << e.what();
    }
}

// Destroying a form closes its open query, but script handlers must not run at that point, since
// the objects they could use are being taken down.
TEST_P(DatasetTest, FormClosedWithOpenQueryRunsNoHandler)
{
    SETUP_OR_SKIP();
    Open(QStringLiteral("[Q]\r\nTYPE=100\r\nSQL=SELECT id FROM people\r\nAfterClose=AC\r\nBeforeClose=AC\r\n"),
         QStringLiteral("GLOBALVARS.R = 0; Q.Active = True;"),
         QStringLiteral("FUNCTION AC(Sender)\r\n{\r\n GLOBALVARS.R = GLOBALVARS.R + 1;\r\n}\r\n"));
    // The global variables live in the runtime, not in the form, so R can still be read once the
    // form is gone.
    forms.clear();
    EXPECT_EQ(Global("R"), "I:0");
}

INSTANTIATE_TEST_SUITE_P(Engines, DatasetTest, bothEngines(), engineName);

// ---- without a database: field lists from ShortDesc and XmlFields

class FieldListTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterDatasetComponentTypes(); }
    QObject owner;
    // Owned by owner, which is declared first and so destroyed last; the wrapper goes before its
    // table. A test may also delete the table itself, as Qt then removes it from its parent.
    TMemTable* table = new TMemTable(&owner);
    std::unique_ptr<TQAVMemoryDataset> ds = std::make_unique<TQAVMemoryDataset>(table);
    // Lists the fields as name:type:size, separated by blanks; a text field A of size 10 reads
    // "A:1:10".
    QString names()
    {
        QStringList l;
        for (TField* f : table->FieldList())
            l << f->FieldName() + QLatin1Char(':') + QString::number(f->DataType()) + QLatin1Char(':') + QString::number(f->Size());
        return l.join(QLatin1Char(' '));
    }
};

// Checks reading and writing back together. Entries are split at the bar, a leading bar and the
// quotes are optional, and a type that is no number counts as 1. Writing always gives one form:
// leading bar, quoted name, and the size left out when it is 0.
TEST_F(FieldListTest, ShortDescReadsAsWritten)
{
    struct Case {
        const char* text;
        const char* fields;
        const char* back;
    } cases[] = {
        {"1,\"A\",10|3,\"B\"", "A:1:10 B:3:0", "|1,\"A\",10|3,\"B\""},
        {"|x,\"S\"", "S:1:0", "|1,\"S\""},
        {"|3,ID|1,\"NAME\", 50", "ID:3:0 NAME:1:50", "|3,\"ID\"|1,\"NAME\",50"},
        {"", "", ""},
        {"|", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ds->SetShortDesc(QLatin1String(c.text));
        EXPECT_EQ(names(), QLatin1String(c.fields));
        EXPECT_EQ(ds->GetShortDesc(), QLatin1String(c.back));
        EXPECT_FALSE(table->ControlsDisabled());
    }
}

// A failing text may leave the fields built before the error: in the second case A exists with the
// default size 20 when the blank between the elements raises the error, whereas a line break there
// is accepted. Element names are case-sensitive, and an unknown FieldKind is ignored.
TEST_F(FieldListTest, XmlFieldsTable)
{
    struct Case {
        const char* xml;
        const char* fields; // after the record number
        const char* error;  // part of the error, "" for none
    } cases[] = {
        {"<F><StringField FieldName=\"A\" Size=\"5\" DisplayLabel=\"Aa\" Alignment=\"taRightJustify\"/>\n<IntegerField FieldName=\"B\"/></F>",
         "A:1:5 B:3:0", ""},
        {"<F><StringField FieldName=\"A\"/> <IntegerField FieldName=\"B\"/></F>", "A:1:20", "Invalid class typecast"},
        {"<F><stringfield FieldName=\"A\"/></F>", "", "XmlFields: Unknown field type (stringfield)"},
        {"<F></F>", "", ""},
        {"", "", ""},
        {"<F><StringField FieldName=\"A\" NoSuchProp=\"1\"/></F>", "", "NoSuchProp"},
        {"<F><StringField", "", "?"},
        {"<F><IntegerField FieldName=\"K\" ProviderFlags=\"[pfInUpdate,pfInKey]\" FieldKind=\"fkNothing\"/></F>", "K:3:0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        // Setting the same text twice rebuilds nothing, so a different text without fields goes in
        // between and gives each case a fresh start.
        ds->SetXmlFields(QStringLiteral("<reset/>"));
        std::string error;
        try {
            ds->SetXmlFields(QLatin1String(c.xml));
        } catch (const std::exception& e) {
            error = e.what();
            // "?" stands for an error whose wording isn't checked, so an exception with an empty
            // message is still told apart from no exception.
            if (error.empty()) error = "?";
        }
        QString got = names();
        // Drops the leading RecId entry up to the first blank. With no blank, indexOf() gives -1
        // and the whole text is kept; the next line then clears it if RecId was the single field.
        // "K:3:0" alone would be kept.
        got = got.mid(got.indexOf(QLatin1Char(' ')) + 1);
        if (!got.contains(QLatin1Char(' ')) && got.startsWith(QLatin1String("RecId"))) got.clear();
        EXPECT_EQ(got, QLatin1String(c.fields));
        if (*c.error == 0) EXPECT_EQ(error, "");
        else if (std::string(c.error) != "?") EXPECT_NE(error.find(c.error), std::string::npos) << error;
        else EXPECT_FALSE(error.empty());
    }
    ds->SetXmlFields(QStringLiteral("<F><IntegerField FieldName=\"K\" ProviderFlags=\"[pfInUpdate,pfInKey]\"/></F>"));
    TField* k = table->FieldByName(QStringLiteral("K"));
    EXPECT_EQ(k->ProviderFlags(), pfInUpdate | pfInKey);
    QPointer<TField> kept = k;
    // The same text again rebuilds nothing; a new one detaches the field but keeps it alive.
    ds->SetXmlFields(ds->GetXmlFields());
    EXPECT_EQ(table->FindField(QStringLiteral("K")), k);
    ds->SetXmlFields(QString());
    EXPECT_FALSE(table->FindField(QStringLiteral("K")));
    EXPECT_TRUE(kept);
    // What is left is the record number field; the declared K is out of the table although the
    // object still exists.
    EXPECT_EQ(table->FieldCount(), 1);
}

// A script may hold a field handle longer than the table lives. Such a handle must read as empty
// and ignore writes instead of reaching into freed memory, and the wrapper itself must answer
// without a dataset.
TEST_F(FieldListTest, HandlesOfAFreedTableReadEmpty)
{
    ds->SetShortDesc(QStringLiteral("|3,\"N\""));
    ds->SetActive(true);
    table->Append();
    table->FieldByName(QStringLiteral("N"))->SetAsInteger(5);
    table->Post();
    // Taken while the table exists and read once, so the later empty result can come from nothing
    // but the deletion.
    std::unique_ptr<TQAVObject> h(ds->GetMember(QStringLiteral("N"), nullptr));
    ASSERT_TRUE(h);
    ScriptValue v;
    h->GetVarValue(v);
    EXPECT_EQ(Shown(v), "I:5");
    delete table;
    h->GetVarValue(v);
    EXPECT_EQ(Shown(v), "E:");
    h->SetVarValue(ScriptValue(qint64(1)));
    EXPECT_FALSE(ds->GetDataSet());
    EXPECT_EQ(ds->GetShortDesc(), QString());
}

// The values go in as 3, 1, 2 and sort to 1, 2, 3. CurRec counts from 0 in the sorted order, so
// position 2 is the last record, with the value 3.
TEST_F(FieldListTest, MemoryTableOpensWithoutSqlAndSorts)
{
    ds->SetShortDesc(QStringLiteral("|3,\"N\""));
    ds->SetActive(true);
    for (int n : {3, 1, 2}) {
        table->Append();
        table->FieldByName(QStringLiteral("N"))->SetAsInteger(n);
        table->Post();
    }
    ds->SetSortedField(QStringLiteral("N"));
    EXPECT_EQ(ds->GetSortedField(), QStringLiteral("N"));
    table->First();
    EXPECT_EQ(table->FieldByName(QStringLiteral("N"))->AsInteger(), 1);
    ds->SetCurRec(2);
    EXPECT_EQ(ds->GetCurRec(), 2);
    EXPECT_EQ(table->FieldByName(QStringLiteral("N"))->AsInteger(), 3);
}

} // namespace
