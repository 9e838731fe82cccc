/*
 * Runs small script programs through the interpreter and checks calls as a host sees them: the
 * call stack text, argument checks, variable scopes, host callbacks, the debugger hook and the
 * limits on runaway scripts. Program text goes in as a module, a function of it is called, and the
 * Outcome gives either a value or the error's kind, code and line. Shown() puts the value's kind
 * before its text: "I:" an Integer, "S:" a text, "N:" Null, "E:" Empty. Tests that call several
 * times share one interpreter, so module variables and limits set earlier still hold in later
 * calls.
 */
#include "script_fixture.h"

using namespace qav;
using namespace qav::test;

namespace {

TEST_F(ScriptTest, CallStackTextShowsTheFailingDepth)
{
    AddModule(1, QStringLiteral(
        "FUNCTION MAIN { ARGUMENTS = 0; SETUP; OUTER(1, \"abc\"); }\n"
        "FUNCTION SETUP { }\n"
        "FUNCTION OUTER(A, B) { INNER(A + 1); }\n"
        "FUNCTION INNER(X) {\n Y = NOSUCH;\n}"));
    const Outcome o = Call(QStringLiteral("MAIN"));
    EXPECT_EQ(o.code, 4);
    EXPECT_EQ(o.line, 5);
    EXPECT_EQ(rt->CallStackText.toStdString(),
              " Модуль , Функция:MAIN\r\n"
              " Модуль , Функция:OUTER(\"1\",\"abc\")\r\n"
              " Модуль , Функция:INNER(\"2\")\r\n");
    // The text outlives the failed call, the frames it was built from do not.
    EXPECT_TRUE(rt->CallFrames.empty());
}

TEST_F(ScriptTest, CallStackLineNamesTheModuleArgument)
{
    AddModule(1, QStringLiteral("FUNCTION MAIN { RESULT = 1; }\nFUNCTION F(A) { STOP(\"x\"); }"));
    // The module name in a stack line comes from the MdlEtalon item of the ARGUMENTS list in the
    // module scope, so the list has to be there before the call.
    auto* args = new TQAVList(true, QStringLiteral("ARGUMENTS"), nullptr);
    args->Add(new TQAVVar(ScriptValue(QStringLiteral("ORDERS")), QStringLiteral("MdlEtalon")));
    Interp().ModuleScope()->Add(args);
    QStringList heard;
    rt->CallStackListener = [&](const QString& text, int) { heard << text; };
    TQAVList a(true, QString(), nullptr);
    // Arguments bind by position: the item is named P, yet it arrives as F's A and is shown as
    // "5".
    a.Add(new TQAVVar(ScriptValue(qint64(5)), QStringLiteral("P")));
    EXPECT_EQ(Call(QStringLiteral("F"), 1, &a).kind.toStdString(), "user");
    ASSERT_EQ(heard.size(), 1);
    EXPECT_EQ(heard.at(0), QStringLiteral(" Модуль ORDERS, Функция:F(\"5\")\r\n"));
}

TEST_F(ScriptTest, FunctionsSeeModuleVariablesButNotTheirCallersLocals)
{
    const Outcome o = Run(QStringLiteral(
        "FUNCTION MAIN { M = 1; L = 5; RESULT = F; }\n"
        "FUNCTION F { M = M + 1; RESULT = \"\" + M + G; }\n"
        "FUNCTION G { LOCAL = 3; RESULT = ISL; }\n"
        "FUNCTION ISL { RESULT = 0; Q = LOCAL; }"));
    // ISL does not see G's LOCAL: error 4.
    EXPECT_EQ(o.code, 4);
    // F's M = M + 1 must write MAIN's variable: F gives 2 and M is then 2, so 2 + 2 = 4. Had F
    // made a local M, the sum would be 2 + 1 = 3.
    const Outcome o2 = Run(QStringLiteral(
        "FUNCTION MAIN { M = 1; RESULT = F; RESULT = RESULT + M; }\n"
        "FUNCTION F { M = M + 1; X = 9; RESULT = M; }"));
    ASSERT_TRUE(o2.ok) << o2.message.toStdString();
    EXPECT_EQ(Shown(o2.value), "I:4");
}

TEST_F(ScriptTest, ExternalCallsCheckArguments)
{
    AddModule(1, QStringLiteral("FUNCTION F(A, %B) { B = A; RESULT = A; }\nFUNCTION MAIN { }"));
    EXPECT_EQ(Call(QStringLiteral("F")).code, 12);
    TQAVList byValue(true, QString(), nullptr);
    byValue.Add(new TQAVVar(ScriptValue(qint64(1))));
    byValue.Add(new TQAVVar(ScriptValue(qint64(2))));
    EXPECT_EQ(Call(QStringLiteral("F"), 1, &byValue).code, 17); // a value where a reference is needed
    // An empty function name fails like an unknown one, with code 9.
    EXPECT_EQ(Call(QString(), 1).code, 9);
    EXPECT_EQ(Call(QStringLiteral("NOPE")).code, 9);
    // Declared before the list whose reference points at it, so it is destroyed after that list. B
    // = A in the script writes 7 through the reference.
    TQAVVar target(ScriptValue(), QStringLiteral("T"));
    TQAVList byRef(true, QString(), nullptr);
    byRef.Add(new TQAVVar(ScriptValue(qint64(7))));
    byRef.Add(new TQAVRef(QString(), &target));
    const Outcome o = Call(QStringLiteral("F"), 1, &byRef);
    ASSERT_TRUE(o.ok) << o.message.toStdString();
    EXPECT_EQ(Shown(target.Value()), "I:7");
}

TEST_F(ScriptTest, RunTokensAndEvaluate)
{
    AddModule(1, QStringLiteral("FUNCTION MAIN { MODVAR = 10; }"));
    ASSERT_TRUE(Call(QStringLiteral("MAIN")).ok);
    // A body can be run without belonging to a module: Tokenize fills Tokens, and RunTokens runs
    // them on top of the module scope, where MODVAR is still 10 from MAIN. Result and RESULT are
    // one name.
    TFuncInfo handler(QStringLiteral("Handler"), nullptr, 0);
    int line = 1;
    handler.Tokenize(QStringLiteral("{ Result = ACTION + MODVAR; }"), line);
    TQAVList args(true, QString(), nullptr);
    args.Add(new TQAVVar(ScriptValue(QStringLiteral("CALL")), QStringLiteral("ACTION")));
    ScriptValue r;
    Interp().RunTokens(handler.Tokens, &args, r);
    EXPECT_EQ(Shown(r), "S:CALL10");
    EXPECT_EQ(Interp().Scope(), Interp().ModuleScope());

    // MAIN left its RESULT in the module scope: the handler found and wrote that one.
    TFuncInfo noResult(QStringLiteral("H2"), nullptr, 0);
    noResult.Tokenize(QStringLiteral("{ X = 1; }"), line);
    Interp().RunTokens(noResult.Tokens, nullptr, r);
    EXPECT_EQ(Shown(r), "S:CALL10");
    {
        // A new interpreter has no RESULT in its module scope, so r is overwritten with Null
        // instead of keeping "CALL10".
        TInterpretator fresh(*rt);
        fresh.RunTokens(noResult.Tokens, nullptr, r);
        EXPECT_EQ(Shown(r), "N:");
    }

    TFuncInfo watch(QStringLiteral("Watch"), nullptr, 0);
    watch.Tokenize(QStringLiteral("{ RESULT = MODVAR * 2; BAD = ; }"), line);
    // Cleared first, so that the 20 below can only come from this Evaluate.
    r = ScriptValue();
    EXPECT_THROW(Interp().Evaluate(watch.Tokens, 0, r), EInterpretException);
    EXPECT_EQ(Shown(r), "I:20"); // RESULT so far, also when the body fails
    EXPECT_EQ(Interp().Scope(), Interp().ModuleScope());
    EXPECT_EQ(Interp().ModuleScope()->GetMember(QStringLiteral("RESULT"), nullptr) != nullptr, true); // MAIN's own
}

TEST_F(ScriptTest, DummyExceptionReachesRunTokensCallers)
{
    TFuncInfo h(QStringLiteral("H"), nullptr, 0);
    int line = 1;
    h.Tokenize(QStringLiteral("{ EXIT; }"), line);
    ScriptValue r;
    // EXIT unwinds by exception and RunTokens lets it through, so whoever runs a handler this way
    // has to catch DummyException.
    EXPECT_THROW(Interp().RunTokens(h.Tokens, nullptr, r), DummyException);
}

TEST_F(ScriptTest, CloseAndCloseProgramAskTheirOwners)
{
    bool asked = false, closed = false, terminated = false;
    rt->CloseForm = [&](TInterpretator*, bool ask) { closed = true; asked = ask; };
    rt->TerminateProgram = [&] { terminated = true; };
    // CLOSE passes its condition on as the ask flag and ends MAIN at once: RESULT stays 1.
    Outcome o = Run(QStringLiteral("FUNCTION MAIN { RESULT = 1; CLOSE(1 = 1); RESULT = 2; }"));
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(Shown(o.value), "I:1");
    EXPECT_TRUE(closed);
    EXPECT_TRUE(asked);
    // A CLOSEPROGRAM in a branch not taken is read but not carried out. This run has to come
    // before the next one, as terminated is not reset between them.
    o = Run(QStringLiteral("FUNCTION MAIN { { IF 0 THEN CLOSEPROGRAM; } RESULT = 3; }"));
    EXPECT_FALSE(terminated);
    EXPECT_EQ(Shown(o.value), "I:3");
    o = Run(QStringLiteral("FUNCTION MAIN { CLOSEPROGRAM; RESULT = 3; }"));
    EXPECT_TRUE(terminated);
    EXPECT_EQ(Shown(o.value), "E:");
}

TEST_F(ScriptTest, PrintShowsTextOrNull)
{
    // The third PRINT fails on its unknown name, so just two texts arrive.
    Run(QStringLiteral("FUNCTION MAIN { PRINT 1 + 1; PRINT NULL; PRINT X_UNDEFINED_IS_ERROR_ONLY_WHEN_RUN; }"));
    EXPECT_EQ(printed, (QStringList{QStringLiteral("2"), QStringLiteral("Null")}));
}

// Steers the interpreter through OnStatement's answer: 1 goes on, 3 restarts the function, 5 stops
// it. The count is compared for equality, so a restart is asked for once and cannot repeat
// forever; -1 matches no count.
class CountingDebugger : public IDebuggerHook {
public:
    int statements = 0;
    int restartAt = -1;
    int stopAt = -1;
    bool stepInto = false;
    int OnStatement(int, int, TInterpretator*) override
    {
        ++statements;
        if (statements == restartAt)
            return 3;
        if (statements == stopAt)
            return 5;
        return 1;
    }
    bool Busy() const override { return false; }
    void SetStepInto(bool v) override { stepInto = v; }
    // Must not return; the exception is what ends the failing function.
    [[noreturn]] void ShowError(int, TInterpretator*, const QString&) override { throw DummyException(); }
};

TEST_F(ScriptTest, DebuggerHookRestartsAndStops)
{
    CountingDebugger dbg;
    rt->Debugger = &dbg;
    rt->DebugMode = true;
    AddModule(1, QStringLiteral("FUNCTION MAIN { GLOBALVARS.N = GLOBALVARS.N + 1; RESULT = GLOBALVARS.N; }"));
    // N lives in GlobalVars, so it survives the restart: the first statement runs twice, 0 to 1 to
    // 2, and MAIN returns 2.
    rt->GlobalVars->Add(new TQAVVar(ScriptValue(qint64(0)), QStringLiteral("N")));
    dbg.restartAt = 2; // the second statement asks to restart MAIN
    Outcome o = Call(QStringLiteral("MAIN"));
    ASSERT_TRUE(o.ok) << o.message.toStdString();
    EXPECT_EQ(Shown(o.value), "I:2");
    dbg.statements = 0;
    dbg.restartAt = -1;
    dbg.stopAt = 1;
    o = Call(QStringLiteral("MAIN"));
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(Shown(o.value), "E:");
    // A script error goes to the debugger, which stops the function quietly here.
    dbg.stopAt = -1;
    o = Run(QStringLiteral("FUNCTION MAIN { RESULT = 1; X = NOSUCH; }"));
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(Shown(o.value), "I:1");
    // The debugger is a local of this test while rt belongs to the fixture, so the pointer must
    // not outlast it.
    rt->Debugger = nullptr;
}

TEST_F(ScriptTest, StepLimitAndNestingEndRunawayScripts)
{
    Interp().StepLimit = 1000;
    Outcome o = Run(QStringLiteral("FUNCTION MAIN { WHILE 1 DO X = 1; }"));
    EXPECT_EQ(o.kind.toStdString(), "script");
    EXPECT_TRUE(o.message.startsWith(QStringLiteral("Step limit reached")));
    // Lifts the step budget, so that the next runs end on nesting alone.
    Interp().StepLimit = -1;
    o = Run(QStringLiteral("FUNCTION MAIN { RESULT = F(1); }\nFUNCTION F(N) { RESULT = F(N + 1); }"));
    EXPECT_TRUE(o.message.startsWith(QStringLiteral("Too deeply nested"))) << o.message.toStdString();
    // The error has to unwind every frame and scope, since the runs below use the same
    // interpreter.
    EXPECT_TRUE(rt->CallFrames.empty());
    EXPECT_EQ(Interp().Scope(), Interp().ModuleScope());
    // Parentheses count towards nesting as calls do, so the parser stops with a script error
    // before its own recursion exhausts the native stack.
    o = Run(QStringLiteral("FUNCTION MAIN { RESULT = ") + QString(20000, QLatin1Char('(')) + QStringLiteral("1; }"));
    EXPECT_TRUE(o.message.startsWith(QStringLiteral("Too deeply nested"))) << o.message.left(80).toStdString();
    o = Run(QStringLiteral("FUNCTION MAIN ") + QString(20000, QLatin1Char('{')));
    EXPECT_EQ(o.kind.toStdString(), "script");
    // A deep but legal recursion still works afterwards.
    o = Run(QStringLiteral("FUNCTION MAIN { RESULT = F(300); }\nFUNCTION F(N) { IF N = 0 THEN RESULT = 0; ELSE RESULT = F(N - 1) + 1; }"));
    ASSERT_TRUE(o.ok) << o.message.toStdString();
    EXPECT_EQ(Shown(o.value), "I:300");
}

TEST_F(ScriptTest, RightSideThatRemovesTheTargetIsSafe)
{
    // Stands in for a built-in that removes the very variable being assigned. The argument is read
    // even while skipping, to get past its lexems, but the removal happens only when the code
    // really runs. The assignment must then store 7 in a variable X that exists, not in the one it
    // had before the call.
    BuiltinOverride probe("DESTROY", [](TInterpretator& in) -> TQAVObject* {
        OpenParen(in);
        TQAVObject* a = in.ParseExpression();
        RequireClose(in);
        const QString name = in.TakeValue(a).toString();
        if (!in.Skipping())
            in.ModuleScope()->SetItem(in.ModuleScope()->IndexOf(name), nullptr);
        return new TQAVVar(ScriptValue(qint64(7)));
    });
    const Outcome o = Run(QStringLiteral("FUNCTION MAIN { X = 1; X = DESTROY(\"X\"); RESULT = X; }"));
    ASSERT_TRUE(o.ok) << o.message.toStdString();
    EXPECT_EQ(Shown(o.value), "I:7");
}

TEST(ParamText, GetAndSet)
{
    // Character 127 stands before each NAME=value pair, the first included.
    const QChar d(127);
    const QString t = QString(d) + "A=1" + d + "B=2";
    EXPECT_EQ(TInterpretator::GetParamText(t, QStringLiteral("b"), QStringLiteral("x")), QStringLiteral("2"));
    EXPECT_EQ(TInterpretator::GetParamText(t, QStringLiteral("C"), QStringLiteral("x")), QStringLiteral("x"));
    QString e;
    TInterpretator::SetParamText(e, QStringLiteral("A"), QStringLiteral("1"));
    EXPECT_EQ(e, QString(d) + "A=1");
    // AA begins with the name being set and must stay as it is: names match whole, though without
    // regard to case.
    QString two = QString(d) + "A=1" + d + "AA=3";
    TInterpretator::SetParamText(two, QStringLiteral("a"), QStringLiteral("5"));
    EXPECT_EQ(two, QString(d) + "a=5" + d + "AA=3"); // the name as given
    // Only the first "=" separates name from value.
    QString eq = QString(d) + "K=x=y";
    EXPECT_EQ(TInterpretator::GetParamText(eq, QStringLiteral("K"), QString()), QStringLiteral("x=y"));
}

} // namespace
