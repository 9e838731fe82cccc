// The settings dialog over a real Plexaro.ini in a temporary folder: first-start defaults, every
// key written and read back (passwords protected, readable by another process), Cancel, an
// unusable key, and the service password change.
#include "shell/configform.h"

#include "core/localconsts.h"
#include "core/plexaroini.h"
#include "script/builtins/dialogs.h"
#include "shell/links_fakes.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qav;
using namespace qav::test;

namespace {

// Answers each message box at once with 1 and keeps its text, so a dialog under test does not
// block and the test can compare what was shown. The other two arguments are dropped.
class BoxRecorder : public DialogService {
public:
    QStringList texts;
    int MessageBox(const QString& text, const QString&, int) override
    {
        texts << text;
        return 1;
    }
};

// A file that is missing or cannot be opened gives the same empty array as an empty file.
QByteArray contents(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Gives each test its own folder, ini path and fakes. The links hold addresses of phone, service
// and password, so a change to these members reaches a dialog that is already open, and a password
// changed by the dialog can be read from the member.
class ConfigFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = setDialogService(&boxes);
        // Only the path is set. The file does not exist until Write or a dialog creates it, which
        // is what makes a first start.
        ini = dir.filePath(QStringLiteral("Plexaro.ini"));
        links.settingsFile = ini;
        links.phone = &phone;
        links.service = &service;
        links.hubrixPassword = &password;
        // Counts the requests instead of loading anything, so a test can tell whether closing the
        // dialog asked for a reload.
        links.loadLocalSettings = [this] { ++reloads; };
    }
    void TearDown() override { setDialogService(previous); }
    // A failed ASSERT returns from this helper only, so the test is marked as failed but its body
    // goes on. The file is closed on return, which puts the text on disk before a dialog reads it.
    void Write(const QByteArray& text)
    {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QTemporaryDir dir;
    QString ini;
    BoxRecorder boxes;
    DialogService* previous = nullptr;
    RecordingPhone phone;
    RecordingService service;
    QString password = QStringLiteral("old");
    int reloads = 0;
    ConfigFormLinks links;
};

TEST_F(ConfigFormTest, FirstStartShowsTheDefaults)
{
    // Set before FormShow is called further down, which then finds no link.
    service.active = false;
    TConfigForm form(links);
    EXPECT_EQ(form.size(), QSize(603, 421));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Настройка"));
    const QStringList pages = {QStringLiteral("E-Mail "), QStringLiteral("ELO"), QStringLiteral("Хабрикс"),
                               QStringLiteral("Телефония"), QStringLiteral("Факс"), QStringLiteral("Общие")};
    ASSERT_EQ(form.PageControl->count(), pages.size());
    for (int i = 0; i < pages.size(); ++i)
        EXPECT_EQ(form.PageControl->tabText(i), pages[i]);
    EXPECT_EQ(form.eSMTPPort->text(), "25");
    EXPECT_EQ(form.eRefreshInterval->text(), "15000");
    for (QLineEdit* e : form.ePop3Port)
        EXPECT_EQ(e->text(), "110");
    EXPECT_EQ(form.ePop3Pass[0]->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(form.cbHubrixEnable->isChecked());
    EXPECT_EQ(form.seCutNodes->value(), 30);
    // A QSpinBox cuts values down to its maximum without notice, and its stock maximum is 99, so
    // the 12345 stored by the next test depends on this wider range.
    EXPECT_EQ(form.seCutNodes->maximum(), 99999999);
    EXPECT_EQ(form.rgFax->checkedButton()->text(), QStringLiteral("VentaFax"));
    EXPECT_TRUE(form.bOk->isDefault());
    // isVisibleTo tells whether the label would appear if the form were shown. isVisible would be
    // false for every widget here, as the form is not on screen.
    EXPECT_FALSE(form.lHubrixInfo->isVisibleTo(&form));
    EXPECT_TRUE(form.findChild<QWidget*>(QStringLiteral("pTelephonyNotInstalled")));
    EXPECT_TRUE(form.EloPanel->findChild<QLabel*>()->text() == lc::CfgEloNotInstalled);
    form.FormShow(); // an inactive link leaves the password controls disabled
    // The casts give the braced list one common element type, which the loop needs because the
    // three pointers are of different widget classes.
    for (QWidget* w : {(QWidget*)form.eHubrixOldPassw, (QWidget*)form.eHubrixNewPassw, (QWidget*)form.bHubrixPassw})
        EXPECT_FALSE(w->isEnabled());
    EXPECT_EQ(phone.calls, QStringList{"ShowSetup"}); // nothing to close: no setup page came
}

TEST_F(ConfigFormTest, OkWritesEveryKeyWithPasswordsProtected)
{
    // Makes ShowSetup return a page, so the dialog has something to close and CloseSetup is
    // expected at the end.
    phone.withSetup = true;
    {
        // The inner scope destroys the dialog before the checks, so the file and the recorded
        // calls are looked at in their final state.
        TConfigForm form(links);
        EXPECT_TRUE(form.findChild<QWidget*>(QStringLiteral("DriverSetup")));
        form.eSMTPHost->setText("smtp.local");
        // The values differ from the defaults 25 and 15000, so a key that was never written cannot
        // pass by reading back its default.
        form.eSMTPPort->setText("2525");
        form.eRefreshInterval->setText("7000");
        // Each row gets its own values, for example m1@x, pop1, port 991, user1 and Secret-1 in
        // row 1, so that swapped rows or fields show up.
        for (int i = 0; i < TConfigForm::MailRows; ++i) {
            const QString n = QString::number(i);
            form.eMail[i]->setText("m" + n + "@x");
            form.ePop3Host[i]->setText("pop" + n);
            form.ePop3Port[i]->setText("99" + n);
            form.ePop3Login[i]->setText("user" + n);
            form.ePop3Pass[i]->setText("Secret-" + n);
        }
        form.cbHubrixEnable->setChecked(false);
        form.seCutNodes->setValue(12345);
        form.rgFax->button(0)->setChecked(true);
        // Runs only when QAV_SHOT_DIR is set and saves each page as config0.png, config1.png and
        // so on. A picture that cannot be saved does not fail the test.
        if (const QString shots = qEnvironmentVariable("QAV_SHOT_DIR"); !shots.isEmpty()) {
            form.show();
            for (int i = 0; i < form.PageControl->count(); ++i) {
                form.PageControl->setCurrentIndex(i);
                form.grab().save(shots + QStringLiteral("/config%1.png").arg(i));
            }
        }
        form.bOk->click();
        EXPECT_EQ(form.result(), QDialog::Accepted);
    }
    // The outer parentheses keep the comma in the braces from being taken as a separator of macro
    // arguments.
    EXPECT_EQ(phone.calls, (QStringList{"ShowSetup", "CloseSetup saved"}));
    EXPECT_EQ(reloads, 1);
    const QByteArray text = contents(ini);
    // "Secret" is common to all three passwords, so one left in plain text in any row is found.
    // The next check shows that the file really was read, since an empty array would pass this
    // one.
    EXPECT_FALSE(text.contains("Secret"));
    EXPECT_TRUE(text.contains("HostSMTP=smtp.local"));
    // A fresh reader on the same path takes the values from the file and not from the dialog.
    PlexaroIni back(ini);
    const PlexaroMail m = back.mailForDialog();
    EXPECT_EQ(m.portSmtp, "2525");
    EXPECT_EQ(m.timerInterval, 7000);
    for (int i = 0; i < 3; ++i) {
        const QString n = QString::number(i);
        EXPECT_EQ(m.mailboxes[i].email, "m" + n + "@x");
        EXPECT_EQ(m.mailboxes[i].host, "pop" + n);
        EXPECT_EQ(m.mailboxes[i].port, "99" + n);
        EXPECT_EQ(m.mailboxes[i].userName, "user" + n);
        EXPECT_EQ(m.mailboxes[i].password, "Secret-" + n);
        // A plain entry would also read back correctly, so the raw stored value is checked for
        // protection as well.
        EXPECT_TRUE(back.secrets().isProtected(back.ini().readString("Mail", "Password" + n)));
    }
    EXPECT_FALSE(back.hubrix().enable);
    EXPECT_EQ(back.cutNodesCount(), 12345);
    EXPECT_EQ(back.faxSelectedIndex(1), 0);

    // A second dialog shows what the first stored.
    TConfigForm again(links);
    EXPECT_EQ(again.ePop3Pass[2]->text(), "Secret-2");
    EXPECT_EQ(again.rgFax->checkedId(), 0);

    // Another process (the service's providers) reads the protected values under the same key.
    QProcess child;
    // The child inherits the whole environment, which it may need to start at all, plus two
    // variables that say which file to open and which password to expect.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QAV_CHILD_INI", ini);
    env.insert("QAV_CHILD_EXPECT", "Secret-1");
    child.setProcessEnvironment(env);
    // Starts this same program. The filter names one test in full, so the child does not run the
    // present test again and start further children.
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ConfigFormChild.ReadsTheProtectedPassword"});
    // The exit code and output mean nothing until the process has ended, so the test stops here if
    // that takes more than two minutes.
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray out = child.readAllStandardOutput();
    EXPECT_EQ(child.exitCode(), 0) << out.constData();
    // A skipped test also ends with exit code 0. Only the count of one passed test shows that the
    // child received its file name and compared the password.
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
}

// Run by the test above in its own process.
TEST(ConfigFormChild, ReadsTheProtectedPassword)
{
    const QString ini = qEnvironmentVariable("QAV_CHILD_INI");
    if (ini.isEmpty())
        GTEST_SKIP() << "started by OkWritesEveryKeyWithPasswordsProtected only";
    // Index 1 belongs to the Secret-1 that the parent passes on, so the two have to be changed
    // together.
    EXPECT_EQ(PlexaroIni(ini).mailForDialog().mailboxes[1].password, qEnvironmentVariable("QAV_CHILD_EXPECT"));
}

TEST_F(ConfigFormTest, HandWrittenPlainPasswordIsShownAndCancelWritesNothing)
{
    // No machine.key exists at this point, so a plain entry has to be readable without one.
    Write("[Mail]\nHost0=pop\nPassword0=plain-one\n");
    const QByteArray before = contents(ini);
    phone.withSetup = true;
    {
        TConfigForm form(links);
        EXPECT_EQ(form.ePop3Pass[0]->text(), "plain-one");
        // An edit made before Cancel, so that a dialog which wrote its pages anyway would change
        // the file and fail the comparison.
        form.eSMTPHost->setText("changed");
        form.bCancel->click();
        EXPECT_EQ(form.result(), QDialog::Rejected);
    }
    EXPECT_EQ(contents(ini), before);
    // Neither showing a plain password nor cancelling may create the key file.
    EXPECT_FALSE(QFile::exists(dir.filePath("machine.key")));
    EXPECT_EQ(phone.calls, (QStringList{"ShowSetup", "CloseSetup"}));
    EXPECT_EQ(reloads, 0);
    // value(0) gives an empty mailbox when there is none, so a missing row fails the comparison
    // instead of stopping the program.
    EXPECT_EQ(PlexaroIni(ini).mail().mailboxes.value(0).password, "plain-one");
}

TEST_F(ConfigFormTest, WithoutUsableKeyTheStoredPasswordsStay)
{
    Write("[Mail]\nPassword0=old-secret\n");
    {
        // A key file with unfit content is put in place before the dialog opens. New passwords
        // then cannot be protected, while the ini itself stays writable.
        QFile key(dir.filePath("machine.key"));
        ASSERT_TRUE(key.open(QIODevice::WriteOnly));
        key.write("wrong size");
    }
    TConfigForm form(links);
    form.ePop3Pass[0]->setText("new-secret");
    form.eSMTPHost->setText("smtp2");
    form.bOk->click();
    // The dialog still closes with OK: one message reports the passwords, and the other settings,
    // such as HostSMTP, are saved.
    EXPECT_EQ(form.result(), QDialog::Accepted);
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].startsWith(QStringLiteral("Пароли почтовых ящиков не сохранены")));
    const QByteArray text = contents(ini);
    // The old entry must be neither emptied nor replaced by the new password in plain text.
    EXPECT_TRUE(text.contains("Password0=old-secret"));
    EXPECT_FALSE(text.contains("new-secret"));
    EXPECT_TRUE(text.contains("HostSMTP=smtp2"));
}

TEST_F(ConfigFormTest, NewPasswordEditsEnableTheChangeButton)
{
    TConfigForm form(links);
    // Called directly, FormShow sets the state of the password controls without putting a window
    // on screen.
    form.FormShow();
    // Two equal blank entries do not count as a password, while spaces around a letter are
    // accepted. One form goes through the rows in turn, so the button must also come back on after
    // a mismatch.
    struct Row { const char* first; const char* second; bool enabled; } rows[] = {
        {"", "", false}, {"   ", "   ", false}, {"abc", "abd", false}, {"abc", "abc", true}, {" a ", " a ", true},
    };
    for (const Row& r : rows) {
        form.eHubrixNewPassw->setText(QString::fromUtf8(r.first));
        form.eHubrixNewPassw2->setText(QString::fromUtf8(r.second));
        EXPECT_EQ(form.bHubrixPassw->isEnabled(), r.enabled) << r.first << "|" << r.second;
    }
    EXPECT_TRUE(form.eHubrixOldPassw->isEnabled());
    EXPECT_FALSE(form.lHubrixInfo->isVisibleTo(&form));
}

TEST_F(ConfigFormTest, ChangingTheServicePassword)
{
    // A wrong old password changes nothing.
    {
        TConfigForm form(links);
        form.FormShow();
        form.eHubrixOldPassw->setText("wrong");
        form.eHubrixNewPassw->setText("n1");
        form.eHubrixNewPassw2->setText("n1");
        form.bHubrixPassw->click();
        EXPECT_EQ(boxes.texts.value(0), lc::CfgWrongOldPassword);
        EXPECT_TRUE(service.calls.isEmpty());
        EXPECT_EQ(password, "old");
        // A new dialog starts with 0, which is also the value of Rejected, so this shows that the
        // dialog was not accepted.
        EXPECT_EQ(form.result(), 0);
    }
    // The link gone meanwhile: the connection warning.
    boxes.texts.clear();
    {
        TConfigForm form(links);
        form.FormShow();
        // The link drops after FormShow has enabled the controls, so it has to be tested again at
        // the moment of the change.
        service.active = false;
        form.eHubrixOldPassw->setText("old");
        // Called directly because the button is disabled while the new password fields are empty.
        form.ChangeHubrixPassword();
        EXPECT_EQ(boxes.texts.value(0), lc::CfgHubrixConnectError);
        EXPECT_EQ(password, "old");
        service.active = true;
    }
    // The right old password: sent, kept as the session's, closed with OK, pages not written.
    boxes.texts.clear();
    TConfigForm form(links);
    form.FormShow();
    // An edit on another page. The password change closes the dialog with Accepted, and the
    // missing ini at the end proves that this edit was not written.
    form.eSMTPHost->setText("not saved");
    form.eHubrixOldPassw->setText("old");
    form.eHubrixNewPassw->setText("n2");
    form.eHubrixNewPassw2->setText("n2");
    form.bHubrixPassw->click();
    EXPECT_EQ(service.calls, QStringList{"NEWPASS n2"});
    EXPECT_EQ(password, "n2");
    EXPECT_EQ(boxes.texts, QStringList{lc::CfgNewPasswordSent});
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_FALSE(QFile::exists(ini));
}

TEST_F(ConfigFormTest, OneBlankPasswordOpensOnTheServicePage)
{
    // The dialog takes a single space as a password that is not set yet.
    password = QStringLiteral(" ");
    TConfigForm form(links);
    // Really shown here, because isVisible below is true only for a widget in a window on screen.
    form.show();
    EXPECT_EQ(form.PageControl->currentIndex(), form.HubrixPage);
    EXPECT_FALSE(form.eHubrixOldPassw->isEnabled());
    EXPECT_FALSE(form.lHubrixOldPassw->isEnabled());
    EXPECT_TRUE(form.eHubrixNewPassw->isEnabled());
    EXPECT_TRUE(form.lHubrixInfo->isVisible());
    // Enter now starts the password change and not OK, which would store the pages instead.
    EXPECT_TRUE(form.bHubrixPassw->isDefault());
    EXPECT_FALSE(form.bOk->isDefault());
    // No old password is asked for an unset one.
    form.eHubrixNewPassw->setText("first");
    form.eHubrixNewPassw2->setText("first");
    form.bHubrixPassw->click();
    EXPECT_EQ(password, "first");
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_FALSE(QFile::exists(ini));
}

} // namespace
