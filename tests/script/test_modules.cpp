/*
 * Exercises the way from a module text to a running function: header sections become lexems,
 * bodies become tokens, includes are followed, and the result is called. A test stores a text
 * under a module number, then loads it through rt->ProgManager or runs it through Call or a
 * TInterpretator. Modules are shared by their users, and ModuleCount shows when they are released.
 * CacheMode keeps them longer and lets a compiled stream stand in for the text.
 */
#include "script_fixture.h"
#include "script/progmanager.h"

using namespace qav;
using namespace qav::test;

namespace {

// A section's first lexem carries the count, itself included: [Grid1] has type, NAME, Left and
// Flag, hence 4, and its other lexems carry 0. A type entry moves to the front wherever it was
// written, and lines before the first section are dropped.
TEST_F(ScriptTest, HeaderSections)
{
    // Lang picks the resource section regardless of case: with eng, [Resource\ENG] is kept and
    // [Resource\RUS] leaves nothing in the list.
    auto* lang = new TQAVVar(ScriptValue(QStringLiteral("eng")), QStringLiteral("Lang"));
    rt->GlobalVars->Add(lang);
    const QString header = QStringLiteral(
        "ignored=1\r\n"
        "[General]\r\n"
        "Caption = \"Orders\"\r\n"
        "// a comment\r\n"
        "\r\n"
        "[Grid1]\r\n"
        "Left=5\r\n"
        "type = 12\r\n"
        "Flag\r\n"
        "[Resource\\ENG]\r\n"
        "Hello=Hi\r\n"
        "[Resource\\RUS]\r\n"
        "Hello=Привет\r\n"
        "[Empty]\r\n");
    AddModule(3, QStringLiteral("FUNCTION MAIN { }"), QString(), header);
    const auto& h = rt->ProgManager.GetModuleHeader(3);
    QStringList seen;
    for (const TIniLexem& e : h)
        seen << QStringLiteral("%1=%2/%3").arg(e.Name, e.Value).arg(e.Count);
    EXPECT_EQ(seen.join(QLatin1Char(' ')).toStdString(),
              "TYPE=-2/2 Caption=Orders/0 "
              "type=12/4 NAME=Grid1/0 Left=5/0 Flag=/0 "
              "TYPE=-3/2 Hello=Hi/0 "
              "NAME=Empty/1");
}

// Header lines count from zero here: [A] is 0, X=1 is 1, and the line without a name is 2. The
// failed load must leave no module registered.
TEST_F(ScriptTest, EmptyHeaderNameIsAnError)
{
    AddModule(3, QStringLiteral("FUNCTION MAIN { }"), QString(), QStringLiteral("[A]\r\nX=1\r\n = 2\r\n"));
    try {
        rt->ProgManager.LoadModule(3);
        FAIL();
    } catch (const EInterpretException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Error on line #2"));
    }
    EXPECT_EQ(rt->ProgManager.ModuleCount(), 0);
}

// A text this short loads without an exception but holds no functions. A call then gives code 15
// for a missing MAIN and code 9 for another missing function.
TEST_F(ScriptTest, ShortTextIsAnEmptyModule)
{
    src.Texts[4] = QStringLiteral("123456789012");
    ModulePtr m = rt->ProgManager.LoadModule(4);
    EXPECT_TRUE(m->FunctionNames().isEmpty());
    EXPECT_TRUE(m->HeaderLexems().empty());
    EXPECT_EQ(Call(QStringLiteral("MAIN"), 4).code, 15);
    EXPECT_EQ(Call(QStringLiteral("F"), 4).code, 9);
}

// The first F stays and the second just leaves a message, so F is 1. H writes its 5 into X through
// %B. As the sum starts with a text, 1, 2 and 5 are joined to 125 and not added to 8.
TEST_F(ScriptTest, FunctionHeadsAndArguments)
{
    AddModule(1, QStringLiteral(
        "FUNCTION F { RESULT = 1; }\n"
        "FUNCTION G() { RESULT = 2; }\n"
        "FUNCTION H(A, %B) { B = A; }\n"
        "FUNCTION F { RESULT = 99; }\n"
        "FUNCTION MAIN { X = 0; H(5, X); RESULT = \"\" + F + G(0) + X; }"));
    const Outcome o = Call(QStringLiteral("MAIN"));
    ASSERT_TRUE(o.ok) << o.message.toStdString();
    EXPECT_EQ(Shown(o.value), "S:125");
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.at(0).contains(QStringLiteral("уже существует")));
    const TFuncInfo* h = nullptr;
    ASSERT_TRUE(rt->ProgManager.Find(1)->FindFunction(QStringLiteral("H"), h));
    EXPECT_FALSE(h->Args.IsByRef(0));
    EXPECT_TRUE(h->Args.IsByRef(1));
}

// Tokens are compared as kind:text@line, with lines from 1. <= is one token but =< is two; NAME
// directly before a parenthesis has kind 3, while a space between makes it kind 2. The tail
// comment is dropped, and a semicolon is added after the closing brace.
TEST_F(ScriptTest, LexemsOfABody)
{
    AddModule(1, QStringLiteral("FUNCTION MAIN {\n A<>B; A<=B; A=<B; NAME (1); NAME(1); Q.R.S // tail\n}"));
    ModulePtr m = rt->ProgManager.LoadModule(1);
    const TFuncInfo* f = nullptr;
    ASSERT_TRUE(m->FindFunction(QStringLiteral("MAIN"), f));
    QStringList got;
    for (const TLexem& l : f->Tokens)
        got << QStringLiteral("%1:%2@%3").arg(l.Kind).arg(l.Text).arg(l.Line);
    EXPECT_EQ(got.join(QLatin1Char(' ')).toStdString(),
              "10:{@1 2:A@2 1:<>@2 2:B@2 1:;@2 2:A@2 1:<=@2 2:B@2 1:;@2 2:A@2 1:=@2 1:<@2 2:B@2 1:;@2 "
              "2:NAME@2 1:(@2 4:1@2 1:)@2 1:;@2 3:NAME@2 1:(@2 4:1@2 1:)@2 1:;@2 2:Q.R.S@2 11:}@3 1:;@3");
}

// FC is found two includes away and gives 11 for 1. FB exists twice, and the 100 of the calling
// module beats the included 200, which makes 111.
TEST_F(ScriptTest, IncludeChainsFindFunctionsAndAreReleasedTogether)
{
    AddModule(10, QStringLiteral("// INCLUDE \"B\"\nFUNCTION MAIN { RESULT = FC(1) + FB; }\nFUNCTION FB { RESULT = 100; }"), QStringLiteral("A"));
    AddModule(11, QStringLiteral("/* INCLUDE C */\nFUNCTION FB { RESULT = 200; }"), QStringLiteral("B"));
    AddModule(12, QStringLiteral("FUNCTION FC(X) { RESULT = X + 10; }"), QStringLiteral("C"));
    {
        TInterpretator a(*rt);
        a.ModuleId = 10;
        std::unique_ptr<TQAVVar> r(a.CallFunction(QStringLiteral("MAIN"), -1, nullptr));
        EXPECT_EQ(Shown(r->Value()), "I:111");
        EXPECT_EQ(rt->ProgManager.ModuleCount(), 3);
        // Interpreter a is still alive here and keeps the three modules loaded, so b needs no
        // further text read.
        TInterpretator b(*rt);
        b.ModuleId = 10;
        std::unique_ptr<TQAVVar> r2(b.CallFunction(QStringLiteral("FB"), -1, nullptr));
        EXPECT_EQ(src.TextReads, 3); // shared, not loaded again
    }
    EXPECT_EQ(rt->ProgManager.ModuleCount(), 0);
}

TEST_F(ScriptTest, CacheModeKeepsUnusedModules)
{
    AddModule(10, QStringLiteral("FUNCTION MAIN { RESULT = 1; }"));
    rt->CacheMode = true;
    {
        TInterpretator a(*rt);
        std::unique_ptr<TQAVVar> r(a.CallFunction(QStringLiteral("MAIN"), 10, nullptr));
    }
    EXPECT_EQ(rt->ProgManager.ModuleCount(), 1);
}

// Module 20 comes back to itself through 21 and 22, while 23 names itself at once. Both must end
// as script errors, and the modules loaded on the way must be released.
TEST_F(ScriptTest, IncludeCyclesAreScriptErrors)
{
    AddModule(20, QStringLiteral("// INCLUDE B\nFUNCTION MAIN { }"), QStringLiteral("A"));
    AddModule(21, QStringLiteral("// INCLUDE C\nFUNCTION X { }"), QStringLiteral("B"));
    AddModule(22, QStringLiteral("// INCLUDE A\nFUNCTION Y { }"), QStringLiteral("C"));
    AddModule(23, QStringLiteral("// INCLUDE SELF\nFUNCTION MAIN { }"), QStringLiteral("SELF"));
    for (int id : {20, 23}) {
        const Outcome o = Call(QStringLiteral("MAIN"), id);
        EXPECT_EQ(o.kind.toStdString(), "script") << id;
        EXPECT_TRUE(o.message.contains(QStringLiteral("Cyclic INCLUDE"))) << o.message.toStdString();
    }
    EXPECT_EQ(rt->ProgManager.ModuleCount(), 0);
    AddModule(24, QStringLiteral("INCLUDE (\"NOPE\");\nFUNCTION MAIN { }"));
    EXPECT_EQ(Call(QStringLiteral("MAIN"), 24).message, QStringLiteral("Unknown Module"));
}

TEST_F(ScriptTest, ReplacedBodyStaysAliveWhileItRuns)
{
    // The running MAIN of module 0 replaces module 0; its own lexems must stay valid.
    rt->ProgManager.AddTextModule(ModuleText(QStringLiteral("FUNCTION MAIN { RELOAD(1); RESULT = \"old\" + 1; }")));
    BuiltinOverride probe("RUNMACRO", [](TInterpretator& in) -> TQAVObject* {
        OpenParen(in);
        TQAVObject* a = in.ParseExpression();
        RequireClose(in);
        in.TakeValue(a);
        // The argument is parsed even while skipping, so that the token position moves on, but the
        // replacement must not happen in a skipped branch. It takes place while the old MAIN still
        // has its RESULT assignment to run.
        if (!in.Skipping())
            in.Runtime().ProgManager.AddTextModule(ModuleText(QStringLiteral("FUNCTION MAIN { RESULT = \"new\"; }")));
        return nullptr;
    });
    AddModule(1, QString());
    rt->ProgManager.AddTextModule(ModuleText(QStringLiteral("FUNCTION MAIN { RUNMACRO(1); RESULT = \"old\" + 1; }")));
    const Outcome o = Call(QStringLiteral("MAIN"), 0);
    const Outcome o2 = Call(QStringLiteral("MAIN"), 0);
    ASSERT_TRUE(o.ok) << o.message.toStdString();
    EXPECT_EQ(Shown(o.value), "S:old1");
    EXPECT_EQ(Shown(o2.value), "S:new");
}

// The stream is written by a second runtime and read by rt beside a text that is no module, so
// what runs comes from the stream. Its header gives two lexems, Type and NAME. %X must still be by
// reference after the round trip: that is why the literal 2 raises error 17.
TEST_F(ScriptTest, CompiledStreamRoundTripAndCorruption)
{
    AddModule(1, QStringLiteral("FUNCTION MAIN { RESULT = F(2) * 3; }\nFUNCTION F(%X) { RESULT = X + 1; }"), QString(),
              QStringLiteral("[Edit1]\r\nType=3\r\n"));
    QByteArray good;
    {
        TScriptRuntime other;
        MemorySource mem;
        mem.Texts = src.Texts;
        other.Source = &mem;
        good = WriteModuleStream(*other.ProgManager.LoadModule(1));
    }
    src.PCode[1] = good;
    src.Texts[1] = QStringLiteral("not a module text at all");
    rt->CacheMode = true;
    {
        TInterpretator in(*rt);
        in.ModuleId = 1;
        EXPECT_EQ(rt->ProgManager.GetModuleHeader(1).size(), 2u);
        EXPECT_THROW(in.CallFunction(QStringLiteral("MAIN"), 1, nullptr), EInterpretException); // 2 is no variable: error 17
    }
    // Every truncation and a few flipped bytes: a format message or a script error, never a crash.
    for (int cut = 0; cut < good.size(); cut += 3) {
        TScriptRuntime other;
        MemorySource mem;
        mem.PCode[1] = good.left(cut);
        // XOR with 0x5A changes the byte whatever it was. Module 1 gets the first cut bytes,
        // starting with none at all, and module 2 the full length with one altered byte. An
        // exception of another type would escape and fail the test.
        QByteArray flipped = good;
        flipped[cut] = char(flipped[cut] ^ 0x5A);
        mem.PCode[2] = flipped;
        other.Source = &mem;
        other.CacheMode = true;
        for (int id : {1, 2}) {
            TInterpretator in(other);
            in.ModuleId = id;
            try {
                std::unique_ptr<TQAVVar> r(in.CallFunction(QStringLiteral("MAIN"), id, nullptr));
            } catch (const EScriptError&) {
            } catch (const EModuleError&) {
            }
        }
    }
    EXPECT_FALSE(messages.isEmpty());
    EXPECT_TRUE(messages.contains(QStringLiteral("Неверный формат модуля! Обратитесь к разработчику")));
}

} // namespace
