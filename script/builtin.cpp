#include "script/builtin.h"

namespace qav {

namespace {
BuiltinFn gBuiltins[256] = {};

bool IsOwnKeyword(std::uint8_t code)
{
    switch (code) {
    case 4: case 7: case 8: case 9: case kwPrint: case kwIf: case kwThen: case kwElse: case kwWhile:
    case kwDo: case kwClose: case kwExit: case 31: case kwNull: case kwStop: case kwCloseProgram:
        return true;
    default:
        return false;
    }
}
} // namespace

bool RegisterBuiltin(const QString& keyword, BuiltinFn fn)
{
    const std::uint8_t code = TFuncInfo::KeywordCode(UpperName(keyword));
    if (code < 12 || IsOwnKeyword(code))
        return false;
    gBuiltins[code] = fn;
    return true;
}

BuiltinFn FindBuiltin(std::uint8_t code) { return gBuiltins[code]; }

void ClearBuiltins()
{
    for (auto& f : gBuiltins)
        f = nullptr;
}

void OpenParen(TInterpretator& in)
{
    in.NextToken();
    if (!(in.TokenKind() == lkOperator && in.TokenIs(QLatin1Char('('))))
        in.Error(10);
}

void RequireClose(TInterpretator& in)
{
    if (!(in.TokenKind() == lkOperator && in.TokenIs(QLatin1Char(')'))))
        in.Error(11);
}

QString IdentifierArgument(TInterpretator& in)
{
    in.NextToken();
    if (in.TokenKind() != lkIdentifier)
        in.Error(0);
    const QString name = in.TokenText();
    in.NextToken();
    return name;
}

TQAVVar* NewResult(const ScriptValue& v) { return new TQAVVar(v); }

TQAVObject* WriteResult(TInterpretator& in, TQAVObject* obj, const ScriptValue& v)
{
    if (in.Skipping())
        return obj;
    if (!obj)
        return new TQAVVar(v);
    obj->SetVarValue(v);
    return obj;
}

ScriptValue PeekValue(TQAVObject* obj)
{
    ScriptValue v;
    if (obj)
        obj->GetVarValue(v);
    return v;
}

} // namespace qav
