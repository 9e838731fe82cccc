/*
 * Shows a navigation tree whose levels, captions and menus are described by database queries.
 * LoadRoots reads the root node types, and AddNodes runs a type's SQL and makes one node per row,
 * with a record telling how to load its children; a dummy child provides the expand button until
 * EnsureChildrenLoaded replaces it. Selecting a node first runs SelectionChanging, which rebuilds
 * the function menu when its key differs, and then, once the base class reports the change as
 * settled, SettledSelection, which opens the default functions. FLoading silences the tree's
 * signals while items are replaced. All trees share one navigation host, which may be null.
 */
#include "shell/dockingtree.h"

#include "components/bmplist.h"
#include "core/datamodule.h"
#include "core/db/directdb.h"
#include "core/moduleevent.h"
#include "core/textutils.h"
#include "script/components.h"
#include "script/mainwindow.h"
#include "script/moduletexts.h"
#include "script/treewrappers.h"
#include "shell/navhost.h"
#include "shell/navtext.h"
#include "shell/nodeinfo.h"
#include "shell/usermenu.h"

#include <QContextMenuEvent>
#include <QDataStream>
#include <QDrag>
#include <QMimeData>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QToolBar>

// Lets a node's record be stored in a QVariant. The shared pointer in the item's data keeps the
// record alive as long as the item has it.
Q_DECLARE_METATYPE(std::shared_ptr<qav::TtvDataRec>)

namespace qav {

const QString TDockingTreeView::LimitMarkerText = QStringLiteral("Максимальное число узлов достигнуто");
const QString TDockingTreeView::ShowAllText = QStringLiteral("Показать всё");

namespace {

// These three must stay distinct from each other and from any role the base class stores on the
// same items.
constexpr int kRecordRole = Qt::UserRole + 20;
constexpr int kMarkerRole = Qt::UserRole + 21;
constexpr int kStateRole = Qt::UserRole + 22;

// Not owned. Whoever sets it must set it back to null before the host is destroyed.
INavigationHost* g_host = nullptr;

// A column the query does not have reads as empty text, so a result with fewer columns is no
// error.
QString fieldText(TTranslateQuery* q, const QString& name)
{
    TField* f = q->FindField(name);
    return f ? f->AsString() : QString();
}

// The field named name regardless of case; nullptr when the row has none.
TField* fieldNoCase(TTranslateQuery* q, const QString& name)
{
    for (int i = 0; i < q->FieldCount(); ++i)
        if (q->Fields(i)->FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return q->Fields(i);
    return nullptr;
}

// EntryText expects the name in upper case, hence the conversion.
QString globalText(const QString& name)
{
    return EntryText(TQAVList::GlobalVars(), UpperName(name));
}

// Read anew on each call, so the next query sees a changed ROLEID. Missing or non-numeric text
// gives -1, which is then bound as the role like any other number.
int roleId()
{
    bool ok = false;
    const int r = globalText(QStringLiteral("ROLEID")).trimmed().toInt(&ok);
    return ok ? r : -1;
}

// An entry added as "FuncName" has to be asked for as "FUNCNAME".
QString argText(TQAVList* list, const char* upperName)
{
    return EntryText(list, QLatin1String(upperName));
}

// A negative result means that the list refused the entry and did not take it over, so it is freed
// here.
void addVar(TQAVList* list, const QString& name, const ScriptValue& value)
{
    auto* v = new TQAVVar(value, name);
    if (list->Add(v) < 0)
        delete v;
}

// An index out of range, -1 for "no picture" included, gives a null pixmap, which SetImage turns
// into no icon.
QPixmap smallIcon(int index)
{
    TQAVBmpList* bmp = DM() ? DM()->BmpList : nullptr;
    if (!bmp || index < 0 || index >= bmp->Images.Count())
        return QPixmap();
    return bmp->Images.Pixmap(index);
}

// Only prepares the query. The text is set before the query is handed out, since callers go on to
// bind the parameters found in it and then open it.
std::unique_ptr<TTranslateQuery> newQuery(const QString& name, const QString& sql)
{
    std::unique_ptr<TTranslateQuery> q(CreateTranslateQuery(nullptr));
    q->SetName(name);
    q->SQL().SetText(sql);
    return q;
}

} // namespace

INavigationHost* NavigationHost() { return g_host; }

// A null list, a missing entry and an empty value all read as empty text, so callers cannot tell
// them apart.
QString EntryText(TQAVList* list, const QString& upperName)
{
    TQAVObject* o = list ? list->FindLocal(upperName) : nullptr;
    if (!o)
        return QString();
    ScriptValue v;
    o->GetVarValue(v);
    return v.toString();
}
void SetNavigationHost(INavigationHost* host) { g_host = host; }

TDockingTreeView::TDockingTreeView(QWidget* parent) : TTreeViewBase(parent)
{
    setObjectName(QStringLiteral("TDockingTreeView"));
    setHeaderHidden(true);
    setDragEnabled(true);
    // Nodes can be dragged out to other widgets, but nothing can be dropped on the tree.
    setDragDropMode(QAbstractItemView::DragOnly);
    // Errors of the metadata's SQL and of scripts never cross the event loop.
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* cur, QTreeWidgetItem*) {
        // While items are replaced, Qt moves the current item on its own. Reacting to that would
        // query for nodes that are half built or about to go; the loading code calls
        // SelectionChanging itself when it is done.
        if (!FLoading)
            RunGuarded([&] { SelectionChanging(cur); });
    });
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        // Code that expands nodes under FLoading has loaded their children beforehand, so nothing
        // is missed by staying silent.
        if (!FLoading)
            RunGuarded([&] { EnsureChildrenLoaded(item); });
    });
}

TDockingTreeView::~TDockingTreeView()
{
    // Set first, so that a selection or expansion signal during teardown cannot start a query.
    FLoading = true;
    ClearDefaultFunctions();
    if (FUserMenu)
        FUserMenu->Clear();
}

// The pointer is valid only while the item keeps its record. Code that may reload the branch must
// copy the shared pointers inside first, as LoadChildren does. Markers, dummies and nodes made
// elsewhere have no record and give null.
const TtvDataRec* TDockingTreeView::NodeRecord(const QTreeWidgetItem* node)
{
    if (!node)
        return nullptr;
    const QVariant v = node->data(0, kRecordRole);
    return v.isValid() ? v.value<std::shared_ptr<TtvDataRec>>().get() : nullptr;
}

bool TDockingTreeView::IsLimitMarker(const QTreeWidgetItem* node)
{
    return node && node->data(0, kMarkerRole).toBool();
}

// All the tests are needed: a real node may have an empty caption but has data, and a marker has
// no data but is flagged. The result must fit the bare item that AddNodes adds as a placeholder.
bool TDockingTreeView::IsDummy(const QTreeWidgetItem* node)
{
    return node && !HasNodeData(node) && !IsLimitMarker(node) && node->text(0).isEmpty();
}

// ---- parameters and texts ----

bool TDockingTreeView::FindParam(QTreeWidgetItem* node, const QString& name, QString& value, bool& fromData,
                                 bool search) const
{
    // The nearest node wins: with search on, the walk goes from the node up to the root, and
    // without it only the node itself is looked at. A parameter that is present but empty counts
    // as found and ends the walk, so a node can blank out an ancestor's value.
    value.clear();
    fromData = false;
    if (name.startsWith(QStringLiteral("GLOBALVARS."), Qt::CaseInsensitive)) {
        // The command line and the scripts fill these: data, not metadata.
        fromData = true;
        // The prefix is 11 characters long, so "GLOBALVARS.ROLEID" asks for "ROLEID". Unlike a
        // node's parameter, an empty global variable counts as not found.
        value = globalText(name.mid(11));
        return !value.isEmpty();
    }
    for (QTreeWidgetItem* n = node; n; n = search ? n->parent() : nullptr) {
        if (HasNodeData(n)) {
            const QList<ParamPair> params = NodeParams(n);
            const TtvDataRec* rec = NodeRecord(n);
            for (qsizetype i = 0; i < params.size(); ++i)
                if (params[i].name.compare(name, Qt::CaseInsensitive) == 0) {
                    // The same index is used in FromRow, so this depends on the pairs keeping the
                    // order in which AddNodes stored them.
                    value = params[i].value;
                    // Values of nodes made elsewhere count as data.
                    fromData = !rec || i >= rec->FromRow.size() || rec->FromRow[i];
                    return true;
                }
        }
        if (!search)
            break;
    }
    return false;
}

QString TDockingTreeView::ExpandMacros(const QString& text, QTreeWidgetItem* node) const
{
    // The qualifier is needed: the bare name would find this method instead of the free function.
    // Macros are looked up from the node up to the root.
    return qav::ExpandMacros(text, [this, node](const QString& name, QString& value, bool& fromData) {
        return FindParam(node, name, value, fromData, true);
    });
}

// Starts at the node and climbs: for B under the root A the words are B and then A, each followed
// by a blank. The climb ends at the first item without node data.
QString TDockingTreeView::GetNodePathText(QTreeWidgetItem* node) const
{
    QString text;
    for (QTreeWidgetItem* n = node; n && HasNodeData(n); n = n->parent())
        text += QuotePathWord(NodeKey(n)) + QLatin1Char(' ');
    return text;
}

QTreeWidgetItem* TDockingTreeView::FindNodeByPathText(const QString& text)
{
    const QStringList words = PathWords(text);
    if (words.isEmpty())
        return nullptr;
    TNodePath path;
    // Text carries only the keys, so each path entry gets 0 as its second part.
    for (const QString& w : words)
        path.append({w, 0});
    return FindNodeByPath(path);
}

// Compares only the keys, in path order. The lengths must agree first: a path that is merely the
// start of a longer one does not match, and the loop cannot run past either list.
bool TDockingTreeView::PathMatches(const QString& text, QTreeWidgetItem* node) const
{
    const QStringList words = PathWords(text);
    TNodePath path;
    GetNodePath(node, path);
    if (!node || words.size() != path.size())
        return false;
    for (qsizetype i = 0; i < words.size(); ++i)
        if (words[i] != path[i].first)
            return false;
    return true;
}

// ---- images ----

int TDockingTreeView::ResolveImage(const QString& name) const
{
    // No library, no name or an unknown name should all lead to -1, the value on which AddNodes
    // moves on to the next source of a picture.
    IIconLibrary* lib = CurrentIconLibrary();
    return lib && !name.isEmpty() ? lib->IndexOf(name) : -1;
}

// The index is stored even when no pixmap exists for it, because opening a module and dragging
// read it back later. Setting an empty icon removes an earlier one.
void TDockingTreeView::SetImage(QTreeWidgetItem* node, int index)
{
    SetNodeImageIndex(node, index);
    const QPixmap p = smallIcon(index);
    node->setIcon(0, p.isNull() ? QIcon() : QIcon(p));
}

// ---- loading ----

QString TDockingTreeView::TreesQueryText()
{
    // Returns the types of the workplace that are open to access and have SQL for this database
    // type, except those with a DENIED entry for the role. TuneInfoFromRow reads the columns by
    // the aliases given here, so both must change together.
    return QStringLiteral(
        "select n.node_id, a.node_order, n.node_name, us.params as params_tree, us.sql_text as sibling_sql_statement, "
        "n.is_self_referenced, n.icon_id\n"
        "from qav_nodes_arms a, qav_nodes n, qav_sql_refs usr, qav_sqls us\n"
        "where a.node_id = n.node_id and usr.node_id = n.node_id and usr.sql_id = us.sql_id\n"
        " and n.is_access_free = 'Y'\n"
        " and not exists (select 1 from qav_privilege_objects po where po.item_id = n.node_id "
        "and po.privilege_id = 'DENIED' and po.type_id = 'NODEARMS' and po.role_id = :ROLE_ID)\n"
        " and a.arm_id = :ARM_ID and us.sql_type = :SQL_TYPE\n"
        "order by a.node_order");
}

// " y " counts as self-referenced, empty text does not. The result is shared because the nodes of
// a self-referenced type hold on to it for loading deeper levels.
std::shared_ptr<TTuneInfo> TDockingTreeView::TuneInfoFromRow(TTranslateQuery* q)
{
    auto t = std::make_shared<TTuneInfo>();
    t->NodeId = fieldText(q, QStringLiteral("node_id"));
    ParseParamList(t->Template, fieldText(q, QStringLiteral("params_tree")));
    t->SiblingSql = fieldText(q, QStringLiteral("sibling_sql_statement"));
    t->SelfReferenced = fieldText(q, QStringLiteral("is_self_referenced")).trimmed().toUpper() == QLatin1String("Y");
    const QString icon = fieldText(q, QStringLiteral("icon_id"));
    IIconLibrary* lib = CurrentIconLibrary();
    t->IconIndex = lib && !icon.isEmpty() ? lib->IndexOf(icon) : -1;
    return t;
}

// Made once per tree, so a host set afterwards is not picked up. Only a tree without a TuneNodeId
// gets the host's bars; one rooted at a given node type passes null bars and so leaves the main
// ones alone.
void TDockingTreeView::CreateUserMenu()
{
    if (FUserMenu)
        return;
    INavigationHost* host = TuneNodeId.isEmpty() ? g_host : nullptr;
    FUserMenu = std::make_unique<TUserMenu>(
        host ? host->FunctionBar() : nullptr, host ? host->QuickBar() : nullptr,
        [this](QWidget*, TQAVList* args) { RunGuarded([&] { RunFunction(args); }); }, this);
}

void TDockingTreeView::LoadRoots()
{
    TTreeViewBase::LoadRoots();
    // The three fallback pictures are looked up once per load; AddNodes picks among them when
    // neither the type nor the row names one.
    FRootImage = ResolveImage(ImageRootName);
    FNodeImage = ResolveImage(ImageNodeName);
    FItemImage = ResolveImage(ImageItemName);
    {
        // clear() changes the current item, which would otherwise start SelectionChanging on a
        // tree being emptied. The guard restores both switches even if an exception passes
        // through.
        FLoading = true;
        setUpdatesEnabled(false);
        const auto restore = qScopeGuard([this] {
            setUpdatesEnabled(true);
            FLoading = false;
        });
        clear();
        setSortingEnabled(false);
    }
    CreateUserMenu();
    if (!DM())
        return;
    std::unique_ptr<TTranslateQuery> own;
    TTranslateQuery* q = nullptr;
    // A tree rooted at a given node type borrows the data module's shared query; otherwise the
    // query is made here. An empty own marks the shared one further down.
    if (!TuneNodeId.isEmpty()) {
        q = DM()->TuneQuery;
        if (!q)
            return;
        q->Close();
        // These parameters are set by position, role first and node id second, the same order that
        // LoadChildTypes uses.
        q->Parameters().Items(0)->SetAsInteger(roleId());
        q->Parameters().Items(1)->SetAsString(TuneNodeId);
    } else {
        own = newQuery(QStringLiteral("Trees_Query"), TreesQueryText());
        q = own.get();
        TParameter* role = q->ParamByName(QStringLiteral("ROLE_ID"));
        role->SetDataType(ftInteger);
        role->SetAsInteger(roleId());
        TParameter* arm = q->ParamByName(QStringLiteral("ARM_ID"));
        arm->SetDataType(ftInteger);
        arm->SetAsInteger(DM()->ArmIdNumber());
        TParameter* type = q->ParamByName(QStringLiteral("SQL_TYPE"));
        type->SetDataType(ftString);
        type->SetAsString(DM()->DatabaseType);
    }
    MonitorTreeQuery(q);
    q->Open();
    // Covers an exception while the rows are read. On the normal path the shared query is closed
    // earlier, below, and then once more here.
    const auto closeShared = qScopeGuard([q, &own] {
        if (!own)
            q->Close();
    });
    // All rows are read before the first AddNodes call, because AddNodes can reach LoadChildTypes,
    // which reopens the same shared query and would lose the place in it.
    std::vector<std::shared_ptr<TTuneInfo>> types;
    for (q->First(); !q->Eof(); q->Next())
        types.push_back(TuneInfoFromRow(q));
    if (!own)
        q->Close();
    for (const auto& t : types)
        AddNodes(nullptr, t); // a type no node kept goes with the last reference here
}

// 30 applies only when there is no data module to give the configured number.
int TDockingTreeView::DefaultLimit() const
{
    return DM() ? DM()->CutNodesCount : 30;
}

// The result is shared by all nodes of one AddNodes call, so the query runs once for all of them.
void TDockingTreeView::LoadChildTypes(TTuneQueryResult& result)
{
    if (result.Loaded)
        return;
    // Set before the query runs: an attempt that fails counts as loaded, with whatever was read up
    // to then, and is not repeated for each sibling.
    result.Loaded = true;
    result.HasChildren = TTuneQueryResult::State::No;
    TTranslateQuery* q = DM() ? DM()->TuneQuery : nullptr;
    if (!q)
        return;
    q->Close();
    q->Parameters().Items(0)->SetAsInteger(roleId());
    q->Parameters().Items(1)->SetAsString(result.NodeId);
    MonitorTreeQuery(q);
    q->Open();
    const auto close = qScopeGuard([q] { q->Close(); });
    for (q->First(); !q->Eof(); q->Next()) {
        TTuneQueryRec r;
        r.NodeId = fieldText(q, QStringLiteral("node_id"));
        r.ParamsTree = fieldText(q, QStringLiteral("params_tree"));
        r.SiblingSql = fieldText(q, QStringLiteral("sibling_sql_statement"));
        r.SelfReferenced = fieldText(q, QStringLiteral("is_self_referenced")).trimmed().toUpper() == QLatin1String("Y");
        r.IconId = fieldText(q, QStringLiteral("icon_id"));
        // A type without SQL cannot produce nodes, so it does not earn its parent an expand
        // button. It is still listed, and AddNodes passes over it.
        if (!r.SiblingSql.trimmed().isEmpty())
            result.HasChildren = TTuneQueryResult::State::Yes;
        result.ChildTypes.push_back(std::move(r));
    }
}

// Appends one node per row of the type's SQL below parent, or at the top level when parent is
// null. Existing children are kept, so callers that reload must remove them first.
void TDockingTreeView::AddNodes(QTreeWidgetItem* parent, const std::shared_ptr<TTuneInfo>& type)
{
    if (!type || type->SiblingSql.isEmpty())
        return;
    // Macros are resolved from the parent up to the root. Values that ExpandSqlMacros takes out of
    // the text come back in bound and are attached by name below.
    const TExpandedSql expanded =
        ExpandSqlMacros(type->SiblingSql, [this, parent](const QString& name, QString& value, bool& fromData) {
            return FindParam(parent, name, value, fromData, true);
        });
    const QString sql = expanded.sql.trimmed();
    if (sql.isEmpty())
        return;
    std::unique_ptr<TTranslateQuery> q = newQuery(QStringLiteral("Nodes_Query"), sql);
    TParameters& params = q->Parameters();
    // A parameter listed in bound takes its value from there, even an empty one. Any other was
    // written in the SQL itself and is looked up in the parent alone, not in its ancestors; if it
    // is not found, empty text is bound.
    for (int i = 0; i < params.Count(); ++i) {
        TParameter* p = params.Items(i);
        QString value;
        bool generated = false;
        for (const auto& [name, v] : expanded.bound)
            if (p->Name().compare(name, Qt::CaseInsensitive) == 0) {
                value = v;
                generated = true;
            }
        bool fromData = false;
        if (!generated)
            FindParam(parent, p->Name(), value, fromData, false);
        p->SetDataType(ftString);
        p->SetAsString(value);
    }
    MonitorTreeQuery(q.get());
    q->Open();
    if (q->Eof())
        return;
    // One result for all rows of this query: the first node that needs the child types loads them,
    // and the others reuse the answer.
    auto children = std::make_shared<TTuneQueryResult>();
    children->NodeId = type->NodeId;

    int limit = 0;
    // Top-level nodes have no limit. Below them MaxChildCount is read from the parent itself: "50"
    // gives 50, "0" gives no limit, and empty text or "-5" gives the default.
    if (!NoLimit && parent) {
        QString text;
        bool fromData = false;
        FindParam(parent, QStringLiteral("MaxChildCount"), text, fromData, false);
        bool ok = false;
        limit = text.trimmed().toInt(&ok);
        // Not a number, or below zero: the default limit; 0 means none.
        if (!ok || limit < 0)
            limit = DefaultLimit();
    }

    int iconColumn = -2; // not looked for yet
    for (q->First(); !q->Eof(); q->Next()) {
        // childCount includes the nodes of types added earlier, so the limit holds for the branch
        // and not for each type. With a limit of 30, the 31st row is replaced by the marker. A
        // further type then finds 31 children with the marker last and adds neither a node nor a
        // second marker.
        if (limit > 0 && parent && parent->childCount() >= limit) {
            if (!IsLimitMarker(parent->child(parent->childCount() - 1))) {
                auto* marker = new QTreeWidgetItem(parent, QStringList{LimitMarkerText});
                marker->setData(0, kMarkerRole, true);
                SetNodeImageIndex(marker, -1);
            }
            break;
        }
        // The column is looked for once, at the first row, and only when the type has no picture
        // of its own; -1 then means that there is nothing to read.
        if (iconColumn == -2) {
            iconColumn = -1;
            if (type->IconIndex < 0)
                for (int i = 0; i < q->FieldCount(); ++i)
                    if (q->Fields(i)->FieldName().compare(QLatin1String("icon_id"), Qt::CaseInsensitive) == 0)
                        iconColumn = i;
        }
        auto rec = std::make_shared<TtvDataRec>();
        // Only a self-referenced type is kept, since LoadChildren runs the same SQL again one
        // level deeper. For other types the node needs only the list of child types.
        if (type->SelfReferenced)
            rec->Type = type;
        rec->Children = children;
        // The key is the first column, whatever its name, so the order of columns in the
        // metadata's SQL matters.
        const QString key = q->Fields(0)->AsString();
        QList<ParamPair> pairs;
        pairs.append({QStringLiteral("node_id"), key, true});
        for (const ParamPair& t : type->Template) {
            // In the template, macro means that the value names a column of this row; in the new
            // pairs, the same member tells that the value came from the row. A template pair with
            // macro set and the value "dept_id" becomes the row's dept_id, or empty text without
            // such a column, while a literal is copied as it is.
            if (t.macro) {
                TField* f = fieldNoCase(q.get(), t.value);
                pairs.append({t.name, f ? f->AsString() : QString(), true});
            } else {
                pairs.append({t.name, t.value, false});
            }
        }
        TField* nameField = fieldNoCase(q.get(), QStringLiteral("name"));
        auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
        node->setText(0, nameField ? nameField->AsString() : QString());
        // The flags are stored in the order of the pairs, which lets FindParam look them up by
        // index.
        for (const ParamPair& p : pairs)
            rec->FromRow.append(p.macro);
        SetNodeData(node, key, pairs);
        SetNodeTuneId(node, type->NodeId);
        node->setData(0, kRecordRole, QVariant::fromValue(rec));

        // A self-referenced type may always have more of its own kind below, so it gets the expand
        // button without a query; if nothing turns up, the button goes on the first expansion.
        // Other types ask for their child types, once per call.
        bool canHaveChildren = type->SelfReferenced && !type->SiblingSql.isEmpty();
        if (!canHaveChildren) {
            if (children->HasChildren == TTuneQueryResult::State::Unknown)
                LoadChildTypes(*children);
            canHaveChildren = children->HasChildren == TTuneQueryResult::State::Yes;
        }
        if (canHaveChildren)
            new QTreeWidgetItem(node); // the dummy child: an expand button until loaded

        // The picture comes from the first source that yields one: the type, the row's icon
        // column, the node's own iconid parameter, and last a fallback by position. The parameter
        // can be read only because the node's data was set above.
        int image = type->IconIndex;
        if (image < 0 && iconColumn >= 0)
            image = ResolveImage(q->Fields(iconColumn)->AsString());
        if (image < 0) {
            QString iconId;
            bool fromData = false;
            FindParam(node, QStringLiteral("iconid"), iconId, fromData, false);
            image = ResolveImage(iconId);
        }
        if (image < 0)
            image = !parent ? FRootImage : canHaveChildren ? FNodeImage : FItemImage;
        SetImage(node, image);

        QString bold;
        bool fromData = false;
        FindParam(node, QStringLiteral("isBold"), bold, fromData, false);
        bool ok = false;
        // Only a number other than 0 makes the caption bold: "1" does, while "0", "yes" and empty
        // text do not.
        if (bold.trimmed().toInt(&ok) != 0 && ok) {
            QFont f = node->font(0);
            f.setBold(true);
            node->setFont(0, f);
        }
    }
}

// Appends to what is there, so its callers first take away the dummy or the old children. Nodes
// without a record are left untouched.
void TDockingTreeView::LoadChildren(QTreeWidgetItem* node)
{
    const TtvDataRec* rec = NodeRecord(node);
    if (!rec)
        return;
    // Hold the records: loading may run scripts through the SQL monitor.
    const std::shared_ptr<TTuneInfo> self = rec->Type;
    const std::shared_ptr<TTuneQueryResult> children = rec->Children;
    // Children of the node's own type come first, followed by the child types in query order.
    if (self && self->SelfReferenced)
        AddNodes(node, self);
    if (!children)
        return;
    LoadChildTypes(*children);
    // A copy is walked, so the loop does not depend on the shared result while AddNodes runs.
    const std::vector<TTuneQueryRec> types = children->ChildTypes;
    for (const TTuneQueryRec& r : types) {
        auto t = std::make_shared<TTuneInfo>();
        t->NodeId = r.NodeId;
        ParseParamList(t->Template, r.ParamsTree);
        t->SiblingSql = r.SiblingSql;
        t->SelfReferenced = r.SelfReferenced;
        t->IconIndex = ResolveImage(r.IconId);
        AddNodes(node, t);
    }
}

// Looking at the first child is enough, because a placeholder is the only child a node has before
// loading. The result is true in every case, whether or not there was anything to load.
bool TDockingTreeView::EnsureChildrenLoaded(QTreeWidgetItem* node)
{
    if (!node || node->childCount() == 0 || !IsDummy(node->child(0)))
        return true;
    // The dummy goes before loading, since it would otherwise count towards the child limit and
    // stay in front of the new nodes.
    delete node->takeChild(0);
    LoadChildren(node);
    return true;
}

void TDockingTreeView::EnsureChildren(QTreeWidgetItem* node)
{
    EnsureChildrenLoaded(node);
}

// Records only nodes whose children are loaded, under the chain of keys from the branch down, such
// as "A$B$C". Keys are used because the items themselves are deleted before the states are
// applied.
void TDockingTreeView::ExpandState(QTreeWidgetItem* node, const QString& key, QHash<QString, bool>& states) const
{
    for (int i = 0; i < node->childCount(); ++i) {
        QTreeWidgetItem* c = node->child(i);
        if (!HasNodeData(c))
            continue;
        const QString k = key + QLatin1Char('$') + NodeKey(c);
        if (c->childCount() > 0 && !IsDummy(c->child(0))) {
            states.insert(k, c->isExpanded());
            ExpandState(c, k, states);
        }
    }
}

// Follows the recorded chains through the new nodes and stops where a node was not recorded.
// Recorded nodes that no longer exist are simply not met.
void TDockingTreeView::ApplyState(QTreeWidgetItem* node, const QString& key, const QHash<QString, bool>& states)
{
    for (int i = 0; i < node->childCount(); ++i) {
        QTreeWidgetItem* c = node->child(i);
        if (!HasNodeData(c))
            continue;
        const QString k = key + QLatin1Char('$') + NodeKey(c);
        const auto it = states.constFind(k);
        if (it == states.cend())
            continue;
        if (*it) {
            // Loading comes first, because the expansion signal is ignored during a refresh and
            // expanding alone would reveal the dummy.
            EnsureChildrenLoaded(c);
            c->setExpanded(true);
        }
        ApplyState(c, k, states);
    }
}

// Reloads the siblings of the given node, that is, its parent's children; for a top-level node it
// reloads the node's own children. Expansion and selection are carried over by key.
void TDockingTreeView::RefreshBranch(QTreeWidgetItem* node)
{
    if (!node)
        return;
    QTreeWidgetItem* branch = node->parent() ? node->parent() : node;
    setUpdatesEnabled(false);
    const auto redraw = qScopeGuard([this] { setUpdatesEnabled(true); });
    QHash<QString, bool> states;
    const QString rootKey = NodeKey(branch);
    ExpandState(branch, rootKey, states);
    TNodePath selectedPath;
    QTreeWidgetItem* before = currentItem();
    // The path is taken now because the item may be deleted below. After that, before is only
    // compared as an address and never followed.
    GetNodePath(before, selectedPath);
    // True only for a selection below the branch. The branch item itself survives the reload, so a
    // selection on it needs no restoring.
    const bool selectionInside = [&] {
        for (QTreeWidgetItem* n = before; n; n = n->parent())
            if (n->parent() == branch)
                return true;
        return false;
    }();
    {
        FLoading = true;
        const auto loaded = qScopeGuard([this] { FLoading = false; });
        const QList<QTreeWidgetItem*> old = branch->takeChildren();
        qDeleteAll(old);
        LoadChildren(branch);
        SetStateImage(branch, 0);
        ApplyState(branch, rootKey, states);
    }
    if (selectionInside || currentItem() != before) {
        QTreeWidgetItem* found = FindNodeByPath(selectedPath);
        if (found) {
            // The signal is silenced and SelectionChanging called directly, so it runs exactly
            // once, even when the item found is already current.
            FLoading = true;
            setCurrentItem(found);
            FLoading = false;
            SelectionChanging(found);
        } else {
            // The selected node no longer exists, so the menu follows whatever item Qt made
            // current, possibly none.
            SelectionChanging(currentItem());
        }
    }
    // Has to come last, since SelectionChanging clears this request. It keeps a mere refresh from
    // opening the default functions again.
    SkipNextAutoOpen();
}

// ---- selection ----

void TDockingTreeView::ClearDefaultFunctions()
{
    // These are bare pointers to lists that belong to the menu or to FUnlisted, so they must be
    // dropped whenever those are.
    FDefaultFunctions.clear();
    FUnlisted.clear();
}

void TDockingTreeView::SetStateImage(QTreeWidgetItem* node, int index)
{
    if (!node)
        return;
    node->setData(0, kStateRole, index);
    // The filter mark: the node's text in italics.
    QFont f = node->font(0);
    f.setItalic(index > 0);
    node->setFont(0, f);
}

int TDockingTreeView::StateImage(const QTreeWidgetItem* node)
{
    return node ? node->data(0, kStateRole).toInt() : 0;
}

// Runs at once on a selection change, before the settled change is handled, and only prepares: it
// builds the menu and collects the default functions that SettledSelection opens.
void TDockingTreeView::SelectionChanging(QTreeWidgetItem* node)
{
    if (g_host)
        PostMainWindowMessage(g_host->HostWindow(), kTreeNodeChangedEvent, 0, this);
    CreateUserMenu();
    if (!node || !NodeRecord(node)) {
        FUserMenu->Clear();
        ClearDefaultFunctions();
        if (IsLimitMarker(node))
            FUserMenu->AddItem(ShowAllText, nullptr);
        FUserMenu->Build();
        // An unset key, so that going back to the previous node does not match it and rebuilds the
        // menu cleared here.
        FMenuKey = MenuKey();
        return;
    }
    // A new selection may open modules again. Code that selects a node without wanting that must
    // therefore ask for the skip after setCurrentItem, as the mouse handlers do.
    ClearSkipNextAutoOpen();
    // Remembered now because the windows are closed only when the change has settled, and the data
    // module's flag may differ by then.
    FInEventHandler = DM() && DM()->InEventHandler;
    MenuKey key;
    key.Set = true;
    key.NodeId = NodeTuneId(node);
    bool fromData = false;
    FindParam(node, QStringLiteral("CLSID"), key.ClsId, fromData, true);
    FindParam(node, QStringLiteral("CLSFUNC"), key.ClsFunc, fromData, true);
    FindParam(node, QStringLiteral("LINKCLSFUNC"), key.LinkClsFunc, fromData, true);
    key.HasParent = node->parent() != nullptr;
    // Moving between nodes that agree in all these values keeps the menu and its default functions
    // and saves the queries.
    if (key == FMenuKey)
        return;
    FMenuKey = key;

    FUserMenu->Clear();
    ClearDefaultFunctions();
    TTranslateQuery* role = DM() ? DM()->MenuRoleQuery : nullptr;
    TTranslateQuery* menu = DM() ? DM()->MenuQuery : nullptr;
    if (!role || !menu) {
        FUserMenu->Build();
        return;
    }
    QStringList classTypes;
    ParseIdentList(classTypes, UpperName(key.ClsFunc));
    role->Close();
    role->ParamByName(QStringLiteral("ROLE_ID"))->SetAsInteger(roleId());
    role->ParamByName(QStringLiteral("ARM_ID"))->SetAsInteger(DM()->ArmIdNumber());
    menu->Close();
    menu->ParamByName(QStringLiteral("CLSID"))->SetAsString(key.ClsId);
    menu->ParamByName(QStringLiteral("NODEID"))->SetAsString(key.NodeId);
    menu->ParamByName(QStringLiteral("LINKCLSFUNC"))->SetAsString(key.LinkClsFunc + QLatin1Char(','));
    menu->ParamByName(QStringLiteral("NODEORTREE"))->SetAsString(key.HasParent ? QStringLiteral("NODE")
                                                                                : QStringLiteral("TREE"));
    MonitorTreeQuery(menu);
    menu->Open();
    const auto close = qScopeGuard([menu] { menu->Close(); });
    struct Row {
        QString path;
        TQAVList* args;
        QPixmap glyph;
    };
    std::vector<Row> rows;
    for (menu->First(); !menu->Eof(); menu->Next()) {
        const QString classType = fieldText(menu, QStringLiteral("FuncClassType"));
        const QString className = fieldText(menu, QStringLiteral("ClassName"));
        // A function is left out only if the node restricts class types, the function has one, and
        // it belongs to the node's own class. With CLSFUNC "VIEW", a function of type "EDIT" is
        // skipped for that class but kept when it comes from another class name.
        if (!classTypes.isEmpty() && !classType.isEmpty() && className == key.ClsId
            && !classTypes.contains(UpperName(classType)))
            continue;
        const QString funcParam = fieldText(menu, QStringLiteral("FuncParam"));
        QString objectId;
        const QString upper = UpperName(funcParam);
        const QString marker = QStringLiteral("OBJECT_ID=");
        // Asking for the separator in front keeps a name that merely ends in OBJECT_ID from
        // matching; adding 1 steps over it. The start of the text has no separator and is tested
        // on its own.
        qsizetype at = upper.indexOf(QChar(ParamSeparator) + marker);
        if (at >= 0)
            at += 1;
        else if (upper.startsWith(marker))
            at = 0;
        if (at >= 0) {
            // The upper-case copy serves only to find the place, and the value is cut from the
            // original to keep its case. For "OBJECT_ID=7", at is 0, from is 10, no separator
            // follows, and the length -1 takes the rest: "7".
            const qsizetype from = at + marker.size();
            const qsizetype end = funcParam.indexOf(QChar(ParamSeparator), from);
            objectId = funcParam.mid(from, end < 0 ? -1 : end - from);
        } else {
            FindParam(node, QStringLiteral("OBJECT_ID"), objectId, fromData, true);
        }
        const QString prefix = fieldText(menu, QStringLiteral("MenuPrefix"));
        const QString menuId = fieldText(menu, QStringLiteral("MenuID"));
        // ROLE_ID and ARM_ID were bound before the loop and keep their values; only the menu and
        // object ids change per row. Any row in the answer means the function is denied. A missing
        // object id is sent as the word NULL, not as a database null.
        role->Close();
        role->ParamByName(QStringLiteral("MENU_ID"))->SetAsString(prefix.trimmed() + menuId.trimmed());
        const QString obj = objectId.trimmed();
        role->ParamByName(QStringLiteral("OBJECT_ID"))->SetAsString(obj.isEmpty() ? QStringLiteral("NULL") : obj);
        role->Open();
        const bool denied = !role->Eof();
        role->Close();
        if (denied)
            continue;
        auto* args = new TQAVList(true, QStringLiteral("ParamsList"), nullptr);
        const QString funcName = fieldText(menu, QStringLiteral("FuncName"));
        addVar(args, QStringLiteral("FuncName"), ScriptValue(funcName));
        addVar(args, QStringLiteral("MdlEtalon"), ScriptValue(fieldText(menu, QStringLiteral("func_call_name"))));
        addVar(args, QStringLiteral("FuncID"), ScriptValue(fieldText(menu, QStringLiteral("FuncID")).toInt()));
        addVar(args, QStringLiteral("MenuID"), ScriptValue(prefix + menuId));
        addVar(args, QStringLiteral("FuncParam"), ScriptValue(funcParam));
        addVar(args, QStringLiteral("FuncDefParam"), ScriptValue(fieldText(menu, QStringLiteral("FuncDefParam"))));
        // With both parts the value is "Class.Type", with only a class name it is that name, and
        // without a class name it falls back to the function's name.
        const QString mdlClass = !className.isEmpty() && !classType.isEmpty() ? className + QLatin1Char('.') + classType
                                 : !className.isEmpty()                       ? className
                                                                              : funcName;
        addVar(args, QStringLiteral("MdlClass"), ScriptValue(mdlClass));
        const QString nodeType = fieldText(menu, QStringLiteral("FuncNodeType"));
        addVar(args, QStringLiteral("FuncNodeType"), ScriptValue(nodeType));
        // The same list also goes into rows, so this is a second pointer to it and not a copy.
        if (nodeType.compare(QLatin1String("DEFAULT"), Qt::CaseInsensitive) == 0)
            FDefaultFunctions.push_back(args);
        IIconLibrary* lib = CurrentIconLibrary();
        const QString icon = fieldText(menu, QStringLiteral("icon_id"));
        rows.push_back({fieldText(menu, QStringLiteral("Menu")), args,
                        lib && !icon.isEmpty() ? TransparentGlyph(lib->IconBitmap(icon)) : QPixmap()});
    }
    for (Row& r : rows) {
        if (r.path.isEmpty()) {
            // Nothing shows it, but a default function still opens: keep its list here.
            FUnlisted.emplace_back(r.args);
            continue;
        }
        FUserMenu->AddItem(r.path, r.args, r.glyph);
    }
    FUserMenu->Build();
}

// With checkSnapshot, a selection made inside an event handler leaves the windows open, so the
// handler's own module is not closed under it. A function chosen by hand passes false and closes
// them regardless.
void TDockingTreeView::CloseModuleWindows(bool checkSnapshot)
{
    if (checkSnapshot && FInEventHandler)
        return;
    if (TuneNodeId.isEmpty()) {
        if (g_host)
            g_host->CloseUnpinnedTabs();
        return;
    }
    QWidget* panel = DockPanel();
    if (!panel)
        return;
    // Takes only the panel's direct children, collected before any is closed. A window that
    // refuses to close stays; the others are deleted later, since they may still be on the call
    // stack.
    const QList<QWidget*> forms = panel->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* f : forms)
        if (f->close())
            f->deleteLater();
}

// Makes a fresh list for each opening, so it does not depend on the menu's list, which may be
// rebuilt meanwhile. Macros in the parameters are expanded here, against the node as it is now.
// The full name reads "Caption: Function".
TQAVList* TDockingTreeView::BuildFunctionArgs(TQAVList* function, QTreeWidgetItem* node) const
{
    auto* args = new TQAVList(true, QStringLiteral("Arguments"), nullptr);
    const QString funcName = argText(function, "FUNCNAME");
    addVar(args, QStringLiteral("FuncName"), ScriptValue(funcName));
    addVar(args, QStringLiteral("FuncFullName"), ScriptValue((node ? node->text(0) : QString()) + QStringLiteral(": ") + funcName));
    addVar(args, QStringLiteral("MdlClass"), ScriptValue(argText(function, "MDLCLASS")));
    addVar(args, QStringLiteral("MdlEtalon"), ScriptValue(argText(function, "MDLETALON")));
    TQAVList* fp = MergeParams(ExpandMacros(argText(function, "FUNCPARAM"), node),
                               ExpandMacros(argText(function, "FUNCDEFPARAM"), node));
    // The same rule as in addVar: a refused entry still belongs to the caller.
    if (args->Add(fp) < 0)
        delete fp;
    addVar(args, QStringLiteral("ModuleId"), ScriptValue(argText(function, "FUNCID")));
    addVar(args, QStringLiteral("MenuId"), ScriptValue(argText(function, "MENUID")));
    if (node) {
        auto* handle = new TQAVTreeNode(QStringLiteral("node"), node);
        if (args->Add(handle) < 0)
            delete handle;
    }
    return args;
}

void TDockingTreeView::ChangeDelayed()
{
    ClearSkipNextAutoOpen();
    SelectNode(currentItem()); // the current node again: the delay starts anew
}

void TDockingTreeView::NodeChanged(QTreeWidgetItem* node, bool autoOpen)
{
    TTreeViewBase::NodeChanged(node, autoOpen);
    RunGuarded([&] { SettledSelection(autoOpen); });
}

// Closes the windows of the previous node and opens the default functions of the current one, or
// has the host show the node's children. Closing and opening can run foreign code, so the tree's
// existence is checked after each such step.
void TDockingTreeView::SettledSelection(bool autoOpen)
{
    // Asked before autoOpen is looked at, so the host's request is used up by this change even if
    // it would have opened nothing.
    if (g_host && g_host->TakeSkipNextTreeChange())
        return;
    // A tree rooted at a given node type opens modules in its dock panel and has nowhere to put
    // them without one.
    if (!autoOpen || (!TuneNodeId.isEmpty() && !DockPanel()))
        return;
    QPointer<TDockingTreeView> self(this);
    QTreeWidgetItem* node = currentItem();
    if (g_host)
        g_host->BeginWait();
    // Captures nothing of the tree and asks for the host again, so it works even if either is gone
    // by then.
    const auto endWait = qScopeGuard([] {
        if (g_host)
            g_host->EndWait();
    });
    CloseModuleWindows(true);
    if (!self)
        return;
    // Fast navigation skips the modules even where default functions exist.
    if ((g_host && g_host->FastNavigation()) || FDefaultFunctions.empty()) {
        if (g_host)
            g_host->ShowNodeChildren();
        return;
    }
    if (g_host)
        g_host->PlaySound(QStringLiteral("Start"));
    // Every list first: opening a module may change the selection and rebuild the menu.
    std::vector<TQAVList*> lists;
    for (TQAVList* f : FDefaultFunctions)
        lists.push_back(BuildFunctionArgs(f, node));
    const int image = NodeImageIndex(node);
    // Becomes null by itself if one of the modules destroys the panel, so the next one is not
    // given a dangling pointer.
    QPointer<QWidget> panel = DockPanel();
    for (std::size_t i = 0; i < lists.size(); ++i) {
        if (!self || !g_host) {
            // OpenModule takes over the list it is given; those not yet handed over have to be
            // freed here.
            for (std::size_t j = i; j < lists.size(); ++j)
                delete lists[j];
            return;
        }
        TQAVObject* result = nullptr;
        g_host->OpenModule(lists[i], image, panel.data(), result);
        delete result;
    }
    if (self && isVisible())
        setFocus();
}

// A null list shows the limited branch in full, an ONEXPAND or FILTER function runs and then
// reloads the node's children, and any other function opens as a module in place of the current
// windows.
void TDockingTreeView::RunFunction(TQAVList* args)
{
    QPointer<TDockingTreeView> self(this);
    QTreeWidgetItem* node = currentItem();
    if (!args) {
        // "Показать всё": the marker's branch again, without the limit.
        NoLimit = true;
        // The limit is lifted for this one refresh only. The guard goes through the QPointer
        // because the refresh may run scripts.
        const auto reset = qScopeGuard([self] {
            if (self)
                self->NoLimit = false;
        });
        // The current node is the marker, so RefreshBranch reloads its parent.
        RefreshBranch(node);
        return;
    }
    const QString kind = UpperName(argText(args, "FUNCNODETYPE").trimmed());
    if (kind != QLatin1String("ONEXPAND") && kind != QLatin1String("FILTER")) {
        if (g_host)
            g_host->BeginWait();
        const auto endWait = qScopeGuard([] {
            if (g_host)
                g_host->EndWait();
        });
        CloseModuleWindows(false);
        if (!self || !g_host)
            return;
        g_host->PlaySound(QStringLiteral("Start"));
        TQAVObject* result = nullptr;
        g_host->OpenModule(BuildFunctionArgs(args, node), NodeImageIndex(node), DockPanel(), result);
        delete result;
        return;
    }
    TQAVObject* result = nullptr;
    // No windows are closed beforehand and no picture is given (-1): such a function serves the
    // tree and does not replace what is shown.
    if (g_host)
        g_host->OpenModule(BuildFunctionArgs(args, node), -1, DockPanel(), result);
    std::unique_ptr<TQAVObject> owned(result);
    if (!self)
        return;
    ScriptValue v;
    if (result)
        result->GetVarValue(v);
    // Only a value that is present and reads as false cancels the reload. No result, null and
    // empty text all go on.
    if (result && !v.isNull() && !v.isEmpty() && !v.toBool())
        return;
    if (!node || node->treeWidget() != this)
        return;
    const bool expanded = node->isExpanded();
    SetStateImage(node, 0);
    {
        FLoading = true;
        const auto loaded = qScopeGuard([this] { FLoading = false; });
        qDeleteAll(node->takeChildren());
        LoadChildren(node);
        // The children are already loaded, so it does no harm that the expansion signal is
        // silenced here.
        if (expanded)
            node->setExpanded(true);
    }
    bool isInt = false;
    const int n = v.toString().trimmed().toInt(&isInt);
    // A whole number up to 1 leaves the caption upright; 2 or more, and anything that is not a
    // number, empty text included, puts it in italics.
    SetStateImage(node, isInt && n <= 1 ? 0 : 1);
    ChangeNow();
}

// Works only in a tree whose menu has a main bar. True means that the function was found and
// started, not that it succeeded.
bool TDockingTreeView::RunMenuId(const QString& menuId)
{
    if (!FUserMenu || !FUserMenu->MainBar())
        return false;
    TQAVList* args = FUserMenu->FindByMenuId(menuId);
    if (!args)
        return false;
    // Asked for before running, so that the default functions do not open beside the chosen one.
    SkipNextAutoOpen();
    RunFunction(args);
    return true;
}

// ---- input ----

void TDockingTreeView::keyPressEvent(QKeyEvent* e)
{
    if (DM() && DM()->DebugBuild && e->modifiers() == Qt::ControlModifier) {
        if (e->key() == Qt::Key_I) {
            ShowNodeInfo();
            return;
        }
        if (e->key() == Qt::Key_T) {
            if (g_host)
                g_host->RoutingTest();
            return;
        }
    }
    TTreeViewBase::keyPressEvent(e);
}

void TDockingTreeView::mousePressEvent(QMouseEvent* e)
{
    // The right button never reaches the base class. The node is selected for its menu only, and
    // the skip is asked for afterwards, because selecting clears it.
    if (e->button() == Qt::RightButton) {
        if (QTreeWidgetItem* item = itemAt(e->position().toPoint())) {
            setCurrentItem(item);
            SkipNextAutoOpen();
        }
        return;
    }
    TTreeViewBase::mousePressEvent(e);
}

void TDockingTreeView::mouseReleaseEvent(QMouseEvent* e)
{
    TTreeViewBase::mouseReleaseEvent(e);
    // A click settles the change at once instead of waiting for the delay; a selection made with
    // the keyboard still waits.
    if (e->button() == Qt::LeftButton && ChangePending())
        ChangeNow();
}

void TDockingTreeView::contextMenuEvent(QContextMenuEvent* e)
{
    QTreeWidgetItem* item = itemAt(e->pos());
    if (!item)
        return;
    // Selecting the item first makes SelectionChanging build the menu for it, so the popup fits
    // the node under the pointer.
    if (currentItem() != item)
        setCurrentItem(item);
    SkipNextAutoOpen();
    if (FUserMenu)
        FUserMenu->Popup(e->globalPos().x(), e->globalPos().y());
}

// The large picture is the one with the same name as the small picture, or -1 if the small one has
// no name. The hint is the picture's name in quotes followed by the node's path.
TDockingTreeView::DragItem TDockingTreeView::SideBarItemFor(QTreeWidgetItem* node)
{
    DragItem d;
    if (!node)
        return d;
    d.Caption = node->text(0);
    d.SmallImage = NodeImageIndex(node);
    TQAVBmpList* bmp = DM() ? DM()->BmpList : nullptr;
    const QString picture = bmp ? bmp->GetNameSafe(d.SmallImage) : QString();
    d.LargeImage = bmp && !picture.isEmpty() ? bmp->IndexOfLarge(picture) : -1;
    d.Hint = QLatin1Char('"') + picture + QStringLiteral("\" ") + GetNodePathText(node);
    return d;
}

const QString TDockingTreeView::DragMimeType = QStringLiteral("application/x-qav-sidebar-item");

// ReadDragMime must read the same fields in the same order and widths; the fixed qint32 keeps the
// format independent of the size of int. The caller owns the result.
QMimeData* TDockingTreeView::DragMime(const DragItem& item)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << item.Caption << item.Hint << qint32(item.SmallImage) << qint32(item.LargeImage);
    auto* mime = new QMimeData;
    mime->setData(DragMimeType, bytes);
    return mime;
}

// Works on foreign data, so the stream's status decides: data that ends early gives false, and
// item may then be partly filled and should not be used.
bool TDockingTreeView::ReadDragMime(const QMimeData* mime, DragItem& item)
{
    if (!mime || !mime->hasFormat(DragMimeType))
        return false;
    QDataStream in(mime->data(DragMimeType));
    qint32 small = -1, large = -1;
    in >> item.Caption >> item.Hint >> small >> large;
    item.SmallImage = small;
    item.LargeImage = large;
    return in.status() == QDataStream::Ok;
}

void TDockingTreeView::startDrag(Qt::DropActions actions)
{
    QTreeWidgetItem* node = currentItem();
    // Limit markers and placeholders have no data and cannot be dragged.
    if (!node || !HasNodeData(node))
        return;
    // The press that began the drag also selected the node; without the skip its default functions
    // would open during the drag.
    SkipNextAutoOpen();
    auto* drag = new QDrag(this);
    drag->setMimeData(DragMime(SideBarItemFor(node)));
    if (!node->icon(0).isNull())
        drag->setPixmap(node->icon(0).pixmap(16, 16));
    // exec returns only when the drag has ended. Copy is chosen whenever it is offered, so that
    // dropping a node elsewhere does not count as moving it out of the tree.
    drag->exec(actions & Qt::CopyAction ? Qt::CopyAction : actions);
}

void TDockingTreeView::ShowNodeInfo()
{
    QTreeWidgetItem* node = currentItem();
    if (!node)
        return;
    TNodeInfoView view(g_host ? g_host->HostWindow() : window());
    view.ShowNode(this, node);
    view.exec();
}

// Has to run before trees are asked for through the creator, or they will not be of this class.
void RegisterDockingTreeView()
{
    SetTreeViewCreator([](QWidget* parent) -> TTreeViewBase* { return new TDockingTreeView(parent); });
}

} // namespace qav
