// Member calls (name(...)) as operands and with empty argument lists.
#include "script_fixture.h"
#include "test_wrappers.h"

using namespace qav;
using namespace qav::test;

namespace {

struct MemberCase {
    const char* statements; // the body of MAIN
    const char* result;     // Shown() of RESULT
    const char* text;       // EDIT1.TEXT afterwards
    int calls;              // member calls that ran
};

class MemberCallTest : public ScriptTest, public ::testing::WithParamInterface<MemberCase> {};

TEST_P(MemberCallTest, ResultTextAndCalls)
{
    const MemberCase& c = GetParam();
    auto* edit = new TQAVTestEdit(QStringLiteral("EDIT1")); // the module scope owns it
    edit->SetText(QStringLiteral("t"));
    AddModule(1, QStringLiteral("FUNCTION MAIN {\n%1\n}").arg(QString::fromUtf8(c.statements)));
    Interp().ModuleScope()->Add(edit);
    const Outcome o = Call(QStringLiteral("MAIN"));
    ASSERT_TRUE(o.ok) << c.statements << ": " << o.message.toStdString();
    EXPECT_EQ(Shown(o.value), c.result) << c.statements;
    EXPECT_EQ(edit->Text().toStdString(), c.text) << c.statements;
    EXPECT_EQ(edit->Calls, c.calls) << c.statements;
}

INSTANTIATE_TEST_SUITE_P(Operands, MemberCallTest, ::testing::Values(
    MemberCase{"RESULT = EDIT1.APPEND(\"a\") + \"x\";", "S:tax", "ta", 1},
    MemberCase{"RESULT = EDIT1.APPEND(1) + 2 * 3;", "S:t16", "t1", 1},
    MemberCase{"RESULT = EDIT1.APPEND(\"\") = \"t\" AND 1 < 2;", "S:True", "t", 1},
    MemberCase{"RESULT = EDIT1.APPEND(\"\") <> \"t\" OR 0;", "S:False", "t", 1},
    MemberCase{"IF EDIT1.APPEND(\"!\") = \"t!\" THEN RESULT = 1;", "I:1", "t!", 1},
    // The operator works on the value: the live object the member hands back stays as it was.
    MemberCase{"RESULT = EDIT1.SELF(0) + \"x\";", "S:tx", "t", 1},
    MemberCase{"RESULT = EDIT1.SELF(0) = \"t\";", "S:True", "t", 1},
    // Alone it is still the object itself: a reference to the wrapper.
    MemberCase{"R = EDIT1.SELF(0); R.TEXT = \"r\"; RESULT = EDIT1.TEXT;", "S:r", "r", 1},
    // An operator inside an argument belongs to that argument, not to a second one.
    MemberCase{"RESULT = EDIT1.APPEND(EDIT1.APPEND(\"a\") + \"b\");", "S:tatab", "tatab", 2},
    MemberCase{"RESULT = EDIT1.APPEND(EDIT1.APPEND(\"1\") = \"t1\" AND 1);", "S:t1True", "t1True", 2},
    // Empty parentheses run the member with an empty argument list.
    MemberCase{"EDIT1.APPEND();", "E:", "t", 1},
    MemberCase{"RESULT = EDIT1.APPEND();", "S:t", "t", 1},
    MemberCase{"RESULT = EDIT1.APPEND() + \"!\";", "S:t!", "t", 1},
    // Nothing runs where the interpreter skips.
    MemberCase{"IF 0 THEN { EDIT1.APPEND(); X = EDIT1.APPEND(\"a\") + 1; } RESULT = 0 AND EDIT1.APPEND() + 1;",
               "I:0", "t", 0}
));

TEST_F(ScriptTest, MemberCallFollowedByNoOperatorStillEndsTheExpression)
{
    auto* edit = new TQAVTestEdit(QStringLiteral("EDIT1"));
    AddModule(1, QStringLiteral("FUNCTION MAIN {\n X = EDIT1.APPEND(1) EDIT1.APPEND(2);\n}"));
    Interp().ModuleScope()->Add(edit);
    const Outcome o = Call(QStringLiteral("MAIN"));
    EXPECT_EQ(o.code, 2) << o.message.toStdString();
    EXPECT_EQ(o.line, 2);
    EXPECT_EQ(edit->Calls, 1);
}

} // namespace
