// INI files with arbitrary content: every reader answers, and a write reads back.
#include "fuzz/fuzztemp.h"
#include "core/inifile.h"
#include "core/paths.h"

#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>

// Stores the input as a scratch file, looks up every key the reader lists, then makes one write
// from the input's first line and reads it back through a second IniFile. The path is fixed once
// per process and the file truncated each time, so no input sees the content of the one before.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString name = [] {
        return fuzzScratchPath(QStringLiteral("fuzz_core_ini.ini"));
    }();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        // The block closes the file, so the bytes are flushed before IniFile opens it by name.
        QFile f(name);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(bytes);
    }
    qav::IniFile ini(name);
    for (const QString& section : ini.sections()) {
        for (const QString& key : ini.keys(section)) {
            if (!ini.valueExists(section, key))
                __builtin_trap();
            ini.readString(section, key);
            ini.readInteger(section, key, 0);
            ini.readBool(section, key, false);
        }
        ini.sectionValues(section);
    }
    // The first line of the input as section, key and value of a write.
    const qsizetype nl = bytes.indexOf('\n');
    const QString text = QString::fromUtf8(nl < 0 ? bytes : bytes.left(nl));
    // "s|k|a|b" gives section s, key k and value "a|b"; parts that are not there come out empty.
    const QString section = text.section(QLatin1Char('|'), 0, 0);
    const QString key = text.section(QLatin1Char('|'), 1, 1);
    const QString value = text.section(QLatin1Char('|'), 2);
    const int sectionsBefore = int(ini.sections().size());
    if (ini.writeString(section, key, value)) {
        qav::IniFile back(name);
        // The default differs from an empty text, so a lost key does not pass for an empty value.
        // Blanks around the value are not expected to survive.
        if (back.readString(section, key, QStringLiteral("\x01missing")) != value.trimmed())
            __builtin_trap();
        if (back.sections().size() > sectionsBefore + 1)
            __builtin_trap();
    }
    return 0;
}
