#pragma once
// The report layer's view of a dataset: a small named object bound to one dataset, which
// reports find by name among the components of a window ("_" + the dataset's name).
#include "core/db/dataset.h"
#include <QObject>
#include <QPointer>

namespace qav {

class TfrDBDataSet : public QObject {
    Q_OBJECT
public:
    explicit TfrDBDataSet(QObject* owner = nullptr) : QObject(owner) {}
    QString Name() const { return objectName(); }
    void SetName(const QString& n) { setObjectName(n); }
    // nullptr once the dataset is gone.
    TDataSet* DataSet() const { return m_dataSet.data(); }
    void SetDataSet(TDataSet* ds) { m_dataSet = ds; }
    // The report dataset of that name among owner's children; nullptr when there is none.
    static TfrDBDataSet* Find(QObject* owner, const QString& name);

private:
    QPointer<TDataSet> m_dataSet;
};

} // namespace qav
