// The main window frame: caption, status sections, stored layout, start-up and close.
#include "core/inifile.h"
#include "core/versiontext.h"
#include "shell/mainbars.h"
#include "shell/mainframe.h"
#include "shell/mvpanel.h"
#include "script/sidebar.h"

#include <QAction>
#include <QLabel>
#include <QSplitter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qav;

namespace {

// The settings path lies inside the caller's QTemporaryDir, which deletes its files when
// destroyed, so the directory must outlive each window built from the session. The ini name is
// fixed: two sessions from one directory share the same stored layout, while a fresh directory
// starts with none.
MainFrameSession sessionIn(const QTemporaryDir& dir, const QString& config = QStringLiteral("Operator"))
{
    MainFrameSession s;
    s.settingsIniFile = dir.filePath(QStringLiteral("qav_Operator.ini"));
    s.configurationIniFile = config;
    s.userName = QStringLiteral("IVANOV");
    return s;
}

TEST(MainFrame, CaptionHoldsTheConfigurationFileNameAndTheUser)
{
    QTemporaryDir dir;
    // The caption keeps what follows the last slash or backslash, extension included, then adds
    // the user in brackets. A bare name passes unchanged.
    struct Row { const char* config; const char* caption; } rows[] = {
        {"Operator", "Operator [IVANOV]"},
        {"C:\\Configs\\Operator.ini", "Operator.ini [IVANOV]"},
        {"/etc/qav/Оператор", "Оператор [IVANOV]"},
    };
    for (const Row& r : rows) {
        TMainFrame w(sessionIn(dir, QString::fromUtf8(r.config)));
        EXPECT_EQ(w.windowTitle(), QString::fromUtf8(r.caption)) << r.config;
    }
}

TEST(MainFrame, StatusSectionOneNeverGetsANegativeWidth)
{
    QTemporaryDir dir;
    TMainFrame w(sessionIn(dir));
    w.show();
    w.resize(1000, 600);
    // Section 1 gets the window width less 420: 1000 - 420 = 580.
    EXPECT_EQ(w.statusSection(1)->maximumWidth(), 580);
    w.resize(300, 600);
    // The expectation reads the real width because the window may refuse to shrink to 300. At
    // exactly 300 the difference would be -120, which has to end as 0.
    EXPECT_EQ(w.statusSection(1)->maximumWidth(), std::max(0, w.width() - 420));
    EXPECT_GE(w.statusSection(1)->maximumWidth(), 0);
    EXPECT_EQ(w.statusSection(0)->width(), 300);
    EXPECT_EQ(w.StatusText(7), QString());
}

TEST(MainFrame, StartupRunsTheMainModuleInTheTreePanelOnce)
{
    QTemporaryDir dir;
    TMainFrame w(sessionIn(dir));
    int runs = 0, links = 0, service = 0;
    QWidget* host = nullptr;
    // The hooks must be set before FirstIdle, which calls them. The comma expression both counts
    // the run and keeps the panel passed in, compared with TreePanel below.
    w.RunMainModuleIn = [&](QWidget* panel) { ++runs, host = panel; };
    w.ClickStartLink = [&] { ++links; };
    w.ActivateServiceLink = [&] { ++service; };
    w.FirstIdle();
    // The repeated call must add nothing, so each counter still reads 1.
    w.FirstIdle();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(links, 1);
    EXPECT_EQ(service, 1);
    ASSERT_NE(w.TreePanel(), nullptr);
    EXPECT_EQ(host, w.TreePanel());
    EXPECT_EQ(w.TreePanel()->objectName(), QStringLiteral("pMVTreeView"));
    EXPECT_EQ(w.SideBar()->parentWidget(), w.SideBarPanel());
    EXPECT_EQ(w.StatusText(2), VersionText());
    EXPECT_TRUE(w.bars()->action(QStringLiteral("miHubrixFree"))->isChecked());
}

TEST(MainFrame, NotConnectedDoesNothingOfItsOwn)
{
    QTemporaryDir dir;
    MainFrameSession s = sessionIn(dir);
    // The flag is cleared before construction because the window takes its session there.
    s.connected = false;
    TMainFrame w(s);
    int runs = 0;
    w.RunMainModuleIn = [&](QWidget*) { ++runs; };
    w.FirstIdle();
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(w.windowTitle().isEmpty());
}

TEST(MainFrame, LayoutWrittenByOneWindowIsRestoredByTheNext)
{
    QTemporaryDir dir;
    const MainFrameSession s = sessionIn(dir);
    {
        // The inner scope destroys the first window before the ini file is read and the second
        // window is built from the same session.
        TMainFrame w(s);
        w.setGeometry(40, 50, 900, 640);
        w.bars()->action(QStringLiteral("bCommonViewStyleList"))->setChecked(true);
        w.bars()->action(QStringLiteral("miDesignTreeSQLMonitor"))->setChecked(true);
        w.FirstIdle();
        w.TreePanel()->setModuleName(QString());
        w.close();
    }
    IniFile ini(s.settingsIniFile);
    EXPECT_EQ(ini.readString(QStringLiteral("MainFormStorage"), QStringLiteral("Version")), VersionText());
    TMainFrame w(s);
    // The second window is neither shown nor given FirstIdle, so its size and check states must
    // already be restored by the constructor.
    EXPECT_EQ(w.size(), QSize(900, 640));
    EXPECT_TRUE(w.bars()->action(QStringLiteral("bCommonViewStyleList"))->isChecked());
    EXPECT_TRUE(w.bars()->action(QStringLiteral("miDesignTreeSQLMonitor"))->isChecked());
}

TEST(MainFrame, GarbageInTheStorageKeepsDefaultsForThatValue)
{
    QTemporaryDir dir;
    const MainFrameSession s = sessionIn(dir);
    {
        IniFile ini(s.settingsIniFile);
        ini.writeString(QStringLiteral("MainFormStorage"), QStringLiteral("Placement"), QStringLiteral("a,b,c"));
        ini.writeString(QStringLiteral("MainFormStorage"), QStringLiteral("BarLayout"), QStringLiteral("!!not base64!!"));
        // A readable value beside two broken ones: it must still be applied, since a bad entry
        // falls back to its default alone. The unreadable Placement leaves the size at 1000 x 700.
        ini.writeString(QStringLiteral("MainFormStorage"), QStringLiteral("miDebugCache.Down"), QStringLiteral("0"));
    }
    TMainFrame w(s);
    EXPECT_EQ(w.size(), QSize(1000, 700));
    EXPECT_FALSE(w.bars()->action(QStringLiteral("miDebugCache"))->isChecked());
}

TEST(MainFrame, ARefusedTabKeepsTheWindowOpen)
{
    QTemporaryDir dir;
    TMainFrame w(sessionIn(dir));
    w.show();
    bool closingSeen = false;
    // The query samples closing() while the close is under way, when it must be true; after the
    // refusal it must be false again, or the window would still count as closing.
    w.CloseTabsQuery = [&] { closingSeen = w.closing(); return false; };
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(closingSeen);
    EXPECT_FALSE(w.closing());
    w.CloseTabsQuery = [] { return true; };
    EXPECT_TRUE(w.close());
}

} // namespace
