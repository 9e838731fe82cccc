#pragma once
// Script wrappers of the navigation tree: TQAVTreeView over a module's own tree (type 9) and
// TQAVTreeNode, a handle that remembers one node by its path of keys and finds it again
// after the tree was reloaded (type 200, the NODE member, ARGUMENTS.NODE).
#include "script/treeviewbase.h"
#include "script/wrappers.h"

#include <QPointer>

namespace qav {

class TQAVTreeView : public TQAVControl {
    Q_OBJECT
    Q_PROPERTY(bool AutoExpand READ GetAutoExpand WRITE SetAutoExpand)
    Q_PROPERTY(int ChangeDelay READ GetChangeDelay WRITE SetChangeDelay)
    Q_PROPERTY(bool HideSelection READ GetHideSelection WRITE SetHideSelection)
    Q_PROPERTY(bool HotTrack READ GetHotTrack WRITE SetHotTrack)
    Q_PROPERTY(bool RowSelect READ GetRowSelect WRITE SetRowSelect)
    Q_PROPERTY(bool ShowButtons READ GetShowButtons WRITE SetShowButtons)
    Q_PROPERTY(bool ShowLines READ GetShowLines WRITE SetShowLines)
    Q_PROPERTY(bool ShowRoot READ GetShowRoot WRITE SetShowRoot)
    Q_PROPERTY(QString ImageRootName READ GetImageRootName WRITE SetImageRootName)
    Q_PROPERTY(QString ImageNodeName READ GetImageNodeName WRITE SetImageNodeName)
    Q_PROPERTY(QString ImageItemName READ GetImageItemName WRITE SetImageItemName)
    Q_PROPERTY(QString TuneNodeId READ GetTuneNodeId WRITE SetTuneNodeId)
    Q_PROPERTY(QString DockPanel READ GetDockPanel WRITE SetDockPanel)
public:
    TQAVTreeView(TTreeViewBase* tree, const TDefaultValues* defaults);
    ~TQAVTreeView() override;

    // nullptr once the window freed the tree.
    TTreeViewBase* Tree() const { return FTree.data(); }
    // The tree, or a clear script error when it is gone.
    TTreeViewBase* LiveTree() const;
    void SetName(const QString& value) override;
    void Loaded() override;
    TQAVObject* GetMember(const QString& path, TObjectList* args) override;

private:
    bool GetAutoExpand() const { return LiveTree()->AutoExpand(); }
    void SetAutoExpand(bool v) { LiveTree()->SetAutoExpand(v); }
    int GetChangeDelay() const { return LiveTree()->ChangeDelay(); }
    void SetChangeDelay(int v) { LiveTree()->SetChangeDelay(v); }
    bool GetHideSelection() const { return LiveTree()->HideSelection(); }
    void SetHideSelection(bool v) { LiveTree()->SetHideSelection(v); }
    bool GetHotTrack() const { return LiveTree()->HotTrack(); }
    void SetHotTrack(bool v) { LiveTree()->SetHotTrack(v); }
    bool GetRowSelect() const { return LiveTree()->RowSelect(); }
    void SetRowSelect(bool v) { LiveTree()->SetRowSelect(v); }
    bool GetShowButtons() const { return LiveTree()->ShowButtons(); }
    void SetShowButtons(bool v) { LiveTree()->SetShowButtons(v); }
    bool GetShowLines() const { return LiveTree()->ShowLines(); }
    void SetShowLines(bool v) { LiveTree()->SetShowLines(v); }
    bool GetShowRoot() const { return LiveTree()->ShowRoot(); }
    void SetShowRoot(bool v) { LiveTree()->SetShowRoot(v); }
    QString GetImageRootName() const { return LiveTree()->ImageRootName; }
    void SetImageRootName(const QString& v) { LiveTree()->ImageRootName = v; }
    QString GetImageNodeName() const { return LiveTree()->ImageNodeName; }
    void SetImageNodeName(const QString& v) { LiveTree()->ImageNodeName = v; }
    QString GetImageItemName() const { return LiveTree()->ImageItemName; }
    void SetImageItemName(const QString& v) { LiveTree()->ImageItemName = v; }
    QString GetTuneNodeId() const { return LiveTree()->TuneNodeId; }
    void SetTuneNodeId(const QString& v) { LiveTree()->TuneNodeId = v; }
    QString GetDockPanel() const { return FDockPanel; }
    void SetDockPanel(const QString& v);
    void ApplyDockPanel();
    void Unregister();

    QPointer<TTreeViewBase> FTree;
    QString FDockPanel;
    QString FRegisteredName;
};

class TQAVTreeNode : public TQAVComponent {
    Q_OBJECT
    Q_PROPERTY(QString Value READ GetValue WRITE SetValue)
    Q_PROPERTY(QString TreeView READ GetTreeView WRITE SetTreeView)
    Q_PROPERTY(QString Shot READ GetShot WRITE SetShot)
    Q_PROPERTY(bool Selected READ GetSelected WRITE SetSelected)
    Q_PROPERTY(bool Highlight READ GetSelected WRITE SetHighlight)
    Q_PROPERTY(QString NodeId READ GetNodeId WRITE SetNodeId)
public:
    // A handle on node (its tree and path), or without tree and path when node is nullptr.
    TQAVTreeNode(const QString& name, QTreeWidgetItem* node);
    ~TQAVTreeNode() override;

    // The node the path leads to now; nullptr without tree (or once it was freed) or node.
    QTreeWidgetItem* GetNode() const;
    TTreeViewBase* Tree() const { return FTree.data(); }
    const TNodePath& Path() const { return FPath; }
    TQAVObject* GetMember(const QString& path, TObjectList* args) override;

    QString GetValue() const;
    void SetValue(const QString& v);
    QString GetTreeView() const;
    void SetTreeView(const QString& name);
    QString GetShot() const;
    void SetShot(const QString& text);
    bool GetSelected() const;
    void SetSelected(bool v);
    void SetHighlight(bool v);
    QString GetNodeId() const;
    void SetNodeId(const QString&) {}

    // NODE and PARENT: a handle on node answering rest of the path. With nothing behind, the
    // handle itself as an unnamed temporary the caller frees; with SHOT behind, the Shot
    // text as a value (a link into a handle freed here would dangle).
    static TQAVObject* AnswerFor(QTreeWidgetItem* node, const QString& rest, TObjectList* args);

private:
    QPointer<TTreeViewBase> FTree;
    TNodePath FPath;
};

// Factory types 9 (a module's navigation tree) and 200 (a node handle).
void RegisterTreeComponentTypes();

} // namespace qav
