// Expressions run from their compiled form: the same results, errors, lines and lexems as
// when every expression is read from its lexems, and names found as they stand at each run.
#include "script_fixture.h"
#include "test_wrappers.h"
#include <QSet>
#include <functional>

namespace qav::test {

namespace {

struct Case {
    const char* program;
    const char* expected; // Shown() of RESULT, or "error <code> <line>", or "variant"
};

std::string Describe(const Outcome& o);

class CompiledTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        RegisterStandardBuiltins();
    }
    // Runs MAIN of program with compiled expressions on or off.
    Outcome RunWith(const QString& program, bool compiled)
    {
        interp.reset();
        Interp().CompileExpressions = compiled;
        Interp().StepLimit = stepLimit;
        if (maxNesting > 0)
            Interp().MaxNesting = maxNesting;
        AddModule(1, program);
        return Call(QStringLiteral("MAIN"));
    }
    // RunWith in debug mode with hook as the debugger.
    Outcome RunWithHook(const QString& program, bool compiled, IDebuggerHook& hook)
    {
        rt->Debugger = &hook;
        rt->DebugMode = true;
        const Outcome o = RunWith(program, compiled);
        rt->Debugger = nullptr;
        rt->DebugMode = false;
        return o;
    }
    // GLOBALVARS.DEPTH where a runaway recursion of program ends at nesting limit limit.
    QString DepthReached(const QString& program, int limit, bool compiled)
    {
        interp.reset();
        Interp().CompileExpressions = compiled;
        Interp().MaxNesting = limit;
        AddModule(1, program);
        const Outcome o = Call(QStringLiteral("MAIN"));
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.kind, QStringLiteral("script"));
        ScriptValue v;
        if (TQAVObject* d = rt->GlobalVars->GetMember(QStringLiteral("DEPTH"), nullptr))
            d->GetVarValue(v);
        return v.toString();
    }
    qint64 stepLimit = -1;
    int maxNesting = 0; // 0: the interpreter's own
    // Both ways; they must agree in everything a caller sees.
    Outcome RunBoth(const QString& program)
    {
        const Outcome parsed = RunWith(program, false);
        const Outcome compiled = RunWith(program, true);
        EXPECT_EQ(compiled.ok, parsed.ok) << program.toStdString();
        EXPECT_EQ(Shown(compiled.value), Shown(parsed.value)) << program.toStdString();
        EXPECT_EQ(compiled.kind, parsed.kind) << program.toStdString();
        EXPECT_EQ(compiled.code, parsed.code) << program.toStdString();
        EXPECT_EQ(compiled.line, parsed.line) << program.toStdString();
        EXPECT_EQ(compiled.message, parsed.message) << program.toStdString();
        return compiled;
    }
    // program under each step budget below upTo, both ways: it fails with the step-limit
    // error (its line into lines) or gives value. Returns how many budgets sufficed.
    int StepLimitsReached(const QString& program, qint64 upTo, const char* value, QSet<int>* lines = nullptr)
    {
        int reached = 0;
        for (qint64 limit = 0; limit < upTo; ++limit) {
            stepLimit = limit;
            const Outcome o = RunBoth(program);
            if (o.ok) {
                EXPECT_EQ(Shown(o.value), value);
                ++reached;
            } else {
                EXPECT_TRUE(o.message.startsWith(QStringLiteral("Step limit reached"))) << o.message.toStdString();
                if (lines)
                    lines->insert(o.line);
            }
        }
        stepLimit = -1;
        return reached;
    }
    // program under each nesting limit below upTo, both ways: it fails with the nesting
    // error or gives value; at least one limit fails.
    void ExpectNestingLimits(const QString& program, int upTo, const char* value)
    {
        bool failed = false;
        for (int limit = 1; limit < upTo; ++limit) {
            maxNesting = limit;
            const Outcome o = RunBoth(program);
            if (!o.ok) {
                failed = true;
                EXPECT_TRUE(o.message.startsWith(QStringLiteral("Too deeply nested"))) << o.message.toStdString();
            } else {
                EXPECT_EQ(Shown(o.value), value);
            }
        }
        maxNesting = 0;
        EXPECT_TRUE(failed);
    }
    // Each case both ways, described as expected.
    template <std::size_t N>
    void ExpectCases(const Case (&cases)[N])
    {
        for (const Case& c : cases)
            EXPECT_EQ(Describe(RunBoth(QString::fromUtf8(c.program))), c.expected) << c.program;
    }
    // program both ways once per case, the case's text in replacement (what the module is
    // replaced with while program runs), described as expected, no call frame left after.
    template <std::size_t N>
    void ExpectCasesReplacing(const QString& program, const Case (&cases)[N], QString& replacement)
    {
        for (const Case& c : cases) {
            replacement = QString::fromUtf8(c.program);
            EXPECT_EQ(Describe(RunBoth(program)), c.expected) << c.program;
            EXPECT_TRUE(rt->CallFrames.empty());
        }
    }
};

std::string Describe(const Outcome& o)
{
    if (o.ok)
        return Shown(o.value);
    if (o.kind == QLatin1String("script"))
        return "error " + std::to_string(o.code) + " " + std::to_string(o.line);
    return o.kind.toStdString();
}

} // namespace

TEST_F(CompiledTest, SameOutcomeAsTheParser)
{
    static const Case cases[] = {
        {"FUNCTION MAIN { RESULT = 1 + 2 * 3 - 4 / 2; }", "F:5"},
        {"FUNCTION MAIN { RESULT = (1 < 2) + 1; }", "S:True1"},
        {"FUNCTION MAIN { RESULT = -(2 ^ 3) + 7 % 4; }", "F:-5"},
        {"FUNCTION MAIN { X = 0; RESULT = X OR 5; }", "S:True"},
        {"FUNCTION MAIN { X = 3; RESULT = X OR NOSUCH; }", "I:3"},
        {"FUNCTION MAIN { X = 0; RESULT = X AND NOSUCH; }", "I:0"},
        {"FUNCTION MAIN { RESULT = NOT 1 = 2; }", "S:True"},
        {"FUNCTION MAIN { RESULT = NULL; }", "N:"},
        {"FUNCTION MAIN { RESULT = \"a\" + NULL + 1.5; }", "S:a1.5"},
        {"FUNCTION MAIN { RESULT = TRUE + FALSE; }", "S:TrueFalse"},
        {"FUNCTION MAIN { RESULT = $1F + 1; }", "I:32"},
        {"FUNCTION MAIN { RESULT = 1 < 2 < 3; }", "error 2 1"},
        {"FUNCTION MAIN { RESULT = (1 + 2; }", "error 1 1"},
        {"FUNCTION MAIN { RESULT = 1 +; }", "error 0 1"},
        {"FUNCTION MAIN { RESULT = 1 / 0; }", "variant"},
        {"FUNCTION MAIN { RESULT = 1x; }", "variant"},
        {"FUNCTION MAIN { RESULT = \"a\" * 2; }", "variant"},
        {"FUNCTION MAIN { IF 0 THEN RESULT = NOSUCH + 1x; ELSE RESULT = 2; }", "I:2"},
        {"FUNCTION MAIN { I = 0; WHILE I < 3 DO I = I + 1; RESULT = I; }", "I:3"},
        {"FUNCTION MAIN { RESULT = F(2) * (F(3) + 1); }\nFUNCTION F(X) { RESULT = X * X; }", "I:40"},
        {"FUNCTION MAIN { RESULT = 1 + STRLENGTH(\"ab\") * 2; }", "I:5"},
        {"FUNCTION MAIN { RESULT = (((1))) + ((2)); }", "I:3"},
    };
    ExpectCases(cases);
}

TEST_F(CompiledTest, ErrorFromDeepInsideKeepsLineAndLexem)
{
    const Outcome o = RunBoth(QStringLiteral("FUNCTION MAIN {\n RESULT = 1 +\n (2 * (3 +\n (4 - NOSUCH)));\n}"));
    ASSERT_FALSE(o.ok);
    EXPECT_EQ(o.code, 4);
    EXPECT_EQ(o.line, 4);
    EXPECT_TRUE(o.message.endsWith(QStringLiteral(": NOSUCH"))) << o.message.toStdString();

    // The operation that fails, not its operands: the lexem the parser stands on then.
    const Outcome v = RunBoth(QStringLiteral("FUNCTION MAIN {\n X = \"a\";\n RESULT = (1 +\n X * 2)\n + 1;\n}"));
    EXPECT_EQ(v.kind, QStringLiteral("variant"));
    EXPECT_EQ(rt->ScriptLine, 4);
}

TEST_F(CompiledTest, NameMadeAfterCompilationIsFound)
{
    // The expression is compiled while S.B does not exist (the AND leaves it unread).
    const Outcome o = RunBoth(QStringLiteral(
        "FUNCTION MAIN { I = 0; R = \"\"; WHILE I < 2 DO { R = R + \"/\" + (I > 0 AND S.B = 4); "
        "SETSTRUCTPARAMS(S, \"B\", 4); I = I + 1; } RESULT = R; }"));
    EXPECT_EQ(Shown(o.value), "S:/False/True");
    // A value written through VARBYNAME is what the next run of the same expression reads.
    const Outcome v = RunBoth(QStringLiteral(
        "FUNCTION MAIN { X = 1; I = 0; R = \"\"; WHILE I < 2 DO { R = R + X; VARBYNAME(\"X\") = 7; I = I + 1; } RESULT = R; }"));
    EXPECT_EQ(Shown(v.value), "S:17");
    // S read in the loop is rebound to a structure (the variable it was is freed): the next
    // read finds the structure, never the freed variable.
    const Outcome r = RunBoth(QStringLiteral(
        "FUNCTION MAIN { S = 7; I = 0; R = \"\"; WHILE I < 2 DO { R = R + S; SETSTRUCTPARAMS(S, \"A\", I); I = I + 1; } "
        "RESULT = R + S.A; }"));
    EXPECT_EQ(Shown(r.value), "S:771");
}

TEST_F(CompiledTest, StructureItemsFoundBeforeFollowTheirRebinding)
{
    static const Case cases[] = {
        // S.A read and written in a loop; then S.A is destroyed: the next read fails there.
        {"FUNCTION MAIN {\n SETSTRUCTPARAMS(S, \"A\", 1); I = 0; R = \"\";\n WHILE I < 3 DO {\n"
         " S.A = S.A + 1; R = R + S.A;\n IF I = 1 THEN D = DESTROY(S.A); I = I + 1; }\n RESULT = R; }",
         "error 4 4"},
        // S itself becomes another structure: its items are the new ones.
        {"FUNCTION MAIN { SETSTRUCTPARAMS(S, \"A\", 1); SETSTRUCTPARAMS(T, \"A\", 10); I = 0; R = \"\";\n"
         " WHILE I < 2 DO { R = R + S.A + \"/\"; D = DESTROY(S); SETSTRUCTPARAMS(S, \"A\", 5); I = I + 1; }\n"
         " RESULT = R + S.A + T.A; }",
         "S:1/5/510"},
        // An item added beside the one read leaves that one as it is.
        {"FUNCTION MAIN { SETSTRUCTPARAMS(S, \"A\", 1); I = 0; R = \"\";\n"
         " WHILE I < 3 DO { R = R + S.A; SETSTRUCTPARAMS(S, \"B\" + I, I); S.A = S.A * 2; I = I + 1; }\n"
         " RESULT = R + S.B2; }",
         "S:1242"},
    };
    ExpectCases(cases);
}

TEST_F(CompiledTest, TextGrownByItselfKeepsItsCopies)
{
    static const Case cases[] = {
        {"FUNCTION MAIN { S = \"a\"; R = S; I = 0; WHILE I < 3 DO { S = S + I; I = I + 1; } RESULT = R + \"/\" + S; }",
         "S:a/a012"},
        {"FUNCTION MAIN { S = \"ab\"; I = 0; WHILE I < 2 DO { S = S + S; I = I + 1; } RESULT = S; }", "S:abababab"},
        {"FUNCTION MAIN { S = 1; I = 0; WHILE I < 2 DO { S = S + NULL + 2.5; I = I + 1; } RESULT = S; }", "S:12.52.5"},
        {"FUNCTION MAIN { S = \"x\"; T = \"t\"; I = 0; WHILE I < 2 DO { S = S + T * 2; I = I + 1; } RESULT = S; }",
         "variant"},
    };
    ExpectCases(cases);
    // A failing right side leaves the text as it was.
    const Outcome o = RunBoth(QStringLiteral(
        "FUNCTION MAIN { S = \"x\"; I = 0;\n WHILE I < 3 DO { S = S + 10 / (1 - I); I = I + 1; } }"));
    EXPECT_EQ(o.kind, QStringLiteral("variant"));
    TQAVObject* s = Interp().ModuleScope()->FindLocal(QStringLiteral("S"));
    ASSERT_NE(s, nullptr);
    ScriptValue v;
    s->GetVarValue(v);
    EXPECT_EQ(Shown(v), "S:x10");
}

TEST_F(CompiledTest, DestroyedVariableReadsAsBefore)
{
    const Outcome o = RunBoth(QStringLiteral(
        "FUNCTION MAIN {\n X = 1; I = 0; R = \"\";\n WHILE I < 2 DO {\n R = R + X;\n D = DESTROY(X); I = I + 1; }\n}"));
    ASSERT_FALSE(o.ok);
    EXPECT_EQ(o.code, 4);
    EXPECT_EQ(o.line, 4);
}

TEST_F(CompiledTest, ReplacedModuleRunsItsNewText)
{
    rt->ProgManager.AddTextModule(ModuleText(QStringLiteral("FUNCTION F { RESULT = 1 + 2; }")));
    EXPECT_EQ(Shown(Call(QStringLiteral("F"), 0).value), "I:3");
    EXPECT_EQ(Shown(Call(QStringLiteral("F"), 0).value), "I:3");
    // The same shape at the same places: nothing of the old module's compiled form is used.
    rt->ProgManager.AddTextModule(ModuleText(QStringLiteral("FUNCTION F { RESULT = 1 * 5; }")));
    EXPECT_EQ(Shown(Call(QStringLiteral("F"), 0).value), "I:5");
}

TEST_F(CompiledTest, CopiedLexemsCompileForTheirOwnList)
{
    TInterpretator& in = Interp();
    int line = 1;
    TFuncInfo f(QStringLiteral("T"), nullptr, 0);
    f.Tokenize(QStringLiteral("{ RESULT = 2 + 3; }"), line);
    ScriptValue r;
    in.RunTokens(f.Tokens, nullptr, r);
    EXPECT_EQ(Shown(r), "I:5");
    // The copy differs behind the "+": it must not reuse the original's tree.
    std::vector<TLexem> copy = f.Tokens;
    for (TLexem& l : copy)
        if (l.Text == QLatin1String("3"))
            l = TLexem(lkConstant, -1, l.Line, QStringLiteral("4"));
    in.RunTokens(copy, nullptr, r);
    EXPECT_EQ(Shown(r), "I:6");
    in.RunTokens(f.Tokens, nullptr, r);
    EXPECT_EQ(Shown(r), "I:5");
}

TEST_F(CompiledTest, CallsInExpressionsAsTheParserReadsThem)
{
    static const Case cases[] = {
        {"FUNCTION FIB(N) { IF N < 2 THEN RESULT = N; ELSE RESULT = FIB(N - 1) + FIB(N - 2); }\n"
         "FUNCTION MAIN { RESULT = FIB(10); }", "I:55"},
        {"FUNCTION INC(%X) { X = X + 1; RESULT = X; }\nFUNCTION MAIN { A = 1; RESULT = INC(A) * 10 + A; }", "I:22"},
        {"FUNCTION INC(%X) { X = X + 1; }\nFUNCTION MAIN { A = 1; RESULT = INC(A + 1); }", "error 12 2"},
        {"FUNCTION INC(%X) { X = X + 1; }\nFUNCTION MAIN { RESULT = INC(5); }", "error 17 2"},
        {"FUNCTION INC(%X) { X = X + 1; }\nFUNCTION MAIN { RESULT = INC(NOSUCH); }", "error 4 2"},
        {"FUNCTION F(X) { RESULT = X; }\nFUNCTION MAIN { RESULT = F(1, 2) + 1; }", "error 11 2"},
        {"FUNCTION F(X, Y) { RESULT = X; }\nFUNCTION MAIN { RESULT = F(1) + 1; }", "error 12 2"},
        {"FUNCTION G { RESULT = 7; }\nFUNCTION MAIN { RESULT = G(1) + 1; }", "error 2 2"},
        {"FUNCTION G { RESULT = 7; }\nFUNCTION MAIN { RESULT = G + 1; }", "I:8"},
        {"FUNCTION F(X) { RESULT = X; }\nFUNCTION MAIN { RESULT = F + 1; }", "error 12 2"},
        {"FUNCTION F(X) { RESULT = X; }\nFUNCTION MAIN { IF 0 THEN RESULT = F(NOSUCH) + 1x; ELSE RESULT = 2; }", "I:2"},
        {"FUNCTION F(X) { RESULT = X; }\nFUNCTION MAIN { X = 1; RESULT = X OR F(NOSUCH); }", "I:1"},
        {"FUNCTION F(X) { RESULT = X; }\nFUNCTION MAIN { X = 0; RESULT = X OR F(2) > 1; }", "S:True"},
        {"FUNCTION F(X) { RESULT = X + G(X); }\nFUNCTION G(Y) { RESULT = Y * 2; }\n"
         "FUNCTION MAIN { RESULT = F(F(1)) - (F(2)); }", "I:3"},
        {"FUNCTION KILL(Z) { D = DESTROY(Y); RESULT = Z; }\nFUNCTION MAIN { Y = 5; RESULT = KILL(1) + Y; }", "error 4 2"},
        {"FUNCTION F(X) {\n RESULT = X + NOSUCH;\n}\nFUNCTION MAIN {\n RESULT = 1 + F(2);\n}", "error 4 2"},
        {"FUNCTION F(X) { RESULT = X; }\nFUNCTION MAIN {\n RESULT = F(1) +\n \"a\" * 2;\n}", "variant"},
        {"FUNCTION F(X) { RESULT = X; }\nFUNCTION MAIN { I = 0; S = 0; WHILE F(I) < 5 DO { S = S + F(I); I = F(I) + 1; } RESULT = S; }",
         "I:10"},
        // Arguments found where the call bound them, until they go: a reference argument
        // whose variable is destroyed leaves the scope, and the name is the module's again.
        {"FUNCTION F(%X) { A = X; D = DESTROY(Y); RESULT = A * 10 + X; }\nFUNCTION MAIN { Y = 3; X = 9; RESULT = F(Y); }",
         "I:39"},
        {"FUNCTION F(%X) { D = DESTROY(Y); X = 5; RESULT = X; }\nFUNCTION MAIN { Y = 3; X = 9; RESULT = F(Y) + X; }",
         "I:10"},
        {"FUNCTION F(X) { Y = 1; RESULT = X + Y; }\nFUNCTION MAIN { RESULT = F(1) + F(2); }", "I:5"},
    };
    ExpectCases(cases);
}

TEST_F(CompiledTest, CallStatementsAsTheParserReadsThem)
{
    const Case cases[] = {
        {"FUNCTION INC(%X) { X = X + 1; }\nFUNCTION MAIN { A = 1; INC(A); INC(A); RESULT = A; }", "I:3"},
        {"FUNCTION SET(%X, V) { X = V * 2; }\nFUNCTION MAIN { A = 1; SET(A, A + 4); RESULT = A; }", "I:10"},
        {"FUNCTION G { GLOBALVARS.N = 7; }\nFUNCTION MAIN { G; RESULT = GLOBALVARS.N; }", "I:7"},
        {"FUNCTION G { GLOBALVARS.N = 7; }\nFUNCTION MAIN { G(); RESULT = 1; }", "error 2 2"},
        {"FUNCTION G { GLOBALVARS.N = 7; }\nFUNCTION MAIN { G(1); RESULT = 1; }", "error 2 2"},
        {"FUNCTION F(X) { GLOBALVARS.N = X; }\nFUNCTION MAIN { F; RESULT = 1; }", "error 12 2"},
        {"FUNCTION F(X) { GLOBALVARS.N = X; }\nFUNCTION MAIN { F(1) + 2; RESULT = 1; }", "error 2 2"},
        {"FUNCTION F(X) { GLOBALVARS.N = X; }\nFUNCTION MAIN { F(1, 2); RESULT = 1; }", "error 11 2"},
        {"FUNCTION F(X, Y) { GLOBALVARS.N = X; }\nFUNCTION MAIN { F(1); RESULT = 1; }", "error 12 2"},
        {"FUNCTION F(X) { GLOBALVARS.N = X; }\nFUNCTION MAIN { F(1) RESULT = 1; }", "error 2 2"},
        {"FUNCTION INC(%X) { X = X + 1; }\nFUNCTION MAIN { INC(5); }", "error 17 2"},
        {"FUNCTION INC(%X) { X = X + 1; }\nFUNCTION MAIN { INC(NOSUCH); }", "error 4 2"},
        {"FUNCTION INC(%X) { X = X + 1; }\nFUNCTION MAIN { A = 1; INC(A + 1); }", "error 12 2"},
        {"FUNCTION F(X) { GLOBALVARS.N = X; }\nFUNCTION MAIN { F(NOSUCH); }", "error 4 2"},
        {"FUNCTION F(X) { GLOBALVARS.N = X; }\nFUNCTION MAIN {\n F(\n 1 +\n \"a\" * 2);\n}", "variant"},
        {"FUNCTION F(X) {\n GLOBALVARS.N = X + NOSUCH;\n}\nFUNCTION MAIN {\n F(2);\n}", "error 4 2"},
        {"FUNCTION F(X) { GLOBALVARS.N = GLOBALVARS.N + X; }\nFUNCTION G(Y) { RESULT = Y * 10; }\n"
         "FUNCTION MAIN { GLOBALVARS.N = 0; F(G(1) + (G(2))); F(G(G(1))); RESULT = GLOBALVARS.N; }",
         "I:130"},
        {"FUNCTION F(X) { GLOBALVARS.N = X; }\nFUNCTION MAIN { IF 0 THEN F(NOSUCH + 1x); RESULT = 2; }", "I:2"},
        {"FUNCTION KILL(Z) { D = DESTROY(Y); }\nFUNCTION MAIN { Y = 5; KILL(Y); RESULT = Y; }", "error 4 2"},
        {"FUNCTION F(%X) { X = X + 1; }\nFUNCTION MAIN { I = 0; WHILE I < 5 DO F(I); RESULT = I; }", "I:5"},
    };
    ExpectCases(cases);
}

TEST_F(CompiledTest, RunawayRecursionEndsAtTheSameDepth)
{
    const QString programs[] = {
        // In an expression.
        QStringLiteral("FUNCTION R(N) { GLOBALVARS.DEPTH = N; RESULT = 1 + R(N + 1); }\nFUNCTION MAIN { RESULT = R(0); }"),
        // Through a built-in's argument.
        QStringLiteral("FUNCTION R(N) { GLOBALVARS.DEPTH = N; RESULT = STRLENGTH(SUBSTR(R(N + 1), 1)); }\n"
                       "FUNCTION MAIN { RESULT = R(0); }"),
        // In call statements.
        QStringLiteral("FUNCTION R(N) { GLOBALVARS.DEPTH = N; R(N + 1); }\nFUNCTION MAIN { R(0); }"),
        QStringLiteral("FUNCTION R(N) { GLOBALVARS.DEPTH = N; R(ID(N + 1)); }\nFUNCTION ID(X) { RESULT = X; }\n"
                       "FUNCTION MAIN { R(0); }"),
        QStringLiteral("FUNCTION R(N) { GLOBALVARS.DEPTH = N; R(1 + ID(N) * (1 + (ID(1) - 1))); }\n"
                       "FUNCTION ID(X) { RESULT = X; }\nFUNCTION MAIN { R(0); }"),
    };
    for (const QString& program : programs) {
        for (int limit : {50, 51, 52, 53}) {
            const QString parsed = DepthReached(program, limit, false);
            EXPECT_FALSE(parsed.isEmpty());
            EXPECT_EQ(DepthReached(program, limit, true), parsed) << program.toStdString() << " limit " << limit;
        }
    }
}

TEST_F(CompiledTest, CallSiteFollowsAReplacedModule)
{
    rt->ProgManager.AddTextModule(
        ModuleText(QStringLiteral("FUNCTION G(X) { RESULT = X + 1; }\r\nFUNCTION F { RESULT = G(1) * 2; }")));
    EXPECT_EQ(Shown(Call(QStringLiteral("F"), 0).value), "I:4");
    EXPECT_EQ(Shown(Call(QStringLiteral("F"), 0).value), "I:4");
    rt->ProgManager.AddTextModule(
        ModuleText(QStringLiteral("FUNCTION G(X) { RESULT = X + 10; }\r\nFUNCTION F { RESULT = G(1) * 2; }")));
    EXPECT_EQ(Shown(Call(QStringLiteral("F"), 0).value), "I:22");
    // The callee's new declaration decides how the same text reads.
    rt->ProgManager.AddTextModule(
        ModuleText(QStringLiteral("FUNCTION G(X, Y) { RESULT = X + Y; }\r\nFUNCTION F { RESULT = G(1) * 2; }")));
    const Outcome o = Call(QStringLiteral("F"), 0);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.code, 12);
}

TEST_F(CompiledTest, NamesAskedByNameInsideACall)
{
    static const Case cases[] = {
        // An argument and RESULT written through VARBYNAME, read where the call bound them.
        {"FUNCTION F(N) { VARBYNAME(\"N\") = VARBYNAME(\"n\") + 10; RESULT = N * 2; }\n"
         "FUNCTION MAIN { RESULT = F(1); }", "I:22"},
        {"FUNCTION F(N) { VARBYNAME(\"RESULT\") = N + 1; }\nFUNCTION MAIN { RESULT = F(4) + F(5); }", "I:11"},
        // An argument made a structure at run time: its value and its new member.
        {"FUNCTION F(N) { SETSTRUCTPARAMS(N, \"A\", 5); RESULT = N + \"/\" + N.A + \"/\" + N.ASSTRING; }\n"
         "FUNCTION MAIN { RESULT = F(3); }", "S:3/5/\x7f" "A=5\x7f"},
        // Past the few names a scope keeps unindexed, with a structure made at run time.
        {"FUNCTION F(N) { A1 = 1; A2 = 2; A3 = 3; A4 = 4; A5 = 5; A6 = 6; A7 = 7; A8 = 8; A9 = 9;\n"
         " SETSTRUCTPARAMS(S, \"X\", N); RESULT = S.X + A9 + VARBYNAME(\"A1\") + N; }\n"
         "FUNCTION MAIN { RESULT = F(5); }", "I:20"},
        // Scopes reused in turn by a call of many names and one of few: none sees the other's.
        {"FUNCTION BIG(N) { A1 = N; A2 = N; A3 = N + 3; A4 = N; A5 = N; A6 = N; A7 = N; A8 = N; A9 = N;\n"
         " A10 = N; A11 = N; A12 = N + 12; RESULT = A12 + VARBYNAME(\"A3\"); }\n"
         "FUNCTION SMALL(N) { RESULT = VARBYNAME(\"N\") * 10 + NVL(VARBYNAME(\"A1\"), 0); }\n"
         "FUNCTION MAIN { R = \"\"; I = 0; WHILE I < 3 DO { R = R + BIG(I) + \"/\" + SMALL(I) + \",\"; I = I + 1; }\n"
         " RESULT = R; }", "S:15/0,17/10,19/20,"},
        // A name destroyed, made again and destroyed again, once from inside a call that holds
        // a reference to it: the reference goes with it.
        {"FUNCTION KILL(%X) { D = DESTROY(X); RESULT = NVL(VARBYNAME(\"X\"), \"gone\") + \"/\" + D; }\n"
         "FUNCTION MAIN { X = 1; D = DESTROY(X); X = 2; R = KILL(X); X = 3; D2 = DESTROY(X); X = 4;\n"
         " RESULT = R + \"/\" + X + \"/\" + D + D2 + \"/\" + DESTROY(NOSUCH); }", "S:gone/True/4/TrueTrue/False"},
        // Two arguments of one name: the call reads them by name.
        {"FUNCTION F(A, A) { RESULT = A; }\nFUNCTION MAIN { RESULT = F(1, 2); }", "I:2"},
    };
    ExpectCases(cases);
}

TEST_F(CompiledTest, ScopeKeptForTheNextCallShowsNothingOfTheLast)
{
    static const Case cases[] = {
        // A local made in one call is gone in the next.
        {"FUNCTION F(N) { IF N = 1 THEN { X = 5; RESULT = X + N; } ELSE RESULT = ISVAREXISTS(X) + \"/\" + N; }\n"
         "FUNCTION MAIN { RESULT = F(0) + \",\" + F(0) + \",\" + F(1) + \",\" + F(0); }", "S:False/0,False/0,6,False/0"},
        {"FUNCTION F(N) { IF N = 1 THEN X = 5; RESULT = ISVAREXISTS(X) + \"/\" + NVL(VARBYNAME(\"X\"), 0) + N; }\n"
         "FUNCTION MAIN { RESULT = F(0) + \",\" + F(0) + \",\" + F(1) + \",\" + F(0); }", "S:False/00,False/00,True/51,False/00"},
        // A name made by VARBYNAME in a kept scope is found by the compiled read after it.
        {"FUNCTION F(N) { IF N = 2 THEN SETSTRUCTPARAMS(Y, \"A\", 7); RESULT = ISVAREXISTS(Y) + \"/\" + N;\n"
         " IF N = 2 THEN RESULT = RESULT + \"/\" + (Y.A + N); }\n"
         "FUNCTION MAIN { RESULT = F(1) + \",\" + F(2) + \",\" + F(3); }", "S:False/1,True/2/9,False/3"},
        // The caller's variable destroyed from a call and made again: later calls read it as
        // it stands.
        {"FUNCTION F(N) { IF ISVAREXISTS(X) THEN RESULT = X + N; ELSE RESULT = \"none\";\n"
         " IF N = 1 THEN RESULT = RESULT + \"/\" + DESTROY(X); }\n"
         "FUNCTION MAIN { X = 10; R = F(0) + \",\" + F(1) + \",\" + F(0); X = 20; RESULT = R + \",\" + F(2); }",
         "S:10,11/True,none,22"},
        // RESULT left unset reads Empty, not the last call's value.
        {"FUNCTION F(N) { IF N > 0 THEN RESULT = N; }\n"
         "FUNCTION MAIN { RESULT = F(3) + \"/\" + F(0) + \"/\" + F(4) + \"/\" + F(0); }", "S:3//4/"},
        // An argument passed on by reference, and one made a structure: their variables go.
        {"FUNCTION BUMP(%X) { X = X + 1; }\nFUNCTION F(N) { BUMP(N); RESULT = N; }\n"
         "FUNCTION MAIN { RESULT = F(1) + \"/\" + F(5) + \"/\" + F(7); }", "S:2/6/8"},
        {"FUNCTION F(N) { IF N = 1 THEN { SETSTRUCTPARAMS(N, \"A\", 5); RESULT = N + \"/\" + N.A; } ELSE RESULT = N; }\n"
         "FUNCTION MAIN { RESULT = F(2) + \",\" + F(1) + \",\" + F(3); }", "S:2,1/5,3"},
        // A recursion, and calls of two functions in turn, each from its own kept scopes.
        {"FUNCTION FIB(N) { IF N < 2 THEN RESULT = N; ELSE RESULT = FIB(N - 1) + FIB(N - 2); }\n"
         "FUNCTION TWICE(A, B) { RESULT = A * 2 + B; }\n"
         "FUNCTION MAIN { R = \"\"; I = 0; WHILE I < 4 DO { R = R + FIB(I + 5) + \"/\" + TWICE(I, FIB(I)) + \",\"; I = I + 1; }\n"
         " RESULT = R; }", "S:5/0,8/3,13/5,21/8,"},
        // Locals of every kind, past the few names a scope keeps unindexed: each call makes its
        // own, and finds none of the last call's.
        {"FUNCTION F(N) { IF N > 0 THEN { A1 = N; A2 = N; A3 = N; A4 = N; A5 = N; A6 = N; A7 = N; A8 = N + 1;\n"
         " SETSTRUCTPARAMS(S, \"X\", N); RESULT = A8 + S.X; } ELSE RESULT = ISVAREXISTS(A8) + \"/\" + ISVAREXISTS(S);\n"
         " RESULT = RESULT + \"/\" + ISVAREXISTS(A1); }\n"
         "FUNCTION MAIN { RESULT = F(1) + \",\" + F(0) + \",\" + F(2) + \",\" + F(0) + \",\" + F(0); }",
         "S:3/True,False/False/False,5/True,False/False/False,False/False/False"},
        // Reference arguments: each call writes the variable it was given, and a variable
        // destroyed and made again between calls is the new one.
        {"FUNCTION INC(%X, D) { X = X + D; RESULT = X; }\n"
         "FUNCTION MAIN { A = 1; B = 10; R = INC(A, 1) + \"/\" + INC(B, 2) + \"/\" + INC(A, 3) + \"/\" + A + \"/\" + B;\n"
         " D = DESTROY(A); A = 7; RESULT = R + \",\" + D + \"/\" + INC(A, 1) + \"/\" + A + \"/\" + B; }",
         "S:2/12/5/5/12,True/8/8/12"},
        // A text argument and a text RESULT: each call's own.
        {"FUNCTION T(S) { RESULT = S + \"!\"; S = \"changed\"; }\n"
         "FUNCTION MAIN { A = \"a\"; RESULT = T(A) + T(\"b\") + T(A) + A; }", "S:a!b!a!a"},
    };
    ExpectCases(cases);
}

TEST_F(CompiledTest, CallStackShowsEachKindOfArgumentAsPassed)
{
    // A call with a reference argument keeps its values apart from the variables: a text by
    // reference changed by the callee, a number, Null, Empty, a comparison, and a text by
    // value, each shown as passed by the failing call below.
    const QString program = QStringLiteral(
        "FUNCTION NOTHING { }\n"
        "FUNCTION F(%A, B, C, D, E, T) { A = \"changed\"; B = 0; T = 1; RESULT = G(A); }\n"
        "FUNCTION G(X) { RESULT = NOSUCH; }\n"
        "FUNCTION MAIN { S = \"text\"; RESULT = F(S, 1.25, NULL, NOTHING, 2 < 3, \"t\" + 4); }");
    for (const bool compiled : {true, false}) {
        const Outcome o = RunWith(program, compiled);
        ASSERT_FALSE(o.ok);
        EXPECT_EQ(o.code, 4);
        const QStringList lines = rt->CallStackText.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        EXPECT_EQ(lines, (QStringList{QStringLiteral(" Модуль , Функция:MAIN"),
                                      QStringLiteral(" Модуль , Функция:F(\"text\",\"1.25\",\"\",\"\",\"True\",\"t4\")"),
                                      QStringLiteral(" Модуль , Функция:G(\"changed\")")}))
            << compiled;
        EXPECT_TRUE(rt->CallFrames.empty());
        EXPECT_TRUE(rt->CallArgs.empty());
        EXPECT_TRUE(rt->CallArgTexts.empty());
    }
}

TEST_F(CompiledTest, DeepRecursionShowsEachCallsArgumentsAsPassed)
{
    // Each call changes its arguments before it calls on; the call stack shows them as they
    // were passed, by value (N, M) and by reference (K), at every depth.
    const QString program = QStringLiteral(
        "FUNCTION DOWN(N, M, %K) { M = M + 1; K = K + 1; IF N > 0 THEN RESULT = DOWN(N - 1, M, K) + 1;\n"
        " ELSE RESULT = NOSUCH + 1; }\n"
        "FUNCTION MAIN { K = 0; RESULT = DOWN(300, 0, K); }");
    for (const bool compiled : {true, false}) {
        const Outcome o = RunWith(program, compiled);
        ASSERT_FALSE(o.ok);
        EXPECT_EQ(o.code, 4);
        EXPECT_EQ(o.line, 2);
        const QStringList lines = rt->CallStackText.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 302) << compiled;
        EXPECT_EQ(lines[0], QStringLiteral(" Модуль , Функция:MAIN"));
        for (int depth : {0, 1, 64, 65, 299, 300}) {
            const QString args = QStringLiteral("(\"%1\",\"%2\",\"%2\")").arg(300 - depth).arg(depth);
            EXPECT_EQ(lines[1 + depth], QStringLiteral(" Модуль , Функция:DOWN") + args) << depth << " " << compiled;
        }
        EXPECT_TRUE(rt->CallFrames.empty());
        EXPECT_TRUE(rt->CallArgs.empty());
    }
    // Deeper than the scope pool holds, and back, twice in one interpreter.
    const QString down = QStringLiteral(
        "FUNCTION DOWN(N) { IF N > 0 THEN RESULT = DOWN(N - 1) + 1; ELSE RESULT = 0; }\n"
        "FUNCTION MAIN { RESULT = DOWN(300) + DOWN(200); }");
    EXPECT_EQ(Describe(RunBoth(down)), "I:500");
}

} // namespace qav::test

namespace qav::test {

namespace {

// Records the line of each statement the interpreter announces, and of each error shown.
class LineRecorder : public IDebuggerHook {
public:
    QList<int> lines;
    QList<int> errors;
    int OnStatement(int line, int, TInterpretator*) override
    {
        lines << line;
        return 1;
    }
    bool Busy() const override { return false; }
    void SetStepInto(bool) override {}
    [[noreturn]] void ShowError(int line, TInterpretator*, const QString&) override
    {
        errors << line;
        throw DummyException();
    }
};

} // namespace

TEST_F(CompiledTest, StatementsAsTheParserReadsThem)
{
    const Case cases[] = {
        {"FUNCTION MAIN { X = 0; IF X THEN RESULT = 1; ELSE IF X = 0 THEN { RESULT = 2; ; } ELSE RESULT = 3; }", "I:2"},
        {"FUNCTION MAIN { I = 0; S = 0; WHILE I < 4 DO { J = 0; WHILE J < I DO { S = S + J; J = J + 1; } I = I + 1; }"
         " RESULT = S; }",
         "I:4"},
        {"FUNCTION MAIN { ; ; X = 1;; { } { ; } RESULT = X; }", "I:1"},
        {"FUNCTION MAIN {\n IF 1\n RESULT = 1; }", "error 8 3"},
        {"FUNCTION MAIN {\n I = 0; WHILE I < 1\n I = 1; }", "error 14 3"},
        {"FUNCTION MAIN { IF 1 THEN {\n X = 1\n Y = 2; } }", "error 2 3"},
        {"FUNCTION MAIN {\n IF 1 THEN {\n X = 1;\n IF X THEN\n Y = NOSUCH; } }", "error 4 5"},
        {"FUNCTION MAIN {\n WHILE 1 DO {\n X = 1;\n WHILE X DO X = X - \"a\"; } }", "variant"},
        {"FUNCTION MAIN { IF 0 THEN { X = NOSUCH; Y = 1x; IF NOSUCH THEN Z = 1; } ELSE RESULT = 5; }", "I:5"},
        {"FUNCTION MAIN { I = 0; WHILE I > 0 DO { X = NOSUCH; } RESULT = 7; }", "I:7"},
        // Statements the parser reads between compiled ones.
        {"FUNCTION MAIN { X = 1; SETSTRUCTPARAMS(S, \"A\", 2); RESULT = X + S.A; }", "I:3"},
        {"FUNCTION F(%A) { A = A * 3; }\nFUNCTION MAIN { X = 1; IF X THEN F(X); ELSE X = 0; RESULT = X; }", "I:3"},
        {"FUNCTION MAIN { X = 2; VARBYNAME(\"X\") = X + 1; PRINT X; RESULT = X; }", "I:3"},
        {"FUNCTION MAIN { X = 1; Y; RESULT = X; }", "I:1"},
        {"FUNCTION MAIN { X = 1; SETSTRUCTPARAMS(S, \"A\", \";\"); RESULT = X + S.A; }", "S:1;"},
        {"FUNCTION MAIN { IF 0 THEN PRINT 1; ELSE RESULT = 4; PRINT 2; }", "I:4"},
        {"FUNCTION MAIN { I = 0; WHILE I < 3 DO { SETSTRUCTPARAMS(S, \"A\", I); I = I + 1; } RESULT = I + S.A; }", "I:5"},
        {"FUNCTION MAIN { IF 1 THEN { PRINT 1; X = NOSUCH; } }", "error 4 1"},
        {"FUNCTION MAIN { IF 0 THEN { PRINT 1; X = NOSUCH; } ELSE PRINT ; }", "error 0 1"},
        // A callee whose declaration does not fit: the parser reads the statement.
        {"FUNCTION F(A, B) { RESULT = A; }\nFUNCTION MAIN {\n X = 1;\n X = F(1);\n RESULT = X; }", "error 12 4"},
        {"FUNCTION F(A, B) { RESULT = A; }\nFUNCTION MAIN { IF 0 THEN X = F(1); RESULT = 2; }", "error 12 2"},
        {"FUNCTION F(A, B) { RESULT = A; }\nFUNCTION MAIN { WHILE F(1) DO X = 1; }", "error 12 2"},
        // A target destroyed by a call on the right side is made again; without a call it stays.
        {"FUNCTION KILL { D = DESTROY(X); RESULT = 5; }\nFUNCTION MAIN { X = 1; X = KILL + X; RESULT = X; }", "error 4 2"},
        {"FUNCTION KILL { D = DESTROY(X); RESULT = 5; }\nFUNCTION MAIN { X = 1; X = KILL; RESULT = X; }", "I:5"},
        {"FUNCTION KILL { D = DESTROY(X); RESULT = 5; }\nFUNCTION MAIN { X = 0; X = X AND KILL; RESULT = X; }", "I:0"},
        // The parser takes any lexem reading "=" or ";" there.
        {"FUNCTION MAIN { X \"=\" 2 \";\" RESULT = X; }", "I:2"},
        {"FUNCTION MAIN { IF 1 THEN } RESULT = 1; }", "E:"},
        {"FUNCTION MAIN { { RESULT = 1; }", "error 0 1"},
        {"FUNCTION MAIN { IF 1 THEN", "error 0 1"},
        {"FUNCTION MAIN { WHILE 0 DO", "error 0 1"},
    };
    ExpectCases(cases);
}

TEST_F(CompiledTest, StatementsNestedDeeperThanTheyCompile)
{
    // Seventy IFs in one another, each in a block: the inner ones run as they are reached.
    QString program = QStringLiteral("FUNCTION MAIN { N = 0;");
    for (int i = 0; i < 70; ++i)
        program += QStringLiteral(" IF 1 THEN { N = N + 1;");
    for (int i = 0; i < 70; ++i)
        program += QStringLiteral(" }");
    program += QStringLiteral(" RESULT = N; }");
    EXPECT_EQ(Describe(RunBoth(program)), "I:70");
}

TEST_F(CompiledTest, DebuggerSeesEachStatementOnItsLine)
{
    const QString program = QStringLiteral(
        "FUNCTION F(X) {\n RESULT = X + 1;\n}\n"
        "FUNCTION MAIN {\n I = 0;\n WHILE I < 2 DO {\n  IF I = 0 THEN\n   I = F(I);\n  ELSE {\n   I = I + 1;\n"
        "   ;\n  }\n }\n IF 0 THEN\n  X = NOSUCH;\n RESULT = I;\n}");
    QList<int> seen[2];
    for (bool compiled : {false, true}) {
        LineRecorder dbg;
        const Outcome o = RunWithHook(program, compiled, dbg);
        EXPECT_TRUE(o.ok) << o.message.toStdString();
        EXPECT_EQ(Shown(o.value), "I:2");
        EXPECT_TRUE(dbg.errors.isEmpty());
        seen[compiled] = dbg.lines;
    }
    // Each statement where it starts (a block at its "{"), each "}" of a block, nothing in
    // skipped branches or for a loop's condition read again.
    const QList<int> expected{5, 6, 6, 7, 8, 2, 3, 13, 6, 7, 9, 10, 11, 12, 13, 14, 16, 17};
    EXPECT_EQ(seen[0], expected);
    EXPECT_EQ(seen[1], expected);

    // An error inside a compiled branch goes to the debugger with its line.
    for (bool compiled : {false, true}) {
        LineRecorder dbg;
        RunWithHook(QStringLiteral("FUNCTION MAIN {\n IF 1 THEN {\n X = 1;\n Y = X +\n NOSUCH; } }"), compiled, dbg);
        EXPECT_EQ(dbg.errors, QList<int>{5}) << compiled;
    }
}

TEST_F(CompiledTest, StepLimitEndsAtTheSameStatement)
{
    const QString program = QStringLiteral(
        "FUNCTION F(X) {\n RESULT = X * 2;\n}\n"
        "FUNCTION MAIN {\n I = 0; S = 0;\n WHILE I < 3 DO {\n  IF I = 1 THEN { S = S + F(I); ; }\n  ELSE\n"
        "   S = S + 1;\n  I = I + 1;\n }\n RESULT = S;\n}");
    const int reached = StepLimitsReached(program, 60, "I:4");
    EXPECT_GT(reached, 0);
    EXPECT_LT(reached, 60);
}

TEST_F(CompiledTest, NestingLimitEndsAtTheSameBlock)
{
    const QString program = QStringLiteral(
        "FUNCTION MAIN {\n N = 0;\n IF 1 THEN {\n  WHILE N < 1 DO {\n   { IF N = 0 THEN\n    { N = N + 1; }\n"
        "   ELSE N = 5; }\n  }\n }\n RESULT = N;\n}");
    ExpectNestingLimits(program, 12, "I:1");
}

TEST_F(CompiledTest, BuiltinsInExpressionsAsTheParserReadsThem)
{
    static const Case cases[] = {
        {"FUNCTION MAIN { X = \"abc\"; RESULT = STRLENGTH(X) * 10 + STRLENGTH(\"ab\"); }", "I:32"},
        {"FUNCTION MAIN { RESULT = SUBSTR(\"abcdef\", 2) + \"/\" + SUBSTR(\"abcdef\", 2, 3) + \"/\" + SUBSTR(\"ab\"); }",
         "S:bcdef/bcd/ab"},
        {"FUNCTION MAIN { RESULT = STRREPLACE(\"aAa\", \"a\", \"x\") + STRREPLACE(\"aAa\", \"a\", \"x\", 1, 1); }",
         "S:xAaxxx"},
        {"FUNCTION MAIN { RESULT = STRPOS(\"abcabc\") + STRPOS(\"abcabc\", \"c\", 4) + STRPOS(\"abcabc\", \"c\", 1, 2); }",
         "I:6"},
        {"FUNCTION MAIN { RESULT = STRLENGTH(STRUPPERCASE(SUBSTR(STRTRIM(\"  abc  \"), 2))) + ROUND(2.6); }", "I:5"},
        {"FUNCTION MAIN { RESULT = STR(3.14159, 0, 2) + STRMAKE(\"ab\", 2) + STRMAKE(3, 3) + STRCHR(65); }",
         "S:3.14abab9A"},
        // Booleans as arguments and results read as variables hold them.
        {"FUNCTION MAIN { RESULT = STRLENGTH(1 < 2) + STRLENGTH(NOT 1); }", "I:9"},
        {"FUNCTION MAIN { RESULT = STRLENGTH(DECIMALSEPARATOR) + (DATE - DATE); }", "F:1"},
        // A module function inside, and a built-in inside a module function's argument.
        {"FUNCTION F(X) { RESULT = X + X; }\nFUNCTION MAIN { RESULT = STRLENGTH(F(\"ab\")) + F(STRLENGTH(\"abc\")); }",
         "I:10"},
        // In conditions, and around a call taking its argument by reference.
        {"FUNCTION MAIN { S = \"\"; WHILE STRLENGTH(S) < 5 DO S = S + \"a\"; IF STRPOS(S, \"aa\") = 1 THEN RESULT = S; }",
         "S:aaaaa"},
        {"FUNCTION INC(%X) { X = X + 1; RESULT = X; }\nFUNCTION MAIN { A = 1; RESULT = STRLENGTH(INC(A) * 100) + A; }",
         "I:5"},
        // The parser takes any lexem reading "," between the arguments.
        {"FUNCTION MAIN { RESULT = SUBSTR(\"abc\" \",\" 2); }", "S:bc"},
        // Counts and lexems the built-in refuses: the parser's errors, at the parser's line.
        {"FUNCTION MAIN {\n RESULT = STRLENGTH(); }", "error 0 2"},
        {"FUNCTION MAIN {\n RESULT = STRLENGTH(\"a\", \"b\"); }", "error 11 2"},
        {"FUNCTION MAIN {\n RESULT = STRREPLACE(\"a\",\n \"b\"); }", "error 12 3"},
        {"FUNCTION MAIN {\n RESULT = 1 + STRMAKE(\"a\"); }", "error 12 2"},
        {"FUNCTION MAIN {\n RESULT = STRPOS(\"a\", 1, 2, 3, 4); }", "error 11 2"},
        {"FUNCTION MAIN {\n RESULT = STRLENGTH \"a\"; }", "error 10 2"},
        {"FUNCTION MAIN {\n RESULT = STRLENGTH(\"a\"\n ; }", "error 11 3"},
        {"FUNCTION MAIN {\n RESULT = STRLENGTH(\"a\") STRLENGTH(\"b\"); }", "error 2 2"},
        // Refused counts under a skip still fail, as the parser reads the arguments there too.
        {"FUNCTION MAIN {\n IF 0 THEN\n RESULT = STRLENGTH(\"a\", \"b\"); ELSE RESULT = 1; }", "error 11 3"},
        {"FUNCTION MAIN {\n X = 0;\n RESULT = X AND STRMAKE(\"a\"); }", "error 12 3"},
        {"FUNCTION MAIN { X = 0; RESULT = X AND STRLENGTH(NOSUCH + 1x); }", "I:0"},
        {"FUNCTION F(X) { RESULT = X; }\nFUNCTION MAIN { X = 0; RESULT = X AND STRLENGTH(F(NOSUCH)) OR 2; }",
         "S:True"},
        {"FUNCTION MAIN { IF 0 THEN RESULT = SUBSTR(NOSUCH, 1x, STRLENGTH(NOSUCH)); ELSE RESULT = 3; }", "I:3"},
        // Errors inside and of the built-in itself.
        {"FUNCTION MAIN {\n RESULT = 1 + STRLENGTH(\n SUBSTR(\"abc\",\n 1 + NOSUCH)); }", "error 4 4"},
        {"FUNCTION F(X) {\n RESULT = X + NOSUCH; }\nFUNCTION MAIN {\n RESULT = STRLENGTH(F(1)); }", "error 4 2"},
        {"FUNCTION MAIN { RESULT = STRMAKE(\"a\", \"x\"); }", "variant"},
        // Script code run by an argument frees what an earlier argument was read from: that
        // argument's value was taken before.
        {"FUNCTION KILL(Z) { D = DESTROY(Y); RESULT = Z; }\nFUNCTION MAIN { Y = \"abc\"; RESULT = SUBSTR(Y, KILL(2)) + "
         "ISVAREXISTS(Y); }",
         "S:bcFalse"},
        {"FUNCTION KILL(Z) { D = DESTROY(Y); RESULT = Z; }\nFUNCTION MAIN { Y = \"abc\"; R = Y + STRLENGTH(KILL(\"ab\"));"
         " RESULT = R; }",
         "S:abc2"},
        // As a statement a value built-in stays the parser's.
        {"FUNCTION MAIN {\n STRLENGTH(\"a\"); }", "error 0 2"},
        {"FUNCTION MAIN { ROUND(2.5); RESULT = 1; }", "I:1"},
        // A built-in read as its keyword alone takes no argument list, one with a list needs it.
        {"FUNCTION MAIN {\n RESULT = DECIMALSEPARATOR(1); }", "error 2 2"},
        {"FUNCTION MAIN {\n IF 0 THEN RESULT = DECIMALSEPARATOR(1); ELSE RESULT = 2; }", "error 2 2"},
        {"FUNCTION MAIN {\n RESULT = STRLENGTH; }", "error 10 2"},
        {"FUNCTION MAIN {\n RESULT = SUBSTR(\"abc\", 2,); }", "error 0 2"},
        // A built-in answering its argument as it came: Null, and a comparison's text.
        {"FUNCTION MAIN { RESULT = STRMAKE(NULL, 1); }", "N:"},
        {"FUNCTION MAIN { RESULT = STRMAKE(1 < 2, 1) + STRMAKE(NULL, 0) + STRMAKE(1 < 2, 2); }", "S:TrueTrueTrue"},
    };
    ExpectCases(cases);
}

TEST_F(CompiledTest, BuiltinFailingKeepsItsLineAndLexem)
{
    // A built-in fails on its ")" as the parser's does, and an argument on its own lexem.
    const Outcome v = RunBoth(QStringLiteral("FUNCTION MAIN {\n RESULT = 1 +\n STR(\n \"a\"\n ) + 2;\n}"));
    EXPECT_EQ(v.kind, QStringLiteral("variant"));
    EXPECT_EQ(rt->ScriptLine, 5);
    const Outcome a = RunBoth(QStringLiteral("FUNCTION MAIN {\n X = \"a\";\n RESULT = STRLENGTH(1 +\n X * 2 + 1\n );\n}"));
    EXPECT_EQ(a.kind, QStringLiteral("variant"));
    EXPECT_EQ(rt->ScriptLine, 4);
    const Outcome n = RunBoth(QStringLiteral("FUNCTION MAIN {\n RESULT = SUBSTR(\"abc\",\n 2,\n NOSUCH);\n}"));
    ASSERT_FALSE(n.ok);
    EXPECT_EQ(n.code, 4);
    EXPECT_EQ(n.line, 4);
    EXPECT_TRUE(n.message.endsWith(QStringLiteral(": NOSUCH"))) << n.message.toStdString();
}

namespace {
int gParsedRuns = 0;
int gValueRuns = 0;
// A built-in's one argument in parentheses, read as the parser reads it: false while skipping.
bool OneArgument(TInterpretator& in, ScriptValue& v)
{
    OpenParen(in);
    v = in.TakeValue(in.ParseExpression());
    RequireClose(in);
    return !in.Skipping();
}
TQAVObject* CountingParsed(TInterpretator& in)
{
    ScriptValue v;
    if (!OneArgument(in, v))
        return nullptr;
    ++gParsedRuns;
    return NewResult(ScriptValue(v.toInt() * 2));
}
ScriptValue CountingValue(const BuiltinArgs& a)
{
    ++gValueRuns;
    return ScriptValue(a[0].toInt() * 2);
}
ScriptValue OtherValue(const BuiltinArgs& a) { return ScriptValue(a[0].toInt() * 3); }
TQAVObject* OtherParsed(TInterpretator& in)
{
    ScriptValue v;
    return OneArgument(in, v) ? NewResult(ScriptValue(v.toInt() * 3)) : nullptr;
}
} // namespace

TEST_F(CompiledTest, BuiltinRunsFromItsFormUntilItIsRegisteredAnew)
{
    const BuiltinForm form{1, 1, true, CountingValue};
    BuiltinOverride counting("STRLENGTH", CountingParsed, &form);
    const QString program = QStringLiteral("FUNCTION MAIN { I = 0; R = 0; WHILE I < 3 DO { R = R + STRLENGTH(I); I = I + 1; } RESULT = R; }");
    gParsedRuns = gValueRuns = 0;
    EXPECT_EQ(Shown(RunWith(program, false).value), "I:6");
    EXPECT_EQ(gParsedRuns, 3);
    EXPECT_EQ(gValueRuns, 0);
    gParsedRuns = gValueRuns = 0;
    EXPECT_EQ(Shown(RunWith(program, true).value), "I:6");
    EXPECT_EQ(gParsedRuns, 0);
    EXPECT_EQ(gValueRuns, 3);

    // Registered anew while the compiled form stays: the new built-in runs, also without a
    // form, wherever the built-in stands: a right side, a condition, a call statement's argument.
    static const char* const forms[] = {
        "FUNCTION MAIN { RESULT = STRLENGTH(2); }",
        "FUNCTION MAIN { IF STRLENGTH(2) = 4 THEN RESULT = 4; ELSE RESULT = 6; }",
        "FUNCTION SET(%R, X) { R = X; }\nFUNCTION MAIN { R = 0; SET(R, STRLENGTH(2)); RESULT = R; }",
    };
    for (const char* text : forms) {
        SCOPED_TRACE(text);
        interp.reset();
        AddModule(1, QString::fromLatin1(text));
        EXPECT_EQ(Shown(Call(QStringLiteral("MAIN")).value), "I:4");
        {
            BuiltinOverride other("STRLENGTH", OtherParsed);
            EXPECT_EQ(Shown(Call(QStringLiteral("MAIN")).value), "I:6");
            const BuiltinForm otherForm{1, 1, true, OtherValue};
            BuiltinOverride otherWithForm("STRLENGTH", OtherParsed, &otherForm);
            EXPECT_EQ(Shown(Call(QStringLiteral("MAIN")).value), "I:6");
            BuiltinOverride none("STRLENGTH", nullptr);
            const Outcome o = Call(QStringLiteral("MAIN"));
            EXPECT_FALSE(o.ok);
            EXPECT_EQ(o.code, 0);
        }
        // The form compiled before the registrations changed is not used again: the parser reads it.
        gParsedRuns = gValueRuns = 0;
        EXPECT_EQ(Shown(Call(QStringLiteral("MAIN")).value), "I:4");
        EXPECT_EQ(gParsedRuns, 1);
        EXPECT_EQ(gValueRuns, 0);
    }
}

} // namespace qav::test

namespace qav::test {

TEST_F(CompiledTest, NumbersComputedWhereTheyAreStored)
{
    static const Case cases[] = {
        // Integers stay integers until a sum, difference or product leaves 64 bits; then a float.
        {"FUNCTION MAIN { X = 2000000000 * 2000000000; Y = X + X; Z = Y + X; RESULT = Y + \"/\" + Z; }",
         "S:8000000000000000000/1.2E19"},
        {"FUNCTION MAIN { X = 2000000000 * 2000000000; Y = 0 - X - X; Z = Y - X; RESULT = Y + \"/\" + Z; }",
         "S:-8000000000000000000/-1.2E19"},
        {"FUNCTION MAIN { X = 2000000000 * 2000000000; I = 0; WHILE I < 2 DO { X = X * 3; I = I + 1; } RESULT = X; }",
         "F:3.6E19"},
        // A float and an integer, either way round, in sums, products and comparisons.
        {"FUNCTION MAIN { X = 0; WHILE X < 2 DO X = X + 0.5; RESULT = X; }", "F:2"},
        {"FUNCTION MAIN { X = 1.5; Y = 2; X = Y - X; RESULT = X * Y; }", "F:1"},
        {"FUNCTION MAIN { X = 2.5; Y = 2; RESULT = (X > Y) + (Y = 2.0) + (X <> 2.5); }", "S:TrueTrueFalse"},
        // The target changes its kind: a text, a structure, a date, a Boolean's text.
        {"FUNCTION MAIN { X = \"ab\"; X = 1 + 2; RESULT = X + 1; }", "I:4"},
        {"FUNCTION MAIN { X = 5; X = X; Y = 7; X = Y; Y = 1; RESULT = X; }", "I:7"},
        {"FUNCTION MAIN { X = 1 < 2; Y = X; X = 3; RESULT = Y + X; }", "S:True3"},
        {"FUNCTION MAIN { X = NULL; Y = 1; X = Y + X; RESULT = X; }", "S:1"},
        {"FUNCTION MAIN { X = NULL; Y = 1; X = Y * X; RESULT = X; }", "N:"},
        {"FUNCTION MAIN { X = 1; Y = \"2\"; X = X + Y; RESULT = X; }", "S:12"},
        {"FUNCTION MAIN { X = 1; Y = \"2\"; X = X - Y; RESULT = X < Y; }", "S:True"},
        {"FUNCTION MAIN { X = 1; Y = X * Z; }", "error 4 1"},
        // A variable destroyed or made again by name between two runs of one assignment.
        {"FUNCTION MAIN {\n X = 1; I = 0; R = \"\";\n WHILE I < 3 DO {\n X = X + 1; R = R + X;\n D = DESTROY(X);\n"
         " X = I * 10; VARBYNAME(\"X\") = X + 5; I = I + 1; }\n RESULT = R + \"/\" + X; }",
         "S:2616/25"},
        {"FUNCTION MAIN {\n X = 1; I = 0;\n WHILE I < 3 DO {\n X = X + 1;\n IF I = 1 THEN D = DESTROY(X);\n I = I + 1; } }",
         "error 4 4"},
    };
    ExpectCases(cases);
}

TEST_F(CompiledTest, StepLimitEndsARunawayCountingLoop)
{
    // Every pass stores a number in place; the budget still ends the loop at its statement.
    stepLimit = 1000;
    const Outcome o = RunBoth(QStringLiteral("FUNCTION MAIN {\n I = 0;\n WHILE 1 DO\n  I = I + 1;\n}"));
    stepLimit = -1;
    ASSERT_FALSE(o.ok);
    EXPECT_EQ(o.kind, QStringLiteral("script"));
    EXPECT_TRUE(o.message.startsWith(QStringLiteral("Step limit reached"))) << o.message.toStdString();
    EXPECT_EQ(o.line, 4);
}

} // namespace qav::test

namespace qav::test {

TEST_F(CompiledTest, ConditionsAndBranchesOfEveryKind)
{
    // IF/ELSE over numbers, texts, Null, Empty and mixed kinds, taken and skipped, in a
    // function body run from its compiled form.
    static const Case cases[] = {
        {"FUNCTION F(A, B) { IF A < B THEN RESULT = A; ELSE RESULT = B; }\n"
         "FUNCTION MAIN { RESULT = F(1, 2) + \"/\" + F(2.5, 2) + \"/\" + F(\"b\", \"a\") + \"/\" + F(\"1\", 2); }",
         "S:1/2/a/1"},
        {"FUNCTION F(A) { IF A = NULL THEN RESULT = \"n\"; ELSE RESULT = A; }\n"
         "FUNCTION MAIN { RESULT = F(NULL) + F(0) + F(\"\") + F(X); }", "error 4 2"},
        {"FUNCTION F(A) { IF A THEN RESULT = 1; ELSE RESULT = 0; }\n"
         "FUNCTION MAIN { RESULT = F(1 < 2) + F(\"False\") + F(2.5) + F(0) + F(\"x\"); }", "variant"},
        {"FUNCTION F(A) { IF A THEN RESULT = 1; ELSE RESULT = 0; }\n"
         "FUNCTION MAIN { RESULT = \"\" + F(1 < 2) + F(\"False\") + F(2.5) + F(0); }", "S:1010"},
        {"FUNCTION F(A, B) { IF A > B THEN RESULT = A - B; ELSE IF A = B THEN RESULT = \"eq\"; ELSE RESULT = B - A; }\n"
         "FUNCTION MAIN { RESULT = F(5, 3) + \"/\" + F(3, 3) + \"/\" + F(1.5, 3) + \"/\" + F(NULL, 2); }",
         "S:2/eq/1.5/"},
        {"FUNCTION F(A) { IF A < 2 THEN RESULT = A; ELSE RESULT = F(A - 1) + F(A - 2); }\n"
         "FUNCTION MAIN { RESULT = F(15) + \"/\" + F(1.5) + \"/\" + F(\"3\"); }", "S:610/1.5/2"},
        // Texts and mixed kinds summed after the calls.
        {"FUNCTION F(A) { IF A < 1 THEN RESULT = \"x\"; ELSE RESULT = F(A - 1) + F(A - 1); }\n"
         "FUNCTION MAIN { RESULT = F(3); }", "S:xxxxxxxx"},
        {"FUNCTION F(A) { IF A < 1 THEN RESULT = NULL; ELSE RESULT = F(A - 1) * 2; }\n"
         "FUNCTION MAIN { RESULT = F(2); }", "N:"},
        {"FUNCTION F(A) { RESULT = A; }\nFUNCTION MAIN { X = F(1) < F(2); Y = F(2000000000) * F(2000000000);"
         " Z = F(Y) + F(Y) + F(Y); RESULT = X + \"/\" + Y + \"/\" + Z; }",
         "S:True/4000000000000000000/1.2E19"},
        {"FUNCTION F(A) { RESULT = A; }\nFUNCTION MAIN { X = F(\"a\") * F(2); }", "variant"},
        {"FUNCTION F(A) { RESULT = A; }\nFUNCTION MAIN {\n X = 1;\n X = F(1) / F(0); }", "variant"},
        // A skipped branch is read as the parser reads it: names are not looked up, a call
        // that does not fit its callee fails.
        {"FUNCTION MAIN {\n IF 1 THEN X = 1; ELSE X = NOSUCHF(1) + 1;\n RESULT = X; }", "I:1"},
        {"FUNCTION F(A) { RESULT = A; }\nFUNCTION MAIN { IF 1 THEN X = 1; ELSE X = F(1, 2); RESULT = X; }", "error 11 2"},
        {"FUNCTION F(A) { RESULT = A; }\nFUNCTION MAIN { IF 0 THEN X = F(1) + F(2); ELSE X = F(3); RESULT = X; }", "I:3"},
        // Taken branches of every shape: a block, a nested IF, an assignment failing on its line.
        {"FUNCTION F(A) { IF A < 1 THEN { RESULT = 1; } ELSE IF A < 2 THEN RESULT = 2; ELSE RESULT = A; }\n"
         "FUNCTION MAIN { RESULT = F(0) + F(1) + F(5); }", "I:8"},
        {"FUNCTION F(A) { IF A = \"a\" THEN RESULT = A + A; ELSE RESULT = \"-\" + A; }\n"
         "FUNCTION MAIN { RESULT = F(\"a\") + F(\"b\") + F(NULL); }", "S:aa-b-"},
        {"FUNCTION F(A) { IF NULL < A THEN RESULT = 1; ELSE RESULT = 0; }\n"
         "FUNCTION MAIN { RESULT = \"\" + F(1) + F(-1) + F(\"\") + F(NULL); }", "S:1000"},
        {"FUNCTION F(A) {\n IF A < 2 THEN\n RESULT = NOSUCH + 1;\n ELSE RESULT = F(A - 1); }\n"
         "FUNCTION MAIN { RESULT = F(3); }", "error 4 3"},
    };
    ExpectCases(cases);
}

namespace {

// Components a member site may keep, with the changes a test makes between calls.
struct MemberWorld {
    std::unique_ptr<TQAVTestBox> box = std::make_unique<TQAVTestBox>(QStringLiteral("BOX"));
    std::unique_ptr<TQAVTestBox> other;
    TQAVTestPanel panel{QStringLiteral("PANEL")};
    TQAVList* scope = nullptr;
    TQAVRef* Ref(const char* name) const
    {
        TQAVObject* o = scope->FindLocal(QString::fromLatin1(name));
        return o ? o->AsRef() : nullptr;
    }
};

struct MemberStep {
    const char* call;                          // the function called
    std::function<void(MemberWorld&)> before;  // what changes before the call (may be empty)
};

struct MemberCase {
    const char* what;
    const char* program;
    std::vector<MemberStep> steps;
    std::vector<std::string> expected; // Describe() of each call, then "box/panel" widths
};

} // namespace

class MemberSiteTest : public CompiledTest {
protected:
    // The calls of c in one interpreter (the module loaded once, so its sites keep what they
    // found), E and P referring to the box and the panel.
    std::vector<Outcome> Steps(const MemberCase& c, bool compiled, std::string& widths)
    {
        interp.reset();
        MemberWorld w;
        Interp().CompileExpressions = compiled;
        w.scope = Interp().ModuleScope();
        w.scope->Add(new TQAVRef(QStringLiteral("E"), w.box.get()));
        w.scope->Add(new TQAVRef(QStringLiteral("P"), &w.panel));
        AddModule(1, QString::fromUtf8(c.program));
        std::vector<Outcome> out;
        for (const MemberStep& s : c.steps) {
            if (s.before)
                s.before(w);
            out.push_back(Call(QString::fromLatin1(s.call)));
        }
        widths = (w.box ? std::to_string(w.box->Width()) : std::string("-")) + "/" + std::to_string(w.panel.Width());
        interp.reset(); // before the components go
        return out;
    }
    void Expect(const MemberCase& c)
    {
        std::string parsedWidths, compiledWidths;
        const std::vector<Outcome> parsed = Steps(c, false, parsedWidths);
        const std::vector<Outcome> compiled = Steps(c, true, compiledWidths);
        std::vector<std::string> shown;
        for (std::size_t i = 0; i < compiled.size(); ++i) {
            const Outcome& p = parsed[i];
            const Outcome& o = compiled[i];
            EXPECT_EQ(o.ok, p.ok) << c.what << " call " << i;
            EXPECT_EQ(Shown(o.value), Shown(p.value)) << c.what << " call " << i;
            EXPECT_EQ(o.kind, p.kind) << c.what << " call " << i;
            EXPECT_EQ(o.code, p.code) << c.what << " call " << i;
            EXPECT_EQ(o.line, p.line) << c.what << " call " << i;
            EXPECT_EQ(o.message, p.message) << c.what << " call " << i;
            shown.push_back(Describe(o));
        }
        EXPECT_EQ(compiledWidths, parsedWidths) << c.what;
        shown.push_back(compiledWidths);
        EXPECT_EQ(shown, c.expected) << c.what;
    }
};

// A member site keeps the property it found only while its name stands for the same living
// object of the same class: every change between two calls of the same sites reads as the
// parser reads it.
TEST_F(MemberSiteTest, KeptMemberFollowsItsObject)
{
    const char* loop =
        "FUNCTION MAIN {\n I = 0;\n WHILE I < 3 DO {\n  E.WIDTH = E.WIDTH + STRLENGTH(\"ab\");\n  I = I + 1; }\n"
        " RESULT = E.WIDTH;\n}\n"
        "FUNCTION DROP { D = DESTROY(E); }\n"
        "FUNCTION REPOINT { E = P; }";
    const MemberCase cases[] = {
        {"the object destroyed", loop,
         {{"MAIN", {}}, {"MAIN", [](MemberWorld& w) { w.box.reset(); }}},
         {"I:16", "error 4 4", "-/100"}},
        {"pointed at an object of another class", loop,
         {{"MAIN", {}}, {"MAIN", [](MemberWorld& w) { w.Ref("E")->Target = &w.panel; }}},
         {"I:16", "I:106", "16/106"}},
        {"pointed at a new object of the same class, made where the old one was", loop,
         {{"MAIN", {}},
          {"MAIN",
           [](MemberWorld& w) {
               w.box.reset();
               w.box = std::make_unique<TQAVTestBox>(QStringLiteral("BOX"), 40);
               w.Ref("E")->Target = w.box.get();
           }}},
         {"I:16", "I:46", "46/100"}},
        // E = P gives E the value of P (a reference to a component is no component itself).
        {"assigned to by the script", loop,
         {{"MAIN", {}}, {"REPOINT", {}}, {"MAIN", {}}},
         {"I:16", "E:", "I:22", "22/100"}},
        {"destroyed", loop, {{"MAIN", {}}, {"DROP", {}}, {"MAIN", {}}}, {"I:16", "E:", "error 4 4", "16/100"}},
        {"destroyed and made again for another object", loop,
         {{"MAIN", {}},
          {"DROP", {}},
          {"MAIN", [](MemberWorld& w) { w.scope->Add(new TQAVRef(QStringLiteral("E"), &w.panel)); }}},
         {"I:16", "E:", "I:106", "16/106"}},
        {"a name bound over it in a call's scope",
         "FUNCTION F(%E) { RESULT = E.WIDTH; }\n"
         "FUNCTION MAIN {\n I = 0; R = \"\";\n WHILE I < 2 DO {\n  E.WIDTH = E.WIDTH + 1;\n  R = R + F(P) + \"/\";\n"
         "  I = I + 1; }\n RESULT = R + E.WIDTH;\n}",
         {{"MAIN", {}}}, {"S:100/100/12", "12/100"}},
        {"a write out of the property's range",
         "FUNCTION MAIN {\n I = 0; X = 1;\n WHILE I < 3 DO {\n  E.WIDTH = E.WIDTH + X;\n  X = 3000000000; I = I + 1; }\n}",
         {{"MAIN", {}}, {"MAIN", {}}}, {"other", "other", "12/100"}},
        {"a text written to a number property",
         "FUNCTION MAIN {\n E.WIDTH = E.WIDTH\n + \"x\";\n}", {{"MAIN", {}}, {"MAIN", {}}}, {"variant", "variant", "10/100"}},
        {"a read-only property written",
         "FUNCTION MAIN {\n R = E.FIXED;\n E.FIXED = E.FIXED + 1;\n}", {{"MAIN", {}}, {"MAIN", {}}},
         {"other", "other", "10/100"}},
        {"the target's own name on the left of its right side",
         "FUNCTION MAIN {\n I = 0;\n WHILE I < 3 DO {\n  E.WIDTH = e.width - 1;\n  E.WIDTH = E.WIDTH * 2 + P.WIDTH;\n"
         "  P.WIDTH = E.WIDTH / 4;\n  I = I + 1; }\n RESULT = E.WIDTH;\n}",
         {{"MAIN", {}}, {"MAIN", {}}}, {"I:592", "I:6726", "6726/1682"}},
        {"an operand failing beside the target's own name",
         "FUNCTION MAIN {\n I = 0; X = 1;\n WHILE I < 3 DO {\n  E.WIDTH = E.WIDTH *\n X;\n  X = \"a\"; I = I + 1; }\n}",
         {{"MAIN", {}}, {"MAIN", {}}}, {"variant", "variant", "10/100"}},
        {"an operand destroyed beside the target's own name",
         "FUNCTION MAIN {\n I = 0; X = 1;\n WHILE I < 3 DO {\n  E.WIDTH = E.WIDTH +\n X;\n  D = DESTROY(X); I = I + 1; }\n}",
         {{"MAIN", {}}, {"MAIN", {}}}, {"error 4 5", "error 4 5", "12/100"}},
        {"a text property read and written", "FUNCTION MAIN {\n P.CAPTION = P.CAPTION + \"ab\";\n RESULT = P.CAPTION;\n}",
         {{"MAIN", {}}, {"MAIN", {}}}, {"S:ab", "S:abab", "10/100"}},
    };
    for (const MemberCase& c : cases)
        Expect(c);
}

} // namespace qav::test

namespace qav::test {

namespace {
// The module text STRLENGTH puts in place of module 1 while a function of it runs.
QString gReplacement;
TQAVObject* ReplacingParsed(TInterpretator& in)
{
    ScriptValue v;
    if (!OneArgument(in, v))
        return nullptr;
    in.Runtime().ProgManager.ReplaceModule(1, ModuleText(gReplacement));
    return NewResult(v);
}
} // namespace

TEST_F(CompiledTest, CallSiteLetsGoOfItsCalleeWhenTheModuleIsReplacedMeanwhile)
{
    // The loop's call site runs the callee it resolved until the module is replaced under
    // the running function: from then on it calls the new module's function, or fails on
    // its new declaration.
    BuiltinOverride replacing("STRLENGTH", ReplacingParsed);
    const QString program = QStringLiteral(
        "FUNCTION G(X) { RESULT = X + 1; }\n"
        "FUNCTION MAIN { I = 0; R = \"\"; WHILE I < 5 DO {\n R = R + G(I) + \",\";\n"
        " IF I = 2 THEN R = R + STRLENGTH(\"r\") + \",\"; I = I + 1; } RESULT = R; }");
    const Case cases[] = {
        {"FUNCTION G(X) { RESULT = X * 10; }\nFUNCTION MAIN { RESULT = 0; }", "S:1,2,3,r,30,40,"},
        {"FUNCTION G(X, Y) { RESULT = X; }\nFUNCTION MAIN { RESULT = 0; }", "error 12 3"},
        {"FUNCTION G(%X) { X = X + 100; RESULT = X; }\nFUNCTION MAIN { RESULT = 0; }", "S:1,2,3,r,103,"},
        {"FUNCTION H(X) { RESULT = X; }\nFUNCTION MAIN { RESULT = 0; }", "error 9 3"},
    };
    ExpectCasesReplacing(program, cases, gReplacement);
}

TEST_F(CompiledTest, ErrorInsideARepeatedCallKeepsLineLexemAndCallStack)
{
    // The callee has run before from the same call site (its scope kept) when it fails.
    const QString program = QStringLiteral(
        "FUNCTION G(X, Y) {\n IF X = 3 THEN\n  RESULT = X + (Y +\n NOSUCH);\n ELSE RESULT = X;\n}\n"
        "FUNCTION DOWN(N, B) { IF N > 0 THEN RESULT = DOWN(N - 1, B) + 1; ELSE RESULT = G(B, \"y\"); }\n"
        "FUNCTION MAIN { I = 0; WHILE I < 5 DO\n I = I + G(I, \"t\" + I) * 0 + 1;\n RESULT = I; }\n"
        "FUNCTION AGAIN { R = DOWN(2, 1) + G(1, 0); RESULT = R + DOWN(3, 3); }");
    for (const bool compiled : {true, false}) {
        interp.reset();
        Interp().CompileExpressions = compiled;
        AddModule(1, program);
        for (int round = 0; round < 2; ++round) {
            const Outcome o = Call(QStringLiteral("MAIN"));
            ASSERT_FALSE(o.ok);
            EXPECT_EQ(o.code, 4);
            EXPECT_EQ(o.line, 4);
            EXPECT_TRUE(o.message.endsWith(QStringLiteral(": NOSUCH"))) << o.message.toStdString();
            EXPECT_EQ(rt->CallStackText,
                      QStringLiteral(" Модуль , Функция:MAIN\r\n Модуль , Функция:G(\"3\",\"t3\")\r\n")) << compiled;
            EXPECT_TRUE(rt->CallFrames.empty());
        }
        // A recursion that ran to its bottom before fails there: every level as passed.
        const Outcome o = Call(QStringLiteral("AGAIN"));
        ASSERT_FALSE(o.ok);
        EXPECT_EQ(o.line, 4);
        EXPECT_EQ(rt->CallStackText.toStdString(), QStringLiteral(" Модуль , Функция:AGAIN\r\n Модуль , Функция:DOWN(\"3\",\"3\")\r\n"
                                                    " Модуль , Функция:DOWN(\"2\",\"3\")\r\n Модуль , Функция:DOWN(\"1\",\"3\")\r\n"
                                                    " Модуль , Функция:DOWN(\"0\",\"3\")\r\n"
                                                    " Модуль , Функция:G(\"3\",\"y\")\r\n").toStdString())
            << compiled;
        EXPECT_TRUE(rt->CallFrames.empty());
    }
}

TEST_F(CompiledTest, RepeatedReferenceCallsAsTheParserReadsThem)
{
    static const Case cases[] = {
        // Each call writes the variable it was given; a variable freed by a later argument
        // is passed as none; a new variable of the name is a new one.
        {"FUNCTION TWO(%A, B) { RESULT = \"[\" + A + \"]\" + B; A = A + 10; }\n"
         "FUNCTION KILLIF(N) { IF N = 2 THEN D = DESTROY(X); RESULT = N; }\n"
         "FUNCTION MAIN { R = \"\"; I = 0; WHILE I < 4 DO { X = I; R = R + TWO(X, KILLIF(I)) + \"/\" + NVL(VARBYNAME(\"X\"), \"-\") + \",\";\n"
         " I = I + 1; } RESULT = R; }", "S:[0]0/10,[1]1/11,[]2/-,[3]3/13,"},
        // References to a caller's argument and local, down a recursion run twice.
        {"FUNCTION DOWN(%S, N) { S = S + N; IF N > 0 THEN { L = 0; RESULT = DOWN(L, N - 1) + L; } ELSE RESULT = 0; }\n"
         "FUNCTION MAIN { T = 0; A = DOWN(T, 3); B = DOWN(T, 4); RESULT = A + \"/\" + B + \"/\" + T; }", "S:3/6/7"},
        // Two references to one variable.
        {"FUNCTION SWAP(%A, %B) { T = A; A = B; B = T; RESULT = A + B; }\n"
         "FUNCTION MAIN { X = 1; Y = 2; R = \"\"; I = 0; WHILE I < 3 DO { R = R + SWAP(X, Y) + SWAP(X, X) + X + Y + \",\"; I = I + 1; }\n"
         " RESULT = R; }", "S:3421,3212,3421,"},
    };
    ExpectCases(cases);

    // A failure inside the third call: the call stack shows the reference as passed, and
    // the caller's variable keeps what the callee wrote.
    const QString program = QStringLiteral(
        "FUNCTION ADD(%S, N) { S = S + N;\n IF N = 3 THEN RESULT = S + NOSUCH; ELSE RESULT = S; }\n"
        "FUNCTION MAIN { T = 10; I = 1; R = \"\"; WHILE I < 5 DO { R = R + ADD(T, I) + \",\"; I = I + 1; } RESULT = R; }\n"
        "FUNCTION SHOW { RESULT = T; }");
    for (const bool compiled : {true, false}) {
        interp.reset();
        Interp().CompileExpressions = compiled;
        AddModule(1, program);
        const Outcome o = Call(QStringLiteral("MAIN"));
        ASSERT_FALSE(o.ok);
        EXPECT_EQ(o.code, 4);
        EXPECT_EQ(o.line, 2);
        EXPECT_EQ(rt->CallStackText.toStdString(),
                  QStringLiteral(" Модуль , Функция:MAIN\r\n Модуль , Функция:ADD(\"13\",\"3\")\r\n").toStdString())
            << compiled;
        EXPECT_TRUE(rt->CallFrames.empty());
        EXPECT_TRUE(rt->CallArgs.empty());
        EXPECT_EQ(Shown(Call(QStringLiteral("SHOW")).value), "I:16") << compiled;
    }
}

TEST_F(CompiledTest, RepeatedCallsByValuePassReferencesOn)
{
    static const Case cases[] = {
        // A function called by value again and again passes its argument and the caller's
        // variable on by reference: the writes reach both, and its scope is each call's own.
        {"FUNCTION BUMP(%X, %T) { X = X + 1; T = T + X; }\n"
         "FUNCTION F(N) { BUMP(N, GLOBALVARS.T); RESULT = N; }\n"
         "FUNCTION MAIN { GLOBALVARS.T = 0; R = \"\"; I = 0; WHILE I < 3 DO { R = R + F(I * 10) + \",\"; I = I + 1; }\n"
         " RESULT = R + GLOBALVARS.T; }", "S:1,11,21,33"},
        {"FUNCTION SET(%X, V) { X = V; }\n"
         "FUNCTION F(N) { SET(A, N * 2); RESULT = A + N; }\n"
         "FUNCTION MAIN { A = 0; RESULT = F(1) + \"/\" + F(2) + \"/\" + F(3) + \"/\" + A; }", "S:3/6/9/6"},
        {"FUNCTION SET(%X, V) { X = V; }\n"
         "FUNCTION F(N) { L = 0; SET(L, N * 2); RESULT = L + N + ISVAREXISTS(L); }\n"
         "FUNCTION MAIN { A = 5; RESULT = F(1) + \"/\" + F(2) + \"/\" + F(3) + \"/\" + A; }", "S:3True/6True/9True/5"},
    };
    ExpectCases(cases);
}

TEST_F(CompiledTest, TargetDestroyedOrMadeByTheCallsOfItsRightSide)
{
    // The target is found again after the calls: destroyed, made again or made anew there.
    static const Case cases[] = {
        {"FUNCTION KILL { D = DESTROY(X); RESULT = 5; }\nFUNCTION MAIN { X = 1; X = KILL + KILL; RESULT = X; }",
         "I:10"},
        {"FUNCTION KILL { D = DESTROY(X); RESULT = 5; }\nFUNCTION MAIN { X = \"a\"; X = KILL * 2; RESULT = X; }",
         "I:10"},
        {"FUNCTION REMAKE { D = DESTROY(X); VARBYNAME(\"X\") = 7; X = \"new\"; RESULT = 2; }\n"
         "FUNCTION MAIN { X = 1; Y = X; X = REMAKE + REMAKE; RESULT = X + \"/\" + Y; }", "S:4/1"},
        {"FUNCTION ONE { X = 9; RESULT = 1; }\nFUNCTION MAIN { Y = ONE + ONE; W = ONE < 4; RESULT = Y + W; }",
         "S:2True"},
        {"FUNCTION GLOB { GLOBALVARS.G = 4; RESULT = 1; }\nFUNCTION MAIN { G = GLOB + GLOB; RESULT = G; }", "I:2"},
        // The target is a reference argument: the call writes the caller's variable.
        {"FUNCTION SET(%A) { A = 5; }\nFUNCTION ONE { RESULT = 1; }\n"
         "FUNCTION F(%A) { A = ONE + ONE; }\nFUNCTION MAIN { X = 0; F(X); RESULT = X; }", "I:2"},
        {"FUNCTION KILL { D = DESTROY(X); RESULT = 5; }\nFUNCTION MAIN { X = 1; X = KILL + X; RESULT = X; }",
         "error 4 2"},
        // Targets other than a plain variable: a structure and its member.
        {"FUNCTION F(A) { RESULT = A; }\nFUNCTION MAIN {\n SETSTRUCTPARAMS(S, \"A\", 1);\n S = F(1) +\n F(2);\n"
         " RESULT = S.A; }", "I:1"},
        {"FUNCTION F(A) { RESULT = A; }\nFUNCTION MAIN {\n SETSTRUCTPARAMS(S, \"A\", 1);\n S.A = F(1) +\n F(2);\n"
         " RESULT = S.A; }", "I:3"},
    };
    ExpectCases(cases);
}

TEST_F(CompiledTest, CallsIntoKeptScopesAtTheEdgesOfTheirValues)
{
    static const Case cases[] = {
        // Sums of calls stored into the target: an Integer overflow gives a Float, texts and
        // Null take the general way.
        {"FUNCTION F(N) { RESULT = N; }\n"
         "FUNCTION MAIN { X = 1; X = F(4611686018427387904) + F(4611686018427387904); RESULT = X > 9.2E18; }",
         "S:True"},
        {"FUNCTION F(N) { RESULT = N; }\nFUNCTION MAIN { X = 1; X = F(NULL) + F(1); RESULT = X; }", "N:"},
        {"FUNCTION F(N) { RESULT = N; }\n"
         "FUNCTION MAIN { X = \"t\"; X = F(\"a\") + F(1); Y = F(3) - F(\"1\"); RESULT = X + Y; }", "S:a12"},
        {"FUNCTION F(N) { RESULT = N; }\nFUNCTION MAIN { X = 2; X = F(X) * F(X); X = F(X) * F(1.5); RESULT = X; }",
         "F:6"},
        // A comparison passed by value is its text in the kept scope, each call.
        {"FUNCTION F(B) { RESULT = B + \"/\"; }\n"
         "FUNCTION MAIN { I = 0; R = \"\"; WHILE I < 3 DO { R = R + F(I < 1); I = I + 1; } RESULT = R; }",
         "S:True/False/False/"},
        // EXIT inside a call: the next calls from the same site start afresh.
        {"FUNCTION F(N) { RESULT = N; IF N = 1 THEN EXIT; RESULT = N * 10; }\n"
         "FUNCTION MAIN { I = 0; R = \"\"; WHILE I < 3 DO { R = R + F(I) + \",\"; I = I + 1; } RESULT = R; }",
         "S:0,1,20,"},
        // An argument written by name in one call (DESTROY reaches only the module's names):
        // the next call's arguments are its own.
        {"FUNCTION F(N) { IF N = 1 THEN { D = DESTROY(N); VARBYNAME(\"N\") = \"x\"; } RESULT = N + F2(N); }\n"
         "FUNCTION F2(M) { RESULT = M; }\n"
         "FUNCTION MAIN { I = 0; R = \"\"; WHILE I < 3 DO { R = R + F(I) + \",\"; I = I + 1; } RESULT = R; }",
         "S:0,xx,4,"},
        // A recursion through one call site, each level its own scope.
        {"FUNCTION S(N) { IF N = 0 THEN RESULT = 0; ELSE { K = N; RESULT = S(N - 1) + K; RESULT = RESULT + 0 * K; } }\n"
         "FUNCTION MAIN { RESULT = S(5) + S(3); }", "I:21"},
        // RESULT made a structure, or DESTROY asked of it, in one call: the next call's
        // RESULT is its own.
        {"FUNCTION F(N) { RESULT = N; IF N = 1 THEN SETSTRUCTPARAMS(RESULT, \"A\", 5);\n"
         " IF N = 2 THEN D = DESTROY(RESULT); }\n"
         "FUNCTION MAIN { I = 0; R = \"\"; WHILE I < 4 DO { R = R + F(I) + \",\"; I = I + 1; } RESULT = R; }",
         "S:0,1,2,3,"},
    };
    ExpectCases(cases);
}

TEST_F(CompiledTest, CalleeReplacingItsOwnModuleInsideARecursion)
{
    // The module is replaced from inside the callee run from a call site it resolved: the
    // levels below call the new function, the levels above go on in the old text.
    BuiltinOverride replacing("STRLENGTH", ReplacingParsed);
    const QString program = QStringLiteral(
        "FUNCTION G(N) { IF N = 2 THEN X = STRLENGTH(\"r\");\n"
        " IF N > 0 THEN RESULT = G(N - 1) + \"<\" + N; ELSE RESULT = \"z\"; }\n"
        "FUNCTION MAIN { R = G(1) + \",\"; R = R + G(4) + \",\"; RESULT = R + G(1); }");
    const Case cases[] = {
        {"FUNCTION G(N) { RESULT = \"new\" + N; }\nFUNCTION MAIN { RESULT = 0; }", "S:z<1,new1<2<3<4,new1"},
        {"FUNCTION G(N, M) { RESULT = N; }\nFUNCTION MAIN { RESULT = 0; }", "error 12 2"},
        // A reference argument takes one variable name, which N - 1 is not.
        {"FUNCTION G(%N) { N = N + 100; RESULT = N; }\nFUNCTION MAIN { RESULT = 0; }", "error 12 2"},
    };
    ExpectCasesReplacing(program, cases, gReplacement);
}

TEST_F(CompiledTest, BudgetsAcrossRepeatedCallsAndSkippedBranchesWithCalls)
{
    // A loop calling one function from one site, whose branches not taken hold calls: each
    // step budget and nesting limit ends the run at the same statement both ways.
    const QString program = QStringLiteral(
        "FUNCTION H(N) {\n RESULT = N + 1;\n}\n"
        "FUNCTION G(N) {\n IF N > 1 THEN\n  X = H(N) + (H(1));\n ELSE\n  X = H(N) * H(2);\n RESULT = X;\n}\n"
        "FUNCTION MAIN {\n I = 0;\n S = 0;\n WHILE I < 4 DO {\n  S = S + G(I);\n  I = I + 1;\n }\n RESULT = S;\n}");
    QSet<int> lines;
    EXPECT_GT(StepLimitsReached(program, 90, "I:20", &lines), 0);
    EXPECT_TRUE(lines.contains(6) && lines.contains(8) && lines.contains(15)) << lines.size();
    ExpectNestingLimits(program, 14, "I:20");
}

TEST_F(CompiledTest, StepLimitEndsInsideACompiledIfAtItsLine)
{
    // A recursion whose every call runs one IF: each budget ends the run at the statement the
    // parser ends it at, the same line both ways.
    const QString program = QStringLiteral(
        "FUNCTION F(N) {\n IF N < 2 THEN\n  RESULT = N;\n ELSE\n  RESULT = F(N - 1) + F(N - 2);\n}\n"
        "FUNCTION MAIN {\n RESULT = F(6);\n}");
    QSet<int> lines;
    EXPECT_GT(StepLimitsReached(program, 140, "I:8", &lines), 0);
    // Budgets end on the IF, in either branch and on the body's "}".
    EXPECT_TRUE(lines.contains(2) && lines.contains(3) && lines.contains(5)) << lines.size();
}

TEST_F(CompiledTest, NestingLimitInsideBranchesOfARecursion)
{
    // Calls in both branches, and a skipped branch at the limit: the run ends at the same
    // depth with the same error both ways.
    const QString program = QStringLiteral(
        "FUNCTION F(N) {\n IF N < 1 THEN\n  RESULT = 0;\n ELSE\n  RESULT = F(N - 1) + ((1));\n}\n"
        "FUNCTION G(N) {\n IF N > 0 THEN\n  RESULT = G(N - 1) + 1;\n ELSE\n  RESULT = (((F(0))));\n}\n"
        "FUNCTION MAIN {\n RESULT = F(3) + G(3);\n}");
    ExpectNestingLimits(program, 40, "I:6");
}

TEST_F(CompiledTest, DebuggerSeesEachStatementOfARecursionOnItsLine)
{
    const QString program = QStringLiteral(
        "FUNCTION F(N) {\n IF N < 2 THEN\n  RESULT = N;\n ELSE\n  RESULT = F(N - 1) + F(N - 2);\n}\n"
        "FUNCTION MAIN {\n RESULT = F(3);\n}");
    LineRecorder parsed, compiled;
    EXPECT_EQ(Describe(RunWithHook(program, false, parsed)), "I:2");
    EXPECT_EQ(Describe(RunWithHook(program, true, compiled)), "I:2");
    const QList<int>& seen = parsed.lines;
    EXPECT_EQ(compiled.lines, seen);
    // MAIN's statement, then each call's IF, its taken branch and its "}".
    EXPECT_EQ(seen.mid(0, 5), (QList<int>{8, 2, 5, 2, 5}));
    EXPECT_EQ(seen.count(3), 3);
}

} // namespace qav::test
