#include "script/interpretator.h"
#include "script/builtin.h"
#include "script/exprcompile.h"
#include "script/scriptruntime.h"
#include "core/errorbox.h"
#include <QCoreApplication>
#include <QVarLengthArray>
#include <algorithm>

namespace qav {

namespace {

bool IsLive(TQAVObject* o)
{
    return o && !o->GetName().isEmpty();
}

// Frees an unnamed temporary on every way out of a scope.
struct Temp {
    TQAVObject* p = nullptr;
    TQAVWeak live; // p while script code runs that may free it (Watch .. Recheck)
    explicit Temp(TQAVObject* o = nullptr) : p(o) {}
    ~Temp()
    {
        if (!live.dead())
            FreeTemporary(p);
    }
    TQAVObject* release() { TQAVObject* o = p; p = nullptr; return o; }
    // Before the right operand: a live object held as the left one may be destroyed there.
    void Watch() { live = IsLive(p) ? p : nullptr; }
    // After it: a destroyed left operand counts as none (Empty).
    void Recheck()
    {
        if (live.dead())
            p = nullptr;
        live = TQAVWeak();
    }
    Temp(const Temp&) = delete;
    Temp& operator=(const Temp&) = delete;
};

// Live objects among the held ones of a vector, watched while later arguments are parsed.
template <class Vec>
struct WatchedIn {
    QVarLengthArray<std::pair<qsizetype, TQAVWeak>, 4> items;
    void Note(const Vec& v)
    {
        if (IsLive(v.back()))
            items.append({qsizetype(v.size() - 1), TQAVWeak(v.back())});
    }
    // Destroyed ones count as none (Empty).
    void Clear(Vec& v)
    {
        for (const auto& [i, h] : items)
            if (h.dead())
                v[i] = nullptr;
    }
};
// A script call's few arguments stay off the heap.
using SmallObjects = QVarLengthArray<TQAVObject*, 8>;
using Watched = WatchedIn<SmallObjects>;

// Owns the argument objects of a call: unnamed ones are freed afterwards.
template <class Vec>
struct ArgObjectsIn {
    Vec list;
    WatchedIn<Vec> watched;           // the live objects of list
    SmallObjects extra;               // temporaries a by-reference argument points at
    TQAVObject* keep = nullptr;       // an argument a method handed back as its result
    void Push(TQAVObject* o)
    {
        list.push_back(o);
        watched.Note(list);
    }
    void Recheck() { watched.Clear(list); }
    ~ArgObjectsIn()
    {
        Recheck();
        for (TQAVObject* o : list)
            if (o != keep)
                FreeTemporary(o);
        for (TQAVObject* o : extra)
            if (o != keep)
                delete o;
    }
};
// Method calls hand their list on as a TObjectList.
using ArgObjects = ArgObjectsIn<TObjectList>;

const QString kResult = QStringLiteral("RESULT");
const quint32 kResultHash = HashCrc32(kResult);
const QString kMain = QStringLiteral("MAIN");

// Whether a lexem reads as the one character c (as the parser tests "=", ";").
bool IsChar(const TLexem& l, char c)
{
    return l.Text.size() == 1 && l.Text.at(0) == QLatin1Char(c);
}

// A compiled call nests as deep as the parser's call would; the callee's own expressions
// nest from its statements.
struct CallDepth {
    int& nesting;
    int& shift;
    int by;
    int oldShift;
    CallDepth(int& v, int& s, int d) : nesting(v), shift(s), by(d), oldShift(s)
    {
        nesting += by;
        shift = 0;
    }
    ~CallDepth()
    {
        nesting -= by;
        shift = oldShift;
    }
    CallDepth(const CallDepth&) = delete;
    CallDepth& operator=(const CallDepth&) = delete;
};

// The SQL-wait cursor while a call runs, the previous one back after the outermost.
struct CursorRestore {
    TScriptRuntime& rt;
    int prev = 0;
    bool set = false;
    explicit CursorRestore(TScriptRuntime& r) : rt(r)
    {
        if (rt.SetCursor) {
            prev = rt.SetCursor(-17);
            set = prev != -17;
        }
    }
    ~CursorRestore()
    {
        if (set)
            rt.SetCursor(prev);
    }
    CursorRestore(const CursorRestore&) = delete;
    CursorRestore& operator=(const CursorRestore&) = delete;
};

// Drops the call-stack frames a call pushed, on every way out of it.
struct FramePop {
    TScriptRuntime& rt;
    std::size_t depth;
    ~FramePop() { rt.PopFrames(depth); }
};

} // namespace

struct NestingGuard {
    TInterpretator& in;
    explicit NestingGuard(TInterpretator& i) : in(i)
    {
        if (++in.FNesting > in.MaxNesting) {
            --in.FNesting;
            InterpretErrorMsg(0, QStringLiteral("Too deeply nested calls, blocks or expressions"), &in);
        }
    }
    ~NestingGuard() { --in.FNesting; }
};

// ---- construction ----

TInterpretator::TInterpretator(TScriptRuntime& runtime, void* form)
    : Form(form), FRuntime(runtime), FCur(&FEnd), FEnd(lkEnd, -1, 0, QStringLiteral("~"))
{
    FModuleScope = new TQAVList(true, QStringLiteral("ModuleVars"), nullptr);
    FScope = FModuleScope;
    FRuntime.Interpreters.push_back(this);
}

TInterpretator::~TInterpretator()
{
    for (const ReadyScope& r : FReady)
        delete r.list;
    for (TQAVList* l : FListPool)
        delete l;
    auto& v = FRuntime.Interpreters;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    // A scope other than the module scope belongs to the call that made it.
    delete FModuleScope;
    FRuntime.ProgManager.ReleaseInterpreter(this);
}

TQAVList* TInterpretator::AcquireList(bool ownObjects, const QString& name, TQAVList* parent)
{
    if (FListPool.empty())
        return new TQAVList(ownObjects, name, parent);
    TQAVList* l = FListPool.back();
    FListPool.pop_back();
    l->Reuse(ownObjects, name, parent);
    return l;
}

void TInterpretator::ReleaseList(TQAVList* list)
{
    if (!list)
        return;
    constexpr std::size_t kMaxPooled = 64;
    if (FListPool.size() >= kMaxPooled) {
        delete list;
        return;
    }
    // Emptied now, as deleting it would: its objects go at the same moment as before.
    list->Recycle(false, QString(), nullptr);
    FListPool.push_back(list);
}

TQAVList* TInterpretator::TakeReady(const TFuncInfo* f, quint64 generation)
{
    if (FReady.empty())
        return nullptr;
    if (FReady.back().generation != generation) {
        // Modules changed: the functions those scopes were made for may be gone.
        std::vector<ReadyScope> stale;
        stale.swap(FReady);
        for (const ReadyScope& r : stale)
            ReleaseList(r.list);
        return nullptr;
    }
    // A recursion or a loop calls the function that ended last; a few others are looked at.
    constexpr std::size_t kLooked = 8;
    const std::size_t n = FReady.size();
    for (std::size_t i = n; i > 0 && n - i < kLooked; --i) {
        const ReadyScope& r = FReady[i - 1];
        if (r.func == f && r.generation == generation) {
            TQAVList* l = r.list;
            FReady.erase(FReady.begin() + std::ptrdiff_t(i - 1));
            return l;
        }
    }
    return nullptr;
}

Q_NEVER_INLINE void TInterpretator::BindReady(const TFuncInfo& f, TQAVList* args, ArgValues values)
{
    // The variables, references and RESULT are bound at their slots already, Empty.
    for (int i = 0; i < f.Args.Count(); ++i) {
        if (!f.ArgsByValue && f.Args.IsByRef(i)) {
            TQAVObject* a = values.values ? nullptr : args->Positional(i);
            TQAVRef* ref = a ? a->AsRef() : nullptr;
            if (!ref)
                Error(17);
            static_cast<TQAVRef*>(FScope->BoundAt(i))->Target = ref->Target.get();
            continue;
        }
        auto* var = static_cast<TQAVVar*>(FScope->BoundAt(i));
        if (values.values) {
            var->TQAVVar::SetVarValue(values.values[i]);
        } else if (TQAVObject* a = args->Positional(i)) {
            ScriptValue v;
            a->GetVarValue(v);
            var->TQAVVar::SetVarValue(v);
        }
    }
}

void TInterpretator::GiveReady(const TFuncInfo* f, quint64 generation, TQAVList* list, quint32 names, quint64 drop,
                               quint64 version)
{
    constexpr std::size_t kMaxReady = 64;
    if (FReady.size() < kMaxReady && generation == TProgManager::Generation() &&
        list->EmptyKept(names, drop, version, !f->ArgsByValue))
        FReady.push_back({f, generation, list});
    else
        ReleaseList(list);
}

// Owns a list taken from the pool for one scope of the C++ code.
struct TInterpretator::PooledList {
    TInterpretator& in;
    TQAVList* list = nullptr;
    PooledList(TInterpretator& i, bool own, const QString& name, TQAVList* parent)
        : in(i), list(i.AcquireList(own, name, parent)) {}
    explicit PooledList(TInterpretator& i) : in(i) {}
    ~PooledList() { in.ReleaseList(list); }
    PooledList(const PooledList&) = delete;
    PooledList& operator=(const PooledList&) = delete;
};

struct TInterpretator::CallRestore {
    TInterpretator& in;
    TQAVList* scope;
    Cursor cursor;
    int skip;
    Slots* slots;
    const TModuleInfo* pinned;
    explicit CallRestore(TInterpretator& i)
        : in(i), scope(i.FScope), cursor(i.SaveCursor()), skip(i.SkipDepth), slots(i.FSlots), pinned(i.FPinned)
    {
    }
    ~CallRestore()
    {
        in.FScope = scope;
        in.RestoreCursor(cursor);
        in.SkipDepth = skip;
        in.FSlots = slots;
        in.FPinned = pinned;
    }
    CallRestore(const CallRestore&) = delete;
    CallRestore& operator=(const CallRestore&) = delete;
};

// The argument objects of one script call, gathered in order and handed over as a list.
struct TInterpretator::CallArgs {
    ArgObjectsIn<SmallObjects> holder;
    PooledList list;
    SmallObjects positional;
    Watched positionalLive;
    explicit CallArgs(TInterpretator& in) : list(in, false, QString(), nullptr) {}
    void Add(TQAVObject* obj)
    {
        positional.push_back(obj);
        positionalLive.Note(positional);
    }
    // Positional, unnamed: the list does not own them and does not rename them. An argument
    // that a later one destroyed is passed as Empty.
    TQAVList* Finish()
    {
        holder.Recheck();
        positionalLive.Clear(positional);
        for (TQAVObject* obj : positional)
            list.list->AddPositional(obj);
        return list.list;
    }
};

// ---- cursor ----

inline bool TInterpretator::CallsResolve(const TCompiledExpr& e)
{
    // The functions found stay while the module manager's generation stays.
    return (e.FitInterp == this && e.FitModuleId == ModuleId && e.FitGeneration == TProgManager::Generation()) ||
           CallsResolveAll(e);
}

// Whether a compiled expression runs from its form here (else the parser reads it).
inline bool TInterpretator::Runnable(const TCompiledExpr& e)
{
    // Its parentheses nest as deep as the parser would go: past the limit the parser runs
    // it and fails where it always did.
    return FNesting + 1 + e.Parens <= MaxNesting &&
           (!e.Guarded || (e.BuiltinsCurrent() && (!e.HasCalls() || CallsResolve(e))));
}

inline void TInterpretator::SetCursorAt(int index)
{
    FCur = &(*FTokens)[std::size_t(index)];
    FTokenIndex = index + 1;
    FRuntime.ScriptLine = FCur->Line;
}

void TInterpretator::SetTokens(const std::vector<TLexem>* tokens)
{
    FTokens = tokens;
    FTokenIndex = 0;
    FEnd.Line = (tokens && !tokens->empty()) ? tokens->back().Line : 0;
    FCur = &FEnd;
}

void TInterpretator::NextToken()
{
    if (FTokens && FTokenIndex < int(FTokens->size())) {
        FCur = &(*FTokens)[std::size_t(FTokenIndex)];
        ++FTokenIndex;
    } else {
        // Past the end of the list (a truncated compiled body): the end lexem, never a read
        // beyond the list.
        FCur = &FEnd;
        if (FTokens)
            FTokenIndex = int(FTokens->size()) + 1;
    }
    FRuntime.ScriptLine = FCur->Line;
}

const TLexem& TInterpretator::PeekToken() const
{
    if (FTokens && FTokenIndex >= 0 && FTokenIndex < int(FTokens->size()))
        return (*FTokens)[std::size_t(FTokenIndex)];
    return FEnd;
}

void TInterpretator::ExpectSemicolon()
{
    if (!TokenIs(QLatin1Char(';')))
        Error(2);
    NextToken();
}

void TInterpretator::CountStep()
{
    if (StepLimit == 0)
        InterpretErrorMsg(0, QStringLiteral("Step limit reached"), this);
    --StepLimit;
}

void TInterpretator::TakeValue(TQAVObject* obj, ScriptValue& value)
{
    if (Skipping())
        return;
    if (!obj) {
        value = ScriptValue();
        return;
    }
    if (TQAVVar* v = obj->AsVar(); v && obj->GetName().isEmpty()) {
        value = std::move(v->RawValue());
        delete v;
        return;
    }
    obj->GetVarValue(value);
    FreeTemporary(obj);
}

void TInterpretator::ValueOf(TQAVObject* obj, ScriptValue& v)
{
    if (obj)
        obj->GetVarValue(v);
    else
        v = ScriptValue();
}

TQAVObject* TInterpretator::Store(TQAVObject* obj, ScriptValue&& v)
{
    if (!obj)
        return new TQAVVar(v);
    if (TQAVVar* var = obj->AsVar(); var && v.type() != ScriptValue::Type::Boolean) {
        var->SetRaw(std::move(v));
        return obj;
    }
    obj->SetVarValue(v);
    return obj;
}

// ---- statements ----

void TInterpretator::RunBody()
{
    SkipDepth = 0;
    // A body compiled before is entered at its "{" without reading it again.
    if (CompileExpressions && FTokens && FTokenIndex == 0 && !FTokens->empty()) {
        const TStmtCache& c = FTokens->front().StmtCache;
        if (c.Ptr && c.Tokens == FTokens && c.Count == FTokens->size() && c.Ptr->Op == TCompiledStmt::Block) {
            SetCursorAt(0);
            BlockCompiled(*c.Ptr);
            return;
        }
    }
    NextToken();
    if (FCur->Kind != lkBlockOpen)
        Error(5);
    if (const TCompiledStmt* s = StatementHere())
        BlockCompiled(*s);
    else
        ExecuteBlock(true);
}

void TInterpretator::StatementHook()
{
    if (SkipDepth == 0 && FRuntime.Debugger && !FRuntime.Debugger->Busy()) {
        RunMode = FRuntime.Debugger->OnStatement(Line(), ModuleId, this);
        if (RunMode == 5)
            throw DummyException();
        if (RunMode >= 3)
            throw DebugException();
    }
}

bool TInterpretator::ExecuteBlock(bool nested)
{
    NestingGuard guard(*this);
    NextToken();
    return Statements(nested, FRuntime.DebugMode);
}

void TInterpretator::Branch(const TCompiledStmt* s)
{
    // Compiled for the lexem behind the one the cursor is on (THEN, ELSE, DO).
    if (!s || FTokenIndex != s->Lex) {
        ExecuteBlock(false);
        return;
    }
    NestingGuard guard(*this);
    SetCursorAt(s->Lex);
    if (FRuntime.DebugMode)
        StatementHook();
    Step();
    RunStatement(*s);
}

Q_ALWAYS_INLINE bool TInterpretator::RunStatement(const TCompiledStmt& s)
{
    switch (s.Op) {
    case TCompiledStmt::Assign: AssignCompiled(s); break;
    case TCompiledStmt::If: IfStatement(&s); break;
    case TCompiledStmt::While: WhileStatement(&s); break;
    case TCompiledStmt::Block: return BlockCompiled(s);
    case TCompiledStmt::Empty: SetCursorAt(s.Key + 1); break;
    case TCompiledStmt::Call: ModuleCallStatement(); break;
    case TCompiledStmt::Parsed: SimpleStatement(FCur->Kind, false); break;
    }
    return true;
}

bool TInterpretator::BlockCompiled(const TCompiledStmt& s)
{
    NestingGuard guard(*this);
    const std::vector<TLexem>& t = *FTokens;
    const int n = int(t.size());
    SetCursorAt(s.Lex + 1);
    const bool debug = FRuntime.DebugMode;
    for (const std::shared_ptr<const TCompiledStmt>& item : s.Items) {
        // A statement the parser read may have ended elsewhere: the parser reads on.
        if (FCur != &t[std::size_t(item->Lex)])
            return Statements(true, debug);
        if (debug)
            StatementHook();
        Step();
        if (!RunStatement(*item) || FTokenIndex >= n)
            return false;
    }
    if (s.Key < 0 || FCur != &t[std::size_t(s.Key)])
        return Statements(true, debug);
    if (debug)
        StatementHook();
    Step();
    SetCursorAt(s.Key + 1);
    return s.Key + 2 < n;
}

bool TInterpretator::Statements(bool nested, bool debug)
{
    for (;;) {
        if (debug)
            StatementHook();
        Step();
        const std::uint8_t kind = FCur->Kind;
        switch (kind) {
        case lkOperator:
            if (!TokenIs(QLatin1Char(';')))
                Error(0);
            NextToken();
            break;
        case lkBlockOpen:
            if (const TCompiledStmt* st = StatementHere()) {
                if (!BlockCompiled(*st))
                    return false;
            } else if (!ExecuteBlock(true)) {
                return false;
            }
            break;
        case lkBlockClose:
            NextToken();
            return FTokens && FTokenIndex < int(FTokens->size());
        case kwIf: IfStatement(StatementHere()); break;
        case kwWhile: WhileStatement(StatementHere()); break;
        default: SimpleStatement(kind, true);
        }
        if (!nested)
            return FTokens && FTokenIndex < int(FTokens->size());
        if (!FTokens || FTokenIndex >= int(FTokens->size()))
            return false;
    }
}

void TInterpretator::SimpleStatement(std::uint8_t kind, bool compiled)
{
    switch (kind) {
    case lkIdentifier: {
        const TCompiledStmt* st = compiled ? StatementHere() : nullptr;
        if (st && st->Op == TCompiledStmt::Assign)
            AssignCompiled(*st);
        else
            Assignment();
        break;
    }
    case kwVarByName: Assignment(); break;
    case lkCallName: {
        ScriptValue v;
        TakeValue(ParseMethodCall(), v);
        NextToken();
        ExpectSemicolon();
        break;
    }
    case kwPrint: PrintStatement(); break;
    case kwClose:
    case kwExit:
    case kwStop:
    case kwCloseProgram: LeavingStatement(kind); break;
    case lkModuleFunction: ModuleCallStatement(); break;
    default: {
        const KeywordUse use = kind >= 12 ? TFuncInfo::KeywordUseOf(kind) : KeywordUse::None;
        if (use == KeywordUse::Statement) {
            Temp r(CallBuiltin(kind));
        } else if (use == KeywordUse::Both) {
            ScriptValue v;
            TakeValue(CallBuiltin(kind), v);
            NextToken();
            ExpectSemicolon();
        } else {
            Error(0);
        }
    }
    }
}

void TInterpretator::Assignment()
{
    TQAVObject* target = nullptr;
    const TLexem* nameLex = nullptr; // the lexems stay while their function runs
    if (FCur->Kind == kwVarByName) {
        target = CallBuiltin(kwVarByName);
    } else {
        nameLex = FCur;
        if (!Skipping())
            target = LookupName(*FCur);
    }
    Temp targetHolder(target && target->GetName().isEmpty() ? target : nullptr);
    NextToken();
    if (!TokenIs(QLatin1Char('='))) {
        ExpectSemicolon();
        return;
    }
    AssignValue(target, nameLex, targetHolder.p, CompiledNext());
}

Q_ALWAYS_INLINE void TInterpretator::AssignCompiled(const TCompiledStmt& s)
{
    // A number into a plain variable found before, the right side without calls: nothing
    // in it can fail or run script code, so the cursor goes straight behind the ";".
    const TCompiledExpr& e = *s.Expr;
    if (!e.Guarded && FNesting + 1 + e.Parens <= MaxNesting && !Skipping()) {
        const TNameCache& c = FCur->NameCache;
        if (c.Var && c.Scope == FScope && c.Epoch == TQAVList::BindEpoch() && !c.Var->Value().isString() &&
            NumberInPlace(e, c.Var->RawValue())) {
            SetCursorAt(s.Key + 1);
            return;
        }
    }
    AssignCompiledAll(s);
}

void TInterpretator::AssignCompiledAll(const TCompiledStmt& s)
{
    // The common cases here, without values of their own (this frame is on every level of
    // a recursion); the rest in AssignFound.
    const TCompiledExpr& e = *s.Expr;
    if (!Runnable(e)) {
        Assignment();
        return;
    }
    if (Skipping()) {
        SetCursorAt(s.Key + 1);
        return;
    }
    TQAVObject* target = SlotBound(*FCur, true);
    if (!target) {
        if (FCur->Member.P && !e.HasCalls() && AssignMember(s, e))
            return;
        target = LookupName(*FCur, true);
    }
    if (!target || !target->GetName().isEmpty()) {
        // A variable of a scope, or none yet.
        if (e.HasCalls()) {
            AssignWithCalls(s, target);
            return;
        }
        // No script code runs: the target stands as it was found.
        if (TQAVVar* var = target ? target->AsVar() : nullptr) {
            if (!var->Value().isString() ? NumberInPlace(e, var->RawValue()) : AppendInPlace(e, *var)) {
                SetCursorAt(s.Key + 1);
                return;
            }
        }
    }
    AssignFound(s, target);
}

void TInterpretator::AssignFound(const TCompiledStmt& s, TQAVObject* target)
{
    const TCompiledExpr& e = *s.Expr;
    const TLexem* nameLex = FCur;
    Temp targetHolder(target && target->GetName().isEmpty() ? target : nullptr);
    TQAVVar* var = target ? target->AsVar() : nullptr;
    if (var && !e.HasCalls() && !var->Value().isString() && NumberInPlace(e, var->RawValue())) {
        SetCursorAt(s.Key + 1);
        return;
    }
    SetCursorAt(FTokenIndex); // on the "="
    if (e.HasCalls()) {
        AssignValue(target, nameLex, targetHolder.p, &e);
        return;
    }
    if (!(var && var->Value().isString() && AppendInPlace(e, *var))) {
        ScriptValue v;
        EvalCompiled(e, v);
        StoreInto(target, nameLex, v);
    }
    SetCursorAt(s.Key + 1); // behind its ";"
}

void TInterpretator::AssignValue(TQAVObject* target, const TLexem* nameLex, TQAVObject*& held,
                                 const TCompiledExpr* compiled)
{
    if (const TCompiledExpr* e = compiled; e && !e->HasCalls()) {
        // A compiled right side without calls runs no script code: the target stands as it
        // was found.
        if (Skipping()) {
            SetCursorAt(e->End);
        } else if (TQAVVar* var = target ? target->AsVar() : nullptr; var && AppendInPlace(*e, *var)) {
            // S = S + X on a text: appended where it is.
        } else {
            ScriptValue v;
            EvalCompiled(*e, v);
            StoreInto(target, nameLex, v);
        }
        ExpectSemicolon();
        return;
    }
    // A live target may be destroyed by the right side: then the value goes nowhere. A named
    // target of a compiled right side needs no watch: it is looked up again when a call ran,
    // and without one no script code ran.
    const bool relooked = compiled && nameLex && !held;
    TQAVWeak targetLive(IsLive(target) && !relooked ? target : nullptr);
    bool targetGone = false;
    const quint64 runsBefore = FForeignRuns;
    // A compiled right side is a plain value (never a component): taken without a temporary.
    ScriptValue direct;
    const bool isDirect = compiled && !Skipping();
    TQAVObject* rhs = nullptr;
    if (isDirect)
        EvalCompiled(*compiled, direct);
    else
        rhs = compiled ? RunCompiled(*compiled) : ParseExpression();
    if (!Skipping() && nameLex && !held && FForeignRuns != runsBefore) {
        // The right side may have removed or made the variable (a called function, a
        // built-in): take the target as it stands now, never a freed one.
        target = LookupName(*nameLex);
        if (target && target->GetName().isEmpty())
            held = target;
    } else if (targetLive.dead()) {
        target = nullptr;
        targetGone = true;
    }
    if (!Skipping()) {
        if (!isDirect && rhs && rhs->IsComponent()) {
            if (target) {
                TQAVRef* ref = target->AsRef();
                if (!ref)
                    Error(17);
                ref->Target = TQAVWeak(rhs);
            } else if (!targetGone) {
                auto* ref = new TQAVRef(nameLex ? nameLex->Text : QString(), rhs);
                if (FScope->Add(ref) < 0)
                    delete ref;
            }
        } else {
            ScriptValue v;
            if (isDirect)
                v = std::move(direct);
            else
                TakeValue(rhs, v);
            if (target || !targetGone)
                StoreInto(target, nameLex, v);
        }
    }
    ExpectSemicolon();
}

void TInterpretator::StoreInto(TQAVObject* target, const TLexem* nameLex, ScriptValue& v)
{
    if (TQAVVar* var = target ? target->AsVar() : nullptr; var && v.type() != ScriptValue::Type::Boolean) {
        var->SetRaw(std::move(v));
    } else if (target) {
        target->SetVarValue(v);
    } else {
        auto* var = new TQAVVar(v, nameLex ? nameLex->Text : QString());
        if (FScope->Add(var) < 0)
            delete var;
    }
}

void TInterpretator::PrintStatement()
{
    ScriptValue v;
    TakeValue(ParseExpression(), v);
    if (!Skipping()) {
        const QString text = v.isEmptyOrNull() ? QStringLiteral("Null") : v.toString();
        if (FRuntime.Print)
            FRuntime.Print(text);
        else
            ShowMessage(text); // the application's plain message box
    }
    ExpectSemicolon();
}

// A condition of IF or WHILE; while skipping it is parsed but not taken, and counts as false.
Q_ALWAYS_INLINE bool TInterpretator::ParseCondition(const TCompiledExpr* known)
{
    // A compiled condition without calls or built-ins, not skipped: evaluated here.
    if (known && !known->Guarded && FNesting + 1 + known->Parens <= MaxNesting && !Skipping())
        return EvalCondition(*known);
    return ParseConditionAll(known);
}

bool TInterpretator::ParseConditionAll(const TCompiledExpr* known)
{
    if (const TCompiledExpr* e = known ? (Runnable(*known) ? known : nullptr) : CompiledNext()) {
        if (Skipping()) {
            SetCursorAt(e->End);
            return false;
        }
        return EvalCondition(*e);
    }
    Temp cond(ParseExpression());
    if (Skipping())
        return false;
    ScriptValue v;
    TakeValue(cond.release(), v);
    return v.toBool();
}

void TInterpretator::IfStatement(const TCompiledStmt* s)
{
    const bool c = ParseCondition(s ? s->Expr.get() : nullptr);
    if (FCur->Kind != kwThen)
        Error(8);
    const TCompiledStmt* a = s ? s->A.get() : nullptr;
    // The branch not taken is read with the skip counter raised.
    if (c) {
        TakeBranch(a);
        if (FCur->Kind == kwElse) {
            ++SkipDepth;
            SkipBranch(s ? s->B.get() : nullptr);
            --SkipDepth;
        }
    } else {
        ++SkipDepth;
        SkipBranch(a);
        --SkipDepth;
        if (FCur->Kind == kwElse)
            TakeBranch(s ? s->B.get() : nullptr);
    }
}

Q_ALWAYS_INLINE void TInterpretator::TakeBranch(const TCompiledStmt* s)
{
    // What Branch does for a compiled assignment behind THEN or ELSE, without its dispatch;
    // with a debugger's hook possible, Branch itself.
    if (s && s->Op == TCompiledStmt::Assign && FTokenIndex == s->Lex && !FRuntime.DebugMode) {
        NestingGuard guard(*this);
        SetCursorAt(s->Lex);
        Step();
        AssignCompiled(*s);
        return;
    }
    Branch(s);
}

Q_ALWAYS_INLINE void TInterpretator::SkipBranch(const TCompiledStmt* s)
{
    // A compiled assignment skipped: the parser would only look its callees up, which a
    // runnable form has done. The branch's nesting and step are taken as Branch takes them;
    // no hook runs while skipping.
    if (s && s->Op == TCompiledStmt::Assign && FTokenIndex == s->Lex) {
        const TCompiledExpr& e = *s->Expr;
        if (FNesting + 2 + e.Parens <= MaxNesting &&
            (!e.Guarded || (e.BuiltinsCurrent() && (!e.HasCalls() || CallsResolve(e))))) {
            if (StepLimit >= 0) {
                SetCursorAt(s->Lex); // where the budget's end is reported
                CountStep();
            }
            SetCursorAt(s->Key + 1);
            return;
        }
    }
    Branch(s);
}

void TInterpretator::WhileStatement(const TCompiledStmt* s)
{
    const Cursor start = SaveCursor();
    const TCompiledExpr* cond = s ? s->Expr.get() : nullptr;
    for (;;) {
        const bool c = ParseCondition(cond);
        if (FCur->Kind != kwDo)
            Error(14);
        if (!c) {
            ++SkipDepth;
            Branch(s ? s->A.get() : nullptr);
            --SkipDepth;
            return;
        }
        Branch(s ? s->A.get() : nullptr);
        Step();
        RestoreCursor(start);
    }
}

void TInterpretator::LeavingStatement(std::uint8_t kind)
{
    NextToken();
    QString text;
    bool hasArg = false;
    if ((kind == kwStop || kind == kwClose) && TokenIs(QLatin1Char('('))) {
        ScriptValue v;
        TakeValue(ParseExpression(), v);
        if (!TokenIs(QLatin1Char(')')))
            Error(11);
        NextToken();
        hasArg = true;
        if (!Skipping()) {
            text = v.toString();
            if (kind == kwClose)
                hasArg = v.toBool();
        }
    }
    ExpectSemicolon();
    if (Skipping())
        return;
    switch (kind) {
    case kwExit: throw DummyException();
    case kwStop: throw UserException(text);
    case kwClose:
        if (FRuntime.CloseForm)
            FRuntime.CloseForm(this, hasArg);
        throw DummyException();
    case kwCloseProgram:
        if (FRuntime.TerminateProgram)
            FRuntime.TerminateProgram();
        else if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
        throw DummyException();
    default: break;
    }
}

// ---- expressions ----

TQAVObject* TInterpretator::ParseExpression()
{
    if (const TCompiledExpr* e = CompiledNext())
        return RunCompiled(*e);
    NestingGuard guard(*this);
    NextToken();
    if (FCur->Kind == lkEnd)
        Error(0);
    if (FCur->Kind == lkCallName) {
        TQAVObject* o = ParseMethodCall();
        NextToken();
        if (!ContinuesExpression(*FCur))
            return o; // alone, a member call may hand back a live object (a component, a field)
        // The left operand of an operator: its value, so that the operator never writes into
        // the object the member handed back.
        Temp left(o);
        if (!Skipping()) {
            auto* v = new TQAVVar();
            Temp vh(v);
            ValueOf(o, v->RawValue());
            if (v->RawValue().type() == ScriptValue::Type::Boolean)
                v->SetVarValue(ScriptValue(v->RawValue()));
            FreeTemporary(left.release());
            left.p = vh.release();
        }
        FPending = left.release();
        FHasPending = true;
    }
    return ParseOr();
}

bool TInterpretator::ContinuesExpression(const TLexem& lex)
{
    if (lex.Kind == lkAnd || lex.Kind == lkOr)
        return true;
    if (lex.Kind != lkOperator || lex.Text.isEmpty())
        return false;
    if (ComparisonOf(lex.Text) >= 0)
        return true;
    if (lex.Text.size() != 1)
        return false;
    const QChar c = lex.Text.at(0);
    return c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('*') || c == QLatin1Char('/') ||
           c == QLatin1Char('%') || c == QLatin1Char('^');
}

TQAVObject* TInterpretator::ParseOr()
{
    Temp l(ParseAnd());
    while (FCur->Kind == lkOr) {
        bool lv = false;
        if (!Skipping()) {
            ScriptValue v;
            ValueOf(l.p, v);
            lv = v.toBool();
        }
        if (lv)
            ++SkipDepth;
        NextToken();
        ScriptValue rv;
        l.Watch();
        {
            TQAVObject* r = ParseAnd();
            TakeValue(r, rv);
        }
        l.Recheck();
        if (lv)
            --SkipDepth;
        if (!Skipping() && !lv)
            l.p = Store(l.p, ScriptValue::Boolean(rv.toBool()));
    }
    return l.release();
}

TQAVObject* TInterpretator::ParseAnd()
{
    Temp l(ParseNot());
    while (FCur->Kind == lkAnd) {
        bool skipRight = false;
        if (!Skipping()) {
            ScriptValue v;
            ValueOf(l.p, v);
            skipRight = !v.toBool();
        }
        if (skipRight)
            ++SkipDepth;
        NextToken();
        ScriptValue rv;
        l.Watch();
        TakeValue(ParseNot(), rv);
        l.Recheck();
        if (skipRight)
            --SkipDepth;
        if (!Skipping() && !skipRight)
            l.p = Store(l.p, ScriptValue::Boolean(rv.toBool()));
    }
    return l.release();
}

TQAVObject* TInterpretator::ParseNot()
{
    if (FCur->Kind != lkNot)
        return ParseComparison();
    NextToken();
    Temp o(ParseComparison());
    if (!Skipping()) {
        ScriptValue v;
        ValueOf(o.p, v);
        o.p = Store(o.p, ScriptValue::Boolean(!v.toBool()));
    }
    return o.release();
}

TQAVObject* TInterpretator::ParseComparison()
{
    Temp l(ParseAdditive());
    if (FCur->Kind != lkOperator)
        return l.release();
    const int which = ComparisonOf(FCur->Text);
    if (which < 0)
        return l.release();
    NextToken();
    ScriptValue rv;
    l.Watch();
    TakeValue(ParseAdditive(), rv);
    l.Recheck();
    if (!Skipping()) {
        ScriptValue lv;
        ValueOf(l.p, lv);
        l.p = Store(l.p, ScriptValue::Boolean(ComparisonHolds(which, ScriptValue::Compare(lv, rv))));
    }
    return l.release();
}

TQAVObject* TInterpretator::ParseAdditive()
{
    Temp l(ParseMultiplicative());
    while (FCur->Kind == lkOperator && (TokenIs(QLatin1Char('+')) || TokenIs(QLatin1Char('-')))) {
        const bool plus = TokenIs(QLatin1Char('+'));
        NextToken();
        ScriptValue rv;
        l.Watch();
        TakeValue(ParseMultiplicative(), rv);
        l.Recheck();
        if (!Skipping()) {
            ScriptValue lv;
            ValueOf(l.p, lv);
            l.p = Store(l.p, plus ? ScriptValue::Add(lv, rv) : ScriptValue::Sub(lv, rv));
        }
    }
    return l.release();
}

TQAVObject* TInterpretator::ParseMultiplicative()
{
    Temp l(ParsePower());
    while (FCur->Kind == lkOperator &&
           (TokenIs(QLatin1Char('*')) || TokenIs(QLatin1Char('/')) || TokenIs(QLatin1Char('%')))) {
        const QChar op = FCur->Text.at(0);
        NextToken();
        ScriptValue rv;
        l.Watch();
        TakeValue(ParsePower(), rv);
        l.Recheck();
        if (!Skipping()) {
            ScriptValue lv;
            ValueOf(l.p, lv);
            if (op == QLatin1Char('*'))
                l.p = Store(l.p, ScriptValue::Mul(lv, rv));
            else if (op == QLatin1Char('/'))
                l.p = Store(l.p, ScriptValue::Div(lv, rv));
            else
                l.p = Store(l.p, ScriptValue::Mod(lv, rv));
        }
    }
    return l.release();
}

TQAVObject* TInterpretator::ParsePower()
{
    Temp l(ParseUnary());
    if (FCur->Kind == lkOperator && TokenIs(QLatin1Char('^'))) {
        NextToken();
        ScriptValue rv;
        l.Watch();
        TakeValue(ParseUnary(), rv);
        l.Recheck();
        if (!Skipping()) {
            ScriptValue lv;
            ValueOf(l.p, lv);
            l.p = Store(l.p, ScriptValue::Pow(lv, rv));
        }
    }
    return l.release();
}

TQAVObject* TInterpretator::ParseUnary()
{
    if (FHasPending) {
        // A member call already read as the first operand; the cursor is behind it.
        FHasPending = false;
        TQAVObject* o = FPending;
        FPending = nullptr;
        return o;
    }
    bool neg = false;
    if (FCur->Kind == lkOperator && (TokenIs(QLatin1Char('+')) || TokenIs(QLatin1Char('-')))) {
        neg = TokenIs(QLatin1Char('-'));
        NextToken();
    }
    Temp o;
    if (FCur->Kind == lkOperator && TokenIs(QLatin1Char('('))) {
        o.p = ParseExpression();
        if (!TokenIs(QLatin1Char(')')))
            Error(1);
        NextToken();
    } else {
        o.p = ParsePrimary();
    }
    if (neg && !Skipping()) {
        ScriptValue v;
        ValueOf(o.p, v);
        o.p = Store(o.p, ScriptValue::Neg(v));
    }
    return o.release();
}

TQAVObject* TInterpretator::ParsePrimary()
{
    const TLexem& lex = *FCur;
    TQAVObject* r = nullptr;
    switch (lex.Kind) {
    case lkIdentifier:
        if (!Skipping()) {
            TQAVObject* o = LookupName(lex);
            if (!o)
                Error(4);
            Temp holder(o->GetName().isEmpty() ? o : nullptr);
            auto* v = new TQAVVar();
            Temp vh(v);
            o->GetVarValue(v->RawValue());
            if (v->RawValue().type() == ScriptValue::Type::Boolean)
                v->SetVarValue(ScriptValue(v->RawValue()));
            r = vh.release();
        }
        break;
    case lkCallName:
        r = ParseMethodCall();
        break;
    case lkConstant:
        if (!Skipping())
            r = ParseConstant(lex);
        break;
    case lkString:
        if (!Skipping())
            r = new TQAVVar(lex.Text);
        break;
    case kwNull:
        if (!Skipping())
            r = new TQAVVar(ScriptValue::Null());
        break;
    case lkModuleFunction:
        r = ScriptCall();
        break;
    default: {
        const KeywordUse use = lex.Kind >= 12 ? TFuncInfo::KeywordUseOf(lex.Kind) : KeywordUse::None;
        if (use != KeywordUse::Expression && use != KeywordUse::Both)
            Error(0);
        r = CallBuiltin(lex.Kind);
    }
    }
    Temp holder(r);
    NextToken();
    return holder.release();
}

TQAVObject* TInterpretator::ParseConstant(const TLexem& lex)
{
    return new TQAVVar(ConstantValue(lex));
}

const ScriptValue& TInterpretator::ConstantValue(const TLexem& lex)
{
    if (!lex.ConstReady) {
        const QString up = UpperName(lex.Text);
        if (up == QLatin1String("TRUE")) {
            lex.Const = ScriptValue(QStringLiteral("True"));
        } else if (up == QLatin1String("FALSE")) {
            lex.Const = ScriptValue(QStringLiteral("False"));
        } else if (!ScriptValue::ParseNumber(lex.Text, lex.Const, ScriptFormat::DecimalSeparator())) {
            throw EVariantError(QStringLiteral("'%1' is not a valid floating point value").arg(lex.Text));
        }
        lex.ConstReady = true;
    }
    return lex.Const;
}

// ---- compiled expressions ----

const TCompiledExpr* TInterpretator::CompiledAt(int index)
{
    TExprCache& c = (*FTokens)[std::size_t(index)].ExprCache;
    if (c.Tokens != FTokens || c.Count != FTokens->size()) {
        auto e = std::make_shared<TCompiledExpr>();
        c.Ptr = CompileExpression(*FTokens, index, *e) ? std::move(e) : nullptr;
        c.Tokens = FTokens;
        c.Count = FTokens->size();
    }
    return c.Ptr.get();
}


inline int TInterpretator::CompiledCursor() const
{
    if (!CompileExpressions || !FTokens || FTokenIndex < 1 || FTokenIndex > int(FTokens->size()) ||
        FCur != &(*FTokens)[std::size_t(FTokenIndex - 1)])
        return -1;
    return FTokenIndex - 1;
}

const TCompiledStmt* TInterpretator::StatementHere()
{
    const int at = CompiledCursor();
    return at < 0 ? nullptr : StatementAt(at, 0).get();
}

const std::shared_ptr<const TCompiledStmt>& TInterpretator::StatementAt(int index, int depth)
{
    TStmtCache& c = (*FTokens)[std::size_t(index)].StmtCache;
    if (c.Tokens != FTokens || c.Count != FTokens->size()) {
        std::shared_ptr<const TCompiledStmt> s = CompileStatement(index, depth);
        c.Ptr = std::move(s);
        c.Tokens = FTokens;
        c.Count = FTokens->size();
    }
    return c.Ptr;
}

std::shared_ptr<const TCompiledStmt> TInterpretator::CompileStatement(int index, int depth)
{
    // Deeper statements are compiled where they are reached on their own.
    constexpr int kMaxDepth = 64;
    const std::vector<TLexem>& t = *FTokens;
    const int n = int(t.size());
    if (depth > kMaxDepth)
        return nullptr;
    std::shared_ptr<TCompiledStmt> s = CompileStatementOf(index, depth);
    if (s)
        return s;
    // A statement the parser reads (a built-in, a method, an expression of another kind): a
    // block goes on behind it, where it is taken to end at its first ";" (the cursor is
    // checked against that after it ran).
    const std::uint8_t kind = t[std::size_t(index)].Kind;
    if (kind == lkEnd || kind == lkOperator || kind == lkBlockOpen || kind == lkBlockClose || kind == kwIf ||
        kind == kwWhile || kind == kwThen || kind == kwElse || kind == kwDo)
        return nullptr;
    s = std::make_shared<TCompiledStmt>();
    s->Op = TCompiledStmt::Parsed;
    s->Lex = index;
    for (int j = index + 1; j + 1 < n; ++j) {
        const TLexem& l = t[std::size_t(j)];
        if (l.Kind == lkBlockOpen || l.Kind == lkBlockClose)
            break;
        if (IsChar(l, ';')) {
            s->Key = j;
            s->Next = j + 1;
            break;
        }
    }
    return s;
}

std::shared_ptr<TCompiledStmt> TInterpretator::CompileStatementOf(int index, int depth)
{
    const std::vector<TLexem>& t = *FTokens;
    const int n = int(t.size());
    // A branch or block item behind lexem at, when the list goes on there.
    const auto child = [&](int at) -> std::shared_ptr<const TCompiledStmt> {
        return at < n ? StatementAt(at, depth + 1) : nullptr;
    };
    auto s = std::make_shared<TCompiledStmt>();
    s->Lex = index;
    int at = index + 1;
    switch (t[std::size_t(index)].Kind) {
    case lkIdentifier:
        // The parser takes any lexem reading "=" or ";" there.
        if (index + 2 >= n || !IsChar(t[std::size_t(index + 1)], '='))
            return nullptr;
        s->Op = TCompiledStmt::Assign;
        at = index + 2;
        break;
    case kwIf: s->Op = TCompiledStmt::If; break;
    case kwWhile: s->Op = TCompiledStmt::While; break;
    case lkModuleFunction: s->Op = TCompiledStmt::Call; at = index; break;
    case lkOperator:
        if (!IsChar(t[std::size_t(index)], ';') || index + 1 >= n)
            return nullptr;
        s->Op = TCompiledStmt::Empty;
        s->Key = index;
        s->Next = index + 1;
        return s;
    case lkBlockOpen: {
        if (index + 1 >= n)
            return nullptr;
        s->Op = TCompiledStmt::Block;
        while (at < n && t[std::size_t(at)].Kind != lkBlockClose) {
            std::shared_ptr<const TCompiledStmt> item = child(at);
            if (!item)
                break;
            s->Items.push_back(item);
            at = item->Next;
            if (at < 0)
                break;
        }
        if (at >= 0 && at + 1 < n && t[std::size_t(at)].Kind == lkBlockClose) {
            s->Key = at;
            s->Next = at + 1;
        }
        return s;
    }
    default: return nullptr;
    }
    if (at >= n || !CompiledAt(at))
        return nullptr;
    s->Expr = t[std::size_t(at)].ExprCache.Ptr;
    s->Key = s->Expr->End;
    if (s->Key < 0 || s->Key >= n)
        return nullptr;
    const TLexem& key = t[std::size_t(s->Key)];
    switch (s->Op) {
    case TCompiledStmt::Assign:
        if (!IsChar(key, ';') || s->Key + 1 >= n)
            return nullptr;
        s->Next = s->Key + 1;
        break;
    case TCompiledStmt::If:
        if (key.Kind != kwThen)
            return nullptr;
        s->A = child(s->Key + 1);
        if (s->A && s->A->Next >= 0) {
            const int after = s->A->Next;
            if (t[std::size_t(after)].Kind != kwElse) {
                s->Next = after;
            } else {
                s->B = child(after + 1);
                if (s->B)
                    s->Next = s->B->Next;
            }
        }
        break;
    case TCompiledStmt::While:
        if (key.Kind != kwDo)
            return nullptr;
        s->A = child(s->Key + 1);
        if (s->A)
            s->Next = s->A->Next;
        break;
    case TCompiledStmt::Call:
        // Where it ends when the compiled call runs; the parser's reading may end elsewhere.
        if (s->Expr->Nodes[std::size_t(s->Expr->Root)].op != TExprNode::Call || !IsChar(key, ';') || s->Key + 1 >= n)
            return nullptr;
        s->Next = s->Key + 1;
        break;
    default: break;
    }
    return s;
}

const TCompiledExpr* TInterpretator::CompiledNext()
{
    if (!CompileExpressions || !FTokens || FTokenIndex < 0 || FTokenIndex >= int(FTokens->size()))
        return nullptr;
    const TCompiledExpr* e = CompiledAt(FTokenIndex);
    return e && Runnable(*e) ? e : nullptr;
}

bool TInterpretator::CallFits(const TCompiledExpr& e, const TExprCall& c, const TFuncInfo& f) const
{
    const int declared = f.Args.Count();
    if (!c.Paren)
        return declared == 0;
    if (declared != int(c.Args.size()))
        return false;
    for (int i = 0; i < declared; ++i) {
        if (!f.Args.IsByRef(i))
            continue;
        // A by-reference argument is one variable name.
        const TExprArg& a = c.Args[std::size_t(i)];
        const TExprNode& r = e.Nodes[std::size_t(a.Root)];
        if (r.op != TExprNode::Name || r.lex != a.Start || a.End != a.Start + 1)
            return false;
    }
    return true;
}

bool TInterpretator::HasByRef(const TFuncInfo& f)
{
    for (int i = 0; i < f.Args.Count(); ++i)
        if (f.Args.IsByRef(i))
            return true;
    return false;
}

bool TInterpretator::CallsResolveAll(const TCompiledExpr& e)
{
    for (const TExprCall& c : e.Calls) {
        const TFuncInfo* f = nullptr;
        ModulePtr pin;
        if (!FindCallee((*FTokens)[std::size_t(c.Lex)], f, pin, false) || !CallFits(e, c, *f))
            return false;
    }
    e.FitInterp = this;
    e.FitModuleId = ModuleId;
    e.FitGeneration = TProgManager::Generation();
    return true;
}

void TInterpretator::CursorAfterFailure()
{
    if (FEvalAt >= 0)
        SetCursorAt(FEvalAt);
}

void TInterpretator::SkipCalls(const TCompiledExpr& e, int index)
{
    const TExprNode& n = e.Nodes[std::size_t(index)];
    if (n.op == TExprNode::Builtin) {
        for (int a : e.Builtins[std::size_t(n.a)].Args)
            SkipCalls(e, a);
        return;
    }
    if (n.op != TExprNode::Call) {
        if (n.a >= 0 && n.op != TExprNode::Name && n.op != TExprNode::Constant && n.op != TExprNode::String)
            SkipCalls(e, n.a);
        if (n.b >= 0)
            SkipCalls(e, n.b);
        return;
    }
    const TExprCall& c = e.Calls[std::size_t(n.a)];
    ModulePtr pin;
    (void)CompiledCallee(e, c, pin);
    for (const TExprArg& a : c.Args)
        SkipCalls(e, a.Root);
}

const TFuncInfo* TInterpretator::CompiledCallee(const TCompiledExpr& e, const TExprCall& c, ModulePtr& pin)
{
    const TLexem& lex = (*FTokens)[std::size_t(c.Lex)];
    const TFuncInfo* f = nullptr;
    FEvalAt = c.Lex;
    if (!FindCallee(lex, f, pin)) {
        SetCursorAt(c.Lex);
        Error(lex.Upper == kMain ? 15 : 9);
    }
    // Every call of e fitted its function at the generation e was last checked at.
    const bool checked = e.FitInterp == this && e.FitModuleId == ModuleId && e.FitGeneration == TProgManager::Generation();
    if (!checked && !CallFits(e, c, *f)) {
        // Only a function replaced by code run earlier in this expression differs here.
        FEvalAt = c.Lex + 1;
        SetCursorAt(c.Lex + 1);
        Error(12);
    }
    return f;
}

// A by-reference argument: a reference to the variable the current lexem names.
TQAVObject* TInterpretator::RefArgument(QVarLengthArray<TQAVObject*, 8>& owned)
{
    TQAVObject* target = LookupName(*FCur);
    if (!target)
        Error(4);
    if (target->GetName().isEmpty())
        owned.push_back(target); // a property link: freed after the call
    TQAVObject* ref = new TQAVRef(QString(), target);
    owned.push_back(ref);
    return ref;
}

void TInterpretator::RunCall(const TExprCall& c, const TFuncInfo* f, const ModulePtr& pin, quint64 runsAtLookup,
                             TQAVList* args, ArgValues values, ScriptValue& out)
{
    FEvalAt = c.Close;
    SetCursorAt(c.Close);
    const CallDepth depth(FNesting, FCallShift, c.Depth - FCallShift);
    try {
        (void)CallFunctionFound((*FTokens)[std::size_t(c.Lex)].Upper, ModuleId, args,
                                FForeignRuns == runsAtLookup ? f : nullptr, pin, values, &out);
    } catch (...) {
        FEvalAt = -1; // the called function left the cursor where it failed
        throw;
    }
}

void TInterpretator::EvalCall(const TCompiledExpr& e, const TExprNode& n, ScriptValue& out)
{
    const TExprCall& c = e.Calls[std::size_t(n.a)];
    // The call site's callee, while nothing it was resolved against changed and a running
    // call holds its module, when neither a debugger nor the call-stack listener watches calls.
    if (c.DirectInterp == this && c.DirectModuleId == ModuleId && c.DirectGeneration == TProgManager::Generation() &&
        c.DirectModule == FPinned && !FRuntime.Debugger && !FRuntime.CallStackListener) {
        CallDirect(e, c, *c.DirectFunc, out);
        return;
    }
    ModulePtr pin;
    const TFuncInfo* f = CompiledCallee(e, c, pin);
    if (c.DirectInterp != this || c.DirectModuleId != ModuleId || c.DirectGeneration != TProgManager::Generation())
        ResolveDirect(e, c, *f, pin.get());
    // The function found here is the one the call runs unless the arguments ran code.
    const quint64 runsAtLookup = FForeignRuns;
    // The call as the parser makes it: the cursor on its ")", nested as deep.
    const int declared = f->Args.Count();
    if (declared == 0)
        RunCall(c, f, pin, runsAtLookup, nullptr, {}, out);
    else if (!HasByRef(*f))
        CallWithValues(e, c, f, pin, runsAtLookup, out);
    else
        CallWithObjects(e, c, f, pin, runsAtLookup, out);
}

// Each way of passing arguments apart from EvalCall and from each other, so that a call
// takes on the machine stack only the room its own way needs (a recursion nests through
// EvalCall).
Q_NEVER_INLINE void TInterpretator::CallWithValues(const TCompiledExpr& e, const TExprCall& c, const TFuncInfo* f,
                                                   const ModulePtr& pin, quint64 runsAtLookup, ScriptValue& out)
{
    // Arguments by value only: their values go straight into the call's variables.
    const int declared = f->Args.Count();
    QVarLengthArray<ScriptValue, 4> values(declared);
    for (int i = 0; i < declared; ++i)
        EvalNode(e, c.Args[std::size_t(i)].Root, values[i]);
    RunCall(c, f, pin, runsAtLookup, nullptr, {values.constData(), declared}, out);
}

Q_ALWAYS_INLINE void TInterpretator::RunCallBody(std::size_t depth)
{
    try {
        RunBody();
    } catch (DummyException&) {
    } catch (EInterpretException& e) {
        if (!e.CallStackTaken) {
            FRuntime.CallStackText = FRuntime.CallStackTextNow();
            e.CallStackTaken = true;
        }
        FRuntime.PopFrames(depth);
        throw;
    } catch (...) {
        FRuntime.PopFrames(depth);
        throw;
    }
    FRuntime.PopFrames(depth);
}

Q_NEVER_INLINE void TInterpretator::ResolveDirect(const TCompiledExpr& e, const TExprCall& c, const TFuncInfo& f,
                                                  TModuleInfo* module)
{
    // A function whose call binds its arguments at their slots, into a scope kept from its
    // last call, is run by CallDirect from this call site on.
    if (!f.SlotsReady || !f.ArgsDistinct || f.Args.Count() >= kMaxSlots || !CompileExpressions ||
        (*FTokens)[std::size_t(c.Lex)].Upper == kMain || !CallFits(e, c, f))
        return;
    // A reference goes to a plain variable's name (one lexem, CallFits).
    for (int i = 0; i < f.Args.Count(); ++i) {
        if (!f.Args.IsByRef(i))
            continue;
        const TLexem& lex = (*FTokens)[std::size_t(c.Args[std::size_t(i)].Start)];
        lex.PrepareName();
        if (lex.Kind != lkIdentifier || lex.NameDot >= 0)
            return;
    }
    {
        c.DirectInterp = this;
        c.DirectModuleId = ModuleId;
        c.DirectGeneration = TProgManager::Generation();
        c.DirectFunc = &f;
        c.DirectModule = module;
    }
}

inline bool TInterpretator::ReadyFor(const TFuncInfo& f, quint64 runsAtLookup) const
{
    // The arguments ran no code (the callee is the one found) and the function's last call
    // left a scope at this generation.
    return FForeignRuns == runsAtLookup && !FReady.empty() && FReady.back().func == &f &&
           FReady.back().generation == TProgManager::Generation() && CompileExpressions;
}

Q_NEVER_INLINE void TInterpretator::CallAfterDirect(const TExprCall& c, const TFuncInfo& f, quint64 runsAtLookup,
                                                    ArgValues values, ScriptValue& out)
{
    // The arguments ran code (the callee is looked up again), or no scope is ready.
    RunCall(c, &f, FForeignRuns == runsAtLookup ? c.DirectModule->shared_from_this() : ModulePtr(), runsAtLookup,
            nullptr, values, out);
}

Q_NEVER_INLINE void TInterpretator::CallDirect(const TCompiledExpr& e, const TExprCall& c, const TFuncInfo& f,
                                               ScriptValue& out)
{
    if (!f.ArgsByValue) {
        CallDirectRefs(e, c, f, out);
        return;
    }
    FEvalAt = c.Lex;
    const quint64 runsAtLookup = FForeignRuns;
    const int declared = f.Args.Count();
    QVarLengthArray<ScriptValue, 4> values(declared);
    for (int i = 0; i < declared; ++i)
        EvalNode(e, c.Args[std::size_t(i)].Root, values[i]);
    if (!ReadyFor(f, runsAtLookup)) {
        CallAfterDirect(c, f, runsAtLookup, {values.constData(), declared}, out);
        return;
    }
    RunDirect(c, f, values.constData(), nullptr, out);
}

Q_NEVER_INLINE void TInterpretator::CallDirectRefs(const TCompiledExpr& e, const TExprCall& c, const TFuncInfo& f,
                                                   ScriptValue& out)
{
    FEvalAt = c.Lex;
    const quint64 runsAtLookup = FForeignRuns;
    const int declared = f.Args.Count();
    QVarLengthArray<ScriptValue, 4> values(declared);
    // The variables the references stand for (watched: a later argument may free one), and
    // the temporaries among them, freed after the call.
    QVarLengthArray<TQAVWeak, 4> targets(declared);
    struct Owned {
        SmallObjects list;
        ~Owned()
        {
            for (TQAVObject* o : list)
                delete o;
        }
    } owned;
    for (int i = 0; i < declared; ++i) {
        const TExprArg& a = c.Args[std::size_t(i)];
        if (!f.Args.IsByRef(i)) {
            EvalNode(e, a.Root, values[i]);
            continue;
        }
        FEvalAt = a.Start;
        SetCursorAt(a.Start);
        TQAVObject* target = LookupName(*FCur);
        if (!target)
            Error(4);
        if (target->GetName().isEmpty())
            owned.list.push_back(target);
        targets[i] = target;
    }
    if (!ReadyFor(f, runsAtLookup)) {
        CallArgs args(*this);
        RunCall(c, &f, FForeignRuns == runsAtLookup ? c.DirectModule->shared_from_this() : ModulePtr(), runsAtLookup,
                DirectObjects(args, f, values.constData(), targets.constData()), {}, out);
        return;
    }
    // The call stack shows each reference's variable as it stands at the call.
    for (int i = 0; i < declared; ++i)
        if (f.Args.IsByRef(i))
            if (TQAVObject* t = targets[i].get())
                t->GetVarValue(values[i]);
    RunDirect(c, f, values.constData(), targets.constData(), out);
}

TQAVList* TInterpretator::DirectObjects(CallArgs& args, const TFuncInfo& f, const ScriptValue* values,
                                        const TQAVWeak* targets)
{
    // As CallWithObjects makes them.
    for (int i = 0; i < f.Args.Count(); ++i) {
        TQAVObject* obj = nullptr;
        if (f.Args.IsByRef(i)) {
            obj = new TQAVRef(QString(), targets[i].get());
            args.holder.extra.push_back(obj);
        } else {
            auto* v = new TQAVVar();
            args.holder.Push(v);
            v->RawValue() = values[i];
            obj = v;
        }
        args.Add(obj);
    }
    return args.Finish();
}

Q_ALWAYS_INLINE void TInterpretator::RunDirect(const TExprCall& c, const TFuncInfo& f, const ScriptValue* values,
                                               const TQAVWeak* targets, ScriptValue& out)
{
    // RunCall and CallFunctionFound for a caller neither the debugger nor the listener watch.
    FEvalAt = c.Close;
    SetCursorAt(c.Close);
    const CallDepth depth(FNesting, FCallShift, c.Depth - FCallShift);
    try {
        const CursorRestore cursor(FRuntime);
        const FramePop framePop{FRuntime, FRuntime.CallFrames.size()};
        NestingGuard guard(*this);
        ++FForeignRuns;
        for (bool first = true;; first = false) {
            try {
                if (first) {
                    RunReady(c, f, values, targets, out);
                } else {
                    // The debugger restarts the function, looked up again (its module may
                    // have been edited meanwhile), with the same arguments.
                    const QString& name = (*FTokens)[std::size_t(c.Lex)].Upper;
                    if (targets) {
                        CallArgs args(*this);
                        (void)CallFunctionOnce(name, name, ModuleId, DirectObjects(args, f, values, targets), nullptr,
                                               nullptr, {}, &out);
                    } else {
                        (void)CallFunctionOnce(name, name, ModuleId, nullptr, nullptr, nullptr,
                                               {values, f.Args.Count()}, &out);
                    }
                }
                break;
            } catch (DebugException&) {
            }
        }
    } catch (...) {
        FEvalAt = -1; // the called function left the cursor where it failed
        throw;
    }
}

Q_NEVER_INLINE void TInterpretator::BindDirect(const TFuncInfo& f, const ScriptValue* values, const TQAVWeak* targets)
{
    for (int i = 0; i < f.Args.Count(); ++i) {
        if (f.Args.IsByRef(i))
            static_cast<TQAVRef*>(FScope->BoundAt(i))->Target = targets[i].get();
        else
            static_cast<TQAVVar*>(FScope->BoundAt(i))->TQAVVar::SetVarValue(values[i]);
    }
}

void TInterpretator::RunReady(const TExprCall& c, const TFuncInfo& f, const ScriptValue* values,
                              const TQAVWeak* targets, ScriptValue& out)
{
    const QString& name = (*FTokens)[std::size_t(c.Lex)].Upper;
    PooledList fscope(*this);
    const CallRestore restore(*this);
    const ReadyScope ready = FReady.back();
    FReady.pop_back();
    fscope.list = ready.list;
    FScope = ready.list;
    SetTokens(&f.Tokens);
    // The variables, references and RESULT are bound at their slots already, Empty.
    const int declared = f.Args.Count();
    if (targets) {
        BindDirect(f, values, targets);
    } else {
        for (int i = 0; i < declared; ++i) {
            auto* var = static_cast<TQAVVar*>(FScope->BoundAt(i));
            if (values[i].type() != ScriptValue::Type::Boolean)
                var->RawValue() = values[i];
            else
                var->TQAVVar::SetVarValue(values[i]);
        }
    }
    Slots slots;
    slots.tokens = &f.Tokens;
    slots.scope = FScope;
    slots.drop = FScope->DropVersion();
    FSlots = &slots;
    const quint64 version = FScope->Version();
    const std::size_t depth = FRuntime.CallFrames.size();
    TScriptRuntime::CallFrame& frame = FRuntime.CallFrames.emplace_back();
    frame.Func = &name;
    frame.Scope = FScope;
    frame.ModuleId = ModuleId;
    frame.CallerLine = restore.cursor.cur ? restore.cursor.cur->Line : 0;
    frame.ArgsFrom = quint32(FRuntime.CallArgs.size());
    frame.ArgValues = values;
    frame.ArgCount = quint32(declared);
    RunCallBody(depth);
    if (FScope->Version() == version) // RESULT is the variable bound at its slot still
        out = std::move(static_cast<TQAVVar*>(FScope->BoundAt(declared))->RawValue());
    else
        TakeResult(true, slots.drop, declared, false, out);
    GiveReady(&f, ready.generation, fscope.list, quint32(declared + 1), slots.drop, version);
    fscope.list = nullptr;
}

Q_NEVER_INLINE void TInterpretator::CallWithObjects(const TCompiledExpr& e, const TExprCall& c, const TFuncInfo* f,
                                                    const ModulePtr& pin, quint64 runsAtLookup, ScriptValue& out)
{
    const int declared = f->Args.Count();
    CallArgs args(*this);
    for (int i = 0; i < declared; ++i) {
        const TExprArg& a = c.Args[std::size_t(i)];
        TQAVObject* obj = nullptr;
        if (f->Args.IsByRef(i)) {
            FEvalAt = a.Start;
            SetCursorAt(a.Start);
            obj = RefArgument(args.holder.extra);
        } else {
            auto* v = new TQAVVar();
            args.holder.Push(v);
            EvalNode(e, a.Root, v->RawValue());
            obj = v;
        }
        args.Add(obj);
    }
    RunCall(c, f, pin, runsAtLookup, args.Finish(), {}, out);
}

void TInterpretator::ModuleCallStatement()
{
    if (!CallStatement()) {
        ScriptValue v;
        TakeValue(ScriptCall(), v);
    }
    NextToken();
    ExpectSemicolon();
}

bool TInterpretator::CallStatement()
{
    const int at = Skipping() ? -1 : CompiledCursor();
    if (at < 0)
        return false;
    const TCompiledExpr* e = CompiledAt(at);
    // Only the call alone: with an operator behind it the parser fails on that operator.
    // Its arguments nest as deep as the parser would take them from the statement.
    if (!e || e->Nodes[std::size_t(e->Root)].op != TExprNode::Call || FNesting + e->Parens > MaxNesting ||
        !e->BuiltinsCurrent() || !CallsResolve(*e))
        return false;
    const TExprNode& n = e->Nodes[std::size_t(e->Root)];
    // The parser reads a statement's call one expression level higher than one inside an
    // expression.
    struct Shift {
        int& s;
        int old;
        explicit Shift(int& v) : s(v), old(v) { s = 1; }
        ~Shift() { s = old; }
    } shift(FCallShift);
    ScriptValue v;
    try {
        EvalCall(*e, n, v);
    } catch (...) {
        CursorAfterFailure();
        throw;
    }
    SetCursorAt(e->Calls[std::size_t(n.a)].Close);
    return true;
}

Q_ALWAYS_INLINE const ScriptValue* TInterpretator::PeekLeaf(const TExprNode& n) const
{
    const ScriptValue* v = nullptr;
    if (n.op == TExprNode::Name) {
        const TLexem& lex = (*FTokens)[std::size_t(n.lex)];
        const TNameCache& c = lex.NameCache;
        if (c.Var && c.Scope == FScope && c.Epoch == TQAVList::BindEpoch()) {
            v = &c.Var->Value();
            return v->type() == ScriptValue::Type::Boolean ? nullptr : v;
        }
        TQAVObject* known = SlotBound(lex, true);
        if (!known)
            known = KnownName(lex, true);
        if (!known)
            return nullptr;
        TQAVVar* var = known->AsVar();
        if (!var)
            return nullptr;
        v = &var->Value();
    } else if (n.op == TExprNode::Constant) {
        const TLexem& lex = (*FTokens)[std::size_t(n.lex)];
        if (!lex.ConstReady)
            return nullptr;
        v = &lex.Const;
    } else {
        return nullptr;
    }
    // A Boolean would first become its text, as a variable makes it.
    return v->type() == ScriptValue::Type::Boolean ? nullptr : v;
}

namespace {
// What a script variable makes of a value: Booleans become "True"/"False".
inline void AsVariable(ScriptValue& v)
{
    if (v.type() == ScriptValue::Type::Boolean)
        v = ScriptValue(v.rawBool() ? QStringLiteral("True") : QStringLiteral("False"));
}
inline ScriptValue BoolText(bool b) { return ScriptValue(b ? QStringLiteral("True") : QStringLiteral("False")); }

// ScriptValue's +, - and * for two numbers (Integer or Float), made in place: an Integer
// unless one is a Float or the Integer result overflows, then a Float. False for other
// operands and operators, which take the general way. out may be one of the operands.
Q_ALWAYS_INLINE bool ArithNumbers(TExprNode::Op op, const ScriptValue& a, const ScriptValue& b, ScriptValue& out)
{
    using T = ScriptValue::Type;
    if (a.type() == T::Integer && b.type() == T::Integer) {
        qint64 r = 0;
        bool over = false;
        switch (op) {
        case TExprNode::Add: over = __builtin_add_overflow(a.rawInt(), b.rawInt(), &r); break;
        case TExprNode::Sub: over = __builtin_sub_overflow(a.rawInt(), b.rawInt(), &r); break;
        case TExprNode::Mul: over = __builtin_mul_overflow(a.rawInt(), b.rawInt(), &r); break;
        default: return false;
        }
        if (!over) {
            out.setInt(r);
            return true;
        }
    } else if (!a.isNumeric() || !b.isNumeric()) {
        return false;
    }
    const double x = a.type() == T::Integer ? double(a.rawInt()) : a.rawFloat();
    const double y = b.type() == T::Integer ? double(b.rawInt()) : b.rawFloat();
    switch (op) {
    case TExprNode::Add: out.setFloat(x + y); return true;
    case TExprNode::Sub: out.setFloat(x - y); return true;
    case TExprNode::Mul: out.setFloat(x * y); return true;
    default: return false;
    }
}

// ScriptValue::Compare of two numbers; false for other operands.
Q_ALWAYS_INLINE bool CompareNumbers(const ScriptValue& a, const ScriptValue& b, int& c)
{
    using T = ScriptValue::Type;
    if (a.type() == T::Integer && b.type() == T::Integer) {
        c = a.rawInt() < b.rawInt() ? -1 : (a.rawInt() > b.rawInt() ? 1 : 0);
        return true;
    }
    if (!a.isNumeric() || !b.isNumeric())
        return false;
    const double x = a.type() == T::Integer ? double(a.rawInt()) : a.rawFloat();
    const double y = b.type() == T::Integer ? double(b.rawInt()) : b.rawFloat();
    c = x < y ? -1 : (x > y ? 1 : 0);
    return true;
}

// A comparison node on two numbers: its text made in place (kept out of line: the text
// would widen the frame of every expression level).
Q_NEVER_INLINE bool CompareNumbersHere(const TExprNode& n, const ScriptValue& a, const ScriptValue& b, ScriptValue& out)
{
    int c = 0;
    if (!CompareNumbers(a, b, c))
        return false;
    out = BoolText(ComparisonHolds(n.which, c));
    return true;
}

// An arithmetic or comparison node on two numbers, made in place; false for the general way.
Q_ALWAYS_INLINE bool NumbersHere(const TExprNode& n, const ScriptValue& a, const ScriptValue& b, ScriptValue& out)
{
    if (n.op != TExprNode::Compare)
        return ArithNumbers(n.op, a, b, out);
    return CompareNumbersHere(n, a, b, out);
}
} // namespace

namespace {
// +, - and * of two numbers: what ArithNumbers computes, which cannot fail.
inline bool NumbersOnly(const TExprNode& n, const ScriptValue& a, const ScriptValue& b)
{
    return (n.op == TExprNode::Add || n.op == TExprNode::Sub || n.op == TExprNode::Mul) && a.isNumeric() &&
           b.isNumeric();
}
inline bool IsBinary(TExprNode::Op op)
{
    return op == TExprNode::Add || op == TExprNode::Sub || op == TExprNode::Mul || op == TExprNode::Div ||
           op == TExprNode::Mod || op == TExprNode::Pow || op == TExprNode::Compare;
}
} // namespace

void TInterpretator::AssignWithCalls(const TCompiledStmt& s, TQAVObject* target)
{
    // What AssignValue does for a named target (or none) and a compiled right side with
    // calls: the calls may remove or make the variable, so it is looked up again after them,
    // and a sum of two numbers is then written straight into it.
    const TCompiledExpr& e = *s.Expr;
    const TLexem& nameLex = *FCur;
    SetCursorAt(FTokenIndex); // on the "="
    const quint64 runsBefore = FForeignRuns;
    const TExprNode& n = e.Nodes[std::size_t(e.Root)];
    ScriptValue v;
    if (IsBinary(n.op)) {
        // The root's operands hold a call, so neither is a leaf read in place.
        ScriptValue lv, rv;
        bool numbers = false;
        try {
            EvalNode(e, n.a, lv);
            EvalNode(e, n.b, rv);
            FEvalAt = n.at;
            numbers = NumbersOnly(n, lv, rv);
            if (!numbers && !NumbersHere(n, lv, rv, v))
                ApplyBinary(n, lv, rv, v);
        } catch (...) {
            CursorAfterFailure();
            throw;
        }
        if (numbers) {
            // Nothing can fail before the store: the cursor moves only where a lookup or a
            // store into another kind of object may fail.
            if (FForeignRuns != runsBefore) {
                SetCursorAt(e.End);
                target = LookupName(nameLex, true);
            }
            TQAVVar* var = target && !target->GetName().isEmpty() ? target->AsVar() : nullptr;
            ArithNumbers(n.op, lv, rv, var ? var->RawValue() : v);
            if (!var) {
                SetCursorAt(e.End);
                StoreFound(target, nameLex, v);
            }
            SetCursorAt(s.Key + 1);
            return;
        }
        SetCursorAt(e.End);
    } else {
        EvalCompiled(e, v);
    }
    if (FForeignRuns != runsBefore)
        target = LookupName(nameLex, true);
    // A variable of a scope takes the value moved in (what StoreInto does with it).
    TQAVVar* var = target && !target->GetName().isEmpty() ? target->AsVar() : nullptr;
    if (var && v.type() != ScriptValue::Type::Boolean)
        var->SetRaw(std::move(v));
    else
        StoreFound(target, nameLex, v);
    SetCursorAt(s.Key + 1);
}

void TInterpretator::StoreFound(TQAVObject* target, const TLexem& nameLex, ScriptValue& v)
{
    // An unnamed object found (a property link) is freed after the store.
    Temp held(target && target->GetName().isEmpty() ? target : nullptr);
    StoreInto(target, &nameLex, v);
}


Q_ALWAYS_INLINE bool TInterpretator::NumberInPlace(const TCompiledExpr& e, ScriptValue& out)
{
    const TExprNode& n = e.Nodes[std::size_t(e.Root)];
    if (n.op == TExprNode::Name || n.op == TExprNode::Constant) {
        const ScriptValue* p = PeekLeaf(n);
        if (!p || !p->isNumeric())
            return false;
        if (p->type() == ScriptValue::Type::Integer)
            out.setInt(p->rawInt());
        else
            out.setFloat(p->rawFloat());
        return true;
    }
    if (n.op != TExprNode::Add && n.op != TExprNode::Sub && n.op != TExprNode::Mul)
        return false;
    const ScriptValue* pa = PeekLeaf(e.Nodes[std::size_t(n.a)]);
    if (!pa)
        return false;
    const ScriptValue* pb = PeekLeaf(e.Nodes[std::size_t(n.b)]);
    if (!pb)
        return false;
    FEvalAt = n.at;
    return ArithNumbers(n.op, *pa, *pb, out);
}

// ---- members kept by their lexems ----

void TInterpretator::RememberMember(const TLexem& lex, TQAVObject* o, TQAVList* where)
{
    // One property of the first part's object itself: NAME.PROPERTY, found in a list.
    if (!where || lex.NameRest.isEmpty() || lex.NameRest.contains(QLatin1Char('.')))
        return;
    auto* link = dynamic_cast<TQAVPropLink*>(o);
    if (!link || !link->FoundMeta() || !link->FoundProp().isValid())
        return;
    TQAVObject* x = link->Obj.get();
    if (!x || !x->MembersByPath())
        return;
    const QString first = lex.Upper.left(lex.NameDot);
    TQAVObject* h = where->FindLocal(first, lex.NameHash);
    if (!h || h->GetName() != first)
        return;
    TQAVRef* ref = h->AsRef();
    if (ref ? ref->Target.get() != x : h != x)
        return;
    const PropTarget t = PropTarget::Of(x);
    if (t.meta != link->FoundMeta())
        return;
    std::unique_ptr<TMemberCache>& m = lex.Member.P;
    if (!m)
        m = std::make_unique<TMemberCache>();
    RememberName(m->Head, h, where, true);
    m->HeadName = h->GetName();
    m->Target = ref ? ref->Target : TQAVWeak(x);
    m->ViaRef = ref != nullptr;
    m->Meta = t.meta;
    m->Prop = link->FoundProp();
    m->IntRead = PropertyBridge::PlainInt(m->Prop);
    m->IntWrite = m->IntRead && m->Prop.isWritable();
}

Q_ALWAYS_INLINE const TMemberCache* TInterpretator::KnownMember(const TLexem& lex, PropTarget& t) const
{
    const TMemberCache* m = lex.Member.P.get();
    if (!m || !CacheValid(m->Head))
        return nullptr;
    // The first part is bound to the object it was, under the name it had (the lookup
    // follows a member only of an object carrying the name it was found under).
    TQAVObject* h = m->Head.Obj;
    if (h->GetName().constData() != m->HeadName.constData() && h->GetName() != m->HeadName)
        return nullptr;
    // A reference can be pointed at another object without a binding changing.
    if (m->ViaRef && !static_cast<TQAVRef*>(h)->Target.SameAs(m->Target))
        return nullptr;
    TQAVObject* x = m->Target.get();
    if (!x)
        return nullptr;
    t = PropTarget::Of(x);
    return t.meta == m->Meta ? m : nullptr;
}

void TInterpretator::ReadMember(const TMemberCache& m, const PropTarget& t, ScriptValue& out)
{
    if (m.IntRead)
        PropertyBridge::ReadInt(t, m.Prop, out);
    else
        out = PropertyBridge::ReadFound(t, m.Prop);
    AsVariable(out);
}

bool TInterpretator::MemberValue(const TLexem& lex, int at, ScriptValue& out)
{
    PropTarget t;
    const TMemberCache* m = KnownMember(lex, t);
    if (!m)
        return false;
    SetCursorAt(at);
    ReadMember(*m, t, out);
    return true;
}

bool TInterpretator::AssignMember(const TCompiledStmt& s, const TCompiledExpr& e)
{
    PropTarget t;
    const TLexem& target = *FCur;
    const TMemberCache* m = KnownMember(target, t);
    if (!m)
        return false;
    SetCursorAt(FTokenIndex); // on the "="
    ScriptValue v;
    const TExprNode& root = e.Nodes[std::size_t(e.Root)];
    if (m->SameLeftOf != &e) {
        const TExprNode* left = root.op >= TExprNode::Add && root.op <= TExprNode::Pow ? &e.Nodes[std::size_t(root.a)] : nullptr;
        m->SameLeft = left && left->op == TExprNode::Name && (*FTokens)[std::size_t(left->lex)].Upper == target.Upper;
        m->SameLeftOf = &e;
    }
    if (m->SameLeft) {
        const TExprNode* left = &e.Nodes[std::size_t(root.a)];
        // NAME.PROPERTY = NAME.PROPERTY op X: the left operand names what the target does, found
        // just now; read it from there, the rest as EvalCompiled runs it.
        try {
            FEvalAt = left->lex;
            SetCursorAt(left->lex);
            ScriptValue lv, rv;
            ReadMember(*m, t, lv);
            EvalNode(e, root.b, rv);
            FEvalAt = root.at;
            if (!NumbersHere(root, lv, rv, v))
                ApplyBinary(root, lv, rv, v);
        } catch (...) {
            CursorAfterFailure();
            throw;
        }
        SetCursorAt(e.End);
    } else {
        EvalCompiled(e, v);
    }
    // No script code ran; a link would write nothing to an object gone meanwhile.
    if (m->Target.get()) {
        if (m->IntWrite)
            PropertyBridge::WriteInt(t, m->Prop, v);
        else
            PropertyBridge::WriteFound(t, m->Prop, v);
    }
    SetCursorAt(s.Key + 1); // behind its ";"
    return true;
}

void TInterpretator::EvalCompiled(const TCompiledExpr& e, ScriptValue& out)
{
    try {
        EvalNode(e, e.Root, out);
    } catch (...) {
        // Operations set only where they stand; the cursor follows when one fails.
        CursorAfterFailure();
        throw;
    }
    SetCursorAt(e.End);
}

Q_ALWAYS_INLINE bool TInterpretator::EvalCondition(const TCompiledExpr& e)
{
    // Two numbers compared where they are.
    const TExprNode& n = e.Nodes[std::size_t(e.Root)];
    if (n.op == TExprNode::Compare) {
        if (const ScriptValue* pa = PeekLeaf(e.Nodes[std::size_t(n.a)])) {
            if (const ScriptValue* pb = PeekLeaf(e.Nodes[std::size_t(n.b)])) {
                int c = 0;
                if (CompareNumbers(*pa, *pb, c)) {
                    FEvalAt = n.at;
                    SetCursorAt(e.End);
                    return ComparisonHolds(n.which, c);
                }
            }
        }
    }
    return EvalConditionAll(e);
}

bool TInterpretator::EvalConditionAll(const TCompiledExpr& e)
{
    const TExprNode& n = e.Nodes[std::size_t(e.Root)];
    if (n.op != TExprNode::Compare) {
        ScriptValue v;
        EvalCompiled(e, v);
        return v.toBool();
    }
    // A comparison's "True"/"False" read back as a Boolean is the comparison itself.
    bool r = false;
    if (const ScriptValue* pa = PeekLeaf(e.Nodes[std::size_t(n.a)])) {
        if (const ScriptValue* pb = PeekLeaf(e.Nodes[std::size_t(n.b)])) {
            FEvalAt = n.at;
            try {
                r = ComparisonHolds(n.which, ScriptValue::Compare(*pa, *pb));
            } catch (...) {
                SetCursorAt(FEvalAt);
                throw;
            }
            SetCursorAt(e.End);
            return r;
        }
    }
    try {
        ScriptValue lv, rv;
        EvalNode(e, n.a, lv);
        EvalNode(e, n.b, rv);
        FEvalAt = n.at;
        r = ComparisonHolds(n.which, ScriptValue::Compare(lv, rv));
    } catch (...) {
        CursorAfterFailure();
        throw;
    }
    SetCursorAt(e.End);
    return r;
}

bool TInterpretator::AppendInPlace(const TCompiledExpr& e, TQAVVar& target)
{
    const TExprNode& n = e.Nodes[std::size_t(e.Root)];
    if (n.op != TExprNode::Add || !target.Value().isString())
        return false;
    const TExprNode& left = e.Nodes[std::size_t(n.a)];
    if (left.op != TExprNode::Name || PeekLeaf(left) != &target.Value())
        return false;
    // The left side is the target itself, read in place; the rest runs as it would.
    try {
        FEvalAt = left.lex;
        ScriptValue rv;
        const ScriptValue* pb = PeekLeaf(e.Nodes[std::size_t(n.b)]);
        if (!pb) {
            EvalNode(e, n.b, rv);
            pb = &rv;
        }
        FEvalAt = n.at;
        const QString text = pb->toString(); // before the append: X may be S itself
        target.RawValue().AppendToString(text);
    } catch (...) {
        SetCursorAt(FEvalAt);
        throw;
    }
    SetCursorAt(e.End);
    return true;
}

TQAVObject* TInterpretator::RunCompiled(const TCompiledExpr& e)
{
    if (Skipping()) {
        SetCursorAt(e.End);
        return nullptr;
    }
    auto* r = new TQAVVar();
    Temp holder(r);
    EvalCompiled(e, r->RawValue());
    return holder.release();
}

// Each step does what the parser does at the same lexem, with the cursor where the parser
// would have it, so errors and their lines and lexems are the parser's.
void TInterpretator::EvalNode(const TCompiledExpr& e, int index, ScriptValue& out)
{
    // The common nodes here; the others apart (EvalOther), so that this frame, on every
    // level of a recursion, stays small.
    const TExprNode& n = e.Nodes[std::size_t(index)];
    switch (n.op) {
    case TExprNode::Name: {
        FEvalAt = n.lex;
        const TLexem& lex = (*FTokens)[std::size_t(n.lex)];
        if (TQAVObject* known = KnownName(lex, true)) {
            // A plain variable found before: reading it cannot fail, so the cursor need not
            // stand on it (a failing step later sets it from FEvalAt).
            if (TQAVVar* v = known->AsVar()) {
                out = v->Value();
                AsVariable(out);
                return;
            }
        }
        EvalOther(e, n, out);
        return;
    }
    case TExprNode::Constant: {
        FEvalAt = n.lex;
        const TLexem& lex = (*FTokens)[std::size_t(n.lex)];
        if (!lex.ConstReady)
            SetCursorAt(n.lex); // its first reading may fail
        out = ConstantValue(lex);
        AsVariable(out);
        return;
    }
    case TExprNode::String:
        out = ScriptValue((*FTokens)[std::size_t(n.lex)].Text);
        return;
    case TExprNode::Null:
        out = ScriptValue::Null();
        return;
    case TExprNode::Call:
        EvalCall(e, n, out);
        return;
    case TExprNode::Builtin:
        EvalBuiltin(e, n, out);
        return;
    case TExprNode::Neg:
    case TExprNode::Not:
    case TExprNode::And:
    case TExprNode::Or:
        EvalOther(e, n, out);
        return;
    default: break;
    }
    // Two leaves that cannot fail are read where they are, without copies.
    if (const ScriptValue* pa = PeekLeaf(e.Nodes[std::size_t(n.a)])) {
        if (const ScriptValue* pb = PeekLeaf(e.Nodes[std::size_t(n.b)])) {
            FEvalAt = n.at;
            if (!NumbersHere(n, *pa, *pb, out))
                ApplyBinary(n, *pa, *pb, out);
            return;
        }
    }
    ScriptValue lv, rv;
    EvalNode(e, n.a, lv);
    EvalNode(e, n.b, rv);
    FEvalAt = n.at;
    if (!NumbersHere(n, lv, rv, out))
        ApplyBinary(n, lv, rv, out);
}

void TInterpretator::EvalOther(const TCompiledExpr& e, const TExprNode& n, ScriptValue& out)
{
    switch (n.op) {
    case TExprNode::Name: {
        // A member kept by its lexem: read without a lookup.
        if (const TLexem& lex = (*FTokens)[std::size_t(n.lex)]; lex.Member.P && MemberValue(lex, n.lex, out))
            return;
        // Not known before: looked up with the cursor on it.
        SetCursorAt(n.lex);
        TQAVObject* o = LookupName(*FCur);
        if (!o)
            Error(4);
        Temp holder(o->GetName().isEmpty() ? o : nullptr);
        out = ScriptValue();
        o->GetVarValue(out);
        AsVariable(out);
        return;
    }
    case TExprNode::Neg: {
        ScriptValue v;
        EvalNode(e, n.a, v);
        FEvalAt = n.at;
        out = ScriptValue::Neg(v);
        AsVariable(out);
        return;
    }
    case TExprNode::Not: {
        ScriptValue v;
        EvalNode(e, n.a, v);
        FEvalAt = n.at;
        out = BoolText(!v.toBool());
        return;
    }
    default: { // And, Or
        EvalNode(e, n.a, out);
        FEvalAt = n.lex;
        const bool lv = out.toBool();
        // AND stops at a false left side, OR at a true one: the left value stays the result.
        if (n.op == TExprNode::And ? !lv : lv) {
            if (e.HasCalls()) {
                // Left raised on an error, as the parser leaves it.
                ++SkipDepth;
                SkipCalls(e, n.b);
                --SkipDepth;
            }
            return;
        }
        ScriptValue rv;
        EvalNode(e, n.b, rv);
        FEvalAt = n.at;
        out = BoolText(rv.toBool());
        return;
    }
    }
}

// Apart from EvalNode, so that its argument values take no room on the machine stack of
// every level of a recursion.
Q_NEVER_INLINE void TInterpretator::EvalBuiltin(const TCompiledExpr& e, const TExprNode& n, ScriptValue& out)
{
    const TExprBuiltin& b = e.Builtins[std::size_t(n.a)];
    const int count = int(b.Args.size());
    if (count == 1) {
        // One argument that cannot fail, read where it is: a string, a constant read before,
        // a variable found before.
        const TExprNode& an = e.Nodes[std::size_t(b.Args[0])];
        const ScriptValue* p = nullptr;
        if (an.op == TExprNode::String) {
            const TLexem& lex = (*FTokens)[std::size_t(an.lex)];
            if (!lex.ConstReady) {
                lex.Const = ScriptValue(lex.Text);
                lex.ConstReady = true;
            }
            p = &lex.Const;
        } else {
            p = PeekLeaf(an);
        }
        if (p) {
            FEvalAt = b.Close;
            out = b.Value(BuiltinArgs{p, 1});
            AsVariable(out);
            return;
        }
    }
    QVarLengthArray<ScriptValue, 4> values(count);
    for (int i = 0; i < count; ++i)
        EvalNode(e, b.Args[std::size_t(i)], values[i]);
    // It computes where the parser's built-in does: on its ")" (or its keyword). It runs no
    // script code, so nothing the arguments hold can go meanwhile.
    FEvalAt = b.Close;
    out = b.Value(BuiltinArgs{values.constData(), count});
    AsVariable(out);
}

void TInterpretator::ApplyBinary(const TExprNode& n, const ScriptValue& lv, const ScriptValue& rv, ScriptValue& out)
{
    switch (n.op) {
    case TExprNode::Add: out = ScriptValue::Add(lv, rv); break;
    case TExprNode::Sub: out = ScriptValue::Sub(lv, rv); break;
    case TExprNode::Mul: out = ScriptValue::Mul(lv, rv); break;
    case TExprNode::Div: out = ScriptValue::Div(lv, rv); break;
    case TExprNode::Mod: out = ScriptValue::Mod(lv, rv); break;
    case TExprNode::Pow: out = ScriptValue::Pow(lv, rv); break;
    default:
        out = BoolText(ComparisonHolds(n.which, ScriptValue::Compare(lv, rv)));
        return;
    }
    AsVariable(out);
}

TQAVObject* TInterpretator::ParseMethodCall()
{
    const NameKey nameKey(*FCur);
    NextToken();
    if (!TokenIs(QLatin1Char('(')))
        Error(10);
    ArgObjects args;
    const TLexem& next = PeekToken();
    if (next.Kind == lkOperator && next.Text.size() == 1 && next.Text.at(0) == QLatin1Char(')')) {
        NextToken(); // "()": the member runs with an empty argument list
    } else {
        do {
            args.Push(ParseExpression());
        } while (!(FCur->Kind == lkOperator && TokenIs(QLatin1Char(')'))));
    }
    TQAVObject* r = nullptr;
    if (!Skipping()) {
        args.Recheck();
        ++FForeignRuns;
        r = Lookup(nameKey, &args.list);
        args.keep = r;
    }
    return r;
}

TQAVObject* TInterpretator::CallBuiltin(std::uint8_t code)
{
    BuiltinFn fn = FindBuiltin(code);
    if (!fn)
        Error(0);
    ++FForeignRuns;
    return fn(*this);
}

TQAVObject* TInterpretator::ScriptCall()
{
    const QString name = FCur->Upper;
    const TFuncInfo* f = nullptr;
    ModulePtr pin;
    if (!FindCallee(*FCur, f, pin))
        Error(name == kMain ? 15 : 9);
    // The function found here is the one the call runs unless the arguments ran code (which
    // may replace modules).
    const quint64 runsAtLookup = FForeignRuns;
    const auto found = [&]() { return FForeignRuns == runsAtLookup ? f : nullptr; };
    const int declared = f->Args.Count();
    // Only a declared argument list is read; without one the cursor stays on the name.
    const bool paren = FTokens && FTokenIndex < int(FTokens->size()) &&
                       (*FTokens)[std::size_t(FTokenIndex)].Kind == lkOperator &&
                       (*FTokens)[std::size_t(FTokenIndex)].Text.size() == 1 &&
                       (*FTokens)[std::size_t(FTokenIndex)].Text.at(0) == QLatin1Char('(');
    if (declared == 0) {
        if (Skipping())
            return nullptr;
        return CallFunctionFound(name, ModuleId, nullptr, found(), pin);
    }
    NextToken();
    if (!paren)
        Error(12);
    CallArgs args(*this);
    for (int i = 0; i < declared; ++i) {
        TQAVObject* obj = nullptr;
        if (f->Args.IsByRef(i)) {
            NextToken();
            if (!Skipping()) {
                if (FCur->Kind != lkIdentifier)
                    Error(17);
                obj = RefArgument(args.holder.extra);
            }
            NextToken();
        } else {
            obj = ParseExpression();
            args.holder.Push(obj);
        }
        const bool comma = FCur->Kind == lkOperator && TokenIs(QLatin1Char(','));
        const bool close = FCur->Kind == lkOperator && TokenIs(QLatin1Char(')'));
        if (!comma && !close)
            Error(12);
        if (close && i + 1 < declared)
            Error(12);
        if (!Skipping())
            args.Add(obj);
    }
    if (!TokenIs(QLatin1Char(')')))
        Error(11);
    if (Skipping())
        return nullptr;
    return CallFunctionFound(name, ModuleId, args.Finish(), found(), pin);
}

bool TInterpretator::FindCallee(const TLexem& lex, const TFuncInfo*& f, ModulePtr& pin, bool load)
{
    TCallCache& c = lex.CallCache;
    if (c.Interp == this && c.ModuleId == ModuleId && c.Generation == TProgManager::Generation()) {
        f = c.Func;
        pin = c.Module->shared_from_this();
        return true;
    }
    bool found = false;
    if (load) {
        const Cursor saved = SaveCursor();
        found = FRuntime.ProgManager.FindFunction(this, lex.Upper, ModuleId, f, &pin, true);
        RestoreCursor(saved);
    } else {
        found = FRuntime.ProgManager.FindLoaded(this, lex.Upper, ModuleId, f, &pin);
    }
    if (found) {
        c.Interp = this;
        c.ModuleId = ModuleId;
        c.Generation = TProgManager::Generation();
        c.Func = f;
        c.Module = pin.get();
    }
    return found;
}

// ---- calls ----

TQAVVar* TInterpretator::CallFunction(const QString& name, int moduleId, TQAVList* args)
{
    return CallFunctionFound(name, moduleId, args, nullptr, nullptr);
}

TQAVVar* TInterpretator::CallFunctionFound(const QString& name, int moduleId, TQAVList* args,
                                           const TFuncInfo* found, const ModulePtr& pin, ArgValues values, ScriptValue* out)
{
    IDebuggerHook* dbg = FRuntime.Debugger;
    // A caller that found the function passes the name as found, upper case.
    QString upperOwn;
    const QString& upper = found ? name : (upperOwn = UpperNameShared(name));
    const bool isMain = upper == kMain;
    if (dbg && !isMain && RunMode == 2) {
        dbg->SetStepInto(true);
        ++StepDepth;
    }
    const CursorRestore cursor(FRuntime);
    const FramePop framePop{FRuntime, FRuntime.CallFrames.size()};
    NestingGuard guard(*this);
    ++FForeignRuns;
    TQAVVar* r = nullptr;
    const ModulePtr none;
    const ModulePtr* foundPin = &pin;
    for (;;) {
        try {
            r = CallFunctionOnce(name, upper, moduleId, args, found, *foundPin, values, out);
            break;
        } catch (DebugException&) {
            // The debugger restarts the function with the same arguments (its module may
            // have been edited meanwhile).
            found = nullptr;
            foundPin = &none;
            continue;
        }
    }
    if (dbg && !isMain && RunMode == 2) {
        if (StepDepth < 1)
            dbg->SetStepInto(false);
        StepDepth = std::max(-1, StepDepth - 1);
    }
    return r;
}

TQAVVar* TInterpretator::CallFunctionOnce(const QString& name, const QString& upper, int moduleId, TQAVList* args,
                                          const TFuncInfo* found, const ModulePtr& foundPin, ArgValues values,
                                          ScriptValue* out)
{
    const int id = moduleId == -1 ? ModuleId : moduleId;
    if (name.isEmpty() || id == -1)
        Error(9);
    const bool isMain = upper == kMain;
    PooledList fscope(*this);
    const CallRestore restore(*this);
    const Cursor& savedCursor = restore.cursor;
    Slots slots;
    FSlots = nullptr;
    const TFuncInfo* f = nullptr;
    ModulePtr pin; // the module of a function looked up here (a caller that found it holds it)
    if (found && foundPin) {
        f = found;
        FPinned = foundPin.get();
    } else if (!FRuntime.ProgManager.FindFunction(this, upper, id, f, &pin, true)) {
        Error(isMain ? 15 : 9);
    } else {
        FPinned = pin.get();
    }
    const quint64 generation = TProgManager::Generation();
    const int declared = f->Args.Count();
    bool slotted = CompileExpressions && !isMain && declared < kMaxSlots;
    if (slotted && !f->SlotsReady)
        FillSlots(*f);
    // The call's own scope is new and empty: names known distinct need no search there.
    const bool fresh = slotted && f->ArgsDistinct;
    // Arguments bound at their slots: the scope is kept for the next call, with its variables
    // and references.
    const bool keep = fresh;
    TQAVList* const ready = keep ? TakeReady(f, generation) : nullptr;
    if (!isMain) {
        fscope.list = ready ? ready : AcquireList(true, f->ScopeName, FModuleScope);
        FScope = fscope.list;
    } else {
        FScope = FModuleScope;
    }
    SetTokens(&f->Tokens);
    const int given = values.values ? values.count : args ? args->PositionalCount() : 0;
    if (declared > 0 && given < declared)
        Error(12);
    const std::vector<TFuncInfo::ArgKey>& keys = f->ArgKeys();
    if (ready && values.values && f->ArgsByValue) {
        // The variables and RESULT are bound at their slots already, Empty.
        for (int i = 0; i < declared; ++i)
            static_cast<TQAVVar*>(FScope->BoundAt(i))->TQAVVar::SetVarValue(values.values[i]);
    } else if (ready) {
        BindReady(*f, args, values);
    }
    for (int i = ready ? declared : 0; i < declared; ++i) {
        TQAVObject* a = values.values ? nullptr : args->Positional(i);
        TQAVObject* obj = nullptr;
        const TFuncInfo::ArgKey& key = keys[std::size_t(i)];
        if (f->Args.IsByRef(i)) {
            // A value is no reference (a function replaced meanwhile may want one).
            TQAVRef* ref = a ? a->AsRef() : nullptr;
            if (!ref)
                Error(17);
            obj = new TQAVRef(key.Upper, ref->Target.get());
        } else if (values.values) {
            obj = new TQAVVar(values.values[i], key.Upper, TQAVVar::UpperName_{});
        } else {
            ScriptValue v;
            if (a)
                a->GetVarValue(v);
            obj = new TQAVVar(v, key.Upper, TQAVVar::UpperName_{});
        }
        // A name's slot is its place in the scope: two arguments of one name leave the
        // call to the lookups.
        const int at = fresh ? FScope->AddFresh(obj, key.Hash)
                       : key.Plain ? FScope->AddPlain(obj, key.Hash)
                                   : FScope->Add(obj);
        if (at < 0)
            delete obj;
        slotted = slotted && at == i;
    }
    if (!ready) {
        auto* res = new TQAVVar(ScriptValue(), kResult, TQAVVar::UpperName_{});
        const int at = fresh ? FScope->AddFresh(res, kResultHash) : FScope->AddPlain(res, kResultHash);
        if (at < 0)
            delete res;
        slotted = slotted && at == declared;
    }
    if (slotted) {
        slots.tokens = &f->Tokens;
        slots.scope = FScope;
        slots.drop = FScope->DropVersion();
        FSlots = &slots;
    }
    // The call-stack frame (once, also across debugger restarts).
    const std::size_t depth = FRuntime.CallFrames.size();
    TScriptRuntime::CallFrame frame;
    frame.Func = &name;
    frame.Scope = FScope;
    frame.ModuleId = id;
    frame.CallerLine = savedCursor.cur ? savedCursor.cur->Line : 0;
    PushFrame(frame, args, values);
    if (FRuntime.CallStackListener)
        FRuntime.CallStackListener(FRuntime.CallStackTextNow(), Line());
    RunCallBody(depth);
    auto* result = out ? nullptr : new TQAVVar();
    TakeResult(slotted, slots.drop, declared, isMain, out ? *out : result->RawValue());
    if (keep && fscope.list) {
        GiveReady(f, generation, fscope.list, quint32(declared + 1), slots.drop);
        fscope.list = nullptr;
    }
    return result;
}



void TInterpretator::TakeResult(bool slotted, quint64 drop, int declared, bool isMain, ScriptValue& to)
{
    // RESULT is still at its slot while the scope has dropped no name.
    TQAVObject* rv = slotted && FScope->DropVersion() == drop ? FScope->BoundAt(declared)
                                                             : FScope->FindLocal(kResult, kResultHash);
    if (TQAVVar* var = rv && !isMain ? rv->AsVar() : nullptr) {
        // The call's scope ends now: its RESULT's value is handed over, not copied.
        to = std::move(var->RawValue());
    } else {
        to = ScriptValue();
        if (rv)
            rv->GetVarValue(to);
    }
}

std::size_t TInterpretator::SlotRecordBytes() { return sizeof(Slots); }

void TInterpretator::FillSlots(const TFuncInfo& f)
{
    const std::vector<TFuncInfo::ArgKey>& keys = f.ArgKeys();
    for (const TLexem& lex : f.Tokens) {
        if (lex.Kind != lkIdentifier)
            continue;
        lex.PrepareName();
        if (lex.NameDot >= 0)
            continue;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // Names the list reads otherwise (GLOBALVARS, ASSTRING) and dotted ones have none.
            if (keys[i].Plain && keys[i].Upper == lex.Upper && lex.Upper != QLatin1String("GLOBALVARS") &&
                lex.Upper != QLatin1String("ASSTRING")) {
                lex.Slot = qint16(i);
                break;
            }
        }
        if (lex.Slot < 0 && lex.Upper == kResult)
            lex.Slot = qint16(keys.size());
    }
    bool distinct = true;
    for (std::size_t i = 0; i < keys.size() && distinct; ++i) {
        distinct = keys[i].Plain && !keys[i].Upper.isEmpty() && keys[i].Upper != kResult &&
                   keys[i].Upper != QLatin1String("GLOBALVARS");
        for (std::size_t j = 0; j < i && distinct; ++j)
            distinct = keys[j].Upper != keys[i].Upper;
    }
    f.ArgsDistinct = distinct;
    f.ArgsByValue = !HasByRef(f);
    f.SlotsReady = true;
}

QString TInterpretator::CallStackLine(const QString& funcName, TQAVList* args)
{
    TScriptRuntime::CallFrame f;
    f.Func = &funcName;
    f.Scope = FScope;
    const std::size_t depth = FRuntime.CallFrames.size();
    PushFrame(f, args, {});
    const QStringList lines = FRuntime.CallStack();
    FRuntime.PopFrames(depth);
    return lines.last();
}

void TInterpretator::PushFrame(TScriptRuntime::CallFrame& frame, TQAVList* args, ArgValues values)
{
    frame.ArgsFrom = quint32(FRuntime.CallArgs.size());
    if (values.values) {
        frame.ArgValues = values.values;
        frame.ArgCount = quint32(values.count);
    } else if (args) {
        // Argument objects may change during the call (a reference's variable): their values
        // at the call are kept.
        frame.ArgCount = quint32(args->PositionalCount());
        for (int i = 0; i < args->PositionalCount(); ++i) {
            ScriptValue v;
            if (TQAVObject* a = args->Positional(i))
                a->GetVarValue(v);
            FRuntime.KeepArg(std::move(v));
        }
    }
    FRuntime.CallFrames.push_back(frame);
}

void TInterpretator::RunTokens(const std::vector<TLexem>& tokens, TQAVList* args, ScriptValue& result)
{
    const Cursor saved = SaveCursor();
    const int savedSkip = SkipDepth;
    TQAVList scope(true, QStringLiteral("RunTokens"), FModuleScope);
    if (args) {
        for (int i = 0; i < args->Count(); ++i) {
            TQAVObject* o = args->GetItem(i);
            if (!o)
                continue;
            ScriptValue v;
            o->GetVarValue(v);
            auto* copy = new TQAVVar(v, args->NameAt(i));
            if (scope.Add(copy) < 0)
                delete copy;
        }
    }
    struct Restore {
        TInterpretator& in;
        Cursor cursor;
        int skip;
        ~Restore()
        {
            in.RestoreCursor(cursor);
            in.SkipDepth = skip;
            in.FScope = in.FModuleScope;
        }
    } restore{*this, saved, savedSkip};
    FScope = &scope;
    SetTokens(&tokens);
    RunBody();
    result = ScriptValue::Null();
    if (TQAVObject* o = scope.GetMember(QStringLiteral("RESULT"), nullptr)) {
        Temp t(o->GetName().isEmpty() ? o : nullptr);
        o->GetVarValue(result);
    }
}

void TInterpretator::Evaluate(const std::vector<TLexem>& tokens, int, ScriptValue& result)
{
    const Cursor saved = SaveCursor();
    const int savedSkip = SkipDepth;
    TQAVList* const savedScope = FScope;
    TQAVList scope(true, QStringLiteral("Evaluate"), FScope);
    auto* res = new TQAVVar(ScriptValue(), kResult);
    scope.Add(res);
    struct Restore {
        TInterpretator& in;
        Cursor cursor;
        int skip;
        TQAVList* scope;
        TQAVVar* res;
        ScriptValue& result;
        ~Restore()
        {
            result = res->Value();
            in.RestoreCursor(cursor);
            in.SkipDepth = skip;
            in.FScope = scope;
        }
    } restore{*this, saved, savedSkip, savedScope, res, result};
    FScope = &scope;
    SetTokens(&tokens);
    RunBody();
}

// ---- parameter texts ----

QString TInterpretator::GetParamText(const QString& text, const QString& name, const QString& def)
{
    const QString key = QChar(127) + name + QLatin1Char('=');
    const qsizetype p = text.indexOf(key, 0, Qt::CaseInsensitive);
    if (p < 0)
        return def;
    const qsizetype start = p + key.size();
    const qsizetype end = text.indexOf(QChar(127), start);
    return text.mid(start, end < 0 ? -1 : end - start);
}

void TInterpretator::SetParamText(QString& text, const QString& name, const QString& value)
{
    const QString key = QChar(127) + name + QLatin1Char('=');
    if (text.indexOf(key, 0, Qt::CaseInsensitive) >= 0) {
        const QString old = key + GetParamText(text, name, QString());
        const qsizetype p = text.indexOf(old, 0, Qt::CaseInsensitive);
        if (p >= 0)
            text.replace(p, old.size(), key + value);
        return;
    }
    text += key + value;
}

} // namespace qav
