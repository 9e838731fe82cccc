#pragma once
// The client's main window frame: the navigation tree panel and the side-bar panel on the left
// with their splitters, the page control of module tabs, the hidden default list view, the
// bars and menus, the three-section status bar, F1 help and the stored layout (placement,
// button states, side-bar width, bar layout) in section "MainFormStorage" of the settings file.
// The session's own work (the main module, telephony, the service link) comes in through hooks.
#include "shell/mvpanel.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>

class QLabel;
class QListWidget;
class QSplitter;
class QTabWidget;
class QTimer;

namespace qav {

class TMainBars;
class TMvPanel;
class THHComp;
class TNavigateList;
class TWaitForm;
class TSideBar;

struct MainFrameSession {
    bool connected = true;
    QString settingsIniFile;       // the per-configuration settings file
    QString configurationIniFile;  // GLOBALVARS "ConfigurationIniFilename"
    QString userName;
    bool debugBuild = false;
    bool telephonyEnabled = false; // [Telephony] Enabled of the shared settings file
    bool eloEnabled = false;
};

class TMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainFrame(const MainFrameSession& session, QWidget* parent = nullptr);
    ~TMainFrame() override;

    // Hooks of the session (each may stay empty).
    std::function<void()> InitTelephony;                  // creation step 6
    std::function<void(QWidget* treePanel)> RunMainModuleIn; // first idle: module 0 in the tree panel
    std::function<void()> ActivateServiceLink;            // first idle step 9
    std::function<void()> ClickStartLink;                 // first idle step 10
    std::function<void()> DeactivateServiceLink;          // close
    // The close query of the open tabs: false keeps the window open.
    std::function<bool()> CloseTabsQuery;
    // The switches as the runtime reads them.
    std::function<void(bool cache, bool debug, bool stopOnErrors)> ApplySwitches;

    // Creation steps (run by the constructor when the session is connected).
    void FormCreate();
    // The first idle moment: closes the splash, runs Startup, focuses the page control's neighbour.
    void FirstIdle();
    void Startup();
    virtual void ApplyOptionalMenus();

    // The status bar's three sections, counted from 0: hints, the script's text, the version.
    QString StatusText(int section) const;
    void SetStatusText(int section, const QString& text);
    QLabel* statusSection(int section) const;
    TMainBars* bars() const { return m_bars; }
    QTabWidget* PageControl() const { return m_pageControl; }
    QWidget* TreePanelHost() const { return m_pTreeView; }
    TMvPanel* TreePanel() const { return m_treePanel; }
    TMvPanel* SideBarPanel() const { return m_sideBarPanel; }
    TSideBar* SideBar() const { return m_sideBar; }
    QListWidget* lvDefault() const { return m_lvDefault; }
    THHComp* HtmlHelp() const { return m_help; }
    TNavigateList* History() const { return m_history.get(); }
    QWidget* ParkingPanel() const { return m_parking; }
    bool closing() const { return m_closing; }
    bool startedUp() const { return m_startedUp; }
    void setSplash(QWidget* splash) { m_splash = splash; }
    const MainFrameSession& session() const { return m_session; }

    // Writes placement, button states, side-bar width and the bar layout (also run on destroy).
    void SaveStorage();
    // Nothing of the layout is stored any more in this run (the settings are being reset).
    void StopStoring();
    bool storing() const { return !m_noStore; }

    // The bars' pop-up: the toolbars, then "Настройка..." and "Строка состояния".
    QMenu* createPopupMenu() override;

protected:
    void closeEvent(QCloseEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void LoadStorage();
    void layoutStatusBar();
    MainFrameSession m_session;
    TMainBars* m_bars = nullptr;
    QSplitter* m_splitter1 = nullptr;
    QSplitter* m_splitter2 = nullptr;
    QWidget* m_pTreeView = nullptr;
    QWidget* m_pMVBar = nullptr;
    TSideBar* m_sideBar = nullptr;
    QTabWidget* m_pageControl = nullptr;
    QListWidget* m_lvDefault = nullptr;
    QLabel* m_status[3] = {};
    QWidget* m_statusBar = nullptr;
    THHComp* m_help = nullptr;
    QTimer* m_sbTimer = nullptr;
    QTimer* m_bannerTimer = nullptr;
    QPointer<TMvPanel> m_treePanel, m_sideBarPanel;
    QWidget* m_parking = nullptr;
    std::unique_ptr<TNavigateList> m_history;
    QPointer<QWidget> m_splash;
    QAction* m_statusBarToggle = nullptr;
    QAction* m_customizeItem = nullptr;
    bool m_closing = false;
    bool m_startedUp = false;
    bool m_stored = false;
    bool m_noStore = false;
};

} // namespace qav
