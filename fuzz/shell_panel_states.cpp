// Saved panel states from any settings text: load, save and load again give the same states.
#include "fuzz/fuzztemp.h"
#include "core/inifile.h"
#include "core/paths.h"
#include "shell/mvpanel.h"

#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>

namespace {
// Saving trims each of the key's three parts, so a part's outer blanks do not come back.
QString normalKey(const QString& k)
{
    return k.mid(0, 30).trimmed() + QLatin1Char('|') + k.mid(30, 30).trimmed() + QLatin1Char('|')
        + k.mid(60, 30).trimmed();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    static const QString name = [] {
        return fuzzScratchPath(QStringLiteral("fuzz_shell_panel_states.ini"));
    }();
    {
        QFile f(name);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), qsizetype(size));
    }
    qav::IniFile ini(name);
    qav::LoadPanelStates(ini);
    // Only minimised states are written, so only they come back.
    std::map<QString, qav::TPanelState> first;
    for (const auto& [k, s] : qav::PanelStateRegistry().states()) {
        // A part holding "&" can meet the separator "&rz&" across its edge once written
        // (names of modules and panels hold none); such a text proves nothing here.
        if (k.contains(QLatin1Char('&')))
            return 0;
        if (s.minimized)
            first[normalKey(k)] = s;
    }
    if (!qav::SavePanelStates(ini))
        return 0; // a key that cannot be written back (the file keeps it as it was)
    qav::IniFile again(name);
    qav::LoadPanelStates(again);
    std::map<QString, qav::TPanelState> second;
    for (const auto& [k, s] : qav::PanelStateRegistry().states())
        second[normalKey(k)] = s;
    if (first.size() != second.size())
        __builtin_trap();
    for (const auto& [k, s] : first) {
        const auto it = second.find(k);
        if (it == second.end() || !(it->second == s))
            __builtin_trap();
    }
    return 0;
}
