// The main window's bars and menus: captions, kinds, groups, build flavours, stored states.
#include "core/inifile.h"
#include "core/localconsts.h"
#include "shell/mainbars.h"

#include <QAction>
#include <QActionGroup>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QToolBar>

#include <gtest/gtest.h>

using namespace qav;

namespace {

// Flattens a menu into one list in display order, with each separator written as a bar, so a
// single comparison checks captions, order and grouping together. QMenu::actions() also returns
// hidden and disabled entries, so a command missing from the screen still has to appear in the
// expected list.
QStringList menuTexts(QMenu* m)
{
    QStringList out;
    for (QAction* a : m->actions())
        out << (a->isSeparator() ? QStringLiteral("|") : a->text());
    return out;
}

// Builds the bars for the non-debug flavour and compares whole lists, so an added, dropped or
// moved command fails here even when its own behaviour is right.
TEST(MainBars, CompositionFollowsTheCommandTable)
{
    QMainWindow w;
    TMainBars bars(&w, false);
    EXPECT_EQ(bars.barNames(), (QStringList{"MainMenu", "File", "ContextMenu", "ContextToolbar", "ELO", "Telephony",
                                            "Hubrix", "Banner"}));
    EXPECT_EQ(bars.categories(), (QStringList{"Общие", "Меню", "Файл", "Конфигуратор", "?", "ELO", "Телефония", "Хабрикс"}));
    // No design menu outside a debug build.
    QStringList top;
    // The menu bar holds one action per top-level menu, and that action's text is the menu's
    // caption.
    for (QAction* a : w.menuBar()->actions())
        top << a->text();
    EXPECT_EQ(top, (QStringList{"Файл", "ELO", "Хабрикс", "Телефония", "Дополнительное", "?"}));
    EXPECT_EQ(menuTexts(bars.menu(QStringLiteral("mFile"))),
              (QStringList{"Обновить", "|", "Сброс настроек", "Опции...", "|", "Закрыть вкладку", "|", "Выход"}));
    EXPECT_EQ(menuTexts(bars.menu(QStringLiteral("mTelephony"))),
              (QStringList{"Звонить", "Номер", "Принять", "Отбой", "|", "Вернуть с удержание", "Поставить на удержание",
                           "Перевод", "|", "Инициализация", "|", "Перемена", "Пауза"}));
    EXPECT_EQ(menuTexts(bars.menu(QStringLiteral("mView"))),
              (QStringList{"Быстрая навигация", "|", "Крупные значки", "Список", "Таблица", "Мелкие значки"}));
    EXPECT_EQ(bars.action(QStringLiteral("miFileRefresh"))->shortcut(), QKeySequence(Qt::Key_F5));
    EXPECT_EQ(bars.action(QStringLiteral("miFileCloseTab"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F4));
    EXPECT_EQ(bars.action(QStringLiteral("miHelpAbout"))->shortcut(), QKeySequence(Qt::ALT | Qt::Key_F1));
    // These start disabled because nothing is open yet: there is no user menu to show, no page to
    // go back to and no tab to close.
    EXPECT_FALSE(bars.menu(QStringLiteral("mUserMenu"))->isEnabled());
    EXPECT_FALSE(bars.action(QStringLiteral("bFileBack"))->isEnabled());
    EXPECT_FALSE(bars.action(QStringLiteral("miFileCloseTab"))->isEnabled());
    EXPECT_FALSE(bars.action(QStringLiteral("miPhonePause"))->isVisible());
    // The window is not shown in this test, so isVisible() would be false for every bar.
    // isHidden() is true only for a bar that was hidden explicitly, which is the state meant here.
    EXPECT_TRUE(bars.bar(QStringLiteral("Banner"))->isHidden());
    EXPECT_TRUE(bars.bar(QStringLiteral("ContextMenu"))->isHidden());
}

TEST(MainBars, SwitchesDependOnTheBuildAndGroupsAreIndependent)
{
    // A non-debug build starts with the cache switch down and has no design menu; a debug build
    // has the reverse of both.
    struct Row { bool debug; bool cache; bool designMenu; } rows[] = {{false, true, false}, {true, false, true}};
    for (const Row& r : rows) {
        QMainWindow w;
        TMainBars bars(&w, r.debug);
        EXPECT_EQ(bars.action(QStringLiteral("miDebugCache"))->isChecked(), r.cache);
        EXPECT_TRUE(bars.action(QStringLiteral("miDebugDisabled"))->isChecked());
        EXPECT_EQ(bars.menu(QStringLiteral("mDesign")) != nullptr, r.designMenu);
        EXPECT_TRUE(bars.action(QStringLiteral("bCommonViewStyleIcon"))->isChecked());
        // The debugger button follows the debug mode group: disabled while miDebugDisabled is
        // down, enabled once miDebugMode is pressed below.
        EXPECT_FALSE(bars.action(QStringLiteral("bDebugger"))->isEnabled());
        // Pressing a button releases only its own group's others.
        bars.action(QStringLiteral("miDebugMode"))->trigger();
        bars.action(QStringLiteral("miHubrixBusy"))->trigger();
        EXPECT_TRUE(bars.action(QStringLiteral("miDebugMode"))->isChecked());
        EXPECT_FALSE(bars.action(QStringLiteral("miDebugDisabled"))->isChecked());
        EXPECT_TRUE(bars.action(QStringLiteral("bCommonViewStyleIcon"))->isChecked());
        EXPECT_TRUE(bars.action(QStringLiteral("miHubrixBusy"))->isChecked());
        EXPECT_TRUE(bars.action(QStringLiteral("bDebugger"))->isEnabled());
        // The same check from the other side: changing the view style releases the icon style and
        // leaves the debug mode pressed.
        bars.action(QStringLiteral("bCommonViewStyleList"))->trigger();
        EXPECT_TRUE(bars.action(QStringLiteral("miDebugMode"))->isChecked());
        EXPECT_FALSE(bars.action(QStringLiteral("bCommonViewStyleIcon"))->isChecked());
    }
}

// Saves from one set of bars and loads into a second, so the ini file is the only way a state can
// get across.
TEST(MainBars, StoredStatesRoundTripAndGarbageKeepsDefaults)
{
    QTemporaryDir dir;
    IniFile ini(dir.filePath(QStringLiteral("qav_x.ini")));
    {
        // The inner scope destroys the first window and its bars before the second pair is built.
        QMainWindow w;
        TMainBars bars(&w, true);
        bars.action(QStringLiteral("miDebugOnErrors"))->setChecked(true);
        bars.action(QStringLiteral("bCommonViewStyleReport"))->setChecked(true);
        bars.action(QStringLiteral("miDesignSQLMonitor"))->setChecked(true);
        ASSERT_TRUE(bars.SaveStoredStates(ini));
    }
    // Written after the save, so it replaces whatever was stored for this button. The word "yes"
    // is not accepted as a state, and the button keeps its default, which is up.
    ini.writeString(QStringLiteral("MainFormStorage"), QStringLiteral("miDebugProfiler.Down"), QStringLiteral("yes"));
    QMainWindow w;
    TMainBars bars(&w, true);
    bars.LoadStoredStates(ini);
    EXPECT_TRUE(bars.action(QStringLiteral("miDebugOnErrors"))->isChecked());
    // Up is not this button's default. Loading miDebugOnErrors as pressed has to release it
    // through the group, otherwise two modes would be down at once.
    EXPECT_FALSE(bars.action(QStringLiteral("miDebugDisabled"))->isChecked());
    EXPECT_TRUE(bars.action(QStringLiteral("bCommonViewStyleReport"))->isChecked());
    EXPECT_FALSE(bars.action(QStringLiteral("bCommonViewStyleIcon"))->isChecked());
    EXPECT_TRUE(bars.action(QStringLiteral("miDesignSQLMonitor"))->isChecked());
    EXPECT_FALSE(bars.action(QStringLiteral("miDebugProfiler"))->isChecked());
}

// One call switches three things: the toolbar, the menu's entry in the menu bar and the commands
// themselves.
TEST(MainBars, MenuCategoriesShowAndHideTogether)
{
    QMainWindow w;
    TMainBars bars(&w, false);
    bars.ShowMenuCategory(false, QStringLiteral("mTelephony"), QStringLiteral("Telephony"));
    EXPECT_TRUE(bars.bar(QStringLiteral("Telephony"))->isHidden());
    EXPECT_FALSE(bars.menu(QStringLiteral("mTelephony"))->menuAction()->isVisible());
    EXPECT_FALSE(bars.action(QStringLiteral("miPhoneDial"))->isVisible());
    // Showing the category again must not simply make every command in it visible, because
    // miPhonePause is hidden by default and has to stay so.
    bars.ShowMenuCategory(true, QStringLiteral("mTelephony"), QStringLiteral("Telephony"));
    EXPECT_TRUE(bars.action(QStringLiteral("miPhoneDial"))->isVisible());
    EXPECT_FALSE(bars.action(QStringLiteral("miPhonePause"))->isVisible()); // never visible
}

} // namespace
