#pragma once
// The functions of the selected navigation node as menus: paths such as "Клиент\Изменить#2"
// become nested submenus, each level sorted by its group numbers with separators between the
// groups. Shown on the main window's function bar (submenus as drop-down buttons), with the
// entries that have a picture repeated on the quick bar, and as the tree's pop-up menu.
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QToolBar>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QMenu;
class QWidget;

namespace qav {

class TQAVList;

class TMenuItemData {
public:
    // "Caption#3": Caption and group 3; a group that is no integer counts as 0.
    explicit TMenuItemData(const QString& text);
    ~TMenuItemData();
    QString Caption;
    int Group = 0;
    bool IsSubmenu = false;
    std::vector<std::shared_ptr<TMenuItemData>> Items; // of a submenu
    std::unique_ptr<TQAVList> Args;                    // of a function; may be none
    QPixmap Glyph;
};

// Sorts a level by group, in place, exactly as users have always seen it: a quicksort whose
// exchanges move only entries of different groups (equal groups may change their order).
void SortMenuLevel(std::vector<std::shared_ptr<TMenuItemData>>& level);

class TUserMenu {
public:
    using Callback = std::function<void(QWidget* tree, TQAVList* args)>;
    // mainBar/quickBar: the main window's "ContextMenu" and "ContextToolbar", or nullptr.
    TUserMenu(QToolBar* mainBar, QToolBar* quickBar, Callback callback, QWidget* tree);
    ~TUserMenu();
    TUserMenu(const TUserMenu&) = delete;
    TUserMenu& operator=(const TUserMenu&) = delete;

    // Takes args (may be nullptr). An empty path adds nothing.
    void AddItem(const QString& path, TQAVList* args, const QPixmap& glyph = QPixmap());
    // Rebuilds the bars (only while the main window is visible).
    void Build();
    // Shows the pop-up menu at a screen position; nothing without entries.
    void Popup(int x, int y);
    // Builds the pop-up's entries as Popup does, without showing it.
    QMenu* PreparePopup();
    // Ends any open menu and mouse grab and frees every entry.
    void Clear();

    const std::vector<std::shared_ptr<TMenuItemData>>& Items() const { return FItems; }
    QMenu* PopupMenu() const { return FPopup; }
    QToolBar* MainBar() const { return FMainBar.data(); }
    QToolBar* QuickBar() const { return FQuickBar.data(); }

    // One built link of a bar or submenu.
    struct Link {
        QAction* action = nullptr;
        bool beginGroup = false;
        QMenu* submenu = nullptr;         // a submenu entry
        std::weak_ptr<TMenuItemData> item; // a function entry
    };
    // The main bar's links in order, and a submenu's.
    const std::vector<Link>& MainLinks() const { return FMainLinks; }
    const std::vector<Link>& SubmenuLinks(QMenu* menu) const;
    // The argument list of a function link (nullptr for none or a freed entry).
    static TQAVList* LinkArgs(const Link& link);
    // Depth first over the main bar: the first function whose arguments' MenuID is menuId.
    TQAVList* FindByMenuId(const QString& menuId) const;

    // Runs the click of a function entry (as its button does).
    void Click(const std::shared_ptr<TMenuItemData>& item);

private:
    void AddLevel(QWidget* links, std::vector<Link>& linkList, std::vector<std::shared_ptr<TMenuItemData>>& level,
                  bool flat, bool quick);
    QAction* NewFunctionAction(const std::shared_ptr<TMenuItemData>& item, QWidget* owner);
    void ClearBar(QToolBar* bar);
    void ReleaseOwnedActions();
    void ClearPopup();

    QPointer<QToolBar> FMainBar, FQuickBar;
    Callback FCallback;
    QPointer<QWidget> FTree;
    std::vector<std::shared_ptr<TMenuItemData>> FItems;
    QMenu* FPopup;
    bool FPopupBuilt = false;
    std::vector<Link> FMainLinks, FQuickLinks, FPopupLinks;
    std::vector<std::pair<QPointer<QMenu>, std::vector<Link>>> FSubmenuLinks;
    QList<QPointer<QAction>> FOwnedActions; // made for the bars; freed at the next Build
};

} // namespace qav
