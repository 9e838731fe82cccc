// The window-free built-ins run through the interpreter: one table of snippets per family,
// each snippet the body of MAIN and checked by its RESULT.
#include "script/builtin.h"
#include "script/builtins/builtins.h"
#include "script/builtins/dialogs.h"
#include "script/interpretator.h"
#include "script/scriptruntime.h"

#include "core/formatsettings.h"
#include "core/inifile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace qav;

namespace {

// Keeps module texts in memory for the interpreter. run() stores each snippet in texts, and the
// INCLUDE test fills both maps with libraries. Both lookups raise EModuleError when there is no
// entry; run() turns that into an Outcome, which is how INCLUDE("NOSUCH") can be checked by its
// message.
class MapSource : public IModuleSource {
public:
    std::map<int, QString> texts;
    std::map<QString, int> ids; // upper-case call names
    QString GetModuleText(int id) override
    {
        const auto it = texts.find(id);
        if (it == texts.end())
            throw EModuleError(QStringLiteral("Unknown Module"));
        return it->second;
    }
    // Offers no p-code for any module, so the text from GetModuleText is the one form a module has
    // here.
    bool GetModulePCode(int, QByteArray&) override { return false; }
    int GetModuleId(const QString& name) override
    {
        // The search is exact, yet the INCLUDE("lib") row must find the entry LIB, so the name has
        // to arrive here already in upper case.
        const auto it = ids.find(name);
        if (it == ids.end())
            throw EModuleError(QStringLiteral("Unknown Module"));
        return it->second;
    }
    void SaveModuleText(int, const QString&) override {}
};

// An object with one method that remembers the text arguments it was called with.
class MethodProbe : public TQAVObject {
public:
    explicit MethodProbe(const QString& name) : TQAVObject(name) {}
    QString member;
    QStringList args;
    // Accepts any member path as a method call and remembers the latest one only. The answer is a
    // new variable on each call, and the probe keeps no pointer to it.
    TQAVObject* GetMember(const QString& path, TObjectList* a) override
    {
        member = path;
        // Cleared before the null check, so a call without an argument list leaves args empty
        // instead of showing the texts of the call before.
        args.clear();
        if (a)
            for (TQAVObject* o : *a) {
                ScriptValue v;
                // A null entry still adds the text of an untouched ScriptValue, so the arguments
                // after it keep their positions in args.
                if (o)
                    o->GetVarValue(v);
                args << v.toString();
            }
        return new TQAVVar(ScriptValue(QStringLiteral("called")));
    }
};

// A component wrapper as far as DESTROY sees one: it tells whether it was freed owning its
// control.
class FakeComponent : public TQAVObject {
    // Q_GADGET gives the class a static meta-object without a QObject base, so OwnsComponent can
    // be set by name through PublishedMeta() and PublishedGadget(). As the class is declared in a
    // .cpp, its moc output has to be included further down in this same source.
    Q_GADGET
    Q_PROPERTY(bool OwnsComponent READ ownsComponent WRITE setOwnsComponent)
public:
    // The int behind freedOwning must outlive the object, because the destructor writes through
    // the pointer.
    explicit FakeComponent(const QString& name, int* freedOwning) : TQAVObject(name), freed(freedOwning) {}
    // Leaves 1 if OwnsComponent was set before the object was freed and 0 if not. Tests start the
    // int at -1, so a remaining -1 means the destructor did not run.
    ~FakeComponent() override { *freed = owns ? 1 : 0; }
    bool ownsComponent() const { return owns; }
    void setOwnsComponent(bool v) { owns = v; }
    bool IsComponent() const override { return true; }
    int GetKind() override { return 1; }
    const QMetaObject* PublishedMeta() const override { return &staticMetaObject; }
    // The void pointer has to be the address of the FakeComponent itself: the property code
    // generated for its meta-object casts it straight back to that type.
    void* PublishedGadget() override { return this; }

private:
    bool owns = false;
    int* freed;
};

// A message box that answers as told and remembers what it was shown.
class FakeDialogs : public DialogService {
public:
    // 6 is the number that MessageBoxResultName turns into IDYES; tests set 7 for IDNO or 1 for
    // IDOK before they run the snippet.
    int answer = 6;
    QString text, caption;
    // -1 means no box was shown yet. 0 would not do as a start value, since a script that names no
    // flags really passes 0.
    int flags = -1;
    // Lets a test show that a failing or skipped MESSAGEBOX opened nothing, by comparing the count
    // before and after.
    int shown = 0;
    int MessageBox(const QString& t, const QString& c, int f) override
    {
        text = t;
        caption = c;
        flags = f;
        ++shown;
        return answer;
    }
};

// What a snippet gives: its RESULT as text, or the message of the error it raised.
struct Outcome {
    bool ok = false;
    ScriptValue result;
    QString error;
    // Folds both ways a run can end into one string, so a table row needs a single comparison. Use
    // ok where a RESULT that itself begins with "error: " must be told from a failure.
    QString text() const { return ok ? result.toString() : QStringLiteral("error: ") + error; }
};

// One row of a table. Both texts are UTF-8, as table() decodes them that way. Rows of one test run
// in order over the same directory and the same global variables, so a row may depend on what an
// earlier one left behind.
struct Case {
    const char* body;
    const char* expected; // RESULT as text, or "error: " and the start of the message
};

// Connects the fakes to the interpreter: SetUp installs them in process-wide places, run()
// executes one snippet, and TearDown takes them out again. Files, GLOBALVARS, the log and the
// dialog fake last for a whole test, while each run() starts with a new interpreter and a new
// module, so plain variables begin afresh.
class BuiltinsScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterStandardBuiltins();
        // A fatal failure in SetUp makes GoogleTest skip the test body, which would otherwise run
        // its file snippets without a directory.
        ASSERT_TRUE(dir.isValid());
        // The file tests write a.txt into this directory and their snippets then reach it as
        // ".\a.txt".
        qputenv("QAV_HOME", dir.path().toUtf8());
        runtime.Source = &source;
        globals = std::make_unique<TQAVList>(true, QStringLiteral("GLOBALVARS"), nullptr);
        // Only a bare pointer is handed over. The fixture goes on owning the list, so TearDown has
        // to reset the pointer before the list is destroyed.
        TQAVList::SetGlobalVars(globals.get());
        // The call returns the service it replaces. TearDown puts that one back, or the process
        // would keep a pointer to a member of a finished fixture.
        previousDialogs = setDialogService(&dialogs);
        // Both lambdas capture this, so they must not stay in the shared services after the
        // fixture is gone; TearDown overwrites the whole set with a default one.
        builtinServices().UserOptionsIniFile = [this] { return dir.path() + QStringLiteral("/User_test.ini"); };
        builtinServices().WriteLog = [this](const QString& line) { log << line; };
    }
    void TearDown() override
    {
        // The interpreter goes first, while the globals, dialogs and services it ran with are
        // still in place.
        interp.reset();
        setDialogService(previousDialogs);
        builtinServices() = BuiltinServices();
        TQAVList::SetGlobalVars(nullptr);
        qunsetenv("QAV_HOME");
    }

    // Runs body as MAIN (functions may follow) in a fresh interpreter, which stays for
    // inspection until the next run.
    Outcome run(const QString& body, const QString& functions = QString())
    {
        // Destroys the interpreter of the run before. Pointers taken from it, such as an object
        // found in its ModuleScope(), must not be used after this.
        interp.reset();
        // The first run of a test gets 101, the next 102, and so on, so no run meets the text of
        // an earlier one and the library ids 7 to 10 stay free. The log test reads moduleId after
        // run() to know which number was used.
        const int id = ++moduleId;
        const QString program = QStringLiteral("FUNCTION MAIN {\r\n") + body + QStringLiteral("\r\n}\r\n") + functions;
        // A module text has a line holding 1 ahead of its first FUNCTION; the library texts are
        // built the same way. Keep that line in a text written by hand.
        source.texts[id] = QStringLiteral("1\r\n") + program;
        interp = std::make_unique<TInterpretator>(runtime);
        interp->ModuleId = id;
        Outcome o;
        try {
            // The unique_ptr frees the returned variable once its value has been copied into the
            // Outcome. A null return counts as success with a default ScriptValue.
            std::unique_ptr<TQAVVar> r(interp->CallFunction(QStringLiteral("MAIN"), id, nullptr));
            // Set only after the call came back, so an exception leaves ok false and fills error
            // instead. An exception of another type than the three below leaves run() and fails
            // the test.
            o.ok = true;
            o.result = r ? r->Value() : ScriptValue();
        } catch (const EScriptError& e) {
            o.error = e.Message();
        } catch (const EConvertError& e) {
            o.error = e.message();
        } catch (const EModuleError& e) {
            o.error = e.Message();
        }
        return o;
    }

    QString path(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }

    // Taking the array by reference lets N be deduced, so a row can be added without a count. The
    // checks are EXPECT ones: a failing row is reported with its snippet and the following rows
    // still run.
    template <std::size_t N>
    void table(const Case (&cases)[N], const QString& functions = QString())
    {
        for (const Case& c : cases) {
            const Outcome o = run(QString::fromUtf8(c.body), functions);
            const QString expected = QString::fromUtf8(c.expected);
            // Errors are compared by their start because a message may go on with the place in the
            // script, as the RUNMACRO row with its line number shows. An expected text of just
            // "error: " accepts any error.
            if (expected.startsWith(QLatin1String("error: ")))
                EXPECT_TRUE(o.text().startsWith(expected)) << c.body << "\n  gives " << o.text().toStdString();
            else
                EXPECT_EQ(o.text().toStdString(), expected.toStdString()) << c.body;
        }
    }

    QTemporaryDir dir;
    MapSource source;
    TScriptRuntime runtime;
    std::unique_ptr<TQAVList> globals;
    // Declared after source, runtime and globals so that it is destroyed before them; members go
    // in reverse order, and the interpreter works with all three.
    std::unique_ptr<TInterpretator> interp;
    FakeDialogs dialogs;
    DialogService* previousDialogs = nullptr;
    QStringList log;
    int moduleId = 100;
};

// What a statement gives when something stands where its semicolon should be. DATE,
// DECIMALSEPARATOR and GETUNIQUEID are complete without parentheses, so in "RESULT = DATE();" the
// opening parenthesis already raises it.
const char* const kMissingSemicolon = "error: Missing \";\"";

} // namespace

TEST_F(BuiltinsScript, Text)
{
    // Script calls can differ from the routines below them: SUBSTR with a count of -1 gives
    // nothing, while SubStr reads -1 as up to the end. STRPOS from 4 with a count of 2 sees only
    // "AB" of "ABCABC", so the C at 6 is missed. STRCHR(322) keeps the low byte, 322 - 256 = 66,
    // which is B.
    static const Case cases[] = {
        {R"(RESULT = SUBSTR("ABCDEF", 2, 3);)", "BCD"},
        {R"(RESULT = SUBSTR("ABC", 0);)", "ABC"},
        {R"(RESULT = SUBSTR("ABC", 5);)", ""},
        {R"(RESULT = SUBSTR("ABC", 2, -1);)", ""},
        {R"(S = " a "; X = STRTRIM(S); RESULT = "[" + S + "]" + X;)", "[ a ]a"},
        {R"(S = " a "; S = STRTRIM(S); RESULT = "[" + S + "]";)", "[a]"},
        {R"(RESULT = "[" + STRTRIMLEFT(" a ") + STRTRIMRIGHT(" b ") + "]";)", "[a  b]"},
        {R"(RESULT = STRPOS("ABCABC", "C", 4);)", "6"},
        {R"(RESULT = STRPOS("ABC", "X");)", "0"},
        {R"(RESULT = STRPOS("ABC");)", "0"},
        {R"(RESULT = STRPOS("ABCABC", "C", 4, 2);)", "0"},
        {R"(RESULT = STR(3.14159, 8, 2);)", "    3.14"},
        {R"(RESULT = STR(2.5);)", "3"},
        {R"(RESULT = "[" + STR(NULL) + "]";)", "[]"},
        {R"(RESULT = STRMAKE("AB", 3);)", "ABABAB"},
        {R"(RESULT = STRMAKE("AB", 0);)", "AB"},
        {R"(RESULT = STRMAKE(5, 3);)", "15"},
        {R"(RESULT = STRMAKE(1.5, 1000001);)", "1500001.5"},
        {R"(RESULT = STRMAKE("AB", 200000000);)", "error: Out of memory"},
        {R"(RESULT = STRREPLACE("aXaX", "x", "y", 1, 1);)", "ayay"},
        {R"(RESULT = STRREPLACE("aXaX", "X", "y");)", "ayaX"},
        {R"(RESULT = STRREPLACE("aXaX", "X");)", "error: Wrong function arguments count"},
        {R"(RESULT = STRUPPERCASE("абв") + STRLOWERCASE("ГДЕ");)", "АБВгде"},
        {R"(RESULT = STRLENGTH("Привет");)", "6"},
        {R"(RESULT = STRLENGTH(12345);)", "5"},
        {R"(RESULT = STRCHR(65) + STRCHR(322);)", "AB"},
        {R"(STRCHR(65); RESULT = 1;)", "1"},
        {R"(RESULT = SUBSTR "ABC";)", "error: Missing opening parenthesis"},
        {R"(RESULT = SUBSTR("ABC";)", "error: Missing closing parenthesis"},
        // Rewriting a live object: VARBYNAME yields the variable itself.
        {R"(S = " x "; X = STRTRIM(VARBYNAME("S")); RESULT = "[" + S + "]" + X;)", "[x]x"},
        {R"(STRTRIM(" x ");)", "error: Syntax error"},
    };
    table(cases);
}

// ROUND sends halves to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, while STR(2.5) gives
// 3. A whole result keeps its low 32 bits: 4294967297 is 2^32 + 1 and gives 1, and 2147483648 is
// 2^31 and turns negative.
TEST_F(BuiltinsScript, Numbers)
{
    static const Case cases[] = {
        {"RESULT = ROUND(2.5);", "2"},
        {"RESULT = ROUND(3.5);", "4"},
        {"RESULT = ROUND(-2.5);", "-2"},
        {"RESULT = ROUND(1.25, 1);", "1.2"},
        {"RESULT = ROUND(1.35, 1);", "1.4"},
        {"RESULT = ROUND(4294967297);", "1"},
        {"RESULT = ROUND(1.005, 2) = 1;", "True"},
        {"RESULT = ROUND(2147483648);", "-2147483648"},
        {"X = 2.5; Y = ROUND(X); RESULT = STR(X, 0, 1) + \"/\" + Y;", "2.5/2"},
        {"ROUND(2.5); RESULT = 1;", "1"},
        {"X = TICKCOUNT; RESULT = X > 0;", "True"},
        {"RESULT = DECIMALSEPARATOR;", "."},
        {"RESULT = DECIMALSEPARATOR();", kMissingSemicolon},
    };
    table(cases);
}

// Dates are day counts with the time as a fraction, so "14:30" times 24 gives 14.5. The tolerance
// 0.00002 is about 1.7 seconds, room for what a value loses on its way through a text. The year 51
// must come out as 1951 in whatever year the tests run.
TEST_F(BuiltinsScript, Dates)
{
    static const Case cases[] = {
        {"X = DATE; RESULT = X = STRDATE(DATETOSTR(\"dd.mm.yyyy\", X));", "True"},
        {"RESULT = DATE();", kMissingSemicolon},
        {"RESULT = TIME < 1;", "True"},
        {"RESULT = STRDATE(DATE) = DATE;", "True"},
        {"X = TIMESTAMP; RESULT = STRDATETIME(X) - X < 0.00002;", "True"},
        {"RESULT = TIMESTAMP >= DATE;", "True"},
        {R"(RESULT = DATETOSTR("dd.mm.yyyy", STRTODATE("05.03.07", "DD.MM.YY"));)", "05.03.2007"},
        {R"(RESULT = DATETOSTR("yyyy", STRTODATE("05.03.51", "DD.MM.YY"));)", "1951"},
        {R"(RESULT = DATEFORMATTOSTR("d mmmm yyyy, dddd", STRFORMATTODATE("05.03.2007", "dd.mm.yyyy"));)", "5 Март 2007, понедельник"},
        {R"(RESULT = DATETOSTR("dd mmm yy hh:nn:ss", STRDATETIME("5.3.2007 14:30:15"));)", "05 мар 07 14:30:15"},
        {R"(RESULT = DATETOSTR("'at' h:nn", STRTIME("9:05"));)", "at 9:05"},
        {R"(RESULT = DATETOSTR("yyyy-mm-dd", STRDATE("29.02.2024"));)", "2024-02-29"},
        {R"(RESULT = STRDATE("31.02.2024");)", "error: '31.02.2024' is not a valid date"},
        {R"(RESULT = STRTIME("25:00");)", "error: '25:00' is not a valid time"},
        {R"(RESULT = STRTODATE("14:30", "HH:NN") * 24;)", "14.5"},
        {R"(RESULT = STRTODATE("x", "DD.MM.YY");)", "error: On format"},
        {R"(X = DATETOSTR("yyyy"); RESULT = X = DATETOSTR("yyyy", DATE);)", "True"},
    };
    table(cases);
}

// The rows form a chain: a.txt is copied to b.txt, copied over it once more, b.txt is renamed to
// c.txt, and the mask c.* deletes that. Moving or dropping a row changes what the later ones find.
TEST_F(BuiltinsScript, Files)
{
    {
        // The inner block destroys the QFile before the snippets start, which writes its buffer
        // out; with the file still open, FILESIZE might not see the five bytes.
        QFile f(path(QStringLiteral("a.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("12345");
    }
    // FILEDATE is compared with DATE - 1 so that a run crossing midnight still passes. GETTEMPDIR
    // is checked by its last character only, as the directory differs between machines.
    static const Case cases[] = {
        {R"(RESULT = FILESIZE(".\a.txt");)", "5"},
        {R"(RESULT = FILESIZE(".\none.txt");)", "-1"},
        {R"(RESULT = FILEEXIST(".\a.txt") + "/" + FILEEXIST(".\none.txt");)", "True/False"},
        {R"(RESULT = FILEDATE(".\none.txt") = 0;)", "True"},
        {R"(RESULT = FILEDATE(".\a.txt") > DATE - 1;)", "True"},
        {R"(X = GETTEMPDIR; RESULT = SUBSTR(X, STRLENGTH(X));)", "/"},
        {R"(FILECOPY(".\a.txt", ".\b.txt"); RESULT = FILESIZE(".\b.txt");)", "5"},
        {R"(FILECOPY(".\a.txt", ".\b.txt", 1, 1); RESULT = FILESIZE(".\b.txt");)", "5"},
        {R"(FILERENAME(".\b.txt", ".\c.txt"); RESULT = FILEEXIST(".\b.txt") + "/" + FILESIZE(".\c.txt");)", "False/5"},
        {R"(FILEDELETE(".\c.*"); RESULT = FILEEXIST(".\c.txt");)", "False"},
        {R"(FILECOPY(".\a.txt" ".\b.txt");)", "error: Syntax error"},
        {R"(FILECOPY(".\none.txt", ".\a.txt", 1);)", "error: Cannot read file"},
        {R"(RESULT = FILESIZE(".\a.txt");)", "5"}, // the failed copy kept the destination
        {R"(IF 0 THEN FILEDELETE(".\a.txt"); RESULT = FILEEXIST(".\a.txt");)", "True"},
        {R"(FILEDELETE(".\a.txt") RESULT = 1;)", kMissingSemicolon},
    };
    table(cases);
}

// The second argument of ISVAREXISTS asks for a kind: here -1 matches a plain variable and 0 a
// structure, and the component test uses 1. With -2 a plain variable is accepted as well.
TEST_F(BuiltinsScript, VariablesAndStructures)
{
    // A plain variable that is given a field keeps its value beside it: after S = 7 and a field A,
    // S still reads 7 and S.A reads 1. Only the last part of a path is created, so S.T fails while
    // S does not exist.
    static const Case cases[] = {
        {"RESULT = ISVAREXISTS(X);", "False"},
        {"X = 1; RESULT = ISVAREXISTS(X) + \"/\" + ISVAREXISTS(X, -1) + \"/\" + ISVAREXISTS(X, 1);", "True/True/False"},
        {"X = 1; RESULT = ISVAREXISTS(X, -2);", "True"},
        {R"(SETSTRUCTPARAMS(S, "A", 1); RESULT = ISVAREXISTS(S, 0) + "/" + ISVAREXISTS(S, -1) + "/" + ISVAREXISTS(S.A, -1);)", "True/False/True"},
        {"RESULT = ISVAREXISTS(\"X\");", "error: Syntax error"},
        {"X = 1; A = DESTROY(X); RESULT = A + \"/\" + ISVAREXISTS(X);", "True/False"},
        {"RESULT = DESTROY(NOSUCH);", "False"},
        {"GLOBALVARS.G = 1; A = DESTROY(GLOBALVARS.G); RESULT = A + \"/\" + ISVAREXISTS(GLOBALVARS.G);", "True/False"},
        {R"(SETSTRUCTPARAMS(S, "A", 1); RESULT = S.A;)", "1"},
        {R"(SETSTRUCTPARAMS(S, "A", 1); SETSTRUCTPARAMS(S, "A", 2); RESULT = S.A;)", "2"},
        {R"(SETSTRUCTPARAMS(S, "A", 1); SETSTRUCTPARAMS(S, "B", "x"); RESULT = S.ASSTRING;)", "\x7f" "A=1\x7f" "B=x\x7f"},
        {R"(S = 7; SETSTRUCTPARAMS(S, "A", 1); RESULT = S + "/" + S.A;)", "7/1"},
        {R"(SETSTRUCTPARAMS(S.T, "A", 1);)", "error: Unknown variable. Autocreate"},
        {R"(GLOBALVARS.G = 1; SETSTRUCTPARAMS(GLOBALVARS.G, "A", 2); RESULT = GLOBALVARS.G + "/" + GLOBALVARS.G.A;)", "1/2"},
        {R"(SETSTRUCTPARAMS("S", "A", 1);)", "error: Syntax error"},
        {R"(SETSTRUCTPARAMS(S "A", 1);)", "error: Expected structual variable field name"},
        {R"(SETSTRUCTPARAMS(S, "A" 1);)", "error: Expected structual variable field value"},
        {R"(IF 0 THEN SETSTRUCTPARAMS(S, "A", 1); RESULT = ISVAREXISTS(S);)", "False"},
        {"RESULT = NVL(NULL, 5);", "5"},
        {"RESULT = NVL(3, 5);", "3"},
        {"RESULT = NVL(3 5);", "error: Wrong function arguments count"},
        {"RESULT = IIF(1, \"a\", \"b\") + IIF(0, \"a\", \"b\");", "ab"},
        {"RESULT = IIF(1, 2);", "error: Wrong function arguments count"},
    };
    table(cases);
}

// VARBYNAME gives the variable itself, so it can stand left of an assignment and be followed by a
// member. The name matches in any case, and an unknown one reads as null, which NVL replaces,
// without creating the variable.
TEST_F(BuiltinsScript, VarByName)
{
    static const Case cases[] = {
        {R"(X = 1; RESULT = VARBYNAME("X") + 1;)", "2"},
        {R"(X = 1; VARBYNAME("x") = 5; RESULT = X;)", "5"},
        {R"(N = "X"; X = 1; VARBYNAME(N) = VARBYNAME(N) + 1; RESULT = X;)", "2"},
        {R"(SETSTRUCTPARAMS(ARGS, "NODE", 5); RESULT = VARBYNAME("ARGS").NODE;)", "5"},
        {R"(SETSTRUCTPARAMS(ARGS, "NODE", 5); VARBYNAME("ARGS").NODE = 6; RESULT = ARGS.NODE;)", "6"},
        {R"(RESULT = ISVAREXISTS(X) + "/" + NVL(VARBYNAME("X"), "none");)", "False/none"},
        {R"(RESULT = VARBYNAME("X";)", "error: Missing closing parenthesis"},
    };
    table(cases);
    auto* probe = new MethodProbe(QStringLiteral("GRID1"));
    // globals lives as long as the fixture, so the probe can still be read after run() has
    // finished.
    ASSERT_GE(globals->Add(probe), 0);
    EXPECT_EQ(run(QStringLiteral("RESULT = VARBYNAME(\"GLOBALVARS.GRID1.SETFOCUS(1, a b,,c)\");")).text(), QStringLiteral("called"));
    EXPECT_EQ(probe->member, QStringLiteral("SETFOCUS"));
    // The argument list inside the name is split as text and not evaluated: the blank after a
    // comma stays in " a b", and the empty argument between the two commas is dropped.
    EXPECT_EQ(probe->args, (QStringList{QStringLiteral("1"), QStringLiteral(" a b"), QStringLiteral("c")}));
}

// A branch that is not taken is still parsed, so each built-in has to read its arguments and then
// do nothing. STRMAKE asks here for a billion characters, more than the 400 million that fail in
// the Text test, so running it by mistake would hardly go unnoticed.
TEST_F(BuiltinsScript, SkippedBuiltinsChangeNothing)
{
    {
        QFile f(path(QStringLiteral("a.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const Outcome o = run(QStringLiteral(
        "X = 1; P = \"\"; IF 0 THEN { SETSTRUCTPARAMS(S, \"A\", 1); STRSETPARAM(P, \"A\", 1); "
        "INIWRITEKEY(\"S\", \"K\", \"V\"); FILECOPY(\".\\a.txt\", \".\\b.txt\"); FILEDELETE(\".\\a.txt\"); "
        "FILERENAME(\".\\a.txt\", \".\\c.txt\"); D = DESTROY(X); Y = STRMAKE(\"A\", 1000000000); "
        "MESSAGEBOX(\"a\", \"b\", MB_OK); WRITETOLOG(\"x\"); } "
        "RESULT = ISVAREXISTS(S) + \"/\" + P + \"/\" + INIREADKEY(\"S\", \"K\", \"none\") + \"/\" + FILEEXIST(\".\\b.txt\") "
        "+ \"/\" + FILEEXIST(\".\\a.txt\") + \"/\" + ISVAREXISTS(X) + \"/\" + ISVAREXISTS(Y);"));
    // In order: no S, P still empty, no key written, no b.txt, a.txt neither deleted nor renamed,
    // X not destroyed, Y not assigned.
    EXPECT_EQ(o.text(), QStringLiteral("False//none/False/True/True/False"));
    EXPECT_EQ(dialogs.shown, 0);
    EXPECT_TRUE(log.isEmpty());
}

// Some built-ins write their result into the object they are given. Naming a plain variable must
// not let that through, so S reads the same after each call; only VARBYNAME, in the Text test,
// exposes the variable itself.
TEST_F(BuiltinsScript, RewritingLeavesPlainVariables)
{
    static const Case cases[] = {
        {R"(S = "05.03.07"; X = STRTODATE(S, "DD.MM.YY"); RESULT = S + "/" + DATETOSTR("yyyy", X);)", "05.03.07/2007"},
        {R"(S = "abc"; X = STRUPPERCASE(S); Y = STRLENGTH(S); RESULT = S + X + Y;)", "abcABC3"},
        {R"(S = 2.5; X = ROUND(S); RESULT = S + "/" + X;)", "2.5/2"},
    };
    table(cases);
}

// References to a destroyed variable go from the callers' function scopes too.
TEST_F(BuiltinsScript, DestroyRemovesReferencesInCallerScopes)
{
    // The % makes B a reference to V. G calls F, F destroys V, and back in G the name B must be
    // gone although F never saw it.
    const Outcome o = run(QStringLiteral("V = 1; RESULT = G(V);"),
                          QStringLiteral("FUNCTION G(%B) { F; RESULT = ISVAREXISTS(B); }\r\n"
                                         "FUNCTION F { DESTROY(V); }\r\n"));
    EXPECT_EQ(o.text(), QStringLiteral("False"));
    // The same with a member of GLOBALVARS: A refers to it, and destroying the member by its full
    // name removes A as well.
    const Outcome g = run(QStringLiteral("GLOBALVARS.G = 1; RESULT = F(GLOBALVARS.G);"),
                          QStringLiteral("FUNCTION F(%A) { D = DESTROY(GLOBALVARS.G); RESULT = D + \"/\" + ISVAREXISTS(A); }\r\n"));
    EXPECT_EQ(g.text(), QStringLiteral("True/False"));
}

// F counts its calls in GLOBALVARS.CALLS, so a side that is run without being chosen shows up as a
// count above 0. Three choices that pass F by give 1/1/9/0.
TEST_F(BuiltinsScript, ChoosingDoesNotEvaluateTheOtherSide)
{
    const QString f = QStringLiteral("FUNCTION F(A) { GLOBALVARS.CALLS = GLOBALVARS.CALLS + 1; RESULT = A; }\r\n");
    Outcome o = run(QStringLiteral("GLOBALVARS.CALLS = 0; A = 1; X = IIF(1, A, F(1)); Y = NVL(A, F(2)); "
                                   "Z = IIF(0, F(3), 9); RESULT = X + \"/\" + Y + \"/\" + Z + \"/\" + GLOBALVARS.CALLS;"),
                    f);
    EXPECT_EQ(o.text(), QStringLiteral("1/1/9/0"));
    // CALLS is set to 0 again because GLOBALVARS outlives a run. This time the first value is
    // null, so F(2) has to run, and exactly once.
    o = run(QStringLiteral("GLOBALVARS.CALLS = 0; X = NVL(NULL, F(2)); RESULT = X + \"/\" + GLOBALVARS.CALLS;"), f);
    EXPECT_EQ(o.text(), QStringLiteral("2/1"));
}

// A plain module variable turned into a structure inside a function stays a module variable.
TEST_F(BuiltinsScript, StructureFromModuleVariableInFunction)
{
    const Outcome o = run(QStringLiteral("S = 7; F; RESULT = S + \"/\" + S.A + \"/\" + _ORDINARY_S;"),
                          QStringLiteral("FUNCTION F { SETSTRUCTPARAMS(S, \"A\", 1); }\r\n"));
    EXPECT_EQ(o.text(), QStringLiteral("7/1/7"));
    ASSERT_TRUE(interp);
    // run() keeps its interpreter, so the module scope can be searched afterwards. Finding S there
    // as a list shows that F changed the module variable and did not make a local of the same
    // name.
    TQAVObject* s = interp->ModuleScope()->FindLocal(QStringLiteral("S"));
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->AsList());
}

// A structure member that is a plain variable becomes a nested structure in its structure.
TEST_F(BuiltinsScript, NestedStructureFromMember)
{
    // S.T starts as the plain value 5. Giving it a field keeps the 5 as its own value and adds A
    // beside it, hence 5/1.
    const Outcome o = run(QStringLiteral("SETSTRUCTPARAMS(S, \"T\", 5); SETSTRUCTPARAMS(S.T, \"A\", 1); "
                                         "RESULT = S.T + \"/\" + S.T.A;"));
    EXPECT_EQ(o.text(), QStringLiteral("5/1"));
}

// DESTROY removes the references to the object, also those in the running function's scope.
TEST_F(BuiltinsScript, DestroyRemovesReferencesInFunctionScope)
{
    // A is a reference to V, so one DESTROY has to remove two names: A from the scope of F and V
    // from the module.
    const Outcome o = run(QStringLiteral("V = 1; RESULT = F(V);"),
                          QStringLiteral("FUNCTION F(%A) { D = DESTROY(V); RESULT = D + \"/\" + ISVAREXISTS(A) + \"/\" + ISVAREXISTS(V); }\r\n"));
    EXPECT_EQ(o.text(), QStringLiteral("True/False/False"));
}

// FakeComponent starts without owning its control, so freed can become 1 only if DESTROY sets
// OwnsComponent before it deletes the object.
TEST_F(BuiltinsScript, DestroyFreesComponentWithItsControl)
{
    static int freed; // static: the global list may outlive this body when a check fails
    // Reset by hand, since a static is initialised once per process while GoogleTest can repeat a
    // test in it.
    freed = -1;
    ASSERT_GE(globals->Add(new FakeComponent(QStringLiteral("COMP"), &freed)), 0);
    // R refers to the component, and kind 1 is what FakeComponent::GetKind() returns. After
    // DESTROY both the reference and the global member must be gone.
    const Outcome o = run(QStringLiteral("R = VARBYNAME(\"GLOBALVARS.COMP\"); K = ISVAREXISTS(R, 1); D = DESTROY(GLOBALVARS.COMP); "
                                         "RESULT = K + \"/\" + D + \"/\" + ISVAREXISTS(R) + \"/\" + ISVAREXISTS(GLOBALVARS.COMP);"));
    EXPECT_EQ(o.text(), QStringLiteral("True/True/False/False"));
    EXPECT_EQ(freed, 1);
}

// For a local variable DESTROY gives False and leaves the value alone, so L still reads 1.
TEST_F(BuiltinsScript, DestroyNeverTouchesFunctionLocals)
{
    const Outcome o = run(QStringLiteral("RESULT = F;"),
                          QStringLiteral("FUNCTION F { L = 1; D = DESTROY(L); RESULT = D + \"/\" + L; }\r\n"));
    EXPECT_EQ(o.text(), QStringLiteral("False/1"));
}

// Parameters sit in one text as name=value, each led by character 127. Names match in any case,
// and setting an existing one replaces it in its place with the new spelling: A=1 and B=2 followed
// by a=5 gives a=5, then B=2.
TEST_F(BuiltinsScript, ParameterTexts)
{
    const QString sep(QChar(127));
    // The literals are split after \x7f because a hex escape takes in every hex digit that
    // follows; written in one piece, the A or B would become part of the character number.
    static const Case cases[] = {
        {R"(STRSETPARAM(P, "A", 1); RESULT = P;)", "\x7f" "A=1"},
        {R"(STRSETPARAM(P, "A", 1); STRSETPARAM(P, "B", 2); STRSETPARAM(P, "a", 5); RESULT = P;)", "\x7f" "a=5\x7f" "B=2"},
        {R"(P = NULL; STRSETPARAM(P, "A", 1); RESULT = P;)", "\x7f" "A=1"},
        {R"(STRSETPARAM(P, "A", 1); RESULT = STRGETPARAM(P, "a") + STRGETPARAM(P, "C", "d");)", "1d"},
        {R"(RESULT = STRGETPARAM(NOSUCH, "a");)", "error: Variable before use must be defined"},
        {R"(RESULT = IIF(0, STRGETPARAM(NOSUCH, "a"), 2);)", "2"},
        {R"(STRSETPARAM("P", "A", 1);)", "error: Syntax error"},
        {R"(STRSETPARAM(P "A", 1);)", "error: Expected structual variable field name"},
        {R"(RESULT = STRGETPARAM(P);)", "error: Variable before use must be defined"},
    };
    table(cases);
}

// The rows share one ini file and run in order: the key written by the first row is the one the
// third deletes. Section and key names are found in any case.
TEST_F(BuiltinsScript, UserOptionsFile)
{
    static const Case cases[] = {
        {R"(INIWRITEKEY("Sec", "Key", "v 1"); RESULT = INIREADKEY("sec", "KEY");)", "v 1"},
        {R"(RESULT = INIREADKEY("Sec", "None", "def") + "/" + INIREADKEY("Sec", "None");)", "def/"},
        {R"(INIDELETEKEY("Sec", "Key"); RESULT = INIREADKEY("Sec", "Key", "gone");)", "gone"},
        {R"(INIWRITEKEY("Sec", "K2", 5); INIERASESECTION("Sec"); RESULT = INIREADKEY("Sec", "K2", "gone");)", "gone"},
        {R"(RESULT = INIREADKEY("Sec" "Key");)", "error: Wrong function arguments count"},
        {R"(INIWRITEKEY("Sec", "Key");)", "error: Wrong function arguments count"},
    };
    table(cases);
    // Reads the file directly. The snippet only shows that K2 is gone; this shows that
    // INIERASESECTION removed the section Sec itself.
    IniFile ini(path(QStringLiteral("User_test.ini")));
    EXPECT_FALSE(ini.sectionExists(QStringLiteral("Sec")));
}

TEST_F(BuiltinsScript, LogIdsAndMessageBoxes)
{
    // WRITETOLOG used as a value gives null: X is created by the assignment, but NVL still picks
    // its second argument.
    Outcome o = run(QStringLiteral("X = WRITETOLOG(\"hello\"); RESULT = ISVAREXISTS(X) + \"/\" + NVL(X, \"null\");"));
    EXPECT_EQ(o.text(), QStringLiteral("True/null"));
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0], QStringLiteral("Etalon func ID=%1 :hello").arg(moduleId));

    o = run(QStringLiteral("A = GETUNIQUEID; B = GETUNIQUEID; RESULT = A + \" \" + B;"));
    ASSERT_TRUE(o.ok) << o.error.toStdString();
    const QStringList ids = o.result.toString().split(QLatin1Char(' '));
    ASSERT_EQ(ids.size(), 2);
    // 38 characters are two braces, 32 hex digits and four hyphens. Two calls in one snippet must
    // give different ids.
    EXPECT_EQ(ids[0].size(), 38);
    EXPECT_TRUE(ids[0].startsWith(QLatin1Char('{')) && ids[0].endsWith(QLatin1Char('}')));
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_TRUE(run(QStringLiteral("RESULT = GETUNIQUEID();")).text().startsWith(QString::fromUtf8(kMissingSemicolon)));

    // The fake answers 7, which the script has to receive as the name IDNO and not as a number.
    dialogs.answer = 7;
    o = run(QStringLiteral("RESULT = MESSAGEBOX(\"Delete?\", \"Orders\", MB_YESNO, MB_ICONQUESTION);"));
    EXPECT_EQ(o.text(), QStringLiteral("IDNO"));
    EXPECT_EQ(dialogs.text, QStringLiteral("Delete?"));
    EXPECT_TRUE(dialogs.caption.endsWith(QStringLiteral(" - Orders")));
    // The two flag names are joined into one number, 4 + 32 = 36; without names the flags are 0.
    EXPECT_EQ(dialogs.flags, 4 | 32);
    dialogs.answer = 1;
    EXPECT_EQ(run(QStringLiteral("RESULT = MESSAGEBOX(\"a\", \"b\");")).text(), QStringLiteral("IDOK"));
    EXPECT_EQ(dialogs.flags, 0);
    // Taken before three snippets that must not open a box: an unknown flag name, a flag given as
    // a quoted text, and a call in a branch that is not taken.
    const int shown = dialogs.shown;
    EXPECT_TRUE(run(QStringLiteral("RESULT = MESSAGEBOX(\"a\", \"b\", MB_FOO);")).text().startsWith(QStringLiteral("error: Syntax error")));
    EXPECT_TRUE(run(QStringLiteral("RESULT = MESSAGEBOX(\"a\", \"b\", \"MB_OK\");")).text().startsWith(QStringLiteral("error: Syntax error")));
    EXPECT_EQ(run(QStringLiteral("IF 0 THEN MESSAGEBOX(\"a\", \"b\"); RESULT = 1;")).text(), QStringLiteral("1"));
    EXPECT_EQ(dialogs.shown, shown);
}

// Script code run by a built-in: a function by its computed name, a library's MAIN, a macro.
TEST_F(BuiltinsScript, CallsByNameIncludesAndMacros)
{
    // Adds a library under its name and id. The name must be given in upper case, because
    // GetModuleId compares it exactly.
    const auto library = [this](int id, const char* name, const char* main) {
        source.ids[QString::fromLatin1(name)] = id;
        source.texts[id] = QStringLiteral("1\r\nFUNCTION MAIN { ") + QString::fromUtf8(main) + QStringLiteral(" }");
    };
    // INCLUDE runs the library's MAIN on the variables of the including script: SHARED goes from 1
    // to 2, LIBVAR becomes 5, and the snippet adds them to 7.
    library(7, "LIB", "LIBVAR = 5; SHARED = SHARED + 1;");
    library(8, "SELFLIB", R"(INCLUDE("SELFLIB");)");
    // CYCA and CYCB include each other, so the cycle closes on the second visit to CYCA, and the
    // error names its id 9.
    library(9, "CYCA", R"(INCLUDE("CYCB");)");
    library(10, "CYCB", R"(INCLUDE("CYCA");)");
    // A macro sees and changes the variables around it, so X = 5 stays, but a variable it creates
    // itself, such as Y, ends with it. FUNCBYNAME finds functions in any case, yet refuses INC,
    // whose parameter must be a reference.
    static const Case cases[] = {
        {R"(RESULT = RUNMACRO("{ RESULT = 1 + 2; }");)", "3"},
        {R"(X = 4; RESULT = RUNMACRO("{ RESULT = X * 2; Y = 1; }") + "/" + ISVAREXISTS(Y);)", "8/False"},
        {R"(X = 1; RUNMACRO("{ X = 5; }"); RESULT = X;)", "5"},
        {R"(RESULT = RUNMACRO("{ }");)", ""},
        {R"(RESULT = RUNMACRO(" RESULT = 1; ");)", "error: Function must begins with \"{\"\r\nОшибка в строке 2\r\nперед оператором или переменной: RESULT"},
        {R"(RESULT = RUNMACRO("{ RESULT = 1; ");)", "error: Syntax error"},
        {R"(RESULT = RUNMACRO("{ RESULT = ""a; }");)", "error: Syntax error"},
        // No module functions in a macro: TWICE( is a method call of the scope, which has none.
        {R"(RESULT = RUNMACRO("{ RESULT = TWICE(2); }");)", ""},
        {R"(M = "{ RESULT = RUNMACRO(M); }"; RESULT = RUNMACRO(M);)", "error: Too deeply nested"},
        {R"(IF 0 THEN RUNMACRO("no block"); RESULT = 1;)", "1"},
        {R"(RESULT = FUNCBYNAME("TW" + "ICE", 21);)", "42"},
        {R"(RESULT = FUNCBYNAME("pair", "x", "y");)", "xy"},
        {R"(RESULT = FUNCBYNAME("SEVEN");)", "7"},
        {R"(FUNCBYNAME("SEVEN"); RESULT = 1;)", "1"},
        {R"(RESULT = FUNCBYNAME("NOSUCH");)", "error: Unknown function"},
        {R"(RESULT = FUNCBYNAME("PAIR", 1);)", "error: Wrong function arguments count"},
        {R"(N = 1; RESULT = FUNCBYNAME("INC", N);)", "error: Wrong/need reference variable"},
        {R"(IF 0 THEN FUNCBYNAME("NOSUCH"); RESULT = 1;)", "1"},
        {R"(SHARED = 1; INCLUDE("lib"); RESULT = LIBVAR + SHARED;)", "7"},
        {R"(INCLUDE("NOSUCH");)", "error: Unknown Module"},
        {R"(INCLUDE("SELFLIB");)", "error: Cyclic INCLUDE: module 8 includes itself\r\nОшибка в строке"},
        {R"(INCLUDE("CYCA");)", "error: Cyclic INCLUDE: module 9"},
        {R"(INCLUDE("LIB") RESULT = 1;)", kMissingSemicolon},
        {R"(X = INCLUDE("LIB");)", "error: Syntax error"},
        {R"(IF 0 THEN INCLUDE("NOSUCH"); RESULT = 1;)", "1"},
    };
    // These functions follow MAIN in the module of every row. INC is there for its % parameter,
    // TWICE also to show that a macro does not reach it.
    table(cases, QStringLiteral("FUNCTION TWICE(A) { RESULT = A * 2; }\r\nFUNCTION PAIR(A, B) { RESULT = A + B; }\r\n"
                                "FUNCTION SEVEN { RESULT = 7; }\r\nFUNCTION INC(%X) { X = X + 1; }\r\n"));
}

#include "test_builtins_script.moc"

// An object used as an operand, an argument or an assignment target and destroyed later in
// the same statement reads as Empty from then on, and a write into it goes nowhere.
TEST_F(BuiltinsScript, DestroyedOperandReadsAsEmpty)
{
    // H reads A as 1 before KILLV destroys V, so its sum is 3, where VARBYNAME("V") + KILLV gives
    // 2. The later A = 7 can be read back in H, but V does not return.
    const QString f = QStringLiteral("FUNCTION F(A, B) { RESULT = \"[\" + A + \"]\" + B; }\r\n"
                                     "FUNCTION G(%A, B) { A = 5; RESULT = \"[\" + A + \"]\" + B + ISVAREXISTS(A); }\r\n"
                                     "FUNCTION KILLV { DESTROY(V); RESULT = 2; }\r\n"
                                     "FUNCTION H(%A) { RESULT = A + KILLV; A = 7; RESULT = RESULT + \"/\" + A; }\r\n");
    // Empty counts as 0 or as an empty text: V - 1 gives -1 and V * 3 gives 0. AND still gives
    // True for V = 1, so its left side was judged before the right side ran. STRREPLACE had
    // already taken "abc" and gives "xbc", while STRGETPARAM finds nothing left in P and returns
    // its default.
    static const Case cases[] = {
        {R"(V = 1; X = VARBYNAME("V") + DESTROY(V); RESULT = X + "/" + ISVAREXISTS(V);)", "True/False"},
        {R"(V = 1; RESULT = VARBYNAME("V") - IIF(DESTROY(V), 1, 2);)", "-1"},
        {R"(V = 2; RESULT = VARBYNAME("V") * IIF(DESTROY(V), 3, 4);)", "0"},
        {R"(V = 2; RESULT = VARBYNAME("V") ^ IIF(DESTROY(V), 2, 3);)", "0"},
        {R"(V = "b"; RESULT = VARBYNAME("V") < IIF(DESTROY(V), "a", "c");)", "True"},
        {R"(V = 1; RESULT = VARBYNAME("V") AND DESTROY(V);)", "True"},
        {R"(V = 0; RESULT = VARBYNAME("V") OR DESTROY(V);)", "True"},
        {R"(V = 1; RESULT = VARBYNAME("V") + (DESTROY(V) + NOSUCH);)", "error: "},
        {R"(V = 1; VARBYNAME("V") = DESTROY(V); RESULT = ISVAREXISTS(V);)", "False"},
        {R"(V = 1; VARBYNAME("V") = VARBYNAME("V") + DESTROY(V); RESULT = ISVAREXISTS(V);)", "False"},
        // Destroyed by a called function; a member with its structure.
        {R"(V = 1; RESULT = VARBYNAME("V") + KILLV;)", "2"},
        {R"(V = 1; RESULT = H(V) + "/" + ISVAREXISTS(V);)", "3/7/False"},
        {R"(SETSTRUCTPARAMS(S, "A", 1); RESULT = VARBYNAME("S.A") + DESTROY(S);)", "True"},
        {R"(SETSTRUCTPARAMS(S, "A", 1); VARBYNAME("S").A = DESTROY(S); RESULT = ISVAREXISTS(S);)", "False"},
        // A built-in holding its first argument while it reads the others.
        {R"(S = "abc"; X = STRREPLACE(VARBYNAME("S"), IIF(DESTROY(S), "a", "b"), "x"); RESULT = X + "/" + ISVAREXISTS(S);)", "xbc/False"},
        {R"(S = "abc"; X = STRREPLACE(VARBYNAME("S"), IIF(DESTROY(S), "a", "b"), NOSUCH);)", "error: "},
        {R"(STRSETPARAM(P, "A", 1); RESULT = STRGETPARAM(P, IIF(DESTROY(P), "A", "B"), "none");)", "none"},
    };
    // Rows that expect just "error: " raise an error after the object was destroyed while the
    // statement still held it. Which message comes is left open; the run has to end in an ordinary
    // script error.
    for (const Case& c : cases) {
        const Outcome o = run(QString::fromUtf8(c.body), f);
        const QString expected = QString::fromUtf8(c.expected);
        if (expected.startsWith(QLatin1String("error: ")))
            EXPECT_TRUE(o.text().startsWith(expected)) << c.body << "\n  gives " << o.text().toStdString();
        else
            EXPECT_EQ(o.text().toStdString(), expected.toStdString()) << c.body;
    }
    // Arguments of a script call: by value and by reference.
    EXPECT_EQ(run(QStringLiteral("V = 1; RESULT = F(VARBYNAME(\"V\"), DESTROY(V));"), f).text(), QStringLiteral("[]True"));
    // Both parameters are evaluated before G starts, so A has already lost V. Writing 5 into it is
    // lost and A reads as an empty text, though the name A itself still exists in G.
    EXPECT_EQ(run(QStringLiteral("V = 1; RESULT = G(V, DESTROY(V)) + ISVAREXISTS(V);"), f).text(),
              QStringLiteral("[]TrueTrueFalse"));
}

// The first argument is handed over as an object and the second one destroys it before the method
// is called.
TEST_F(BuiltinsScript, DestroyedArgumentOfMemberCallReadsAsEmpty)
{
    auto* probe = new MethodProbe(QStringLiteral("GRID1"));
    ASSERT_GE(globals->Add(probe), 0);
    EXPECT_EQ(run(QStringLiteral("V = 1; RESULT = GLOBALVARS.GRID1.SETFOCUS(VARBYNAME(\"V\"), DESTROY(V));")).text(),
              QStringLiteral("called"));
    // The destroyed argument keeps its place as an empty text, so True is still the second
    // argument.
    EXPECT_EQ(probe->args, (QStringList{QString(), QStringLiteral("True")}));
}

// A property of a component that the right side destroys is written nowhere.
TEST_F(BuiltinsScript, DestroyedComponentPropertyTarget)
{
    static int freed;
    freed = -1;
    ASSERT_GE(globals->Add(new FakeComponent(QStringLiteral("COMP"), &freed)), 0);
    // The target on the left is a property of COMP, and the right side frees COMP before the value
    // can be stored. The assignment must notice this and not write into the freed gadget; freed is
    // 1 because DESTROY set the property itself.
    const Outcome o = run(QStringLiteral("GLOBALVARS.COMP.OWNSCOMPONENT = DESTROY(GLOBALVARS.COMP); "
                                         "RESULT = ISVAREXISTS(GLOBALVARS.COMP);"));
    EXPECT_EQ(o.text(), QStringLiteral("False"));
    EXPECT_EQ(freed, 1);
}
