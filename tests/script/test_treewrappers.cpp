// The tree wrappers: node handles found again by path, the members of a tree and of a node,
// the tree registry by name, and handles that outlive their tree.
#include "script_fixture.h"

#include "core/datamodule.h"
#include "script/builtins/windowfuncs.h"
#include "script/componentfactory.h"
#include "script/interpreterr.h"
#include "script/mainwindow.h"
#include "script/templateform.h"
#include "script/treewrappers.h"

#include <memory>

namespace qav::test {
namespace {

// Stores its names in upper case, because IndexOf raises only the asked name before comparing.
// "client" becomes "CLIENT" and gives 1, while a name not in the list gives -1.
class NamedIcons : public IIconLibrary {
public:
    QStringList names{QStringLiteral("FOLDER"), QStringLiteral("CLIENT")};
    QPixmap IconBitmap(const QString&) const override { return QPixmap(); }
    int IndexOf(const QString& name) const override { return int(names.indexOf(name.toUpper())); }
    // QStringList::value answers an empty string for an index out of range, so a node without a
    // picture reads as an empty name instead of tripping an assertion.
    QString NameOf(int index) const override { return names.value(index); }
};

// Clients > Moscow > Ivanov, Clients > Kazan, Calls; wrapped and registered as TREE1.
struct Fixture {
    TDM dm;
    // Held as a raw pointer with no parent, so a test can delete the tree early. It must then set
    // this to nullptr, since the destructor deletes it again.
    TTreeViewBase* tree = new TTreeViewBase;
    std::unique_ptr<TQAVTreeView> view{new TQAVTreeView(tree, nullptr)};
    // These items belong to the tree. Each Fill deletes the old ones and assigns new ones, so a
    // pointer copied before a refill dangles. Only kazan can be null, after Fill(false).
    QTreeWidgetItem *clients, *moscow, *ivanov, *kazan, *calls;
    int opened = 0, quiet = 0;
    Fixture()
    {
        view->SetName(QStringLiteral("Tree1"));
        view->Loaded();
        Fill(true);
        // The lambda captures this and is bound to no receiver, so the tree must go before the
        // counters do. The destructor body sees to that. The conditional yields one of the two
        // counters itself, which is then incremented.
        QObject::connect(tree, &TTreeViewBase::SelectionSettled, [this](QTreeWidgetItem*, bool open) { ++(open ? opened : quiet); });
    }
    ~Fixture()
    {
        // The wrapper goes first, while the tree it was given still exists. The tree is deleted
        // next, and dm, being a member, is destroyed after both.
        view.reset();
        delete tree;
    }
    void Fill(bool withKazan)
    {
        // Clearing frees every item, so the five pointers are stale until the lines below reassign
        // them.
        tree->clear();
        clients = tree->AddNode(nullptr, QStringLiteral("Клиенты"), QStringLiteral("CLIENTS"), {{QStringLiteral("Region"), QStringLiteral("RU")}});
        moscow = tree->AddNode(clients, QStringLiteral("Москва"), QStringLiteral("MSK"), {{QStringLiteral("City"), QStringLiteral("Moscow")}});
        kazan = withKazan ? tree->AddNode(clients, QStringLiteral("Казань"), QStringLiteral("KZN")) : nullptr;
        // Samara takes the place Kazan had, index 1 under the clients node after Moscow at 0, but
        // with another key. The fallback by index relies on this position.
        if (!withKazan)
            tree->AddNode(clients, QStringLiteral("Самара"), QStringLiteral("SMR"));
        // The last argument is the picture index. With NamedIcons installed, 1 reads back as
        // "CLIENT". The other nodes are added without one.
        ivanov = tree->AddNode(moscow, QStringLiteral("Иванов"), QStringLiteral("42"), {{QStringLiteral("Kind"), QStringLiteral("leaf")}}, 1);
        calls = tree->AddNode(nullptr, QStringLiteral("Звонки"), QStringLiteral("CALLS"));
    }
    // Runs a member path and answers its value; temporaries are freed as a caller does.
    static QString Text(TQAVObject* owner, const char* path)
    {
        // Asking for a method word such as SELECT also runs it, so the tests use this helper for
        // calls as well as for reads. The three kinds of empty answer stay apart: "<nil>" for no
        // object, "<null>" for an object holding null, and "" for an empty text.
        TQAVObject* o = owner->GetMember(QString::fromLatin1(path), nullptr);
        if (!o)
            return QStringLiteral("<nil>");
        ScriptValue v;
        o->GetVarValue(v);
        const QString out = v.isNull() ? QStringLiteral("<null>") : v.toString();
        // The text was copied out beforehand, because the object may be gone after this call.
        FreeTemporary(o);
        return out;
    }
};

TEST(TreeWrappers, ShotAtDepthThreeAndBack)
{
    Fixture f;
    TQAVTreeNode handle(QStringLiteral("node"), f.ivanov);
    // A shot lists the keys from the node up to its root, joined by "+": Ivanov's 42, then
    // Moscow's MSK, then CLIENTS.
    EXPECT_EQ(handle.GetShot(), QStringLiteral("42+MSK+CLIENTS"));
    EXPECT_EQ(handle.GetNodeId(), QStringLiteral("42"));
    EXPECT_EQ(handle.GetTreeView(), QStringLiteral("Tree1"));

    // A factory-made handle starts without tree and path; the script gives it both.
    TQAVTreeNode other(QString(), nullptr);
    EXPECT_EQ(other.GetNode(), nullptr);
    EXPECT_EQ(other.GetShot(), QString());
    // The name differs in case from "Tree1" and still finds the tree. The shot set next is
    // resolved against that tree.
    other.SetTreeView(QStringLiteral("tree1"));
    other.SetShot(handle.GetShot());
    EXPECT_EQ(other.GetShot(), handle.GetShot());
    EXPECT_EQ(other.GetNode(), f.ivanov);
    // Setting the node id does not move the handle: CALLS is a real key in this tree, yet the path
    // still leads to Ivanov.
    other.SetNodeId(QStringLiteral("CALLS"));
    EXPECT_EQ(other.GetNode(), f.ivanov);

    // Words as the reader takes them: quoted texts whole, any other character a separator.
    struct Case {
        QString text;
        QStringList keys;
    } cases[] = {
        {QStringLiteral("42 + MSK+CLIENTS"), {"42", "MSK", "CLIENTS"}},
        {QStringLiteral("\"a b\",c;;d\\e.f_g"), {"a b", "c", "d\\e.f_g"}},
        {QStringLiteral("+++"), {}},
        {QString(), {}},
    };
    // Each SetShot replaces the whole path, so one handle serves all the cases. Doubled separators
    // give no empty key, and backslash, dot and underscore stay inside a word. A path made from
    // text has no child positions to record, hence index 0 for each key.
    for (const Case& c : cases) {
        other.SetShot(c.text);
        QStringList keys;
        for (const auto& p : other.Path()) {
            keys << p.first;
            EXPECT_EQ(p.second, 0);
        }
        EXPECT_EQ(keys, c.keys) << c.text.toStdString();
    }
    other.SetTreeView(QStringLiteral("NOSUCHTREE"));
    EXPECT_EQ(other.Tree(), nullptr);
    EXPECT_EQ(other.GetTreeView(), QString());
}

TEST(TreeWrappers, HandleSurvivesReloadAndFallsBackByIndex)
{
    Fixture f;
    // A handle made from an item remembers keys and positions rather than relying on the item
    // pointer, which the refill below invalidates.
    TQAVTreeNode onIvanov(QStringLiteral("a"), f.ivanov);
    TQAVTreeNode onKazan(QStringLiteral("b"), f.kazan);
    f.Fill(false); // Kazan gone, Samara in its place
    // f.ivanov is already the new item here. The keys 42, MSK and CLIENTS all exist again, so the
    // search by key succeeds.
    EXPECT_EQ(onIvanov.GetNode(), f.ivanov);
    EXPECT_EQ(onIvanov.GetValue(), QStringLiteral("Иванов"));
    // CLIENTS is found by key, but KZN is gone, so the remembered index 1 decides and gives
    // Samara.
    QTreeWidgetItem* kazanNow = onKazan.GetNode();
    ASSERT_NE(kazanNow, nullptr);
    EXPECT_EQ(kazanNow->text(0), QStringLiteral("Самара"));
    onIvanov.SetValue(QStringLiteral("Иванов И."));
    EXPECT_EQ(f.ivanov->text(0), QStringLiteral("Иванов И."));
}

TEST(TreeWrappers, NodeMembersWithAndWithoutSelection)
{
    Fixture f;
    NamedIcons icons;
    // The icon library and the global variable list are shared by the whole process. The previous
    // ones are kept here and put back at the end, before the local objects they would point to are
    // destroyed.
    IIconLibrary* before = CurrentIconLibrary();
    SetIconLibrary(&icons);
    TQAVList globals(true, QStringLiteral("GLOBALVARS"), nullptr);
    globals.Add(new TQAVVar(ScriptValue(QStringLiteral("RUS")), QStringLiteral("Lang")));
    TQAVList* beforeGlobals = TQAVList::GlobalVars();
    TQAVList::SetGlobalVars(&globals);

    TQAVTreeView& v = *f.view;
    // With nothing selected, NODE and its members answer an empty text, not null and not an error.
    EXPECT_EQ(Fixture::Text(&v, "NODE.TEXT"), QString());
    EXPECT_EQ(Fixture::Text(&v, "NODE"), QString());

    f.tree->setCurrentItem(f.ivanov);
    // KIND is Ivanov's own parameter, CITY comes from Moscow and REGION from the clients node, so
    // a parameter missing on a node is sought in its ancestors. ASSTRING lists only the node's
    // own. In its literal the letters after \x7F matter: N and K are not hex digits, so the escape
    // ends there.
    struct Case {
        const char* path;
        QString want;
    } cases[] = {
        {"NODE.TEXT", QStringLiteral("Иванов")},
        {"NODE.SHOT", QStringLiteral("42+MSK+CLIENTS")},
        {"NODE.KIND", QStringLiteral("leaf")},
        {"NODE.CITY", QStringLiteral("Moscow")},
        {"NODE.REGION", QStringLiteral("RU")},
        {"NODE.NOSUCH", QString()},
        {"NODE.GLOBALVARS.LANG", QStringLiteral("RUS")},
        {"NODE.IMAGENAME", QStringLiteral("CLIENT")},
        {"NODE.PARENT.TEXT", QStringLiteral("Москва")},
        {"NODE.PARENT.SHOT", QStringLiteral("MSK+CLIENTS")},
        {"NODE.PARENT.IMAGENAME", QString()}, // no picture: no name, no error
        {"NODE.PARENT.PARENT.PARENT", QStringLiteral("<null>")},
        {"NODE.ASSTRING", QStringLiteral("Tune_ID=\x7FNodeText=Иванов\x7FKind=leaf")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Fixture::Text(&v, c.path), c.want) << c.path;

    // NODE alone: the handle itself, an unnamed temporary the caller frees.
    TQAVObject* node = v.GetMember(QStringLiteral("NODE"), nullptr);
    auto* h = dynamic_cast<TQAVTreeNode*>(node);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->GetName().isEmpty());
    EXPECT_EQ(h->GetNode(), f.ivanov);
    // Its SHOT is a link into it, valid while the caller holds the handle.
    TQAVObject* shot = h->GetMember(QStringLiteral("SHOT"), nullptr);
    // Writing through the link changes the path of h itself: with 42 dropped from the front, the
    // handle now leads to Moscow.
    shot->SetVarValue(ScriptValue(QStringLiteral("MSK+CLIENTS")));
    EXPECT_EQ(h->GetNode(), f.moscow);
    // The link is freed before the handle it points into.
    FreeTemporary(shot);
    FreeTemporary(node);

    f.tree->setCurrentItem(f.calls);
    // A root node has no parent. The answer is an object holding null, and a further member of it
    // reads as null too.
    EXPECT_EQ(Fixture::Text(&v, "NODE.PARENT"), QStringLiteral("<null>"));
    EXPECT_EQ(Fixture::Text(&v, "NODE.PARENT.TEXT"), QStringLiteral("<null>"));

    TQAVList::SetGlobalVars(beforeGlobals);
    SetIconLibrary(before);
}

TEST(TreeWrappers, HighlightSkipsTheDefaultFunctionsSelectRunsThem)
{
    Fixture f;
    TQAVTreeNode kazan(QStringLiteral("node"), f.kazan);
    TQAVTreeNode moscow(QStringLiteral("node"), f.moscow);
    EXPECT_FALSE(kazan.GetSelected());

    Fixture::Text(&kazan, "HIGHLIGHT");
    EXPECT_TRUE(kazan.GetSelected());
    // Settles the delayed change at once, so the counters can be checked without waiting for the
    // timer. Highlight counts as quiet and leaves opened at 0.
    f.tree->SettlePendingChange();
    EXPECT_EQ(std::pair(f.opened, f.quiet), std::pair(0, 1));

    Fixture::Text(&moscow, "SELECT");
    EXPECT_TRUE(moscow.GetSelected());
    EXPECT_FALSE(kazan.GetSelected());
    f.tree->SettlePendingChange();
    EXPECT_EQ(std::pair(f.opened, f.quiet), std::pair(1, 1));

    // Highlighting the selected node changes nothing and leaves no mark behind.
    moscow.SetHighlight(true);
    EXPECT_FALSE(f.tree->AutoOpenSkipped());
    EXPECT_FALSE(f.tree->ChangePending());

    // RUNDEFAULTFUNCTION settles at once and opens.
    kazan.SetHighlight(true);
    Fixture::Text(&kazan, "RUNDEFAULTFUNCTION");
    EXPECT_EQ(std::pair(f.opened, f.quiet), std::pair(2, 1));

    kazan.SetSelected(false);
    EXPECT_FALSE(kazan.GetSelected());
    EXPECT_EQ(f.tree->Selected(), nullptr);
}

TEST(TreeWrappers, RegistryFollowsTheNameAndAFreedTreeIsNeverTouched)
{
    auto f = std::make_unique<Fixture>();
    EXPECT_EQ(f->dm.FindTreeView(QStringLiteral("TREE1")), f->tree);
    f->view->SetName(QStringLiteral("Tree2"));
    EXPECT_EQ(f->dm.FindTreeView(QStringLiteral("TREE1")), nullptr);
    EXPECT_EQ(f->dm.FindTreeView(QStringLiteral("TREE2")), f->tree);

    TQAVTreeNode handle(QStringLiteral("node"), f->ivanov);
    f->tree->setCurrentItem(f->ivanov);
    // Deletes the widget behind the backs of the wrapper and the handle. The pointer is cleared so
    // that the fixture does not delete it twice.
    delete f->tree;
    f->tree = nullptr;
    // The handle answers as for a node not found.
    EXPECT_EQ(handle.GetNode(), nullptr);
    EXPECT_EQ(handle.GetValue(), QString());
    EXPECT_FALSE(handle.GetSelected());
    EXPECT_EQ(handle.GetTreeView(), QString());
    // The path is stored in the handle, so the shot stays readable although the tree name is
    // already empty.
    EXPECT_EQ(handle.GetShot(), QStringLiteral("42+MSK+CLIENTS"));
    for (const char* m : {"TEXT", "ASSTRING", "IMAGENAME", "CITY", "SELECT", "HIGHLIGHT", "REFRESH", "RUNDEFAULTFUNCTION"})
        EXPECT_NO_THROW(Fixture::Text(&handle, m)) << m;
    EXPECT_EQ(Fixture::Text(&handle, "PARENT"), QStringLiteral("<null>"));
    // The wrapper names the loss; the registry no longer answers it.
    EXPECT_THROW(f->view->GetMember(QStringLiteral("NODE"), nullptr), EInterpretException);
    EXPECT_THROW(f->view->GetMember(QStringLiteral("EXECUTE"), nullptr), EInterpretException);
    EXPECT_EQ(f->dm.FindTreeView(QStringLiteral("TREE2")), nullptr);
    f->view.reset();
    EXPECT_EQ(f->dm.TreeViewCount(), 0);
}

TEST(TreeWrappers, DockPanelResolvesControlsOnly)
{
    Fixture f;
    QWidget host;
    TQAVPanel panel(new TPanelWidget(&host), nullptr);
    panel.SetName(QStringLiteral("Panel1"));
    // A script object that can be found by name but is no control, for the refused case below.
    TQAVVar notAControl(ScriptValue(1), QStringLiteral("X"));
    // The names compared here are in upper case, although the property is set to "Panel1".
    f.view->OnFindObject = [&](const QString& name) -> TQAVObject* {
        if (name == QLatin1String("PANEL1"))
            return &panel;
        if (name == QLatin1String("X"))
            return &notAControl;
        return nullptr;
    };
    f.view->setProperty("DockPanel", QStringLiteral("Panel1"));
    EXPECT_EQ(f.tree->DockPanel(), panel.Control());
    f.view->setProperty("DockPanel", QStringLiteral("Nothing"));
    // An unknown name is no error and leaves the earlier panel in place.
    EXPECT_EQ(f.tree->DockPanel(), panel.Control());
    EXPECT_THROW(f.view->setProperty("DockPanel", QStringLiteral("X")), EInterpretException);
    // The refused name is kept as the property's value even though the assignment threw.
    EXPECT_EQ(f.view->property("DockPanel").toString(), QStringLiteral("X"));
}

class TreeForms : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        RegisterStandardBuiltins();
    }
    void TearDown() override
    {
        // The creator lambda refers to locals of the test body, so it is dropped here before
        // anything could call it again.
        SetTreeViewCreator({});
        ScriptTest::TearDown();
    }
    ScriptValue Global(const char* name)
    {
        // A global that does not exist gives a null value, which the tests see as an empty text.
        TQAVObject* o = rt->GlobalVars->FindLocal(UpperName(QLatin1String(name)));
        ScriptValue v;
        if (o)
            o->GetVarValue(v);
        return v;
    }
    TDM dm;
};

TEST_F(TreeForms, ModuleTreeThroughTheFactoryAndScript)
{
    QTreeWidgetItem* leaf = nullptr;
    // Runs when the form builds its tree. The leaf is selected here, so TREE1.NODE already has a
    // node when MAIN runs.
    SetTreeViewCreator([&](QWidget* parent) {
        auto* t = new TTreeViewBase(parent);
        QTreeWidgetItem* root = t->AddNode(nullptr, QStringLiteral("Root"), QStringLiteral("R"), {{QStringLiteral("P"), QStringLiteral("pv")}});
        leaf = t->AddNode(root, QStringLiteral("Leaf"), QStringLiteral("L"));
        t->setCurrentItem(leaf);
        return t;
    });
    AddModule(900,
              "FUNCTION MAIN\r\n{\r\n"
              " GLOBALVARS.T = TREE1.NODE.TEXT + \"|\" + TREE1.NODE.SHOT + \"|\" + TREE1.NODE.P + \"|\" + TREE1.NODE.PARENT.TEXT;\r\n"
              " GLOBALVARS.D = TREE1.ChangeDelay;\r\n"
              " GLOBALVARS.A = SHOWNODE(TREE1.NODE);\r\n N = TREE1.NODE;\r\n GLOBALVARS.N = N;\r\n"
              " H.Shot = \"L+R\";\r\n GLOBALVARS.H = H.TEXT + \"|\" + H.SHOT + \"|\" + H.NODEID;\r\n"
              "}\r\n"
              "FUNCTION SHOWNODE(X)\r\n{\r\n RESULT = X + \"/\" + TREE1.NODE.SHOT;\r\n}\r\n",
              QString(), QStringLiteral("[TREE1]\r\nTYPE=9\r\nShowRoot=False\r\n[H]\r\nTYPE=200\r\nTreeView=Tree1\r\n"));
    TTemplateForm form(*rt);
    auto* args = new TQAVList(true, QStringLiteral("Arguments"), nullptr);
    // The module to run is chosen by this argument, which has to match the 900 given to AddModule.
    args->Add(new TQAVVar(ScriptValue(QStringLiteral("900")), QStringLiteral("ModuleId")));
    form.RunModule(args, nullptr);
    // "pv" is a parameter of Root only, so reading it through the leaf shows that the lookup
    // climbs to the parent.
    EXPECT_EQ(Global("T").toString(), QStringLiteral("Leaf|L+R|pv|Root"));
    EXPECT_EQ(Global("D").toString(), QStringLiteral("1000"));
    // The bare handle reads as its value, the node's text.
    EXPECT_EQ(Global("A").toString(), QStringLiteral("Leaf/L+R"));
    EXPECT_EQ(Global("N").toString(), QStringLiteral("Leaf"));
    // By member path only Shot is a property; other words are node parameters.
    EXPECT_EQ(Global("H").toString(), QStringLiteral("Leaf|L+R|"));
    auto* tree = qobject_cast<TTreeViewBase*>(dm.FindTreeView(QStringLiteral("TREE1")));
    ASSERT_NE(tree, nullptr);
    // ShowRoot=False stands in the form text, so this checks that the setting reached the widget.
    EXPECT_FALSE(tree->ShowRoot());
    EXPECT_EQ(tree->Selected(), leaf);
}

} // namespace
} // namespace qav::test
