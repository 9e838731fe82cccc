#pragma once
// The client's navigation tree: node types, the SQL that lists each level, the values a node
// hands down and the functions it offers all come from the metadata. The top level loads per
// workplace and role, a branch when first expanded (a dummy child stands in until then), the
// selected node's functions become the user menu, and a while after the selection settles
// the node's default functions open through the main window.
#include "script/treeviewbase.h"

#include <QPointer>
#include <QStringList>

#include <memory>
#include <vector>

class QMimeData;

namespace qav {

class TQAVList;
class TQAVObject;
class TTranslateQuery;
class TUserMenu;

// A node type as one row of a node-type query gave it; shared by the nodes that hold it.
struct TTuneInfo {
    QString NodeId;
    QList<ParamPair> Template; // values marked macro name a column of the row
    QString SiblingSql;
    bool SelfReferenced = false;
    int IconIndex = -1;
};

// The child node types of one node type, as the child-type query lists them.
struct TTuneQueryRec {
    QString NodeId, ParamsTree, SiblingSql, IconId;
    bool SelfReferenced = false;
};

// One loading of a sibling SQL: shared by the nodes it produced.
struct TTuneQueryResult {
    enum class State { Unknown, No, Yes };
    QString NodeId;
    State HasChildren = State::Unknown;
    bool Loaded = false;
    std::vector<TTuneQueryRec> ChildTypes;
};

// What a node made from a row holds beyond its key and parameters.
struct TtvDataRec {
    std::shared_ptr<TTuneInfo> Type; // only for self-referenced types
    std::shared_ptr<TTuneQueryResult> Children;
    // Per parameter pair: its value came from the row (not from the metadata's text).
    QList<bool> FromRow;
};

class TDockingTreeView : public TTreeViewBase {
    Q_OBJECT
public:
    explicit TDockingTreeView(QWidget* parent = nullptr);
    ~TDockingTreeView() override;

    static const QString LimitMarkerText; // "Максимальное число узлов достигнуто"
    static const QString ShowAllText;     // "Показать всё"

    // ---- loading ----
    void LoadRoots() override;
    void RefreshBranch(QTreeWidgetItem* node) override;
    void EnsureChildren(QTreeWidgetItem* node) override;
    // Loads an unloaded branch; answers whether the node may expand (always).
    bool EnsureChildrenLoaded(QTreeWidgetItem* node);
    void LoadChildren(QTreeWidgetItem* node);
    void AddNodes(QTreeWidgetItem* parent, const std::shared_ptr<TTuneInfo>& type);
    // The node type a row of a node-type query describes.
    static std::shared_ptr<TTuneInfo> TuneInfoFromRow(TTranslateQuery* q);

    static const TtvDataRec* NodeRecord(const QTreeWidgetItem* node);
    static bool IsLimitMarker(const QTreeWidgetItem* node);
    static bool IsDummy(const QTreeWidgetItem* node);
    // The node's state picture: 1 is the filter mark, 0 none.
    static void SetStateImage(QTreeWidgetItem* node, int index);
    static int StateImage(const QTreeWidgetItem* node);

    // ---- texts ----
    // "<%name%>" of text replaced by node parameters (parents searched).
    QString ExpandMacros(const QString& text, QTreeWidgetItem* node) const;
    // For each node from node up to the top: the quoted key and a blank.
    QString GetNodePathText(QTreeWidgetItem* node) const;
    QTreeWidgetItem* FindNodeByPathText(const QString& text);
    bool PathMatches(const QString& text, QTreeWidgetItem* node) const;

    // ---- functions ----
    TUserMenu* UserMenu() const { return FUserMenu.get(); }
    // The selected node's functions of type DEFAULT, in menu order.
    const std::vector<TQAVList*>& DefaultFunctions() const { return FDefaultFunctions; }
    // A new "Arguments" list for opening function on node; the caller owns it.
    TQAVList* BuildFunctionArgs(TQAVList* function, QTreeWidgetItem* node) const;
    void RunFunction(TQAVList* args);
    bool RunMenuId(const QString& menuId);
    // The selection-changing handling for node (menu, default functions).
    void SelectionChanging(QTreeWidgetItem* node);
    // Clears SkipNextAutoOpen and waits the change delay again.
    void ChangeDelayed();
    // The settled selection's handling as the change delay's end runs it.
    void SettledSelection(bool autoOpen);

    // Reloads without the child limit while set.
    bool NoLimit = false;
    // The in-event-handler mark taken at the last selection change.
    bool InEventHandlerSnapshot() const { return FInEventHandler; }
    // The node-type query of the top level (for tests and the SQL monitor).
    static QString TreesQueryText();

    // The picture index of a node, and the side-bar item a drag of it creates.
    struct DragItem {
        QString Caption, Hint;
        int SmallImage = -1, LargeImage = -1;
    };
    DragItem SideBarItemFor(QTreeWidgetItem* node);
    // The drag's data, read back by the side bar's drop.
    static const QString DragMimeType;
    static QMimeData* DragMime(const DragItem& item);
    static bool ReadDragMime(const QMimeData* mime, DragItem& item);
    // Ctrl+I of a debug build: the node information window, modal.
    void ShowNodeInfo();

protected:
    void NodeChanged(QTreeWidgetItem* node, bool autoOpen) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void startDrag(Qt::DropActions actions) override;

private:
    void CreateUserMenu();
    void LoadChildTypes(TTuneQueryResult& result);
    int DefaultLimit() const;
    int ResolveImage(const QString& name) const;
    void SetImage(QTreeWidgetItem* node, int index);
    void CloseModuleWindows(bool checkSnapshot);
    void ClearDefaultFunctions();
    bool FindParam(QTreeWidgetItem* node, const QString& name, QString& value, bool& fromData, bool search) const;
    void ExpandState(QTreeWidgetItem* node, const QString& key, QHash<QString, bool>& states) const;
    void ApplyState(QTreeWidgetItem* node, const QString& key, const QHash<QString, bool>& states);

    std::unique_ptr<TUserMenu> FUserMenu;
    std::vector<TQAVList*> FDefaultFunctions; // not owned: the menu's entries hold them
    std::vector<std::unique_ptr<TQAVList>> FUnlisted; // functions without a menu path
    struct MenuKey {
        QString NodeId, ClsId, ClsFunc, LinkClsFunc;
        bool HasParent = false;
        bool Set = false;
        bool operator==(const MenuKey&) const = default;
    } FMenuKey;
    int FRootImage = -1, FNodeImage = -1, FItemImage = -1;
    bool FInEventHandler = false;
    bool FLoading = false;
};

// Installs TDockingTreeView as the tree of factory type 9.
void RegisterDockingTreeView();

} // namespace qav
