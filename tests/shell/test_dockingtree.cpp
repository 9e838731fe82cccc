// The navigation tree over the metadata tables on both engines: the top level per workplace
// and role, branches with their limit, values handed down by expansion and binding, menus
// with their denials, the settled selection with its delay, branch refresh, paths and the
// node information window.
#include "script/components.h"
#include "script/interpreterr.h"
#include "shell/dockingtree.h"
#include "shell/navhost.h"
#include "shell/nodeinfo.h"
#include "shell/usermenu.h"
#include "support/sessionfixture.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QToolBar>

namespace qav::test {
namespace {

// Records what the tree asks of the main window.
class FakeHost : public INavigationHost {
public:
    // Has to stay above the two bars, whose initialisers call it: members are initialised in the
    // order of their declaration. The window owns both bars.
    QMainWindow window;
    QToolBar* bar = window.addToolBar(QStringLiteral("Context Menu"));
    QToolBar* quick = window.addToolBar(QStringLiteral("Context Toolbar"));
    QStringList opened, sounds;
    int childrenShown = 0, closes = 0, waits = 0;
    bool skipNext = false, fast = false;
    ScriptValue resultValue;
    bool giveResult = false;

    QWidget* HostWindow() override { return &window; }
    QToolBar* FunctionBar() override { return bar; }
    QToolBar* QuickBar() override { return quick; }
    // Reading the mark also clears it, so one mark holds back one change.
    bool TakeSkipNextTreeChange() override { return std::exchange(skipNext, false); }
    // Goes up here and down in EndWait, so 0 at the end means that the calls were balanced, not
    // that there were none.
    void BeginWait() override { ++waits; }
    void EndWait() override { --waits; }
    void CloseUnpinnedTabs() override { ++closes; }
    bool FastNavigation() override { return fast; }
    void ShowNodeChildren() override { ++childrenShown; }
    // Takes over args and turns the opening into one string: the full name followed by "
    // name=value" for each entry of FUNCPARAM, as in "O'Brien: Card OBJECT_ID=7 WHO=O'Brien
    // DEF=1". Both FUNCFULLNAME and FUNCPARAM must be in the list, since what the lookups return
    // is used directly.
    void OpenModule(TQAVList* args, int, QWidget*, TQAVObject*& result) override
    {
        // Deletes the list when the function ends, so the caller must not touch it after the call.
        std::unique_ptr<TQAVList> owned(args);
        ScriptValue name, params;
        args->FindLocal(QStringLiteral("FUNCFULLNAME"))->GetVarValue(name);
        QString fp;
        if (TQAVList* l = args->FindLocal(QStringLiteral("FUNCPARAM"))->AsList())
            for (int i = 0; i < l->Count(); ++i) {
                ScriptValue v;
                l->GetItem(i)->GetVarValue(v);
                fp += QLatin1Char(' ') + l->NameAt(i) + QLatin1Char('=') + v.toString();
            }
        opened << name.toString() + fp;
        // Plays a module that returns a value. Without giveResult the caller's result stays as it
        // was passed in.
        if (giveResult)
            result = new TQAVVar(resultValue);
    }
    void PlaySound(const QString& name) override { sounds << name; }
    void RoutingTest() override {}
};

class NavTree : public SessionTest {
protected:
    void SetUp() override
    {
        globals = std::make_unique<TQAVList>(true, QStringLiteral("GLOBALVARS"), nullptr);
        // The registered pointer refers to a list that the fixture owns, so TearDown has to clear
        // it before the list is destroyed.
        TQAVList::SetGlobalVars(globals.get());
        setRole(1);
    }
    // A shown main window for the tree's menus and openings.
    FakeHost& installHost()
    {
        fakeHost = std::make_unique<FakeHost>();
        fakeHost->window.show();
        // The tree reaches the host through this plain pointer, while the fixture keeps the object
        // alive.
        SetNavigationHost(fakeHost.get());
        return *fakeHost;
    }
    void TearDown() override
    {
        // Unregistered first, so that nothing can reach a host that is being destroyed.
        SetNavigationHost(nullptr);
        fakeHost.reset();
        TQAVList::SetGlobalVars(nullptr);
        SessionTest::TearDown();
    }
    void setRole(int role)
    {
        // An existing variable is changed in place. Adding one at each call would leave several
        // ROLEID entries in the list.
        if (TQAVObject* o = globals->FindLocal(QStringLiteral("ROLEID")))
            o->SetVarValue(ScriptValue(QString::number(role)));
        else
            globals->Add(new TQAVVar(ScriptValue(QString::number(role)), QStringLiteral("ROLEID")));
    }
    void exec(const QString& sql) { conn().Execute(sql); }
    // Builds the small world that the tests share. Workplace 1 has the roots ROOT, HIDDEN and
    // CLOSED; ROOT has the child types EMPTY and CLIENT, in that order, and CLIENT has CALL.
    // qav_sqls holds the query and parameter text of each type, tied to it by qav_sql_refs. The
    // expected lists below follow from these rows and their order, so after changing a row trace
    // those tests again.
    void seed()
    {
        // Character 127 separates the name=value pairs within a parameter text.
        const QString s(QChar(127));
        // Run from top to bottom. O'Brien is there for the quote in the name, and the vip values
        // 1, x, 0 and NULL for the bold flag. ROOT also has statement 6 of type ACCESS, which must
        // be passed over in favour of its ORACLE one.
        const QStringList rows = {
            pick("CREATE TABLE t_clients (id INTEGER, name VARCHAR(50), vip VARCHAR(5))",
                 "CREATE TABLE t_clients (id INTEGER, name VARCHAR(50), vip VARCHAR(5))"),
            "INSERT INTO t_clients VALUES (1, 'Ann', '1'), (2, 'O''Brien', 'x'), (3, 'Cid', '0'), (4, 'Dan', NULL), "
            "(5, 'Eve', '0')",
            "CREATE TABLE t_calls (call_id INTEGER, client VARCHAR(50), note VARCHAR(50))",
            "INSERT INTO t_calls VALUES (10, 'O''Brien', 'c10'), (11, 'O''Brien', 'c11'), (12, 'Ann', 'c12')",
            "INSERT INTO qav_nodes (node_id, node_name, is_self_referenced, is_access_free, icon_id) VALUES "
            "('ROOT','Root','N','Y',NULL), ('HIDDEN','Hidden','N','Y',NULL), ('CLIENT','Client','N','Y',NULL), "
            "('CALL','Call','N','Y',NULL), ('EMPTY','Empty','N','Y',NULL), ('CLOSED','Closed','N','N',NULL)",
            "INSERT INTO qav_nodes_arms (arm_id, node_id, node_order) VALUES (1,'ROOT',1), (1,'HIDDEN',2), (2,'CLOSED',1),"
            "(1, 'CLOSED', 3)",
            "INSERT INTO qav_nodes_hierarchy (hrnode_id, node_id, parent_id, node_order) VALUES "
            "('H1','EMPTY','ROOT',1), ('H2','CLIENT','ROOT',2), ('H3','CALL','CLIENT',1)",
            "INSERT INTO qav_sqls (sql_id, sql_type, params, sql_text) VALUES "
            "(1,'ORACLE','MaxChildCount=2" + s + "ROOTTAG=T" + s + "CLSID=CL','select ''R'' as id, ''Root'' as name from dual'),"
            "(2,'ORACLE','','select ''H'' as id, ''Hidden'' as name from dual'),"
            "(3,'ORACLE','NAME=<%name%>" + s + "isBold=<%vip%>" + s + "OBJECT_ID=9',"
            "'select id, name, vip from t_clients order by id'),"
            "(4,'ORACLE','',"
            "'select call_id, note || ''<%ROOTTAG%>'' as name from t_calls where client = ''<%NAME%>'' "
            "and (''x'' || :ROOTTAG) = ''x'' order by call_id'),"
            "(5,'ORACLE','','<%NOTHING%>'),"
            "(6,'ACCESS','','select 1')",
            "INSERT INTO qav_sql_refs (sql_ref_id, sql_id, node_id, nfunc_id, cfunc_id, func_id) VALUES "
            "(1,1,'ROOT',NULL,NULL,NULL), (2,2,'HIDDEN',NULL,NULL,NULL), (3,3,'CLIENT',NULL,NULL,NULL),"
            "(4,4,'CALL',NULL,NULL,NULL), (5,5,'EMPTY',NULL,NULL,NULL), (6,6,'ROOT',NULL,NULL,NULL),"
            "(7,1,'CLOSED',NULL,NULL,NULL)",
            // Denials of the top level per role.
            "INSERT INTO qav_privilege_objects (role_id, privilege_id, type_id, item_id) VALUES "
            "(1,'DENIED','NODEARMS','HIDDEN'), (2,'DENIED','NODE','H3')",
            // Functions: their parameter texts, one module.
            "INSERT INTO qav_modules (mdl_id) VALUES (1)",
            "INSERT INTO qav_functions (func_id, mdl_id, func_call_name) VALUES (1, 1, 'CARD')",
            "INSERT INTO qav_sqls (sql_id, sql_type, params, sql_text) VALUES "
            "(20,'ORACLE','" + s + "OBJECT_ID=7" + s + "WHO=<%NAME%>',''), (21,'ORACLE','WHO=<%NAME%>',''),"
            "(22,'ORACLE','',''), (23,'ORACLE','',''), (24,'ORACLE','MDLOpen=HIDE',''), (25,'ORACLE','DEF=1','')",
            "INSERT INTO qav_sql_refs (sql_ref_id, sql_id, node_id, nfunc_id, cfunc_id, func_id) VALUES "
            "(20,20,NULL,'N1',NULL,NULL), (21,21,NULL,'N2',NULL,NULL), (22,22,NULL,'N3',NULL,NULL),"
            "(23,23,NULL,'N4',NULL,NULL), (24,24,NULL,'N5',NULL,NULL), (25,25,NULL,NULL,NULL,1)",
            "INSERT INTO qav_node_functions (nfunc_id, node_id, func_id, nfunc_type_id, func_name, func_order, "
            "is_visible, ntfunc_type_id, icon_id, menu) VALUES "
            "('N1','CLIENT',1,'DEFAULT','Card',1,'Y','NODE_OR_TREE',NULL,'Client\\Card#1'),"
            "('N2','CLIENT',1,'EDIT','Edit',2,'Y','NODE_OR_TREE',NULL,'Client\\Edit#2'),"
            "('N3','ROOT',1,'DEFAULT','Overview',1,'Y','NODE_OR_TREE',NULL,'Overview'),"
            "('N4','CALL',1,'EDIT','Listen',1,'Y','NODE_OR_TREE',NULL,'Listen'),"
            "('N5','ROOT',1,'FILTER','Filter',2,'Y','NODE_OR_TREE',NULL,'Filter#2')",
            // N1 on object 7 (its own parameter), N2 and N4 on object 9 (the client's), N3 on none.
            "INSERT INTO qav_tfunctions (tfunc_id, tgroup_id, menu_id, object_id) VALUES "
            "(1,'G1','NN1','7'), (2,'G2','NN2','9'), (3,'G3','NN3','NULL'), (4,'G4','NN4','9')",
            "INSERT INTO qav_tfunctions_arms (tfunc_id, arm_id) VALUES (1,1), (2,1), (3,1), (4,1)",
            "INSERT INTO qav_privilege_objects (role_id, privilege_id, type_id, item_id) VALUES "
            "(1,'DENIED','FUNC','G1'), (2,'DENIED','FUNC','G2'), (2,'DENIED','FUNC','G3'), (3,'DENIED','FUNC','G4')",
        };
        for (const QString& r : rows)
            exec(r);
    }
    TDM& open()
    {
        // The tables are filled before the session opens, so whatever it reads at that point is
        // already there.
        seed();
        TDM& d = makeDM();
        d.OpenSession();
        // The limit for a branch whose MaxChildCount cannot be used, such as -1 or x.
        d.CutNodesCount = 3;
        return d;
    }
    std::unique_ptr<TDockingTreeView> newTree()
    {
        auto t = std::make_unique<TDockingTreeView>();
        // Long enough never to end by itself: tests settle it explicitly.
        t->SetChangeDelay(600000);
        return t;
    }
    // The tree's top level and its first root, with that root's branch loaded when asked.
    static QTreeWidgetItem* loadRoot(TDockingTreeView& t, bool loadBranch)
    {
        // The result is null when the role sees no root. With loadBranch false the dummy child
        // stays, for tests that expand the branch themselves.
        t.LoadRoots();
        QTreeWidgetItem* root = t.topLevelItem(0);
        if (root && loadBranch)
            t.EnsureChildrenLoaded(root);
        return root;
    }
    // Lists direct children only. The dummy and the limit marker are ordinary items and appear in
    // the list too.
    static QStringList texts(QTreeWidgetItem* parent)
    {
        QStringList out;
        for (int i = 0; i < parent->childCount(); ++i)
            out << parent->child(i)->text(0);
        return out;
    }
    // A submenu is written as its caption with its entries in brackets, however deep it goes:
    // Client holding Card and Edit becomes Client[Card,Edit].
    static QStringList captions(const std::vector<std::shared_ptr<TMenuItemData>>& items)
    {
        QStringList out;
        for (const auto& e : items) {
            if (e->IsSubmenu)
                out << e->Caption + QLatin1Char('[') + captions(e->Items).join(QLatin1Char(',')) + QLatin1Char(']');
            else
                out << e->Caption;
        }
        return out;
    }
    std::unique_ptr<TQAVList> globals;
    std::unique_ptr<FakeHost> fakeHost;
};

TEST_P(NavTree, TopLevelBranchesAndTheirLimits)
{
    // Stands first in each test of this suite, before open() uses the connection.
    QAV_SESSION_SETUP_OR_SKIP();
    TDM& d = open();
    // MaxChildCount of the root: 2 (two nodes and the marker), 0 (none), -1 and "x" (the default 3).
    const std::pair<const char*, QStringList> cases[] = {
        {"2", {"Ann", "O'Brien", TDockingTreeView::LimitMarkerText}},
        {"0", {"Ann", "O'Brien", "Cid", "Dan", "Eve"}},
        {"-1", {"Ann", "O'Brien", "Cid", TDockingTreeView::LimitMarkerText}},
        {"x", {"Ann", "O'Brien", "Cid", TDockingTreeView::LimitMarkerText}},
    };
    for (const auto& [limit, expected] : cases) {
        const QString s(QChar(127));
        // The session stays the same from round to round and only the tree is new, so a changed
        // row has to take effect without opening the session again.
        exec(QStringLiteral("UPDATE qav_sqls SET params = 'MaxChildCount=%1%2ROOTTAG=T' WHERE sql_id = 1")
                 .arg(QString::fromUtf8(limit), s));
        auto t = newTree();
        t->LoadRoots();
        // The workplace's one free root for role 1: HIDDEN is denied, CLOSED not free.
        ASSERT_EQ(t->topLevelItemCount(), 1) << limit;
        QTreeWidgetItem* root = t->topLevelItem(0);
        EXPECT_EQ(root->text(0), QStringLiteral("Root"));
        // A branch that is not loaded yet holds one dummy item, which gives the node its expander.
        // Expanding puts the real children in its place.
        ASSERT_EQ(root->childCount(), 1); // the dummy
        EXPECT_TRUE(TDockingTreeView::IsDummy(root->child(0)));
        root->setExpanded(true);
        // The empty node type (its SQL empty after expansion) added nothing.
        EXPECT_EQ(texts(root), expected) << limit;
    }
    // Role 2 sees the hidden root too.
    setRole(2);
    auto t = newTree();
    t->LoadRoots();
    // No NODEARMS denial of HIDDEN exists for role 2, while CLOSED stays out because its access is
    // not free. That makes 2 and not 3.
    EXPECT_EQ(t->topLevelItemCount(), 2);
    Q_UNUSED(d);
}

TEST_P(NavTree, ShowAllReloadsTheBranchWithoutLimit)
{
    QAV_SESSION_SETUP_OR_SKIP();
    open();
    FakeHost& host = installHost();
    auto t = newTree();
    QTreeWidgetItem* root = loadRoot(*t, true);
    // Index 2 follows from MaxChildCount=2 in the seed: Ann and O'Brien take 0 and 1, and the
    // marker stands after them.
    QTreeWidgetItem* marker = root->child(2);
    ASSERT_TRUE(TDockingTreeView::IsLimitMarker(marker));
    t->setCurrentItem(marker);
    EXPECT_EQ(captions(t->UserMenu()->Items()), QStringList{TDockingTreeView::ShowAllText});
    ASSERT_EQ(host.bar->actions().size(), 1);
    // The reload takes the marker out of the branch, so the pointer to it must not be used from
    // here on.
    host.bar->actions().at(0)->trigger();
    EXPECT_EQ(texts(root), (QStringList{"Ann", "O'Brien", "Cid", "Dan", "Eve"}));
    // The flag is down again, so lifting the limit holds for this one reload and other branches
    // keep theirs.
    EXPECT_FALSE(t->NoLimit);
}

TEST_P(NavTree, ValuesComeDownByExpansionNotByBinding)
{
    QAV_SESSION_SETUP_OR_SKIP();
    open();
    auto t = newTree();
    QTreeWidgetItem* root = loadRoot(*t, true);
    QTreeWidgetItem* obrien = root->child(1);
    ASSERT_EQ(obrien->text(0), QStringLiteral("O'Brien"));
    // The quote of the name goes into the literal doubled; ROOTTAG (on the grandparent) is
    // expanded into the text but not bound to :ROOTTAG, which stays empty.
    t->EnsureChildrenLoaded(obrien);
    // The final T is ROOTTAG from the root's parameters, written into the select list. Had the
    // bind parameter received it as well, 'x' || :ROOTTAG would be xT and the condition would let
    // no row through.
    EXPECT_EQ(texts(obrien), (QStringList{"c10T", "c11T"}));
    // Keys and values of the nodes, the bold one, the parameter text.
    QTreeWidgetItem* ann = root->child(0);
    EXPECT_TRUE(ann->font(0).bold());
    EXPECT_FALSE(obrien->font(0).bold()); // "x" is no integer
    QString text;
    t->GetNodeParamsText(obrien, false, text);
    const QString s(QChar(127));
    // Type, text and key come first, then the type's own parameters in their stored order with the
    // macros filled in. The separator stands between entries and not after the last.
    EXPECT_EQ(text, "Tune_ID=CLIENT" + s + "NodeText=O'Brien" + s + "node_id=2" + s + "NAME=O'Brien" + s + "isBold=x" + s
                        + "OBJECT_ID=9");
    // The search goes upwards and the nearest node with the value wins: node_id is the call's own
    // 10 although the client has 2, NAME comes from the client and ROOTTAG from the root.
    EXPECT_EQ(t->ExpandMacros(QStringLiteral("<%ROOTTAG%>/<%NAME%>/<%node_id%>"), obrien->child(0)),
              QStringLiteral("T/O'Brien/10"));
    // A macro that is opened but not closed is an error and is not passed on as plain text.
    EXPECT_THROW(t->ExpandMacros(QStringLiteral("<%ROOTTAG"), obrien), EScriptError);
    // Paths with quotes find the node again.
    const QString path = t->GetNodePathText(obrien->child(1));
    // The path runs from the node up to the root, each key in quotes and followed by a space: call
    // 11, client 2, root R.
    EXPECT_EQ(path, QStringLiteral("\"11\" \"2\" \"R\" "));
    EXPECT_EQ(t->FindNodeByPathText(path), obrien->child(1));
    EXPECT_TRUE(t->PathMatches(path, obrien->child(1)));
    EXPECT_FALSE(t->PathMatches(path, obrien->child(0)));
    // A path that leads nowhere gives null and not the closest node.
    EXPECT_EQ(t->FindNodeByPathText(QStringLiteral("\"nowhere\"")), nullptr);
}

TEST_P(NavTree, MenusFollowTypesAndDenials)
{
    QAV_SESSION_SETUP_OR_SKIP();
    TDM& d = open();
    FakeHost& host = installHost();
    struct Case {
        int role;
        QStringList root, client, call;
    };
    // N1 denied on its own object 7 for role 1; N2 on the client's 9 for role 2; N3 on NULL for
    // role 2; N4 on the ancestor's 9 for role 3; role 2 has no calls (their hierarchy entry).
    const Case cases[] = {
        {1, {"Overview", "Filter"}, {"Client[Edit]"}, {"Listen"}},
        {2, {"Filter"}, {"Client[Card]"}, {}},
        {3, {"Overview", "Filter"}, {"Client[Card,Edit]"}, {}},
    };
    for (const Case& c : cases) {
        // Set before the tree is made, so that its roots, branches and menus are all worked out
        // for this role.
        setRole(c.role);
        auto t = newTree();
        QTreeWidgetItem* root = loadRoot(*t, false);
        t->setCurrentItem(root);
        EXPECT_EQ(captions(t->UserMenu()->Items()), c.root) << c.role;
        t->EnsureChildrenLoaded(root);
        QTreeWidgetItem* client = root->child(1);
        t->setCurrentItem(client);
        EXPECT_EQ(captions(t->UserMenu()->Items()), c.client) << c.role;
        // The client's branch is not loaded yet, so this counts the dummy. It is there while the
        // role has a child type left, and for role 2 the denied entry H3 takes the only one away.
        const bool hasCalls = client->childCount() > 0;
        // The call list of role 3 is empty because Listen is denied, not because calls are
        // missing, so children are still expected there. Only role 2 expects none.
        EXPECT_EQ(hasCalls, !c.call.isEmpty() || c.role != 2) << c.role;
        if (hasCalls) {
            t->EnsureChildrenLoaded(client);
            t->setCurrentItem(client->child(0));
            EXPECT_EQ(captions(t->UserMenu()->Items()), c.call) << c.role;
        }
    }
    // Another node of the same type and class settings keeps the menu as it is.
    setRole(3);
    auto t = newTree();
    QTreeWidgetItem* root = loadRoot(*t, true);
    t->setCurrentItem(root->child(0));
    // This copy of the shared pointer keeps the entry alive, so equality below proves that the
    // very same object is still in the menu. A rebuilt entry with the same caption would have
    // another address.
    const auto first = t->UserMenu()->Items().at(0);
    ASSERT_EQ(t->DefaultFunctions().size(), 1u);
    t->setCurrentItem(root->child(1));
    EXPECT_EQ(t->UserMenu()->Items().at(0), first);
    Q_UNUSED(d);
}

TEST_P(NavTree, SettledSelectionOpensDefaultsOnceAfterTheLastChange)
{
    QAV_SESSION_SETUP_OR_SKIP();
    open();
    FakeHost& host = installHost();
    // Card is denied to role 1 only, so with role 3 the clients have a default function to open.
    setRole(3);
    auto t = newTree();
    QSignalSpy settled(t.get(), &TTreeViewBase::SelectionSettled);
    t->LoadRoots();
    QTreeWidgetItem* root = t->topLevelItem(0);
    t->EnsureChildrenLoaded(root);
    t->setCurrentItem(root->child(0));
    t->setCurrentItem(root->child(1)); // a second change inside the delay
    ASSERT_TRUE(t->ChangePending());
    t->SettlePendingChange();
    // Two selection changes give one signal, and the node selected last is the one that counts.
    ASSERT_EQ(settled.size(), 1);
    EXPECT_FALSE(t->ChangePending());
    // OBJECT_ID and WHO come from the parameters of the node function, with the client's name
    // filled in, and DEF from those of the function itself. The client's own OBJECT_ID of 9 does
    // not displace the 7.
    EXPECT_EQ(host.opened, QStringList{"O'Brien: Card OBJECT_ID=7 WHO=O'Brien DEF=1"});
    EXPECT_EQ(host.sounds, QStringList{"Start"});
    EXPECT_EQ(host.closes, 1);
    EXPECT_EQ(host.waits, 0);

    // The shortcut mark of the main window and SkipNextAutoOpen each hold one change back.
    host.opened.clear();
    host.skipNext = true;
    t->ChangeNow();
    EXPECT_TRUE(host.opened.isEmpty());
    EXPECT_FALSE(host.skipNext);
    t->SkipNextAutoOpen();
    t->SettlePendingChange();
    t->ChangeNow(); // clears the mark itself
    EXPECT_EQ(host.opened.size(), 1);
    // Fast navigation lists the children instead.
    host.fast = true;
    t->ChangeNow();
    // The count of openings checked next stays at 1, so listing the children replaces the default
    // function and does not come on top of it.
    EXPECT_EQ(host.childrenShown, 1);
    EXPECT_EQ(host.opened.size(), 1);
}

TEST_P(NavTree, FilterFunctionReloadsAndMarks)
{
    QAV_SESSION_SETUP_OR_SKIP();
    open();
    FakeHost& host = installHost();
    auto t = newTree();
    QTreeWidgetItem* root = loadRoot(*t, false);
    t->setCurrentItem(root);
    root->setExpanded(true);
    struct Case {
        ScriptValue result;
        bool reloaded;
        int mark;
    };
    // The module's result decides: 2 and null reload the branch and set the mark, 1 reloads it and
    // clears the mark, and False does not reload. The round before False already leaves the mark
    // at 0, so that row cannot tell a kept mark from a cleared one.
    const Case cases[] = {
        {ScriptValue(QStringLiteral("2")), true, 1},
        {ScriptValue(QStringLiteral("1")), true, 0},
        {ScriptValue(QStringLiteral("False")), false, 0},
        {ScriptValue::Null(), true, 1},
    };
    for (const Case& c : cases) {
        host.giveResult = true;
        host.resultValue = c.result;
        // A reload builds new items without this flag, so its absence proves the reload even
        // though the texts stay the same.
        root->child(0)->setData(0, Qt::UserRole + 99, true); // gone with a reload
        ASSERT_TRUE(t->RunMenuId(QStringLiteral("NN5")));
        // The child is fetched again because the item flagged above no longer exists after a
        // reload.
        EXPECT_EQ(!root->child(0)->data(0, Qt::UserRole + 99).isValid(), c.reloaded)
            << c.result.toString().toStdString();
        EXPECT_EQ(TDockingTreeView::StateImage(root), c.mark) << c.result.toString().toStdString();
        EXPECT_TRUE(root->isExpanded());
    }
    // An id that the menu does not hold is answered with false and not with an exception.
    EXPECT_FALSE(t->RunMenuId(QStringLiteral("N9")));
}

TEST_P(NavTree, RefreshKeepsExpansionAndSelection)
{
    QAV_SESSION_SETUP_OR_SKIP();
    open();
    // Besides lifting the limit this drops ROOTTAG, so the macro in the calls' query has nothing
    // to fill in and the texts read c10 and not c10T.
    exec(QStringLiteral("UPDATE qav_sqls SET params = 'MaxChildCount=0' WHERE sql_id = 1"));
    auto t = newTree();
    QTreeWidgetItem* root = loadRoot(*t, false);
    root->setExpanded(true);
    QTreeWidgetItem* obrien = root->child(1);
    obrien->setExpanded(true);
    t->setCurrentItem(obrien->child(1));
    // Call 9 sorts before the others and moves the selected call from index 1 to index 2. Finding
    // key 11 afterwards shows that the selection follows the key and not the position.
    exec(QStringLiteral("INSERT INTO t_calls VALUES (9, 'O''Brien', 'c09')"));
    t->RefreshBranch(obrien);
    // Looked up again from the root, so the checks do not rely on the item having survived the
    // refresh.
    obrien = root->child(1);
    EXPECT_TRUE(obrien->isExpanded());
    EXPECT_EQ(texts(obrien), (QStringList{"c09", "c10", "c11"}));
    ASSERT_NE(t->currentItem(), nullptr);
    EXPECT_EQ(TTreeViewBase::NodeKey(t->currentItem()), QStringLiteral("11"));
    // The refresh selects the node again by itself, and this mark keeps that from opening the
    // node's default function.
    EXPECT_TRUE(t->AutoOpenSkipped());
}

TEST_P(NavTree, FailingSiblingSqlKeepsTheNodesBefore)
{
    QAV_SESSION_SETUP_OR_SKIP();
    open();
    // A second child type after the clients whose SQL fails.
    exec(QStringLiteral("INSERT INTO qav_nodes (node_id, node_name, is_self_referenced, is_access_free) VALUES ('BAD','Bad','N','Y')"));
    // Order 3 puts BAD after EMPTY and CLIENT, so the clients are already in the tree when its
    // query fails.
    exec(QStringLiteral("INSERT INTO qav_nodes_hierarchy (hrnode_id, node_id, parent_id, node_order) VALUES ('H9','BAD','ROOT',3)"));
    exec(QStringLiteral("INSERT INTO qav_sqls (sql_id, sql_type, params, sql_text) VALUES (9,'ORACLE','','select x from no_such_table')"));
    exec(QStringLiteral("INSERT INTO qav_sql_refs (sql_ref_id, sql_id, node_id) VALUES (9,9,'BAD')"));
    auto t = newTree();
    QTreeWidgetItem* root = loadRoot(*t, false);
    // The error has to reach the caller, yet the clients added before it stay, together with their
    // limit marker.
    EXPECT_ANY_THROW(t->EnsureChildrenLoaded(root));
    EXPECT_EQ(texts(root), (QStringList{"Ann", "O'Brien", TDockingTreeView::LimitMarkerText}));
}

TEST_P(NavTree, NodeInfoListsTheNodeAndItsAncestors)
{
    QAV_SESSION_SETUP_OR_SKIP();
    open();
    auto t = newTree();
    QTreeWidgetItem* root = loadRoot(*t, true);
    QTreeWidgetItem* obrien = root->child(1);
    t->EnsureChildrenLoaded(obrien);
    TNodeInfoView view;
    EXPECT_EQ(view.windowTitle(), QStringLiteral("NodeInfoView"));
    // The rows run from the node upwards: call, client, root. The expanded statement shows the
    // quote of O'Brien single, while the query itself needs it doubled, so this text is meant for
    // reading.
    view.ShowNode(t.get(), obrien->child(0));
    QStandardItemModel* m = view.Table();
    ASSERT_EQ(m->rowCount(), 3);
    EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Tune SQL Statement"));
    EXPECT_EQ(m->item(0, 0)->text(), QStringLiteral("CALL"));
    // Expanded against the parent (the client): its NAME, the root's ROOTTAG.
    EXPECT_TRUE(m->item(0, 2)->text().contains(QStringLiteral("note || 'T' as name from t_calls where client = 'O'Brien'")))
        << m->item(0, 2)->text().toStdString();
    const QString s(QChar(127));
    // CALL has no parameters of its own, so the key is the only entry. It starts with the
    // separator and ends with a line break.
    EXPECT_EQ(m->item(0, 3)->text(), s + "node_id = 10\r\n");
    // The top-level node: expanded against no node.
    EXPECT_EQ(m->item(2, 0)->text(), QStringLiteral("ROOT"));
    // Column 1 holds the statement as stored and column 2 the expanded one. The root's statement
    // has no macros, so the two agree.
    EXPECT_EQ(m->item(2, 1)->text(), m->item(2, 2)->text());
    // A type without SQL text for the database type leaves both empty.
    exec(QStringLiteral("UPDATE qav_sqls SET sql_type = 'ACCESS' WHERE sql_id = 4"));
    // The same view is filled a second time and has to pick up the changed statement type without
    // a new tree or session.
    view.ShowNode(t.get(), obrien->child(0));
    EXPECT_TRUE(m->item(0, 1)->text().isEmpty());
    EXPECT_TRUE(m->item(0, 2)->text().isEmpty());
}

TEST_P(NavTree, DeletedTreeTakesNoPostedWork)
{
    QAV_SESSION_SETUP_OR_SKIP();
    open();
    FakeHost& host = installHost();
    // Counts one event type on its way to the host's window. Returning false lets the events
    // travel on as usual.
    struct Counter : QObject {
        int seen = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Type(QEvent::User + 270))
                ++seen;
            return false;
        }
    } counter;
    host.window.installEventFilter(&counter);
    auto t = newTree();
    t->LoadRoots();
    t->setCurrentItem(t->topLevelItem(0));
    EXPECT_TRUE(t->ChangePending());
    t.reset(); // the pending change and the posted message outlive it
    QCoreApplication::sendPostedEvents();
    // The message goes to the window and not to the tree, so it still arrives once after the tree
    // is gone. Handling it must not open anything.
    EXPECT_EQ(counter.seen, 1);
    EXPECT_TRUE(host.opened.isEmpty());
}

TEST_P(NavTree, ModuleTreeBuiltFromANodeTypeKeepsItsMenu)
{
    QAV_SESSION_SETUP_OR_SKIP();
    open();
    FakeHost& host = installHost();
    setRole(3);
    auto t = newTree();
    // Has to be set before LoadRoots, which then starts from the child types of this node type and
    // not from the workplace's roots.
    t->TuneNodeId = QStringLiteral("ROOT");
    t->LoadRoots();
    // The child types of ROOT form the top level, without a limit.
    QStringList top;
    for (int i = 0; i < t->topLevelItemCount(); ++i)
        top << t->topLevelItem(i)->text(0);
    EXPECT_EQ(top, (QStringList{"Ann", "O'Brien", "Cid", "Dan", "Eve"}));
    ASSERT_NE(t->UserMenu(), nullptr);
    // A module tree has a menu but no main bar, so selecting a node below must leave the host's
    // function bar empty.
    EXPECT_EQ(t->UserMenu()->MainBar(), nullptr);
    t->setCurrentItem(t->topLevelItem(1));
    EXPECT_TRUE(host.bar->actions().isEmpty());
    EXPECT_EQ(t->DefaultFunctions().size(), 1u);
    // Without a dock panel nothing opens; with one the default function opens there.
    t->ChangeNow();
    EXPECT_TRUE(host.opened.isEmpty());
    QWidget panel;
    t->SetDockPanel(&panel);
    t->ChangeNow();
    EXPECT_EQ(host.opened.size(), 1);
    EXPECT_EQ(host.closes, 0); // a module tree closes the forms of its panel, not the tabs
}

// Runs each test above once for every engine that bothEngines() supplies, with engineName making
// the name of each run.
INSTANTIATE_TEST_SUITE_P(Engines, NavTree, bothEngines(), engineName);

} // namespace
} // namespace qav::test
