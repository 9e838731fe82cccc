// The main window's navigation commands: side-bar links with their one-second lock, actions
// and start link, a dropped node, the tree's selection message from the main tree and from
// another, "Вверх" and the list of a node's children.
#include "script/script_fixture.h"

#include "core/datamodule.h"
#include "core/moduleevent.h"
#include "script/builtin.h"
#include "script/sidebar.h"
#include "shell/dockingtree.h"
#include "shell/mainbars.h"
#include "shell/mainform.h"
#include "shell/navcommands.h"
#include "shell/navtext.h"
#include "shell/usermenu.h"
#include "script/components.h"

#include <QAction>
#include <QCoreApplication>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>

namespace qav::test {
namespace {

class NavCommandsTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        RegisterStandardBuiltins();
        dm = std::make_unique<TDM>();
        src.Texts[0] = ModuleText(QStringLiteral("FUNCTION MAIN\r\n{\r\n}\r\n"), QString());
        main = std::make_unique<TMainForm>(*rt, QStringLiteral("Operator"), QStringLiteral("IVANOV"), QStringLiteral("1"));
        nav = main->Navigation();
        tree = new TDockingTreeView(main.get());
        tree->SetChangeDelay(600000);
        dm->RegisterTreeView(QStringLiteral("MainTree"), tree);
        // Keys with quotes, blanks and Cyrillic.
        root = tree->AddNode(nullptr, QStringLiteral("Клиенты"), QStringLiteral("ВСЕ КЛИЕНТЫ"));
        obrien = tree->AddNode(root, QStringLiteral("O'Brien"), QStringLiteral("O\"Brien 'Ltd'"));
        other = tree->AddNode(root, QStringLiteral("Other"), QStringLiteral("2"));
        sb = main->SideBar();
        sb->ClearGroups();
        sb->AddGroup(QStringLiteral("Клиенты"));
    }
    void TearDown() override
    {
        main.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        dm.reset();
        ScriptTest::TearDown();
    }
    int addLink(const QString& caption, const QString& link, int tag = 0)
    {
        TSideBarItem item;
        item.Caption = caption;
        item.CustomData = link;
        item.Tag = tag;
        return sb->AddItem(0, item);
    }
    QString link(QTreeWidgetItem* node) { return QStringLiteral("\"folder\" ") + tree->GetNodePathText(node); }
    std::unique_ptr<TDM> dm;
    std::unique_ptr<TMainForm> main;
    TNavigationCommands* nav = nullptr;
    TDockingTreeView* tree = nullptr;
    QTreeWidgetItem *root = nullptr, *obrien = nullptr, *other = nullptr;
    TSideBar* sb = nullptr;
};

TEST_F(NavCommandsTest, LinkClickSelectsTheNodeOnceUntilTheLockEnds)
{
    const int i = addLink(QStringLiteral("O'Brien"), link(obrien));
    sb->ClickItem(0, i);
    EXPECT_EQ(tree->currentItem(), obrien);
    EXPECT_TRUE(root->isExpanded());
    EXPECT_FALSE(sb->Group(0).Items[0].Enabled);
    EXPECT_TRUE(nav->SideBarTimer().isActive());
    // A second click within the second is ignored.
    tree->setCurrentItem(other);
    sb->ClickItem(0, i);
    EXPECT_EQ(tree->currentItem(), other);
    // The timer's end enables the item again.
    nav->EnableSideBarItems();
    sb->ClickItem(0, i);
    EXPECT_EQ(tree->currentItem(), obrien);

    // A link naming no node, or an unknown action, selects nothing new.
    tree->setCurrentItem(other);
    const int lost = addLink(QStringLiteral("Lost"), QStringLiteral("\"folder\" \"2\" \"nowhere\" "));
    sb->ClickItem(0, lost);
    EXPECT_EQ(tree->currentItem(), other);
    // A path whose top matches ends at the matched node's first child (text paths hold no index).
    const int gone = addLink(QStringLiteral("Gone"), QStringLiteral("\"folder\" \"gone\" \"ВСЕ КЛИЕНТЫ\" "));
    sb->ClickItem(0, gone);
    EXPECT_EQ(tree->currentItem(), obrien);
    const int unknown = addLink(QStringLiteral("Unknown"), SideBarLinkWithAction(QStringLiteral("_X9"), link(obrien)));
    sb->ClickItem(0, unknown);
    EXPECT_EQ(tree->currentItem(), obrien);
    const int empty = addLink(QStringLiteral("Empty"), QStringLiteral("\"folder\" "));
    tree->setCurrentItem(other);
    sb->ClickItem(0, empty);
    EXPECT_EQ(tree->currentItem(), other);
}

TEST_F(NavCommandsTest, ActionsAndTheStartLink)
{
    const int a = addLink(QStringLiteral("O'Brien"), link(obrien));
    const int b = addLink(QStringLiteral("Other"), link(other), 1);
    nav->SetItemAction(0, a, QStringLiteral("_N10"), QStringLiteral("Карточка"));
    TSideBarItem& item = sb->Group(0).Items[std::size_t(a)];
    EXPECT_EQ(item.Caption, QStringLiteral("O'Brien (Карточка)"));
    EXPECT_EQ(item.CustomData, QStringLiteral("!\"_N10\" ") + link(obrien));
    nav->SetItemAction(0, a, QStringLiteral("_N11"), QStringLiteral("Печать"));
    EXPECT_EQ(item.Caption, QStringLiteral("O'Brien (Печать)"));
    EXPECT_EQ(ParseSideBarLink(item.CustomData).action, QStringLiteral("_N11"));
    // "<По умолчанию>" leaves the trimmed base caption and the plain link.
    nav->SetItemAction(0, a, QString(), QString());
    EXPECT_EQ(item.Caption, QStringLiteral("O'Brien"));
    EXPECT_EQ(item.CustomData, link(obrien));

    // The item menu: the start link checked for the tagged item; "Действие" without the node
    // selected offers only to activate it, which clicks the item.
    QMenu* m = nav->ItemMenu(0, b);
    QStringList texts;
    for (QAction* x : m->actions())
        texts << (x->isSeparator() ? QStringLiteral("-") : x->text());
    EXPECT_EQ(texts, (QStringList{"Удалить", "Переименовать", "-", "Действие", "-", "Стартовый ярлык"}));
    EXPECT_TRUE(m->actions().last()->isChecked());
    QMenu* action = m->actions().at(3)->menu();
    ASSERT_EQ(action->actions().size(), 1);
    EXPECT_EQ(action->actions().at(0)->text(), QStringLiteral("Активировать узел для доступа к меню"));
    action->actions().at(0)->trigger();
    EXPECT_EQ(tree->currentItem(), other);

    // Toggling: another item becomes the start link, the old one loses it; again clears it.
    nav->ToggleStartLink(0, a);
    EXPECT_EQ(sb->Group(0).Items[std::size_t(a)].Tag, 1);
    EXPECT_EQ(sb->Group(0).Items[std::size_t(b)].Tag, 0);
    nav->ToggleStartLink(0, a);
    EXPECT_EQ(sb->Group(0).Items[std::size_t(a)].Tag, 0);
    // The start link is clicked at start-up.
    nav->ToggleStartLink(0, b);
    tree->setCurrentItem(obrien);
    nav->EnableSideBarItems();
    nav->ClickStartLink();
    EXPECT_EQ(tree->currentItem(), other);
}

TEST_F(NavCommandsTest, ActionMenuListsTheSelectedNodesFunctions)
{
    main->show();
    const int a = addLink(QStringLiteral("O'Brien"), SideBarLinkWithAction(QStringLiteral("_N2"), link(obrien)));
    tree->setCurrentItem(obrien);
    ASSERT_NE(tree->UserMenu(), nullptr);
    auto args = [](const char* id) {
        auto* l = new TQAVList(true, QStringLiteral("ParamsList"), nullptr);
        l->Add(new TQAVVar(ScriptValue(QString::fromUtf8(id)), QStringLiteral("MenuID")));
        return l;
    };
    tree->UserMenu()->AddItem(QStringLiteral("Клиент\\Карточка#1"), args("N1"));
    tree->UserMenu()->AddItem(QStringLiteral("Клиент\\Правка#2"), args("N2"));
    tree->UserMenu()->AddItem(QStringLiteral("Печать#1"), args("N3"));
    tree->UserMenu()->Build();
    QMenu* action = nav->ItemMenu(0, a)->actions().at(3)->menu();
    QStringList texts;
    for (QAction* x : action->actions())
        texts << (x->isSeparator() ? QStringLiteral("-") : x->objectName() + QLatin1Char(':') + x->text()
                                                                + (x->isChecked() ? QStringLiteral("*") : QString()));
    EXPECT_EQ(texts, (QStringList{":<По умолчанию>", "-", "-", "_N1:Карточка", "-", "_N2:Правка*", "-", "-",
                                  "_N3:Печать"}));
    // Choosing one sets the item's action and caption.
    action->actions().at(3)->trigger();
    EXPECT_EQ(sb->Group(0).Items[std::size_t(a)].Caption, QStringLiteral("O'Brien (Карточка)"));
    EXPECT_EQ(ParseSideBarLink(sb->Group(0).Items[std::size_t(a)].CustomData).action, QStringLiteral("_N1"));
}

TEST_F(NavCommandsTest, DroppedNodeBecomesALink)
{
    const TDockingTreeView::DragItem d = tree->SideBarItemFor(obrien);
    EXPECT_EQ(d.Caption, QStringLiteral("O'Brien"));
    EXPECT_EQ(d.Hint, QStringLiteral("\"\" ") + tree->GetNodePathText(obrien));
    std::unique_ptr<QMimeData> mime(TDockingTreeView::DragMime(d));
    TDockingTreeView::DragItem back;
    ASSERT_TRUE(TDockingTreeView::ReadDragMime(mime.get(), back));
    EXPECT_EQ(back.Hint, d.Hint);
    const int i = nav->DropSideBarItem(back.Caption, back.SmallImage, back.LargeImage, back.Hint);
    const TSideBarItem& item = sb->Group(0).Items[std::size_t(i)];
    EXPECT_EQ(item.CustomData, d.Hint);
    EXPECT_TRUE(item.Hint.isEmpty());
    sb->ClickItem(0, i);
    EXPECT_EQ(tree->currentItem(), obrien);
}

TEST_F(NavCommandsTest, SelectionMessageOnlyFromTheMainTree)
{
    QAction* up = main->bars()->action(QStringLiteral("bFileUp"));
    TDockingTreeView second(main.get());
    QTreeWidgetItem* n = second.AddNode(second.AddNode(nullptr, QStringLiteral("a"), QStringLiteral("a")),
                                        QStringLiteral("b"), QStringLiteral("b"));
    second.setCurrentItem(n);
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(up->isEnabled()); // the second tree's message changed nothing
    tree->setCurrentItem(obrien);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(up->isEnabled());
    EXPECT_FALSE(main->bars()->action(QStringLiteral("bFileBack"))->isEnabled());
    // "Вверх" selects the parent; at a root the selection stays.
    nav->Up();
    EXPECT_EQ(tree->currentItem(), root);
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(up->isEnabled());
    nav->Up();
    EXPECT_EQ(tree->currentItem(), root);
}

TEST_F(NavCommandsTest, NodeChildrenInTheListView)
{
    QListWidget* lv = main->lvDefault();
    tree->setCurrentItem(root);
    nav->ShowNodeChildren();
    ASSERT_EQ(lv->count(), 2);
    EXPECT_EQ(lv->item(0)->text(), QStringLiteral("O'Brien"));
    EXPECT_FALSE(lv->isHidden());
    // Selecting an item selects its node.
    lv->setCurrentRow(1);
    EXPECT_EQ(tree->currentItem(), other);
    // The view buttons set the list's style.
    main->bars()->action(QStringLiteral("bCommonViewStyleReport"))->trigger();
    EXPECT_EQ(lv->property("ViewStyle").toInt(), 2);
    // Without a selection the list stays empty.
    tree->setCurrentItem(nullptr);
    nav->ShowNodeChildren();
    EXPECT_EQ(lv->count(), 0);
}

} // namespace
} // namespace qav::test
