#pragma once
// The main window's commands on the navigation tree and its side bar: refresh, back, forward
// and up, the list view of a node's children with its view styles and events, the side-bar
// links (click with its one-second lock, drop of a dragged node, item and group menus, the
// action of a link, the start link) and the tree's selection message.
#include "shell/navhost.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class QAction;
class QMenu;
class QListWidgetItem;
class QTreeWidgetItem;

namespace qav {

class TMainForm;
class TDockingTreeView;
class TSideBar;
struct TSideBarItem;

class TNavigationCommands : public QObject, public INavigationHost {
    Q_OBJECT
public:
    // Installs itself as the navigation host and wires the window's commands.
    explicit TNavigationCommands(TMainForm& form);
    ~TNavigationCommands() override;

    // ---- INavigationHost ----
    QWidget* HostWindow() override;
    QToolBar* FunctionBar() override;
    QToolBar* QuickBar() override;
    bool TakeSkipNextTreeChange() override;
    void BeginWait() override;
    void EndWait() override;
    void CloseUnpinnedTabs() override;
    bool FastNavigation() override;
    void ShowNodeChildren() override;
    void OpenModule(TQAVList* args, int imageIndex, QWidget* parent, TQAVObject*& result) override;
    void PlaySound(const QString& name) override;
    void RoutingTest() override;

    // The main navigation tree (the data module's first registered tree), or nullptr.
    TDockingTreeView* MainTree() const;

    // ---- commands ----
    // "Обновить": with the Super key down the selected branch, else every tree's roots.
    void Refresh(bool superKeyDown);
    void Back();
    void Forward();
    void Up();
    // The list view's style from the four view buttons.
    void ApplyViewStyle();
    // WM_USER+270: history and Back/Forward/Up for the main tree's selection.
    void TreeNodeChanged(QObject* tree);

    // ---- side bar ----
    void SideBarItemClick(int group, int item);
    // The one-second lock's end: every item is enabled again.
    void EnableSideBarItems();
    QTimer& SideBarTimer() { return FSideBarTimer; }
    // A dropped node: a new item in group (the active one when -1) whose link is the hint.
    int DropSideBarItem(const QString& caption, int smallImage, int largeImage, const QString& hint, int group = -1);
    // The item and group menus, built as they are when they open.
    QMenu* ItemMenu(int group, int item);
    QMenu* GroupMenu();
    // "Действие": name "_" + menu id, or empty for "<По умолчанию>"; caption the entry's.
    void SetItemAction(int group, int item, const QString& name, const QString& caption);
    void ToggleStartLink(int group, int item);
    // Startup: clicks the start link when there is one.
    void ClickStartLink();
    // "Сброс настроек" of the side bar: the workplace's stored links.
    std::function<void()> RebuildSideBar;
    // Asks for a text (renaming); false when cancelled. Tests replace it.
    std::function<bool(const QString& title, QString& text)> AskText;
    std::function<void()> RoutingTestHook;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    TSideBar* SideBar() const;
    void GoToHistoryPath(const QStringList* path);
    TSideBarItem* Item(int group, int item) const;
    void FillActionMenu(QMenu* menu, int group, int item);
    void ListItemSelected(QListWidgetItem* item);
    QTreeWidgetItem* ListNode(QListWidgetItem* item) const;
    void CustomizeSideBar();
    void SideBarContextMenu(const QPoint& global);

    TMainForm& F;
    QTimer FSideBarTimer;
    QPointer<QMenu> FItemMenu, FGroupMenu;
    QPointer<TDockingTreeView> FListTree;
    int FMenuGroup = -1, FMenuItem = -1;
    int FWaitDepth = 0;
};

} // namespace qav
