#pragma once
// The interpreter: runs the lexem lists of a module directly, parsing as it executes.
// Parts not taken are parsed with the skip counter raised, so nothing is evaluated there.
#include "script/bytecode.h"
#include "script/components.h"
#include "script/interpreterr.h"
#include "script/progmanager.h"
#include "script/propbridge.h"
#include "script/scriptruntime.h"
#include <cstdint>
#include <QVarLengthArray>
#include <functional>

namespace qav {


// Argument values of a call, passed without argument objects.
struct ArgValues {
    const ScriptValue* values = nullptr;
    int count = 0;
};

// The component factory of the module form: makes a wrapper from header entries.
using ComponentFactory = std::function<TQAVObject*(std::vector<TIniLexem>& entries, int index,
                                                   bool ownsComponent, void* owner)>;

class TInterpretator {
public:
    explicit TInterpretator(TScriptRuntime& runtime, void* form = nullptr);
    ~TInterpretator();
    TInterpretator(const TInterpretator&) = delete;
    TInterpretator& operator=(const TInterpretator&) = delete;

    // ---- entry points ----
    // Runs function name of module moduleId (-1: this interpreter's) with the argument
    // objects args (may be nullptr). Returns a new unnamed variable holding RESULT.
    TQAVVar* CallFunction(const QString& name, int moduleId, TQAVList* args);
    // Runs a free lexem list in a new scope under the module scope holding copies of args;
    // result := the value of "Result" found from that scope, Null when none.
    void RunTokens(const std::vector<TLexem>& tokens, TQAVList* args, ScriptValue& result);
    // Runs a free lexem list in a new scope under the current scope with a RESULT variable;
    // result := RESULT's value, also when the body fails.
    void Evaluate(const std::vector<TLexem>& tokens, int reserved, ScriptValue& result);

    // ---- the cursor (what built-ins read the lexem stream with) ----
    // Reads the next lexem; past the end of the list it yields the end lexem "~".
    void NextToken();
    // The lexem NextToken would read, without moving the cursor (the end lexem past the list).
    const TLexem& PeekToken() const;
    std::uint8_t TokenKind() const { return FCur->Kind; }
    const QString& TokenText() const { return FCur->Text; }
    const QString& TokenUpper() const { return FCur->Upper; }
    const TLexem& Token() const { return *FCur; }
    int Line() const { return FCur->Line; }
    bool TokenIs(QChar c) const { return FCur->Text.size() == 1 && FCur->Text.at(0) == c; }
    void ExpectSemicolon();

    // ---- parsing ----
    // Parses one expression starting at the next lexem; the current lexem is then the first
    // one behind it. Returns the expression's object: a new unnamed temporary, a live
    // object, or nullptr (always nullptr while skipping).
    TQAVObject* ParseExpression();
    // A consumer's view of an expression result: nothing while skipping; nullptr gives
    // Empty; an unnamed temporary is freed after its value is taken.
    void TakeValue(TQAVObject* obj, ScriptValue& value);
    ScriptValue TakeValue(TQAVObject* obj) { ScriptValue v; TakeValue(obj, v); return v; }
    // Runs or skips exactly one statement (or block) starting at the next lexem.
    bool ExecuteBlock(bool nested);
    void RunBody();

    // ---- state ----
    bool Skipping() const { return SkipDepth > 0; }
    int SkipDepth = 0;
    int StepDepth = -1;
    int RunMode = 0;
    int ModuleId = 0;
    void* Form = nullptr;
    ComponentFactory Factory;
    TQAVList* ModuleScope() const { return FModuleScope; }
    TQAVList* Scope() const { return FScope; }
    void SetScope(TQAVList* scope) { FScope = scope; }
    TScriptRuntime& Runtime() const { return FRuntime; }

    // Error with this interpreter's line and lexem.
    [[noreturn]] void Error(int code) { InterpretError(code, nullptr, this); }

    // A step budget for untrusted texts (fuzzing, tools): each statement and each loop
    // condition costs one step; at zero the run ends with a script error. -1 is no limit.
    qint64 StepLimit = -1;
    // Nesting (calls, blocks, parenthesised expressions) beyond which the run ends with a
    // script error instead of overflowing the machine stack.
    int MaxNesting = 4000;
    // Expressions of names, constants, operators and module-function calls run from their
    // compiled form (built on first use), and a call's arguments and RESULT are found where
    // the call bound them; false reads every expression from its lexems and looks every
    // name up (the reference the compiled form is checked against).
    bool CompileExpressions = true;

    // Parameter texts (#127 name=value items).
    static QString GetParamText(const QString& text, const QString& name, const QString& def);
    static void SetParamText(QString& text, const QString& name, const QString& value);

    // The bytes of the record a call keeps of its argument slots (for tools measuring frames).
    static std::size_t SlotRecordBytes();

    // The call-stack line of a call (used by CallFunction; public for tools).
    QString CallStackLine(const QString& funcName, TQAVList* args);

private:
    struct Cursor {
        const std::vector<TLexem>* tokens;
        int index;
        const TLexem* cur;
    };
    Cursor SaveCursor() const { return {FTokens, FTokenIndex, FCur}; }
    void RestoreCursor(const Cursor& c) { FTokens = c.tokens; FTokenIndex = c.index; FCur = c.cur; }
    void SetTokens(const std::vector<TLexem>* tokens);

    void Statement();
    void Assignment();
    // The rest of an assignment from its "=": target as looked up (held: an unnamed one, freed
    // by the caller), compiled: its right side when it runs from the compiled form.
    void AssignValue(TQAVObject* target, const TLexem* nameLex, TQAVObject*& held, const struct TCompiledExpr* compiled);
    // The lexem the cursor stands on in the current list, -1 when it stands elsewhere or
    // compiled forms are off.
    inline int CompiledCursor() const;
    // The compiled statement at the cursor (its first lexem), nullptr when the parser reads it.
    const struct TCompiledStmt* StatementHere();
    // The compiled statement at lexem index of the current list (depth: how deep inside the
    // statement being compiled).
    const std::shared_ptr<const TCompiledStmt>& StatementAt(int index, int depth);
    std::shared_ptr<const TCompiledStmt> CompileStatement(int index, int depth);
    // The statement of a compiled kind at index, nullptr for one the parser reads.
    std::shared_ptr<TCompiledStmt> CompileStatementOf(int index, int depth);
    // A statement other than a block, IF, WHILE or ";" as the parser reads it (compiled: an
    // assignment of the compiled kind runs from its form).
    void SimpleStatement(std::uint8_t kind, bool compiled);
    // The statements of a block from the cursor on (the parser's walk): false when the list
    // ended in it. debug: the debugger's statement hook runs.
    bool Statements(bool nested, bool debug);
    void StatementHook();
    // A compiled block, the cursor on its "{": what ExecuteBlock(true) does there.
    bool BlockCompiled(const TCompiledStmt& s);
    // One compiled statement, the cursor on its first lexem, its hook and step taken: false
    // when a block in it ended the list.
    Q_ALWAYS_INLINE bool RunStatement(const TCompiledStmt& s);
    // What ExecuteBlock(false) does with the cursor on THEN, ELSE or DO; s: the statement
    // compiled behind it.
    void Branch(const TCompiledStmt* s);
    // Branch for a branch taken: a compiled assignment is entered in place when no debugger
    // hook can run.
    Q_ALWAYS_INLINE void TakeBranch(const TCompiledStmt* s);
    // Branch for a branch not taken (the skip counter raised).
    Q_ALWAYS_INLINE void SkipBranch(const TCompiledStmt* s);
    // An assignment of the compiled kind, the cursor on its target.
    Q_ALWAYS_INLINE void AssignCompiled(const TCompiledStmt& s);
    // AssignCompiled past its fast path.
    Q_NEVER_INLINE void AssignCompiledAll(const TCompiledStmt& s);
    // Its rest with the target as found (an unnamed one freed after).
    Q_NEVER_INLINE void AssignFound(const TCompiledStmt& s, TQAVObject* target);
    // A right side with calls into a variable of a scope, or into a new one (target nullptr).
    Q_NEVER_INLINE void AssignWithCalls(const TCompiledStmt& s, TQAVObject* target);
    // StoreInto for a target looked up again (an unnamed one freed after).
    void StoreFound(TQAVObject* target, const TLexem& nameLex, ScriptValue& v);
    // Whether a compiled expression runs from its form here (else the parser reads it).
    inline bool Runnable(const struct TCompiledExpr& e);
    // known: the condition's compiled form, when the statement was compiled.
    Q_ALWAYS_INLINE bool ParseCondition(const TCompiledExpr* known = nullptr);
    Q_NEVER_INLINE bool ParseConditionAll(const TCompiledExpr* known);
    void IfStatement(const TCompiledStmt* s = nullptr);
    void WhileStatement(const TCompiledStmt* s = nullptr);
    void LeavingStatement(std::uint8_t kind);
    void PrintStatement();
    // One step of the budget: each statement and each loop pass.
    void Step()
    {
        if (StepLimit >= 0)
            CountStep();
    }
    void CountStep();
    // The object a name lexem stands for in the current scope (GetMember with its hash).
    TQAVObject* Lookup(const TLexem& lex, TObjectList* args)
    {
        lex.PrepareName();
        return FScope->GetMemberHashed(lex.Upper, lex.NameDot, lex.NameHash, lex.NameRest, args);
    }
    // The declared arguments and RESULT of the running call, bound where the call put them
    // while its scope takes no name away.
    // The running call's own scope binds them first, in order, so a name's slot is its
    // place in the scope.
    static constexpr int kMaxSlots = 8;
    struct Slots {
        const std::vector<TLexem>* tokens = nullptr;
        TQAVList* scope = nullptr;
        quint64 drop = 0;
    };
    Slots* FSlots = nullptr;
    // What a name lexem stands for, known without a lookup (nullptr: look it up).
    // inList: lex is known to be a lexem of the current list (a compiled node's).
    Q_ALWAYS_INLINE TQAVObject* KnownName(const TLexem& lex, bool inList = false) const
    {
        const TNameCache& c = lex.NameCache;
        if (c.Scope == FScope && c.Epoch == TQAVList::BindEpoch())
            return c.Obj;
        if (TQAVObject* o = SlotBound(lex, inList))
            return o;
        return CacheValid(lex.NameCache) ? lex.NameCache.Obj : nullptr;
    }
    // An argument or RESULT of the running call where the call bound it (nullptr: unknown
    // here). Asked first where a recursion makes the name cache answer for another scope.
    Q_ALWAYS_INLINE TQAVObject* SlotBound(const TLexem& lex, bool inList) const
    {
        if (lex.Slot >= 0 && FSlots && FSlots->scope == FScope && FSlots->tokens == FTokens &&
            FScope->DropVersion() == FSlots->drop &&
            (inList || (&lex >= FTokens->data() && &lex < FTokens->data() + FTokens->size())))
            return FScope->BoundAt(lex.Slot);
        return nullptr;
    }
    // Lookup without members or method arguments, answered from the lexem's cache while no
    // name anywhere was bound or unbound since.
    Q_ALWAYS_INLINE TQAVObject* LookupName(const TLexem& lex, bool inList = false)
    {
        if (TQAVObject* o = KnownName(lex, inList))
            return o;
        return LookupAndCache(lex);
    }
    // LookupName's lookup when its cache does not answer.
    Q_NEVER_INLINE TQAVObject* LookupAndCache(const TLexem& lex)
    {
        TNameCache& c = lex.NameCache;
        lex.PrepareName();
        bool stable = false;
        TQAVList* where = nullptr;
        TQAVObject* o = FScope->GetMemberHashed(lex.Upper, lex.NameDot, lex.NameHash, lex.NameRest, nullptr, &stable,
                                                &where);
        if (stable && o)
            RememberName(c, o, where, lex.NameDot < 0);
        else if (o && lex.NameDot > 0 && CompileExpressions)
            RememberMember(lex, o, where);
        return o;
    }
    // Fills c with o, what a name found in where stands for now (plain: a name without ".").
    void RememberName(TNameCache& c, TQAVObject* o, TQAVList* where, bool plain)
    {
        c.Scope = FScope;
        c.Epoch = TQAVList::BindEpoch();
        c.Obj = o;
        c.Var = o->AsVar();
        // A plain name stays bound where it was found while neither the scope nor that
        // list changes (a shadowing name would change the scope).
        c.Versioned = CompileExpressions && plain && (where == FScope || where == FScope->Parent());
        if (c.Versioned) {
            c.Outer = where == FScope ? nullptr : where;
            c.V0 = where == FScope ? FScope->DropVersion() : FScope->Version();
            c.V1 = where->DropVersion();
        }
    }
    // Keeps in lex's member cache the property o links to, when o is a link the first part's
    // object (found in where) made for a property of its own class.
    Q_NEVER_INLINE void RememberMember(const TLexem& lex, TQAVObject* o, TQAVList* where);
    // The member lex's cache stands for, t its object, while the cache holds; nullptr when
    // the member is to be looked up.
    Q_ALWAYS_INLINE const TMemberCache* KnownMember(const TLexem& lex, PropTarget& t) const;
    // A compiled read of member lex (the lexem at index at) from its cache; false when it
    // does not hold.
    Q_NEVER_INLINE bool MemberValue(const TLexem& lex, int at, ScriptValue& out);
    // The value of the member m stands for, t its object (the cursor on its lexem).
    inline void ReadMember(const TMemberCache& m, const PropTarget& t, ScriptValue& out);
    // A compiled assignment without calls to the member at the cursor, from its cache; false
    // when it does not hold.
    Q_NEVER_INLINE bool AssignMember(const TCompiledStmt& s, const TCompiledExpr& e);
    bool CacheValid(const TNameCache& c) const
    {
        if (c.Scope != FScope)
            return false;
        if (c.Epoch == TQAVList::BindEpoch())
            return true;
        if (!c.Versioned)
            return false;
        // Found in the scope: bound there until the scope drops a name. Found in its parent
        // (alive while it is the parent): while the scope binds nothing that could shadow it
        // and the parent drops nothing.
        if (!c.Outer)
            return FScope->DropVersion() == c.V0;
        return FScope->Version() == c.V0 && FScope->Parent() == c.Outer &&
               static_cast<const TQAVList*>(c.Outer)->DropVersion() == c.V1;
    }
    // A name lexem's lookup data, kept by value where script code runs before the lookup.
    struct NameKey {
        QString upper;
        qint32 dot = -1;
        quint32 hash = 0;
        QString rest;
        explicit NameKey(const TLexem& lex)
        {
            lex.PrepareName();
            upper = lex.Upper;
            dot = lex.NameDot;
            hash = lex.NameHash;
            rest = lex.NameRest;
        }
    };
    TQAVObject* Lookup(const NameKey& k, TObjectList* args)
    {
        return FScope->GetMemberHashed(k.upper, k.dot, k.hash, k.rest, args);
    }
    // Scopes and argument lists come from a pool: a call would otherwise allocate them.
    TQAVList* AcquireList(bool ownObjects, const QString& name, TQAVList* parent);
    void ReleaseList(TQAVList* list);
    // Scopes a call left with its variables bound, kept for the next call of the same
    // function while the module manager's generation stays (the function is that one then):
    // such a call binds its arguments by setting their values.
    struct ReadyScope {
        const TFuncInfo* func;
        quint64 generation;
        TQAVList* list;
    };
    std::vector<ReadyScope> FReady;
    TQAVList* TakeReady(const TFuncInfo* f, quint64 generation);
    // A call's arguments set into the scope TakeReady gave it (FScope).
    void BindReady(const TFuncInfo& f, TQAVList* args, ArgValues values);
    // Keeps the scope of a call of f that ended (its variables emptied), or releases it.
    // version: the list's Version when the call had bound its names (0: not known).
    void GiveReady(const TFuncInfo* f, quint64 generation, TQAVList* list, quint32 names, quint64 drop,
                   quint64 version = 0);
    struct PooledList;
    struct CallArgs;
    // What a call saves of the caller's state and puts back on every way out.
    struct CallRestore;
    // A call's body run with its frame pushed at depth: the frames popped after it, a failure's
    // call-stack text taken at the deepest call, a stop ending the call as a return does.
    Q_ALWAYS_INLINE void RunCallBody(std::size_t depth);
    // RESULT's value of the call ending in FScope (slotted: bound at declared while the scope
    // dropped no name since drop) moved into to.
    void TakeResult(bool slotted, quint64 drop, int declared, bool isMain, ScriptValue& to);

    TQAVObject* ParseOr();
    TQAVObject* ParseAnd();
    TQAVObject* ParseNot();
    TQAVObject* ParseComparison();
    TQAVObject* ParseAdditive();
    TQAVObject* ParseMultiplicative();
    TQAVObject* ParsePower();
    TQAVObject* ParseUnary();
    TQAVObject* ParsePrimary();
    TQAVObject* ParseMethodCall();
    // Whether lex is a binary operator, which carries an expression on past its left operand.
    static bool ContinuesExpression(const TLexem& lex);
    TQAVObject* ParseConstant(const TLexem& lex);
    const ScriptValue& ConstantValue(const TLexem& lex);
    const struct TCompiledExpr* CompiledAt(int index);
    TQAVObject* RunCompiled(const TCompiledExpr& e);
    // The compiled expression at the next lexem, when it may run from its compiled form.
    const TCompiledExpr* CompiledNext();
    // Its value, the cursor then behind it (or where the failing step stands).
    void EvalCompiled(const TCompiledExpr& e, ScriptValue& out);
    // The value read as a condition (IF, WHILE).
    Q_ALWAYS_INLINE bool EvalCondition(const TCompiledExpr& e);
    // EvalCondition past its fast path.
    Q_NEVER_INLINE bool EvalConditionAll(const TCompiledExpr& e);
    void EvalNode(const TCompiledExpr& e, int node, ScriptValue& out);
    // EvalNode of a name not known before, NOT, a negation, AND and OR.
    Q_NEVER_INLINE void EvalOther(const TCompiledExpr& e, const struct TExprNode& n, ScriptValue& out);
    // The value of a leaf (a plain variable found before, a constant read before) that can
    // be read in place without failing; nullptr for any other node.
    Q_ALWAYS_INLINE const ScriptValue* PeekLeaf(const struct TExprNode& n) const;
    // A right side of two numeric leaves and +, - or * (or one numeric leaf) computed into
    // out in place, as the general path would store it; false for any other expression.
    Q_ALWAYS_INLINE bool NumberInPlace(const TCompiledExpr& e, ScriptValue& out);
    // The assignment target = target + X, where target holds a text: X's text appended to
    // it in place (the cursor then behind the expression); false for any other expression.
    bool AppendInPlace(const TCompiledExpr& e, TQAVVar& target);
    // An arithmetic or comparison node's operation on its operands' values.
    static void ApplyBinary(const struct TExprNode& n, const ScriptValue& lv, const ScriptValue& rv, ScriptValue& out);
    // The cursor as the parser leaves it after reading lexem index of the current list.
    inline void SetCursorAt(int index);
    // Writes v into the assignment's target, or makes the variable nameLex names.
    void StoreInto(TQAVObject* target, const TLexem* nameLex, ScriptValue& v);
    TQAVObject* CallBuiltin(std::uint8_t code);
    TQAVObject* ScriptCall();
    // Marks the lexems of f's body that name its declared arguments or RESULT.
    static void FillSlots(const TFuncInfo& f);
    // The function a module-function lexem names, found through its call-site cache (the
    // cursor unmoved); false when there is none.
    bool FindCallee(const TLexem& lex, const TFuncInfo*& f, ModulePtr& pin, bool load = true);
    // Whether the compiled call reads as the parser reads it for the function f.
    bool CallFits(const TCompiledExpr& e, const struct TExprCall& c, const TFuncInfo& f) const;
    // Every call of e names a function of a loaded module whose declaration fits it.
    inline bool CallsResolve(const TCompiledExpr& e);
    // CallsResolve past the check of the generation it was last found at.
    Q_NEVER_INLINE bool CallsResolveAll(const TCompiledExpr& e);
    static bool HasByRef(const TFuncInfo& f);
    // A module-function call standing as a statement, run from its compiled form (the
    // cursor then on its last lexem); false when the parser reads it.
    bool CallStatement();
    // A statement starting with a module function's name, as the parser reads it.
    void ModuleCallStatement();
    // A compiled call: the callee found, its arguments evaluated, the function run.
    void EvalCall(const TCompiledExpr& e, const struct TExprNode& n, ScriptValue& out);
    // A compiled call whose callee the call site resolved (plain arguments, a scope kept
    // from its last call): its arguments evaluated and its body run in that scope.
    void CallDirect(const TCompiledExpr& e, const struct TExprCall& c, const TFuncInfo& f, ScriptValue& out);
    // Notes f as the call site's callee when CallDirect can run it (module: where it was found).
    void ResolveDirect(const TCompiledExpr& e, const struct TExprCall& c, const TFuncInfo& f, TModuleInfo* module);
    // CallDirect's call run the general way, its arguments evaluated.
    void CallAfterDirect(const struct TExprCall& c, const TFuncInfo& f, quint64 runsAtLookup, ArgValues values,
                         ScriptValue& out);
    // CallDirect of a function with reference arguments (each a plain variable's name).
    void CallDirectRefs(const TCompiledExpr& e, const struct TExprCall& c, const TFuncInfo& f, ScriptValue& out);
    // Whether CallDirect's call runs in a ready scope: the arguments ran no code since the
    // callee was found at runsAtLookup, and f's last call left its scope on top.
    inline bool ReadyFor(const TFuncInfo& f, quint64 runsAtLookup) const;
    // A direct call's arguments as argument objects (the general path's), in args.
    TQAVList* DirectObjects(struct CallArgs& args, const TFuncInfo& f, const ScriptValue* values,
                            const TQAVWeak* targets);
    // RunCall and CallFunctionFound of a direct call in a ready scope (targets: the variables
    // of reference arguments, nullptr without any).
    Q_ALWAYS_INLINE void RunDirect(const struct TExprCall& c, const TFuncInfo& f, const ScriptValue* values,
                                   const TQAVWeak* targets, ScriptValue& out);
    // The arguments of a direct call with references set into its ready scope (FScope).
    void BindDirect(const TFuncInfo& f, const ScriptValue* values, const TQAVWeak* targets);
    // What CallFunctionOnce does for such a call, its scope taken from FReady's end.
    void RunReady(const struct TExprCall& c, const TFuncInfo& f, const ScriptValue* values, const TQAVWeak* targets,
                  ScriptValue& out);
    // A compiled built-in of plain values: its arguments evaluated, its value computed.
    void EvalBuiltin(const TCompiledExpr& e, const struct TExprNode& n, ScriptValue& out);
    // The compiled call's function run with these arguments, as the parser runs it.
    void RunCall(const struct TExprCall& c, const TFuncInfo* f, const ModulePtr& pin, quint64 runsAtLookup,
                 TQAVList* args, ArgValues values, ScriptValue& out);
    // A compiled call with arguments by value only, passed as values.
    void CallWithValues(const TCompiledExpr& e, const struct TExprCall& c, const TFuncInfo* f,
                        const ModulePtr& pin, quint64 runsAtLookup, ScriptValue& out);
    // A compiled call with reference arguments, made through argument objects.
    void CallWithObjects(const TCompiledExpr& e, const struct TExprCall& c, const TFuncInfo* f,
                         const ModulePtr& pin, quint64 runsAtLookup, ScriptValue& out);
    // A reference to the variable the current lexem names (error 4 when none); owned gets
    // the reference and a temporary the name stood for, to free after the call.
    TQAVObject* RefArgument(QVarLengthArray<TQAVObject*, 8>& owned);
    // The function a compiled call names, its declaration checked (the parser's error else).
    const TFuncInfo* CompiledCallee(const TCompiledExpr& e, const struct TExprCall& c, ModulePtr& pin);
    // What the parser does with the calls of a subtree it skips: each callee looked up.
    void SkipCalls(const TCompiledExpr& e, int node);
    // The cursor after a compiled step failed: on that step's lexem, or where a called
    // function left it.
    void CursorAfterFailure();
    // CallFunction with the function already found (nullptr: look it up) and its module,
    // which the caller holds for the call.
    // values: the arguments by value, in place of args.
    // out: RESULT's value goes there, and nullptr is returned.
    TQAVVar* CallFunctionFound(const QString& name, int moduleId, TQAVList* args, const TFuncInfo* found,
                               const ModulePtr& pin, ArgValues values = {}, ScriptValue* out = nullptr);
    // Pushes the call-stack frame of a call with these arguments.
    void PushFrame(TScriptRuntime::CallFrame& frame, TQAVList* args, ArgValues values);
    TQAVVar* CallFunctionOnce(const QString& name, const QString& upper, int moduleId, TQAVList* args,
                              const TFuncInfo* found, const ModulePtr& foundPin, ArgValues values, ScriptValue* out);
    // Writes v into obj (the left operand) or makes a temporary when obj is nullptr.
    TQAVObject* Store(TQAVObject* obj, ScriptValue&& v);
    void ValueOf(TQAVObject* obj, ScriptValue& v);

    TScriptRuntime& FRuntime;
    TQAVList* FModuleScope;
    TQAVList* FScope;
    const std::vector<TLexem>* FTokens = nullptr;
    int FTokenIndex = 0;
    const TLexem* FCur;
    int FNesting = 0;
    int FEvalAt = 0; // the lexem of the compiled step running now
    int FCallShift = 0; // expression levels the parser would not add to compiled calls (a call statement's)
    // A first operand already read (a member call) that the unary level hands on.
    TQAVObject* FPending = nullptr;
    bool FHasPending = false;
    quint64 FForeignRuns = 0; // calls, methods and built-ins run so far (they may change scopes)
    // The module a running call holds alive (by its own pin or its caller's): a callee found
    // in it needs no pin of its own.
    const TModuleInfo* FPinned = nullptr;
    TLexem FEnd;
    std::vector<TQAVList*> FListPool;
    friend struct NestingGuard;
};

} // namespace qav
