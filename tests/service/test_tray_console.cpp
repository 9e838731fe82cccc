/*
 * Checks the tray display, the main form and its boxes, from a single icon up to a whole service
 * run. The display test feeds waiting counts to a TrayDisplay and reads back what a recording
 * presenter was given. The main form tests run on a ProviderLab service whose Hubrix.ini is
 * written between prepare and start. Whether a client is logged in decides if the form may launch
 * a program or shut down, so one test logs a client in halfway and the other has none. Log lines
 * are handed out in portions and must be gathered before they are searched.
 */
#include "providerlab.h"

#include "core/errorbox.h"
#include "service/aboutform.h"
#include "service/mainform.h"
#include "service/splash.h"
#include "service/trayconsole.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace qav;
using namespace qav::testing;

namespace {

// Keeps each call in order, so a test can check the last one and also tell whether a new one came.
// It is declared before the display that uses it and so is destroyed after it.
struct RecordingTray : TrayPresenter {
    QList<TrayIconKind> icons;
    QStringList hints;
    QStringList balloons; // "title|text|ms"
    void setIcon(TrayIconKind k) override { icons << k; }
    void setHint(const QString& h) override { hints << h; }
    void showBalloon(const QString& title, const QString& text, int ms) override
    {
        // Joined with bars so that one comparison covers title, text and duration: "T", "hello"
        // and 10000 become "T|hello|10000".
        balloons << title + u'|' + text + u'|' + QString::number(ms);
    }
};

} // namespace

// The tray follows the waiting count: a balloon only when it grows, blinking busy icons
// while messages wait, the idle icon and the running text at 0.
TEST(TrayConsole, HintBalloonAndIconFollowTheWaitingCount)
{
    RecordingTray rec;
    const LanguageTable lang = loadLanguage("ENG", false);
    TrayDisplay d(rec, lang, "Box's Hubrix");
    // The constructor must already have presented the idle state, since last() may not be called
    // on an empty list.
    EXPECT_EQ(rec.icons.last(), TrayIconKind::Idle);
    EXPECT_EQ(rec.hints.last(), lang.runningText);
    // The steps run on one display, so each result depends on the count before it: 4 is a growth,
    // 2 a drop, 0 empties the tray, 3 grows from 0, and the second 3 is no growth and stays
    // silent.
    const struct {
        int count;
        bool balloon;
        bool blinking;
    } steps[] = {{4, true, true}, {2, false, true}, {0, false, false}, {3, true, true}, {3, false, true}};
    for (const auto& s : steps) {
        // Balloons pile up in the list, so only a larger size than before the call proves a new
        // one.
        const qsizetype before = rec.balloons.size();
        d.setWaitingCount(s.count);
        SCOPED_TRACE(s.count);
        EXPECT_EQ(rec.hints.last(), s.count ? lang.waitingMessages(s.count) : lang.runningText);
        EXPECT_EQ(rec.balloons.size() > before, s.balloon);
        EXPECT_EQ(d.blinking(), s.blinking);
        // No events are processed between the call and this check, so the icon is the one
        // setWaitingCount itself left.
        EXPECT_EQ(rec.icons.last(), s.count ? TrayIconKind::Busy1 : TrayIconKind::Idle);
    }
    EXPECT_TRUE(rec.balloons.first().startsWith("Box's Hubrix|"));
    EXPECT_TRUE(rec.balloons.first().endsWith("|10000"));

    // The start balloon: "\r" becomes a line break.
    d.showStartBalloon(false);
    EXPECT_EQ(rec.balloons.last(), "Box's Hubrix|" + balloonText(lang.upLaunchHint) + "|10000");
    EXPECT_FALSE(rec.balloons.last().contains(u'\r'));
    // Shows that the hint was really split into lines and did not merely lose its "\r".
    EXPECT_GT(rec.balloons.last().count(u'\n'), 0);
    d.showStartBalloon(true);
    EXPECT_EQ(rec.balloons.last(), "Box's Hubrix|" + lang.upText + "|10000");
}

// The console's client start, shut-down rule and end of session over a real service with a
// real login.
TEST(TrayConsole, ClientStartShutdownAndEndOfSession)
{
    ProviderLab lab;
    ASSERT_TRUE(lab.prepare(LabConfig()));
    const QString client = lab.dir.filePath("client.sh");
    const QString argsFile = lab.dir.filePath("args.txt");
    {
        QFile f(client);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // args.txt is a relative name: it lands in the lab's folder only if the program is started
        // with ProgramPath as its working folder. In any other folder the wait below runs out.
        f.write("#!/bin/sh\necho \"$@\" > args.txt\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        IniFile ini(lab.dir.filePath("Hubrix.ini"));
        ini.writeString("Client", "ProgramName", "client.sh");
        ini.writeString("Client", "ProgramPath", lab.dir.path());
        ini.writeString("Client", "Parameters", "-a one");
    }
    QString error;
    ASSERT_TRUE(lab.start(&error)) << error.toStdString();
    TMorvaneHubrixMainForm form(*lab.service);
    form.startView();

    // The tray menu, in the language of the service.
    ASSERT_TRUE(form.trayMenu());
    QStringList names;
    // Name and caption are paired in menu order, so one comparison catches a renamed, moved or
    // missing item.
    for (QAction* a : form.trayMenu()->actions())
        if (!a->isSeparator())
            names << a->objectName() + u'=' + a->text();
    EXPECT_EQ(names, (QStringList{"pmiOpenHubrix=&Open Hubrix...", "N8=&Настройка...",
                                  "LaunchSarovinManager1=" + lab.service->language().launchClientCaption,
                                  "pmiShutdown=&Shutdown", "About1=&About..."}));
    EXPECT_TRUE(form.trayLaunchItem()->isEnabled());

    // The stand-in client program writes its arguments in its working folder.
    EXPECT_TRUE(form.launchClient());
    // Wait for the written line, not just the file: the shell creates it before it writes.
    ASSERT_TRUE(waitFor([&] { return QFileInfo(argsFile).size() > 0; }, 10000));
    QFile args(argsFile);
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // echo ends its line with a newline, which trimmed() takes off.
    EXPECT_EQ(args.readAll().trimmed(), "-a one");

    // A client program logged in: no start (logged), the tray item off, no shut-down.
    UserClient user;
    ASSERT_TRUE(user.login(lab.servicePort));
    // The condition pumps events itself, so that work queued for the form can run while the test
    // waits.
    EXPECT_TRUE(waitFor([&] {
        QCoreApplication::processEvents();
        return !form.trayLaunchItem()->isEnabled();
    }, 10000));
    EXPECT_FALSE(form.launchClient());
    QStringList shown;
    // The lambda writes to a local list, so the old presenter has to be put back before the test
    // ends.
    const MessagePresenter old = setMessagePresenter([&](const QString& t) { shown << t; });
    QSignalSpy closed(&form, &TMorvaneHubrixMainForm::closedForGood);
    form.show();
    EXPECT_FALSE(form.requestShutdown());
    EXPECT_EQ(shown, QStringList{lab.service->language().cantShutDownText});
    EXPECT_FALSE(form.mayClose());
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(closed.count(), 0);

    // The end of the desktop session closes the tray program regardless.
    form.endOfSession(true);
    setMessagePresenter(old);
    EXPECT_EQ(closed.count(), 1);
    QStringList lines;
    // Each take returns only the lines that are new since the last one, so they are collected for
    // up to 20 rounds, ending early once the closing line is there.
    for (int i = 0; i < 20 && !lines.join(u'\n').contains("Application will be terminated!"); ++i) {
        QCoreApplication::processEvents();
        lines << lab.service->takeNewLogLines();
    }
    const QString log = lines.join(u'\n');
    EXPECT_TRUE(log.contains("Client program not started: a client program is logged in")) << log.toStdString();
    EXPECT_TRUE(log.contains("Windows shutdown detected!"));
    EXPECT_TRUE(log.contains("        Application will be terminated!"));
}

// With nobody logged in requestShutdown goes through and emits closedForGood once, while launching
// a program that does not exist returns false and leaves its error in the log.
TEST(TrayConsole, ShutdownWithoutClientsClosesAndAMissingProgramIsLogged)
{
    ProviderLab lab;
    ASSERT_TRUE(lab.prepare(LabConfig()));
    {
        IniFile ini(lab.dir.filePath("Hubrix.ini"));
        ini.writeString("Client", "ProgramName", "no-such-program");
        ini.writeString("Client", "ProgramPath", lab.dir.path());
    }
    QString error;
    ASSERT_TRUE(lab.start(&error)) << error.toStdString();
    TMorvaneHubrixMainForm form(*lab.service);
    form.startView();
    EXPECT_FALSE(form.launchClient());
    // Each about command makes a new box owned by the console.
    TAboutForm* a1 = form.showAbout();
    TAboutForm* a2 = form.showAbout();
    EXPECT_NE(a1, a2);
    EXPECT_TRUE(a1->isVisible() && a2->parent() == &form);
    // A spy counts only signals emitted after it is made, so it has to come before the request.
    QSignalSpy closed(&form, &TMorvaneHubrixMainForm::closedForGood);
    form.show();
    EXPECT_TRUE(form.requestShutdown());
    EXPECT_EQ(closed.count(), 1);
    QString log;
    for (int i = 0; i < 20 && !log.contains("can't execute"); ++i)
        log += lab.service->takeNewLogLines().join(u'\n');
    // The match stops at the opening bracket, so the reason printed after it may differ between
    // systems.
    EXPECT_TRUE(log.contains(QStringLiteral("Error: can't execute \"%1 no-such-program\" (").arg(lab.dir.path())))
        << log.toStdString();
}

TEST(TrayConsole, SplashShowsTheVersion)
{
    SplashWindow s;
    EXPECT_EQ(s.size(), QSize(435, 280));
    EXPECT_TRUE(s.versionText().startsWith("Version :"));
    EXPECT_TRUE(s.versionText().endsWith(" (ADO version)"));
    EXPECT_TRUE(s.windowFlags() & Qt::WindowStaysOnTopHint);
    // 230 / 255 is about 0.902; the tolerance of 0.01 allows for rounding when the opacity is
    // stored.
    EXPECT_NEAR(s.windowOpacity(), 230.0 / 255.0, 0.01);
    // A picture is saved only when the variable names a file; unset or empty, the test writes
    // nothing.
    if (const QByteArray shot = qgetenv("QAV_SPLASH_SCREENSHOT"); !shot.isEmpty())
        s.grab().save(QString::fromLocal8Bit(shot));
}

TEST(TrayConsole, AboutBoxPerCommand)
{
    const LanguageTable lang = loadLanguage("ENG", false);
    TAboutForm f(lang);
    EXPECT_EQ(f.windowTitle(), lang.aboutTitle);
    EXPECT_EQ(f.size(), QSize(533, 305));
    EXPECT_TRUE(f.versionText().startsWith(lang.versionPrefix));
    EXPECT_TRUE(f.versionText().endsWith(" (ADO version)"));
    EXPECT_TRUE(f.descriptionText().isEmpty());
    // A modal box would block the console and its other boxes, and the shut-down test above has
    // two open at once.
    EXPECT_FALSE(f.isModal());
    if (const QByteArray shot = qgetenv("QAV_ABOUT_SCREENSHOT"); !shot.isEmpty())
        f.grab().save(QString::fromLocal8Bit(shot));
}
