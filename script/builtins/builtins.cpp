// Binding of the window-free built-ins to the interpreter: argument rules, the skip rule,
// R built-ins writing into their first argument, statement built-ins reading their ";".
#include "script/builtins/builtins.h"

#include "core/formatsettings.h"
#include "core/inifile.h"
#include "core/textutils.h"
#include "script/builtin.h"
#include "script/builtins/datefuncs.h"
#include "script/builtins/dialogs.h"
#include "script/builtins/filefuncs.h"
#include "script/builtins/scriptcalls.h"
#include "script/builtins/textfuncs.h"
#include "script/builtins/windowfuncs.h"
#include "script/propbridge.h"
#include "script/scriptruntime.h"

#include <QUuid>
#include <QVarLengthArray>

#include <algorithm>

#include <limits>
#include <memory>
#include <vector>

namespace qav {

// One shared set of host hooks, created on first use. Without UserOptionsIniFile the INI built-ins
// raise a script error; without WriteLog a log line is dropped.
BuiltinServices& builtinServices()
{
    static BuiltinServices services;
    return services;
}

namespace {

// ---- argument reading ----

// Frees a temporary argument object on every way out unless it is handed on.
struct ArgObject {
    TQAVObject* obj = nullptr;
    TQAVWeak live; // obj while later arguments run script code that may free it
    ArgObject() = default;
    ArgObject(const ArgObject&) = delete;
    ArgObject& operator=(const ArgObject&) = delete;
    ~ArgObject()
    {
        // When the watched object has died, obj points to freed memory and must not even be looked
        // at.
        if (!live.dead())
            FreeTemporary(obj);
    }
    // Before more arguments are parsed: a live object held here may be destroyed there.
    void Watch() { live = obj && !obj->GetName().isEmpty() ? obj : nullptr; }
    // After them: a destroyed object counts as none (Empty).
    void Recheck()
    {
        if (live.dead())
            obj = nullptr;
        live = TQAVWeak();
    }
    // Gives the object to the caller and clears obj, so the destructor has nothing left to free.
    // The answer is nullptr when a watched object was destroyed meanwhile.
    TQAVObject* release()
    {
        Recheck();
        TQAVObject* o = obj;
        obj = nullptr;
        return o;
    }
};

// Parses under a raised skip counter for as long as it lives.
struct SkipScope {
    TInterpretator& in;
    // A counter rather than a flag, so that skips nest. The destructor lowers it even when parsing
    // throws.
    explicit SkipScope(TInterpretator& i) : in(i) { ++in.SkipDepth; }
    ~SkipScope() { --in.SkipDepth; }
};

bool atComma(TInterpretator& in)
{
    return in.TokenIs(QLatin1Char(','));
}

// "(" and between min and max expression arguments separated by ","; the cursor ends on the
// ")" (error 11 otherwise). A missing required argument is error 12. With first, the first
// argument's object is kept there (its value is in the list too); the others are taken.
// A built-in's argument values: held inline, as built-ins take a few.
using ArgList = QVarLengthArray<ScriptValue, 4>;

ArgList readArgs(TInterpretator& in, int min, int max, ArgObject* first = nullptr)
{
    OpenParen(in);
    ArgList values;
    // Each ParseExpression steps over the "(" or "," in front of its argument and stops on the
    // lexem behind it. With min 1 and max 3, SUBSTR(s,2) makes two passes and the third finds ")"
    // and breaks. An argument beyond max leaves the cursor on its ",", which RequireClose reports
    // as error 11.
    for (int i = 0; i < max; ++i) {
        if (i > 0 && !atComma(in)) {
            if (i < min)
                in.Error(12);
            break;
        }
        TQAVObject* o = in.ParseExpression();
        if (i == 0 && first) {
            first->obj = o;
            first->Watch();
            // The value is read now, before the later arguments run, while the object itself stays
            // alive for the caller to write into.
            values.push_back(in.Skipping() ? ScriptValue() : PeekValue(o));
        } else {
            values.push_back(in.TakeValue(o));
        }
    }
    // Later arguments may have run script code, so a first object that died there is dropped
    // before anyone uses it.
    if (first)
        first->Recheck();
    RequireClose(in);
    return values;
}

// The ")" was checked; a statement built-in reads past it and its ";".
void endStatement(TInterpretator& in)
{
    // Leaves the ")" first, because ExpectSemicolon looks at the lexem under the cursor.
    in.NextToken();
    in.ExpectSemicolon();
}

// Argument i of an ArgList or BuiltinArgs; Empty past the last.
template <class Args>
const ScriptValue& arg(const Args& a, std::size_t i)
{
    // Static because a reference is returned; a local Empty would be gone by the time the caller
    // reads it.
    static const ScriptValue empty{};
    return i < std::size_t(a.size()) ? a[int(i)] : empty;
}

QString text(const ScriptValue& v)
{
    return v.toString();
}

// An R built-in: compute answers the new value from the argument values; it is written into
// the first argument's object.
TQAVObject* rewriting(TInterpretator& in, int min, int max, BuiltinValueFn compute)
{
    ArgObject first;
    // The holder is declared before reading starts, so an error in a later argument or in compute
    // still frees a temporary first argument.
    const ArgList a = readArgs(in, min, max, &first);
    if (in.Skipping())
        return nullptr;
    const ScriptValue v = compute(BuiltinArgs{a.constData(), int(a.size())});
    // When the first argument had no object, or lost it, release answers nullptr and WriteResult
    // makes a new variable.
    return WriteResult(in, first.release(), v);
}

// A built-in of plain values (builtinform.h): its reading as the parser reads it, and the
// form compiled expressions run it by. Its first argument, which it rewrites, is always a
// temporary there, as compiled arguments are values.
template <int Min, int Max, BuiltinValueFn Compute>
struct Rewriting {
    // The limits and the function are template parameters, so Fn needs no captured state and fits
    // the plain BuiltinFn pointer. Fn and Form share them and cannot drift apart.
    static TQAVObject* Fn(TInterpretator& in) { return rewriting(in, Min, Max, Compute); }
    static constexpr BuiltinForm Form{Min, Max, true, Compute};
};

// A built-in of a plain value read as its keyword alone.
template <BuiltinValueFn Compute>
struct Bare {
    // No lexem is read, so the cursor stays on the keyword, which is this built-in's last lexem.
    static TQAVObject* Fn(TInterpretator& in) { return in.Skipping() ? nullptr : NewResult(Compute(BuiltinArgs{})); }
    static constexpr BuiltinForm Form{0, 0, false, Compute};
};

template <class Compute>
TQAVObject* valued(TInterpretator& in, int min, int max, Compute compute)
{
    // Unlike rewriting, no object is kept here: the arguments are taken as values and the result
    // is a new variable.
    const ArgList a = readArgs(in, min, max);
    if (in.Skipping())
        return nullptr;
    return NewResult(compute(a));
}

template <class Act>
TQAVObject* statement(TInterpretator& in, int min, int max, Act act)
{
    const ArgList a = readArgs(in, min, max);
    endStatement(in);
    // The action runs only after ")" and ";" have been checked, so a statement with a syntax error
    // there changes nothing. Act sees the values alone, and a skipped statement is read but not
    // carried out.
    if (!in.Skipping())
        act(a);
    return nullptr;
}

qint64 toCount(const ScriptValue& v)
{
    return v.toInt();
}

// ---- text ----

ScriptValue cStr(const BuiltinArgs& a)
{
    const ScriptValue& x = arg(a, 0);
    // Empty and Null become an empty text here instead of being converted to a number.
    if (x.isEmptyOrNull())
        return ScriptValue(QString());
    const qint64 w = a.size() > 1 ? arg(a, 1).toInt() : 0;
    const qint64 d = a.size() > 2 ? arg(a, 2).toInt() : 0;
    // Both numbers are limited before they are narrowed to int: a width of -5 becomes 0, and 30
    // decimals become 18.
    return ScriptValue(StrFixed(x.toFloat(), int(qBound<qint64>(0LL, w, 65536LL)), int(qBound<qint64>(0LL, d, 18LL))));
}

ScriptValue cSubstr(const BuiltinArgs& a)
{
    const qint64 from = a.size() > 1 ? arg(a, 1).toInt() : 1;
    // -1 marks a missing count, so a negative count from the script is raised to 0 and cannot be
    // mistaken for it.
    const qint64 count = a.size() > 2 ? qMax<qint64>(0, arg(a, 2).toInt()) : -1;
    return ScriptValue(SubStr(text(arg(a, 0)), from, count));
}

ScriptValue cTrimLeft(const BuiltinArgs& a)
{
    return ScriptValue(StrTrimLeft(text(arg(a, 0))));
}

ScriptValue cTrimRight(const BuiltinArgs& a)
{
    return ScriptValue(StrTrimRight(text(arg(a, 0))));
}

ScriptValue cTrim(const BuiltinArgs& a)
{
    return ScriptValue(StrTrim(text(arg(a, 0))));
}

ScriptValue cUpper(const BuiltinArgs& a)
{
    return ScriptValue(StrUpperCase(text(arg(a, 0))));
}

ScriptValue cLower(const BuiltinArgs& a)
{
    return ScriptValue(StrLowerCase(text(arg(a, 0))));
}

ScriptValue cReplace(const BuiltinArgs& a)
{
    // The fourth and fifth arguments are optional switches, and both are off when left out.
    const bool all = a.size() > 3 && arg(a, 3).toBool();
    const bool nocase = a.size() > 4 && arg(a, 4).toBool();
    return ScriptValue(StrReplace(text(arg(a, 0)), text(arg(a, 1)), text(arg(a, 2)), all, nocase));
}

// Texts above this length are refused rather than exhausting memory.
constexpr qint64 kMaxTextLength = qint64(1) << 28;

ScriptValue cMake(const BuiltinArgs& a)
{
    const ScriptValue& s = arg(a, 0);
    const qint64 n = toCount(arg(a, 1));
    // Zero and negative counts also answer the value unchanged, not an empty text.
    if (n <= 1)
        return s;
    if (s.isString()) {
        if (s.rawString().size() * n > kMaxTextLength)
            throw EVariantError(QStringLiteral("Out of memory"));
        return ScriptValue(s.rawString().repeated(n));
    }
    // n-fold Variant addition, by doubling so that large counts stay quick.
    ScriptValue result, power = s;
    // The first set bit copies power instead of adding it to an Empty result, so the start value
    // has no influence on the sum.
    bool have = false;
    // The bits of n choose which doublings are added. For s = 3 and n = 5, the result starts as 3,
    // power grows to 6 and 12, and the last bit gives 3 + 12 = 15.
    for (qint64 k = n; k > 0; k >>= 1) {
        if (k & 1) {
            result = have ? ScriptValue::Add(result, power) : power;
            have = true;
        }
        // The doubling after the last bit would go unused and could fail on a large value, so it
        // is left out.
        if (k > 1)
            power = ScriptValue::Add(power, power);
    }
    return result;
}

ScriptValue cLength(const BuiltinArgs& a)
{
    const ScriptValue& v = arg(a, 0);
    // A string is measured directly; other values are measured by their text, so the number 125
    // has length 3.
    return ScriptValue(qint64(v.isString() ? v.rawString().size() : text(v).size()));
}

ScriptValue cPos(const BuiltinArgs& a)
{
    // The registration allows a single argument, and with nothing to compare the answer is 0.
    if (a.size() < 2)
        return ScriptValue(qint64(0));
    const qint64 from = a.size() > 2 ? arg(a, 2).toInt() : 1;
    // As in cSubstr, -1 is kept for a count that was not given.
    const qint64 count = a.size() > 3 ? qMax<qint64>(0, arg(a, 3).toInt()) : -1;
    return ScriptValue(StrPos(text(arg(a, 0)), text(arg(a, 1)), from, count));
}

ScriptValue cChr(const BuiltinArgs& a)
{
    return ScriptValue(StrChr(arg(a, 0).toInt()));
}

// ---- numbers ----

ScriptValue cRound(const BuiltinArgs& a)
{
    const double x = arg(a, 0).toFloat();
    const qint64 n = a.size() > 1 ? arg(a, 1).toInt() : 0;
    // Only a positive digit count keeps a fraction, and it is capped at 400 before narrowing to
    // int. Zero, negative or missing counts answer a whole number, so -1 does not round to tens.
    if (n > 0)
        return ScriptValue(RoundToDigits(x, int(qMin<qint64>(n, 400))));
    return ScriptValue(qint64(RoundTo32(x)));
}

ScriptValue cTickCount(const BuiltinArgs&)
{
    return ScriptValue(qint64(TickCount()));
}

ScriptValue cDecimalSeparator(const BuiltinArgs&)
{
    return ScriptValue(QString(ScriptFormat::DecimalSeparator()));
}

// ---- dates ----

ScriptValue cDate(const BuiltinArgs&)
{
    return ScriptValue::Date(DateToday());
}

ScriptValue cTime(const BuiltinArgs&)
{
    return ScriptValue::Date(TimeOfDay());
}

ScriptValue cTimestamp(const BuiltinArgs&)
{
    return ScriptValue::Date(NowDateTime());
}

ScriptValue cStrDate(const BuiltinArgs& a)
{
    return ScriptValue::Date(StrToDate(text(arg(a, 0))));
}

ScriptValue cStrTime(const BuiltinArgs& a)
{
    return ScriptValue::Date(StrToTime(text(arg(a, 0))));
}

ScriptValue cStrDateTime(const BuiltinArgs& a)
{
    return ScriptValue::Date(StrToDateTime(text(arg(a, 0))));
}

ScriptValue cDateToStr(const BuiltinArgs& a)
{
    // The format comes first. Without a second argument the current moment is formatted, which
    // makes this form depend on the clock.
    const double d = a.size() > 1 ? arg(a, 1).toDate() : NowDateTime();
    return ScriptValue(FormatDateTime(text(arg(a, 0)), d));
}

ScriptValue cStrToDate(const BuiltinArgs& a)
{
    const QString format = a.size() > 1 ? text(arg(a, 1)) : QString();
    return ScriptValue::Date(StrToDateTimeFmt(text(arg(a, 0)), format));
}

// ---- files ----

TQAVObject* biFileSize(TInterpretator& in)
{
    return valued(in, 1, 1, [](const auto& a) { return ScriptValue(FileSize(text(arg(a, 0)))); });
}

TQAVObject* biFileDate(TInterpretator& in)
{
    return valued(in, 1, 1, [](const auto& a) { return ScriptValue::Date(FileDate(text(arg(a, 0)))); });
}

TQAVObject* biFileExist(TInterpretator& in)
{
    return valued(in, 1, 1, [](const auto& a) { return ScriptValue::Boolean(FileExist(text(arg(a, 0)))); });
}

TQAVObject* biTempDir(TInterpretator& in)
{
    // GETTEMPDIR takes no argument list, so there is nothing to read before the skip check and the
    // cursor stays on the keyword.
    if (in.Skipping())
        return nullptr;
    const QString dir = TempDir();
    if (dir.isEmpty())
        RaiseInterpretError(QStringLiteral("The temporary directory cannot be used"));
    return NewResult(ScriptValue(dir));
}

TQAVObject* biFileDelete(TInterpretator& in)
{
    // A file that cannot be deleted ends the deleting quietly.
    return statement(in, 1, 1, [](const auto& a) { FileDelete(text(arg(a, 0))); });
}

// FILECOPY and FILERENAME: the lexem behind the source must be the "," (error 0).
TQAVObject* copyOrMove(TInterpretator& in, bool move)
{
    OpenParen(in);
    const ScriptValue source = in.TakeValue(in.ParseExpression());
    if (in.TokenKind() != lkOperator || !atComma(in))
        in.Error(0);
    const ScriptValue destination = in.TakeValue(in.ParseExpression());
    ScriptValue clear;
    // The optional arguments nest: the fourth is looked for only behind a third. The fourth is
    // still evaluated, and its value is dropped.
    if (atComma(in)) {
        clear = in.TakeValue(in.ParseExpression());
        if (atComma(in))
            in.TakeValue(in.ParseExpression()); // quiet: there are no shell dialogs to leave out
    }
    RequireClose(in);
    endStatement(in);
    if (in.Skipping())
        return nullptr;
    // The file function reports failure through its result and fills the text, which is then
    // raised as a script error. The whole statement has been read by this point.
    QString error;
    const bool ok = move ? FileRename(text(source), text(destination), clear.toBool(), &error)
                         : FileCopy(text(source), text(destination), clear.toBool(), &error);
    if (!ok)
        RaiseInterpretError(error);
    return nullptr;
}

TQAVObject* biFileCopy(TInterpretator& in)
{
    return copyOrMove(in, false);
}

TQAVObject* biFileRename(TInterpretator& in)
{
    return copyOrMove(in, true);
}

// ---- variables and structures ----

// Every scope in which a reference to a destroyed object may stand: the scope of every
// running call (the callers' function scopes too), each interpreter's current and module
// scope, GLOBALVARS.
std::vector<TQAVList*> reachableScopes(TInterpretator& in)
{
    std::vector<TQAVList*> lists;
    auto add = [&](TQAVList* l) {
        // Walks outward through the parents. Chains usually meet in the same outer lists, so each
        // list is entered once; a null start adds nothing.
        for (; l; l = l->Parent())
            if (std::find(lists.begin(), lists.end(), l) == lists.end())
                lists.push_back(l);
    };
    add(in.Scope());
    add(in.ModuleScope());
    for (const TScriptRuntime::CallFrame& frame : in.Runtime().CallFrames)
        add(frame.Scope);
    // Interpreters other than the calling one are covered too, as a reference may stand in their
    // current or module scope.
    for (TInterpretator* other : in.Runtime().Interpreters) {
        add(other->Scope());
        add(other->ModuleScope());
    }
    add(TQAVList::GlobalVars());
    return lists;
}

// VARBYNAME(text): the object the text names, itself (assignable). "NAME(a,b)" calls the
// member NAME with the text arguments a and b; a member written behind the ")" (".FIELD",
// a number lexem to the lexer) belongs to the name.
TQAVObject* biVarByName(TInterpretator& in)
{
    OpenParen(in);
    QString name = in.TakeValue(in.ParseExpression()).toString();
    RequireClose(in);
    // The lexem is only peeked at, and consumed when it starts with a dot. Otherwise the cursor
    // must stay on ")", where the interpreter expects it.
    const TLexem& next = in.PeekToken();
    if (next.Kind != lkEnd && next.Text.startsWith(QLatin1Char('.'))) {
        in.NextToken();
        name += in.TokenText();
    }
    // Checked after the dotted part is consumed, since a skipped call has to leave the cursor in
    // the same place as an executed one.
    if (in.Skipping())
        return nullptr;
    const int open = name.indexOf(QLatin1Char('('));
    if (open < 0)
        return in.Scope()->GetMember(UpperName(name), nullptr);
    int close = name.lastIndexOf(QLatin1Char(')'));
    // Covers a missing ")" and one standing before the "(": the arguments then run to the end of
    // the text.
    if (close < open)
        close = name.size();
    const QString member = name.left(open);
    std::vector<std::unique_ptr<TQAVVar>> owned;
    TObjectList args;
    // In "ITEM(a,b)" open is 4 and close is 8, so mid(5, 3) gives "a,b" and two text arguments.
    // Empty pieces are dropped, so "F(a,,b)" passes two as well.
    for (const QString& piece : name.mid(open + 1, close - open - 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        owned.push_back(std::make_unique<TQAVVar>(ScriptValue(piece)));
        args.push_back(owned.back().get());
    }
    TQAVObject* result = in.Scope()->GetMember(UpperName(member), &args);
    // The member may answer one of the arguments itself. That one is released to the caller, while
    // the others are freed when owned goes out of scope.
    for (auto& o : owned)
        if (o.get() == result)
            o.release();
    return result;
}

TQAVObject* biIsVarExists(TInterpretator& in)
{
    OpenParen(in);
    const QString name = IdentifierArgument(in);
    // -2 stands for any kind and is the default when the second argument is missing.
    ScriptValue kind(qint64(-2));
    if (atComma(in))
        kind = in.TakeValue(in.ParseExpression());
    RequireClose(in);
    if (in.Skipping())
        return nullptr;
    // GetMember may answer a temporary; the holder frees it once its kind has been compared.
    ArgObject found;
    found.obj = in.Scope()->GetMember(UpperName(name), nullptr);
    bool exists = found.obj != nullptr;
    const qint64 k = kind.toInt();
    if (exists && k != -2)
        exists = found.obj->GetKind() == k;
    return NewResult(ScriptValue::Boolean(exists));
}

TQAVObject* biDestroy(TInterpretator& in)
{
    OpenParen(in);
    const QString name = IdentifierArgument(in);
    RequireClose(in);
    if (in.Skipping())
        return nullptr;
    QString rest, first;
    SplitDottedName(UpperName(name), rest, first);
    // The search starts in the module scope, not in the scope of the running function.
    TQAVList* list = in.ModuleScope();
    const bool global = first == QLatin1String("GLOBALVARS");
    if (global) {
        list = TQAVList::GlobalVars();
        QString more;
        // For "GLOBALVARS.X" the first split leaves X in rest, and this second one moves it into
        // first for the lookup below.
        SplitDottedName(rest, more, first);
    }
    const int index = list && !first.isEmpty() ? list->IndexOf(first) : -1;
    TQAVObject* obj = index >= 0 ? list->GetItem(index) : nullptr;
    // An unknown name, an empty slot or a missing list answers False and raises no error.
    if (!obj)
        return NewResult(ScriptValue::Boolean(false));
    // The references go first, from every scope that can hold one (function scopes too).
    for (TQAVList* l : reachableScopes(in))
        l->RemoveRefsTo(obj);
    if (obj->IsComponent()) {
        const PropTarget t = PropTarget::Of(obj);
        // Written while the object is still in its slot. Components whose class lacks the property
        // skip this step.
        if (t.valid() && PropertyBridge::Has(t.meta, QStringLiteral("OwnsComponent")))
            PropertyBridge::Write(t, QStringLiteral("OwnsComponent"), ScriptValue::Boolean(true));
    }
    // Comes last, because the steps above still need obj alive.
    list->SetItem(index, nullptr);
    return NewResult(ScriptValue::Boolean(true));
}

// The list that holds obj under the dotted name: the list a prefix names, GLOBALVARS for
// its prefix, else the scope of the chain that binds the name itself.
TQAVList* ownerOf(TInterpretator& in, const QString& upperName, TQAVObject* obj, QString& key)
{
    // The last dot separates owner and key: "A.B.C" looks for key C in the list that A.B names.
    const int dot = upperName.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        key = upperName.mid(dot + 1);
        const QString prefix = upperName.left(dot);
        TQAVList* owner = prefix == QLatin1String("GLOBALVARS") ? TQAVList::GlobalVars() : nullptr;
        if (!owner) {
            TQAVObject* o = in.Scope()->GetMember(prefix, nullptr);
            owner = o ? o->AsList() : nullptr;
            // The prefix named something that is no list. If that object is a temporary, this is
            // the last place that can free it.
            if (!owner)
                FreeTemporary(o);
        }
        // The entry under the key has to be the very object the caller found; otherwise there is
        // no owner to report and makeStructureOf raises error 26.
        return owner && owner->FindLocal(key) == obj ? owner : nullptr;
    }
    key = upperName;
    // The innermost scope that binds the name decides. If it holds a different object the search
    // ends, as outer entries of that name are hidden by it.
    for (TQAVList* l = in.Scope(); l; l = l->Parent())
        if (TQAVObject* o = l->FindLocal(key))
            return o == obj ? l : nullptr;
    return nullptr;
}

// A plain variable becomes a structure in the list that holds it, with the variable's value
// as its own. The variable itself lives on there as "_Ordinary_" + name, so that references
// to it stay valid.
TQAVList* makeStructureOf(TInterpretator& in, const QString& upperName, TQAVVar* var)
{
    QString key;
    TQAVList* owner = ownerOf(in, upperName, var, key);
    if (!owner)
        in.Error(26);
    // Held by the unique_ptr until it stands in the list, so an error while copying the value does
    // not leak it.
    auto structure = std::make_unique<TQAVList>(true, key, nullptr);
    structure->SetVarValue(var->Value());
    const int index = owner->IndexOf(key);
    const bool owns = owner->OwnObject();
    owner->SetOwnObject(false); // the variable is handed on below, not freed
    owner->SetItem(index, structure.get());
    // Restored right after the swap, so that the list treats its other entries as before.
    owner->SetOwnObject(owns);
    TQAVList* result = structure.release();
    // Renamed before it is added again, because its old key now belongs to the structure: X goes
    // on as "_Ordinary_X".
    var->SetName(QStringLiteral("_Ordinary_") + key);
    // When the list refuses the renamed variable, no list holds it any more. References to it are
    // removed first, and it is deleted only if the list owned it before.
    if (owner->Add(var) < 0) {
        for (TQAVList* l : reachableScopes(in))
            l->RemoveRefsTo(var);
        if (owns)
            delete var;
    }
    return result;
}

TQAVObject* biSetStructParams(TInterpretator& in)
{
    OpenParen(in);
    // The name is read by hand instead of with IdentifierArgument, which would step past it.
    // Errors 25 and 26 below are thus raised with the cursor still on the name.
    in.NextToken();
    if (in.TokenKind() != lkIdentifier)
        in.Error(0);
    const QString name = in.TokenText();
    TQAVList* structure = nullptr;
    if (!in.Skipping()) {
        const QString upper = UpperName(name);
        ArgObject found;
        found.obj = in.Scope()->GetMember(upper, nullptr);
        TQAVObject* obj = found.obj;
        // A variable is converted, an existing list is used as it is, and other objects raise
        // error 26. A name that is not found becomes a new structure in the current scope, but a
        // dotted one raises error 25. This happens before the field and value are parsed, so their
        // expressions already see the structure.
        if (obj && obj->AsVar()) {
            // An unnamed variable is a temporary that stands in no list, so there is no slot in
            // which to put a structure.
            if (obj->GetName().isEmpty())
                in.Error(26);
            structure = makeStructureOf(in, upper, obj->AsVar());
            // The variable now belongs to the list or has been deleted, so the holder must let go
            // of it before its destructor runs.
            found.release();
        } else if (obj && obj->AsList()) {
            structure = obj->AsList();
        } else if (obj) {
            in.Error(26);
        } else if (upper.contains(QLatin1Char('.'))) {
            in.Error(25);
        } else {
            auto s = std::make_unique<TQAVList>(true, upper, nullptr);
            if (in.Scope()->Add(s.get()) < 0)
                in.Error(26);
            // Released only after the scope has accepted it; on error 26 the unique_ptr still
            // frees it.
            structure = s.release();
        }
    }
    in.NextToken();
    if (!atComma(in))
        in.Error(27);
    const QString field = in.TakeValue(in.ParseExpression()).toString();
    if (!atComma(in))
        in.Error(28);
    const ScriptValue value = in.TakeValue(in.ParseExpression());
    RequireClose(in);
    endStatement(in);
    if (in.Skipping() || !structure)
        return nullptr;
    ArgObject member;
    // The lookup uses the upper-case name, while a new field below keeps the spelling given by the
    // script.
    member.obj = structure->GetMember(UpperName(field), nullptr);
    if (member.obj) {
        member.obj->SetVarValue(value);
    } else {
        auto var = std::make_unique<TQAVVar>(value, field);
        // Ownership passes only if the structure accepts the field; a refused one is freed here
        // without an error.
        if (structure->Add(var.get()) >= 0)
            var.release();
    }
    return nullptr;
}

// ---- parameter texts ----

TQAVObject* biStrSetParam(TInterpretator& in)
{
    OpenParen(in);
    const QString name = IdentifierArgument(in);
    if (!atComma(in))
        in.Error(27);
    const QString key = in.TakeValue(in.ParseExpression()).toString();
    if (!atComma(in))
        in.Error(28);
    const QString value = in.TakeValue(in.ParseExpression()).toString();
    RequireClose(in);
    endStatement(in);
    if (in.Skipping())
        return nullptr;
    ArgObject target;
    // Looked up after the key and value have been evaluated, so the pointer cannot be made stale
    // by script code they run.
    target.obj = in.Scope()->GetMember(UpperName(name), nullptr);
    QString params;
    if (target.obj) {
        ScriptValue old;
        target.obj->GetVarValue(old);
        // The whole parameter text is read, changed for the one key and written back as a unit.
        params = old.toString();
        TInterpretator::SetParamText(params, key, value);
        target.obj->SetVarValue(ScriptValue(params));
    } else {
        TInterpretator::SetParamText(params, key, value);
        // An unknown name creates a variable in the current scope, spelled as the script wrote it
        // and holding just this parameter.
        auto var = std::make_unique<TQAVVar>(ScriptValue(params), name);
        if (in.Scope()->Add(var.get()) >= 0)
            var.release();
    }
    return nullptr;
}

TQAVObject* biStrGetParam(TInterpretator& in)
{
    OpenParen(in);
    const QString name = IdentifierArgument(in);
    ArgObject source;
    if (!in.Skipping()) {
        // Looked up before the key is parsed, so an unknown variable raises error 4 ahead of any
        // error in the later arguments.
        source.obj = in.Scope()->GetMember(UpperName(name), nullptr);
        if (!source.obj)
            in.Error(4);
        // The key and default expressions may run script code that destroys the variable; Recheck
        // below then turns it into none.
        source.Watch();
    }
    if (!atComma(in))
        in.Error(27);
    const QString key = in.TakeValue(in.ParseExpression()).toString();
    QString def;
    if (atComma(in))
        def = in.TakeValue(in.ParseExpression()).toString();
    RequireClose(in);
    if (in.Skipping())
        return nullptr;
    source.Recheck();
    // Read only now, so changes that the key or default expression made to the variable are
    // included.
    const ScriptValue v = PeekValue(source.obj);
    return NewResult(ScriptValue(TInterpretator::GetParamText(v.toString(), key, def)));
}

// ---- choosing without evaluating the other side ----

TQAVObject* biNvl(TInterpretator& in)
{
    OpenParen(in);
    ArgObject a;
    a.obj = in.ParseExpression();
    if (!atComma(in))
        in.Error(12);
    TQAVObject* result = nullptr;
    // Under an outer skip the test is not made and the other branch reads both arguments without
    // evaluating them.
    if (!in.Skipping() && PeekValue(a.obj).isEmptyOrNull()) {
        // The unused first object is let go before the second argument is evaluated.
        FreeTemporary(a.release());
        ArgObject b;
        b.obj = in.ParseExpression();
        RequireClose(in);
        result = b.release();
    } else {
        {
            // The second argument has to be read even when it is not wanted, so that the cursor
            // reaches ")". Under the skip it runs no script code, which is why the first object
            // needs no Watch.
            SkipScope skip(in);
            in.ParseExpression();
        }
        RequireClose(in);
        result = a.release();
    }
    return result;
}

TQAVObject* biIif(TInterpretator& in)
{
    OpenParen(in);
    TQAVObject* cond = in.ParseExpression();
    bool c = false;
    if (!in.Skipping()) {
        // A condition without an object is error 0 here, although a missing object elsewhere reads
        // as Empty.
        if (!cond)
            in.Error(0);
        c = in.TakeValue(cond).toBool();
    }
    if (!atComma(in))
        in.Error(12);
    ArgObject chosen;
    // Exactly one side is evaluated, and the other is parsed under a raised skip counter. In an
    // outer skip c stays false and both sides are only read.
    if (c) {
        chosen.obj = in.ParseExpression();
        if (!atComma(in))
            in.Error(12);
        SkipScope skip(in);
        in.ParseExpression();
    } else {
        {
            SkipScope skip(in);
            in.ParseExpression();
        }
        if (!atComma(in))
            in.Error(12);
        chosen.obj = in.ParseExpression();
    }
    RequireClose(in);
    // The chosen object itself is handed on, not a copy, so a named variable remains the live
    // object.
    return chosen.release();
}

// ---- the user options file, the log, ids, message boxes ----

QString userOptionsFile()
{
    const auto& hook = builtinServices().UserOptionsIniFile;
    // A missing hook and a hook that answers no file name end in the same error.
    const QString file = hook ? hook() : QString();
    if (file.isEmpty())
        RaiseInterpretError(QStringLiteral("The user options file is not set"));
    return file;
}

void iniWritten(bool ok, const QString& file)
{
    if (!ok)
        RaiseInterpretError(QStringLiteral("Unable to write to %1").arg(file));
}

TQAVObject* biIniReadKey(TInterpretator& in)
{
    return valued(in, 2, 3, [](const auto& a) {
        IniFile ini(userOptionsFile());
        // A missing third argument is read as Empty by arg, and its text serves as the default.
        return ScriptValue(ini.readString(text(arg(a, 0)), text(arg(a, 1)), text(arg(a, 2))));
    });
}

TQAVObject* biIniWriteKey(TInterpretator& in)
{
    return statement(in, 3, 3, [](const auto& a) {
        // The name is kept in a variable because iniWritten needs it for the error message.
        const QString file = userOptionsFile();
        IniFile ini(file);
        iniWritten(ini.writeString(text(arg(a, 0)), text(arg(a, 1)), text(arg(a, 2))), file);
    });
}

TQAVObject* biIniDeleteKey(TInterpretator& in)
{
    return statement(in, 2, 2, [](const auto& a) {
        const QString file = userOptionsFile();
        IniFile ini(file);
        iniWritten(ini.deleteKey(text(arg(a, 0)), text(arg(a, 1))), file);
    });
}

TQAVObject* biIniEraseSection(TInterpretator& in)
{
    return statement(in, 1, 1, [](const auto& a) {
        const QString file = userOptionsFile();
        IniFile ini(file);
        iniWritten(ini.eraseSection(text(arg(a, 0))), file);
    });
}

TQAVObject* biWriteToLog(TInterpretator& in)
{
    const int moduleId = in.ModuleId;
    return valued(in, 1, 1, [moduleId](const auto& a) {
        if (const auto& log = builtinServices().WriteLog)
            log(QStringLiteral("Etalon func ID=") + QString::number(moduleId) + QStringLiteral(" :") + text(arg(a, 0)));
        // Answers Null whether or not a log hook is set.
        return ScriptValue::Null();
    });
}

TQAVObject* biGetUniqueId(TInterpretator& in)
{
    if (in.Skipping())
        return nullptr;
    return NewResult(ScriptValue(QUuid::createUuid().toString(QUuid::WithBraces).toUpper()));
}

TQAVObject* biMessageBox(TInterpretator& in)
{
    OpenParen(in);
    const ScriptValue message = in.TakeValue(in.ParseExpression());
    if (!atComma(in))
        in.Error(12);
    const ScriptValue caption = in.TakeValue(in.ParseExpression());
    int flags = 0;
    // At most two flag names are read and their bits combined. A third one leaves the cursor on
    // its ",", which RequireClose reports as error 11.
    for (int i = 0; i < 2 && atComma(in); ++i) {
        in.NextToken();
        const int f = MessageBoxFlagsFromName(in.TokenText());
        // Both tests are needed: the lexem must be an identifier and also a name the flag table
        // knows.
        if (in.TokenKind() != lkIdentifier || f < 0)
            in.Error(0);
        flags |= f;
        in.NextToken();
    }
    RequireClose(in);
    if (in.Skipping())
        return nullptr;
    // Reached only when the call is complete and not skipped, so no box appears for an untaken
    // branch.
    const int answer = dialogService().MessageBox(text(message), MessageBoxCaption(text(caption)), flags);
    return NewResult(ScriptValue(MessageBoxResultName(answer)));
}

struct Entry {
    const char* word;
    BuiltinFn fn;
    const BuiltinForm* form = nullptr;
    Entry(const char* w, BuiltinFn f, const BuiltinForm* fm = nullptr) : word(w), fn(f), form(fm) {}
};

template <class Pure>
Entry pure(const char* word)
{
    // Function and form come from the same template instance, so a table row cannot pair one
    // built-in's reader with another's form.
    return Entry(word, &Pure::Fn, &Pure::Form);
}

} // namespace

// Registers the built-ins that need neither files, windows nor the clock. It can be called alone
// or again: repeating a registration leaves the generation unchanged.
void RegisterValueBuiltins()
{
    const Entry table[] = {
        pure<Rewriting<1, 3, cStr>>("STR"),
        pure<Rewriting<1, 3, cSubstr>>("SUBSTR"),
        pure<Rewriting<1, 1, cTrimLeft>>("STRTRIMLEFT"),
        pure<Rewriting<1, 1, cTrimRight>>("STRTRIMRIGHT"),
        pure<Rewriting<1, 1, cTrim>>("STRTRIM"),
        pure<Rewriting<1, 1, cUpper>>("STRUPPERCASE"),
        pure<Rewriting<1, 1, cLower>>("STRLOWERCASE"),
        pure<Rewriting<3, 5, cReplace>>("STRREPLACE"),
        pure<Rewriting<2, 2, cMake>>("STRMAKE"),
        pure<Rewriting<1, 1, cLength>>("STRLENGTH"),
        pure<Rewriting<1, 4, cPos>>("STRPOS"),
        pure<Rewriting<1, 1, cChr>>("STRCHR"),
        pure<Rewriting<1, 2, cRound>>("ROUND"),
        pure<Bare<cDecimalSeparator>>("DECIMALSEPARATOR"),
        pure<Rewriting<1, 1, cStrDate>>("STRDATE"),
        pure<Rewriting<1, 1, cStrTime>>("STRTIME"),
        pure<Rewriting<1, 1, cStrDateTime>>("STRDATETIME"),
        pure<Rewriting<1, 2, cStrToDate>>("STRTODATE"),
        pure<Rewriting<1, 2, cStrToDate>>("STRFORMATTODATE"),
    };
    // RegisterBuiltin refuses a word that is not in the lexer's keyword table, so a new row needs
    // its keyword there first.
    for (const auto& e : table)
        RegisterBuiltin(QString::fromLatin1(e.word), e.fn, e.form);
}

void RegisterStandardBuiltins()
{
    RegisterValueBuiltins();
    // Rows without a form are run through their function alone: they touch files, scopes or
    // dialogs, or control how their arguments are evaluated.
    const Entry table[] = {
        // Built-ins of plain values that read the clock.
        pure<Bare<cTickCount>>("TICKCOUNT"),
        pure<Bare<cDate>>("DATE"),
        pure<Bare<cTime>>("TIME"),
        pure<Bare<cTimestamp>>("TIMESTAMP"),
        pure<Rewriting<1, 2, cDateToStr>>("DATETOSTR"),
        {"FILESIZE", biFileSize},
        {"FILEDATE", biFileDate},
        {"FILEEXIST", biFileExist},
        {"GETTEMPDIR", biTempDir},
        {"FILEDELETE", biFileDelete},
        {"FILECOPY", biFileCopy},
        {"FILERENAME", biFileRename},
        {"VARBYNAME", biVarByName},
        {"ISVAREXISTS", biIsVarExists},
        {"DESTROY", biDestroy},
        {"SETSTRUCTPARAMS", biSetStructParams},
        {"STRSETPARAM", biStrSetParam},
        {"STRGETPARAM", biStrGetParam},
        {"NVL", biNvl},
        {"IIF", biIif},
        {"INIREADKEY", biIniReadKey},
        {"INIWRITEKEY", biIniWriteKey},
        {"INIDELETEKEY", biIniDeleteKey},
        {"INIERASESECTION", biIniEraseSection},
        {"WRITETOLOG", biWriteToLog},
        {"GETUNIQUEID", biGetUniqueId},
        {"MESSAGEBOX", biMessageBox},
    };
    for (const auto& e : table)
        RegisterBuiltin(QString::fromLatin1(e.word), e.fn, e.form);
    // These run last, and a keyword registered again here would replace the entry from the tables
    // above.
    RegisterScriptCallBuiltins();
    RegisterWindowBuiltins();
}

} // namespace qav
