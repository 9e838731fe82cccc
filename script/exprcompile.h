#pragma once
// Expressions compiled once: an expression made only of names, constants, strings, NULL,
// operators and parentheses is turned into a small tree the first time it runs, kept on
// its first lexem, and from then on evaluated without reading its lexems again. Anything
// else (calls, methods, built-ins) and anything the parser would reject stays with the
// parser, so the tree never changes what an expression means.
#include "script/bytecode.h"
#include <cstdint>
#include <vector>

namespace qav {

struct TExprNode {
    enum Op : std::uint8_t { Name, Constant, String, Null, Add, Sub, Mul, Div, Mod, Pow, Neg, Compare, Not, And, Or };
    Op op = Null;
    std::uint8_t which = 0; // Compare: 0 <, 1 <=, 2 >, 3 >=, 4 <>, 5 =
    int a = -1;             // operands (node indices)
    int b = -1;
    int lex = -1;           // Name, Constant, String: the lexem; And, Or: the operator's lexem
    int at = -1;            // the lexem the parser stands on when this node's operation runs
};

struct TCompiledExpr {
    std::vector<TExprNode> Nodes;
    int Root = -1;
    int End = -1;      // the lexem behind the expression
    int Parens = 0;    // deepest nesting of parenthesised expressions inside it
};

// The comparison an operator lexem's text stands for (TExprNode::which), -1 for none.
int ComparisonOf(const QString& op);
// Whether a Compare result c (<0, 0, >0) satisfies comparison which.
bool ComparisonHolds(int which, int c);

// Compiles the expression starting at lexem start of tokens; false when it is none of the
// compiled kind (the parser then reads it as before).
bool CompileExpression(const std::vector<TLexem>& tokens, int start, TCompiledExpr& out);

} // namespace qav
