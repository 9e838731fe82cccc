// Interface texts, the version text, the splash/about windows, history and the F1 help hook.
#include "core/localconsts.h"
#include "core/versiontext.h"
#include "shell/hhcomp.h"
#include "shell/navigatelist.h"
#include "shell/shellwindows.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace qav;

namespace {

TEST(VersionText, FromTheFileVersion)
{
    // The suffix is added to any input, so an empty version gives the suffix alone.
    struct Row { const char* in; const char* out; } rows[] = {
        {"2.6.1.950", "2.6.1.950.ADO.Lite"},
        {"", ".ADO.Lite"},
        {"1.0.0.0", "1.0.0.0.ADO.Lite"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(versionTextFrom(QString::fromLatin1(r.in)), QString::fromLatin1(r.out)) << r.in;
    // Four version parts mean three dots, whatever the numbers are.
    EXPECT_EQ(fileVersion().count(QLatin1Char('.')), 3);
    EXPECT_EQ(VersionText(), versionTextFrom(fileVersion()));
}

TEST(LocalConsts, ATextHeldTwiceChangesForOneUse)
{
    EXPECT_EQ(lc::MiPhonePause, lc::MiHubrixPause);
    // The texts are changeable globals, so the old value is kept and put back for the tests that
    // run later in this process.
    const QString saved = lc::MiPhonePause;
    lc::MiPhonePause = QStringLiteral("x");
    EXPECT_EQ(lc::MiHubrixPause, QStringLiteral("Пауза"));
    lc::MiPhonePause = saved;
    EXPECT_EQ(lc::AboutCaption.at(0), QLatin1Char('O')); // the Latin capital O
}

TEST(ShellWindows, SplashFadesAndAboutShowsTheVersionOnce)
{
    TSplashForm splash;
    EXPECT_EQ(splash.size(), QSize(435, 280));
    EXPECT_EQ(splash.lVersion()->text(), VersionText());
    EXPECT_EQ(splash.lVersion()->geometry(), QRect(296, 262, 129, 13));
    // The fades return the values they went through. Nineteen values fit steps of 10: (240 - 60) /
    // 10 + 1 on the way in, and likewise from 220 down to 40.
    const QList<int> in = splash.FadeIn();
    ASSERT_EQ(in.size(), 19);
    EXPECT_EQ(in.first(), 60);
    EXPECT_EQ(in.last(), 240);
    const QList<int> out = splash.FadeOut();
    ASSERT_EQ(out.size(), 19);
    EXPECT_EQ(out.first(), 220);
    EXPECT_EQ(out.last(), 40);

    QWidget main;
    auto* about = new TAboutForm(&main);
    EXPECT_EQ(about->windowTitle(), lc::AboutCaption);
    EXPECT_EQ(about->lVersion()->text().count(VersionText()), 1);
    about->show();
    about->hide();
    // The second show is the point of the test: text appended at each show would hold the version
    // twice by now.
    about->show();
    EXPECT_EQ(about->lVersion()->text().count(VersionText()), 1);
}

TEST(NavigateList, AnEmptyHistoryAnswersEverywhere)
{
    TNavigateList h;
    // Five additions leave the count at 0, so even index 0 has no entry to go to.
    for (int i = 0; i < 5; ++i)
        h.Add({QStringLiteral("a"), QString::number(i)}, QStringLiteral("c"), 0);
    EXPECT_EQ(h.count(), 0);
    EXPECT_FALSE(h.CanBack());
    EXPECT_FALSE(h.CanForward());
    EXPECT_EQ(h.Back(), nullptr);
    EXPECT_EQ(h.Forward(), nullptr);
    EXPECT_EQ(h.GoTo(0), nullptr);
    QMenu m;
    // The old entry shows that filling empties the menu first, even with nothing to add.
    m.addAction(QStringLiteral("stale"));
    h.FillBackMenu(&m);
    EXPECT_TRUE(m.actions().isEmpty());
    h.FillForwardMenu(&m);
    EXPECT_TRUE(m.actions().isEmpty());
}

// Gives the help test its own home directory with two pages and an opener that records instead of
// opening. Both the environment variable and the opener belong to the whole process, so the
// destructor puts them back.
struct HelpFixture {
    QTemporaryDir dir;
    // Read here, before the constructor's body overwrites the variable. A null array means it was
    // not set, and the destructor then removes it instead of leaving it empty.
    QByteArray savedHome = qgetenv("QAV_HOME");
    QList<int> contexts;
    QList<QUrl> pages;
    THHComp::Opener saved;
    HelpFixture()
    {
        qputenv("QAV_HOME", dir.path().toUtf8());
        QDir(dir.path()).mkpath(QStringLiteral("help/qav"));
        for (const char* n : {"index.html", "7.html"}) {
            QFile f(dir.filePath(QStringLiteral("help/qav/") + QLatin1String(n)));
            (void)f.open(QIODevice::WriteOnly);
        }
        // The opener keeps a pointer to this fixture, so it must be replaced before the fixture
        // dies. Each call adds one entry to both lists, which keeps their indexes in step.
        saved = THHComp::setOpener([this](const QUrl& u, int c) { pages << u, contexts << c; });
    }
    ~HelpFixture()
    {
        THHComp::setOpener(saved);
        if (savedHome.isNull())
            qunsetenv("QAV_HOME");
        else
            qputenv("QAV_HOME", savedHome);
    }
};

TEST(HelpHook, F1OpensTheContextOfTheFocusedControlItsOwnerOrTheForm)
{
    // Declared first and so destroyed last, after the form and the help object that use its
    // opener.
    HelpFixture fx;
    QWidget form;
    form.setProperty("HelpContext", 7);
    auto* panel = new QWidget(&form);
    auto* edit = new QLineEdit(panel);
    form.show();
    // The form has to be the active window for setFocus to make the edit the focused control.
    QApplication::setActiveWindow(&form);
    edit->setFocus();
    THHComp help(&form);
    help.setHelpFile(QStringLiteral("qav.chm"));
    int chainedKey = -1;
    // The chained handler runs after the help's own work and sees the key as that left it: 0 after
    // a handled F1.
    help.setChainedHandler([&](QObject*, int& key, Qt::KeyboardModifiers) { chainedKey = key; });

    struct Row { int edit, panel, form; int expect; const char* page; } rows[] = {
        {0, 0, 7, 7, "7.html"},       // focused control 0 inside a form of 7
        {3, 0, 7, 3, "index.html"},   // its own context, no page for it
        {0, 9, 7, 9, "index.html"},   // the owner's
        {0, 0, 0, 0, "index.html"},   // every context 0: the default topic
    };
    for (const Row& r : rows) {
        edit->setProperty("HelpContext", r.edit);
        panel->setProperty("HelpContext", r.panel);
        form.setProperty("HelpContext", r.form);
        fx.contexts.clear();
        fx.pages.clear();
        // 112 is the virtual key code of F1. It is passed by reference and set to 0 when handled,
        // so each row needs a fresh variable.
        int key = 112;
        help.FormKeyDown(&form, key, {});
        EXPECT_EQ(key, 0) << r.expect;
        EXPECT_EQ(chainedKey, 0);
        // An assertion that stops the test, because the next lines read element 0.
        ASSERT_EQ(fx.contexts.size(), 1);
        EXPECT_EQ(fx.contexts[0], r.expect);
        // Only 7 has a page of its own. Contexts 3 and 9 reach the opener unchanged but with
        // index.html.
        EXPECT_TRUE(fx.pages[0].toLocalFile().endsWith(QLatin1String("help/qav/") + QLatin1String(r.page)))
            << fx.pages[0].toString().toStdString();
    }
    // Shift+F1 is not handled here: it goes on to the chained handler unchanged.
    fx.contexts.clear();
    int key = 112;
    help.FormKeyDown(&form, key, Qt::ShiftModifier);
    EXPECT_EQ(key, 112);
    EXPECT_EQ(chainedKey, 112);
    EXPECT_TRUE(fx.contexts.isEmpty());
    // A real key press on the form goes through the same handler and is consumed.
    QTest::keyClick(&form, Qt::Key_F1);
    // The list was empty after Shift+F1, so this one entry comes from the key press alone.
    EXPECT_EQ(fx.contexts.size(), 1);
}

} // namespace

