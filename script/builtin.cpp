/*
 * Keeps the built-in functions and their value forms in two tables indexed by keyword code, with a
 * counter that tells compiled expressions when a form they hold may be stale. Registering and
 * clearing write the tables; the Find functions only read them. The remaining helpers move the
 * interpreter's cursor or wrap values for the built-ins. The tables have no lock.
 */
#include "script/builtin.h"

namespace qav {

namespace {
// One slot for each possible uint8_t code, so a lookup cannot run past the end.
BuiltinFn gBuiltins[256] = {};
BuiltinForm gForms[256] = {};
quint64 gGeneration = 0;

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

bool RegisterBuiltin(const QString& keyword, BuiltinFn fn, const BuiltinForm* form)
{
    const std::uint8_t code = TFuncInfo::KeywordCode(UpperName(keyword));
    if (code < 12 || IsOwnKeyword(code))
        return false;
    // Only a form with an argument list of one argument at least reads as the parser does
    // (the parser always reads a first argument after "(").
    const bool valid = form && fn && form->Value && (!form->Paren || (form->Min >= 1 && form->Max >= form->Min));
    // A form that fails the check does not fail the registration: fn is stored and FindBuiltinForm
    // answers nullptr for the code.
    const BuiltinForm f = valid ? *form : BuiltinForm{0, 0, true, nullptr};
    const BuiltinForm& old = gForms[code];
    // The same registration again leaves compiled forms as they are.
    if (gBuiltins[code] == fn && old.Value == f.Value && old.Min == f.Min && old.Max == f.Max && old.Paren == f.Paren)
        return true;
    gBuiltins[code] = fn;
    gForms[code] = f;
    ++gGeneration;
    return true;
}

BuiltinFn FindBuiltin(std::uint8_t code) { return gBuiltins[code]; }

const BuiltinForm* FindBuiltinForm(std::uint8_t code) { return gForms[code].Value ? &gForms[code] : nullptr; }

quint64 BuiltinGeneration() { return gGeneration; }

void ClearBuiltins()
{
    for (auto& f : gBuiltins)
        f = nullptr;
    for (auto& f : gForms)
        f = BuiltinForm{0, 0, true, nullptr};
    ++gGeneration;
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
    // The text is taken before NextToken, which moves the cursor off this lexem.
    const QString name = in.TokenText();
    in.NextToken();
    return name;
}

TQAVVar* NewResult(const ScriptValue& v) { return new TQAVVar(v); }

TQAVObject* WriteResult(TInterpretator& in, TQAVObject* obj, const ScriptValue& v)
{
    // Under a skip the object goes back unwritten, and no temporary is made.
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
