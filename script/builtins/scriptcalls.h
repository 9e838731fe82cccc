#pragma once
// FUNCBYNAME, INCLUDE and RUNMACRO: built-ins that run script code through the interpreter.
namespace qav {

// Registers the three; RegisterStandardBuiltins calls it.
void RegisterScriptCallBuiltins();

} // namespace qav
