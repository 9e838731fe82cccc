// The main window: module 0 in the tree panel, a class module opened in a tab by
// LOADCLASSMODULE, the status bar, CLOSE and the close button, closing with the tabs' queries.
#include "shell/mainform_fixture.h"

#include "script/builtins/dialogs.h"
#include "script/mainwindow.h"
#include "shell/mainform.h"

#include <QAction>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QTabBar>
#include "core/moduleevent.h"
#include "shell/mainbars.h"
#include "shell/phonecallnotify.h"
#include "core/datamodule.h"
#include "core/db/directdb.h"
#include <QFile>
#include <QPixmap>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QLabel>
#include <QTabWidget>
#include <QToolButton>

namespace qav::test {
namespace {

// Starts the window with a small main module and checks each place where that module leaves a
// trace.
TEST_F(MainFormTest, CaptionStatusBarAndMainModule)
{
    // The folder part is dropped, so "C:\conf\Operator" gives the same caption as the bare name.
    EXPECT_EQ(TMainForm::MainCaption(QStringLiteral("C:\\conf\\Operator"), QStringLiteral("IVANOV")), QStringLiteral("Operator [IVANOV]"));
    EXPECT_EQ(TMainForm::MainCaption(QStringLiteral("Operator"), QStringLiteral("A")), QStringLiteral("Operator [A]"));
    Start(QStringLiteral("FUNCTION MAIN\r\n{\r\n STATUSBARTEXT(\"hello \" + Arguments.FuncName);\r\n}\r\n"),
          QStringLiteral("[pTop]\r\nTYPE=16\r\nAlign=1\r\nCaption=Top\r\n"));
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Operator [IVANOV]"));
    // The text is set while MAIN runs during the start, so the status bar has to exist before the
    // main module does. FuncName supplies the second half of the text.
    EXPECT_EQ(main->StatusText(1), QStringLiteral("hello Главный модуль"));
    EXPECT_EQ(main->StatusText(2), QStringLiteral("1.0.0"));
    EXPECT_EQ(main->StatusPanels[0]->minimumWidth(), 300);
    ASSERT_TRUE(main->MainModuleForm());
    // The main module lives in the tree panel and not in a tab, so it does not count among the
    // pages.
    EXPECT_EQ(main->MainModuleForm()->parentWidget(), main->pTreeView);
    // pTop comes from the form description passed as the second argument to Start, which shows
    // that the controls were built inside the scroll area.
    EXPECT_TRUE(main->MainModuleForm()->ScrollClient->findChild<QWidget*>(QStringLiteral("pTop")));
    EXPECT_EQ(main->MainInterpreter(), main->MainModuleForm()->Interpreter());
    // Scripts reach this interpreter under the name ARM_BODY; the next test calls through it.
    EXPECT_EQ(formServices().ArmBodyInterpreter(), main->MainInterpreter());
    // No telephony settings are given here, so the call is not dialled.
    EXPECT_FALSE(main->PhoneCall(QStringLiteral("123")));
}

// A class module is opened, returns a value to its caller and later closes itself.
TEST_F(MainFormTest, LoadClassModuleOpensTabAndCloseEndsIt)
{
    // Module 2 calls back into the main module, whose own MAIN is still waiting in
    // LOADCLASSMODULE. ARM_BODY must therefore be reachable before the main module's MAIN has
    // finished.
    AddModule(2, "FUNCTION MAIN\r\n{\r\n ModuleResult = \"r\" + EXTERNALFUNC(\"ARM_BODY\", \"PING\");\r\n}\r\n"
                 "FUNCTION BYE\r\n{\r\n CLOSE;\r\n}\r\n");
    Start(QStringLiteral("FUNCTION MAIN\r\n{\r\n GLOBALVARS.R = LOADCLASSMODULE(\"DEMO.CONTROLS\", \"\");\r\n}\r\n"
                         "FUNCTION PING\r\n{\r\n RESULT = \"pong\";\r\n}\r\n"));
    QTabWidget* tabs = main->PageControl();
    ASSERT_EQ(tabs->count(), 1);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Controls"));
    auto* tab = main->PageForm(0);
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->GetModuleTitle(), QStringLiteral("DEMO.CONTROLS"));
    ScriptValue r;
    // PING returns "pong", module 2 puts "r" in front, and the main module stores the result in a
    // global, so the value has crossed between the interpreters twice.
    rt->GlobalVars->FindLocal(QStringLiteral("R"))->GetVarValue(r);
    EXPECT_EQ(Shown(r), "S:rpong");
    // CLOSE posts the close message; the main window frees the form once it arrives.
    QPointer<TTemplateForm> watch(tab);
    ScriptValue ignored;
    tab->RunScriptProc(QStringLiteral("BYE"), nullptr, ignored);
    // The tab is still there, because freeing the form inside its own running script would pull
    // the interpreter away from under it.
    EXPECT_EQ(tabs->count(), 1);
    Pump();
    EXPECT_EQ(tabs->count(), 0);
    EXPECT_FALSE(watch);
}

// The query reads MAYCLOSE each time it runs, so the test can change the module's answer without
// reopening it.
TEST_F(MainFormTest, CloseButtonRunsTheQueryAndWindowCloseAsksTabs)
{
    AddModule(2, "FUNCTION MAIN\r\n{\r\n}\r\nFUNCTION ASK\r\n{\r\n RESULT = GLOBALVARS.MAYCLOSE;\r\n}\r\n", QString(),
              "[General]\r\nOnCloseQuery=ASK\r\n");
    rt->GlobalVars->Add(new TQAVVar(ScriptValue("False"), QStringLiteral("MAYCLOSE")));
    Start(QStringLiteral("FUNCTION MAIN\r\n{\r\n X = LOADCLASSMODULE(\"DEMO.CONTROLS\", \"\");\r\n}\r\n"));
    auto* tab = main->PageForm(0);
    ASSERT_TRUE(tab);
    dialogs.answer = 2; // Cancel: the tab stays
    // Both ways of closing go through the same query: the tab's own button here and the main
    // window's close() below.
    tab->sbClose->click();
    Pump();
    EXPECT_EQ(main->PageControl()->count(), 1);
    // One refusing tab is enough to keep the whole window open.
    EXPECT_FALSE(main->close());
    rt->GlobalVars->FindLocal(QStringLiteral("MAYCLOSE"))->SetVarValue(ScriptValue("True"));
    EXPECT_TRUE(main->close());
    EXPECT_EQ(main->PageControl()->count(), 0);
}

// Base for the tab tests, with two modules that differ in how they close and whether they can be
// reloaded. Runs and reloads are counted in script globals, so a test can tell a fresh start from
// a reused form.
class TabsTest : public MainFormTest {
protected:
    void SetUp() override
    {
        MainFormTest::SetUp();
        // Module 2 has a reload function and a query that answers with MAYCLOSE. BYE closes
        // without asking, while ASKBYE passes a true argument to CLOSE and so runs the query
        // first.
        AddModule(2, "FUNCTION MAIN\r\n{\r\n GLOBALVARS.RUNS = GLOBALVARS.RUNS + 1;\r\n}\r\n"
                     "FUNCTION RELOAD\r\n{\r\n GLOBALVARS.RELOADS = GLOBALVARS.RELOADS + 1;\r\n}\r\n"
                     "FUNCTION BYE\r\n{\r\n CLOSE;\r\n}\r\nFUNCTION ASKBYE\r\n{\r\n CLOSE(1 = 1);\r\n}\r\n"
                     "FUNCTION ASK\r\n{\r\n RESULT = GLOBALVARS.MAYCLOSE;\r\n}\r\n",
                  QString(), "[General]\r\nOnReload=RELOAD\r\nOnCloseQuery=ASK\r\n");
        // Module 3 has no reload function, so it cannot be cached, and its query stops with an
        // error instead of answering.
        AddModule(3, "FUNCTION MAIN\r\n{\r\n GLOBALVARS.RUNS = GLOBALVARS.RUNS + 1;\r\n}\r\n"
                     "FUNCTION ASK\r\n{\r\n STOP(\"broken\");\r\n}\r\n",
                  QString(), "[General]\r\nOnCloseQuery=ASK\r\n");
        // The counters must exist before any module runs, because MAIN reads them in order to add
        // one.
        for (const char* n : {"RUNS", "RELOADS"})
            rt->GlobalVars->Add(new TQAVVar(ScriptValue(0), QLatin1String(n)));
        // By default the query allows closing; tests that need a refusal set this to "False".
        rt->GlobalVars->Add(new TQAVVar(ScriptValue("True"), QStringLiteral("MAYCLOSE")));
        Start(QStringLiteral("FUNCTION MAIN\r\n{\r\n}\r\n"));
        tabs = main->PageControl();
    }
    // Returns the form of the current tab, which is not always the one just opened: with NoActive
    // the earlier tab stays current, and with Modal or Hide no tab is added. The result is null
    // when there are no tabs.
    TTemplateForm* Open(TQAVList* args)
    {
        TQAVObject* r = nullptr;
        main->OpenModule(args, -1, nullptr, r);
        delete r;
        return tabs->count() ? main->PageForm(tabs->currentIndex()) : nullptr;
    }
    // The variable must exist, as the lookup result is used without a check.
    QString Global(const char* name)
    {
        ScriptValue v;
        rt->GlobalVars->FindLocal(QLatin1String(name))->GetVarValue(v);
        return v.toString();
    }
    QTabWidget* tabs = nullptr;
};

// Covers when a tab is reused, how its caption is cut and which open kinds leave the current tab
// alone.
TEST_F(TabsTest, ReusePinnedCaptionsAndNoActive)
{
    TTemplateForm* a = Open(Args(2, "10", "Clients"));
    EXPECT_EQ(Open(Args(2, "10", "Clients")), a); // same arguments: the tab is reused
    EXPECT_EQ(tabs->count(), 1);
    // Reuse only brings the tab forward; MAIN is not run a second time.
    EXPECT_EQ(Global("RUNS"), "1");
    // A pinned tab is not handed out again, so the same arguments now give a second tab.
    a->bPinup->setChecked(true);
    TTemplateForm* b = Open(Args(2, "10", "Clients"));
    EXPECT_NE(b, a);
    EXPECT_EQ(tabs->count(), 2);
    EXPECT_EQ(TMainForm::HelpContext(b), 77);
    // Asking the tab widget gives the same context as asking the form on its current page.
    EXPECT_EQ(TMainForm::HelpContext(tabs), 77);

    // Twenty characters are kept whole. From twenty-one on, the first nineteen are kept and three
    // dots added, so a cut caption is 22 characters long.
    struct Row { QString caption; QString shown; } rows[] = {
        {"12345678901234567890", "12345678901234567890"},
        {"123456789012345678901", "1234567890123456789..."},
    };
    for (const Row& r : rows) {
        // The last argument takes the place of "short" as the caption. It also differs between the
        // rows, so each row opens a tab of its own.
        Open(Args(3, "20", "short", QString(), QString(), r.caption));
        EXPECT_EQ(tabs->tabText(tabs->currentIndex()), r.shown);
    }
    const int before = tabs->currentIndex();
    Open(Args(3, "30", "Quiet", "NoActive"));
    // Two tabs for Clients, two from the caption rows and this one.
    EXPECT_EQ(tabs->count(), 5);
    // The new tab is added at the end, but the selection stays where it was.
    EXPECT_EQ(tabs->currentIndex(), before);
    EXPECT_EQ(tabs->tabText(4), "Quiet");
    Open(Args(3, "31", "Nothing", "Sideways")); // unknown kind: nothing opens
    EXPECT_EQ(tabs->count(), 5);
}

// The key joins the second argument, the fifth argument and the open kind. The kind is read
// without regard to case, as "modal" gives Modal, and NoActive shares the Default form. A missing
// fifth argument leaves an empty middle part, as in "10__Default".
TEST_F(TabsTest, CacheKeys)
{
    struct Row { TQAVList* args; QString key; } rows[] = {
        {Args(2, "10", "x", QString(), "5"), "10_5_Default"},
        {Args(2, "10", "x", "modal", "5"), "10_5_Modal"},
        {Args(2, "10", "x", "NoActive"), "10__Default"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(TMainForm::CacheKey(r.args), r.key);
        // CacheKey only reads the arguments, so the test frees them.
        delete r.args;
    }
}

// Closes one module that can be reloaded and one that cannot, and follows what becomes of each
// form.
TEST_F(TabsTest, CacheParksAndReloadsOnlyReloadableModules)
{
    rt->CacheMode = true;
    // QPointer turns null when its form is destroyed, which makes parking and freeing easy to tell
    // apart.
    QPointer<TTemplateForm> a = Open(Args(2, "10", "Clients", QString(), "5"));
    QPointer<TTemplateForm> c = Open(Args(3, "11", "Plain"));
    // True marks a cached form that is in use. Module 3 has no entry, since it has no reload
    // function.
    EXPECT_EQ(main->CachedFormEntries(), QStringList{"10_5_Default=True"});
    ASSERT_TRUE(main->CloseView(c, false));
    // Pinned on purpose, so that the check below can show that parking releases the pin.
    a->bPinup->setChecked(true);
    ASSERT_TRUE(main->CloseView(a, true));
    Pump();
    EXPECT_EQ(tabs->count(), 0);
    EXPECT_FALSE(c); // not reloadable: freed
    ASSERT_TRUE(a);  // parked, unpinned
    EXPECT_EQ(a->parentWidget(), main->ParkingPanel);
    EXPECT_FALSE(a->bPinup->isChecked());
    // The entry stays with False, meaning the form is free to be handed out again.
    EXPECT_EQ(main->CachedFormEntries(), QStringList{"10_5_Default=False"});
    EXPECT_FALSE(main->bars()->action(QStringLiteral("miFileCloseTab"))->isEnabled());
    // The same key finds the parked form, so the pointer is the same as before.
    EXPECT_EQ(Open(Args(2, "10", "Clients", QString(), "5")), a.data());
    // The two runs are the first openings of both modules. Bringing the parked form back ran
    // RELOAD and not MAIN, so RUNS stays at 2 while RELOADS becomes 1.
    EXPECT_EQ(Global("RUNS"), "2");
    EXPECT_EQ(Global("RELOADS"), "1");
    EXPECT_EQ(main->CachedFormEntries(), QStringList{"10_5_Default=True"});
    EXPECT_TRUE(main->bars()->action(QStringLiteral("miFileCloseTab"))->isEnabled());
    // A cached form destroyed elsewhere leaves the cache.
    delete a.data();
    // If the entry stayed, the next open with this key would be given a pointer to a deleted form.
    EXPECT_TRUE(main->CachedFormEntries().isEmpty());
}

// Closing everything is not all or nothing: tabs closed before the refusal stay closed.
TEST_F(TabsTest, ShutdownRefusedByTheSecondOfThreeTabs)
{
    Open(Args(3, "1", "A"));
    Open(Args(2, "2", "B"));
    Open(Args(3, "3", "C"));
    // C's query fails with an error: OK closes it anyway. B refuses (Cancel on the save question).
    rt->GlobalVars->FindLocal(QStringLiteral("MAYCLOSE"))->SetVarValue(ScriptValue("False"));
    dialogs.answer = 1;
    EXPECT_FALSE(main->CloseAllTabs());
    // The tabs are closed from the last to the first. C is gone, B refuses, and A is kept because
    // the run stops at the refusal.
    EXPECT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(1), "B");
    ASSERT_FALSE(dialogs.texts.isEmpty());
    EXPECT_TRUE(dialogs.texts.first().endsWith(
        QStringLiteral("\"\n\nПри закрытии формы произошла ошибка. Закрыть её принудительно?")));
    // The first dialog quotes the text from module 3's STOP, so it belongs to C and confirms that
    // C was handled before B.
    EXPECT_TRUE(dialogs.texts.first().startsWith(QStringLiteral("\"broken\"")));
    // Cancel on the close error keeps the tab.
    tabs->setCurrentIndex(0);
    dialogs.answer = 2;
    // A null form means the current tab, which is A. Its query fails like C's did, but this time
    // the answer is Cancel.
    EXPECT_FALSE(main->CloseView(nullptr, true));
    EXPECT_EQ(tabs->count(), 2);
}

// Close requests arrive as posted messages or as mouse clicks, and each must reach the right tab
// or none.
TEST_F(TabsTest, CloseMessagesAndMiddleClick)
{
    // Counts the delayed tree updates. Only a close that really happens may cause one, so the
    // refused request and the one for a vanished form add nothing.
    int treeChanges = 0;
    main->TreeChangeDelayed = [&] { ++treeChanges; };
    rt->GlobalVars->FindLocal(QStringLiteral("MAYCLOSE"))->SetVarValue(ScriptValue("False"));
    dialogs.answer = 2;
    TTemplateForm* a = Open(Args(2, "1", "A"));
    ScriptValue ignored;
    a->RunScriptProc(QStringLiteral("ASKBYE"), nullptr, ignored); // asks: refused
    Pump();
    EXPECT_EQ(tabs->count(), 1);
    // A close for a form already gone closes nothing, not the active tab.
    auto* gone = new QWidget;
    // The widget is deleted before the message is delivered, so the address in it is already
    // stale. The window may compare it with its open forms but must not use it as an object.
    PostMainWindowMessage(main.get(), kCloseModuleEvent, 0x10000, gone);
    delete gone;
    Pump();
    EXPECT_EQ(tabs->count(), 1);
    // MAYCLOSE is still "False", so this succeeds only because BYE does not ask.
    a->RunScriptProc(QStringLiteral("BYE"), nullptr, ignored); // no query: closes
    Pump();
    EXPECT_EQ(tabs->count(), 0);
    EXPECT_EQ(treeChanges, 1);

    Open(Args(3, "1", "A"));
    Open(Args(3, "2", "B"));
    QTabBar* bar = tabs->tabBar();
    main->show();
    // Sends just the release of the button, straight to the tab bar, since that is the event the
    // window reacts to.
    auto click = [&](Qt::MouseButton button, QPoint at) {
        QMouseEvent e(QEvent::MouseButtonRelease, at, bar->mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(bar, &e);
    };
    dialogs.answer = 1; // OK on the close error of the module's query
    // A left click selects a tab and must not close it.
    click(Qt::LeftButton, bar->tabRect(0).center());
    EXPECT_EQ(tabs->count(), 2);
    click(Qt::MiddleButton, bar->tabRect(0).center());
    EXPECT_EQ(tabs->count(), 1);
    // B was opened last and was the current tab, so the middle click closed the tab under the
    // pointer and not the active one.
    EXPECT_EQ(tabs->tabText(0), "B");
}

// Open kinds that leave no tab behind, and the call without arguments.
TEST_F(TabsTest, ModalHiddenAndNoArguments)
{
    rt->CacheMode = true;
    // Both MAIN and RELOAD end with CLOSE, so the modal window closes itself on the first and on
    // the second opening; otherwise the test would wait for a user.
    AddModule(4, "FUNCTION MAIN\r\n{\r\n GLOBALVARS.RUNS = GLOBALVARS.RUNS + 1;\r\n CLOSE;\r\n}\r\n"
                 "FUNCTION RELOAD\r\n{\r\n GLOBALVARS.RELOADS = GLOBALVARS.RELOADS + 1;\r\n CLOSE;\r\n}\r\n",
              QString(), "[General]\r\nOnReload=RELOAD\r\n");
    Open(Args(4, "9", "Dialog", "Modal", "1"));
    // The modal form is parked after it ends, under a key of its own kind.
    EXPECT_EQ(main->CachedFormEntries(), QStringList{"9_1_Modal=False"});
    Open(Args(4, "9", "Dialog", "Modal", "1"));
    EXPECT_EQ(Global("RELOADS"), "1");
    Open(Args(3, "8", "Hidden", "Hide"));
    // One run from the first modal opening and one from the hidden module. The second modal
    // opening went through RELOAD.
    EXPECT_EQ(Global("RUNS"), "2");
    EXPECT_EQ(tabs->count(), 0);
    TTemplateForm* pinned = Open(Args(3, "1", "A"));
    pinned->bPinup->setChecked(true);
    Open(Args(3, "2", "B"));
    // B's query stops with an error, so closing it raises the question that this OK answers.
    dialogs.answer = 1;
    Open(nullptr); // closes the unpinned tabs
    EXPECT_EQ(tabs->count(), 1);
    EXPECT_EQ(main->PageForm(0), pinned);
}

// Plays both the phone and the routing rules. A test sets the number and the routed form directly
// and reads back how often a call was accepted.
class FakePhone : public IPhoneBinding, public IRoutingRules {
public:
    QString number;
    int accepts = 0;
    QWidget* routed = nullptr;
    QString CurrentNumber() const override { return number; }
    void Accept() override { ++accepts; }
    QWidget* RoutedForm() const override { return routed; }
};

// Lies in the unnamed namespace, so a class of the same name in another test source does not clash
// with it.
class RecordingPlayer : public ISoundPlayer {
public:
    QStringList played;
    void Play(const QString& file) override { played << file; }
};

// Adds the phone, the sounds and, where a test asks for it, a database to the tab fixture.
class MessagesTest : public TabsTest {
protected:
    void SetUp() override
    {
        TabsTest::SetUp();
        // main exists only after the base SetUp has started the window.
        main->PhoneBinding = &phone;
        main->RoutingRules = &phone;
        main->Sounds = &player;
        main->ProgramFolder = dir.path();
    }
    void TearDown() override
    {
        // Disconnects before the base fixture is taken down and before the members go, because the
        // database file lies in dir and the connection was given owner. It also runs after tests
        // that did not connect.
        DisconnectDatabase();
        TabsTest::TearDown();
    }
    // The clients view and phone table with one client.
    void Database()
    {
        ConnectDatabase(&owner, QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("ACCESS"),
                        QStringLiteral("Provider=SQLite;Data Source=") + dir.filePath(QStringLiteral("crm.db")));
        // The statements run in this order, as the inserts need their tables. The doubled quote
        // stores the number 55'5, which checks that the caller lookup copes with a quote in its
        // search value.
        for (const char* sql : {"create table sv_v_clients (CLIENT_ID integer, NAME varchar(80))",
                                "create table sv_phones (CLIENT_ID integer, PHONE_SEARCH varchar(40))",
                                "insert into sv_v_clients values (1, 'Petrov'), (2, 'Sidorov')",
                                "insert into sv_phones values (1, '5551234'), (2, '55''5')"}) {
            std::unique_ptr<TTranslateQuery> q(CreateTranslateQuery(nullptr));
            q->SQL().SetText(QString::fromUtf8(sql));
            q->ExecSQL();
        }
    }
    FakePhone phone;
    RecordingPlayer player;
    QTemporaryDir dir;
    QObject owner;
};

// Sends each message number and compares two effects: how many times the phone buttons are
// refreshed and what the routed form is told.
TEST_F(MessagesTest, EachMessageHasItsEffect)
{
    AddModule(5, "FUNCTION MAIN\r\n{\r\n}\r\nFUNCTION REFR(params)\r\n{\r\n GLOBALVARS.NOTE = params;\r\n}\r\n", QString(),
              "[General]\r\nOnRefresh=REFR\r\n");
    rt->GlobalVars->Add(new TQAVVar(ScriptValue(""), QStringLiteral("NOTE")));
    phone.routed = Open(Args(5, "1", "Call"));
    // The rows share one NOTE variable and run in order. Message 267 appears twice: with 0 it only
    // refreshes the buttons, with 1 it also sends the busy event to the routed form. That row
    // comes last, because its text would otherwise show up in the rows after it.
    struct Row { int number; quint32 wParam; int refreshes; QString note; } rows[] = {
        {257, 0, 1, ""}, {259, 0, 1, ""}, {260, 0, 0, ""}, {261, 0, 0, ""}, {262, 0, 1, ""}, {263, 0, 1, ""},
        {264, 0, 0, ""}, {265, 0, 1, ""}, {266, 0, 1, ""}, {267, 0, 1, ""}, {268, 0, 0, ""},
        {267, 1, 1, QChar(127) + QStringLiteral("EventType=OnCallBusy")},
    };
    for (const Row& r : rows) {
        // The counter runs on through the test, so each row looks at the difference.
        const int before = main->PhoneButtonRefreshes;
        // Sent and not posted, so the effect is complete when the call returns and no Pump is
        // needed.
        SendMainWindowMessage(main.get(), QEvent::Type(QEvent::User + r.number), r.wParam, nullptr);
        EXPECT_EQ(main->PhoneButtonRefreshes - before, r.refreshes) << r.number;
        EXPECT_EQ(Global("NOTE"), r.note) << r.number;
    }
    EXPECT_EQ(tabs->count(), 1);
}

// Presents four calls in a row, each followed by a hang-up, and checks the popup, the number field
// and the sound.
TEST_F(MessagesTest, IncomingCallLooksUpTheCaller)
{
    Database();
    {
        // The inner scope closes the file before the first call looks for it.
        QFile ring(dir.filePath(QStringLiteral("RingIn.wav")));
        ASSERT_TRUE(ring.open(QIODevice::WriteOnly));
    }
    // A known number, an unknown one, a withheld one and one containing a quote. The second and
    // third still show a popup, just without a name.
    struct Row { QString number; QString name; } rows[] = {
        {"5551234", "Petrov"}, {"000", ""}, {"", ""}, {"55'5", "Sidorov"},
    };
    TPhoneCallNotifyForm* popup = nullptr;
    for (const Row& r : rows) {
        phone.number = r.number;
        EXPECT_EQ(main->LookupCallerName(r.number), r.name);
        SendMainWindowMessage(main.get(), kPhoneCallPresentedEvent, 0, nullptr);
        ASSERT_TRUE(main->CallPopup);
        if (popup)
            EXPECT_EQ(main->CallPopup, popup); // one window for the session
        popup = main->CallPopup;
        EXPECT_EQ(popup->windowTitle(), r.number);
        EXPECT_EQ(popup->Memo1->toPlainText(), r.name);
        EXPECT_TRUE(popup->isVisible());
        EXPECT_EQ(main->bars()->phoneNumber()->text(), r.number);
        // Hanging up hides the popup but does not destroy it, so the pointer kept from the
        // previous row stays valid.
        SendMainWindowMessage(main.get(), kPhoneHangUpEvent, 0, nullptr);
        EXPECT_FALSE(popup->isVisible());
    }
    // One ring for each presented call, whether or not the caller was found.
    EXPECT_EQ(player.played, QStringList(4, dir.filePath(QStringLiteral("RingIn.wav"))));
    // The picture answers the call.
    QMouseEvent click(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // The event goes directly to the picture, so it arrives even though the popup is hidden after
    // the last hang-up.
    QCoreApplication::sendEvent(popup->Image1, &click);
    EXPECT_EQ(phone.accepts, 1);
    // Without the sound file: silent (an empty name to the player), the call still shows.
    QFile::remove(dir.filePath(QStringLiteral("RingIn.wav")));
    SendMainWindowMessage(main.get(), kPhoneCallPresentedEvent, 0, nullptr);
    EXPECT_EQ(player.played.last(), QString());
    EXPECT_EQ(ResolveSoundFile(dir.path(), QStringLiteral("RingIn")), QString());
}

// Records position, height and opacity at each animation step, then starts the popup again and
// interrupts it.
TEST_F(MessagesTest, PopupStepsAndHangUpDuringTheSlideIn)
{
    TPhoneCallNotifyForm popup;
    std::vector<int> xs, heights, alphas;
    popup.OnStep = [&] {
        xs.push_back(popup.Left());
        heights.push_back(popup.ClientHeight());
        alphas.push_back(popup.AlphaBlendValue());
    };
    popup.ShowCaller(QStringLiteral("Petrov"));
    ASSERT_GE(xs.size(), 2u);
    // The slide starts at -130 and moves 3 at a time, so the first recorded position is -127.
    EXPECT_EQ(xs.front(), -130 + 3);
    EXPECT_EQ(xs[1] - xs[0], 3);
    // In steps of 3 from -130 the position goes from -1 to 2 and does not meet 0 exactly, hence a
    // lower bound and not an equal value.
    EXPECT_GE(popup.Left(), 0);
    EXPECT_EQ(heights.front(), 211);
    // Growing from 211 by 3 also steps over 276: after 22 steps the height is 277.
    EXPECT_GE(popup.ClientHeight(), 276);
    EXPECT_EQ(heights.back() - heights[heights.size() - 2], 3);
    EXPECT_TRUE(popup.AlphaBlend());
    EXPECT_EQ(popup.AlphaBlendValue(), 230);
    // A picture is saved only when the variable names a folder, so a normal run writes no file.
    if (const QString shots = qEnvironmentVariable("QAV_SHOT_DIR"); !shots.isEmpty())
        popup.grab().save(shots + QStringLiteral("/callpopup.png"));
    alphas.clear();
    popup.OnStep = [&] { alphas.push_back(popup.AlphaBlendValue()); };
    popup.CloseNotify();
    EXPECT_EQ(alphas.front(), 220);
    EXPECT_EQ(alphas.back(), 40);
    // Fading from 220 down to 40 in steps of 10 takes 19 steps, both ends included.
    EXPECT_EQ(alphas.size(), 19u);
    EXPECT_FALSE(popup.isVisible());
    // A hang-up while it slides in stops the slide; the window ends hidden.
    int steps = 0;
    // The callback is also run by the fade that CloseNotify starts. Comparing with exactly 5 keeps
    // those later steps from calling CloseNotify again.
    popup.OnStep = [&] {
        if (++steps == 5)
            popup.CloseNotify();
    };
    popup.ShowCaller(QString());
    EXPECT_FALSE(popup.isVisible());
    // Five steps bring the window only to -115, so a position below zero shows that the slide did
    // not carry on after the hang-up.
    EXPECT_LT(popup.Left(), 0);
}

// Checks what happens on connecting to the service, depending on whether a password has been set.
TEST_F(MessagesTest, ServicePasswordCheck)
{
    TDM dm;
    int dialogs = 0, ends = 0;
    main->Terminate = [&] { ++ends; };
    // A single space stands for a password that is not set. It opens the options once; if it is
    // still a space afterwards the program ends, and if one was entered it goes on. With a
    // password already set nothing is asked.
    struct Row { QString before; QString entered; int dialogs; int ends; } rows[] = {
        {" ", " ", 1, 1}, {" ", "secret", 1, 0}, {"set", "", 0, 0},
    };
    for (const Row& r : rows) {
        dialogs = ends = 0;
        dm.HubrixPassword = r.before;
        // Acts as the user in the options dialog by storing this row's entry. It is assigned anew
        // on each pass, because it refers to the current row.
        main->ShowOptions = [&] {
            ++dialogs;
            dm.HubrixPassword = r.entered;
        };
        PostMainWindowMessage(main.get(), kHubrixConnectedEvent, 0, nullptr);
        // The message was posted, so the check runs only when the queue is processed.
        Pump();
        EXPECT_EQ(dialogs, r.dialogs) << r.before.toStdString();
        EXPECT_EQ(ends, r.ends) << r.before.toStdString();
    }
}

// Runs several commands through their menu actions, then checks the wait scope.
TEST_F(MessagesTest, CommandsAndWaitScope)
{
    Open(Args(2, "1", "A"));
    Open(Args(2, "2", "B"));
    QAction* closeTab = main->bars()->action(QStringLiteral("miFileCloseTab"));
    closeTab->trigger();
    EXPECT_EQ(tabs->count(), 1);
    // One tab is left, so the command stays enabled; it goes off only with the last tab.
    EXPECT_TRUE(closeTab->isEnabled());
    closeTab->trigger();
    EXPECT_EQ(tabs->count(), 0);
    EXPECT_FALSE(closeTab->isEnabled());
    int options = 0, restarts = 0;
    // With these hooks set, the commands call the test and not the real options dialog or
    // telephony restart.
    main->ShowOptions = [&] { ++options; };
    main->RestartTelephony = [&] { ++restarts; };
    main->bars()->action(QStringLiteral("miFileOptions"))->trigger();
    EXPECT_EQ(options, 1);
    // A call without a number still raises the popup, which gives the restart below something to
    // hide.
    phone.number = QString();
    SendMainWindowMessage(main.get(), kPhoneCallPresentedEvent, 0, nullptr);
    ASSERT_TRUE(main->CallPopup->isVisible());
    const int before = main->PhoneButtonRefreshes;
    main->bars()->action(QStringLiteral("miPhoneInit"))->trigger();
    EXPECT_FALSE(main->CallPopup->isVisible());
    EXPECT_EQ(restarts, 1);
    // One initialisation refreshes the phone buttons twice, so the expected difference is 2.
    EXPECT_EQ(main->PhoneButtonRefreshes - before, 2);
    // The wait ends on every way out, an error included.
    std::vector<bool> busy;
    main->BusyWindow = [&](bool on) { busy.push_back(on); };
    try {
        // The constructor stops the window's repainting and reports busy. The destructor undoes
        // both while the exception unwinds, before the handler is entered.
        TWaitScope wait(*main);
        EXPECT_FALSE(main->updatesEnabled());
        throw std::runtime_error("script error");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(main->updatesEnabled());
    // Exactly one switch on and one switch off, so the busy state is neither left standing nor
    // ended twice.
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
}

} // namespace
} // namespace qav::test
