#pragma once
// Lexems, header entries, argument lists and functions of a script module, and the lexer
// that turns a function body into the lexem list the interpreter walks.
#include "script/scriptvalue.h"
#include <QMetaProperty>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qav {

enum LexemKind : std::uint8_t {
    lkEnd = 0,
    lkOperator = 1,
    lkIdentifier = 2,
    lkCallName = 3,
    lkConstant = 4,
    lkString = 5,
    lkNot = 7,
    lkAnd = 8,
    lkOr = 9,
    lkBlockOpen = 10,
    lkBlockClose = 11,
    lkModuleFunction = 23,
    // keyword codes used by the interpreter itself
    kwPrint = 12, kwIf = 13, kwThen = 14, kwElse = 15, kwWhile = 16, kwDo = 17, kwClose = 18,
    kwExit = 25, kwNull = 35, kwStop = 44, kwVarByName = 49, kwCloseProgram = 66, kwInclude = 90,
};

// Where the interpreter accepts a keyword.
enum class KeywordUse : std::uint8_t { None = 0, Expression = 1, Statement = 2, Both = 3, Syntax = 4 };

struct KeywordInfo {
    const char* word;
    std::uint8_t code;
    KeywordUse use;
};

struct TCompiledExpr;
struct TCompiledStmt;

// The compiled form that starts at a lexem, valid for the list it was compiled in.
// A copied lexem starts without one: the lexems behind it may differ in the copy.
template <class T>
struct TCompiledCache {
    std::shared_ptr<const T> Ptr;  // nullptr: not of the compiled kind
    const void* Tokens = nullptr;  // the list it was compiled for, and its length
    std::size_t Count = 0;
    TCompiledCache() = default;
    TCompiledCache(const TCompiledCache&) {}
    TCompiledCache& operator=(const TCompiledCache&)
    {
        Ptr.reset();
        Tokens = nullptr;
        Count = 0;
        return *this;
    }
};
using TExprCache = TCompiledCache<TCompiledExpr>;
using TStmtCache = TCompiledCache<TCompiledStmt>;

// What a name lexem resolved to in one scope, valid while TQAVList::BindEpoch stays as it
// was then; a plain name found in the scope or its parent also while those two lists keep
// their versions (Outer: the parent it was found in, nullptr for the scope itself). A
// copied lexem starts without one.
struct TNameCache {
    const void* Scope = nullptr;
    quint64 Epoch = 0;
    TQAVObject* Obj = nullptr;
    class TQAVVar* Var = nullptr; // Obj as a plain variable, nullptr when it is none
    bool Versioned = false;
    const void* Outer = nullptr;
    quint64 V0 = 0;
    quint64 V1 = 0;
    TNameCache() = default;
    TNameCache(const TNameCache&) {}
    TNameCache& operator=(const TNameCache&)
    {
        Scope = nullptr;
        return *this;
    }
};

// What a member name lexem (NAME.PROPERTY) resolved to: the first part bound as Head says,
// to a reference whose target is Target or to Target itself, and the published property
// Prop of Target's class Meta. The interpreter reads and writes the property through it
// while the first part stays bound so, Target is alive and still the reference's target,
// and its class is still Meta; anything else looks the member up again.
struct TMemberCache {
    TNameCache Head;           // Obj: the object the first part is bound to
    QString HeadName;          // Head.Obj's name when it was found (the lookup follows it only then)
    TQAVWeak Target;
    bool ViaRef = false;       // Head.Obj is a TQAVRef
    const QMetaObject* Meta = nullptr;
    QMetaProperty Prop;
    bool IntRead = false;      // a plain int property (no enumeration)
    bool IntWrite = false;     // ... and writable
    // For the assignment's right side SameLeftOf (its compiled form): whether it is
    // NAME.PROPERTY op X with this lexem's own name on the left.
    mutable const void* SameLeftOf = nullptr;
    mutable bool SameLeft = false;
};
// A lexem's member cache, made on its first member lookup. A copied lexem starts without one.
struct TMemberSite {
    std::unique_ptr<TMemberCache> P;
    TMemberSite() = default;
    TMemberSite(const TMemberSite&) {}
    TMemberSite& operator=(const TMemberSite&)
    {
        P.reset();
        return *this;
    }
};

class TFuncInfo;
class TModuleInfo;

// The function a module-function lexem called last: valid for the same interpreter and
// module id while the module manager's generation stays as it was then. A copied lexem
// starts without one.
struct TCallCache {
    const void* Interp = nullptr;
    int ModuleId = -1;
    quint64 Generation = 0;
    const TFuncInfo* Func = nullptr;
    TModuleInfo* Module = nullptr;
    TCallCache() = default;
    TCallCache(const TCallCache&) {}
    TCallCache& operator=(const TCallCache&)
    {
        Interp = nullptr;
        return *this;
    }
};

// One token. Text is as written (a string literal without quotes, doubled quotes reduced).
struct TLexem {
    std::uint8_t Kind = lkEnd;
    QString Text;
    QString Upper;        // Text upper-cased (identifiers, call names, module functions)
    int SrcPos = -1;      // position in the program text just behind the lexem; -1 when read from a stream
    int Line = 0;
    // A constant's parsed value, filled on first use.
    mutable ScriptValue Const;
    mutable bool ConstReady = false;
    // A plain name of a function body that is one of the function's declared arguments or
    // RESULT: its index among those (-1 for any other lexem).
    mutable qint16 Slot = -1;
    // Upper split at its first "." and the first part's hash, made on first lookup so that
    // a name is hashed once, not on every access.
    mutable bool NameReady = false;
    mutable quint32 NameHash = 0;
    mutable qint32 NameDot = -1;   // length of the first part; -1 without a "."
    mutable QString NameRest;      // Upper behind the first "."
    mutable TExprCache ExprCache;
    mutable TStmtCache StmtCache; // the statement that starts here
    mutable TNameCache NameCache;
    mutable TCallCache CallCache;
    mutable TMemberSite Member;
    void PrepareName() const
    {
        if (!NameReady)
            SplitName();
    }

    TLexem() = default;
    TLexem(std::uint8_t kind, int srcPos, int line, const QString& text);
private:
    void SplitName() const;
};

// One header entry; Count is the entry count of its section on a section's first entry.
struct TIniLexem {
    QString Name;
    QString Value;
    int Count = 0;
    TIniLexem() = default;
    TIniLexem(const QString& name, int count, const QString& value) : Name(name), Value(value), Count(count) {}
};

// The declared arguments of a function, in order, with their by-reference flags.
class TArgsList {
public:
    void Add(const QString& name, bool byRef) { FNames << name; FByRef.push_back(byRef); }
    int Count() const { return int(FNames.size()); }
    const QString& Name(int i) const { return FNames.at(i); }
    bool IsByRef(int i) const { return FByRef.at(std::size_t(i)); }
private:
    QStringList FNames;
    std::vector<bool> FByRef;
};

class TFuncInfo {
public:
    using IsFunctionFn = std::function<bool(const QString& upperName)>;

    TFuncInfo(const QString& name, IsFunctionFn isFunction, int bodyStart, TArgsList args = TArgsList());

    QString Name;          // upper case
    QString ScopeName;     // "FUNCTION_" + Name, the name of its scope while it runs
    TArgsList Args;
    int BodyStart = 0;
    int StartLine = 0;
    int EndLine = 0;
    std::vector<TLexem> Tokens;
    IsFunctionFn IsFunction;
    // The declared names upper-cased with their hash (0 for a dotted name), made on the
    // first call: a call binds them without hashing them again.
    struct ArgKey {
        QString Upper;
        quint32 Hash = 0;
        bool Plain = false;
    };
    const std::vector<ArgKey>& ArgKeys() const;
    // Whether the lexems' Slot fields were filled.
    mutable bool SlotsReady = false;
    // Filled with them: every declared name is plain, none twice, none RESULT or GLOBALVARS
    // (a call binds them into its new scope without looking for them there first).
    mutable bool ArgsDistinct = false;
    // No argument is declared by reference (filled with the slots).
    mutable bool ArgsByValue = false;

    static std::uint8_t KeywordCode(const QString& upperWord);
    static KeywordUse KeywordUseOf(std::uint8_t code);
    static const std::vector<KeywordInfo>& Keywords();
    bool IsModuleFunction(const QString& upperName) const { return IsFunction && IsFunction(upperName); }

    // Fills Tokens from BodyStart of text: the body from its "{" to the matching "}" and a
    // final ";". line is the line counter (the caller sets it to StartLine + 1; macro texts
    // go on from the current line) and is advanced past the body.
    void Tokenize(const QString& text, int& line);

private:
    mutable std::vector<ArgKey> FArgKeys;
    mutable bool FArgKeysReady = false;
};

// The lexer over one text; also used for macro and evaluator texts.
class Lexer {
public:
    Lexer(const QString& text, int pos, int& line, const TFuncInfo* func)
        : FText(text), FPos(pos), FLine(line), FFunc(func) {}
    TLexem Next();
    int Pos() const { return FPos; }
private:
    const QString& FText;
    int FPos;
    int& FLine;
    const TFuncInfo* FFunc;
};

// A letter as the lexer sees it (Cyrillic too); identifier characters are core's IsIdentChar.
bool IsScriptLetter(QChar c);

} // namespace qav
