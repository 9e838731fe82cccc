/*
 * Finds a report dataset by name, ignoring case, among an owner's direct children; the first match
 * wins.
 */
#include "core/report/reportdataset.h"

namespace qav {

TfrDBDataSet* TfrDBDataSet::Find(QObject* owner, const QString& name)
{
    if (!owner)
        return nullptr;
    for (QObject* c : owner->children())
        if (auto* r = qobject_cast<TfrDBDataSet*>(c); r && r->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return r;
    return nullptr;
}

} // namespace qav
