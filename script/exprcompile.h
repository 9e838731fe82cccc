#pragma once
// Expressions compiled once: an expression made only of names, constants, strings, NULL,
// operators, parentheses, calls of module functions and built-ins of plain values
// (builtinform.h) is turned into a small tree the first time it runs, kept on its first
// lexem, and from then on evaluated without reading its lexems again. Anything else
// (methods, other built-ins, a built-in with an argument count it refuses) and anything the
// parser would reject
// stays with the parser, so the tree never changes what an expression means. A call's
// shape (how many arguments, which by reference) is the callee's, known only when it runs:
// the interpreter checks it against the called function before it uses the tree.
#include "script/builtinform.h"
#include "script/bytecode.h"
#include <cstdint>
#include <memory>
#include <vector>

namespace qav {

struct TExprNode {
    enum Op : std::uint8_t { Name, Constant, String, Null, Add, Sub, Mul, Div, Mod, Pow, Neg, Compare, Not, And, Or, Call, Builtin };
    Op op = Null;
    std::uint8_t which = 0; // Compare: 0 <, 1 <=, 2 >, 3 >=, 4 <>, 5 =
    int a = -1;             // operands (node indices); Call, Builtin: its entry in TCompiledExpr::Calls, ::Builtins
    int b = -1;
    int lex = -1;           // Name, Constant, String: the lexem; And, Or: the operator's lexem
    int at = -1;            // the lexem the parser stands on when this node's operation runs
};

// One argument of a call: its tree and its lexems [Start, End) (End: the "," or ")").
struct TExprArg {
    int Root = -1;
    int Start = -1;
    int End = -1;
};

// A module-function call: NAME alone or NAME(arg, ...), with at least one argument.
struct TExprCall {
    int Lex = -1;        // the name
    int Close = -1;      // the ")" (the name without parentheses): where the call runs
    int Depth = 1;       // the parser's expression nesting at the call
    bool Paren = false;
    std::vector<TExprArg> Args;
    // The callee resolved for the interpreter, its module id and the module manager's
    // generation, when its arguments are all plain and by value and its scope can be kept
    // (DirectInterp nullptr: none); Module is where it was found.
    mutable const void* DirectInterp = nullptr;
    mutable int DirectModuleId = -1;
    mutable quint64 DirectGeneration = 0;
    mutable const TFuncInfo* DirectFunc = nullptr;
    mutable TModuleInfo* DirectModule = nullptr;
};

// A built-in of plain values: KEYWORD(arg, ...) with an argument count its form takes, or
// KEYWORD alone.
struct TExprBuiltin {
    int Lex = -1;
    int Close = -1; // its ")" (the keyword without an argument list): where it computes
    BuiltinValueFn Value = nullptr;
    std::vector<int> Args; // the arguments' trees
};

struct TCompiledExpr {
    std::vector<TExprNode> Nodes;
    std::vector<TExprCall> Calls;
    std::vector<TExprBuiltin> Builtins;
    quint64 BuiltinGen = 0; // the built-ins' registration its built-in nodes were compiled in
    int Root = -1;
    int End = -1;      // the lexem behind the expression
    int Parens = 0;    // deepest nesting of parenthesised expressions and arguments inside it
    bool Guarded = false; // it has calls or built-ins, checked before it runs
    bool HasCalls() const { return !Calls.empty(); }
    // Whether its built-in nodes still compute what the registered built-ins do.
    bool BuiltinsCurrent() const { return Builtins.empty() || BuiltinGen == BuiltinGeneration(); }
    // Where its calls were last found to fit their callees: the interpreter, its module id
    // and the module manager's generation then.
    mutable const void* FitInterp = nullptr;
    mutable int FitModuleId = -1;
    mutable quint64 FitGeneration = 0;
};

// A statement compiled at its first lexem: NAME = expression; with a right side of the
// compiled kind, IF and WHILE with such a condition, a block, ";", or a module function's call
// standing alone (run as the parser's call statement, so a block goes on); any other statement
// but IF and WHILE stands in a block as one the parser reads. The statements of its
// branches and of a block are compiled at their own first lexems and held here. It runs as
// the parser reads it, with the cursor where the parser has it wherever a hook, a call or an
// error can see it; where the parser would read an expression from its lexems (the nesting
// limit, a callee that does not fit) the parser reads that statement, and where the cursor
// then stands elsewhere than the compiled form expects, the parser reads on from there.
struct TCompiledStmt {
    enum Kind : std::uint8_t { Assign, If, While, Block, Empty, Call, Parsed };
    Kind Op = Assign;
    int Lex = -1;  // its first lexem
    int Key = -1;  // Assign, Empty, Call, Parsed: its ";"; If: THEN; While: DO; Block: its "}" (-1: read by the parser)
    int Next = -1; // the lexem behind it, -1 when only the run knows (a branch the parser reads)
    std::shared_ptr<const TCompiledExpr> Expr;    // the right side or the condition
    std::shared_ptr<const TCompiledStmt> A, B;    // If: THEN and ELSE branches; While: the body
    // Block: its statements from the first on, as far as each one's end is known.
    std::vector<std::shared_ptr<const TCompiledStmt>> Items;
};

// The comparison an operator lexem's text stands for (TExprNode::which), -1 for none.
int ComparisonOf(const QString& op);
// Whether a Compare result c (<0, 0, >0) satisfies comparison which.
inline bool ComparisonHolds(int which, int c)
{
    switch (which) {
    case 0: return c < 0;
    case 1: return c <= 0;
    case 2: return c > 0;
    case 3: return c >= 0;
    case 4: return c != 0;
    default: return c == 0;
    }
}

// Compiles the expression starting at lexem start of tokens; false when it is none of the
// compiled kind (the parser then reads it as before).
bool CompileExpression(const std::vector<TLexem>& tokens, int start, TCompiledExpr& out);

} // namespace qav
