#include "core/db/memtable.h"

namespace qav {

TMemTable::TMemTable(QObject* owner) : TDataSet(owner)
{
    // The record's own number: fixed at its creation, unique in the table.
    m_recId = AddField(QStringLiteral("RecId"), ftInteger, 0, fkCalculated);
    m_recId->SetVisible(false);
    SetRecordNumberField(m_recId);
}

} // namespace qav
