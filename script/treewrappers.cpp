/*
 * Lets scripts work with a navigation tree through two wrappers. The tree wrapper registers its
 * tree under its script name in the data module, where a node handle can look it up. The node
 * handle stores no item, only the tree and a path of keys, and resolves that path on each access,
 * so it stays usable after the items were rebuilt. Member calls are split at the first name and
 * either act at once or answer a value object; NODE and PARENT both go through AnswerFor, which
 * decides what may outlive the temporary handle.
 */
#include "script/treewrappers.h"

#include "core/datamodule.h"
#include "script/componentfactory.h"
#include "script/interpreterr.h"
#include "script/mainwindow.h"
#include "script/templateform.h"

namespace qav {

namespace {
TQAVObject* TextValue(const QString& text)
{
    return new TQAVVar(ScriptValue(text));
}
} // namespace

// ---- TQAVTreeView ----

TQAVTreeView::TQAVTreeView(TTreeViewBase* tree, const TDefaultValues* defaults)
    : TQAVControl(tree, defaults), FTree(tree)
{
    // Sets the delay on the wrapped tree itself, so one from an installed creator also starts at
    // 1000 ms, whatever interval it had.
    if (tree)
        tree->SetChangeDelay(1000);
}

TQAVTreeView::~TQAVTreeView()
{
    // Works from the stored name alone, so it does not matter whether the window has already freed
    // the tree.
    Unregister();
}

TTreeViewBase* TQAVTreeView::LiveTree() const
{
    // The static cast holds because the constructor hands the base class a TTreeViewBase as its
    // control.
    return static_cast<TTreeViewBase*>(LiveControl());
}

void TQAVTreeView::Unregister()
{
    if (!FRegisteredName.isEmpty())
        if (TDM* dm = DM())
            dm->UnregisterTreeView(FRegisteredName);
    // Cleared so that a second call does nothing and cannot remove an entry registered later under
    // that name.
    FRegisteredName.clear();
}

void TQAVTreeView::SetName(const QString& value)
{
    // The entry under the former name has to go first; otherwise the tree would stay reachable
    // under both names.
    Unregister();
    TQAVControl::SetName(value);
    if (FTree && !GetName().isEmpty())
        if (TDM* dm = DM()) {
            dm->RegisterTreeView(GetName(), FTree.data());
            FRegisteredName = GetName();
        }
}

void TQAVTreeView::SetDockPanel(const QString& v)
{
    if (v == FDockPanel)
        return;
    FDockPanel = v;
    // During loading the name is only remembered, since the panel it refers to may not have been
    // built yet; Loaded applies it.
    if (!Loading)
        ApplyDockPanel();
}

void TQAVTreeView::ApplyDockPanel()
{
    // A name that finds no control leaves the tree's present panel in place.
    if (QWidget* panel = FindNamedControl(FDockPanel))
        LiveTree()->SetDockPanel(panel);
}

void TQAVTreeView::Loaded()
{
    TQAVControl::Loaded();
    ApplyDockPanel();
}

TQAVObject* TQAVTreeView::GetMember(const QString& path, TObjectList* args)
{
    if (path.isEmpty())
        return this;
    QString first, rest;
    SplitDottedName(path, rest, first);
    if (first == QLatin1String("EXECUTE")) {
        LiveTree()->LoadRoots();
        return nullptr;
    }
    if (first == QLatin1String("NODE")) {
        QTreeWidgetItem* sel = LiveTree()->Selected();
        // Without a selection the answer is empty text, whatever follows NODE.
        if (!sel)
            return TextValue(QString());
        return TQAVTreeNode::AnswerFor(sel, rest, args);
    }
    if (first == QLatin1String("NODEREFRESH")) {
        TTreeViewBase* tree = LiveTree();
        // The selection may be nullptr, and it is passed on as it is to the tree's override.
        tree->RefreshBranch(tree->Selected());
        return nullptr;
    }
    return TQAVControl::GetMember(path, args);
}

// ---- TQAVTreeNode ----

TQAVTreeNode::TQAVTreeNode(const QString& name, QTreeWidgetItem* node) : TQAVComponent(nullptr)
{
    InitName(name);
    if (!node)
        return;
    // An item outside a TTreeViewBase leaves the handle without tree and path, and GetNode then
    // answers nullptr.
    FTree = qobject_cast<TTreeViewBase*>(node->treeWidget());
    if (FTree)
        FTree->GetNodePath(node, FPath);
}

TQAVTreeNode::~TQAVTreeNode() = default;

QTreeWidgetItem* TQAVTreeNode::GetNode() const
{
    // Not cached, because a reload deletes the items. The search may load branches, and where a
    // key is gone it can return a neighbouring node instead.
    return FTree ? FTree->FindNodeByPath(FPath) : nullptr;
}

TQAVObject* TQAVTreeNode::AnswerFor(QTreeWidgetItem* node, const QString& rest, TObjectList* args)
{
    if (rest.isEmpty())
        return new TQAVTreeNode(QString(), node);
    // This handle lives on the stack and ends with the call, so neither it nor a link to it may be
    // returned.
    TQAVTreeNode handle(QStringLiteral("node"), node);
    if (rest == QLatin1String("SHOT"))
        return TextValue(handle.GetShot());
    TQAVObject* r = handle.GetMember(rest, args);
    // A link into the handle would outlive it: answer its value instead.
    if (r && r != &handle)
        if (auto* link = dynamic_cast<TQAVPropLink*>(r); link && link->Obj.get() == &handle) {
            // The value is read while the handle still exists; the link is deleted here because no
            // caller receives it.
            ScriptValue v;
            link->GetVarValue(v);
            delete link;
            return new TQAVVar(v);
        }
    if (r == &handle)
        return new TQAVTreeNode(QString(), node);
    return r;
}

TQAVObject* TQAVTreeNode::GetMember(const QString& path, TObjectList* args)
{
    if (path.isEmpty())
        return this;
    QString first, rest;
    SplitDottedName(path, rest, first);
    // A node found here implies that FTree is set, so the branches below test only node before
    // using the tree.
    QTreeWidgetItem* node = GetNode();
    if (first == QLatin1String("REFRESH")) {
        if (node)
            FTree->RefreshBranch(node);
        return nullptr;
    }
    if (first == QLatin1String("ASSTRING")) {
        QString text;
        if (node)
            FTree->GetNodeParamsText(node, false, text);
        return TextValue(text);
    }
    if (first == QLatin1String("SELECT")) {
        SetSelected(true);
        return nullptr;
    }
    if (first == QLatin1String("HIGHLIGHT")) {
        SetHighlight(true);
        return nullptr;
    }
    // The link refers to this handle and is valid only as long as the handle is.
    if (first == QLatin1String("SHOT"))
        return new TQAVPropLink(this, QStringLiteral("Shot"));
    if (first == QLatin1String("PARENT")) {
        QTreeWidgetItem* parent = node ? node->parent() : nullptr;
        if (!parent)
            return new TQAVVar(ScriptValue::Null());
        // The remaining path is answered by the parent, so PARENT.PARENT.TEXT climbs two levels
        // and gives the grandparent's text. At a root the answer is Null, whatever follows.
        return AnswerFor(parent, rest, args);
    }
    if (first == QLatin1String("RUNDEFAULTFUNCTION")) {
        // Acts on the tree's current item, which need not be the node of this handle.
        if (FTree)
            FTree->ChangeNow();
        return nullptr;
    }
    if (first == QLatin1String("IMAGENAME")) {
        // A node without picture (or a library without that index) has no name.
        QString name;
        IIconLibrary* lib = CurrentIconLibrary();
        const int index = TTreeViewBase::NodeImageIndex(node);
        if (node && lib && index >= 0)
            name = lib->NameOf(index);
        return TextValue(name);
    }
    if (first == QLatin1String("TEXT"))
        return TextValue(node ? node->text(0) : QString());
    QString value;
    if (node)
        FTree->GetNodeParam(node, path, value, true);
    return TextValue(value);
}

QString TQAVTreeNode::GetValue() const
{
    QTreeWidgetItem* node = GetNode();
    return node ? node->text(0) : QString();
}

void TQAVTreeNode::SetValue(const QString& v)
{
    if (QTreeWidgetItem* node = GetNode())
        node->setText(0, v);
}

QString TQAVTreeNode::GetTreeView() const
{
    return FTree ? FTree->objectName() : QString();
}

void TQAVTreeNode::SetTreeView(const QString& name)
{
    TDM* dm = DM();
    // The path is kept, so TreeView and Shot can be set in either order. An unknown name leaves
    // the handle without a tree.
    FTree = dm ? qobject_cast<TTreeViewBase*>(dm->FindTreeView(name)) : nullptr;
}

QString TQAVTreeNode::GetShot() const
{
    // Built from the stored path, so it answers even when the node or the tree is gone.
    QStringList keys;
    for (const auto& p : FPath)
        keys << p.first;
    return keys.join(QLatin1Char('+'));
}

void TQAVTreeNode::SetShot(const QString& text)
{
    FPath.clear();
    const QChar* p = text.constData();
    const QChar* end = p + text.size();
    while (p < end) {
        const QChar* before = p;
        const QString word = ReadWord(p);
        // The text carries no positions, so each key gets index 0: where a key is missing below a
        // matched node, the search falls back to the first child.
        if (!word.isEmpty())
            FPath.append({word, 0});
        // Any other character separates words.
        if (p == before || (p < end && !IsBlankChar(*p) && !IsIdentChar(*p) && *p != QLatin1Char('"')))
            ++p;
    }
}

bool TQAVTreeNode::GetSelected() const
{
    QTreeWidgetItem* node = GetNode();
    return node && node->isSelected();
}

void TQAVTreeNode::SetSelected(bool v)
{
    QTreeWidgetItem* node = GetNode();
    if (!node)
        return;
    // Selecting goes through SelectNode, which restarts the handling even for the current node.
    // Deselecting the current node clears the current item, which also starts the handling; for
    // another node only its flag is dropped.
    if (v)
        FTree->SelectNode(node);
    else if (FTree->Selected() == node)
        FTree->setCurrentItem(nullptr);
    else
        node->setSelected(false);
}

void TQAVTreeNode::SetHighlight(bool v)
{
    QTreeWidgetItem* node = GetNode();
    if (!node)
        return;
    // Only a real change runs the change handling, which takes the mark; an unused mark
    // would keep the user's next selection from opening.
    if (v && FTree->Selected() != node) {
        // Set before the change and used up when that change settles, so the node becomes current
        // without opening its default functions.
        FTree->SkipNextAutoOpen();
        FTree->setCurrentItem(node);
    } else if (!v && FTree->Selected() == node) {
        FTree->SkipNextAutoOpen();
        FTree->setCurrentItem(nullptr);
    } else {
        node->setSelected(v);
    }
}

QString TQAVTreeNode::GetNodeId() const
{
    return FPath.isEmpty() ? QString() : FPath.first().first;
}

// ---- factory ----

void RegisterTreeComponentTypes()
{
    // The tree is created with ScrollClient as its parent, so the form must have built that widget
    // before its components.
    RegisterComponentType(9, [](TTemplateForm& form, QObject*) -> TQAVComponent* {
        return new TQAVTreeView(CreateTreeView(form.ScrollClient), &form.DefaultValues);
    });
    RegisterComponentType(200, [](TTemplateForm&, QObject*) -> TQAVComponent* {
        // Starts without tree and path and finds no node until the script sets TreeView and Shot.
        return new TQAVTreeNode(QString(), nullptr);
    });
}

} // namespace qav
