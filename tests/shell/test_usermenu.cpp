// The node's function menus: paths to submenus, groups with separators in the order the
// quicksort leaves them, the quick bar for entries with pictures, the pop-up and clicks.
#include "script/components.h"
#include "shell/usermenu.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QToolBar>
#include <gtest/gtest.h>

namespace qav {
namespace {

// "-" for a separator, "Caption" for a function, "Caption[...]" for a submenu.
QString describe(const QList<QAction*>& actions)
{
    QStringList parts;
    for (QAction* a : actions) {
        if (a->isSeparator())
            parts << QStringLiteral("-");
        else if (a->menu())
            parts << a->text() + QLatin1Char('[') + describe(a->menu()->actions()) + QLatin1Char(']');
        else
            parts << a->text();
    }
    return parts.join(QLatin1Char(' '));
}

TQAVList* argsWith(const QString& menuId)
{
    auto* l = new TQAVList(true, QStringLiteral("ParamsList"), nullptr);
    l->Add(new TQAVVar(ScriptValue(menuId), QStringLiteral("MenuID")));
    return l;
}

QPixmap glyph()
{
    QPixmap p(16, 16);
    p.fill(Qt::red);
    return p;
}

struct Window {
    QMainWindow w;
    QToolBar* main = w.addToolBar(QStringLiteral("Context Menu"));
    QToolBar* quick = w.addToolBar(QStringLiteral("Context Toolbar"));
    Window() { w.show(); }
};

TEST(UserMenu, PathsGroupsAndSeparators)
{
    struct Case {
        QStringList paths;
        const char* bar;
    };
    const Case cases[] = {
        {{"Клиент\\Изменить#2", "Клиент\\Создать#1", "Печать#1"}, "Клиент[Создать - Изменить] - Печать"},
        {{"A#x", "B#0"}, "A B"},
        {{"Same", "Same"}, "Same Same"},
        {{"A", "B", "C"}, "A B C"},
        {{"C#3", "B#1", "A#2", "D#1"}, "D B - A - C"}, // equal groups in the order the exchanges leave them,
        {{"X#1\\Y", "X#1\\Z"}, "X[Y] X[Z]"}, // a segment with "#" never finds its submenu again
        {{"M\\N\\O#1", "M\\P#0"}, "M[N[O] - P]"},
        {{}, "[]"},
    };
    for (const Case& c : cases) {
        Window win;
        TUserMenu menu(win.main, win.quick, nullptr, nullptr);
        for (const QString& p : c.paths)
            menu.AddItem(p, nullptr);
        menu.Build();
        EXPECT_EQ(describe(win.main->actions()), QString::fromUtf8(c.bar)) << c.paths.join(',').toStdString();
        EXPECT_TRUE(win.main->isVisibleTo(&win.w));
    }
    // The empty entry is disabled.
    Window win;
    TUserMenu menu(win.main, win.quick, nullptr, nullptr);
    menu.Build();
    ASSERT_EQ(win.main->actions().size(), 1);
    EXPECT_FALSE(win.main->actions().at(0)->isEnabled());
}

TEST(UserMenu, QuickSortLeavesEqualGroupsWhereItsExchangesPutThem)
{
    // Pivot group 1 (middle entry): the scan exchanges A#2 and D#1 only; B and C keep their
    // places relative to their group; the left part then holds D, B, C (all group 1).
    std::vector<std::shared_ptr<TMenuItemData>> level;
    for (const char* t : {"A#2", "B#1", "C#1", "D#1", "E#2"})
        level.push_back(std::make_shared<TMenuItemData>(QString::fromUtf8(t)));
    SortMenuLevel(level);
    QStringList order;
    for (const auto& e : level)
        order << e->Caption;
    EXPECT_EQ(order, (QStringList{"D", "B", "C", "A", "E"}));
}

TEST(UserMenu, GlyphEntriesOnBothBarsPopupAndClicks)
{
    Window win;
    QStringList clicked;
    TUserMenu menu(win.main, win.quick,
                   [&](QWidget*, TQAVList* args) {
                       ScriptValue v;
                       if (args)
                           args->FindLocal(QStringLiteral("MENUID"))->GetVarValue(v);
                       clicked << (args ? v.toString() : QStringLiteral("none"));
                   },
                   nullptr);
    menu.AddItem(QStringLiteral("Звонок#1"), argsWith(QStringLiteral("N1")), glyph());
    menu.AddItem(QStringLiteral("Клиент\\Карточка#2"), argsWith(QStringLiteral("N2")), glyph());
    menu.AddItem(QStringLiteral("Клиент\\Удалить#3"), argsWith(QStringLiteral("N3")));
    menu.AddItem(QStringLiteral("Показать всё"), nullptr);
    menu.AddItem(QString(), argsWith(QStringLiteral("none")));
    menu.Build();
    EXPECT_EQ(describe(win.main->actions()), QStringLiteral("Показать всё Клиент[Карточка - Удалить] - Звонок"));
    EXPECT_EQ(describe(win.quick->actions()), QStringLiteral("Карточка - Звонок"));
    EXPECT_EQ(describe(menu.PreparePopup()->actions()), QStringLiteral("Показать всё - Карточка - Удалить - Звонок"));

    EXPECT_NE(menu.FindByMenuId(QStringLiteral("N3")), nullptr);
    EXPECT_EQ(menu.FindByMenuId(QStringLiteral("N9")), nullptr);
    win.quick->actions().at(0)->trigger();
    win.main->actions().at(0)->trigger();
    EXPECT_EQ(clicked, (QStringList{"N2", "none"}));

    // Cleared entries click nothing; the pop-up is built again from the next Build.
    menu.Clear();
    EXPECT_TRUE(menu.PopupMenu()->actions().isEmpty());
    win.main->actions().at(0)->trigger();
    EXPECT_EQ(clicked.size(), 2);
    menu.Popup(0, 0); // nothing to show
    EXPECT_FALSE(menu.PopupMenu()->isVisible());
}

TEST(UserMenu, WithoutBarsThePopupListsEveryLevelInline)
{
    TUserMenu menu(nullptr, nullptr, nullptr, nullptr);
    menu.AddItem(QStringLiteral("Клиент\\Изменить#2"), nullptr);
    menu.AddItem(QStringLiteral("Клиент\\Создать#1"), nullptr);
    menu.AddItem(QStringLiteral("Печать#1"), nullptr);
    menu.Build();
    EXPECT_EQ(describe(menu.PreparePopup()->actions()), QStringLiteral("Создать - Изменить - Печать"));
    EXPECT_EQ(menu.FindByMenuId(QStringLiteral("x")), nullptr);
}

TEST(UserMenu, HiddenMainWindowKeepsTheBars)
{
    QMainWindow w;
    QToolBar* bar = w.addToolBar(QStringLiteral("Context Menu"));
    TUserMenu menu(bar, nullptr, nullptr, nullptr);
    menu.AddItem(QStringLiteral("A"), nullptr);
    menu.Build();
    EXPECT_TRUE(bar->actions().isEmpty());
}

} // namespace
} // namespace qav
