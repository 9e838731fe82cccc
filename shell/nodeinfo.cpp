#include "shell/nodeinfo.h"

#include "core/datamodule.h"
#include "core/db/directdb.h"
#include "script/components.h"
#include "script/interpreterr.h"
#include "script/treeviewbase.h"

#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <memory>

namespace qav {

TNodeInfoView::TNodeInfoView(QWidget* parent) : QDialog(parent), FTable(new QStandardItemModel(0, 4, this))
{
    setObjectName(QStringLiteral("NodeInfoView"));
    setWindowTitle(QStringLiteral("NodeInfoView"));
    resize(720, 400);
    FTable->setObjectName(QStringLiteral("rsNodeInfo"));
    FTable->setHorizontalHeaderLabels({QStringLiteral("Tune Id"), QStringLiteral("Tune SQL Statement"),
                                       QStringLiteral("Runtime SQL Statement"), QStringLiteral("Parameters")});
    FGrid = new QTableView(this);
    FGrid->setObjectName(QStringLiteral("grNodeInfo"));
    FGrid->setModel(FTable);
    FGrid->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    FGrid->setSortingEnabled(true);
    FGrid->setWordWrap(true);
    FGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FGrid->horizontalHeader()->setStretchLastSection(true);
    FGrid->setColumnWidth(0, 90);
    FGrid->setColumnWidth(1, 230);
    FGrid->setColumnWidth(2, 230);
    FGrid->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FGrid);
    // Esc closes the window: QDialog's own key handling rejects it.
}

QString TNodeInfoView::TuneSqlText(const QString& nodeId)
{
    if (!ADOConnection())
        return QString();
    std::unique_ptr<TTranslateQuery> q(CreateTranslateQuery(nullptr));
    q->SetName(QStringLiteral("NodeInfoQuery"));
    q->SQL().SetText(QStringLiteral("select us.sql_text from qav_nodes n, qav_sql_refs usr, qav_sqls us "
                                    "where n.node_id = :NODE_ID and usr.node_id = n.node_id "
                                    "and usr.sql_id = us.sql_id and us.sql_type = :SQL_TYPE"));
    q->ParamByName(QStringLiteral("NODE_ID"))->SetAsString(nodeId);
    q->ParamByName(QStringLiteral("SQL_TYPE"))->SetAsString(DM() ? DM()->DatabaseType : DatabaseType());
    q->Open();
    QString text;
    for (q->First(); !q->Eof(); q->Next())
        text = q->Fields(0)->AsString(); // the last row read
    return text;
}

void TNodeInfoView::ShowNode(TTreeViewBase* tree, QTreeWidgetItem* node)
{
    FGrid->setSortingEnabled(false);
    FTable->removeRows(0, FTable->rowCount());
    for (QTreeWidgetItem* n = node; n; n = n->parent()) {
        if (!TTreeViewBase::HasNodeData(n))
            continue;
        QString tuneId = TTreeViewBase::NodeTuneId(n);
        if (tuneId.isEmpty() && tree)
            tuneId = tree->TuneNodeId;
        const QString sql = TuneSqlText(tuneId);
        QString runtime;
        if (!sql.isEmpty()) {
            try {
                TQAVList::ExpandNodeMacros(nullptr, sql, runtime, n->parent(),
                                           n->parent() ? &TTreeViewBase::NodeParamLookup : nullptr);
            } catch (const EScriptError& e) {
                runtime = e.Message();
            }
        }
        QString params;
        for (const ParamPair& p : TTreeViewBase::NodeParams(n))
            params += QChar(ParamSeparator) + p.name + QStringLiteral(" = ") + p.value + QStringLiteral("\r\n");
        QList<QStandardItem*> row;
        for (const QString& t : {tuneId, sql, runtime, params}) {
            auto* item = new QStandardItem(t);
            item->setEditable(false);
            row << item;
        }
        FTable->appendRow(row);
    }
    // Rows stay in node order until the user sorts by a column.
    FGrid->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    FGrid->setSortingEnabled(true);
    FGrid->resizeRowsToContents();
    if (FTable->rowCount() > 0)
        FGrid->setCurrentIndex(FTable->index(0, 0));
}

} // namespace qav
