/*
 * Turns window buttons, list clicks, side-bar links and tree messages into moves of one main
 * navigation tree, which is looked up again through the data module for each command. The
 * constructor wires the signals, hooks and event filters; afterwards control arrives through Qt
 * signals, the filters or the host interface. Selecting a node comes back as a
 * kTreeNodeChangedEvent on the form, which records history and sets the Back, Forward and Up
 * buttons. Side-bar items are addressed by group and item index and keep their link in CustomData,
 * their click lock in Enabled and the start mark in Tag. Missing widgets, trees or actions turn a
 * command into a no-op.
 */
#include "shell/navcommands.h"

#include "components/bmplist.h"
#include "core/datamodule.h"
#include "core/moduleevent.h"
#include "script/sidebar.h"
#include "script/sidebarwrapper.h"
#include "shell/dockingtree.h"
#include "shell/mainbars.h"
#include "shell/mainform.h"
#include "shell/navigatelist.h"
#include "shell/navtext.h"
#include "shell/phonelink.h"
#include "shell/usermenu.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputDialog>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QToolBar>
#include <QToolBox>
#include <QVBoxLayout>

namespace qav {

namespace {

// Item data role under which ShowNodeChildren stores a tree node's address as an integer and
// ListNode reads it back. It lies above Qt::UserRole so it cannot collide with Qt's own roles.
constexpr int kListNodeRole = Qt::UserRole + 1;

// Label of the first entry in the action menu, the one that clears a link's stored action.
const QString kDefaultAction = QStringLiteral("<По умолчанию>");

} // namespace

// The form becomes the QObject parent, so it deletes this object with itself. Each widget and
// action is tested before it is connected, so a window with only some of them is still wired as
// far as possible.
TNavigationCommands::TNavigationCommands(TMainForm& form) : QObject(&form), F(form)
{
    setObjectName(QStringLiteral("NavigationCommands"));
    SetNavigationHost(this);
    // Single shot: the lock is released once after the last click, and nothing ticks while no item
    // is disabled.
    FSideBarTimer.setSingleShot(true);
    FSideBarTimer.setInterval(1000);
    connect(&FSideBarTimer, &QTimer::timeout, this, &TNavigationCommands::EnableSideBarItems);
    // On cancel the caller's text stays as it was and the result is false, so callers must test
    // the result before storing the text.
    AskText = [this](const QString& title, QString& text) {
        bool ok = false;
        const QString t = QInputDialog::getText(&F, title, title, QLineEdit::Normal, text, &ok);
        if (ok)
            text = t;
        return ok;
    };
    form.installEventFilter(this);
    // A ReloadTreeView hook that is already set is kept; this one is installed only into an empty
    // slot.
    if (DM() && !DM()->ReloadTreeView)
        DM()->ReloadTreeView = [](QObject* view) {
            auto* tree = qobject_cast<TTreeViewBase*>(view);
            if (!tree)
                return;
            // After the roots are loaded the first one is selected, so a reloaded tree has a
            // selection unless it is empty.
            tree->LoadRoots();
            if (tree->topLevelItemCount() > 0)
                tree->SelectNode(tree->topLevelItem(0));
        };
    form.TreeChangeDelayed = [this] {
        if (TDockingTreeView* t = MainTree())
            t->ChangeDelayed();
    };

    TMainBars* bars = form.bars();
    if (bars) {
        // Connects an action by name and skips names the bars do not have. The slot is copied into
        // the connection because the lambda passed in is a temporary.
        auto on = [&](const char* name, auto slot) {
            if (QAction* a = bars->action(QLatin1String(name)))
                connect(a, &QAction::triggered, this, [slot] { RunGuarded(slot); });
        };
        on("miFileRefresh", [this] {
            // The keyboard is queried at the moment of the trigger, because triggered() carries no
            // modifier state.
            Refresh(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::MetaModifier));
        });
        on("bFileBack", [this] { Back(); });
        on("bFileForward", [this] { Forward(); });
        on("bFileUp", [this] { Up(); });
        // The four style buttons share one slot; ApplyViewStyle finds out from their checked
        // states which one is down.
        for (const char* n : {"bCommonViewStyleIcon", "bCommonViewStyleList", "bCommonViewStyleReport",
                              "bCommonViewStyleSmallIcon"})
            on(n, [this] { ApplyViewStyle(); });
    }
    if (QListWidget* lv = form.lvDefault()) {
        // Moving the list's current item already moves the tree's current node through
        // ListItemSelected; a click on a selected item additionally calls ChangeNow on the tree.
        connect(lv, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
            if (item && item->isSelected())
                if (TDockingTreeView* t = MainTree())
                    RunGuarded([t] { t->ChangeNow(); });
        });
        // Capturing by reference is fine here since RunGuarded runs the work before it returns.
        connect(lv, &QListWidget::currentItemChanged, this,
                [this](QListWidgetItem* item, QListWidgetItem*) { RunGuarded([&] { ListItemSelected(item); }); });
        lv->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(lv, &QListWidget::customContextMenuRequested, this, [this, lv](const QPoint& pos) {
            TDockingTreeView* t = MainTree();
            if (!t || !lv->currentItem())
                return;
            // The list has no menu of its own: the request is replayed on the tree's viewport,
            // with the position converted through global coordinates. sendEvent is synchronous and
            // takes no ownership, so the event can live on the stack.
            QContextMenuEvent e(QContextMenuEvent::Mouse, t->viewport()->mapFromGlobal(lv->mapToGlobal(pos)),
                                lv->mapToGlobal(pos));
            QCoreApplication::sendEvent(t->viewport(), &e);
        });
    }
    if (TSideBar* sb = SideBar()) {
        connect(sb, &TSideBar::ItemClicked, this,
                [this](int group, int item) { RunGuarded([&] { SideBarItemClick(group, item); }); });
        sb->setAcceptDrops(true);
        // Drops on the bar are handled in eventFilter, which needs both the accept flag and this
        // filter.
        sb->installEventFilter(this);
        sb->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(sb, &QWidget::customContextMenuRequested, this,
                [this, sb](const QPoint& pos) { SideBarContextMenu(sb->mapToGlobal(pos)); });
    }
    form.ClickStartLink = [this] { ClickStartLink(); };
    RebuildSideBar = [this] {
        // The qav:: prefix is required, because inside the class the plain name finds the
        // std::function member and not the free function.
        if (TSideBar* sb = SideBar())
            RunGuarded([sb] { qav::RebuildSideBar(*sb); });
    };
}

TNavigationCommands::~TNavigationCommands()
{
    // The host is cleared only while it is still this object, so a host installed later is not
    // knocked out by this destructor.
    if (NavigationHost() == this)
        SetNavigationHost(nullptr);
}

// ---- host ----

QWidget* TNavigationCommands::HostWindow() { return &F; }

QToolBar* TNavigationCommands::FunctionBar()
{
    return F.bars() ? F.bars()->bar(QStringLiteral("ContextMenu")) : nullptr;
}

QToolBar* TNavigationCommands::QuickBar()
{
    return F.bars() ? F.bars()->bar(QStringLiteral("ContextToolbar")) : nullptr;
}

bool TNavigationCommands::TakeSkipNextTreeChange()
{
    // Reads and clears in one step: the mark answers true once, and the next call gets false
    // unless it was set again.
    return std::exchange(F.SkipNextTreeChange, false);
}

void TNavigationCommands::BeginWait() { F.BeginWait(); }
void TNavigationCommands::EndWait() { F.EndWait(); }
void TNavigationCommands::CloseUnpinnedTabs() { F.CloseUnpinnedTabs(); }

bool TNavigationCommands::FastNavigation()
{
    QAction* a = F.bars() ? F.bars()->action(QStringLiteral("bCommonViewStyleFast")) : nullptr;
    return a && a->isChecked();
}

void TNavigationCommands::OpenModule(TQAVList* args, int imageIndex, QWidget* parent, TQAVObject*& result)
{
    // A node's functions take the place of its children's list.
    if (QListWidget* lv = F.lvDefault(); lv && args)
        lv->hide();
    F.OpenModule(args, imageIndex, parent, result);
}

void TNavigationCommands::PlaySound(const QString& name)
{
    if (F.Sounds)
        F.Sounds->Play(ResolveSoundFile(F.ProgramFolder, name));
}

void TNavigationCommands::RoutingTest()
{
    if (RoutingTestHook)
        RoutingTestHook();
}

TDockingTreeView* TNavigationCommands::MainTree() const
{
    // Gives nullptr without a data module, without a main tree, or when that tree is of another
    // class; callers must test the result.
    return DM() ? qobject_cast<TDockingTreeView*>(DM()->GetMainTreeView()) : nullptr;
}

// ---- tree commands ----

void TNavigationCommands::Refresh(bool superKeyDown)
{
    TDockingTreeView* t = MainTree();
    // With the key down the command ends here even when no node is selected; it does not fall back
    // to reloading every tree.
    if (superKeyDown) {
        if (t && t->currentItem())
            t->RefreshBranch(t->currentItem());
        return;
    }
    if (DM())
        DM()->ReloadTreeViews();
}

void TNavigationCommands::GoToHistoryPath(const QStringList* path)
{
    TDockingTreeView* t = MainTree();
    // A null path is how Back and Forward report that there is no history list or nowhere to go.
    if (!path || !t)
        return;
    TNodePath p;
    // History holds only the keys, so each is paired with 0 to form the path type that
    // FindNodeByPath takes. A path no longer found leaves the selection alone.
    for (const QString& k : *path)
        p.append({k, 0});
    if (QTreeWidgetItem* n = t->FindNodeByPath(p))
        t->SelectNode(n);
}

void TNavigationCommands::Back()
{
    TNavigateList* h = F.History();
    GoToHistoryPath(h ? h->Back() : nullptr);
}

void TNavigationCommands::Forward()
{
    TNavigateList* h = F.History();
    GoToHistoryPath(h ? h->Forward() : nullptr);
}

void TNavigationCommands::Up()
{
    TDockingTreeView* t = MainTree();
    if (!t || !t->currentItem())
        return;
    // A top-level node has no parent and stays current, yet ChangeNow is still called for it.
    if (QTreeWidgetItem* parent = t->currentItem()->parent())
        t->setCurrentItem(parent);
    t->ChangeNow();
}

void TNavigationCommands::ApplyViewStyle()
{
    QListWidget* lv = F.lvDefault();
    TMainBars* bars = F.bars();
    if (!lv || !bars)
        return;
    auto down = [bars](const char* n) {
        QAction* a = bars->action(QLatin1String(n));
        return a && a->isChecked();
    };
    // The buttons are tested in a fixed order and the first one down wins. The last branch, small
    // icons, also serves when none is checked.
    if (down("bCommonViewStyleIcon")) {
        lv->setViewMode(QListView::IconMode);
        lv->setIconSize(QSize(32, 32));
    } else if (down("bCommonViewStyleList")) {
        lv->setViewMode(QListView::ListMode);
        lv->setFlow(QListView::TopToBottom);
        // Wrapping is the only difference between list and report: with it items flow into further
        // columns, without it they stay in a single column.
        lv->setWrapping(true);
        lv->setIconSize(QSize(16, 16));
    } else if (down("bCommonViewStyleReport")) {
        lv->setViewMode(QListView::ListMode);
        lv->setFlow(QListView::TopToBottom);
        lv->setWrapping(false);
        lv->setIconSize(QSize(16, 16));
    } else {
        lv->setViewMode(QListView::IconMode);
        lv->setIconSize(QSize(16, 16));
    }
    // Repeats the order of the tests above, so the number matches the applied style: 0 icon, 1
    // list, 2 report, 3 small icons or no button down.
    lv->setProperty("ViewStyle", down("bCommonViewStyleIcon") ? 0 : down("bCommonViewStyleList") ? 1
                                 : down("bCommonViewStyleReport")                            ? 2
                                                                                               : 3);
}

// Rebuilds the list from the main tree's current node. Without a current node the list ends up
// empty, and its visibility and geometry are not touched.
void TNavigationCommands::ShowNodeChildren()
{
    QListWidget* lv = F.lvDefault();
    if (!lv)
        return;
    lv->clear();
    TDockingTreeView* t = MainTree();
    QTreeWidgetItem* node = t ? t->currentItem() : nullptr;
    // Remembers which tree the stored addresses belong to; ListNode rejects them once the main
    // tree is a different one.
    FListTree = t;
    if (!node)
        return;
    {
        BeginWait();
        // The guard keeps BeginWait and EndWait paired even if loading the children throws.
        const auto end = qScopeGuard([this] { EndWait(); });
        // Must come before the count, since a node's children may not have been loaded yet.
        t->EnsureChildrenLoaded(node);
        for (int i = 0; i < node->childCount(); ++i) {
            QTreeWidgetItem* c = node->child(i);
            auto* li = new QListWidgetItem(c->icon(0), c->text(0), lv);
            li->setData(kListNodeRole, QVariant::fromValue(quintptr(c)));
        }
    }
    if (QTabWidget* pc = F.PageControl())
        lv->setGeometry(pc->rect());
    lv->raise();
    lv->show();
}

// Maps a list item back to its tree node, or to nullptr when the node can no longer be found. The
// stored address is only compared with live children and never dereferenced before a match.
QTreeWidgetItem* TNavigationCommands::ListNode(QListWidgetItem* item) const
{
    TDockingTreeView* t = FListTree.data();
    if (!item || !t || t != MainTree())
        return nullptr;
    auto* wanted = reinterpret_cast<QTreeWidgetItem*>(item->data(kListNodeRole).value<quintptr>());
    // Only a node still in the tree: the list may outlive a reload.
    QTreeWidgetItem* cur = t->currentItem();
    // The parent is searched too because picking an item moves the tree. Say the list shows
    // children B and C of A: after B is picked, the current node is B, and C is found only among
    // the children of B's parent A.
    for (QTreeWidgetItem* p : {cur, cur ? cur->parent() : nullptr}) {
        if (!p)
            continue;
        for (int i = 0; i < p->childCount(); ++i)
            if (p->child(i) == wanted)
                return wanted;
    }
    return nullptr;
}

void TNavigationCommands::ListItemSelected(QListWidgetItem* item)
{
    // A null item, as sent when the list loses its current item, gives no node and ends here.
    QTreeWidgetItem* node = ListNode(item);
    if (!node)
        return;
    TDockingTreeView* t = MainTree();
    t->setCurrentItem(node);
    t->viewport()->update();
}

void TNavigationCommands::TreeNodeChanged(QObject* tree)
{
    TDockingTreeView* t = MainTree();
    // Messages from trees other than the main one are ignored, so history follows the main tree
    // alone.
    if (!t || tree != t || !t->currentItem())
        return;
    QTreeWidgetItem* node = t->currentItem();
    TNodePath path;
    t->GetNodePath(node, path);
    QStringList keys;
    for (const auto& k : path)
        keys << k.first;
    TNavigateList* h = F.History();
    // The entry is added before CanForward and CanBack are asked, so the buttons show the state
    // that includes this selection. Without a history list both are disabled.
    if (h)
        h->Add(keys, node->text(0), TTreeViewBase::NodeImageIndex(node));
    if (TMainBars* bars = F.bars()) {
        if (QAction* a = bars->action(QStringLiteral("bFileForward")))
            a->setEnabled(h && h->CanForward());
        if (QAction* a = bars->action(QStringLiteral("bFileBack")))
            a->setEnabled(h && h->CanBack());
        if (QAction* a = bars->action(QStringLiteral("bFileUp")))
            a->setEnabled(node->parent() != nullptr);
    }
}

// Handles two watched objects: the form, for the tree's selection message, and the side bar, for
// drags. Returning true stops the event there; anything not handled goes on to the default filter.
bool TNavigationCommands::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == &F && e->type() == kTreeNodeChangedEvent) {
        TreeNodeChanged(static_cast<TMainWindowMessage*>(e)->LParam.data());
        return true;
    }
    if (watched == SideBar()) {
        if (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove) {
            // Drag enter and move events both derive from QDropEvent, so one cast serves both.
            // Only the format is checked here; the data itself is read at the drop.
            auto* d = static_cast<QDropEvent*>(e);
            if (d->mimeData()->hasFormat(TDockingTreeView::DragMimeType)) {
                d->acceptProposedAction();
                return true;
            }
        } else if (e->type() == QEvent::Drop) {
            auto* d = static_cast<QDropEvent*>(e);
            TDockingTreeView::DragItem item;
            if (TDockingTreeView::ReadDragMime(d->mimeData(), item)) {
                DropSideBarItem(item.Caption, item.SmallImage, item.LargeImage, item.Hint);
                d->acceptProposedAction();
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, e);
}

// ---- side bar ----

TSideBar* TNavigationCommands::SideBar() const { return F.SideBar(); }

// Checked access by indexes, nullptr when either is out of range. The pointer goes into the
// group's own item storage, so menu handlers keep the indexes and look the item up again instead
// of holding the pointer.
TSideBarItem* TNavigationCommands::Item(int group, int item) const
{
    TSideBar* sb = SideBar();
    if (!sb || group < 0 || group >= sb->GroupCount())
        return nullptr;
    auto& items = sb->Group(group).Items;
    return item >= 0 && item < int(items.size()) ? &items[std::size_t(item)] : nullptr;
}

void TNavigationCommands::SideBarItemClick(int group, int item)
{
    TSideBarItem* it = Item(group, item);
    // A disabled item is one still locked by an earlier click, so repeated clicks are dropped.
    if (!it || !it->Enabled)
        return;
    it->Enabled = false;
    // An earlier click's timer is stopped so it cannot unlock items while this one works. The
    // guard restarts it on every way out, so the second counts from the end of the work: a click
    // that takes 3 s unlocks about 4 s after it began.
    FSideBarTimer.stop();
    const auto restart = qScopeGuard([this] { FSideBarTimer.start(); });
    const TSideBarLink link = ParseSideBarLink(it->CustomData);
    TDockingTreeView* t = MainTree();
    if (!t)
        return;
    QTreeWidgetItem* node = t->FindNodeByPathText(link.path);
    if (!node)
        return;
    t->EnsureChildrenLoaded(node);
    node->setExpanded(true);
    t->setCurrentItem(node);
    t->scrollToItem(node);
    // mid(1) drops the leading underscore that FillActionMenu puts before a menu id, so "_12" runs
    // id "12". Without an action, or when RunMenuId returns false, the node is handled by
    // ChangeNow instead.
    if (link.action.isEmpty() || !t->RunMenuId(link.action.mid(1)))
        t->ChangeNow();
}

void TNavigationCommands::EnableSideBarItems()
{
    TSideBar* sb = SideBar();
    if (!sb)
        return;
    bool changed = false;
    // Goes over the whole bar, because several items may have been locked before the single timer
    // ran out.
    for (int g = 0; g < sb->GroupCount(); ++g)
        for (TSideBarItem& it : sb->Group(g).Items)
            if (!it.Enabled) {
                it.Enabled = true;
                changed = true;
            }
    if (changed)
        sb->Refresh();
}

int TNavigationCommands::DropSideBarItem(const QString& caption, int smallImage, int largeImage, const QString& hint,
                                         int group)
{
    TSideBar* sb = SideBar();
    if (!sb)
        return -1;
    // A negative group means the active one; if the bar has no active group either, a new group is
    // made to hold the item. Other group numbers are passed on unchecked.
    if (group < 0)
        group = sb->ActiveGroup();
    if (group < 0)
        group = sb->AddGroup(QStringLiteral("Новая группа"));
    TSideBarItem item;
    item.Caption = caption;
    item.SmallImage = smallImage;
    item.LargeImage = largeImage;
    item.Hint = hint;
    // A new item from outside carries the tree's link in its hint.
    if (item.CustomData.isEmpty()) {
        // Clicks read the link from CustomData, so the text moves there, and the hint is emptied
        // to keep the link from doubling as hint text.
        item.CustomData = item.Hint;
        item.Hint.clear();
    }
    return sb->AddItem(group, item);
}

void TNavigationCommands::FillActionMenu(QMenu* menu, int group, int item)
{
    menu->clear();
    TSideBarItem* it = Item(group, item);
    TDockingTreeView* t = MainTree();
    const TSideBarLink link = it ? ParseSideBarLink(it->CustomData) : TSideBarLink();
    // The choices come from the tree's current user menu, so they are offered only while the
    // current node matches the item's link. Otherwise the single entry clicks the item, which
    // makes its node current.
    if (!it || !t || !t->currentItem() || !t->PathMatches(link.path, t->currentItem()) || !t->UserMenu()) {
        QAction* activate = menu->addAction(QStringLiteral("Активировать узел для доступа к меню"));
        connect(activate, &QAction::triggered, this,
                [this, group, item] { RunGuarded([&] { SideBarItemClick(group, item); }); });
        return;
    }
    // An action group is exclusive by default, so one choice is checked at a time.
    auto* choices = new QActionGroup(menu);
    QAction* def = menu->addAction(kDefaultAction);
    def->setCheckable(true);
    choices->addAction(def);
    connect(def, &QAction::triggered, this, [this, group, item] { SetItemAction(group, item, QString(), QString()); });
    bool checked = false;
    TUserMenu* um = t->UserMenu();
    // A std::function lets the lambda call itself for submenus. Its reference captures hold
    // because it runs only within this call; the handlers connected inside capture by value, as
    // they fire later.
    std::function<void(const std::vector<TUserMenu::Link>&)> walk = [&](const std::vector<TUserMenu::Link>& links) {
        bool first = true;
        for (const TUserMenu::Link& l : links) {
            // Submenus are flattened into the same menu between separators. Resetting first gives
            // the next plain entry a separator too; QMenu collapses neighbouring ones by default.
            if (l.submenu) {
                menu->addSeparator();
                walk(um->SubmenuLinks(l.submenu));
                menu->addSeparator();
                first = true;
                continue;
            }
            TQAVList* args = TUserMenu::LinkArgs(l);
            if (!args)
                continue;
            if (first || l.beginGroup)
                menu->addSeparator();
            first = false;
            // The same form as the action stored in the link, so the comparison below can find the
            // current choice: MENUID 12 gives "_12".
            const QString name = QStringLiteral("_") + EntryText(args, QStringLiteral("MENUID"));
            QAction* a = menu->addAction(l.action->icon(), l.action->text());
            a->setObjectName(name);
            a->setCheckable(true);
            choices->addAction(a);
            if (name == link.action) {
                a->setChecked(true);
                checked = true;
            }
            const QString caption = l.action->text();
            connect(a, &QAction::triggered, this,
                    [this, group, item, name, caption] { SetItemAction(group, item, name, caption); });
        }
    };
    walk(um->MainLinks());
    // Also reached when the link names an action that the menu no longer offers.
    if (!checked)
        def->setChecked(true);
}

QMenu* TNavigationCommands::ItemMenu(int group, int item)
{
    // One menu object is kept and refilled on each call, so a menu returned earlier changes its
    // content. The QPointer becomes null if the menu is destroyed, and a new one is then made.
    if (!FItemMenu) {
        FItemMenu = new QMenu(&F);
        FItemMenu->setObjectName(QStringLiteral("SideBarItemMenu"));
    }
    FItemMenu->clear();
    FMenuGroup = group;
    FMenuItem = item;
    QMenu* m = FItemMenu;
    connect(m->addAction(QStringLiteral("Удалить")), &QAction::triggered, this, [this, group, item] {
        // The item is looked up when the entry is triggered, not when the menu is built; indexes
        // out of range then do nothing.
        if (Item(group, item))
            SideBar()->RemoveItem(group, item);
    });
    connect(m->addAction(QStringLiteral("Переименовать")), &QAction::triggered, this, [this, group, item] {
        TSideBarItem* it = Item(group, item);
        QString text = it ? it->Caption : QString();
        if (it && AskText && AskText(QStringLiteral("Переименовать"), text)) {
            it->Caption = text;
            SideBar()->Refresh();
        }
    });
    m->addSeparator();
    QMenu* action = m->addMenu(QStringLiteral("Действие"));
    action->setObjectName(QStringLiteral("SideBarActionMenu"));
    FillActionMenu(action, group, item);
    m->addSeparator();
    QAction* start = m->addAction(QStringLiteral("Стартовый ярлык"));
    start->setCheckable(true);
    TSideBarItem* it = Item(group, item);
    // Tag 1 marks the start link; ToggleStartLink keeps it on at most one item.
    start->setChecked(it && it->Tag == 1);
    connect(start, &QAction::triggered, this, [this, group, item] { ToggleStartLink(group, item); });
    return m;
}

QMenu* TNavigationCommands::GroupMenu()
{
    if (!FGroupMenu) {
        FGroupMenu = new QMenu(&F);
        FGroupMenu->setObjectName(QStringLiteral("SideBarGroupMenu"));
    }
    QMenu* m = FGroupMenu;
    m->clear();
    TSideBar* sb = SideBar();
    const int active = sb ? sb->ActiveGroup() : -1;
    auto* icons = new QActionGroup(m);
    QAction* small = m->addAction(QStringLiteral("Маленькие значки"));
    QAction* large = m->addAction(QStringLiteral("Большие значки"));
    for (QAction* a : {small, large}) {
        a->setCheckable(true);
        icons->addAction(a);
    }
    // IconType 1 is small and 0 large. Without an active group the large entry is checked.
    const bool smallIcons = sb && active >= 0 && sb->Group(active).IconType == 1;
    (smallIcons ? small : large)->setChecked(true);
    // The active group is read at the trigger, so the change goes to the group active then, even
    // if another was active when the menu was built.
    auto setIcons = [this](int type) {
        TSideBar* s = SideBar();
        if (!s || s->ActiveGroup() < 0)
            return;
        s->Group(s->ActiveGroup()).IconType = type;
        s->Refresh();
    };
    connect(small, &QAction::triggered, this, [setIcons] { setIcons(1); });
    connect(large, &QAction::triggered, this, [setIcons] { setIcons(0); });
    m->addSeparator();
    connect(m->addAction(QStringLiteral("Добавить группу")), &QAction::triggered, this, [this] {
        if (TSideBar* s = SideBar())
            s->AddGroup(QStringLiteral("Новая группа"));
    });
    connect(m->addAction(QStringLiteral("Переименовать группу")), &QAction::triggered, this, [this] {
        TSideBar* s = SideBar();
        if (!s || s->ActiveGroup() < 0)
            return;
        QString text = s->Group(s->ActiveGroup()).Caption;
        if (AskText && AskText(QStringLiteral("Переименовать группу"), text)) {
            s->Group(s->ActiveGroup()).Caption = text;
            s->Refresh();
        }
    });
    connect(m->addAction(QStringLiteral("Удалить группу")), &QAction::triggered, this, [this] {
        TSideBar* s = SideBar();
        if (s && s->ActiveGroup() >= 0)
            s->RemoveGroup(s->ActiveGroup());
    });
    m->addSeparator();
    connect(m->addAction(QStringLiteral("Настройка...")), &QAction::triggered, this, [this] { CustomizeSideBar(); });
    m->addSeparator();
    connect(m->addAction(QStringLiteral("Сброс настроек")), &QAction::triggered, this, [this] {
        if (RebuildSideBar)
            RebuildSideBar();
    });
    return m;
}

void TNavigationCommands::SideBarContextMenu(const QPoint& global)
{
    TSideBar* sb = SideBar();
    if (!sb)
        return;
    QWidget* under = QApplication::widgetAt(global);
    QListWidget* list = nullptr;
    // The widget under the cursor is usually a list's viewport, so the parents are climbed until a
    // list or the bar itself is reached.
    for (QWidget* w = under; w && w != sb; w = w->parentWidget())
        if ((list = qobject_cast<QListWidget*>(w)))
            break;
    QToolBox* box = sb->findChild<QToolBox*>();
    if (list && box) {
        // The tool box page index serves as the group index and the list row as the item index;
        // both must keep the bar's order for the menu to act on the right item.
        const int group = box->indexOf(list);
        // itemAt expects viewport coordinates. Over empty space it gives null, and the group menu
        // opens instead.
        QListWidgetItem* li = list->itemAt(list->viewport()->mapFromGlobal(global));
        if (group >= 0 && li) {
            ItemMenu(group, list->row(li))->popup(global);
            return;
        }
    }
    GroupMenu()->popup(global);
}

// Works from the bare caption and link, so a new choice replaces the previous one. With base
// caption "Отчёт" and entry "Печать" the item reads "Отчёт (Печать)"; an empty name puts back the
// bare caption and link.
void TNavigationCommands::SetItemAction(int group, int item, const QString& name, const QString& caption)
{
    TSideBarItem* it = Item(group, item);
    if (!it)
        return;
    const QString base = BaseSideBarCaption(it->Caption);
    const QString plain = PlainSideBarLink(it->CustomData);
    if (name.isEmpty()) {
        it->CustomData = plain;
        it->Caption = base;
    } else {
        it->CustomData = SideBarLinkWithAction(name, plain);
        it->Caption = base + QStringLiteral(" (") + caption + QLatin1Char(')');
    }
    SideBar()->Refresh();
}

void TNavigationCommands::ToggleStartLink(int group, int item)
{
    TSideBar* sb = SideBar();
    TSideBarItem* it = Item(group, item);
    if (!sb || !it)
        return;
    if (it->Tag == 1) {
        it->Tag = 0;
        return;
    }
    // The mark is unique across the whole bar, so every group is cleared before this item gets it.
    for (int g = 0; g < sb->GroupCount(); ++g)
        for (TSideBarItem& other : sb->Group(g).Items)
            if (other.Tag == 1)
                other.Tag = 0;
    it->Tag = 1;
}

void TNavigationCommands::ClickStartLink()
{
    TSideBar* sb = SideBar();
    if (!sb)
        return;
    for (int g = 0; g < sb->GroupCount(); ++g) {
        const auto& items = sb->Group(g).Items;
        for (int i = 0; i < int(items.size()); ++i)
            if (items[std::size_t(i)].Tag == 1) {
                // Its group is opened first, then the click goes through the bar. Returning at
                // once limits startup to one click and avoids using the items reference after the
                // click's work.
                sb->SetActiveGroup(g);
                sb->ClickItem(g, i);
                return;
            }
    }
}

void TNavigationCommands::CustomizeSideBar()
{
    TSideBar* sb = SideBar();
    if (!sb)
        return;
    // A plain list of the groups and their items; removing one here removes it from the bar.
    QDialog d(&F);
    d.setWindowTitle(QStringLiteral("Настройка"));
    auto* list = new QListWidget(&d);
    for (int g = 0; g < sb->GroupCount(); ++g) {
        auto* gi = new QListWidgetItem(sb->Group(g).Caption, list);
        // Each row carries its place as a point: x is the group, y the item, and -1 in y marks a
        // group heading. Item 2 of group 0 is (0, 2).
        gi->setData(Qt::UserRole, QPoint(g, -1));
        QFont f = gi->font();
        f.setBold(true);
        gi->setFont(f);
        for (int i = 0; i < int(sb->Group(g).Items.size()); ++i) {
            auto* ii = new QListWidgetItem(QStringLiteral("    ") + sb->Group(g).Items[std::size_t(i)].Caption, list);
            ii->setData(Qt::UserRole, QPoint(g, i));
        }
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &d);
    QPushButton* remove = buttons->addButton(QStringLiteral("Удалить"), QDialogButtonBox::ActionRole);
    // Capturing locals by reference works because exec() below blocks until the dialog is
    // finished.
    connect(remove, &QPushButton::clicked, &d, [&] {
        QListWidgetItem* cur = list->currentItem();
        if (!cur)
            return;
        const QPoint at = cur->data(Qt::UserRole).toPoint();
        if (at.y() < 0)
            sb->RemoveGroup(at.x());
        else
            sb->RemoveItem(at.x(), at.y());
        // Closes after one removal, since the positions stored in the other rows would be stale:
        // with item 1 of group 0 gone, the row holding (0, 2) would point at the former item 3.
        d.accept();
    });
    // The Close button has the reject role, so pressing it emits rejected, not accepted.
    connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    auto* l = new QVBoxLayout(&d);
    l->addWidget(list);
    l->addWidget(buttons);
    d.exec();
}

} // namespace qav
