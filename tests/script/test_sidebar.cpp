// The side bar widget: groups, items and clicks.
#include "script/sidebar.h"

#include <gtest/gtest.h>

namespace {

TEST(SideBar, GroupsItemsAndClicksOfEnabledItemsOnly)
{
    qav::TSideBar bar;
    EXPECT_EQ(bar.ActiveGroup(), -1);
    const int g = bar.AddGroup(QStringLiteral("Клиенты"));
    EXPECT_EQ(bar.ActiveGroup(), 0);
    bar.AddItem(g, qav::TSideBarItem{QStringLiteral(" Все клиенты "), QStringLiteral("\"client\" Клиенты"), {}, false, 0, 0, 1});
    // The last value switches the item off. The first item leaves it out and still reports its
    // click, so items are enabled by default.
    qav::TSideBarItem off{QStringLiteral("Off"), {}, {}, false, 0, 0, 0, false};
    bar.AddItem(g, off);
    QList<std::pair<int, int>> clicks;
    QObject::connect(&bar, &qav::TSideBar::ItemClicked, [&](int gi, int ii) { clicks << std::pair{gi, ii}; });
    bar.ClickItem(0, 0);
    // Neither this click nor the next may emit the signal; a group index out of range is ignored
    // without an error.
    bar.ClickItem(0, 1); // disabled
    bar.ClickItem(3, 0); // no such group
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_EQ(clicks[0], (std::pair{0, 0}));
    EXPECT_EQ(bar.Group(0).Items[0].Caption, QStringLiteral(" Все клиенты "));
    // Removing the last group takes the active index back to -1, the value of a new bar.
    bar.RemoveGroup(0);
    EXPECT_EQ(bar.GroupCount(), 0);
    EXPECT_EQ(bar.ActiveGroup(), -1);
}

} // namespace
