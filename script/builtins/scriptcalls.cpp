// The built-ins that run script code of their own: a function by its computed name, another
// module's MAIN, and a text run as a macro.
#include "script/builtins/scriptcalls.h"

#include "script/builtin.h"
#include "script/scriptruntime.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace qav {

namespace {

// The modules whose MAIN an INCLUDE is running now, per interpreter: a library that
// includes itself (directly or round a cycle) ends with a script error instead of
// recursing until the nesting limit.
struct ActiveInclude {
    const TInterpretator* interp;
    int moduleId;
};
thread_local std::vector<ActiveInclude> gActiveIncludes;

struct IncludeEntry {
    explicit IncludeEntry(const TInterpretator* in, int id) { gActiveIncludes.push_back({in, id}); }
    ~IncludeEntry() { gActiveIncludes.pop_back(); }
    IncludeEntry(const IncludeEntry&) = delete;
    IncludeEntry& operator=(const IncludeEntry&) = delete;
};

bool IncludeActive(const TInterpretator* in, int id)
{
    return std::any_of(gActiveIncludes.begin(), gActiveIncludes.end(),
                       [&](const ActiveInclude& a) { return a.interp == in && a.moduleId == id; });
}

// FUNCBYNAME(function [, argument ...]): the arguments go by value and by position, each a
// new unnamed variable.
TQAVObject* biFuncByName(TInterpretator& in)
{
    OpenParen(in);
    const ScriptValue name = in.TakeValue(in.ParseExpression());
    std::vector<std::unique_ptr<TQAVVar>> values;
    while (in.TokenIs(QLatin1Char(','))) {
        const ScriptValue v = in.TakeValue(in.ParseExpression());
        if (!in.Skipping())
            values.push_back(std::make_unique<TQAVVar>(v));
    }
    RequireClose(in);
    if (in.Skipping())
        return nullptr;
    TQAVList args(false, QString(), nullptr);
    for (const auto& v : values)
        args.AddPositional(v.get());
    return in.CallFunction(name.toString(), -1, values.empty() ? nullptr : &args);
}

// INCLUDE(module); runs that module's MAIN in this interpreter, in its module scope.
TQAVObject* biInclude(TInterpretator& in)
{
    OpenParen(in);
    const ScriptValue name = in.TakeValue(in.ParseExpression());
    RequireClose(in);
    in.NextToken();
    in.ExpectSemicolon();
    if (in.Skipping())
        return nullptr;
    IModuleSource* source = in.Runtime().Source;
    if (!source)
        throw EModuleError(QStringLiteral("Unknown Module"));
    const int id = source->GetModuleId(UpperName(name.toString()));
    if (IncludeActive(&in, id))
        InterpretErrorMsg(0, QStringLiteral("Cyclic INCLUDE: module ") + QString::number(id) +
                                 QStringLiteral(" includes itself"), &in);
    IncludeEntry entry(&in, id);
    delete in.CallFunction(QStringLiteral("MAIN"), id, nullptr);
    return nullptr;
}

// RUNMACRO(text): text is a block; its lexems are those of a function without module
// functions (a name written with "(" is a method call), run under the current scope.
TQAVObject* biRunMacro(TInterpretator& in)
{
    OpenParen(in);
    const ScriptValue text = in.TakeValue(in.ParseExpression());
    RequireClose(in);
    if (in.Skipping())
        return nullptr;
    TFuncInfo macro(QStringLiteral("RunMacro"), nullptr, 0);
    int line = in.Line();
    macro.Tokenize(text.toString(), line);
    ScriptValue result;
    in.Evaluate(macro.Tokens, 0, result);
    return NewResult(result);
}

} // namespace

void RegisterScriptCallBuiltins()
{
    RegisterBuiltin(QStringLiteral("FUNCBYNAME"), biFuncByName);
    RegisterBuiltin(QStringLiteral("INCLUDE"), biInclude);
    RegisterBuiltin(QStringLiteral("RUNMACRO"), biRunMacro);
}

} // namespace qav
