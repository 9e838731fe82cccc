#pragma once
// Built-ins that compiled expressions may hold as nodes of their own.
//
// A built-in qualifies when the interpreter can run it from its argument values alone: it is
// read as "NAME(arg, ...)" with between Min and Max expression arguments (or as NAME alone,
// without an argument list), runs no script code, changes nothing a script can see and
// answers a plain value computed from the argument values. The parser reads such a built-in
// exactly so, and under a skip it only reads its arguments, so a compiled node whose argument
// count fits (checked when it compiles) raises no error the parser would not, and the parser
// still reads every other count.
#include "script/scriptvalue.h"
#include <cstdint>

namespace qav {

// The argument values of a built-in, in order.
struct BuiltinArgs {
    const ScriptValue* values = nullptr;
    int count = 0;
    int size() const { return count; }
    const ScriptValue& operator[](int i) const { return values[i]; }
};

using BuiltinValueFn = ScriptValue (*)(const BuiltinArgs& args);

struct BuiltinForm {
    int Min = 1;          // arguments at least (>= 1 with an argument list)
    int Max = 1;          // arguments at most
    bool Paren = true;    // false: NAME alone, no argument list read
    BuiltinValueFn Value = nullptr;
};

// The value form of a keyword's built-in, nullptr when it has none (or none is registered).
const BuiltinForm* FindBuiltinForm(std::uint8_t code);
// Changes with every registration: a compiled node holds the form of the generation it was
// compiled in.
quint64 BuiltinGeneration();

} // namespace qav
