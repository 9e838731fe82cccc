#pragma once
// The built-in functions of the script language that need no window: text, numbers, dates,
// files, variables and structures, parameter texts, the user options file, the log, unique
// ids and message boxes. RegisterStandardBuiltins() (script/builtin.h) registers them.
#include <QString>

#include <functional>

namespace qav {

// What the built-ins need of the application data module. Unset hooks: the INI built-ins
// raise a script error naming the missing file, WRITETOLOG writes nothing.
struct BuiltinServices {
    // The per-user options INI file of the configuration.
    std::function<QString()> UserOptionsIniFile;
    // The data module's log.
    std::function<void(const QString&)> WriteLog;
};

BuiltinServices& builtinServices();

// Registers only the built-ins of plain values whose answer depends on their arguments alone
// (text, numbers, date conversions; no clock, files or options): RegisterStandardBuiltins
// registers them with the rest.
void RegisterValueBuiltins();

} // namespace qav
