/*
 * Implements a tree widget whose items carry their key, parameters, tune id and image index in
 * item data roles of column 0, so no separate node objects have to be kept in step. Nodes are
 * addressed by a path of keys, which outlives the items themselves and is resolved again on
 * demand. Selection changes run through one single-shot timer: a change restarts it, and its
 * expiry or an explicit call ends in Settle, which hands the current item to the virtual
 * NodeChanged. The visual setters store a flag and let ApplyDecoration derive the widget state
 * from all flags together.
 */
#include "script/treeviewbase.h"

#include "script/components.h"
#include "script/mainwindow.h"

#include <utility>

namespace qav {

namespace {
// Item data roles of the node data.
constexpr int kKeyRole = Qt::UserRole + 1;
constexpr int kParamsRole = Qt::UserRole + 2; // names and values alternating
constexpr int kTuneRole = Qt::UserRole + 3;
constexpr int kImageRole = Qt::UserRole + 4;
const QChar kParamSep(0x7F);

// Returns -1 for an item that is in no tree. The const_casts are there only because Qt's index
// lookups take non-const pointers; the item is not changed.
int indexAmongSiblings(const QTreeWidgetItem* node)
{
    if (QTreeWidgetItem* p = node->parent())
        return p->indexOfChild(const_cast<QTreeWidgetItem*>(node));
    QTreeWidget* tree = node->treeWidget();
    return tree ? tree->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(node)) : -1;
}

// The function-local static is built on first use, so a creator can be installed during static
// initialization of another source file.
TreeViewCreator& creator()
{
    static TreeViewCreator c;
    return c;
}
} // namespace

TTreeViewBase::TTreeViewBase(QWidget* parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("TreeView"));
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    FChangeTimer.setSingleShot(true);
    FChangeTimer.setInterval(1000);
    // The exchange reads and clears the mark in one step, so it holds for one settled change: with
    // the mark set this calls Settle(false), the next time Settle(true).
    connect(&FChangeTimer, &QTimer::timeout, this, [this] {
        Settle(!std::exchange(FSkipAutoOpen, false));
    });
    // cur is nullptr when the current item is cleared. The wait starts then too, so NodeChanged
    // has to accept a null node.
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* cur, QTreeWidgetItem*) {
        if (cur && FAutoExpand)
            cur->setExpanded(true);
        StartChange();
    });
    // Brings the widget in line with the flags' initial values, which have no effect until this
    // call.
    ApplyDecoration();
}

TTreeViewBase::~TTreeViewBase() = default;

// ---- node data ----

void TTreeViewBase::SetNodeData(QTreeWidgetItem* node, const QString& key, const QList<ParamPair>& params)
{
    if (!node)
        return;
    QStringList flat;
    flat.reserve(params.size() * 2);
    for (const ParamPair& p : params)
        flat << p.name << p.value;
    // An empty key still counts as data, because HasNodeData only asks whether the variant is
    // valid.
    node->setData(0, kKeyRole, key);
    node->setData(0, kParamsRole, flat);
}

bool TTreeViewBase::HasNodeData(const QTreeWidgetItem* node)
{
    return node && node->data(0, kKeyRole).isValid();
}

QString TTreeViewBase::NodeKey(const QTreeWidgetItem* node)
{
    return node ? node->data(0, kKeyRole).toString() : QString();
}

QList<ParamPair> TTreeViewBase::NodeParams(const QTreeWidgetItem* node)
{
    QList<ParamPair> out;
    if (!node)
        return out;
    const QStringList flat = node->data(0, kParamsRole).toStringList();
    // The bound i + 1 keeps the value index inside the list: four strings give pairs at i = 0 and
    // i = 2, and a trailing name without a value is dropped.
    for (qsizetype i = 0; i + 1 < flat.size(); i += 2)
        out.append(ParamPair{flat[i], flat[i + 1]});
    return out;
}

void TTreeViewBase::SetNodeTuneId(QTreeWidgetItem* node, const QString& tuneId)
{
    if (node)
        node->setData(0, kTuneRole, tuneId);
}

QString TTreeViewBase::NodeTuneId(const QTreeWidgetItem* node)
{
    return node ? node->data(0, kTuneRole).toString() : QString();
}

void TTreeViewBase::SetNodeImageIndex(QTreeWidgetItem* node, int index)
{
    if (!node)
        return;
    node->setData(0, kImageRole, index);
}

int TTreeViewBase::NodeImageIndex(const QTreeWidgetItem* node)
{
    if (!node)
        return -1;
    bool ok = false;
    // The ok flag separates an item whose index was never set (-1) from one with the real index 0.
    const int i = node->data(0, kImageRole).toInt(&ok);
    return ok ? i : -1;
}

QTreeWidgetItem* TTreeViewBase::AddNode(QTreeWidgetItem* parent, const QString& text, const QString& key,
                                        const QList<ParamPair>& params, int imageIndex)
{
    auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
    node->setText(0, text);
    SetNodeData(node, key, params);
    SetNodeImageIndex(node, imageIndex);
    return node;
}

// ---- paths ----

void TTreeViewBase::GetNodePath(QTreeWidgetItem* node, TNodePath& list) const
{
    list.clear();
    // Climbs until the first node without data; ancestors above that one do not enter the path.
    // For C, third child of B, which is the first child of the second root A, the list is (C,2),
    // (B,0), (A,1).
    for (QTreeWidgetItem* n = node; n && HasNodeData(n); n = n->parent())
        list.append({NodeKey(n), indexAmongSiblings(n)});
}

QTreeWidgetItem* TTreeViewBase::FindNodeByPath(const TNodePath& path)
{
    if (path.isEmpty() || topLevelItemCount() == 0)
        return nullptr;
    QTreeWidgetItem* matched = nullptr;
    // The root is the last entry, so the path is walked backwards.
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        const QString& key = path[i].first;
        // Has to come before the child count is read, since an override may add the children here.
        if (matched)
            EnsureChildren(matched);
        const int n = matched ? matched->childCount() : topLevelItemCount();
        QTreeWidgetItem* found = nullptr;
        // Among siblings with the same key the first one wins.
        for (int c = 0; c < n && !found; ++c) {
            QTreeWidgetItem* item = matched ? matched->child(c) : topLevelItem(c);
            if (HasNodeData(item) && NodeKey(item) == key)
                found = item;
        }
        if (!found) {
            if (!matched)
                return nullptr;
            if (n == 0)
                return matched;
            // The stored index stands in for the missing key: index 5 with three children left
            // gives child 2. The walk ends here, so any deeper keys of the path are ignored and
            // the result may carry another key than the one asked for.
            const int at = qBound(0, path[i].second, n - 1);
            return matched->child(at);
        }
        matched = found;
    }
    return matched;
}

QString TTreeViewBase::GetShot(QTreeWidgetItem* node) const
{
    TNodePath path;
    GetNodePath(node, path);
    QStringList keys;
    for (const auto& p : path)
        keys << p.first;
    return keys.join(QLatin1Char('+'));
}

// ---- parameters ----

void TTreeViewBase::GetNodeParamsText(QTreeWidgetItem* node, bool, QString& text) const
{
    text.clear();
    if (!HasNodeData(node))
        return;
    QString tune = NodeTuneId(node);
    if (tune.isEmpty())
        tune = TuneNodeId;
    text = QStringLiteral("Tune_ID=") + tune + kParamSep + QStringLiteral("NodeText=") + node->text(0);
    for (const ParamPair& p : NodeParams(node))
        text += kParamSep + p.name + QLatin1Char('=') + p.value;
}

void TTreeViewBase::GetNodeParam(QTreeWidgetItem* node, const QString& name, QString& value, bool searchParents) const
{
    value.clear();
    static const QString kGlobal = QStringLiteral("GLOBALVARS.");
    if (name.startsWith(kGlobal, Qt::CaseInsensitive)) {
        TQAVList* globals = TQAVList::GlobalVars();
        if (!globals)
            return;
        // A name with this prefix is answered from the globals alone; if the variable is missing,
        // the value stays empty and the nodes are not searched.
        if (TQAVObject* var = globals->FindLocal(UpperNameShared(name.mid(kGlobal.size())))) {
            ScriptValue v;
            var->GetVarValue(v);
            value = v.toString();
        }
        return;
    }
    // The nearest node wins, so a node's own parameter hides one of the same name further up.
    // Nodes without data are stepped over here, whereas GetNodePath stops at them.
    for (QTreeWidgetItem* n = node; n; n = searchParents ? n->parent() : nullptr) {
        if (!HasNodeData(n))
            continue;
        for (const ParamPair& p : NodeParams(n)) {
            if (p.name.compare(name, Qt::CaseInsensitive) == 0) {
                value = p.value;
                return;
            }
        }
    }
}

bool TTreeViewBase::NodeParamLookup(void* node, const QString& name, QString& value)
{
    // The pointer must have been a QTreeWidgetItem* before it became void*, as nothing can check
    // it here. True means that the lookup ran, not that the parameter exists; value is then empty
    // if it was not found.
    auto* item = static_cast<QTreeWidgetItem*>(node);
    if (!item)
        return false;
    auto* tree = qobject_cast<TTreeViewBase*>(item->treeWidget());
    if (!tree)
        return false;
    tree->GetNodeParam(item, name, value, true);
    return true;
}

// ---- selection ----

void TTreeViewBase::SelectNode(QTreeWidgetItem* node)
{
    if (node && node->treeWidget() != this)
        return;
    if (currentItem() == node) {
        // No change signal follows: run the handling as for a new selection.
        if (node)
            node->setSelected(true);
        StartChange();
        return;
    }
    // The handling starts through the currentItemChanged connection. A null node clears the
    // current item.
    setCurrentItem(node);
}

void TTreeViewBase::StartChange()
{
    // Starting a running timer restarts it, so several quick moves settle once, with the item that
    // is current at the end.
    FChangeTimer.start();
}

void TTreeViewBase::ChangeNow()
{
    // Settle(true) does not consult the mark; left set, it would suppress the opening for a later,
    // unrelated change.
    FSkipAutoOpen = false;
    Settle(true);
}

void TTreeViewBase::SettlePendingChange()
{
    // With nothing waiting, the mark stays set for the change still to come.
    if (FChangeTimer.isActive())
        Settle(!std::exchange(FSkipAutoOpen, false));
}

void TTreeViewBase::Settle(bool autoOpen)
{
    // Stopped before the handler runs, so a change settled early is not reported again by the
    // timer, while a change made inside the handler starts a fresh wait.
    FChangeTimer.stop();
    NodeChanged(currentItem(), autoOpen);
}

void TTreeViewBase::NodeChanged(QTreeWidgetItem* node, bool autoOpen)
{
    // The signal is sent from this virtual, so an override that does not call the base sends none.
    Q_EMIT SelectionSettled(node, autoOpen);
}

// ---- loading ----

void TTreeViewBase::LoadRoots()
{
    IIconLibrary* lib = CurrentIconLibrary();
    // Looked up again on each call, so ImageNodeName has to be set before the roots are loaded.
    FolderImageIndex = lib && !ImageNodeName.isEmpty() ? lib->IndexOf(ImageNodeName) : -1;
}

void TTreeViewBase::RefreshBranch(QTreeWidgetItem*) {}

void TTreeViewBase::EnsureChildren(QTreeWidgetItem*) {}

void TTreeViewBase::SetDockPanel(QWidget* panel)
{
    // Held through a QPointer: the panel is not owned and reads as nullptr once it is deleted.
    FDockPanel = panel;
}

// ---- settings ----

void TTreeViewBase::SetHideSelection(bool v)
{
    FHideSelection = v;
    ApplyDecoration();
}

void TTreeViewBase::SetHotTrack(bool v)
{
    FHotTrack = v;
    // Without mouse tracking Qt delivers move events only while a button is held.
    setMouseTracking(v);
    ApplyDecoration();
}

void TTreeViewBase::SetRowSelect(bool v)
{
    FRowSelect = v;
    setAllColumnsShowFocus(v);
    ApplyDecoration();
}

void TTreeViewBase::SetShowButtons(bool v)
{
    FShowButtons = v;
    ApplyDecoration();
}

void TTreeViewBase::SetShowLines(bool v)
{
    FShowLines = v;
    ApplyDecoration();
}

void TTreeViewBase::SetShowRoot(bool v)
{
    FShowRoot = v;
    ApplyDecoration();
}

void TTreeViewBase::ApplyDecoration()
{
    // Roots get branch decoration only with both buttons and root lines shown.
    setRootIsDecorated(FShowRoot && FShowButtons);
    setItemsExpandable(true);
    // The narrow indentation applies only when both lines and buttons are off.
    setIndentation(FShowLines || FShowButtons ? 19 : 12);
    QPalette pal = palette();
    // Without HideSelection the selection keeps its active colour when the tree loses focus.
    const QColor hi = pal.color(QPalette::Active, QPalette::Highlight);
    const QColor hiText = pal.color(QPalette::Active, QPalette::HighlightedText);
    if (!FHideSelection) {
        pal.setColor(QPalette::Inactive, QPalette::Highlight, hi);
        pal.setColor(QPalette::Inactive, QPalette::HighlightedText, hiText);
    }
    setPalette(pal);
}

// ---- factory ----

void SetTreeViewCreator(TreeViewCreator c)
{
    // Passing an empty function brings back the plain TTreeViewBase.
    creator() = std::move(c);
}

TTreeViewBase* CreateTreeView(QWidget* parent)
{
    if (creator())
        return creator()(parent);
    return new TTreeViewBase(parent);
}

} // namespace qav
