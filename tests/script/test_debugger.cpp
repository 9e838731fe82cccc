// The debugger window driven offscreen over modules of an SQLite file: a driver queued on each
// stop records the stop and presses a button; past a bound on stops it presses Close and the
// test fails.
#include "core/db/ado.h"
#include "core/db/directdb.h"
#include "moduledb.h"
#include "script/builtin.h"
#include "script/builtins/dialogs.h"
#include "script/debugger.h"
#include "script/moduletexts.h"
#include "script_fixture.h"
#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

using namespace qav;
using namespace qav::test;

// Kept in the global namespace, where QString itself lives, because gtest finds PrintTo by
// argument-dependent lookup; inside the unnamed namespace below it would not be found, and failed
// comparisons would lose their readable quoted text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Line numbers below are those of this text.
const char* kProgram =
    "FUNCTION ADD1(X)\n"   // 1
    "{\n"                  // 2
    "  RESULT = X + 1;\n"  // 3
    "}\n"                  // 4
    "FUNCTION MAIN\n"      // 5
    "{\n"                  // 6
    "  A = 2;\n"           // 7
    "  B = ADD1(A);\n"     // 8
    "  C = B * 2;\n"       // 9
    "  N = NULL;\n"        // 10
    "  RESULT = C;\n"      // 11
    "}\n";                 // 12

using Action = std::function<void(TDebuger&)>;

// Wires a temporary module file, the runtime and a debugger together, then lets the test script
// the user: the n-th stop of a run is answered by the n-th entry of actions. The interpreter, the
// runtime rt, the recorded messages and Call come from ScriptTest. A test usually sets Mode, files
// and loads a module, sets breakpoints or watches, fills actions, calls RunMain, and then checks
// the outcome against stops.
class DebuggerTest : public ScriptTest {
protected:
    void SetUp() override
    {
        // The base comes first because rt, used below, belongs to it.
        ScriptTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        db = std::make_unique<ModuleDb>(dir.filePath(QStringLiteral("modules.db")));
        // The connection opens the same file that db writes, so a module filed through db is what
        // the runtime and the debugger read back through ado.
        ConnectDatabase(&owner, QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("ACCESS"),
                        QStringLiteral("Provider=SQLite;Data Source=") + db->path);
        ado = std::make_unique<TAdoModuleSource>(ADOConnection());
        rt->Source = ado.get();
        // Questions the debugger asks are answered by dialogs and kept in its texts, so no message
        // box waits for a user. The service in place before is held for TearDown to put back.
        previousDialogs = setDialogService(&dialogs);
        rt->DebugMode = true;
        // The debugger is built on the runtime and the runtime holds a bare pointer back to it, so
        // TearDown must clear that pointer before the debugger is destroyed.
        dbg = std::make_unique<TDebuger>(*rt);
        rt->Debugger = dbg.get();
        // Everything is copied before any button is pressed, since the action lets the script run
        // on and changes the current line, the watches and the status.
        dbg->StopDriver = [this](TDebuger& d) {
            Stop s;
            s.line = d.CurLine;
            s.watches = d.WatchTexts();
            s.status = d.Status();
            stops.push_back(s);
            // The forty-first stop is still recorded, but its action is skipped and the run is
            // closed, so a script that keeps stopping cannot hang the test.
            if (stops.size() > kMaxStops) {
                overflow = true;
                d.CloseDebugger();
                return;
            }
            // The index counts from the last clearing of stops, not from the start of a run. Stops
            // beyond the listed actions get Start, so a test lists actions just as far as it needs
            // them and the script then runs to its end or its next breakpoint.
            const std::size_t i = stops.size() - 1;
            if (i < actions.size())
                actions[i](d);
            else
                d.Start();
        };
    }
    void TearDown() override
    {
        // The interpreter goes while its debugger still exists, then the runtime's pointer is
        // cleared, and then the debugger is deleted; in another order one of them could be left
        // pointing at a destroyed object.
        interp.reset();
        rt->Debugger = nullptr;
        dbg.reset();
        setDialogService(previousDialogs);
        ScriptTest::TearDown();
        // rt->Source was given ado's bare pointer, so the source has to outlive the base
        // tear-down. The connection it was built on is dropped after it, and the ModuleDb over the
        // file last.
        ado.reset();
        DisconnectDatabase();
        db.reset();
        // Close ends a run silently with a good outcome, so a runaway script could pass the test's
        // own checks; this flag turns it into a failure.
        EXPECT_FALSE(overflow) << "the script did not finish within the bound on stops";
    }
    // Files a module in the database (replacing one of the same id).
    void AddModule(int id, const QString& program, const QString& callName = QString(), const QString& header = QString())
    {
        // Removing first lets a test file the same id twice, as happens when it loads module 1 to
        // set breakpoints and RunMain then files it again.
        db->Remove(id);
        const QByteArray body = ModuleText(program, header).toUtf8();
        // Without a name the module is called after its id, so id 1 gives MODULE1.
        const QString name = callName.isEmpty() ? QStringLiteral("MODULE%1").arg(id) : callName;
        db->AddBody(id, name, &body);
        db->AddFunction(id, name);
    }
    // Files the program as module 1 whatever was there before. A test that has already loaded
    // another text for its breakpoints must pass that text here too, or the run would use kProgram
    // in its place.
    Outcome RunMain(const QString& program = QString::fromUtf8(kProgram))
    {
        AddModule(1, program);
        return Call(QStringLiteral("MAIN"));
    }
    // Gives the stops in the order they happened, which makes the path through the script one
    // comparable list.
    std::vector<int> Lines() const
    {
        std::vector<int> l;
        for (const Stop& s : stops)
            l.push_back(s.line);
        return l;
    }
    // What the debugger showed at one stop, held by value so that it can be checked after the run
    // has ended.
    struct Stop {
        int line = 0;
        QStringList watches;
        QString status;
    };
    // Far above the longest path expected below, which is six stops, so reaching it means the run
    // is not advancing as it should.
    static constexpr std::size_t kMaxStops = 40;
    QTemporaryDir dir;
    QObject owner;
    std::unique_ptr<ModuleDb> db;
    std::unique_ptr<TAdoModuleSource> ado;
    AnswerDialogs dialogs;
    DialogService* previousDialogs = nullptr;
    std::unique_ptr<TDebuger> dbg;
    // Replacing this list does not rewind the index; a test that runs the script more than once
    // clears stops before each run so that entry 0 meets the first stop again.
    std::vector<Action> actions;
    std::vector<Stop> stops;
    bool overflow = false;
};

const Action kTrace = [](TDebuger& d) { d.TraceInto(); };
const Action kStep = [](TDebuger& d) { d.StepOver(); };

} // namespace

TEST_F(DebuggerTest, TraceIntoStopsAtEveryStatementAndEntersCalls)
{
    dbg->Mode = 1;
    actions = {kTrace, kTrace, kTrace, kTrace, kTrace, kTrace};
    const Outcome o = RunMain();
    ASSERT_TRUE(o.ok) << o.message.toStdString();
    EXPECT_EQ(o.value.toString(), QStringLiteral("6"));
    EXPECT_EQ(Lines(), (std::vector<int>{7, 8, 3, 9, 10, 11}));
    EXPECT_EQ(dbg->windowTitle(), QStringLiteral("Debuger")); // cached, no ARGUMENTS.MDLETALON
}

TEST_F(DebuggerTest, StepRunsThroughACallToTheCallersNextStatement)
{
    dbg->Mode = 1;
    actions = {kTrace, kStep, kStep, kStep};
    ASSERT_TRUE(RunMain().ok);
    EXPECT_EQ(Lines(), (std::vector<int>{7, 8, 9, 10, 11}));
}

TEST_F(DebuggerTest, BreakpointsStopOnlyOnExecutableLines)
{
    // With Mode at 0 the run goes freely until a breakpoint, a condition or an error stops it.
    dbg->Mode = 0;
    AddModule(1, QString::fromUtf8(kProgram));
    dbg->LoadModule(1);
    for (int line : {9, 6, 2, 0, -3, 99})
        dbg->ToggleBreakpoint(line);
    EXPECT_EQ(dbg->Breakpoints(), (QList<int>{2, 6, 9, 99}));
    const Outcome o = RunMain();
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(Lines(), (std::vector<int>{9}));
    // Toggling a line that already has a breakpoint takes it away, here leaving 2, 9 and 99.
    dbg->ToggleBreakpoint(6);
    EXPECT_EQ(dbg->Breakpoints(), (QList<int>{2, 9, 99}));
    dbg->RemoveBreakpoints();
    EXPECT_TRUE(dbg->Breakpoints().isEmpty());
}

TEST_F(DebuggerTest, GutterClickTogglesAndLinesCarryTheirFlags)
{
    AddModule(1, QString::fromUtf8(kProgram));
    dbg->LoadModule(1);
    dbg->show();
    // The window is shown and its events handled before line rectangles are read, so the click
    // position comes from a laid-out editor.
    QApplication::processEvents();
    dbg->Editor->GotoLine(1);
    const QPoint at(5, dbg->Editor->LineRect(7).center().y());
    ASSERT_EQ(dbg->GutterLineAt(at.y()), 7);
    QTest::mouseClick(dbg->Editor->Gutter(), Qt::LeftButton, {}, at);
    EXPECT_TRUE(dbg->HasBreakpoint(7));
    dbg->ToggleBreakpoint(2);
    // Set by hand, with no script running, so that the current-line flag can be checked apart from
    // a real stop.
    dbg->CurLine = 3;
    struct Case {
        int line, flags, glyph;
    };
    for (const Case& c : {Case{3, TDebuger::lfCurrent | TDebuger::lfExecutable, 1},
                          Case{7, TDebuger::lfBreakpoint | TDebuger::lfExecutable, 3},
                          Case{2, TDebuger::lfBreakpoint, 4}, Case{8, TDebuger::lfExecutable, 0}, Case{5, 0, -1}}) {
        EXPECT_EQ(dbg->LineFlags(c.line), c.flags) << c.line;
        EXPECT_EQ(dbg->GlyphIndex(c.line), c.glyph) << c.line;
    }
    dbg->CurLine = 7;
    EXPECT_EQ(dbg->GlyphIndex(7), 2);
    dbg->Editor->textCursor().insertText(QStringLiteral(" "));
    EXPECT_EQ(dbg->GlyphIndex(7), -1); // none while modified
    QTest::mouseClick(dbg->Editor->Gutter(), Qt::LeftButton, {}, at);
    EXPECT_FALSE(dbg->HasBreakpoint(7));
    dbg->hide();
}

// Rejecting the window during a stop ends the run there, with no error in the outcome, and leaves
// Mode at 5. Closing it when nothing is running leaves Mode alone, which the module-choosing test
// checks.
TEST_F(DebuggerTest, ClosingTheWindowStopsTheScriptSilently)
{
    dbg->Mode = 1;
    actions = {[](TDebuger& d) { d.reject(); }};
    const Outcome o = RunMain();
    EXPECT_TRUE(o.ok) << o.message.toStdString();
    EXPECT_EQ(Lines(), (std::vector<int>{7}));
    EXPECT_EQ(dbg->Mode, 5);
}

TEST_F(DebuggerTest, WatchesShowUnknownNullAndLocalNames)
{
    dbg->Mode = 0;
    AddModule(1, QString::fromUtf8(kProgram));
    dbg->LoadModule(1);
    dbg->ToggleBreakpoint(3);
    dbg->ToggleBreakpoint(11);
    dbg->AddWatchName(QStringLiteral("X"));
    dbg->AddWatchName(QStringLiteral("NOSUCH"));
    dbg->AddWatchName(QStringLiteral("N"));
    // Before a run the watch text has spaces around the brackets' content; at a stop it is written
    // tightly, as in X:[2].
    EXPECT_EQ(dbg->WatchTexts().first(), QStringLiteral("X: [ Unassigned ]"));
    actions = {[](TDebuger& d) { d.TraceInto(); }, [](TDebuger& d) { d.Start(); }};
    ASSERT_TRUE(RunMain().ok);
    ASSERT_EQ(stops.size(), 3u); // 3, then trace stops at 9; Start runs to 11
    EXPECT_EQ(stops[0].watches, (QStringList{QStringLiteral("X:[2]"), QStringLiteral("NOSUCH:[Unassigned]"),
                                             QStringLiteral("N:[Unassigned]")}));
    EXPECT_EQ(stops[2].line, 11);
    EXPECT_EQ(stops[2].watches, (QStringList{QStringLiteral("X:[Unassigned]"), QStringLiteral("NOSUCH:[Unassigned]"),
                                             QStringLiteral("N:[NULL]")}));
}

TEST_F(DebuggerTest, WatchesAndCallStackInsideACallOfManyNames)
{
    // Registered before the run because the program calls SETSTRUCTPARAMS.
    RegisterStandardBuiltins();
    dbg->Mode = 0;
    const QString program = QStringLiteral(
        "FUNCTION WIDE(X)\n"                                                      // 1
        "{\n"                                                                      // 2
        "  A1 = 1; A2 = 2; A3 = 3; A4 = 4; A5 = 5; A6 = 6; A7 = 7; A8 = 8; A9 = 9;\n" // 3
        "  SETSTRUCTPARAMS(S, \"F\", X);\n"                                          // 4
        "  RESULT = S.F + A9;\n"                                                   // 5
        "}\n"                                                                      // 6
        "FUNCTION MAIN\n"                                                          // 7
        "{\n"                                                                      // 8
        "  B = WIDE(2);\n"                                                         // 9
        "  RESULT = B;\n"                                                          // 10
        "}\n");                                                                    // 11
    AddModule(1, program);
    dbg->LoadModule(1);
    dbg->ToggleBreakpoint(5);
    for (const char* w : {"X", "A1", "A9", "S.F", "B"})
        dbg->AddWatchName(QString::fromLatin1(w));
    QStringList calls;
    actions = {[&](TDebuger& d) {
        // The list is filled on request, so it is refreshed before being read, and read during the
        // stop while both calls are still open.
        d.RefreshCallStack();
        for (int i = 0; i < d.CallStackList->count(); ++i)
            calls << d.CallStackList->item(i)->text();
        d.Start();
    }};
    const Outcome o = RunMain(program);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.value.toString(), QStringLiteral("11"));
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].line, 5);
    EXPECT_EQ(stops[0].watches, (QStringList{QStringLiteral("X:[2]"), QStringLiteral("A1:[1]"), QStringLiteral("A9:[9]"),
                                             QStringLiteral("S.F:[2]"), QStringLiteral("B:[Unassigned]")}));
    // The innermost call comes first. WIDE shows the line it stopped on, MAIN the line of the call
    // it is waiting in.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("WIDE  (module 1, line 5)"), QStringLiteral("MAIN  (module 1, line 9)")}));
}

TEST_F(DebuggerTest, ReferenceArgumentsWrittenByTheCallee)
{
    // The callee's writes reach the caller's variables; the stopped call's watches show them
    // written, the call stack as they were passed.
    RegisterStandardBuiltins();
    dbg->Mode = 0;
    const QString program = QStringLiteral(
        "FUNCTION SET(%S, N, %D)\n"                   // 1
        "{\n"                                          // 2
        "  S = S + \"!\"; D = D + 1.5; N = 0;\n"      // 3
        "  RESULT = S + D;\n"                          // 4
        "}\n"                                          // 5
        "FUNCTION MAIN\n"                              // 6
        "{\n"                                          // 7
        "  T = \"a\"; K = 1;\n"                        // 8
        "  R = SET(T, 2 < 3, K);\n"                    // 9
        "  RESULT = R + \"/\" + T + \"/\" + K;\n"      // 10
        "}\n");                                        // 11
    AddModule(1, program);
    dbg->LoadModule(1);
    dbg->ToggleBreakpoint(4);
    for (const char* w : {"S", "N", "D"})
        dbg->AddWatchName(QString::fromLatin1(w));
    // The same script must behave alike with compiled and with uncompiled expressions. Each pass
    // needs a fresh interpreter, with the flag set before MAIN is called.
    for (const bool compiled : {true, false}) {
        stops.clear();
        interp.reset();
        Interp().CompileExpressions = compiled;
        QStringList calls;
        actions = {[&](TDebuger& d) {
            calls = rt->CallStack();
            d.Start();
        }};
        const Outcome o = Call(QStringLiteral("MAIN"));
        ASSERT_TRUE(o.ok) << compiled;
        // S and D are marked with % and write back: T becomes a! and K becomes 1 + 1.5 = 2.5. SET
        // returns a!2.5, and MAIN joins the three with slashes. N carries no mark, so its new
        // value 0 stays inside SET.
        EXPECT_EQ(o.value.toString(), QStringLiteral("a!2.5/a!/2.5")) << compiled;
        ASSERT_EQ(stops.size(), 1u) << compiled;
        EXPECT_EQ(stops[0].line, 4);
        EXPECT_EQ(stops[0].watches, (QStringList{QStringLiteral("S:[a!]"), QStringLiteral("N:[0]"), QStringLiteral("D:[2.5]")}));
        EXPECT_EQ(calls, (QStringList{QStringLiteral(" Модуль , Функция:MAIN"),
                                      QStringLiteral(" Модуль , Функция:SET(\"a\",\"True\",\"1\")")}))
            << compiled;
        // The argument records kept for the call stack must be empty once the calls have returned,
        // or the next run would begin with leftovers.
        EXPECT_TRUE(rt->CallArgs.empty());
        EXPECT_TRUE(rt->CallArgTexts.empty());
    }
}

TEST_F(DebuggerTest, ChangeValueAssignsTheStoppedVariable)
{
    dbg->Mode = 1;
    actions = {kTrace, [](TDebuger& d) {
                   QString error;
                   d.SetValue(QStringLiteral("A"), QStringLiteral("40"), error);
                   EXPECT_TRUE(error.isEmpty());
                   QString v;
                   d.Inspect(QStringLiteral("A"), v);
                   EXPECT_EQ(v, QStringLiteral("40"));
                   d.Start();
               }};
    const Outcome o = RunMain();
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.value.toString(), QStringLiteral("802")); // a text value: "40" + 1 is "401"
}

TEST_F(DebuggerTest, CalculateShowsResultsAndErrorsInTheMemo)
{
    dbg->Mode = 0;
    AddModule(1, QString::fromUtf8(kProgram));
    dbg->LoadModule(1);
    dbg->ToggleBreakpoint(3);
    QStringList results;
    actions = {[&](TDebuger& d) {
        for (const char* e : {"X + 1", "NOSUCH + 1", "(("}) {
            d.CalcExpression->ExpressionMemo->setPlainText(QString::fromUtf8(e));
            d.CalcExpression->Calculate();
            results << d.CalcExpression->ResultMemo->toPlainText();
        }
        d.Start();
    }};
    const Outcome o = RunMain();
    ASSERT_TRUE(o.ok) << o.message.toStdString(); // the failing expressions did not unwind the run
    EXPECT_EQ(o.value.toString(), QStringLiteral("6"));
    ASSERT_EQ(results.size(), 3);
    EXPECT_EQ(results[0], QStringLiteral("3"));
    EXPECT_TRUE(results[1].startsWith(InterpretErrorText(4))) << results[1].toStdString() << "|" << InterpretErrorText(4).toStdString();
    EXPECT_FALSE(results[2].isEmpty()) << results[2].toStdString();
}

TEST_F(DebuggerTest, ArmedConditionStopsOnceWhenTrue)
{
    const QString program = QStringLiteral("FUNCTION MAIN\n{\n  I = 0;\n  WHILE I < 20 DO\n    I = I + 1;\n  RESULT = I;\n}\n");
    AddModule(1, program);
    dbg->Mode = 0;
    dbg->LoadModule(1);
    dbg->ToggleBreakpoint(4);
    QString seen;
    actions = {[&](TDebuger& d) {
                   d.ToggleBreakpoint(4);
                   d.CalcExpression->ExpressionMemo->setPlainText(QStringLiteral("I = 10"));
                   d.CalcExpression->Catch();
                   EXPECT_TRUE(d.CalcExpression->Armed);
                   d.Start();
               },
               [&](TDebuger& d) {
                   d.Inspect(QStringLiteral("I"), seen);
                   d.Start();
               }};
    const Outcome o = RunMain(program);
    ASSERT_TRUE(o.ok) << o.message.toStdString();
    EXPECT_EQ(o.value.toString(), QStringLiteral("20"));
    EXPECT_EQ(stops.size(), 2u);
    EXPECT_EQ(seen, QStringLiteral("10"));
    EXPECT_TRUE(messages.contains(QStringLiteral("Условие истинно")));
    EXPECT_FALSE(dbg->CalcExpression->Armed);
}

TEST_F(DebuggerTest, FailingConditionIsDisarmedAndStopsWithTheError)
{
    dbg->Mode = 0;
    AddModule(1, QString::fromUtf8(kProgram));
    dbg->LoadModule(1);
    dbg->CalcExpression->ExpressionMemo->setPlainText(QStringLiteral("NOSUCH = 1"));
    dbg->CalcExpression->Catch();
    const Outcome o = RunMain();
    ASSERT_TRUE(o.ok) << o.message.toStdString();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].line, 7);
    EXPECT_TRUE(stops[0].status.startsWith(QStringLiteral("ERROR: "))) << stops[0].status.toStdString();
    EXPECT_FALSE(dbg->CalcExpression->Armed);
    dbg->CalcExpression->ExpressionMemo->clear();
    // Catch with an empty expression switches the tracking off and says so in a message.
    dbg->CalcExpression->Catch();
    EXPECT_TRUE(messages.contains(QStringLiteral("Режим отслеживания выражения выключен.")));
}

TEST_F(DebuggerTest, ErrorsStopOnExecutableAndOtherLines)
{
    struct Case {
        const char* program;
        bool executable;
    };
    for (const Case& c : {Case{"FUNCTION MAIN\n{\n  A = NOSUCH + 1;\n}\n", true},
                          Case{"FUNCTION MAIN\n{\n  A = 1\n}\n", false}}) {
        stops.clear();
        interp.reset();
        // Both programs are filed as module 1, so the id left by the first pass would match the
        // second text too; -1 matches no module. Mode is set again because the pass before ended
        // by closing.
        dbg->CurModuleId = -1;
        dbg->Mode = 0;
        actions = {[](TDebuger& d) { d.CloseDebugger(); }};
        const Outcome o = RunMain(QString::fromUtf8(c.program));
        EXPECT_TRUE(o.ok) << c.program; // Close stops the run silently
        ASSERT_EQ(stops.size(), 1u) << c.program;
        EXPECT_EQ(dbg->LineExecutable(stops[0].line), c.executable) << stops[0].line;
        EXPECT_TRUE(stops[0].status.startsWith(QStringLiteral("ERROR: "))) << stops[0].status.toStdString();
    }
}

TEST_F(DebuggerTest, RestartFromPositionRunsTheSavedText)
{
    dbg->Mode = 1;
    actions = {[](TDebuger& d) {
                   // Edit line 9 and restart there.
                   QTextCursor c(d.Editor->document()->findBlockByNumber(8));
                   c.select(QTextCursor::LineUnderCursor);
                   c.insertText(QStringLiteral("  C = B * 3;"));
                   d.Editor->GotoLine(9);
                   // Once the text is edited, plain Start is disabled; the run can go on here
                   // through a restart, which first offers to save.
                   EXPECT_FALSE(d.aStart->isEnabled());
                   d.StopAndStartAgain();
               }};
    const Outcome o = RunMain();
    ASSERT_TRUE(o.ok) << o.message.toStdString();
    EXPECT_EQ(o.value.toString(), QStringLiteral("9"));
    EXPECT_EQ(Lines(), (std::vector<int>{7, 9}));
    ASSERT_EQ(dialogs.texts.size(), 1);
    EXPECT_EQ(dialogs.texts[0], QStringLiteral("Модуль был изменен. Сохранить изменения ?"));
    const QString stored = QString::fromUtf8(db->Body(1));
    EXPECT_TRUE(stored.contains(QStringLiteral("C = B * 3;")));
    EXPECT_TRUE(stored.startsWith(QStringLiteral("1\r\n")));
    EXPECT_FALSE(dbg->Editor->document()->isModified());
}

TEST_F(DebuggerTest, SavedTextThatDoesNotParseKeepsTheCachedModule)
{
    AddModule(1, QString::fromUtf8(kProgram));
    // Called for its effect: it creates the interpreter before the module is loaded into the
    // cache.
    Interp();
    rt->ProgManager.LoadModule(1);
    const ModulePtr before = rt->ProgManager.Find(1);
    dbg->LoadModule(1);
    // The string is left open, so the text cannot be parsed. Saving must report that and leave the
    // cached module as the very same object, not a new one.
    dbg->Editor->setPlainText(QStringLiteral("FUNCTION MAIN\n{\n  A = \"open\n"));
    dbg->SaveModule();
    EXPECT_EQ(rt->ProgManager.Find(1), before);
    EXPECT_FALSE(messages.isEmpty());
}

TEST_F(DebuggerTest, CancelledAskNameStillAddsTheSelectedWord)
{
    AddModule(1, QString::fromUtf8(kProgram));
    dbg->LoadModule(1);
    QTextCursor c(dbg->Editor->document()->findBlockByNumber(6));
    c.movePosition(QTextCursor::NextWord);
    c.movePosition(QTextCursor::EndOfWord, QTextCursor::KeepAnchor);
    dbg->Editor->setTextCursor(c);
    // Queued before the call because AddWatch opens a dialog and does not return until it closes;
    // the click arrives from inside the dialog's event loop.
    QTimer::singleShot(0, dbg.get(), [this] { dbg->FrmWatch->CancelButton->click(); });
    dbg->AddWatch();
    EXPECT_EQ(dbg->WatchTexts(), QStringList{QStringLiteral("A: [ Unassigned ]")});
    // Change Value, cancelled, leaves the value; Ok assigns the typed text.
    QTimer::singleShot(0, dbg.get(), [this] {
        dbg->FrmWatch->NameEdit->setText(QStringLiteral("B"));
        dbg->FrmWatch->OkButton->click();
    });
    dbg->EditWatch(dbg->WatchList->item(0));
    EXPECT_EQ(dbg->WatchTexts(), QStringList{QStringLiteral("B: [ Unassigned ]")});
}

// Columns count from 0. Any column within a dotted name gives the whole name, so column 4 of
// X=Q.FIELD; on the F yields Q.FIELD. Text in quotes or in a comment, a separator, and a column
// past the end all give an empty word.
TEST(DebuggerWords, HoverWordScan)
{
    struct Case {
        const char* line;
        int column;
        const char* word;
    };
    for (const Case& c : {Case{"  A = B + 1;", 2, "A"}, Case{"  A = B + 1;", 6, "B"}, Case{"X=Q.FIELD;", 4, "Q.FIELD"},
                          Case{"IF (Q.EOF) THEN", 6, "Q.EOF"}, Case{"F(a,bc)", 5, "bc"}, Case{"S = \"abc\";", 6, ""},
                          Case{"// note here", 4, ""}, Case{"A;", 1, ""}, Case{"", 0, ""}, Case{"A", 9, ""}}) {
        EXPECT_EQ(TDebuger::HoverWord(QString::fromUtf8(c.line), c.column), QString::fromUtf8(c.word))
            << c.line << " @" << c.column;
    }
}

TEST_F(DebuggerTest, HoverRefusesExecutableMembers)
{
    // These are refused by name, before any stop exists. The lower-case q.edit shows that case
    // does not matter, and HUBRIXNOTIFY that a bare name can be refused too.
    for (const char* w : {"Q.EXECSQL", "NODE.REFRESH", "Q.POST", "q.edit", "Q.APPEND", "Q.INSERT", "HUBRIXNOTIFY"})
        EXPECT_EQ(dbg->HoverText(QString::fromUtf8(w)), QStringLiteral("Executable objects not inspected")) << w;
    // Without a stopped interpreter nothing is resolved.
    EXPECT_EQ(dbg->HoverText(QStringLiteral("A")), QStringLiteral("A = Unassigned"));
    dbg->Mode = 0;
    AddModule(1, QString::fromUtf8(kProgram));
    dbg->LoadModule(1);
    dbg->ToggleBreakpoint(11);
    QStringList hints;
    actions = {[&](TDebuger& d) {
        // A.DELETE is refused although A is merely the number 2, since the member's name decides.
        // NEXT is not among the refused names, so NOSUCH.NEXT is looked up and found unassigned.
        for (const char* w : {"A", "A.DELETE", "NOSUCH.NEXT"})
            hints << d.HoverText(QString::fromUtf8(w));
        d.Start();
    }};
    ASSERT_TRUE(RunMain().ok);
    EXPECT_EQ(hints, (QStringList{QStringLiteral("A = 2"), QStringLiteral("Executable objects not inspected"),
                                  QStringLiteral("NOSUCH.NEXT = Unassigned")}));
}

// The check looks at one line of text alone. Braces, blanks, function headers in either case and
// whole-line comments are not executable; a statement followed by a comment still is.
TEST(DebuggerWords, ExecutableLines)
{
    for (const char* l : {"{", " } ", "", "   ", "FUNCTION MAIN", "function f(x)", "  // note"})
        EXPECT_FALSE(TDebuger::IsExecutable(QString::fromUtf8(l))) << l;
    for (const char* l : {"A = 1;", "  IF A THEN B = 1;", "X = Y; // note"})
        EXPECT_TRUE(TDebuger::IsExecutable(QString::fromUtf8(l))) << l;
}

TEST_F(DebuggerTest, FindAndReplace)
{
    QStringList asked;
    dbg->AskReplace = [&](const QString& t) {
        asked << t;
        return TDebuger::raNo;
    };
    AddModule(1, QString::fromUtf8(kProgram));
    dbg->LoadModule(1);
    EXPECT_TRUE(dbg->Find(QStringLiteral("result")));
    EXPECT_EQ(dbg->Editor->CaretLine(), 3);
    EXPECT_TRUE(dbg->FindNext());
    EXPECT_EQ(dbg->Editor->CaretLine(), 11);
    EXPECT_TRUE(dbg->FindPrevious());
    EXPECT_EQ(dbg->Editor->CaretLine(), 3);
    EXPECT_FALSE(dbg->Find(QStringLiteral("nowhere")));
    EXPECT_EQ(dbg->Status(), QStringLiteral("Text not found"));
    EXPECT_EQ(dbg->Replace(QStringLiteral("ADD1"), QStringLiteral("ADD1")), 2); // equal texts: no questions
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(dbg->Replace(QStringLiteral("RESULT"), QStringLiteral("R")), 0);
    EXPECT_EQ(asked.size(), 2);
}

// The dialogs driven by their own buttons; a queued driver fills each one as it opens.
TEST_F(DebuggerTest, SearchDialogsFindAndReplaceWithTheirOptions)
{
    AddModule(1, QStringLiteral("FUNCTION MAIN\n{\n  ab = 1;\n  AB = abc;\n  x = ab;\n}\n"));
    dbg->LoadModule(1);
    // Queues a fill for a dialog that is about to open. The fill is copied into the timer's
    // closure because this helper returns before the timer fires. The dialog's picture is saved
    // only when QAV_SHOT_DIR is set.
    auto drive = [this](TSearchDialog* d, std::function<void(TSearchDialog&)> fill) {
        QTimer::singleShot(0, d, [d, fill] {
            fill(*d);
            if (const QString shots = qEnvironmentVariable("QAV_SHOT_DIR"); !shots.isEmpty())
                d->grab().save(shots + QLatin1Char('/') + d->objectName() + QStringLiteral(".png"));
        });
    };
    auto text = [this] { return dbg->Editor->toPlainText(); };
    struct Row {
        const char* find;
        bool caseSensitive, wholeWord, backward;
        int startLine;
        int foundLine; // 0: not found
    } finds[] = {
        {"ab", false, false, false, 1, 3},
        {"AB", true, false, false, 1, 4},
        {"abc", false, true, false, 1, 4},
        {"ab", false, true, true, 6, 5},
        {"zz", false, false, false, 1, 0},
    };
    for (const Row& r : finds) {
        dbg->Editor->GotoLine(r.startLine);
        drive(dbg->FindDialog, [&r](TSearchDialog& d) {
            d.FindEdit->setText(QString::fromUtf8(r.find));
            d.CaseBox->setChecked(r.caseSensitive);
            d.WholeWordBox->setChecked(r.wholeWord);
            (r.backward ? d.BackwardButton : d.ForwardButton)->setChecked(true);
            d.FindButton->click();
        });
        dbg->ShowFindDialog();
        if (r.foundLine) {
            EXPECT_EQ(dbg->Editor->CaretLine(), r.foundLine) << r.find;
            EXPECT_EQ(dbg->Editor->textCursor().selectedText(), QString::fromUtf8(r.find)) << r.find;
        } else {
            EXPECT_EQ(dbg->Status(), QStringLiteral("Text not found"));
        }
    }
    // The options are kept for the next opening.
    drive(dbg->FindDialog, [](TSearchDialog& d) {
        EXPECT_EQ(d.FindEdit->text(), QStringLiteral("zz"));
        d.CancelButton->click();
    });
    dbg->ShowFindDialog();

    // Replace: the next whole-word, case-blind occurrence only; asked once.
    QStringList asked;
    TDebuger::ReplaceAnswer answer = TDebuger::raYes;
    dbg->AskReplace = [&](const QString& t) {
        asked << t;
        return answer;
    };
    dbg->Editor->GotoLine(1);
    auto replaceWith = [&](QPushButton* TSearchDialog::*button) {
        drive(dbg->ReplaceDialog, [button](TSearchDialog& d) {
            d.FindEdit->setText(QStringLiteral("ab"));
            d.ReplaceEdit->setText(QStringLiteral("cd"));
            d.CaseBox->setChecked(false);
            d.WholeWordBox->setChecked(true);
            d.ForwardButton->setChecked(true);
            (d.*button)->click();
        });
        dbg->ShowReplaceDialog();
    };
    replaceWith(&TSearchDialog::ReplaceButton);
    EXPECT_EQ(text(), QStringLiteral("FUNCTION MAIN\n{\n  cd = 1;\n  AB = abc;\n  x = ab;\n}\n"));
    EXPECT_EQ(asked.size(), 1);
    // Replace all from the top: "no" to the first, "all" to the second replaces the rest unasked.
    std::vector<TDebuger::ReplaceAnswer> answers = {TDebuger::raNo, TDebuger::raAll};
    // Each question uses up one answer, so the list must hold one for every question; the check
    // that it ends empty proves both were asked.
    dbg->AskReplace = [&](const QString& t) {
        asked << t;
        const auto a = answers.front();
        answers.erase(answers.begin());
        return a;
    };
    dbg->Editor->GotoLine(5);
    replaceWith(&TSearchDialog::ReplaceAllButton);
    EXPECT_EQ(text(), QStringLiteral("FUNCTION MAIN\n{\n  cd = 1;\n  AB = abc;\n  x = cd;\n}\n"));
    EXPECT_EQ(asked.size(), 3);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(dbg->SearchOptions().replacement, QStringLiteral("cd"));
}

TEST_F(DebuggerTest, ReplacingBackwardsNeverMeetsItsOwnText)
{
    AddModule(1, QStringLiteral("FUNCTION MAIN\n{\n  a = a;\n}\n"));
    dbg->LoadModule(1);
    QTextCursor end(dbg->Editor->document());
    end.movePosition(QTextCursor::End);
    // A backward search covers the text before the caret, so the caret starts at the end to reach
    // both occurrences.
    dbg->Editor->setTextCursor(end);
    TSearchOptions o;
    o.text = QStringLiteral("a");
    o.replacement = QStringLiteral("aa");
    o.wholeWord = true;
    o.backward = true;
    dbg->AskReplace = [](const QString&) { return TDebuger::raAll; };
    // Each a becomes aa and the search moves on leftwards, so the count is 2 and no inserted text
    // is replaced again.
    EXPECT_EQ(dbg->ReplaceFromCaret(o, true), 2);
    EXPECT_EQ(dbg->Editor->toPlainText(), QStringLiteral("FUNCTION MAIN\n{\n  aa = aa;\n}\n"));
}

TEST_F(DebuggerTest, ChoosingAModuleAfterTheRunForgetsItsInterpreter)
{
    dbg->Mode = 1;
    const Outcome o = RunMain(); // one stop, then Start
    ASSERT_TRUE(o.ok) << o.message.toStdString();
    ASSERT_TRUE(dbg->Interp);
    interp.reset(); // the run's interpreter is gone
    AddModule(4, QStringLiteral("FUNCTION MAIN\n{\n}\n"), QStringLiteral("OTHER"));
    // The dialog blocks inside ChooseModule, so the choice is queued beforehand; the letter O
    // leads to the module filed as OTHER.
    QTimer::singleShot(0, dbg->OpenDialog, [this] {
        dbg->OpenDialog->Locate(QLatin1Char('O'));
        dbg->OpenDialog->SelectButton->click();
    });
    int shown = 0;
    // Replaces the fixture's driver: showing the chosen module calls it as well, and here the
    // window must be closed rather than started. These calls no longer add to stops.
    dbg->StopDriver = [&](TDebuger& d) {
        ++shown;
        d.reject();
    };
    const int mode = dbg->Mode; // Start left it running to the breakpoints
    EXPECT_TRUE(dbg->ChooseModule());
    EXPECT_FALSE(dbg->Interp);
    EXPECT_EQ(dbg->CurModuleId, 4);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(dbg->Mode, mode); // closing the browsing window stops no later run
}

TEST_F(DebuggerTest, OpenDialogLocatesAndAnswersTheId)
{
    TOpenSaveDialog1& d = *dbg->OpenDialog;
    for (auto [name, id] : {std::pair{"alpha", 3}, std::pair{"Beta", 7}, std::pair{"bravo", 9}})
        AddModule(id, QStringLiteral("FUNCTION MAIN\n{\n}\n"), QString::fromUtf8(name));
    d.Open();
    QStringList rows;
    for (int r = 0; r < d.Grid->rowCount(); ++r)
        rows << d.Grid->item(r, 0)->text() + QLatin1Char('=') + d.Grid->item(r, 1)->text();
    // Names are ordered with capitals ahead of small letters, so Beta precedes alpha although it
    // was filed after it.
    EXPECT_EQ(rows, (QStringList{"Beta=7", "alpha=3", "bravo=9"}));
    EXPECT_TRUE(d.Locate(QLatin1Char('B')));
    EXPECT_EQ(d.CurrentId(), 7);
    // A letter that matches nothing leaves the selection where it was, still on Beta.
    EXPECT_FALSE(d.Locate(QLatin1Char('z')));
    EXPECT_EQ(d.CurrentId(), 7);
    // Both keys go in one timer because Execute does not return until the dialog closes. The
    // letter selects alpha and Return accepts it, giving 3; leaving through Close gives -1, which
    // stands for no choice.
    QTimer::singleShot(0, &d, [&d] { QTest::keyClick(d.Grid, Qt::Key_A); QTest::keyClick(d.Grid, Qt::Key_Return); });
    EXPECT_EQ(d.Execute(), 3);
    QTimer::singleShot(0, &d, [&d] { d.CloseButton->click(); });
    EXPECT_EQ(d.Execute(), -1);
}
