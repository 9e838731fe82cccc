// Expressions run from their compiled form: the same results, errors, lines and lexems as
// when every expression is read from its lexems, and names found as they stand at each run.
#include "script_fixture.h"

namespace qav::test {

namespace {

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
        AddModule(1, program);
        return Call(QStringLiteral("MAIN"));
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
};

struct Case {
    const char* program;
    const char* expected; // Shown() of RESULT, or "error <code> <line>", or "variant"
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
    for (const Case& c : cases)
        EXPECT_EQ(Describe(RunBoth(QString::fromUtf8(c.program))), c.expected) << c.program;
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
    for (const Case& c : cases)
        EXPECT_EQ(Describe(RunBoth(QString::fromUtf8(c.program))), c.expected) << c.program;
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
    for (const Case& c : cases)
        EXPECT_EQ(Describe(RunBoth(QString::fromUtf8(c.program))), c.expected) << c.program;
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
    TInterpretator& in = Interp(0);
    rt->ProgManager.AddTextModule(ModuleText(QStringLiteral("FUNCTION F { RESULT = 1 + 2; }")));
    EXPECT_EQ(Shown(Call(QStringLiteral("F"), 0).value), "I:3");
    EXPECT_EQ(Shown(Call(QStringLiteral("F"), 0).value), "I:3");
    // The same shape at the same places: nothing of the old module's compiled form is used.
    rt->ProgManager.AddTextModule(ModuleText(QStringLiteral("FUNCTION F { RESULT = 1 * 5; }")));
    EXPECT_EQ(Shown(Call(QStringLiteral("F"), 0).value), "I:5");
    (void)in;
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
    for (const Case& c : cases) {
        const Outcome o = RunBoth(QString::fromUtf8(c.program));
        EXPECT_EQ(Describe(o), c.expected) << c.program;
    }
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
    for (const Case& c : cases) {
        const Outcome o = RunBoth(QString::fromUtf8(c.program));
        EXPECT_EQ(Describe(o), c.expected) << c.program;
    }
}

TEST_F(CompiledTest, RunawayRecursionInACallStatementEndsAtTheSameDepth)
{
    const QString programs[] = {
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

TEST_F(CompiledTest, RunawayRecursionInAnExpressionEndsAtTheSameDepth)
{
    const QString program = QStringLiteral(
        "FUNCTION R(N) { GLOBALVARS.DEPTH = N; RESULT = 1 + R(N + 1); }\nFUNCTION MAIN { RESULT = R(0); }");
    const QString parsed = DepthReached(program, 50, false);
    EXPECT_FALSE(parsed.isEmpty());
    EXPECT_EQ(DepthReached(program, 50, true), parsed);
}

TEST_F(CompiledTest, CallSiteFollowsAReplacedModule)
{
    TInterpretator& in = Interp(0);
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
    (void)in;
}

} // namespace qav::test
