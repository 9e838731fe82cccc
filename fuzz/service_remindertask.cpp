// Arbitrary task descriptions: parsed or refused, and the next monthly date of whatever
// parsed is a real date after today or none.
#include "service/providers/reminderprovider.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto d = qav::parseTaskDescription(text);
    if (!d)
        return 0;
    const QDate today(2026, 12, 31);
    const auto next = qav::nextMonthlyDate(d->trigger.day, d->trigger.months, today);
    if (next && (!next->isValid() || *next <= today || next->day() != int(d->trigger.day)))
        __builtin_trap();
    return 0;
}
