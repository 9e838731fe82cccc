/*
 * Checks the objects scripts work on: properties read and written by name, the variables,
 * references, links and lists that GetMember walks through, macro expansion, and components
 * reached from a running script. A list that lacks a name asks its parent list. GetMember may hand
 * back an object that already lives elsewhere or a fresh link that the caller has to free, so the
 * tests put the second kind into a unique_ptr. Values are compared through Shown, which puts a
 * letter for the type before the text.
 */
#include "script_fixture.h"
#include "script/propbridge.h"
#include "test_wrappers.h"

using namespace qav;
using namespace qav::test;

namespace {

// ---- property bridge ----

TEST(PropertyBridge, ReadsWithNamesOrOrdinals)
{
    TPropHolder h;
    const PropTarget t = PropTarget::Of(&h);
    EXPECT_EQ(Shown(PropertyBridge::Read(t, QStringLiteral("width"))), "I:10");
    EXPECT_EQ(Shown(PropertyBridge::Read(t, QStringLiteral("VISIBLE"))), "S:True");
    // The default mode turns booleans and enumerations into text. Ordinals keeps the boolean type
    // and gives alNone as its number 0.
    EXPECT_EQ(Shown(PropertyBridge::Read(t, QStringLiteral("Visible"), PropertyBridge::ReadMode::Ordinals)), "B:True");
    EXPECT_EQ(Shown(PropertyBridge::Read(t, QStringLiteral("align"))), "S:alNone");
    EXPECT_EQ(Shown(PropertyBridge::Read(t, QStringLiteral("align"), PropertyBridge::ReadMode::Ordinals)), "I:0");
    EXPECT_EQ(Shown(PropertyBridge::Read(t, QStringLiteral("anchors"))), "S:[akLeft]");
    EXPECT_EQ(Shown(PropertyBridge::Read(t, QStringLiteral("accel"))), "I:65");
    EXPECT_EQ(Shown(PropertyBridge::Read(t, QStringLiteral("ratio"))), "F:0.5");
}

TEST(PropertyBridge, WritesByNameOrdinalAndConversion)
{
    TPropHolder h;
    const PropTarget t = PropTarget::Of(&h);
    PropertyBridge::Write(t, QStringLiteral("Align"), ScriptValue(QStringLiteral("ALCLIENT")));
    EXPECT_EQ(h.Align(), TPropHolder::alClient);
    PropertyBridge::Write(t, QStringLiteral("Align"), ScriptValue(qint64(1)));
    EXPECT_EQ(h.Align(), TPropHolder::alTop);
    PropertyBridge::Write(t, QStringLiteral("Anchors"), ScriptValue(QStringLiteral("[akTop,akBottom]")));
    // 10 is 2 + 8, the two flags named in the brackets. The akLeft a new holder starts with is
    // gone, so a write replaces the set and does not add to it.
    EXPECT_EQ(int(h.Anchors()), 10);
    EXPECT_EQ(Shown(PropertyBridge::Read(t, QStringLiteral("anchors"))), "S:[akTop,akBottom]");
    for (const char* text : {"false", "FALSE", "False"}) {
        // Set back to true for each spelling; otherwise the second and third write could do
        // nothing and still pass.
        h.SetVisible(true);
        PropertyBridge::Write(t, QStringLiteral("Visible"), ScriptValue(QString::fromLatin1(text)));
        EXPECT_FALSE(h.Visible()) << text;
    }
    PropertyBridge::Write(t, QStringLiteral("Visible"), ScriptValue::Boolean(true));
    EXPECT_TRUE(h.Visible());
    PropertyBridge::Write(t, QStringLiteral("Width"), ScriptValue(QStringLiteral("42")));
    EXPECT_EQ(h.Width(), 42);
    PropertyBridge::Write(t, QStringLiteral("Caption"), ScriptValue(qint64(5)));
    EXPECT_EQ(h.Caption(), QStringLiteral("5"));
}

// Two kinds of failure are told apart: an enumeration name or number out of range and a read-only
// property raise EPropertyError, while text that is no number raises EVariantError from the
// conversion. The width keeps its 10 after the failed write.
TEST(PropertyBridge, RefusesBadValuesAndUnknownNames)
{
    TPropHolder h;
    h.setObjectName(QStringLiteral("Holder1"));
    const PropTarget t = PropTarget::Of(&h);
    EXPECT_THROW(PropertyBridge::Write(t, QStringLiteral("Align"), ScriptValue(QStringLiteral("alNowhere"))), EPropertyError);
    EXPECT_THROW(PropertyBridge::Write(t, QStringLiteral("Align"), ScriptValue(qint64(9))), EPropertyError);
    EXPECT_THROW(PropertyBridge::Write(t, QStringLiteral("Visible"), ScriptValue(qint64(2))), EPropertyError);
    EXPECT_THROW(PropertyBridge::Write(t, QStringLiteral("Width"), ScriptValue(QStringLiteral("wide"))), EVariantError);
    EXPECT_EQ(h.Width(), 10);
    EXPECT_THROW(PropertyBridge::Write(t, QStringLiteral("ReadOnly"), ScriptValue(qint64(1))), EPropertyError);
    try {
        PropertyBridge::Write(t, QStringLiteral("Colour"), ScriptValue(qint64(1)));
        FAIL();
    } catch (const EInterpretException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Попытка доступа к несуществующему свойству Colour объекта HOLDER1 класса TPropHolder"));
    }
    // Qt's setProperty creates a dynamic property when the name is unknown, so a misspelt name
    // would seem to work. The bridge has to refuse the name before it gets that far.
    EXPECT_TRUE(h.dynamicPropertyNames().isEmpty());
}

// The path functions follow Font to its object and then treat Size as a property of that object.
// Font.Bold fails at the last word, Width.Size one step earlier, since Width holds a number and no
// object.
TEST(PropertyBridge, FollowsObjectTypedPropertiesAlongAPath)
{
    TPropHolder h;
    PropertyBridge::WritePath(&h, QStringLiteral("font.size"), ScriptValue(qint64(12)));
    EXPECT_EQ(h.Font()->Size(), 12);
    EXPECT_EQ(Shown(PropertyBridge::ReadPath(&h, QStringLiteral("FONT.SIZE"))), "I:12");
    EXPECT_THROW(PropertyBridge::ReadPath(&h, QStringLiteral("Font.Bold")), EInterpretException);
    EXPECT_THROW(PropertyBridge::ReadPath(&h, QStringLiteral("Width.Size")), EInterpretException);
}

// ---- object model ----

TEST(ObjectModel, VariablesStoreBooleansAsText)
{
    TQAVVar v(ScriptValue::Boolean(true), QStringLiteral("flag"));
    EXPECT_EQ(v.GetName(), QStringLiteral("FLAG"));
    EXPECT_EQ(Shown(v.Value()), "S:True");
    TQAVVar c(ScriptValue(), QStringLiteral("имя"));
    EXPECT_EQ(c.GetName(), QStringLiteral("ИМЯ"));
    TQAVVar s(ScriptValue(), QStringLiteral("straße"));
    // Capitals are made letter by letter: the sharp s stays one letter, where QString::toUpper
    // would give SS and a length of 7.
    EXPECT_EQ(s.GetName().size(), 6);
    EXPECT_EQ(v.GetKind(), -1);
}

TEST(ObjectModel, MemberPathsOnVariablesAndReferences)
{
    TQAVVar v(ScriptValue(qint64(1)), QStringLiteral("V"));
    // An empty path returns the object itself, which the caller must not free. NAME returns a new
    // link without a name of its own, which the caller does own; writing through it renames the
    // variable, again in capitals.
    EXPECT_EQ(v.GetMember(QString(), nullptr), &v);
    std::unique_ptr<TQAVObject> link(v.GetMember(QStringLiteral("NAME"), nullptr));
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->GetName().isEmpty());
    link->SetVarValue(ScriptValue(QStringLiteral("abc")));
    EXPECT_EQ(v.GetName(), QStringLiteral("ABC"));
    TQAVRef r(QStringLiteral("R"), &v);
    EXPECT_EQ(r.GetMember(QString(), nullptr), &r);
    EXPECT_EQ(r.GetKind(), -1);
    try {
        v.GetMember(QStringLiteral("FOO.BAR"), nullptr);
        FAIL();
    } catch (const EInterpretException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Попытка доступа к несуществующему свойству FOO.BAR объекта ABC класса TQAVVar"));
    }
}

TEST(ObjectModel, WrapperPropertiesAndValue)
{
    TQAVTestEdit edit(QStringLiteral("Edit1"));
    TQAVVar partner(ScriptValue(qint64(3)), QStringLiteral("P"));
    edit.FPartner = &partner;
    edit.SetVarValue(ScriptValue(qint64(5)));
    EXPECT_EQ(edit.Text(), QStringLiteral("5"));
    // The path ends at ENABLED: the link is made there and the rest is ignored. PARTNER further
    // down returns the partner object itself, so it is not put into a unique_ptr.
    std::unique_ptr<TQAVObject> en(edit.GetMember(QStringLiteral("ENABLED.WHATEVER"), nullptr));
    ScriptValue v;
    en->GetVarValue(v);
    EXPECT_EQ(Shown(v), "S:True");
    for (const char* text : {"true", "TRUE"}) {
        edit.SetEnabled(false);
        en->SetVarValue(ScriptValue(QString::fromLatin1(text)));
        EXPECT_TRUE(edit.Enabled());
    }
    EXPECT_EQ(edit.GetMember(QStringLiteral("PARTNER"), nullptr), &partner);
    try {
        edit.GetMember(QStringLiteral("FOO"), nullptr);
        FAIL();
    } catch (const EInterpretException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Попытка доступа к несуществующему свойству FOO объекта EDIT1 класса TQAVTestEdit"));
    }
    TQAVObject plain;
    // The base object drops what is written to it and leaves the value it is asked for empty.
    plain.SetVarValue(ScriptValue(qint64(1)));
    ScriptValue pv;
    plain.GetVarValue(pv);
    EXPECT_TRUE(pv.isEmpty());
}

TEST(ObjectModel, ListsAddFindAndRebind)
{
    TQAVList list(true, QStringLiteral("S"), nullptr);
    auto* a = new TQAVVar(ScriptValue(qint64(1)), QStringLiteral("a"));
    EXPECT_EQ(list.Add(a), 0);
    TQAVVar dup(ScriptValue(qint64(9)), QStringLiteral("A"));
    // A second object under a known name is not stored: Add returns -1 and copies its value into
    // the first. The caller keeps it, which is why dup and edit can live on the stack.
    EXPECT_EQ(list.Add(&dup), -1);
    EXPECT_EQ(Shown(a->Value()), "I:9");
    auto* u1 = new TQAVVar(ScriptValue(QStringLiteral("x")));
    auto* u2 = new TQAVVar();
    list.Add(u1);
    TQAVList other(true, QString(), nullptr);
    other.Add(u2);
    // 10 is the length of UNKNOWNVAR. The number behind it comes from a counter shared between
    // lists, so u2 in the other list gets the next one.
    const qint64 n1 = u1->GetName().mid(10).toLongLong();
    EXPECT_TRUE(u1->GetName().startsWith(QStringLiteral("UNKNOWNVAR")));
    EXPECT_EQ(u2->GetName(), QStringLiteral("UNKNOWNVAR") + QString::number(n1 + 1));
    // A wrapper under a variable's name: the variable takes the wrapper's value.
    TQAVTestEdit edit(QStringLiteral("A"));
    edit.SetText(QStringLiteral("t"));
    EXPECT_EQ(list.Add(&edit), -1);
    EXPECT_EQ(Shown(a->Value()), "S:t");
    // Unbinding empties the place but keeps its name and index: the count stays 2 and A is still
    // found at 0.
    list.SetItem(0, nullptr);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetItem(0), nullptr);
    EXPECT_EQ(list.IndexOf(QStringLiteral("a")), 0);
    EXPECT_EQ(list.GetMember(QStringLiteral("A"), nullptr), nullptr);
}

// Indexes must follow the order of adding while the table grows. The step of 97 samples 31 of the
// 3000 names, asked for in small letters.
TEST(ObjectModel, ManyNamesGrowTheTable)
{
    TQAVList list(true, QStringLiteral("BIG"), nullptr);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(list.Add(new TQAVVar(ScriptValue(qint64(i)), QStringLiteral("V%1").arg(i))), i);
    for (int i = 0; i < 3000; i += 97) {
        TQAVObject* o = list.GetMember(QStringLiteral("v%1").arg(i), nullptr);
        ASSERT_TRUE(o);
        EXPECT_EQ(Shown(PeekValue(o)), "I:" + std::to_string(i));
    }
}

TEST(ObjectModel, NamesAlongAndPastTheIndexUnbindRebindAndReuse)
{
    // A few names are searched along the list, more through an index: both alike.
    for (const int n : {3, 8, 9, 40}) {
        TQAVList list(true, QStringLiteral("L"), nullptr);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(list.Add(new TQAVVar(ScriptValue(qint64(i)), QStringLiteral("V%1").arg(i))), i);
        for (int i = 0; i < n; ++i) {
            TQAVObject* o = list.GetMember(QStringLiteral("v%1").arg(i), nullptr);
            ASSERT_TRUE(o) << n << " " << i;
            EXPECT_EQ(o, list.FindLocal(QStringLiteral("V%1").arg(i)));
            EXPECT_EQ(Shown(PeekValue(o)), "I:" + std::to_string(i));
        }
        EXPECT_EQ(list.FindLocal(QStringLiteral("V%1").arg(n)), nullptr);
        // Unbound, the name keeps its place; bound again, it gets a new one, and its old
        // place answers the new binding.
        list.SetItem(1, nullptr);
        EXPECT_EQ(list.GetItem(1), nullptr);
        EXPECT_EQ(list.FindLocal(QStringLiteral("V1")), nullptr);
        auto* again = new TQAVVar(ScriptValue(qint64(100)), QStringLiteral("V1"));
        // With n = 3 the new V1 lands at index 3 and the count becomes 4, while IndexOf still
        // answers the old place 1. Both places now lead to one binding, so SetItem on 1 also
        // changes what GetItem(3) returns.
        ASSERT_EQ(list.Add(again), n);
        EXPECT_EQ(list.Count(), n + 1);
        EXPECT_EQ(list.IndexOf(QStringLiteral("v1")), 1);
        EXPECT_EQ(list.NameAt(n), QStringLiteral("V1"));
        EXPECT_EQ(list.GetItem(1), again);
        EXPECT_EQ(list.FindLocal(QStringLiteral("V1")), again);
        auto* third = new TQAVVar(ScriptValue(qint64(200)), QStringLiteral("V1"));
        list.SetItem(1, third); // frees again (the list owns it)
        EXPECT_EQ(list.FindLocal(QStringLiteral("V1")), third);
        EXPECT_EQ(list.GetItem(n), third);
        // Reused, nothing of before is found, and new names are.
        list.AddPositional(third);
        list.SetVarValue(ScriptValue(qint64(5)));
        // At this point third is held both by name and by position, so recycling must free it once
        // and clear both records. Indexes start again at 0 afterwards.
        list.Recycle(true, QStringLiteral("R"), nullptr);
        EXPECT_EQ(list.Count(), 0);
        EXPECT_EQ(list.PositionalCount(), 0);
        EXPECT_TRUE(list.ListValue().isEmpty());
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(list.FindLocal(QStringLiteral("V%1").arg(i)), nullptr);
        ASSERT_EQ(list.Add(new TQAVVar(ScriptValue(qint64(7)), QStringLiteral("V0"))), 0);
        EXPECT_EQ(Shown(PeekValue(list.FindLocal(QStringLiteral("V0")))), "I:7");
    }
}

TEST(ObjectModel, AsStringAndReservedWords)
{
    TQAVList s(true, QStringLiteral("S"), nullptr);
    s.Add(new TQAVVar(ScriptValue(qint64(1)), QStringLiteral("A")));
    s.Add(new TQAVVar(ScriptValue(QStringLiteral("x")), QStringLiteral("B")));
    s.Add(new TQAVList(true, QStringLiteral("C"), nullptr));
    // A member with this name does not hide the reserved word: asstring still gives the text of
    // the whole list, in which the member is an entry without a value.
    s.Add(new TQAVVar(ScriptValue(), QStringLiteral("ASSTRING")));
    const QChar d(127);
    std::unique_ptr<TQAVObject> t(s.GetMember(QStringLiteral("asstring"), nullptr));
    // Character 127 stands before the first entry and after each one, and a nested list is shown
    // as {...} without its contents.
    EXPECT_EQ(PeekValue(t.get()).toString(),
              QString(d) + "A=1" + d + "B=x" + d + "C={...}" + d + "ASSTRING=" + d);
    TQAVList empty(true, QString(), nullptr);
    EXPECT_EQ(empty.GetAsString(), QString(d));
}

TEST(ObjectModel, ParentLookupAndGlobalVars)
{
    TScriptRuntime rt;
    auto* g = new TQAVVar(ScriptValue(qint64(7)), QStringLiteral("G1"));
    rt.GlobalVars->Add(g);
    TQAVList module(true, QStringLiteral("ModuleVars"), nullptr);
    module.Add(new TQAVVar(ScriptValue(qint64(1)), QStringLiteral("M")));
    TQAVList func(true, QStringLiteral("function_F"), &module);
    func.Add(new TQAVVar(ScriptValue(qint64(2)), QStringLiteral("L")));
    // func has no M yet, so the search goes on in its parent, module. Once func gets its own M
    // below, that 3 hides the 1.
    EXPECT_EQ(Shown(PeekValue(func.GetMember(QStringLiteral("m"), nullptr))), "I:1");
    EXPECT_EQ(func.GetMember(QStringLiteral("GLOBALVARS.g1"), nullptr), g);
    EXPECT_EQ(func.GetMember(QStringLiteral("GLOBALVARS"), nullptr), rt.GlobalVars.get());
    func.Add(new TQAVVar(ScriptValue(qint64(3)), QStringLiteral("M")));
    EXPECT_EQ(Shown(PeekValue(func.GetMember(QStringLiteral("M"), nullptr))), "I:3");
    // A structure member named like its structure is reached once, not twice.
    auto* st = new TQAVList(true, QStringLiteral("S"), nullptr);
    st->Add(new TQAVVar(ScriptValue(qint64(4)), QStringLiteral("S")));
    module.Add(st);
    EXPECT_EQ(Shown(PeekValue(func.GetMember(QStringLiteral("S.S"), nullptr))), "I:4");
    // GLOBALVARS.X added to any list goes to the global list.
    auto* x = new TQAVVar(ScriptValue(qint64(5)), QStringLiteral("GLOBALVARS.X"));
    EXPECT_GE(func.Add(x), 0);
    EXPECT_EQ(x->GetName(), QStringLiteral("X"));
    EXPECT_EQ(rt.GlobalVars->GetMember(QStringLiteral("X"), nullptr), x);
    // A name found nowhere along the chain gives null, where a variable asked for an unknown
    // member throws.
    EXPECT_EQ(func.GetMember(QStringLiteral("NOSUCH"), nullptr), nullptr);
}

// The two references stand side by side, so a pass that jumped over the entry after a removed one
// would leave R2 bound. V itself must stay.
TEST(ObjectModel, RemoveRefsTo)
{
    TQAVList l(true, QStringLiteral("L"), nullptr);
    auto* v = new TQAVVar(ScriptValue(qint64(1)), QStringLiteral("V"));
    l.Add(v);
    l.Add(new TQAVRef(QStringLiteral("R1"), v));
    l.Add(new TQAVRef(QStringLiteral("R2"), v));
    l.RemoveRefsTo(v);
    EXPECT_EQ(l.GetMember(QStringLiteral("R1"), nullptr), nullptr);
    EXPECT_EQ(l.GetMember(QStringLiteral("R2"), nullptr), nullptr);
    EXPECT_EQ(l.GetMember(QStringLiteral("V"), nullptr), v);
}

// References, property links and Object values outlive the object they name without
// touching it: they read as nothing once it is freed.
TEST(ObjectModel, HandlesOutliveTheirObject)
{
    auto* v = new TQAVVar(ScriptValue(qint64(1)), QStringLiteral("V"));
    TQAVRef ref(QStringLiteral("R"), v);
    TQAVPropLink link(v, QStringLiteral("Value"));
    const ScriptValue obj = ScriptValue::Object(v);
    ScriptValue copy = obj;
    ScriptValue seen;
    ref.GetVarValue(seen);
    EXPECT_EQ(Shown(seen), "I:1");
    EXPECT_EQ(copy.rawObject(), v);
    EXPECT_EQ(obj.toString(), QStringLiteral("V"));
    delete v;
    EXPECT_EQ(ref.Target.get(), nullptr);
    // A copy of an Object value learns of the deletion too, not just the value it was copied from.
    EXPECT_EQ(copy.rawObject(), nullptr);
    EXPECT_EQ(obj.toString(), QString());
    ScriptValue after;
    ref.GetVarValue(after);
    link.GetVarValue(after);
    EXPECT_TRUE(after.isEmpty());
    // Writes to a dead target are dropped without an exception, and the member lookup gives null
    // where a live variable would report an unknown property.
    ref.SetVarValue(ScriptValue(qint64(2)));
    link.SetVarValue(ScriptValue(qint64(2)));
    EXPECT_EQ(ref.GetKind(), kindValue);
    EXPECT_EQ(ref.GetMember(QStringLiteral("X"), nullptr), nullptr);
}

TEST(ObjectModel, MacroExpansion)
{
    TQAVList scope(true, QStringLiteral("S"), nullptr);
    scope.Add(new TQAVVar(ScriptValue(qint64(5)), QStringLiteral("X")));
    QString r;
    TQAVList::ExpandNodeMacros(&scope, QStringLiteral("a<%X%>b"), r);
    EXPECT_EQ(r, QStringLiteral("a5b"));
    // Without a scope the macro simply vanishes; error 16 is for a macro that is not closed.
    TQAVList::ExpandNodeMacros(nullptr, QStringLiteral("a<%X%>b"), r);
    EXPECT_EQ(r, QStringLiteral("ab"));
    for (const char* bad : {"a<%X", "a<%X%b", "<%"}) {
        try {
            TQAVList::ExpandNodeMacros(&scope, QString::fromLatin1(bad), r);
            FAIL() << bad;
        } catch (const EInterpretException& e) {
            EXPECT_EQ(e.Code, 16) << bad;
        }
    }
    // Node parameters: one that names itself, and a cycle through two, end.
    auto lookup = [](void*, const QString& name, QString& v) {
        if (name == QLatin1String("SELF"))
            v = QStringLiteral("SELF");
        else if (name == QLatin1String("A"))
            v = QStringLiteral("<%B%>");
        else if (name == QLatin1String("B"))
            v = QStringLiteral("<%A%>");
        else if (name == QLatin1String("N"))
            v = QStringLiteral("n<%X%>");
        // True is returned for unknown names as well, with v left as it was. This matters for
        // <%N%>: N gives n<%X%>, the lookup sets no text for X, and the 5 still comes from the
        // scope.
        return true;
    };
    int node = 0;
    // A parameter whose text is its own name counts as a loop, although that text holds no macro
    // marks. Loops end as error text in the result, not as an exception. node is a mere non-null
    // handle that lookup ignores.
    TQAVList::ExpandNodeMacros(nullptr, QStringLiteral("<%SELF%>"), r, &node, lookup);
    EXPECT_EQ(r, QStringLiteral("!Error: SELF = <%SELF%>!"));
    TQAVList::ExpandNodeMacros(nullptr, QStringLiteral("<%A%>"), r, &node, lookup);
    EXPECT_TRUE(r.contains(QStringLiteral("!Error: ")));
    TQAVList::ExpandNodeMacros(&scope, QStringLiteral("<%N%>"), r, &node, lookup);
    EXPECT_EQ(r, QStringLiteral("n5"));
}

// ---- wrappers seen from scripts ----

TEST_F(ScriptTest, ComponentsAreReferencedAndTheirMembersReached)
{
    auto* edit = new TQAVTestEdit(QStringLiteral("EDIT1")); // the module scope owns it
    AddModule(1, QStringLiteral(
        "FUNCTION MAIN {\n"
        "  EDIT1.TEXT = \"ab\";\n"
        "  C = EDIT1;\n"                        // a plain name copies the value
        "  R = VARBYNAME(\"EDIT1\");\n"        // the object itself: a reference
        "  R = \"cd\";\n"                      // writes through the reference
        "  EDIT1.APPEND(\"!\");\n"
        "  X = EDIT1.APPEND(1);\n"
        "  RESULT = C + \"/\" + EDIT1.TEXT + \"/\" + X;\n"
        "}"));
    BuiltinOverride probe("VARBYNAME", [](TInterpretator& in) -> TQAVObject* {
        OpenParen(in);
        TQAVObject* a = in.ParseExpression();
        RequireClose(in);
        // The argument is parsed before this check so that its tokens are used up even in a
        // skipped branch. The lookup itself is left out there.
        if (in.Skipping())
            return nullptr;
        const QString name = in.TakeValue(a).toString();
        return in.Scope()->GetMember(name, nullptr);
    });
    Interp().ModuleScope()->Add(edit);
    const Outcome o = Call(QStringLiteral("MAIN"));
    ASSERT_TRUE(o.ok) << o.message.toStdString();
    // C took the text ab before the change. R was a new name and became a reference, so cd lands
    // in EDIT1. The two APPEND calls make cd! and then cd!1, and the second also hands its result
    // to X.
    EXPECT_EQ(Shown(o.value), "S:ab/cd!1/cd!1");
    EXPECT_EQ(edit->Calls, 2);
}

TEST_F(ScriptTest, AssigningAComponentToAVariableIsError17)
{
    auto* edit = new TQAVTestEdit(QStringLiteral("EDIT1"));
    BuiltinOverride probe("VARBYNAME", [](TInterpretator& in) -> TQAVObject* {
        OpenParen(in);
        TQAVObject* a = in.ParseExpression();
        RequireClose(in);
        return in.Skipping() ? nullptr : in.Scope()->GetMember(in.TakeValue(a).toString(), nullptr);
    });
    AddModule(1, QStringLiteral("FUNCTION MAIN {\n V = 1;\n V = VARBYNAME(\"EDIT1\");\n}"));
    Interp().ModuleScope()->Add(edit);
    const Outcome o = Call(QStringLiteral("MAIN"));
    EXPECT_EQ(o.code, 17);
    EXPECT_EQ(o.line, 3);
}

} // namespace
