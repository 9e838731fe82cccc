// Feeds the SQL translator arbitrary text: it must answer (translated, passed through or
// refused with its error) without crashing or hanging.
#include "core/sqltran/sqltran.h"
#include "core/sqltran/sqltranfunc.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    qav::tranSettings().logLevel = -1; // no log files
    qav::tranSettings().loaded = true;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    qav::SQLTran t;
    QString sql = text;
    QStringList statements;
    const bool ok = t.TranSQL(sql, statements);
    if (statements.isEmpty())
        __builtin_trap();
    if (!ok && statements.first() != text)
        __builtin_trap();
    QString shown = sql;
    qav::NormalizeSQL(shown);
    return 0;
}
