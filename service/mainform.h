#pragma once
// The service console: a tree of counters and provider states refreshed every 10 s, the log
// view, and the provider switches, over the running HubrixService. Closing hides the window
// unless closing is allowed (a shut-down command).
#include "core/plexaroini.h"

#include <QElapsedTimer>
#include <QMainWindow>

class QAction;
class QMenu;
class QPlainTextEdit;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace qav {

class HubrixService;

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

    bool mayClose() const { return m_mayClose; }
    void setMayClose(bool on) { m_mayClose = on; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void buildTree();
    void buildMenus();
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
    bool m_mayClose = false;
    int m_clickedNode = 0;
};

} // namespace qav
