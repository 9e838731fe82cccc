#pragma once
// The metadata behind a navigation node, for designers: the node and each ancestor with its
// type, the type's SQL text as stored and as it runs, and the node's parameters.
#include <QDialog>

class QStandardItemModel;
class QTableView;
class QTreeWidgetItem;

namespace qav {

class TTreeViewBase;

class TNodeInfoView : public QDialog {
    Q_OBJECT
public:
    explicit TNodeInfoView(QWidget* parent = nullptr);
    // One row per node from node up to the top level (nodes without data are passed over).
    void ShowNode(TTreeViewBase* tree, QTreeWidgetItem* node);
    QStandardItemModel* Table() const { return FTable; }
    QTableView* Grid() const { return FGrid; }
    // The type's SQL text for the command line's database type; empty when there is none.
    static QString TuneSqlText(const QString& nodeId);

private:
    QStandardItemModel* FTable;
    QTableView* FGrid;
};

} // namespace qav
