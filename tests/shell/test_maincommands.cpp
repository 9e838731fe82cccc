// The main window's fixed commands: settings and reset, the SQL monitors, the debugger and its
// short cuts, telephony, the service status and user list, the archive, the about box, the
// optional menus and the routing test.
#include "shell/mainform_fixture.h"

#include "core/db/directdb.h"
#include "core/localconsts.h"
#include "core/inifile.h"
#include "script/debugger.h"
#include "script/sidebar.h"
#include "shell/configform.h"
#include "shell/links_fakes.h"
#include "shell/mainbars.h"
#include "shell/navcommands.h"
#include "shell/shellwindows.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>

namespace qav::test {
namespace {

// Keeps the requested file names in call order instead of making a sound, so a test can check both
// what was played and how often.
class RecordingPlayer : public ISoundPlayer {
public:
    QStringList played;
    void Play(const QString& file) override { played << file; }
};

// Runs the main window with an empty main module and one class module, number 2. The phone,
// service, archive and sound interfaces are recording objects, so a command is judged by the calls
// it leaves in them.
class CommandsTest : public MainFormTest {
protected:
    void SetUp() override
    {
        // The order matters: the base fixture comes first, the module is added before the window
        // starts, and Attach comes last because it dereferences main.
        MainFormTest::SetUp();
        AddModule(2, "FUNCTION MAIN\r\n{\r\n X = 1;\r\n}\r\n");
        Start(QStringLiteral("FUNCTION MAIN\r\n{\r\n}\r\n"));
        Attach(*main);
    }
    // Also used for windows that a test builds itself. Such a window shares the settings file and
    // the recording objects with main, so calls from both land in the same lists.
    void Attach(TMainForm& m)
    {
        m.LocalSettings = dir.filePath(QStringLiteral("Plexaro.ini"));
        m.PhoneBinding = &phone;
        // One object serves as phone binding and as routing rules, which is why "Dial" and
        // "Reload" entries appear in the same phone.calls list.
        m.RoutingRules = &phone;
        m.ServiceLink = &service;
        m.EloLink = &elo;
        m.Sounds = &player;
        m.ProgramFolder = dir.path();
        // Replaces the modal loop, so no dialog waits for a user. Each dialog's object name is
        // recorded, then drive decides the result; with no drive set, the dialog counts as
        // cancelled.
        m.ExecModal = [this](QDialog& d) {
            shown << d.objectName();
            return drive ? drive(d) : int(QDialog::Rejected);
        };
    }
    // Looks only in main's bars. Tests with a second window must go through that window's own
    // bars().
    QAction* Action(const char* name) { return main->bars()->action(QLatin1String(name)); }
    // Opening with WriteOnly truncates, so the text replaces all earlier settings. The file is
    // closed when f goes out of scope, so the contents are on disk once the helper returns. A
    // failed ASSERT here leaves only this helper, not the calling test.
    void WriteSettings(const QByteArray& text)
    {
        QFile f(dir.filePath(QStringLiteral("Plexaro.ini")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // Serves both as the settings location and as the program folder where the ring sound is
    // looked up; it is removed with the fixture.
    QTemporaryDir dir;
    RecordingPhone phone;
    RecordingService service;
    RecordingElo elo;
    RecordingPlayer player;
    QStringList shown;
    std::function<int(QDialog&)> drive;
};

// Runs the options twice, first cancelled and then confirmed, and reads the menus after each run.
TEST_F(CommandsTest, OptionsReappliesTheOptionalMenusOnlyOnOk)
{
    main->ApplyOptionalMenus();
    EXPECT_FALSE(main->bars()->menu(QStringLiteral("mTelephony"))->menuAction()->isVisible());
    // The telephony page's save switches telephony on.
    phone.onCloseSetup = [this](bool save) {
        // On Cancel the page is closed with save false, so the ini file is left alone and
        // telephony stays off.
        if (save)
            IniFile(dir.filePath(QStringLiteral("Plexaro.ini"))).writeString("Telephony", "Enabled", "1");
    };
    phone.withSetup = true;
    // No drive is set yet, so the dialog returns Rejected and the command reports false.
    EXPECT_FALSE(main->OptionsCommand());
    EXPECT_EQ(shown, QStringList{"ConfigForm"});
    // Only the first two calls are compared, so later phone calls made by the same command do not
    // matter.
    EXPECT_EQ(phone.calls.mid(0, 2), (QStringList{"ShowSetup", "CloseSetup"}));
    EXPECT_FALSE(main->bars()->menu(QStringLiteral("mTelephony"))->menuAction()->isVisible());

    drive = [](QDialog& d) {
        // The dialog is not really executed. Clicking OK sets its result, which is then handed
        // back as exec() would do. The cast holds because the only dialog opened in this test is
        // the ConfigForm.
        static_cast<TConfigForm&>(d).bOk->click();
        return d.result();
    };
    elo.enabled = true;
    Action("miFileOptions")->trigger();
    EXPECT_TRUE(main->bars()->menu(QStringLiteral("mTelephony"))->menuAction()->isVisible());
    // isVisibleTo asks whether the bar would be seen if the main window were, so the answer does
    // not depend on the window being on screen.
    EXPECT_TRUE(main->bars()->bar(QStringLiteral("Telephony"))->isVisibleTo(main.get()));
    EXPECT_TRUE(main->bars()->menu(QStringLiteral("mElo"))->menuAction()->isVisible());
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("Plexaro.ini"))));
}

// Answers No and then Yes to the same question, and then checks that nothing written at shutdown
// brings the deleted file back.
TEST_F(CommandsTest, ResetSettingsDeletesTheLayoutFileOnlyOnYes)
{
    const QString settings = dir.filePath(QStringLiteral("Operator.ini"));
    // The file must exist beforehand, or the deletion could not be told from a file that was never
    // written.
    IniFile(settings).writeString("MainFormStorage", "Placement", "1,2,300,200");
    MainFrameSession s;
    s.settingsIniFile = settings;
    s.userName = QStringLiteral("IVANOV");
    auto m = std::make_unique<TMainForm>(*rt, s);
    Attach(*m);
    EXPECT_EQ(m->SideBar()->StoragePath, QStringLiteral("SideBar")); // its layout goes to the same file
    dialogs.answer = 7; // No
    m->bars()->action(QStringLiteral("miFileReset"))->trigger();
    // After No the question is the only text, so neither the deletion nor the closing notice has
    // taken place.
    EXPECT_EQ(dialogs.texts, QStringList{lc::ResetBarsQuestion});
    EXPECT_TRUE(QFile::exists(settings));
    // 6 is the Yes answer. The file goes at once, and the user is told through a second message
    // box.
    dialogs.answer = 6;
    m->bars()->action(QStringLiteral("miFileReset"))->trigger();
    EXPECT_FALSE(QFile::exists(settings));
    EXPECT_EQ(dialogs.texts.last(), lc::ResetBarsNextStart);
    // With its storage path emptied, the side bar has no place left to save its layout to.
    EXPECT_TRUE(m->SideBar()->StoragePath.isEmpty());
    EXPECT_TRUE(m->close());
    m.reset(); // neither the close nor the destruction writes the layout again
    EXPECT_FALSE(QFile::exists(settings));
}

// The two buttons are always set to opposite values, so a button wired to the wrong flag, or to
// both, fails.
TEST_F(CommandsTest, SqlMonitorsFollowTheirButtons)
{
    for (bool on : {true, false}) {
        Action("miDesignSQLMonitor")->setChecked(on);
        Action("miDesignTreeSQLMonitor")->setChecked(!on);
        EXPECT_EQ(UserSQLMonitor, on);
        EXPECT_EQ(TreeSQLMonitor, !on);
    }
    // The last pass leaves the tree monitor on. The flags are globals that outlive the window, so
    // it is switched off for the tests that follow.
    Action("miDesignTreeSQLMonitor")->setChecked(false);
}

// Checks first when the commands are enabled, then what each one sends to the phone.
TEST_F(CommandsTest, TelephonyCommandsAndButtons)
{
    WriteSettings("[Telephony]\nEnabled=1\n"); // hidden commands are disabled anyway
    // Telephony is on but the phone refuses every operation, so the disabled state comes from the
    // phone and not from hidden menus.
    phone.can = false;
    main->ApplyOptionalMenus();
    const char* buttons[] = {"miPhoneDial", "miPhoneAccept", "miPhoneHangUp", "miPhoneUnhold", "miPhoneHold",
                             "miPhoneTransfer"};
    for (const char* b : buttons)
        EXPECT_FALSE(Action(b)->isEnabled()) << b;
    phone.can = true;
    // Changing the phone's answer alone does not touch the buttons; this call asks again and
    // updates them.
    main->RefreshPhoneButtons();
    for (const char* b : buttons)
        EXPECT_TRUE(Action(b)->isEnabled()) << b;

    struct Row { const char* number; const char* command; QStringList calls; } rows[] = {
        {"   ", "miPhoneDial", {}},
        {"  ", "miPhoneTransfer", {}},
        {" 123 ", "miPhoneDial", {"Dial 123"}},
        {"456", "miPhoneTransfer", {"BlindTransmit 456"}},
        {"", "miPhoneAccept", {"Accept"}},
        {"", "miPhoneHangUp", {"HangUp"}},
        {"", "miPhoneUnhold", {"GetBack"}},
        {"", "miPhoneHold", {"Hold"}},
    };
    // Blank numbers send nothing for either command that needs one, and " 123 " is trimmed to
    // "Dial 123". The commands that act on the current call work with an empty number field.
    for (const Row& r : rows) {
        phone.calls.clear();
        main->bars()->phoneNumber()->setText(QString::fromUtf8(r.number));
        Action(r.command)->trigger();
        EXPECT_EQ(phone.calls, r.calls) << r.command << " '" << r.number << "'";
    }
    phone.calls.clear();
    // setChecked does not emit triggered, so the command is run by hand. It reads the button's
    // state: down sends WorkPause, up sends WorkContinue.
    Action("miPhonePause")->setChecked(true);
    main->PhoneCommand(QStringLiteral("miPhonePause"));
    Action("miPhonePause")->setChecked(false);
    main->PhoneCommand(QStringLiteral("miPhonePause"));
    EXPECT_EQ(phone.calls, (QStringList{"WorkPause", "WorkContinue"}));
}

// The same call behaves in two ways depending on the telephony setting.
TEST_F(CommandsTest, PhoneCallDialsOrRings)
{
    // An empty file is enough, because only its presence is checked and the player merely records
    // the name.
    QFile ring(dir.filePath(QStringLiteral("RingIn.wav")));
    ASSERT_TRUE(ring.open(QIODevice::WriteOnly));
    ring.close();
    // No settings file exists yet, so telephony is off. The number is still put in the field and
    // the ring is played, but nothing is dialled and the result is false.
    EXPECT_FALSE(main->PhoneCall(QStringLiteral("777")));
    EXPECT_EQ(main->bars()->phoneNumber()->text(), "777");
    EXPECT_EQ(player.played, QStringList{ring.fileName()});
    EXPECT_TRUE(phone.calls.isEmpty());
    // The setting takes effect on the next call, without restarting the window.
    WriteSettings("[Telephony]\nEnabled=1\n");
    EXPECT_TRUE(main->PhoneCall(QStringLiteral("888")));
    EXPECT_EQ(phone.calls, QStringList{"Dial 888"});
    EXPECT_EQ(player.played.size(), 1);
}

// The three status buttons send 1, 2 and 0. Free is pressed last, and the glyph comparison further
// down relies on that.
TEST_F(CommandsTest, ServiceStatusAndUserList)
{
    Action("miHubrixPause")->trigger();
    Action("miHubrixBusy")->trigger();
    Action("miHubrixFree")->trigger();
    EXPECT_EQ(service.calls, (QStringList{"SetStatus 1", "SetStatus 2", "SetStatus 0"}));

    // Six lines per user: id, name, -, workplace, kind, status; the last entry is incomplete.
    main->ShowUserList({"1", "Ivanov", "", "ARM1", "EMPLOYEE", "FREE",
                        "2", "Petrov", "", "ARM2", "User", "SOME",
                        "3", "Mail", "", "SRV", "SERVICE", "FREE",
                        "4", "Sidorova", "", "ARM3", "EMPLOYEE", "ONCALL",
                        "5", "Half", "", "ARM4"});
    QAction* users = Action("miHubrixUserList");
    EXPECT_TRUE(users->isVisible());
    QStringList entries;
    for (QAction* a : users->menu()->actions())
        entries << a->text() + "=" + a->data().toString();
    // The SERVICE entry and the incomplete fifth user are left out, so five users give three
    // entries.
    EXPECT_EQ(entries, (QStringList{"Ivanov (ARM1)=0", "Petrov (ARM2)=1", "Sidorova (ARM3)=2"}));
    // Mail is FREE too, but as a service it is not counted, so the free count is 1 and not 2.
    EXPECT_EQ(Action("miHubrixFree")->text(), lc::MiHubrixFree + " 1");
    EXPECT_EQ(Action("miHubrixPause")->text(), lc::MiHubrixPause + " 1");
    EXPECT_EQ(Action("miHubrixBusy")->text(), lc::MiHubrixBusy + " 1");
    QToolBar* bar = main->bars()->bar(QStringLiteral("Hubrix"));
    EXPECT_EQ(bar->findChild<QLabel*>(QStringLiteral("lHubrixFreeCount"))->text(), "1");
    // The list's glyph is the pressed status button's (free).
    EXPECT_EQ(users->icon().pixmap(16).toImage(), TMainForm::HubrixListGlyph(0).pixmap(16).toImage());
    // A status number outside the known ones gets the glyph of status 0.
    EXPECT_EQ(TMainForm::HubrixListGlyph(9).pixmap(16).toImage(), TMainForm::HubrixListGlyph(0).pixmap(16).toImage());
    main->ShowUserList({});
    // An empty list clears the old entries and brings the counts back to 0 instead of leaving the
    // last ones standing.
    EXPECT_TRUE(users->menu()->actions().isEmpty());
    EXPECT_EQ(Action("miHubrixFree")->text(), lc::MiHubrixFree + " 0");
}

// Checks three commands that reach other parts of the program, and that the about window is kept
// between uses.
TEST_F(CommandsTest, ArchiveAboutAndRoutingTest)
{
    Action("miEloStart")->trigger();
    EXPECT_EQ(elo.connects, 1);
    Action("miHelpAbout")->trigger();
    TAboutForm* about = main->AboutForm();
    ASSERT_TRUE(about);
    Action("miHelpAbout")->trigger();
    EXPECT_EQ(main->AboutForm(), about); // made once
    EXPECT_EQ(shown, (QStringList{"AboutForm", "AboutForm"}));
    EXPECT_EQ(about->parentWidget(), main.get());
    // The rules are reloaded before the test event is sent, so the test runs against their current
    // state.
    main->Button1Click();
    EXPECT_EQ(phone.calls, (QStringList{"Reload", "TestEvent"}));
    main->Navigation()->RoutingTest(); // the tree's Ctrl+T runs the same test
    EXPECT_EQ(phone.calls, (QStringList{"Reload", "TestEvent", "Reload", "TestEvent"}));
    main->RoutingRules = nullptr;
    main->Button1Click(); // no rules: nothing to test
    EXPECT_EQ(phone.calls.size(), 4);
}

// Follows one debugger window through its life: not created, asking for a module, holding one, and
// losing it when a tab closes.
TEST_F(CommandsTest, DebuggerAsksOnceAndForgetsClosedTabs)
{
    // Up: the command is disabled and does nothing.
    EXPECT_FALSE(Action("bDebugger")->isEnabled());
    main->DebuggerCommand();
    EXPECT_FALSE(main->DebuggerWindow());

    // Pressing "Normal Debug Mode" runs the command: the module choice comes up; Close
    // chooses nothing and the window stays hidden.
    int choices = 0;
    // The command blocks in the choice dialog's own event loop, so the answer must be queued
    // before the command runs. The zero timer then fires inside that loop and rejects the dialog.
    // The debugger window is looked up only at that moment, because it does not exist when the
    // timer is set.
    auto closeChoice = [&] {
        QTimer::singleShot(0, main.get(), [&] {
            ++choices;
            main->DebuggerWindow()->OpenDialog->reject();
        });
    };
    closeChoice();
    Action("miDebugMode")->trigger();
    ASSERT_TRUE(Action("miDebugMode")->isChecked());
    ASSERT_TRUE(main->DebuggerWindow());
    EXPECT_EQ(choices, 1);
    TDebuger* dbg = main->DebuggerWindow();
    EXPECT_FALSE(dbg->isVisible());

    // With a module held, the command shows the window without asking again; closing it
    // by the window leaves the next run's mode as it was.
    dbg->LoadModule(2);
    const int mode = dbg->Mode;
    int shows = 0;
    // Takes the place of the user at the point where the window would wait, and closes it straight
    // away. Counting the calls shows that the window was really reached.
    dbg->StopDriver = [&](TDebuger& d) {
        ++shows;
        d.reject();
    };
    Action("bDebugger")->trigger();
    EXPECT_EQ(shows, 1);
    // Still 1: the held module made the choice dialog unnecessary.
    EXPECT_EQ(choices, 1);
    EXPECT_EQ(dbg->Mode, mode);

    // Closing a module tab makes the debugger forget its module.
    TQAVObject* r = nullptr;
    main->OpenModule(Args(2, "10", "Tab"), -1, nullptr, r);
    // The result object of OpenModule belongs to the caller.
    delete r;
    ASSERT_EQ(main->PageControl()->count(), 1);
    dbg->LoadModule(2);
    ASSERT_EQ(dbg->CurModuleId, 2);
    main->CloseView(nullptr, false);
    // -1 means that no module is held, so the next command has to ask again.
    EXPECT_EQ(dbg->CurModuleId, -1);
    // Each timer fires only once, so a further choice dialog needs a new one, or the command would
    // not return.
    closeChoice();
    main->DebuggerCommand(); // asks again
    EXPECT_EQ(choices, 2);
    // The callback refers to the local counter, while the debugger belongs to main and outlives
    // this function.
    dbg->StopDriver = nullptr;
}

// Compares two windows on the same runtime, one plain and one with the debug flag set in its
// session.
TEST_F(CommandsTest, DebugShortCutsNeedTheDebugBuild)
{
    QStringList keys;
    for (QShortcut* sc : main->findChildren<QShortcut*>())
        keys << sc->key().toString();
    // Sorted so that the comparison does not depend on the order in which the short cuts were
    // created.
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"Ctrl+D", "F3"}));
    // Not a debug build: Ctrl+D leaves the switch up and opens nothing.
    main->DebugShortCut(false);
    EXPECT_FALSE(Action("miDebugMode")->isChecked());
    EXPECT_FALSE(main->DebuggerWindow());

    MainFrameSession s;
    s.debugBuild = true;
    auto m = std::make_unique<TMainForm>(*rt, s);
    Attach(*m);
    int choices = 0;
    // Queued before the short cut for the same reason as in the debugger test: the call returns
    // only after the choice dialog is closed.
    QTimer::singleShot(0, m.get(), [&] {
        ++choices;
        m->DebuggerWindow()->OpenDialog->reject();
    });
    m->DebugShortCut(false); // Ctrl+D
    EXPECT_TRUE(m->bars()->action(QStringLiteral("miDebugMode"))->isChecked());
    EXPECT_EQ(choices, 1);
    // F3 asks again even though the debug mode is already pressed, so it needs its own answer.
    QTimer::singleShot(0, m.get(), [&] {
        ++choices;
        m->DebuggerWindow()->OpenDialog->reject();
    });
    m->DebugShortCut(true); // F3 chooses another module
    EXPECT_EQ(choices, 2);
}

} // namespace
} // namespace qav::test
