// The main window's fixed commands beyond the tabs: settings, reset, the debugger and its
// short cuts, telephony, the service status and user list, the archive, the about box and the
// routing test.
#include "shell/mainform.h"

#include "core/datamodule.h"
#include "core/db/directdb.h"
#include "core/localconsts.h"
#include "core/plexaroini.h"
#include "script/builtins/dialogs.h"
#include "script/debugger.h"
#include "script/sidebar.h"
#include "shell/configform.h"
#include "shell/mainbars.h"
#include "shell/shellwindows.h"

#include <QAction>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScopeGuard>
#include <QShortcut>
#include <QToolBar>

namespace qav {

namespace {

// Bit flags and the Yes answer as the Win32 MessageBox numbers them: the flags are joined with |,
// so MbYesNo | MbIconQuestion is 4 + 32 = 36, while IdYes is compared whole.
constexpr int MbYesNo = 4, MbIconQuestion = 32, MbIconInformation = 64, IdYes = 6;

} // namespace

// Connects menu and bar actions, by name, to the command methods below. The settings path and the
// two callbacks are set before the bars are looked up, so they exist in a window without bars too;
// the closing ApplyOptionalMenus() already reads LocalSettings.
void TMainForm::SetupCommands()
{
    LocalSettings = TDM::LocalSettingsFile();
    ExecModal = [](QDialog& d) { return d.exec(); };
    ShowOptions = [this] { OptionsCommand(); };
    TMainBars* b = bars();
    if (!b)
        return;
    // A name without an action is skipped silently. Qt does not support exceptions leaving a slot,
    // so each handler hands its own to HandleSlotException(). triggered comes from a user's click
    // or trigger(), not from setChecked(), and checked is the state after the click.
    auto on = [this, b](const QString& name, std::function<void(bool)> run) {
        if (QAction* a = b->action(name))
            connect(a, &QAction::triggered, this, [run = std::move(run)](bool checked) {
                try {
                    run(checked);
                } catch (...) {
                    HandleSlotException(std::current_exception());
                }
            });
    };
    on(QStringLiteral("miFileReset"), [this](bool) { ResetSettingsCommand(); });
    // The SQL monitors follow their buttons, also the states stored from the last run.
    UserSQLMonitor = b->action(QStringLiteral("miDesignSQLMonitor"))->isChecked();
    TreeSQLMonitor = b->action(QStringLiteral("miDesignTreeSQLMonitor"))->isChecked();
    // toggled, unlike triggered, also reports setChecked(). It reports changes only, which is why
    // the starting states are read separately above.
    connect(b->action(QStringLiteral("miDesignSQLMonitor")), &QAction::toggled, this, [](bool on) { UserSQLMonitor = on; });
    connect(b->action(QStringLiteral("miDesignTreeSQLMonitor")), &QAction::toggled, this,
            [](bool on) { TreeSQLMonitor = on; });
    // "Normal Debug Mode" pressed runs "Отладчик" (which it has just enabled).
    on(QStringLiteral("miDebugMode"), [this](bool checked) {
        if (checked)
            DebuggerCommand();
    });
    on(QStringLiteral("bDebugger"), [this](bool) { DebuggerCommand(); });
    on(QStringLiteral("miEloStart"), [this](bool) {
        if (EloLink)
            EloLink->Connect();
    });
    // The index is the status number sent to the service: 0 free, 1 pause, 2 busy. ShowUserList()
    // counts users in the same order, so the two name tables must stay in step.
    for (int status = 0; status < 3; ++status) {
        static const char* const names[] = {"miHubrixFree", "miHubrixPause", "miHubrixBusy"};
        on(QLatin1String(names[status]), [this, status](bool) {
            if (ServiceLink)
                ServiceLink->SetStatus(status);
        });
    }
    for (const char* n : {"miPhoneDial", "miPhoneAccept", "miPhoneHangUp", "miPhoneUnhold", "miPhoneHold",
                          "miPhoneTransfer", "miPhonePause"})
        on(QLatin1String(n), [this, name = QString::fromLatin1(n)](bool) { PhoneCommand(name); });
    on(QStringLiteral("miHelpAbout"), [this](bool) { AboutCommand(); });

    auto shortCut = [this](const QKeySequence& key, bool choose) {
        // The main window and its tabs; not application-wide, where they would make the
        // debugger's own F3 (find next) ambiguous.
        auto* s = new QShortcut(key, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, [this, choose] {
            try {
                DebugShortCut(choose);
            } catch (...) {
                HandleSlotException(std::current_exception());
            }
        });
    };
    // false runs DebuggerCommand(), true goes straight to the debugger's module choice.
    shortCut(QKeySequence(Qt::CTRL | Qt::Key_D), false);
    shortCut(QKeySequence(Qt::Key_F3), true);
    ApplyOptionalMenus();
}

// Builds the settings reader anew on each call and keeps no flag in the window, so there is no
// copy to update after the settings dialog.
bool TMainForm::TelephonyEnabled() const
{
    return PlexaroIni(LocalSettings).telephony().enabled;
}

bool TMainForm::OptionsCommand()
{
    ConfigFormLinks links;
    links.settingsFile = LocalSettings;
    links.phone = PhoneBinding;
    links.service = ServiceLink;
    links.elo = EloLink;
    // Without a data module the password and reload links keep their defaults. With one, the
    // dialog gets a pointer to the module's own password field, not a copy.
    if (TDM* dm = DM()) {
        links.hubrixPassword = &dm->HubrixPassword;
        links.loadLocalSettings = [dm] { dm->LoadLocalSettings(); };
    }
    bool ok = false;
    {
        // The inner block destroys the dialog before the menus are applied again. Being on the
        // stack with this window as parent is fine: its destructor takes it off the parent's child
        // list.
        TConfigForm form(links, this);
        ok = ExecModal(form) == QDialog::Accepted;
    }
    if (ok)
        ApplyOptionalMenus();
    return ok;
}

void TMainForm::ResetSettingsCommand()
{
    if (dialogService().MessageBox(lc::ResetBarsQuestion, windowTitle(), MbYesNo | MbIconQuestion) != IdYes)
        return;
    // Storing stops, and the side bar loses its path, before the file is deleted; a layout written
    // after the deletion would bring the old settings back.
    StopStoring();
    if (SideBar())
        SideBar()->StoragePath.clear();
    const QString file = session().settingsIniFile;
    // An empty path or a file that does not exist is skipped without a warning. A failed deletion
    // is only logged.
    if (!file.isEmpty() && QFile::exists(file) && !QFile::remove(file))
        qWarning("The settings file %s could not be deleted", qPrintable(file));
    dialogService().MessageBox(lc::ResetBarsNextStart, windowTitle(), MbIconInformation);
}

void TMainForm::DebuggerCommand()
{
    // The mode button is the gate for each way in, so the debugger button and Ctrl+D do nothing
    // while it is up or when there are no bars.
    QAction* mode = bars() ? bars()->action(QStringLiteral("miDebugMode")) : nullptr;
    if (!mode || !mode->isChecked())
        return;
    TDebuger* d = Debugger();
    // A window that holds a module shows it again; otherwise the user picks one first.
    if (d->CurModuleId < 0)
        d->ChooseModule();
    else
        d->ShowChosen();
}

void TMainForm::DebugShortCut(bool chooseModule)
{
    QAction* mode = bars() ? bars()->action(QStringLiteral("miDebugMode")) : nullptr;
    // setChecked() does not emit triggered, so the button's own handler stays quiet and
    // DebuggerCommand() runs just once, from the call below.
    if (session().debugBuild && mode)
        mode->setChecked(true);
    if (!chooseModule)
        DebuggerCommand();
    else if (FDebugger)
        FDebugger->ChooseModule();
}

void TMainForm::AboutCommand()
{
    // Made on first use and then reused; as a child of this window it is deleted with it.
    if (!FAboutForm)
        FAboutForm = new TAboutForm(this);
    ExecModal(*FAboutForm);
}

void TMainForm::RefreshPhoneButtons()
{
    // Counted before the check for bars, so the number rises even when there are no buttons to
    // update.
    ++PhoneButtonRefreshes;
    if (!bars())
        return;
    IPhoneBinding* p = PhoneBinding;
    // Without a binding p && gives false for all six, which disables them. The pause button is not
    // in the table and keeps its state.
    const std::pair<const char*, bool> states[] = {
        {"miPhoneDial", p && p->CanDial()},         {"miPhoneAccept", p && p->CanAccept()},
        {"miPhoneHangUp", p && p->CanHangUp()},     {"miPhoneUnhold", p && p->CanGetBack()},
        {"miPhoneHold", p && p->CanHold()},         {"miPhoneTransfer", p && p->CanBlindTransmit()},
    };
    for (const auto& [name, on] : states)
        if (QAction* a = bars()->action(QLatin1String(name)))
            a->setEnabled(on);
}

void TMainForm::PhoneCommand(const QString& name)
{
    if (!PhoneBinding)
        return;
    // The number comes from the box at the moment of the command, not from PhoneNumber; without a
    // box it is empty, and dialling and transfer then do nothing.
    const QString number = bars() && bars()->phoneNumber() ? bars()->phoneNumber()->text().trimmed() : QString();
    if (name == QLatin1String("miPhoneDial") || name == QLatin1String("miPhoneTransfer")) {
        if (number.isEmpty())
            return;
        // Dial() and BlindTransmit() take no number, so it has to be set on the binding first.
        PhoneBinding->SetCurrentNumber(number);
        if (name == QLatin1String("miPhoneDial"))
            PhoneBinding->Dial();
        else
            PhoneBinding->BlindTransmit();
    } else if (name == QLatin1String("miPhoneAccept")) {
        PhoneBinding->Accept();
    } else if (name == QLatin1String("miPhoneHangUp")) {
        PhoneBinding->HangUp();
    } else if (name == QLatin1String("miPhoneUnhold")) {
        PhoneBinding->GetBack();
    } else if (name == QLatin1String("miPhoneHold")) {
        PhoneBinding->Hold();
    } else if (name == QLatin1String("miPhonePause")) {
        // The click has already switched the button when this runs: down means a pause starts, up
        // means work continues. A missing action counts as up.
        QAction* pause = bars() ? bars()->action(name) : nullptr;
        if (pause && pause->isChecked())
            PhoneBinding->WorkPause();
        else
            PhoneBinding->WorkContinue();
    }
}

bool TMainForm::PhoneCall(const QString& number)
{
    PhoneNumber = number;
    // The box must be filled before the dial command, which reads its number from there.
    if (bars() && bars()->phoneNumber())
        bars()->phoneNumber()->setText(number);
    const bool enabled = TelephonyEnabled();
    if (enabled)
        PhoneCommand(QStringLiteral("miPhoneDial"));
    else if (Sounds)
        Sounds->Play(ResolveSoundFile(ProgramFolder, QStringLiteral("RingIn.wav")));
    // Tells whether telephony is enabled, not whether a call came about: a blank number or a
    // missing binding also gives true.
    return enabled;
}

QIcon TMainForm::HubrixListGlyph(int state)
{
    static const QColor colors[] = {QColor(0, 160, 0), QColor(230, 180, 0), QColor(200, 0, 0)};
    // A state outside 0 to 2 gets the first colour, green.
    const QColor c = colors[state >= 0 && state < 3 ? state : 0];
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(c.darker(150));
    p.setBrush(c);
    // The circle runs from 2.5 to 13.5; with the one pixel pen it covers 2 to 14, leaving a two
    // pixel margin on each side of the 16 pixel image.
    p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
    return QIcon(pm);
}

// Rebuilds the user menu from the list, then puts the counts per status on the status actions and
// the bar's labels. Nothing changes when the menu does not exist.
void TMainForm::ShowUserList(const QStringList& list)
{
    TMainBars* b = bars();
    if (!b)
        return;
    QAction* item = b->action(QStringLiteral("miHubrixUserList"));
    QMenu* menu = item ? item->menu() : nullptr;
    if (!menu)
        return;
    item->setVisible(false);
    QList<QToolBar*> locked;
    // Only bars whose updates are on are locked and remembered, so a bar that something else has
    // locked stays locked afterwards.
    for (QToolBar* bar : b->userBars())
        if (bar->updatesEnabled()) {
            bar->setUpdatesEnabled(false);
            locked << bar;
        }
    // Shows the item and unlocks the bars on every way out, exceptions included.
    const auto restore = qScopeGuard([&] {
        item->setVisible(true);
        for (QToolBar* bar : locked)
            bar->setUpdatesEnabled(true);
    });
    menu->clear();
    int counts[3] = {0, 0, 0};
    for (qsizetype i = 0; i + 6 <= list.size(); i += 6) {
        const QString kind = list.at(i + 4);
        if (kind != QLatin1String("EMPLOYEE") && kind != QLatin1String("User"))
            continue;
        const QString status = list.at(i + 5);
        // Any status other than FREE and SOME counts as busy.
        const int state = status == QLatin1String("FREE") ? 0 : status == QLatin1String("SOME") ? 1 : 2;
        ++counts[state];
        QAction* entry = menu->addAction(HubrixListGlyph(state), list.at(i + 1) + QStringLiteral(" (") + list.at(i + 3)
                                                                     + QLatin1Char(')'));
        entry->setData(state);
    }
    static const char* const names[] = {"Free", "Pause", "Busy"};
    const QString captions[] = {lc::MiHubrixFree, lc::MiHubrixPause, lc::MiHubrixBusy};
    // Busy is the icon's state when no status action is checked; if several were, the last one
    // would win.
    int pressed = 2;
    for (int s = 0; s < 3; ++s) {
        const QString count = QString::number(counts[s]);
        if (QAction* a = b->action(QStringLiteral("miHubrix") + QLatin1String(names[s]))) {
            a->setText(captions[s] + QLatin1Char(' ') + count);
            if (a->isChecked())
                pressed = s;
        }
        if (QToolBar* bar = b->bar(QStringLiteral("Hubrix")))
            if (auto* l = bar->findChild<QLabel*>(QStringLiteral("lHubrix") + QLatin1String(names[s]) + QStringLiteral("Count")))
                l->setText(count);
    }
    item->setIcon(HubrixListGlyph(pressed));
}

void TMainForm::ApplyOptionalMenus()
{
    // Called before the check for bars because it makes that check itself and counts the refresh
    // either way.
    RefreshPhoneButtons();
    if (!bars())
        return;
    bars()->ShowMenuCategory(TelephonyEnabled(), QStringLiteral("mTelephony"), QStringLiteral("Telephony"));
    bars()->ShowMenuCategory(EloLink && EloLink->Enabled(), QStringLiteral("mElo"), QStringLiteral("ELO"));
    bars()->ShowMenuCategory(session().debugBuild, QStringLiteral("mDesign"), QString());
}

void TMainForm::Button1Click()
{
    if (!RoutingRules)
        return;
    // The rules are reloaded first, so the test event runs after the reload and not on what was
    // loaded earlier.
    RoutingRules->Reload();
    RoutingRules->TestEvent();
}

} // namespace qav
