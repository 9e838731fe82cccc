/*
 * Drives the options dialog of the console against a running service and checks three places after
 * each action: the widgets, the settings the service runs with, and the ini file on disk. Applying
 * and OK change only the running settings, while saving writes the file. Further tests apply
 * settings while client threads read them, ask the discovery port for the server name, and open
 * the dialog through the main form. Most tests start from a lab whose ini file is extended before
 * the service starts.
 */
#include "providerlab.h"
#include "recordingboxes.h"

#include "core/datamodule.h"
#include "service/mainform.h"
#include "service/optionsform.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkDatagram>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>

using namespace qav;
using namespace qav::testing;

namespace {

// Looks a widget up by its object name. A missing one is recorded as a failure but does not stop
// the test, and null is returned, so loops over names check the result before using it.
template <class T>
T* child(QWidget& w, const char* name)
{
    T* c = w.findChild<T*>(QLatin1String(name));
    EXPECT_TRUE(c) << name;
    return c;
}

QByteArray fileBytes(const QString& name)
{
    // The marker keeps a missing file apart from an empty one when two results are compared.
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every setting the dialog shows, as one text per key.
QStringList dialogFields(const HubrixSettings& s)
{
    // The order is fixed, so two lists can be compared place by place. A setting added to the
    // dialog has to be added here too, or a change to it would go unnoticed.
    QStringList out;
    for (const DatabaseSettings* d : {&s.database, &s.security})
        out << d->userName << d->password << d->driverName << d->serverName;
    for (int v : {s.listenPort, s.timeOut, s.noResponseTimeout, s.pingInterval, s.messageScanTimer, s.maxInboundLen,
                  s.maxUsers, s.maxGroups, s.logDetailLevel})
        out << QString::number(v);
    for (bool b : {s.defaultScheduleRules, s.default1CRules, s.mail, s.schedule, s.fax, s.web, s.autoStartSVXManager})
        out << (b ? "1" : "0");
    out << s.serverName << s.updateDir << s.programName << s.programPath << s.parameters;
    return out;
}

// ready stays false when either preparing or starting fails, so each test asserts it before
// touching the service.
struct OptionsLab {
    ProviderLab lab;
    QString ini;
    bool ready = false;
    OptionsLab()
    {
        if (!lab.prepare(LabConfig()))
            return;
        ini = lab.dir.filePath("Hubrix.ini");
        // Written after prepare() and before start(), so the service starts with these values.
        // PingInterval is in seconds in the file and in milliseconds in the settings: 5 here
        // becomes 5000 there.
        IniFile h(ini);
        h.writeInteger("Main", "PingInterval", 5);
        h.writeString("Main", "UpdateDIR", "/srv/updates");
        h.writeString("Client", "ProgramName", "client.sh");
        h.writeString("Client", "ProgramPath", "/opt/client");
        h.writeString("Client", "Parameters", "-x 1");
        QString error;
        ready = lab.start(&error);
        EXPECT_TRUE(ready) << error.toStdString();
    }
};

} // namespace

// The dialog over the running settings: caption, pages, the fill, the rule of the program
// fields, bAccept, and the cases of applying.
TEST(ConsoleOptions, FillApplyAndOk)
{
    OptionsLab o;
    ASSERT_TRUE(o.ready);
    HubrixService& svc = *o.lab.service;
    // The state before any action, in memory and on disk, for the comparisons further down.
    const HubrixSettings before = svc.settings();
    const QByteArray fileBefore = fileBytes(o.ini);
    // Made on the heap because closing the dialog deletes it; the QPointer turns null when that
    // happens.
    auto* dlg = new TfrmOptions(svc);
    QPointer<TfrmOptions> alive(dlg);
    dlg->show();
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Настройки") + QString(26, u' ') + "HB ver. " + ProgramVersion() + " (ADO)");
    EXPECT_FALSE(dlg->isModal());
    EXPECT_TRUE(dlg->windowFlags() & Qt::WindowStaysOnTopHint);
    auto* pages = dlg->findChild<QTabWidget*>();
    ASSERT_TRUE(pages);
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_EQ(pages->tabText(0) + u'|' + pages->tabText(1) + u'|' + pages->tabText(2), "База данных|Общие|Автозапуск");
    QPushButton* accept = child<QPushButton>(*dlg, "bAccept");
    // Filling the fields at construction must not count as a change by the user.
    EXPECT_FALSE(accept->isEnabled());
    EXPECT_TRUE(child<QPushButton>(*dlg, "bOk")->isDefault());
    EXPECT_EQ(child<QSpinBox>(*dlg, "vPingInterval")->value(), 5);
    EXPECT_EQ(child<QLineEdit>(*dlg, "vdPassword")->text(), "DbSecret77");
    EXPECT_EQ(child<QLineEdit>(*dlg, "vdPassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(child<QLineEdit>(*dlg, "vsPassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(child<QComboBox>(*dlg, "vLogDetailLevel")->currentText(), "5 = Trace");
    EXPECT_FALSE(child<QComboBox>(*dlg, "vLanguage")->isEnabled());
    EXPECT_EQ(child<QComboBox>(*dlg, "vLanguage")->currentIndex(), -1);

    // Applying without a change leaves every setting as it was (PingInterval 5 s = 5000 ms).
    dlg->apply();
    // This catches a field that is filled from one setting and applied to another, or a unit
    // converted in one direction only.
    EXPECT_EQ(dialogFields(svc.settings()), dialogFields(before));
    EXPECT_EQ(svc.settings().pingInterval, 5000);

    // The automatic start unchecked: the program fields greyed, their values kept and applied.
    QCheckBox* autoStart = child<QCheckBox>(*dlg, "vAutoStartSVXManager");
    EXPECT_FALSE(autoStart->isChecked());
    for (const char* name : {"vProgramName", "vProgramPath", "vParameters", "Label22", "Label23", "Label24"})
        EXPECT_FALSE(child<QWidget>(*dlg, name)->isEnabled()) << name;
    // From unchecked, the first click enables the six widgets and the second greys them again.
    // Both clicks count as changes, so bAccept is enabled although the box ends as it began.
    autoStart->click();
    for (const char* name : {"vProgramName", "vProgramPath", "vParameters", "Label22", "Label23", "Label24"})
        EXPECT_TRUE(child<QWidget>(*dlg, name)->isEnabled()) << name;
    EXPECT_TRUE(accept->isEnabled());
    autoStart->click();
    EXPECT_FALSE(child<QWidget>(*dlg, "vParameters")->isEnabled());
    // setText() works on a disabled edit too, which lets the test show that a greyed value is
    // still applied.
    child<QLineEdit>(*dlg, "vParameters")->setText("-y 2");
    accept->click();
    EXPECT_FALSE(accept->isEnabled());
    EXPECT_EQ(svc.settings().parameters, "-y 2");
    EXPECT_EQ(svc.settings().programName, "client.sh");
    EXPECT_FALSE(svc.settings().autoStartSVXManager);

    // ORACLE relabels only its own group; the value stays the whole connection string.
    QComboBox* driver = child<QComboBox>(*dlg, "vdDriverName");
    // Label4 belongs to the group whose driver is changed here and Label8 to the other, which must
    // keep its text.
    EXPECT_EQ(child<QLabel>(*dlg, "Label4")->text(), "Строка соединения");
    driver->setCurrentText("ORACLE");
    EXPECT_EQ(child<QLabel>(*dlg, "Label4")->text(), "Имя Сервера");
    EXPECT_EQ(child<QLabel>(*dlg, "Label8")->text(), "Строка соединения");
    // This also takes back ORACLE before OK is pressed, so the connection string is compared below
    // after the driver went there and back.
    driver->setCurrentText("access"); // typed names become upper case
    EXPECT_EQ(driver->currentText(), "ACCESS");
    EXPECT_EQ(child<QLabel>(*dlg, "Label4")->text(), "Строка соединения");

    // OK after a change: running at once (the seconds shown times 1000), the file unchanged.
    child<QSpinBox>(*dlg, "vPingInterval")->setValue(7);
    child<QLineEdit>(*dlg, "vServerName")->setText("Renamed Hub");
    child<QPushButton>(*dlg, "bOk")->click();
    QCoreApplication::processEvents();
    // Qt runs a deferred deletion only in certain event loops, and processEvents() called from a
    // test body is not one of them, so these events are sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull()); // closing frees the dialog
    EXPECT_EQ(svc.settings().pingInterval, 7000);
    EXPECT_EQ(svc.settings().serverName, "Renamed Hub");
    EXPECT_EQ(svc.settings().database.serverName, before.database.serverName);
    // OK makes the settings current without writing them, so the file still holds the bytes from
    // before the dialog was opened.
    EXPECT_EQ(fileBytes(o.ini), fileBefore);
}

// Any change of an edit, spin edit, combo box or check box enables bAccept; applying
// disables it again.
TEST(ConsoleOptions, EveryKindOfChangeEnablesApply)
{
    OptionsLab o;
    ASSERT_TRUE(o.ready);
    TfrmOptions dlg(*o.lab.service);
    // Each entry casts to the widget class that belongs to its name, so name and cast must be
    // changed together.
    const struct {
        const char* name;
        std::function<void(QWidget*)> change;
    } cases[] = {
        {"vdUserName", [](QWidget* w) { static_cast<QLineEdit*>(w)->setText("other"); }},
        {"vsPassword", [](QWidget* w) { static_cast<QLineEdit*>(w)->setText("secret"); }},
        {"vsDriverName", [](QWidget* w) { static_cast<QComboBox*>(w)->setCurrentText("MSSQL"); }},
        {"vMaxGroups", [](QWidget* w) { static_cast<QSpinBox*>(w)->setValue(300); }},
        {"vLogDetailLevel", [](QWidget* w) { static_cast<QComboBox*>(w)->setCurrentIndex(3); }},
        {"vUpdateDIR", [](QWidget* w) { static_cast<QLineEdit*>(w)->setText("/tmp/up"); }},
        {"vWeb", [](QWidget* w) { static_cast<QCheckBox*>(w)->click(); }},
        {"vDefault1CRules", [](QWidget* w) { static_cast<QCheckBox*>(w)->click(); }},
        {"vAutoStartSVXManager", [](QWidget* w) { static_cast<QCheckBox*>(w)->click(); }},
        {"vProgramPath", [](QWidget* w) { static_cast<QLineEdit*>(w)->setText("/opt/other"); }},
    };
    QPushButton* accept = child<QPushButton>(dlg, "bAccept");
    for (const auto& c : cases) {
        // apply() at the end of the previous pass disabled the button, so enabling it below can
        // only come from this one change.
        EXPECT_FALSE(accept->isEnabled()) << c.name;
        QWidget* w = child<QWidget>(dlg, c.name);
        ASSERT_TRUE(w);
        c.change(w);
        EXPECT_TRUE(accept->isEnabled()) << c.name;
        dlg.apply();
    }
    // The changes add up over the passes, so one look at the end shows that each reached its own
    // setting. The check boxes were clicked once, so these values are the opposite of the initial
    // ones.
    const HubrixSettings s = o.lab.service->settings();
    EXPECT_EQ(s.database.userName, "other");
    EXPECT_EQ(s.security.password, "secret");
    EXPECT_EQ(s.security.driverName, "MSSQL");
    EXPECT_EQ(s.maxGroups, 300);
    EXPECT_EQ(s.logDetailLevel, 3);
    EXPECT_EQ(s.updateDir, "/tmp/up");
    EXPECT_TRUE(s.web);
    EXPECT_FALSE(s.default1CRules);
    EXPECT_TRUE(s.autoStartSVXManager);
    EXPECT_EQ(s.programPath, "/opt/other");
}

// The spin edits' limits; a value out of range is held at the nearest limit.
TEST(ConsoleOptions, SpinLimits)
{
    OptionsLab o;
    ASSERT_TRUE(o.ready);
    TfrmOptions dlg(*o.lab.service);
    // PingInterval is shown in seconds and multiplied by 1000, so its upper limit is INT_MAX /
    // 1000 = 2147483. That gives 2147483000, which still fits an int; one second more would not.
    const struct {
        const char* name;
        int min, max;
    } cases[] = {{"vListenPort", 1, 65535},      {"vTimeOut", 50, INT_MAX},   {"vNoResponseTimeout", 1, INT_MAX},
                 {"vPingInterval", 1, INT_MAX / 1000}, {"vMessageScanTimer", 50, INT_MAX},
                 {"vMAXINBOUNDLEN", 100, INT_MAX}, {"vMaxUsers", 10, INT_MAX},  {"vMaxGroups", 1, INT_MAX}};
    for (const auto& c : cases) {
        QSpinBox* s = child<QSpinBox>(dlg, c.name);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->minimum(), c.min) << c.name;
        EXPECT_EQ(s->maximum(), c.max) << c.name;
        // One below the limit, such as 49 for vTimeOut, must end at 50. The upper side is checked
        // only through maximum(), since INT_MAX + 1 would overflow.
        s->setValue(c.min - 1);
        EXPECT_EQ(s->value(), c.min) << c.name;
    }
    // Every spin edit now stands at its minimum, so the applied values are these minimums, the
    // ping interval again times 1000.
    dlg.apply();
    EXPECT_EQ(o.lab.service->settings().timeOut, 50);
    EXPECT_EQ(o.lab.service->settings().maxInboundLen, 100);
    EXPECT_EQ(o.lab.service->settings().pingInterval, 1000);
}

// Save writes every key in one replacement, with its boxes; a new file is private; a
// cancelled or failing save leaves the file as it was.
TEST(ConsoleOptions, SaveCases)
{
    OptionsLab o;
    ASSERT_TRUE(o.ready);
    HubrixService& svc = *o.lab.service;
    // Installed before the first save, so the boxes that save() opens are answered here instead of
    // waiting for a person.
    RecordingBoxes boxes;
    TfrmOptions dlg(svc);

    // Written: the change and the kept keys, PingInterval in seconds.
    child<QLineEdit>(dlg, "vServerName")->setText("Saved Hub");
    EXPECT_TRUE(dlg.save());
    EXPECT_EQ(boxes.shown, QStringList{"Hubrix|ini-файл записан успешно|I"});
    {
        IniFile ini(o.ini);
        EXPECT_EQ(ini.readString("Main", "ServerName"), "Saved Hub");
        EXPECT_EQ(ini.readString("Main", "PingInterval"), "5");
        EXPECT_EQ(ini.readString("Database", "Password"), "DbSecret77");
        EXPECT_EQ(ini.readString("Discovery", "Port"), "0"); // other lines stay
        EXPECT_EQ(loadSettings(o.ini).serverName, "Saved Hub");
    }

    // A value that cannot be stored (a line break, here in the last key): nothing of the
    // save reaches the file, not even the changed keys before it.
    const QByteArray saved = fileBytes(o.ini);
    // The line break goes in through the service's settings, and a dialog opened afterwards takes
    // it over from there.
    HubrixSettings broken = svc.settings();
    broken.parameters = "-a\n-b";
    ASSERT_TRUE(svc.applySettings(broken));
    boxes.shown.clear();
    {
        TfrmOptions d2(svc);
        // Without the line break in the field the save would succeed and the case would prove
        // nothing.
        ASSERT_TRUE(child<QLineEdit>(d2, "vParameters")->text().contains(u'\n'));
        // A changed key that comes before the failing one; it would show up in the file if keys
        // were written one at a time.
        child<QLineEdit>(d2, "vServerName")->setText("Never Written");
        EXPECT_FALSE(d2.save());
        ASSERT_EQ(boxes.shown.size(), 1);
        EXPECT_TRUE(boxes.shown[0].startsWith(QStringLiteral("Hubrix|Ошибка записи ini-фaйла %1 (").arg(o.ini)));
        EXPECT_EQ(fileBytes(o.ini), saved);
    }
    // Gives the running settings a value that can be stored again. The first dialog keeps its own
    // fields and is used for the remaining cases.
    broken.parameters = "-a";
    svc.applySettings(broken);

    // A missing file: the input box offers its name; cancelled, nothing is written.
    ASSERT_TRUE(QFile::remove(o.ini));
    boxes.shown.clear();
    boxes.input = [](QString&) { return false; };
    EXPECT_FALSE(dlg.save());
    // The recorder adds the value offered for editing as the third part, which shows that the box
    // starts with the usual file name.
    EXPECT_EQ(boxes.asked.last(), "Сохрание файла...|Файл не существует. Создать?|" + o.ini);
    EXPECT_EQ(boxes.shown, QStringList{"Hubrix|Операция прервана|E"});
    EXPECT_FALSE(QFile::exists(o.ini));

    // Confirmed under another name: created there, private to its owner.
    const QString other = o.lab.dir.filePath("Other.ini");
    boxes.shown.clear();
    // The value is passed by reference, so assigning to it acts like typing another path into the
    // box.
    boxes.input = [&](QString& v) {
        v = other;
        return true;
    };
    EXPECT_TRUE(dlg.save());
    EXPECT_EQ(boxes.shown, QStringList{"Hubrix|ini-файл записан успешно|I"});
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(other).constData(), &st), 0);
    // The mask removes the file type bits from st_mode. What remains, 0600, is read and write for
    // the owner and nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(loadSettings(other).serverName, "Saved Hub");

    // A target that cannot be written: the error box, nothing created.
    const QString nowhere = o.lab.dir.filePath("no-such-folder/Hubrix.ini");
    boxes.shown.clear();
    boxes.input = [&](QString& v) {
        v = nowhere;
        return true;
    };
    EXPECT_FALSE(dlg.save());
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown[0].startsWith(QStringLiteral("Hubrix|Ошибка записи ini-фaйла %1 (").arg(nowhere)))
        << boxes.shown[0].toStdString();
    EXPECT_TRUE(boxes.shown[0].endsWith("|E"));
    EXPECT_FALSE(QFile::exists(nowhere));
}

// Applying while sessions read the settings: every HELLOP reply carries the database name
// and password of one applied copy, never a mix of two.
TEST(ConsoleOptions, ApplyWhileSessionsRead)
{
    OptionsLab o;
    ASSERT_TRUE(o.ready);
    HubrixService& svc = *o.lab.service;
    // The two copies differ only in name and password, so a reply pairing user-a with pass-b
    // matches neither and is counted as mixed.
    HubrixSettings a = svc.settings(), b = a;
    a.database.userName = "user-a";
    a.database.password = "pass-a";
    b.database.userName = "user-b";
    b.database.password = "pass-b";
    svc.applySettings(a);
    const quint16 port = o.lab.servicePort;
    std::atomic<int> mixed{0}, replies{0}, failures{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&, t] {
            const char* user = t == 0 ? "MAIL" : t == 1 ? "FAX" : "WEB";
            for (int i = 0; i < 15; ++i) {
                LineSocket s;
                if (!s.connectTo(QStringLiteral("127.0.0.1"), port)) {
                    ++failures;
                    continue;
                }
                s.writeLine(QByteArray("HELLOP ") + user + " pw " + user);
                const LineRead r = s.readLine(10000, 4096);
                const QByteArray line = r.line;
                // A failed connection or an answer without the expected text counts as a failure
                // rather than as mixed, so the counters tell the two problems apart.
                if (!line.contains("user name=")) {
                    ++failures;
                    continue;
                }
                ++replies;
                const bool isA = line.contains("user name=user-a\x1bpassword=pass-a");
                const bool isB = line.contains("user name=user-b\x1bpassword=pass-b");
                if (!isA && !isB)
                    ++mixed;
                s.close();
            }
        });
    std::atomic<bool> done{false};
    // A thread of its own waits for the readers, because this one has to go on applying settings
    // and handling events until they have finished.
    std::thread joiner([&] {
        for (auto& r : readers)
            r.join();
        done = true;
    });
    // Alternates the two copies as fast as possible to hit reads in progress. The bound ends the
    // loop even if done never gets set.
    for (int i = 0; i < 2000000 && !done; ++i) {
        svc.applySettings(i % 2 ? a : b);
        if (i % 64 == 0)
            QCoreApplication::processEvents();
    }
    joiner.join();
    // Read after the join, when no reader can change the counters any more. The total, 3 threads
    // times 15 rounds = 45, shows that zero mixed replies did not come from zero replies.
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(replies.load(), 45);
}

// Discovery answers with the running [Main] ServerName, read at every request.
TEST(ConsoleOptions, DiscoveryNamesTheRunningServerName)
{
    OptionsLab o;
    ASSERT_TRUE(o.ready);
    HubrixService& svc = *o.lab.service;
    ASSERT_NE(svc.discoveryPort(), 0);
    auto ask = [&]() -> QByteArray {
        // A new socket for each question, so a late answer to an earlier one cannot be mistaken
        // for the current name.
        QUdpSocket c;
        c.bind(QHostAddress::LocalHost, 0);
        // A datagram may be lost, so the question is repeated up to 50 times with a wait of 400 ms
        // each, 20 seconds at most. The empty result after that fails the checks below.
        for (int i = 0; i < 50; ++i) {
            c.writeDatagram("morvanehubrix", QHostAddress::LocalHost, svc.discoveryPort());
            if (waitFor([&] { return c.hasPendingDatagrams(); }, 400))
                return c.receiveDatagram().data();
        }
        return QByteArray();
    };
    EXPECT_TRUE(ask().endsWith("\tProvider Lab"));
    HubrixSettings s = svc.settings();
    s.serverName = "Renamed Hub";
    // The second answer must change without a restart, which would fail if the name were
    // remembered from the start of the service.
    svc.applySettings(s);
    EXPECT_TRUE(ask().endsWith("\tRenamed Hub"));
}

// The console keeps one options dialog: a second command brings it to the front, a closed
// one is made anew. Applying enables the tray's launch item for a new program name.
TEST(ConsoleOptions, OneDialogFromTheConsole)
{
    // The plain lab is used because OptionsLab writes a ProgramName, and the launch item has to
    // start out disabled here.
    ProviderLab lab;
    ASSERT_TRUE(lab.prepare(LabConfig()));
    QString error;
    ASSERT_TRUE(lab.start(&error)) << error.toStdString();
    TMorvaneHubrixMainForm form(*lab.service);
    form.startView();
    EXPECT_FALSE(form.trayLaunchItem()->isEnabled()); // no ProgramName
    TfrmOptions* first = form.showOptions();
    EXPECT_EQ(form.showOptions(), first);
    // The main menu and the tray menu both have to lead to the dialog that is already open, so the
    // count stays at one.
    form.findChild<QAction*>("Options1")->trigger();
    form.trayMenu()->findChild<QAction*>("N8")->trigger();
    EXPECT_EQ(form.findChildren<TfrmOptions*>().size(), 1);
    EXPECT_TRUE(first->isVisible());
    child<QLineEdit>(*first, "vProgramName")->setText("client.sh");
    child<QPushButton>(*first, "bAccept")->click();
    EXPECT_TRUE(form.trayLaunchItem()->isEnabled());
    child<QPushButton>(*first, "bCancel")->click();
    // The closed dialog remains a child of the form until its deferred deletion runs, so that is
    // forced before looking for children.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.findChildren<TfrmOptions*>().isEmpty());
    TfrmOptions* second = form.showOptions();
    ASSERT_TRUE(second);
    if (const QByteArray shot = qgetenv("QAV_OPTIONS_SCREENSHOT"); !shot.isEmpty()) {
        auto* pages = second->findChild<QTabWidget*>();
        for (int i = 0; i < 3; ++i) {
            pages->setCurrentIndex(i);
            // One picture for each page, the page number put before the extension: shot.png
            // becomes shot-0.png, shot-1.png and shot-2.png.
            second->grab().save(QString::fromLocal8Bit(shot).replace(".png", QStringLiteral("-%1.png").arg(i)));
        }
    }
}
