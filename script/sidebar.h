#pragma once
// The main window's side bar: groups of links to navigation nodes, an item store filled from
// the workplace's panels and links, the active group and the storage path of its layout.
// Clicking an item reports its group and index; the shell follows the item's link.
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class QToolBox;

namespace qav {

class TSideBar;
// The main window's side bar, set by the main window when it makes it (nullptr without one).
TSideBar* MainSideBar();
void SetMainSideBar(TSideBar* bar);

struct TSideBarItem {
    QString Caption;
    QString CustomData; // the link's command text
    QString Hint;
    bool IsDefault = false;
    int LargeImage = 0;
    int SmallImage = 0;
    int Tag = 0; // 1 marks the start link
    bool Enabled = true;
};

struct TSideBarGroup {
    QString Caption;
    int IconType = 0; // 0 large icons, 1 small icons
    std::vector<TSideBarItem> Items;
};

// A link of the workplace as the store holds it before groups are built from it.
struct TSideBarStoredItem {
    QString Category;
    QString Caption;
    QString Hint;
    int Tag = 0;
    int SmallImage = -1;
    int LargeImage = -1;
};

class TSideBar : public QWidget {
    Q_OBJECT
public:
    explicit TSideBar(QWidget* parent = nullptr);

    int GroupCount() const { return int(m_groups.size()); }
    TSideBarGroup& Group(int i) { return m_groups.at(size_t(i)); }
    const TSideBarGroup& Group(int i) const { return m_groups.at(size_t(i)); }
    int AddGroup(const QString& caption, int iconType = 0);
    void RemoveGroup(int i);
    void ClearGroups();
    // Replaces every group at once (a restored layout); the first becomes active.
    void SetGroups(std::vector<TSideBarGroup> groups);
    int AddItem(int group, const TSideBarItem& item);
    void RemoveItem(int group, int item);
    int ActiveGroup() const { return m_active; }
    void SetActiveGroup(int i);

    // The store: categories and items in the order they were read.
    QStringList StoreCategories;
    std::vector<TSideBarStoredItem> StoreItems;
    // Where the layout is kept in the settings file ("SideBar"); empty keeps nothing.
    QString StoragePath;

    // Pictures by image index, small and large (the icon library's lists).
    std::function<QPixmap(int index, bool large)> Images;

    // Shows the groups and items as they stand now.
    void Refresh();
    // Runs the item's click as a user's click does.
    void ClickItem(int group, int item);

    // Frees every group (last first), then builds groups from the store in store order: one
    // per category name (exact match), each stored item an item whose CustomData is its link
    // text and whose Tag is 1 for the default link.
    void RebuildFromStore(int defaultLinkId);

Q_SIGNALS:
    void ItemClicked(int group, int item);
    // The same click with the item's link text, for the shell to follow.
    void LinkClicked(const QString& customData);

private:
    std::vector<TSideBarGroup> m_groups;
    int m_active = -1;
    QToolBox* m_box;
    bool m_refreshing = false;
};

} // namespace qav
