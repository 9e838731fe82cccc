#include "script_fixture.h"

using namespace qav;
using namespace qav::test;

namespace {

struct ExprCase {
    const char* expr;
    const char* expected; // Shown() of RESULT
};

class ExpressionTest : public ScriptTest, public ::testing::WithParamInterface<ExprCase> {};

TEST_P(ExpressionTest, ResultOfExpression)
{
    const ExprCase& c = GetParam();
    const Outcome o = Run(QStringLiteral("FUNCTION MAIN {\r\n RESULT = %1;\r\n}\r\n").arg(QString::fromUtf8(c.expr)));
    ASSERT_TRUE(o.ok) << c.expr << ": " << o.message.toStdString();
    EXPECT_EQ(Shown(o.value), c.expected) << c.expr;
}

INSTANTIATE_TEST_SUITE_P(Values, ExpressionTest, ::testing::Values(
    ExprCase{"1 + 2 * 3", "I:7"},
    ExprCase{"(1 + 2) * 3", "I:9"},
    ExprCase{"7 % 3", "I:1"},
    ExprCase{"7 / 2", "F:3.5"},
    ExprCase{"6 / 2", "F:3"},
    ExprCase{"2 ^ 3", "F:8"},
    ExprCase{"\"A\" + 1", "S:A1"},
    ExprCase{"1 + \"2\"", "S:12"},
    ExprCase{"5 + NULL", "S:5"},
    ExprCase{"NULL + 5", "N:"},
    ExprCase{"\"5\" - 2", "I:3"},
    ExprCase{"-\"5\"", "I:-5"},
    ExprCase{"NULL = 0", "S:True"},
    ExprCase{"NULL = \"\"", "S:True"},
    ExprCase{"NULL = NULL", "S:True"},
    ExprCase{"1 < 2", "S:True"},
    ExprCase{"2 <= 1", "S:False"},
    ExprCase{"\"abc\" <> \"abd\"", "S:True"},
    ExprCase{"\"10\" = 10", "S:True"},
    ExprCase{"TRUE", "S:True"},
    ExprCase{"TRUE = \"True\"", "S:True"},
    ExprCase{"5 OR 0", "I:5"},
    ExprCase{"0 AND 1", "I:0"},
    ExprCase{"1 AND 2", "S:True"},
    ExprCase{"0 OR 0", "S:False"},
    ExprCase{"NOT 0", "S:True"},
    ExprCase{"1 > 0 AND 2 < 3", "S:True"},
    ExprCase{"$1F", "I:31"},
    ExprCase{"1.5 * 2", "F:3"},
    ExprCase{"0.1 + 0.2", "F:0.3"},
    ExprCase{"1E20 * 1", "F:1E20"},
    ExprCase{"3000000000", "F:3000000000"},
    ExprCase{"\"a\"\"b\"", "S:a\"b"},
    ExprCase{"+3", "I:3"},
    ExprCase{"-(2 + 3)", "I:-5"},
    ExprCase{"9223372036854775807 + 1", "F:9.22337203685478E18"}
));

struct ErrCase {
    const char* program; // a whole program part
    int code;
    int line;
};

class ErrorTest : public ScriptTest, public ::testing::WithParamInterface<ErrCase> {};

TEST_P(ErrorTest, CodeAndLine)
{
    const ErrCase& c = GetParam();
    const Outcome o = Run(QString::fromUtf8(c.program));
    ASSERT_FALSE(o.ok) << c.program;
    EXPECT_EQ(o.kind.toStdString(), "script") << c.program << " " << o.message.toStdString();
    EXPECT_EQ(o.code, c.code) << c.program << " " << o.message.toStdString();
    EXPECT_EQ(o.line, c.line) << c.program << " " << o.message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Errors, ErrorTest, ::testing::Values(
    ErrCase{"FUNCTION MAIN {\n X = 1\n Y = 2;\n}", 2, 3},
    ErrCase{"FUNCTION MAIN {\n X = (1 + 2;\n}", 1, 2},
    ErrCase{"FUNCTION MAIN {\n X = Y + 1;\n}", 4, 2},
    ErrCase{"FUNCTION MAIN {\n IF 1 X = 2;\n}", 8, 2},
    ErrCase{"FUNCTION MAIN {\n WHILE 0 X = 2;\n}", 14, 2},
    ErrCase{"FUNCTION MAIN {\n X = 2 ^ 3 ^ 2;\n}", 2, 2},
    ErrCase{"FUNCTION MAIN {\n A = 1; B = 1; C = 1;\n X = A = B = C;\n}", 2, 3},
    ErrCase{"FUNCTION MAIN {\n X = 1;\n THEN;\n}", 0, 3},
    ErrCase{"FUNCTION MAIN {\n X = NOT NOT 1;\n}", 0, 2},
    ErrCase{"FUNCTION MAIN {\n X = 1;\n", 0, 3},
    ErrCase{"FUNCTION MAIN {\n X = \"abc;\n}", 0, 2},
    ErrCase{"FUNCTION MAIN {\n X = 1; /* open\n}", 0, 3},
    ErrCase{"FUNCTION MAIN X = 1;", 5, 1},
    ErrCase{"FUNCTION MAIN {\n X = 1;\nFUNCTION F {\n}", 6, 3},
    ErrCase{"FUNCTION MAIN {\n X = 1 # 2;\n}", 0, 2},
    ErrCase{"FUNCTION MAIN {\n F(1);\n}\nFUNCTION F(A, B) { }", 12, 2},
    ErrCase{"FUNCTION MAIN {\n F(1, 2, 3);\n}\nFUNCTION F(A, B) { }", 11, 2},
    ErrCase{"FUNCTION MAIN {\n G;\n}\nFUNCTION G(A) { }", 12, 2},
    ErrCase{"FUNCTION MAIN {\n G();\n}\nFUNCTION G { }", 2, 2},
    ErrCase{"FUNCTION MAIN {\n INC(5);\n}\nFUNCTION INC(%X) { X = X + 1; }", 17, 2},
    ErrCase{"FUNCTION MAIN {\n INC(Q);\n}\nFUNCTION INC(%X) { X = X + 1; }", 4, 2},
    ErrCase{"FUNCTION MAIN {\n SUBSTR(1);\n}", 0, 2},
    ErrCase{"FUNCTION F(A {\n}", 11, 0}
));

TEST_F(ScriptTest, ErrorTextCarriesLineAndLexem)
{
    const Outcome o = Run(QStringLiteral("FUNCTION MAIN {\n\n\n\n\n\n\n\n\n\n A = 1\n X = 2;\n}"));
    ASSERT_FALSE(o.ok);
    EXPECT_EQ(o.message, QStringLiteral("Missing \";\"\r\nОшибка в строке 12\r\nперед оператором или переменной: X"));
}

TEST_F(ScriptTest, UnknownErrorCode)
{
    EXPECT_EQ(InterpretErrorText(31), QStringLiteral("Unknown Error"));
    EXPECT_EQ(InterpretErrorText(-1), QStringLiteral("Unknown Error"));
    EXPECT_EQ(InterpretErrorText(12), QStringLiteral("Wrong function arguments count"));
}

struct ProgramCase {
    const char* what;
    const char* program; // a whole program part
    const char* result;  // Shown() of RESULT
};

class ProgramTest : public ScriptTest, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(ProgramTest, ResultOfProgram)
{
    const ProgramCase& c = GetParam();
    const Outcome o = Run(QString::fromUtf8(c.program));
    ASSERT_TRUE(o.ok) << c.what << ": " << o.message.toStdString();
    EXPECT_EQ(Shown(o.value), c.result) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramTest, ::testing::Values(
    ProgramCase{"StatementsAndLoops",
         "FUNCTION MAIN {\n"
         "  I = 0; S = 0;\n"
         "  WHILE I < 10 DO { I = I + 1; IF I % 2 = 0 THEN S = S + I; ELSE S = S - 1; }\n"
         "  RESULT = S;\n"
         "}",
         "I:25"},
    ProgramCase{"RecursionGivesEachCallItsOwnScope",
         "FUNCTION FIB(N) { IF N < 2 THEN RESULT = N; ELSE RESULT = FIB(N - 1) + FIB(N - 2); }\n"
         "FUNCTION MAIN { RESULT = FIB(15); }",
         "I:610"},
    ProgramCase{"ByReferenceArgumentChangesTheVariable",
         "FUNCTION INC(%X) { X = X + 1; }\n"
         "FUNCTION MAIN { N = 1; INC(N); INC(N); RESULT = N; }",
         "I:3"},
    ProgramCase{"ExitReturnsResultSoFarAndCallerContinues",
         "FUNCTION F { RESULT = 1; { IF 1 THEN EXIT; } RESULT = 2; }\n"
         "FUNCTION G { }\n"
         "FUNCTION MAIN { A = F; B = G; RESULT = A + 10; IF B = NULL THEN RESULT = RESULT + 100; }",
         "I:111"},
    ProgramCase{"UntakenBranchIsParsedButNotRun",
         "FUNCTION F(X) { GLOBALVARS.CALLS = GLOBALVARS.CALLS + 1; RESULT = X; }\n"
         "FUNCTION MAIN {\n"
         "  GLOBALVARS.CALLS = 0;\n"
         "  IF 0 THEN { X = F(1); CLOSEPROGRAM; STOP; UNKNOWN = NOSUCH + 1; } ELSE X = 5;\n"
         "  Y = 0 AND F(1);\n"
         "  Z = 1 OR F(1);\n"
         "  W = 1 AND F(7);\n"
         "  WHILE 0 DO F(1);\n"
         "  RESULT = \"\" + GLOBALVARS.CALLS + X + Y + Z + W;\n"
         "}",
         "S:1501True"},
    ProgramCase{"CyrillicNamesIgnoreCase",
         "FUNCTION MAIN { Имя = 2; RESULT = ИМЯ + имя; }",
         "I:4"},
    ProgramCase{"CommentAtTheVeryEnd",
         "FUNCTION MAIN { RESULT = 3; } // done",
         "I:3"}
));

TEST_F(ScriptTest, StopRaisesUserException)
{
    const Outcome o = Run(QStringLiteral("FUNCTION MAIN { STOP(\"halt\" + 1); RESULT = 2; }"));
    EXPECT_EQ(o.kind.toStdString(), "user");
    EXPECT_EQ(o.message, QStringLiteral("halt1"));
}

} // namespace

namespace {

TEST_F(ScriptTest, NumberLexemTakesABraceIntoItself)
{
    const Outcome o = Run(QStringLiteral("FUNCTION MAIN { RESULT = 1}"));
    EXPECT_EQ(o.kind.toStdString(), "variant") << o.message.toStdString();
    EXPECT_TRUE(o.message.contains(QStringLiteral("1}")));
}

TEST_F(ScriptTest, FunctionWordInsideAStringStartsAHead)
{
    // Heads are found in the raw text, strings and comments included, as stored modules expect.
    Outcome o = Run(QStringLiteral("FUNCTION MAIN { PRINT \"see FUNCTION X\"; }"));
    EXPECT_EQ(o.kind.toStdString(), "script");
    EXPECT_EQ(o.code, 0); // the phantom head X reads an unterminated string
    o = Run(QStringLiteral("// FUNCTION OLD { RESULT = 1; }\nFUNCTION MAIN { RESULT = OLD; }"));
    ASSERT_TRUE(o.ok) << o.message.toStdString();
    EXPECT_EQ(Shown(o.value), "I:1");
}

} // namespace

namespace {

// A probe built-in that counts the calls it really runs.
int gProbeCalls = 0;
TQAVObject* Probe(TInterpretator& in)
{
    OpenParen(in);
    TQAVObject* a = in.ParseExpression();
    RequireClose(in);
    if (in.Skipping())
        return nullptr;
    ++gProbeCalls;
    return WriteResult(in, a, PeekValue(a));
}

struct SkipCase {
    const char* statements;
    int calls;
};

class SkipTest : public ScriptTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SkipTest, ProbeRunsOnlyWhereTaken)
{
    BuiltinOverride probe("ROUND", &Probe);
    gProbeCalls = 0;
    const Outcome o = Run(QStringLiteral("FUNCTION MAIN { X = 0; %1 }").arg(QString::fromUtf8(GetParam().statements)));
    ASSERT_TRUE(o.ok) << GetParam().statements << ": " << o.message.toStdString();
    EXPECT_EQ(gProbeCalls, GetParam().calls) << GetParam().statements;
}

INSTANTIATE_TEST_SUITE_P(Skips, SkipTest, ::testing::Values(
    SkipCase{"X = ROUND(1);", 1},
    SkipCase{"ROUND(1);", 1},
    SkipCase{"IF 0 THEN X = ROUND(1);", 0},
    SkipCase{"IF 0 THEN X = 1; ELSE X = ROUND(1);", 1},
    SkipCase{"IF 1 THEN X = ROUND(1); ELSE X = ROUND(2);", 1},
    SkipCase{"IF 0 THEN { IF 1 THEN ROUND(1); ELSE ROUND(2); ROUND(3); }", 0},
    SkipCase{"X = 0 AND ROUND(1);", 0},
    SkipCase{"X = 1 OR ROUND(1);", 0},
    SkipCase{"X = 1 AND ROUND(1) AND ROUND(0) AND ROUND(5);", 2},
    SkipCase{"X = 0 OR ROUND(0) OR ROUND(1) OR ROUND(2);", 2},
    SkipCase{"WHILE 0 DO ROUND(1);", 0},
    SkipCase{"WHILE X < 3 DO X = X + ROUND(1);", 3},
    SkipCase{"IF ROUND(0) THEN ROUND(1);", 1},
    SkipCase{"X = NOT (0 AND ROUND(1));", 0}
));

} // namespace
