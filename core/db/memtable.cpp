#include "core/db/memtable.h"

namespace qav {

TMemTable::TMemTable(QObject* owner) : TDataSet(owner)
{
    m_recId = AddField(QStringLiteral("RecId"), ftInteger, 0, fkCalculated);
    m_recId->SetVisible(false);
}

void TMemTable::InternalCalcFields(Row& row)
{
    // The record's own number: fixed at its creation, unique in the table.
    if (m_recId && m_recId->DataSet() == this && m_recId->slot() >= 0 && m_recId->slot() < row.v.size())
        row.v[m_recId->slot()] = QVariant(row.id);
}

} // namespace qav
