// The navigation tree base: node data, paths found again after a reload, parameters and the
// settled selection.
#include "script/components.h"
#include "script/treeviewbase.h"

#include <gtest/gtest.h>

using namespace qav;

namespace {

// Clients > Moscow > Ivanov, Clients > Kazan, Calls.
struct SmallTree {
    // Owns all the nodes below; the pointers are plain references and become invalid once the tree
    // is cleared.
    TTreeViewBase tree;
    QTreeWidgetItem* clients;
    QTreeWidgetItem* moscow;
    QTreeWidgetItem* ivanov;
    QTreeWidgetItem* kazan;
    QTreeWidgetItem* calls;
    SmallTree()
    {
        clients = tree.AddNode(nullptr, QStringLiteral("Клиенты"), QStringLiteral("CLIENTS"),
                               {{QStringLiteral("Region"), QStringLiteral("RU")}, {QStringLiteral("Kind"), QStringLiteral("root")}});
        // Added before Казань, so the two children of Клиенты have the indexes 0 and 1 that the
        // path tests rely on.
        moscow = tree.AddNode(clients, QStringLiteral("Москва"), QStringLiteral("MSK"), {{QStringLiteral("City"), QStringLiteral("Moscow")}});
        kazan = tree.AddNode(clients, QStringLiteral("Казань"), QStringLiteral("KZN"));
        // Its "kind" differs from the root's "Kind" only in case, which lets the lookup test show
        // that the nearer pair wins.
        ivanov = tree.AddNode(moscow, QStringLiteral("Иванов"), QStringLiteral("42"), {{QStringLiteral("kind"), QStringLiteral("leaf")}});
        calls = tree.AddNode(nullptr, QStringLiteral("Звонки"), QStringLiteral("CALLS"));
    }
};

TEST(TreeViewBase, PathOfADeepNodeAndShot)
{
    SmallTree t;
    TNodePath path;
    // The path runs from the node up to its root, each step holding the node's key and its index
    // among its siblings. GetShot joins the same keys in the same order.
    t.tree.GetNodePath(t.ivanov, path);
    ASSERT_EQ(path.size(), 3);
    EXPECT_EQ(path[0], (QPair<QString, int>{QStringLiteral("42"), 0}));
    EXPECT_EQ(path[1], (QPair<QString, int>{QStringLiteral("MSK"), 0}));
    EXPECT_EQ(path[2], (QPair<QString, int>{QStringLiteral("CLIENTS"), 0}));
    EXPECT_EQ(t.tree.GetShot(t.ivanov), QStringLiteral("42+MSK+CLIENTS"));
    EXPECT_EQ(t.tree.FindNodeByPath(path), t.ivanov);

    // A node without data ends the path.
    auto* bare = new QTreeWidgetItem(t.kazan);
    // The parent was made directly and not through AddNode, so it has no key. The path stops below
    // it and holds one step, although the node is deeper.
    auto* below = t.tree.AddNode(bare, QStringLiteral("x"), QStringLiteral("X"));
    t.tree.GetNodePath(below, path);
    EXPECT_EQ(path.size(), 1);
    // The old contents are dropped even for a null node, so a path variable can be reused.
    t.tree.GetNodePath(nullptr, path);
    EXPECT_TRUE(path.isEmpty());
}

TEST(TreeViewBase, FindByPathFallsBackToTheStoredIndex)
{
    SmallTree t;
    const TNodePath kazanPath{{QStringLiteral("KZN"), 1}, {QStringLiteral("CLIENTS"), 0}};
    // The path is followed from its last step, the root, to its first. Below the root a missing
    // key falls back to the stored index, cut to the last child: index 7 among two children gives
    // the second, Казань. If there are no children, the search ends at the node reached so far. A
    // missing root gives null, even though index 0 exists.
    struct Case {
        TNodePath path;
        QTreeWidgetItem* want;
    } cases[] = {
        {kazanPath, t.kazan},
        {{{QStringLiteral("GONE"), 1}, {QStringLiteral("CLIENTS"), 0}}, t.kazan},  // stored index
        {{{QStringLiteral("GONE"), 7}, {QStringLiteral("CLIENTS"), 0}}, t.kazan},  // bounded
        {{{QStringLiteral("GONE"), 0}, {QStringLiteral("CALLS"), 1}}, t.calls},    // no children
        {{{QStringLiteral("GONE"), 0}, {QStringLiteral("NOROOT"), 0}}, nullptr},
        {{}, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(t.tree.FindNodeByPath(c.path), c.want);
    t.tree.clear();
    EXPECT_EQ(t.tree.FindNodeByPath(kazanPath), nullptr);
}

TEST(TreeViewBase, ParametersTextAndLookup)
{
    SmallTree t;
    // The tree's own id. It appears in the text asked for with false, while the call with true
    // shows the id set on the node, 12.
    t.tree.TuneNodeId = QStringLiteral("7");
    QString text;
    t.tree.GetNodeParamsText(t.clients, false, text);
    EXPECT_EQ(text, QStringLiteral("Tune_ID=7\x7FNodeText=Клиенты\x7FRegion=RU\x7FKind=root"));
    TTreeViewBase::SetNodeTuneId(t.ivanov, QStringLiteral("12"));
    t.tree.GetNodeParamsText(t.ivanov, true, text);
    EXPECT_EQ(text, QStringLiteral("Tune_ID=12\x7FNodeText=Иванов\x7Fkind=leaf"));
    t.tree.GetNodeParamsText(nullptr, false, text);
    EXPECT_TRUE(text.isEmpty());

    TQAVList globals(true, QStringLiteral("GLOBALVARS"), nullptr);
    globals.Add(new TQAVVar(ScriptValue(QStringLiteral("RUS")), QStringLiteral("Lang")));
    TQAVList* before = TQAVList::GlobalVars();
    // The list is a local object behind a process-wide pointer, so the former one is put back at
    // the end of the test.
    TQAVList::SetGlobalVars(&globals);
    struct Case {
        const char* name;
        bool parents;
        const char* want;
    } cases[] = {
        {"KIND", true, "leaf"},       // own pair first, case ignored
        {"City", true, "Moscow"},     // parent
        {"region", true, "RU"},       // root
        {"Region", false, ""},        // parents not searched
        {"Missing", true, ""},
        {"GLOBALVARS.lang", false, "RUS"},
        {"GLOBALVARS.None", true, ""},
    };
    for (const Case& c : cases) {
        // Starts with a leftover value, so the rows that expect an empty string prove that a
        // failed lookup clears it.
        QString v = QStringLiteral("stale");
        // The search goes from Иванов through Москва to Клиенты: "City" is found one level up and
        // "region" two, the latter only when parents are allowed. A name starting with
        // "GLOBALVARS." is looked up in the global list instead, whatever the flag says.
        t.tree.GetNodeParam(t.ivanov, QString::fromUtf8(c.name), v, c.parents);
        EXPECT_EQ(v, QString::fromUtf8(c.want)) << c.name;
    }
    QString v;
    // Searches the parents without being asked and reports success by its result; a null node
    // counts as not found.
    EXPECT_TRUE(TTreeViewBase::NodeParamLookup(t.ivanov, QStringLiteral("City"), v));
    EXPECT_EQ(v, QStringLiteral("Moscow"));
    EXPECT_FALSE(TTreeViewBase::NodeParamLookup(nullptr, QStringLiteral("City"), v));
    TQAVList::SetGlobalVars(before);
}

TEST(TreeViewBase, SelectionSettlesOnceAndHonoursTheSkipMark)
{
    SmallTree t;
    // The wait is in milliseconds. The test does not sit through it but ends it with
    // SettlePendingChange().
    EXPECT_EQ(t.tree.ChangeDelay(), 1000);
    QList<std::pair<QTreeWidgetItem*, bool>> settled;
    QObject::connect(&t.tree, &TTreeViewBase::SelectionSettled,
                     [&](QTreeWidgetItem* n, bool open) { settled << std::pair{n, open}; });

    // Each change restarts the wait: two quick changes settle once, on the last node.
    t.tree.SelectNode(t.moscow);
    t.tree.SelectNode(t.kazan);
    EXPECT_TRUE(t.tree.ChangePending());
    EXPECT_TRUE(settled.isEmpty());
    t.tree.SettlePendingChange();
    ASSERT_EQ(settled.size(), 1);
    // The second value tells whether the node may be opened; it is true unless the skip mark was
    // set.
    EXPECT_EQ(settled[0], (std::pair{t.kazan, true}));
    EXPECT_FALSE(t.tree.ChangePending());

    // Selecting the selected node again still runs the handling.
    t.tree.SelectNode(t.kazan);
    // A selection that did not move gives no change signal by itself in Qt, so SelectNode has to
    // start the wait on its own.
    t.tree.SettlePendingChange();
    EXPECT_EQ(settled.size(), 2);

    // The mark keeps the next change from opening, and only that one.
    t.tree.SkipNextAutoOpen();
    t.tree.setCurrentItem(t.calls);
    t.tree.SettlePendingChange();
    EXPECT_EQ(settled.last(), (std::pair{t.calls, false}));
    t.tree.setCurrentItem(t.clients);
    t.tree.SettlePendingChange();
    EXPECT_EQ(settled.last(), (std::pair{t.clients, true}));

    // ChangeNow clears the mark and settles at once.
    t.tree.SkipNextAutoOpen();
    t.tree.ChangeNow();
    // Although the mark was set just before, the flag is true: a direct request overrides it, and
    // the mark is not left for a later change.
    EXPECT_EQ(settled.last(), (std::pair{t.clients, true}));
    EXPECT_FALSE(t.tree.AutoOpenSkipped());
    // Settled in turn: Казань twice, Звонки, then Клиенты twice. No change was reported a second
    // time.
    EXPECT_EQ(settled.size(), 5);
}

TEST(TreeViewBase, FactoryCreatorIsReplaceable)
{
    QWidget host;
    // The host is declared first and so destroyed last; each tree is deleted by its pointer before
    // the parent could delete it.
    std::unique_ptr<TTreeViewBase> plain(CreateTreeView(&host));
    EXPECT_EQ(plain->parentWidget(), &host);
    struct Own : TTreeViewBase {
        using TTreeViewBase::TTreeViewBase;
    };
    SetTreeViewCreator([](QWidget* p) -> TTreeViewBase* { return new Own(p); });
    std::unique_ptr<TTreeViewBase> own(CreateTreeView(&host));
    EXPECT_NE(dynamic_cast<Own*>(own.get()), nullptr);
    // The creator is process-wide, so it is cleared to keep later tests from getting this local
    // type.
    SetTreeViewCreator({});
}

} // namespace
