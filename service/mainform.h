#pragma once
// The service console: a tree of counters and provider states refreshed every 10 s, the log
// view, and the provider switches, over the running HubrixService. Closing hides the window
// unless closing is allowed (a shut-down command).
#include "core/plexaroini.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>

class QAction;
class QMenu;
class QPlainTextEdit;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace qav {

class HubrixService;
class TAboutForm;
class TMsgList;
class TUserList;
class TfrmOptions;

class TMorvaneHubrixMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMorvaneHubrixMainForm(HubrixService& service, QWidget* parent = nullptr);
    ~TMorvaneHubrixMainForm() override;

    static constexpr int NodeCount = 29;
    static constexpr int LogLineLimit = 5000;

    // The node of an absolute index (0..28).
    QTreeWidgetItem* node(int index) const;
    QString nodeText(int index) const;
    QAction* providerItem(SpKind kind) const;

    // The start's last steps: provider items checked for the providers that run, nodes set
    // and expanded, the tree refreshed and its timer on.
    void startView();
    void refreshTree();
    void transferLog();
    // A provider switch: true turns it on (its error logged by the service); the node and the
    // item follow the result.
    void switchProvider(SpKind kind, bool on);

    // The service menu of a provider node (24 mail, 25 reminder, 26 fax, 28 web): toggles the
    // provider of the node right-clicked last, then forgets the node.
    void rememberNode(int index) { m_clickedNode = index; }
    void toggleRememberedProvider();

    // The tray menu (BcBarPopupMenu1) and the client launch item of the main menu.
    QMenu* trayMenu() const { return m_trayMenu; }
    QAction* launchItem() const { return m_launchItem; }
    QAction* trayLaunchItem() const { return m_trayLaunchItem; }

    // Starts [Client] ProgramName unless it is empty or a client program is logged in; a
    // refused or failed start is logged. True when the program started.
    bool launchClient();
    // About1, smiAbout: a new about box.
    TAboutForm* showAbout();
    // N8, Options1: the one options dialog, made on first use, else brought to the front.
    TfrmOptions* showOptions();
    // smiUserList: a new user list.
    TUserList* showUserList();
    // smiQueueManager (and pmQueueManage on node 22): a new bad-message list, filled.
    TMsgList* showBadMessages();
    // The queue menu of nodes 21 and 22: opens the list only for node 22, then forgets the node.
    void manageRememberedQueue();
    // The tree's right click on a node: remembers it and gives the menu it pops up (none for
    // other nodes).
    QMenu* nodeMenu(int index);
    // pmiShutdown: closes unless clients are connected (debug mode passes); else the
    // can't-shut-down text through ShowMessage. True when the window closed.
    bool requestShutdown();
    // The end of the desktop session: logged; the tray program closes.
    void endOfSession(bool trayProgram);
    // Login and logout of client programs switch the tray's launch item.
    void setLaunchClientEnabled(bool on);

    bool mayClose() const { return m_mayClose; }
    void setMayClose(bool on) { m_mayClose = on; }

Q_SIGNALS:
    // The window closed for good (may-close was set): the host ends the program.
    void closedForGood();
    void openRequested();
    // The options dialog put new settings into the running service.
    void settingsApplied();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void buildTree();
    void buildMenus();
    void buildTrayMenu();
    void setCounter(int index, qint64 value);
    void setProviderNode(SpKind kind, bool active);
    static int providerNode(SpKind kind);

    HubrixService& m_service;
    QTreeWidget* m_tree = nullptr;
    QPlainTextEdit* m_log = nullptr;
    QTimer* m_treeTimer = nullptr;
    QTimer* m_logTimer = nullptr;
    QList<QTreeWidgetItem*> m_nodes;
    QStringList m_designed;
    QAction* m_providerItems[4] = {};
    QMenu* m_trayMenu = nullptr;
    QMenu* m_serviceMenu = nullptr;
    QMenu* m_queueMenu = nullptr;
    QPointer<TfrmOptions> m_options;
    QAction* m_launchItem = nullptr;
    QAction* m_trayLaunchItem = nullptr;
    bool m_mayClose = false;
    int m_clickedNode = 0;
};

} // namespace qav
