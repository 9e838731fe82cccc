/*
 * Keeps groups of links in m_groups and shows each group as a toolbox page with a list. The
 * methods that add, remove or replace groups and items change m_groups first and then call
 * Refresh, which rebuilds all pages; edits made through Group() show only after a Refresh. The
 * active index runs both ways: a page change by the user is stored in m_active, and Refresh
 * restores the page from it. A click on a row passes through ClickItem, which checks it and emits
 * the signals.
 */
#include "script/sidebar.h"

#include <QListWidget>
#include <QPointer>
#include <QToolBox>
#include <QVBoxLayout>

namespace qav {

namespace {
// QPointer turns null when the widget is destroyed, so MainSideBar() returns nullptr then, not a
// dangling pointer.
QPointer<TSideBar>& mainBar()
{
    static QPointer<TSideBar> bar;
    return bar;
}
} // namespace

TSideBar* MainSideBar()
{
    return mainBar().data();
}

void SetMainSideBar(TSideBar* bar)
{
    mainBar() = bar;
}

TSideBar::TSideBar(QWidget* parent) : QWidget(parent), m_box(new QToolBox(this))
{
    setObjectName(QStringLiteral("dxSideBar"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(m_box);
    connect(m_box, &QToolBox::currentChanged, this, [this](int i) {
        // Removing and adding pages in Refresh also changes the current page; those changes must
        // not overwrite m_active.
        if (!m_refreshing)
            m_active = i;
    });
}

int TSideBar::AddGroup(const QString& caption, int iconType)
{
    m_groups.push_back(TSideBarGroup{caption, iconType, {}});
    // The first group added becomes the active one.
    if (m_active < 0)
        m_active = 0;
    Refresh();
    return GroupCount() - 1;
}

void TSideBar::RemoveGroup(int i)
{
    if (i < 0 || i >= GroupCount())
        return;
    m_groups.erase(m_groups.begin() + i);
    // Keeps the index within range: with three groups and 2 active, removing one leaves two and
    // the index becomes 1. Removing the only group gives -1.
    if (m_active >= GroupCount())
        m_active = GroupCount() - 1;
    Refresh();
}

void TSideBar::ClearGroups()
{
    m_groups.clear();
    m_active = -1;
    Refresh();
}

void TSideBar::SetGroups(std::vector<TSideBarGroup> groups)
{
    m_groups = std::move(groups);
    m_active = m_groups.empty() ? -1 : 0;
    Refresh();
}

int TSideBar::AddItem(int group, const TSideBarItem& item)
{
    if (group < 0 || group >= GroupCount())
        return -1;
    auto& items = m_groups[size_t(group)].Items;
    items.push_back(item);
    Refresh();
    return int(items.size()) - 1;
}

void TSideBar::RemoveItem(int group, int item)
{
    if (group < 0 || group >= GroupCount())
        return;
    auto& items = m_groups[size_t(group)].Items;
    if (item < 0 || item >= int(items.size()))
        return;
    items.erase(items.begin() + item);
    Refresh();
}

void TSideBar::SetActiveGroup(int i)
{
    // -1 is accepted and means no active group; the toolbox then stays on its present page.
    if (i < -1 || i >= GroupCount())
        return;
    m_active = i;
    if (i >= 0)
        m_box->setCurrentIndex(i);
}

void TSideBar::ClickItem(int group, int item)
{
    if (group < 0 || group >= GroupCount())
        return;
    const auto& items = m_groups[size_t(group)].Items;
    if (item < 0 || item >= int(items.size()) || !items[size_t(item)].Enabled)
        return;
    // The link is copied before the first signal, because a slot of ItemClicked may change the
    // groups and leave the items reference invalid.
    const QString link = items[size_t(item)].CustomData;
    Q_EMIT ItemClicked(group, item);
    Q_EMIT LinkClicked(link);
}

void TSideBar::RebuildFromStore(int defaultLinkId)
{
    while (!m_groups.empty())
        m_groups.pop_back();
    m_active = -1;
    for (const TSideBarStoredItem& stored : StoreItems) {
        int g = 0;
        // Finds the group by caption, so a category that returns later joins its first group:
        // categories A, B, A give group A with two items and B with one.
        while (g < GroupCount() && m_groups[size_t(g)].Caption != stored.Category)
            ++g;
        if (g == GroupCount()) {
            m_groups.push_back(TSideBarGroup{stored.Category, 0, {}});
            if (m_active < 0)
                m_active = 0;
        }
        TSideBarItem item;
        item.Caption = stored.Caption;
        item.SmallImage = stored.SmallImage;
        item.LargeImage = stored.LargeImage;
        // The stored hint is the link text here. The item's own Hint stays empty, so Refresh gives
        // it an empty tooltip.
        item.CustomData = stored.Hint;
        item.Tag = stored.Tag == defaultLinkId ? 1 : 0;
        m_groups[size_t(g)].Items.push_back(item);
    }
    Refresh();
}

void TSideBar::Refresh()
{
    m_refreshing = true;
    while (m_box->count() > 0) {
        QWidget* w = m_box->widget(0);
        m_box->removeItem(0);
        // removeItem only takes the page out of the toolbox and does not delete the widget, so it
        // is freed here.
        delete w;
    }
    for (int g = 0; g < GroupCount(); ++g) {
        const TSideBarGroup& grp = m_groups[size_t(g)];
        auto* list = new QListWidget;
        // Only 0 selects large icons; other values give small ones.
        const bool large = grp.IconType == 0;
        list->setViewMode(large ? QListView::IconMode : QListView::ListMode);
        list->setIconSize(large ? QSize(32, 32) : QSize(16, 16));
        list->setFlow(QListView::TopToBottom);
        list->setWrapping(false);
        list->setMovement(QListView::Static);
        list->setWordWrap(true);
        list->setFrameShape(QFrame::NoFrame);
        for (const TSideBarItem& it : grp.Items) {
            auto* li = new QListWidgetItem(it.Caption, list);
            li->setToolTip(it.Hint);
            // Without an Images function, or when it returns a null pixmap, the item shows its
            // caption alone.
            if (Images) {
                const QPixmap pm = Images(large ? it.LargeImage : it.SmallImage, large);
                if (!pm.isNull())
                    li->setIcon(QIcon(pm));
            }
            if (!it.Enabled)
                li->setFlags(li->flags() & ~Qt::ItemIsEnabled);
            li->setTextAlignment(large ? Qt::AlignHCenter : Qt::AlignLeft | Qt::AlignVCenter);
        }
        // Rows are made in the order of grp.Items, so the row number is the item index. The
        // captured g is the group's position at this rebuild, which is why changes to the groups
        // need a new Refresh.
        connect(list, &QListWidget::itemClicked, this, [this, g, list](QListWidgetItem* li) {
            ClickItem(g, list->row(li));
        });
        m_box->addItem(list, grp.Caption);
    }
    // Done while m_refreshing is still set, so that restoring the page is not taken for a choice
    // by the user.
    if (m_active >= 0 && m_active < m_box->count())
        m_box->setCurrentIndex(m_active);
    m_refreshing = false;
}

} // namespace qav
