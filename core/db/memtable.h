#pragma once
// The in-memory table the memory datasets of the scripts keep their records in: a dataset of
// its own records whose first field is the hidden, calculated record number RecId.
#include "core/db/dataset.h"

namespace qav {

class TMemTable : public TDataSet {
    Q_OBJECT
public:
    explicit TMemTable(QObject* owner = nullptr);

    // The record-number field a fresh table starts with (nullptr once the fields were cleared).
    TField* RecIdField() const { return m_recId; }
    // The field the table keeps its records ordered by ("" for the order of appending).
    QString SortedField() const { return SortFields(); }
    void SetSortedField(const QString& name) { SetSortFields(name); }

private:
    QPointer<TField> m_recId;
};

} // namespace qav
