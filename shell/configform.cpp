/*
 * Builds a fixed-size settings dialog with six pages, fills it from the settings file and writes
 * it back on OK. The constructor creates every widget and ends with Load, which needs them all;
 * FormShow later sets the password controls by the state of the service link. There are two ways
 * to accept: bOkClick writes the pages, while ChangeHubrixPassword sends a new password and closes
 * without writing them. Both, like cancelling, pass through done, which runs FormDestroy once to
 * close the telephony page and, after an accept, have the local settings read again. The
 * destructor does the same clean-up for a dialog that never reached done.
 */
#include "shell/configform.h"

#include "core/localconsts.h"
#include "core/plexaroini.h"
#include "script/builtins/dialogs.h"
#include "shell/phonelink.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace qav {

namespace {

// MessageBox flags.
constexpr int MbOk = 0, MbIconError = 16, MbIconWarning = 48, MbIconInformation = 64;

// Changes only the weight, on a copy of the label's own font, so family and size still follow the
// application's style.
QLabel* boldLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

// The name becomes the object name. A secret edit masks only what is displayed: text() still
// returns what was typed, which the old-password check relies on.
QLineEdit* edit(const char* name, QWidget* parent, bool secret = false)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    if (secret)
        e->setEchoMode(QLineEdit::Password);
    return e;
}

// Stands in for a setup page that is not there. The caller gives it an object name and puts it
// into a layout; the parent owns it.
QWidget* notInstalledPanel(const QString& text, QWidget* parent)
{
    auto* p = new QFrame(parent);
    p->setFrameShape(QFrame::StyledPanel);
    auto* l = new QVBoxLayout(p);
    auto* t = new QLabel(text, p);
    t->setAlignment(Qt::AlignCenter);
    l->addWidget(t);
    return p;
}

// Only a single space means "not set". An empty string counts as a set password, and the
// old-password check then expects an empty edit.
bool isUnset(const QString& password) { return password == QLatin1String(" "); }

} // namespace

// F is a copy of the links, so the struct passed in may go away, but the objects its pointers name
// must outlive the dialog: they are used as late as the destructor.
TConfigForm::TConfigForm(const ConfigFormLinks& links, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), F(links)
{
    setObjectName(QStringLiteral("ConfigForm"));
    setWindowTitle(lc::CfgCaption);
    setFixedSize(603, 421);
    auto* top = new QVBoxLayout(this);
    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    top->addWidget(PageControl, 1);

    // "E-Mail "
    auto* mail = new QWidget;
    auto* g = new QGridLayout(mail);
    g->addWidget(boldLabel(lc::CfgOutgoingMailbox, mail), 0, 0, 1, 6);
    g->addWidget(new QLabel(QStringLiteral("SMTP Server:"), mail), 1, 0);
    eSMTPHost = edit("eSMTPHost", mail);
    g->addWidget(eSMTPHost, 1, 1);
    g->addWidget(new QLabel(QStringLiteral(":"), mail), 1, 2);
    eSMTPPort = edit("eSMTPPort", mail);
    g->addWidget(eSMTPPort, 1, 3);
    g->addWidget(new QLabel(lc::CfgCheckInterval, mail), 2, 0);
    eRefreshInterval = edit("eRefreshInterval", mail);
    // The upper bound is the largest int, so a number the validator accepts also fits toInt. An
    // empty edit can still be left behind, which is why bOkClick has a fallback value.
    eRefreshInterval->setValidator(new QIntValidator(0, 2147483647, eRefreshInterval));
    g->addWidget(eRefreshInterval, 2, 1);
    g->addWidget(boldLabel(lc::CfgIncomingMailboxes, mail), 3, 0, 1, 6);
    g->addWidget(new QLabel(QStringLiteral("E-Mail:"), mail), 4, 0);
    g->addWidget(new QLabel(QStringLiteral("POP3 Server:"), mail), 4, 1);
    g->addWidget(new QLabel(lc::CfgLogin, mail), 4, 4);
    g->addWidget(new QLabel(lc::CfgPassword, mail), 4, 5);
    // Names count from 1 and grid rows from 5: i = 2 makes "eMail3" and its neighbours in grid row
    // 7.
    for (int i = 0; i < MailRows; ++i) {
        const QString n = QString::number(i + 1);
        auto named = [&](QLineEdit* e, const char* base) {
            e->setObjectName(QLatin1String(base) + n);
            return e;
        };
        eMail[i] = named(new QLineEdit(mail), "eMail");
        ePop3Host[i] = named(new QLineEdit(mail), "ePop3Host");
        ePop3Port[i] = named(new QLineEdit(mail), "ePop3Port");
        ePop3Login[i] = named(new QLineEdit(mail), "ePop3Login");
        ePop3Pass[i] = named(new QLineEdit(mail), "ePop3Pass");
        ePop3Pass[i]->setEchoMode(QLineEdit::Password);
        g->addWidget(eMail[i], 5 + i, 0);
        g->addWidget(ePop3Host[i], 5 + i, 1);
        g->addWidget(new QLabel(QStringLiteral(":"), mail), 5 + i, 2);
        g->addWidget(ePop3Port[i], 5 + i, 3);
        g->addWidget(ePop3Login[i], 5 + i, 4);
        g->addWidget(ePop3Pass[i], 5 + i, 5);
    }
    // Narrow port edits leave the width to the host columns. The POP3 rows are named one by one
    // here, so a larger MailRows needs more entries.
    for (QLineEdit* e : {eSMTPPort, ePop3Port[0], ePop3Port[1], ePop3Port[2]})
        e->setMaximumWidth(50);
    // Row 8 is the first one below the three mailbox rows (5 to 7); it takes the spare height so
    // that the rows stay together at the top.
    g->setRowStretch(8, 1);
    PageControl->addTab(mail, QStringLiteral("E-Mail "));

    // "ELO": the archive's setup page exists only where its client is installed, which is
    // never the case here.
    auto* elo = new QWidget;
    auto* el = new QVBoxLayout(elo);
    EloPanel = notInstalledPanel(lc::CfgEloNotInstalled, elo);
    EloPanel->setObjectName(QStringLiteral("pEloNotInstalled"));
    el->addWidget(EloPanel);
    PageControl->addTab(elo, QStringLiteral("ELO"));

    // "Хабрикс"
    auto* hub = new QWidget;
    auto* hl = new QGridLayout(hub);
    cbHubrixEnable = new QCheckBox(lc::CfgHubrixNoConnectMessage, hub);
    cbHubrixEnable->setObjectName(QStringLiteral("cbHubrixEnable"));
    hl->addWidget(cbHubrixEnable, 0, 0, 1, 3);
    auto* line = new QFrame(hub);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    hl->addWidget(line, 1, 0, 1, 3);
    lHubrixOldPassw = new QLabel(lc::CfgOldPassword, hub);
    lHubrixNewPassw = new QLabel(lc::CfgNewPassword, hub);
    lHubrixNewPassw2 = new QLabel(lc::CfgRepeatPassword, hub);
    eHubrixOldPassw = edit("eHubrixOldPassw", hub, true);
    eHubrixNewPassw = edit("eHubrixNewPassw", hub, true);
    eHubrixNewPassw2 = edit("eHubrixNewPassw2", hub, true);
    hl->addWidget(lHubrixOldPassw, 2, 0);
    hl->addWidget(eHubrixOldPassw, 2, 1);
    hl->addWidget(lHubrixNewPassw, 3, 0);
    hl->addWidget(eHubrixNewPassw, 3, 1);
    hl->addWidget(lHubrixNewPassw2, 4, 0);
    hl->addWidget(eHubrixNewPassw2, 4, 1);
    bHubrixPassw = new QPushButton(lc::CfgChangePassword, hub);
    bHubrixPassw->setObjectName(QStringLiteral("bHubrixPassw"));
    // Buttons in a dialog are auto-default unless told otherwise and would take over the Enter key
    // when focused. FormShow makes this one the default explicitly when a password has to be set.
    bHubrixPassw->setAutoDefault(false);
    hl->addWidget(bHubrixPassw, 4, 2);
    lHubrixInfo = new QLabel(lc::CfgMustSetPassword, hub);
    lHubrixInfo->setObjectName(QStringLiteral("lHubrixInfo"));
    QFont uf = lHubrixInfo->font();
    uf.setUnderline(true);
    lHubrixInfo->setFont(uf);
    lHubrixInfo->hide();
    hl->addWidget(lHubrixInfo, 5, 0, 1, 3);
    hl->setRowStretch(6, 1);
    hl->setColumnStretch(1, 1);
    // These stay disabled until FormShow finds an active service link. The check box is left out
    // because its value lives in the settings file and needs no connection.
    for (QWidget* w : std::initializer_list<QWidget*>{lHubrixOldPassw, lHubrixNewPassw, lHubrixNewPassw2, eHubrixOldPassw,
                                                       eHubrixNewPassw, eHubrixNewPassw2, bHubrixPassw})
        w->setEnabled(false);
    // The index is taken from addTab rather than assumed, so FormShow still brings up the right
    // page when pages are added before this one.
    HubrixPage = PageControl->addTab(hub, lc::CfgHubrixPage);
    // The button depends on both edits being equal, so typing in either of them can enable or
    // disable it.
    connect(eHubrixNewPassw, &QLineEdit::textChanged, this, [this] { NewPasswordChange(); });
    connect(eHubrixNewPassw2, &QLineEdit::textChanged, this, [this] { NewPasswordChange(); });
    connect(bHubrixPassw, &QPushButton::clicked, this, [this] { ChangeHubrixPassword(); });

    // "Телефония": the binding's own page, or the panel saying there is none.
    auto* tel = new QWidget;
    auto* tl = new QVBoxLayout(tel);
    tl->setContentsMargins(0, 0, 0, 0);
    if (F.phone)
        TelephonySetup = F.phone->ShowSetup(tel);
    // Must be recorded before the panel is stored in the same pointer, since after that the
    // pointer is not null in either case. FormDestroy uses the flag to call CloseSetup only for a
    // page that came from the binding.
    FTelephonySetup = TelephonySetup != nullptr;
    if (!TelephonySetup) {
        TelephonySetup = notInstalledPanel(lc::CfgTelephonyNotInstalled, tel);
        TelephonySetup->setObjectName(QStringLiteral("pTelephonyNotInstalled"));
    }
    tl->addWidget(TelephonySetup);
    // A widget that was hidden explicitly does not appear together with its parent, so the page is
    // shown here whatever state it was handed over in.
    TelephonySetup->show();
    PageControl->addTab(tel, lc::CfgTelephonyPage);

    // "Факс"
    auto* fax = new QWidget;
    auto* fl = new QVBoxLayout(fax);
    auto* box = new QGroupBox(fax);
    box->setObjectName(QStringLiteral("rgFax"));
    auto* bl = new QVBoxLayout(box);
    // The group is not a widget, so it belongs to the dialog and only ties the buttons together.
    // Its ids, 0 for the first name and 1 for the second, are the values that bOkClick writes and
    // Load reads, so the order of the names must not change.
    rgFax = new QButtonGroup(this);
    int id = 0;
    for (const char* name : {"Microsoft Fax", "VentaFax"}) {
        auto* r = new QRadioButton(QLatin1String(name), box);
        bl->addWidget(r);
        rgFax->addButton(r, id++);
    }
    fl->addWidget(box);
    fl->addStretch(1);
    PageControl->addTab(fax, lc::CfgFaxPage);

    // "Общие"
    auto* common = new QWidget;
    auto* cl = new QVBoxLayout(common);
    cl->addWidget(boldLabel(lc::CfgTreeNodesLimit, common));
    seCutNodes = new QSpinBox(common);
    seCutNodes->setObjectName(QStringLiteral("seCutNodes"));
    // setValue clamps to this range: a limit of 0 handed over by Load would show as 1, and OK
    // would then write 1.
    seCutNodes->setRange(1, 99999999);
    seCutNodes->setMaximumWidth(120);
    cl->addWidget(seCutNodes);
    cl->addStretch(1);
    PageControl->addTab(common, lc::CfgCommonPage);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    bOk = new QPushButton(lc::CfgOk, this);
    bOk->setObjectName(QStringLiteral("bOk"));
    bOk->setDefault(true);
    bCancel = new QPushButton(lc::CfgCancel, this);
    bCancel->setObjectName(QStringLiteral("bCancel"));
    // With auto-default off, Enter still presses Ok while the focus is on Cancel.
    bCancel->setAutoDefault(false);
    buttons->addWidget(bOk);
    buttons->addWidget(bCancel);
    top->addLayout(buttons);
    connect(bOk, &QPushButton::clicked, this, [this] { bOkClick(); });
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Has to come last, because it writes into widgets of several pages.
    Load();
}

// Without done there was no OK, so the telephony page is closed unsaved and the local settings are
// not read again.
TConfigForm::~TConfigForm()
{
    if (!FDestroyed)
        FormDestroy(false);
}

void TConfigForm::Load()
{
    PlexaroIni ini(F.settingsFile);
    const PlexaroMail m = ini.mailForDialog();
    eSMTPHost->setText(m.hostSmtp);
    eSMTPPort->setText(m.portSmtp);
    eRefreshInterval->setText(QString::number(m.timerInterval));
    // Stops at the shorter of the two lists: with one stored mailbox, rows 2 and 3 stay blank.
    for (int i = 0; i < MailRows && i < m.mailboxes.size(); ++i) {
        const PlexaroMailbox& b = m.mailboxes[i];
        eMail[i]->setText(b.email);
        ePop3Host[i]->setText(b.host);
        ePop3Port[i]->setText(b.port);
        ePop3Login[i]->setText(b.userName);
        ePop3Pass[i]->setText(b.password);
    }
    cbHubrixEnable->setChecked(ini.hubrix().enable);
    seCutNodes->setValue(ini.cutNodesCount());
    // Only 0 selects the first button; any other number selects the second, so one of them is
    // checked whatever the file holds.
    const int fax = ini.faxSelectedIndex(1);
    if (QAbstractButton* b = rgFax->button(fax == 0 ? 0 : 1))
        b->setChecked(true);
}

// Qt also sends a show event when a minimized window is restored, so FormShow can run more than
// once for one dialog and must bear repeating.
void TConfigForm::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    FormShow();
}

// With an active link the password edits are opened. If the session has no password yet, the form
// goes further: it brings up the password page, closes the old-password edit, as there is nothing
// to compare with, and makes the change button the default.
void TConfigForm::FormShow()
{
    if (!F.service || !F.service->Active())
        return; // the password controls stay disabled
    for (QWidget* w : std::initializer_list<QWidget*>{lHubrixOldPassw, lHubrixNewPassw, lHubrixNewPassw2, eHubrixOldPassw,
                                                       eHubrixNewPassw, eHubrixNewPassw2})
        w->setEnabled(true);
    bHubrixPassw->setEnabled(false);
    // Called directly because textChanged does not report text that is already in the edits.
    NewPasswordChange();
    if (F.hubrixPassword && isUnset(*F.hubrixPassword)) {
        PageControl->setCurrentIndex(HubrixPage);
        eHubrixOldPassw->setEnabled(false);
        lHubrixOldPassw->setEnabled(false);
        lHubrixInfo->show();
        eHubrixNewPassw->setFocus();
        // Enter in the new-password edit must send the password. Were Ok still the default, it
        // would write the pages and close the dialog with the password unsent. Auto-default goes
        // too, so that focus alone cannot make Ok the default again.
        bOk->setDefault(false);
        bOk->setAutoDefault(false);
        bHubrixPassw->setDefault(true);
    }
}

// Trimming serves only the test for emptiness; the comparison is exact, so "ab" and "ab " do not
// match. Refusing blanks also keeps anyone from choosing the single space that means "not set".
void TConfigForm::NewPasswordChange()
{
    bHubrixPassw->setEnabled(!eHubrixNewPassw->text().trimmed().isEmpty()
                             && eHubrixNewPassw->text() == eHubrixNewPassw2->text());
}

void TConfigForm::ChangeHubrixPassword()
{
    // Without a session password to look at, the password counts as not set and no old one is
    // asked for.
    const QString current = F.hubrixPassword ? *F.hubrixPassword : QStringLiteral(" ");
    if (!isUnset(current) && eHubrixOldPassw->text() != current) {
        dialogService().MessageBox(lc::CfgWrongOldPassword, windowTitle(), MbOk | MbIconError);
        return;
    }
    // Asked again at the click, because the link may have dropped since FormShow enabled the
    // controls.
    if (F.service && F.service->Active()) {
        const QString password = eHubrixNewPassw->text();
        F.service->ChangePassword(password);
        // The session's copy follows the change at once, so the next old-password check compares
        // with the new password.
        if (F.hubrixPassword)
            *F.hubrixPassword = password;
        dialogService().MessageBox(lc::CfgNewPasswordSent, windowTitle(), MbOk | MbIconInformation);
        // Accepted still closes the telephony page as saved and has the local settings read again,
        // through done and FormDestroy.
        done(QDialog::Accepted); // the pages are not written on this way
        return;
    }
    // Reached only without an active link. The dialog stays open, so the typed password can be
    // sent later.
    dialogService().MessageBox(lc::CfgHubrixConnectError, windowTitle(), MbOk | MbIconWarning);
}

void TConfigForm::bOkClick()
{
    PlexaroIni ini(F.settingsFile);
    PlexaroMail m;
    m.hostSmtp = eSMTPHost->text();
    m.portSmtp = eSMTPPort->text();
    bool numeric = false;
    m.timerInterval = eRefreshInterval->text().toInt(&numeric);
    // toInt reports failure for an empty edit, which then means 15000, while a typed "0" is a
    // number and is kept as 0.
    if (!numeric)
        m.timerInterval = 15000;
    // Blank rows are written too, so the list has three entries and a mailbox keeps its row
    // number.
    for (int i = 0; i < MailRows; ++i) {
        PlexaroMailbox b;
        b.email = eMail[i]->text();
        b.host = ePop3Host[i]->text();
        b.port = ePop3Port[i]->text();
        b.userName = ePop3Login[i]->text();
        b.password = ePop3Pass[i]->text();
        m.mailboxes << b;
    }
    // Without a usable key the passwords stay as stored (never written in clear); the other
    // settings are still saved.
    QString keyError;
    // Asked before writing, so that a failed write can be told apart from passwords left out for
    // want of a key: the two lead to different messages below.
    const bool keyUsable = ini.secrets().obtainKey(&keyError).has_value();
    QString error;
    // checkedId is -1 when no button is checked; max turns that into 0, the first fax program.
    const bool written = ini.writeDialog(m, cbHubrixEnable->isChecked(), seCutNodes->value(),
                                         std::max(0, rgFax->checkedId()), &error);
    if (!written && keyUsable) {
        dialogService().MessageBox(QStringLiteral("Настройки не сохранены: ") + error, windowTitle(), MbOk | MbIconError);
        return; // nothing typed is lost: the dialog stays open
    }
    if (!keyUsable)
        dialogService().MessageBox(QStringLiteral("Пароли почтовых ящиков не сохранены, остаются прежние: ") + keyError,
                                   windowTitle(), MbOk | MbIconWarning);
    done(QDialog::Accepted);
}

// Qt leads accept, reject and closing the window through here, which makes it the one place for
// the clean-up. FDestroyed keeps a second call, or the destructor, from repeating it.
void TConfigForm::done(int r)
{
    if (!FDestroyed)
        FormDestroy(r == QDialog::Accepted);
    QDialog::done(r);
}

void TConfigForm::FormDestroy(bool ok)
{
    // Set first, so that anything the calls below trigger cannot start the clean-up a second time.
    FDestroyed = true;
    // The telephony page is closed before the settings are read again, so whatever the binding
    // saves is already in place for that read. The "not installed" panel is no page of the binding
    // and must not be closed through it.
    if (FTelephonySetup && F.phone)
        F.phone->CloseSetup(ok);
    if (ok && F.loadLocalSettings)
        F.loadLocalSettings();
}

} // namespace qav
