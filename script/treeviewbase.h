#pragma once
// The navigation tree as the script layer sees it: a tree widget whose nodes carry a key and
// a list of parameter name/value pairs, found again by their path of keys after a reload.
// The shell's navigation tree derives from it and fills it from the database (LoadRoots,
// RefreshBranch, the default functions of a node); this class alone keeps what it is given.
#include "core/textutils.h"

#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

namespace qav {

// A node's path: from the node up to its root, each node's key with its index among its
// siblings.
using TNodePath = QList<QPair<QString, int>>;

class TTreeViewBase : public QTreeWidget {
    Q_OBJECT
    Q_PROPERTY(QString TuneNodeId MEMBER TuneNodeId)
    Q_PROPERTY(QString ImageRootName MEMBER ImageRootName)
    Q_PROPERTY(QString ImageNodeName MEMBER ImageNodeName)
    Q_PROPERTY(QString ImageItemName MEMBER ImageItemName)
    Q_PROPERTY(int FolderImageIndex MEMBER FolderImageIndex)
    Q_PROPERTY(bool AutoExpand READ AutoExpand WRITE SetAutoExpand)
    Q_PROPERTY(int ChangeDelay READ ChangeDelay WRITE SetChangeDelay)
    Q_PROPERTY(bool HideSelection READ HideSelection WRITE SetHideSelection)
    Q_PROPERTY(bool HotTrack READ HotTrack WRITE SetHotTrack)
    Q_PROPERTY(bool RowSelect READ RowSelect WRITE SetRowSelect)
    Q_PROPERTY(bool ShowButtons READ ShowButtons WRITE SetShowButtons)
    Q_PROPERTY(bool ShowLines READ ShowLines WRITE SetShowLines)
    Q_PROPERTY(bool ShowRoot READ ShowRoot WRITE SetShowRoot)
public:
    explicit TTreeViewBase(QWidget* parent = nullptr);
    ~TTreeViewBase() override;

    // ---- node data ----
    // Gives a node its key and parameters (a node without data ends every path).
    static void SetNodeData(QTreeWidgetItem* node, const QString& key, const QList<ParamPair>& params = {});
    static bool HasNodeData(const QTreeWidgetItem* node);
    static QString NodeKey(const QTreeWidgetItem* node);
    static QList<ParamPair> NodeParams(const QTreeWidgetItem* node);
    // The node id the node was built from ("Tune_ID" of its parameter text); empty: the tree's.
    static void SetNodeTuneId(QTreeWidgetItem* node, const QString& tuneId);
    static QString NodeTuneId(const QTreeWidgetItem* node);
    // The node's picture: an index into the icon library's small list, -1 for none.
    static void SetNodeImageIndex(QTreeWidgetItem* node, int index);
    static int NodeImageIndex(const QTreeWidgetItem* node);
    // Appends a node with data under parent (a root when parent is nullptr).
    QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const QString& text, const QString& key,
                             const QList<ParamPair>& params = {}, int imageIndex = -1);

    // The node the tree calls selected (its current node); nullptr when none.
    QTreeWidgetItem* Selected() const { return currentItem(); }

    // ---- paths ----
    void GetNodePath(QTreeWidgetItem* node, TNodePath& list) const;
    // path: the node's own key first. Walks from the root; where a key is missing below a
    // matched node, that node's child at the stored index (bounded by its child count, the
    // node itself when it has none); nullptr when nothing matches.
    QTreeWidgetItem* FindNodeByPath(const TNodePath& path);
    // The node's keys joined by "+", its own first.
    QString GetShot(QTreeWidgetItem* node) const;

    // ---- parameters ----
    // "Tune_ID=" + tune id + #127 + "NodeText=" + text, then #127 + name=value per pair;
    // empty for a node without data. flag is kept for callers; it changes nothing.
    void GetNodeParamsText(QTreeWidgetItem* node, bool flag, QString& text) const;
    // "GLOBALVARS.x": the global variable's text; else the node's pair (case ignored), then
    // its parents' when searchParents. Empty when none.
    void GetNodeParam(QTreeWidgetItem* node, const QString& name, QString& value, bool searchParents) const;
    // For macro expansion (TQAVList::ExpandNodeMacros): node is a QTreeWidgetItem*.
    static bool NodeParamLookup(void* node, const QString& name, QString& value);

    // ---- selection ----
    // Selects the node and runs the selection-change handling as a user's selection does.
    void SelectNode(QTreeWidgetItem* node);
    // The next selection change must not open the node's default functions.
    void SkipNextAutoOpen() { FSkipAutoOpen = true; }
    bool AutoOpenSkipped() const { return FSkipAutoOpen; }
    // Clears that mark and runs the waiting selection-change handling at once.
    void ChangeNow();
    // Runs a waiting selection change now, as its timer would (the mark applies).
    void SettlePendingChange();
    bool ChangePending() const { return FChangeTimer.isActive(); }

    // ---- loading ----
    // (Re)loads the root nodes. Here: FolderImageIndex from the icon library.
    virtual void LoadRoots();
    // Re-reads the branch of the node (its parent's children, or its own).
    virtual void RefreshBranch(QTreeWidgetItem* node);
    // Called before the children of a node are searched by path: a tree that loads its
    // branches on demand loads them here.
    virtual void EnsureChildren(QTreeWidgetItem* node);

    // ---- dock panel ----
    QWidget* DockPanel() const { return FDockPanel.data(); }
    virtual void SetDockPanel(QWidget* panel);

    QString TuneNodeId;
    QString ImageRootName;
    QString ImageNodeName;
    QString ImageItemName;
    int FolderImageIndex = -1;

    bool AutoExpand() const { return FAutoExpand; }
    void SetAutoExpand(bool v) { FAutoExpand = v; }
    int ChangeDelay() const { return FChangeTimer.interval(); }
    void SetChangeDelay(int ms) { FChangeTimer.setInterval(ms < 0 ? 0 : ms); }
    bool HideSelection() const { return FHideSelection; }
    void SetHideSelection(bool v);
    bool HotTrack() const { return FHotTrack; }
    void SetHotTrack(bool v);
    bool RowSelect() const { return FRowSelect; }
    void SetRowSelect(bool v);
    bool ShowButtons() const { return FShowButtons; }
    void SetShowButtons(bool v);
    bool ShowLines() const { return FShowLines; }
    void SetShowLines(bool v);
    bool ShowRoot() const { return FShowRoot; }
    void SetShowRoot(bool v);

Q_SIGNALS:
    // The selection settled: ChangeDelay after the last change (each change restarts the
    // wait), or at once through ChangeNow. autoOpen is false when SkipNextAutoOpen marked it.
    void SelectionSettled(QTreeWidgetItem* node, bool autoOpen);

protected:
    // The settled selection's handling: the shell opens the node's default functions when
    // autoOpen. Here: nothing beyond the signal.
    virtual void NodeChanged(QTreeWidgetItem* node, bool autoOpen);

private:
    void StartChange();
    void Settle(bool autoOpen);
    void ApplyDecoration();

    QTimer FChangeTimer;
    bool FSkipAutoOpen = false;
    bool FAutoExpand = false;
    bool FHideSelection = true;
    bool FHotTrack = false;
    bool FRowSelect = false;
    bool FShowButtons = true;
    bool FShowLines = true;
    bool FShowRoot = true;
    QPointer<QWidget> FDockPanel;
};

// Makes the navigation tree of a module window (factory type 9): the shell installs its
// own; without one the factory makes a TTreeViewBase. parent: the window's control host.
using TreeViewCreator = std::function<TTreeViewBase*(QWidget* parent)>;
void SetTreeViewCreator(TreeViewCreator creator);
TTreeViewBase* CreateTreeView(QWidget* parent);

} // namespace qav
