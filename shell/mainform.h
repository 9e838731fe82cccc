#pragma once
// The client's main window, as far as the module forms call it: the tree panel with the main
// module's form, the page control of module tabs, the status bar, opening modules and the
// close messages of module forms.
#include "script/mainwindow.h"
#include "script/templateform.h"
#include "shell/mainframe.h"
#include "shell/phonelink.h"
#include <QPointer>
#include <functional>
#include <memory>
#include <QEvent>
#include <vector>

class QDialog;
class QIcon;
class QLabel;
class QSplitter;
class QTabWidget;

namespace qav {

class TScriptRuntime;
class TTemplateForm;
class TInterpretator;
class TPhoneCallNotifyForm;
class TAboutForm;
class TConfigForm;
class TDebuger;

class TMainForm : public TMainFrame, public IMainWindow {
    Q_OBJECT
public:
    // The session's window: its settings file, caption and switches.
    TMainForm(TScriptRuntime& runtime, const MainFrameSession& session, QWidget* parent = nullptr);
    // caption: "<configuration file name> [<user>]"; version: the status bar's third panel.
    TMainForm(TScriptRuntime& runtime, const QString& configurationName, const QString& userName,
              const QString& version, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Runs module 0 (the workplace body) in a form inside the tree panel. Script errors
    // propagate.
    void RunMainModule();
    TTemplateForm* MainModuleForm() const { return FMainForm.data(); }
    TInterpretator* MainInterpreter() const;
    // Runs the close queries of the tabs; false when one refuses.
    bool CloseAllTabs();
    static QString MainCaption(const QString& configurationName, const QString& userName);

    QWidget* Window() override { return this; }
    QString Caption() override { return windowTitle(); }
    void OpenModule(TQAVList* args, int imageIndex, QWidget* parent, TQAVObject*& result) override;
    bool PhoneCall(const QString& number) override;
    void BringModuleToFront(QWidget* form) override;
    QString StatusText(int panel) override;
    void SetStatusText(int panel, const QString& text) override;
    void RepaintStatusBar() override;
    QTabWidget* PageControl() override { return TMainFrame::PageControl(); }
    QWidget* TreePanel() override;
    void ShowHelp() override;
    void ClearActiveOleControl() override {}
    bool ReleaseToCache(QWidget* form) override;

    // Opening by kind ("MDLOpen"). Each takes args.
    TTemplateForm* OpenInTab(TQAVList* args, int imageIndex, QWidget* parent, TQAVObject*& result, bool activate);
    TTemplateForm* OpenModal(TQAVList* args, TQAVObject*& result);
    TTemplateForm* OpenStayOnTop(TQAVList* args, TQAVObject*& result);
    void RunHidden(TQAVList* args, TQAVObject*& result);
    void CloseUnpinnedTabs();
    // Closes the tab of form (nullptr: the active tab) or a form outside the tabs; false when
    // a close query kept it.
    bool CloseView(QWidget* form, bool query);
    bool CloseActivePage(bool query);
    // OK: true (the page is closed anyway).
    bool ShowCloseError(const QString& message);
    QWidget* NewTabSheet(const QString& caption, const QString& hint, int imageIndex);
    // The first module form of a page (nullptr when it has none).
    TTemplateForm* PageForm(int index) const;
    // The cache as "<key>=True|False", in order.
    QStringList CachedFormEntries() const;
    static QString TabCaption(const QString& caption);
    // "MenuID_OBJECT_ID_<Default|Modal>"
    static QString CacheKey(TQAVList* args);
    // The help context of a window ("HelpId" of the module it shows).
    static int HelpContext(const QWidget* w);

    // Window updates locked (not in a debug build) and the busy window's start; EndWait undoes
    // both. Use TWaitScope so that every way out ends the wait.
    void BeginWait();
    void EndWait();
    std::function<void(bool busy)> BusyWindow;
    // "Инициализация": the call pop-up closes, telephony restarts from its settings.
    std::function<void()> RestartTelephony;
    // The phone buttons follow the binding's state.
    void RefreshPhoneButtons();
    // The name of the client with this phone number; empty for an empty number or no row.
    // Query errors propagate.
    QString LookupCallerName(const QString& number);
    TPhoneCallNotifyForm* CallPopup = nullptr;
    IPhoneBinding* PhoneBinding = nullptr;
    IRoutingRules* RoutingRules = nullptr;
    // Defaults to asynchronous playback; tests put a recorder here.
    ISoundPlayer* Sounds = nullptr;
    QString ProgramFolder; // where the sound files are
    int PhoneButtonRefreshes = 0;
    // "Опции..." (the settings dialog) and the application's end, for the password check.
    std::function<void()> ShowOptions;
    std::function<void()> Terminate;

    QWidget* ParkingPanel = nullptr;
    bool SkipNextTreeChange = false;
    // The navigation tree's delayed change, run when the last tab closed by a close message
    // that asks for it.
    std::function<void()> TreeChangeDelayed;

    QWidget* pTreeView = nullptr; // the host of the tree panel
    QLabel* StatusPanels[3] = {};
    QString PhoneNumber; // the number box

    // ---- commands of the menus and bars (mainformcommands.cpp) ----
    IServiceLink* ServiceLink = nullptr;
    IEloLink* EloLink = nullptr;
    // The shared settings file "Plexaro.ini".
    QString LocalSettings;
    // Runs a modal dialog and answers its result; tests drive the dialogs through it.
    std::function<int(QDialog&)> ExecModal;
    // "Опции...": the settings dialog; true when it closed with OK (the optional menus are
    // applied again then).
    bool OptionsCommand();
    // "Сброс настроек": the stored window layout goes; the next start has the defaults.
    void ResetSettingsCommand();
    // "Отладчик" (with "Normal Debug Mode" down): the first use asks for a module, later uses
    // show the window with the module it holds.
    void DebuggerCommand();
    // Ctrl+D and F3.
    void DebugShortCut(bool chooseModule);
    void AboutCommand();
    // The telephony commands: "Звонить", "Перевод" (both take the trimmed number box),
    // "Принять", "Отбой", "Вернуть с удержание", "Поставить на удержание", "Пауза".
    void PhoneCommand(const QString& name);
    // The service's user list: six lines per user; a trailing incomplete entry is ignored.
    void ShowUserList(const QStringList& list);
    static QIcon HubrixListGlyph(int state);
    // Telephony, archive and design parts shown by the settings and the build.
    void ApplyOptionalMenus() override;
    // The routing test.
    void Button1Click();
    bool TelephonyEnabled() const;
    TDebuger* DebuggerWindow() const { return FDebugger; }
    TAboutForm* AboutForm() const { return FAboutForm; }

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // Closes a module form (its close query first when asked); false when it stays.
    bool CloseModule(TTemplateForm* form, bool askFirst);
    void Setup();
    struct CacheEntry {
        QString key;
        bool inUse = false;
        QPointer<TTemplateForm> form;
    };
    // Takes the parked form of key (nullptr when none); its entry is in use from then on.
    TTemplateForm* TakeCached(const QString& key);
    void AddCached(const QString& key, TTemplateForm* form);
    CacheEntry* CacheEntryOf(const QWidget* form);
    void Park(TTemplateForm* form);
    void HandleCloseMessage(quint32 wParam, QWidget* form);
    // The table of main-window messages; false for numbers it does not handle.
    bool HandleMessage(QEvent::Type type, quint32 wParam, QObject* lParam);
    void IncomingCall();
    void CheckServicePassword();
    void ClosePopup();
    void ConnectCommands();
    void SetupCommands();
    TAboutForm* FAboutForm = nullptr;
    std::unique_ptr<ISoundPlayer> FOwnSounds;
    QAction* CloseTabAction() const;
    std::vector<CacheEntry> FCachedForms;
    // The script debugger, made on first need (one per run).
    class TDebuger* Debugger();
    TScriptRuntime& FRuntime;
    class TDebuger* FDebugger = nullptr;
    QTabWidget* FPageControl = nullptr;
    QPointer<TTemplateForm> FMainForm;
};

// BeginWait now, EndWait on every way out.
class TWaitScope {
public:
    explicit TWaitScope(TMainForm& form) : F(form) { F.BeginWait(); }
    ~TWaitScope() { F.EndWait(); }
    TWaitScope(const TWaitScope&) = delete;
    TWaitScope& operator=(const TWaitScope&) = delete;

private:
    TMainForm& F;
};

} // namespace qav
