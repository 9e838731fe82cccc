/*
 * Turns one expression into a flat tree by recursive descent, one method per precedence level from
 * Or down to Primary, with parentheses and arguments going back up to Or. The methods share one
 * cursor, FJ: each starts on its first lexem and leaves FJ on the lexem behind what it read.
 * Operands are appended before the operator that uses them, so nodes refer to each other by index
 * and the root comes last. A false from one level ends the whole attempt: nothing backtracks, and
 * the half-filled output is not to be used.
 */
#include "script/exprcompile.h"
#include <algorithm>

namespace qav {

namespace {

// Mirrors the interpreter's expression parser step by step; any lexem where the parser
// would call out or fail ends the attempt.
class Compiler {
public:
    Compiler(const std::vector<TLexem>& t, TCompiledExpr& e) : FT(t), FE(e) {}

    // An index outside the list, an end lexem or a leading method call is refused here, because
    // the parser treats those first lexems apart from the operators below.
    bool Expression(int start, int& node)
    {
        FJ = start;
        if (!Inside() || Cur().Kind == lkEnd || Cur().Kind == lkCallName)
            return false;
        return Or(node);
    }
    int Pos() const { return FJ; }

private:
    // Deeper trees are left to the parser (it walks chains in loops, not by recursion).
    static constexpr int kMaxDepth = 200;

    bool Inside() const { return FJ >= 0 && FJ < int(FT.size()); }
    // Has no range check: call it only after Inside() or Next() answered true.
    const TLexem& Cur() const { return FT[std::size_t(FJ)]; }
    bool Is(QChar c) const { return Cur().Text.size() == 1 && Cur().Text.at(0) == c; }
    bool IsOp(QChar c) const { return Cur().Kind == lkOperator && Is(c); }
    // False once the cursor leaves the list, so an expression whose last lexem is also the last of
    // the list is not compiled.
    bool Next()
    {
        ++FJ;
        return Inside();
    }
    // Answers an index, not a reference, because a later push_back may move the nodes. Operators
    // pass FJ after their operands were read: in "A + B * C ;" from lexem 0 the product becomes
    // node 3 and the sum node 4, both with at = 5, the ";".
    int Add(TExprNode::Op op, int a, int b, int at)
    {
        TExprNode n;
        n.op = op;
        n.a = a;
        n.b = b;
        n.at = at;
        FE.Nodes.push_back(n);
        return int(FE.Nodes.size() - 1);
    }
    // Holds one level of nesting while it lives, so a failing return gives the level back too.
    struct Depth {
        int& d;
        bool ok;
        explicit Depth(int& v) : d(v), ok(++v <= kMaxDepth) {}
        ~Depth() { --d; }
    };

    bool Or(int& node)
    {
        Depth g(FDepth);
        if (!g.ok || !AndExpr(node))
            return false;
        while (Cur().Kind == lkOr) {
            const int opLex = FJ;
            if (!Next())
                return false;
            int r;
            if (!AndExpr(r))
                return false;
            node = Add(TExprNode::Or, node, r, FJ);
            // The operator's own lexem is kept because the left value is tested there, before the
            // right side is evaluated; at already lies behind the right side.
            FE.Nodes[std::size_t(node)].lex = opLex;
            // FChain counts the operators of these loops over the whole expression. A chain leans
            // to the left, so the evaluator recurses once per operator although the compiler only
            // loops; the 201st ends the attempt.
            if (++FChain > kMaxDepth)
                return false;
        }
        return true;
    }
    bool AndExpr(int& node)
    {
        if (!NotExpr(node))
            return false;
        while (Cur().Kind == lkAnd) {
            const int opLex = FJ;
            if (!Next())
                return false;
            int r;
            if (!NotExpr(r))
                return false;
            node = Add(TExprNode::And, node, r, FJ);
            FE.Nodes[std::size_t(node)].lex = opLex;
            if (++FChain > kMaxDepth)
                return false;
        }
        return true;
    }
    // NOT binds looser than a comparison: NOT A = B negates the result of A = B.
    bool NotExpr(int& node)
    {
        if (Cur().Kind != lkNot)
            return Comparison(node);
        if (!Next())
            return false;
        int o;
        if (!Comparison(o))
            return false;
        node = Add(TExprNode::Not, o, -1, FJ);
        return true;
    }
    // Takes one comparison at most: in A < B < C the cursor stays on the second "<" and the tree
    // ends in front of it.
    bool Comparison(int& node)
    {
        if (!Additive(node))
            return false;
        if (Cur().Kind != lkOperator)
            return true;
        const int which = ComparisonOf(Cur().Text);
        // Another operator lexem, such as ")" or ";", is left for the caller and is no failure.
        if (which < 0)
            return true;
        if (!Next())
            return false;
        int r;
        if (!Additive(r))
            return false;
        node = Add(TExprNode::Compare, node, r, FJ);
        FE.Nodes[std::size_t(node)].which = std::uint8_t(which);
        return true;
    }
    bool Additive(int& node)
    {
        if (!Multiplicative(node))
            return false;
        while (IsOp(QLatin1Char('+')) || IsOp(QLatin1Char('-'))) {
            const bool plus = Is(QLatin1Char('+'));
            if (!Next())
                return false;
            int r;
            if (!Multiplicative(r))
                return false;
            node = Add(plus ? TExprNode::Add : TExprNode::Sub, node, r, FJ);
            if (++FChain > kMaxDepth)
                return false;
        }
        return true;
    }
    bool Multiplicative(int& node)
    {
        if (!Power(node))
            return false;
        while (IsOp(QLatin1Char('*')) || IsOp(QLatin1Char('/')) || IsOp(QLatin1Char('%'))) {
            // Copied before Next() moves the cursor off the operator.
            const QChar op = Cur().Text.at(0);
            if (!Next())
                return false;
            int r;
            if (!Power(r))
                return false;
            node = Add(op == QLatin1Char('*') ? TExprNode::Mul : op == QLatin1Char('/') ? TExprNode::Div : TExprNode::Mod,
                       node, r, FJ);
            if (++FChain > kMaxDepth)
                return false;
        }
        return true;
    }
    // Both operands are Unary, so a sign binds tighter than the power: -2 ^ 2 is (-2) ^ 2. A
    // second "^" is left unread.
    bool Power(int& node)
    {
        if (!Unary(node))
            return false;
        if (IsOp(QLatin1Char('^'))) {
            if (!Next())
                return false;
            int r;
            if (!Unary(r))
                return false;
            node = Add(TExprNode::Pow, node, r, FJ);
        }
        return true;
    }
    bool Unary(int& node)
    {
        bool neg = false;
        if (IsOp(QLatin1Char('+')) || IsOp(QLatin1Char('-'))) {
            neg = Is(QLatin1Char('-'));
            if (!Next())
                return false;
        }
        if (IsOp(QLatin1Char('('))) {
            if (++FParens > kMaxDepth)
                return false;
            // FParens is the nesting now, FE.Parens the deepest seen: (A + (B)) * (C) gives 2. The
            // interpreter adds it to its own nesting to decide whether the tree may run.
            FE.Parens = std::max(FE.Parens, FParens);
            const int save = FJ;
            FJ = save + 1;
            // The parser reads a parenthesis as a new expression, so its first lexem gets the same
            // tests as in Expression.
            if (!Inside() || Cur().Kind == lkEnd || Cur().Kind == lkCallName)
                return false;
            Depth g(FDepth);
            if (!g.ok || !Or(node))
                return false;
            --FParens;
            // The parser tests the text only here.
            if (!Is(QLatin1Char(')')) || !Next())
                return false;
        } else if (!Primary(node)) {
            return false;
        }
        // The sign covers the whole operand just read, so -(A + B) negates the sum; a leading plus
        // makes no node.
        if (neg)
            node = Add(TExprNode::Neg, node, -1, FJ);
        return true;
    }
    bool Primary(int& node)
    {
        TExprNode::Op op;
        switch (Cur().Kind) {
        case lkIdentifier: op = TExprNode::Name; break;
        case lkConstant: op = TExprNode::Constant; break;
        case lkString: op = TExprNode::String; break;
        case kwNull: op = TExprNode::Null; break;
        case lkModuleFunction: return Call(node);
        default: {
            const std::uint8_t kind = Cur().Kind;
            // A keyword is an operand only if it may stand in an expression and has a built-in
            // form; otherwise the parser keeps the expression.
            const KeywordUse use = kind >= 12 ? TFuncInfo::KeywordUseOf(kind) : KeywordUse::None;
            const BuiltinForm* form = kind >= 12 ? FindBuiltinForm(kind) : nullptr;
            if (!form || (use != KeywordUse::Expression && use != KeywordUse::Both))
                return false;
            return Builtin(node, *form);
        }
        }
        // Recorded before Next(), so a leaf's at and lex are both its own lexem, unlike an
        // operator's at.
        node = Add(op, -1, -1, FJ);
        FE.Nodes[std::size_t(node)].lex = FJ;
        return Next();
    }

    // One argument of a call or a built-in, from the lexem behind its "(" or ",": an
    // expression of its own, one level deeper.
    bool Argument(int& root)
    {
        if (!Next() || Cur().Kind == lkEnd || Cur().Kind == lkCallName)
            return false;
        // Counted like a parenthesis, since the parser opens a new expression for each argument it
        // reads.
        if (++FParens > kMaxDepth)
            return false;
        FE.Parens = std::max(FE.Parens, FParens);
        Depth g(FDepth);
        if (!g.ok || !Or(root))
            return false;
        --FParens;
        return true;
    }

    // NAME or NAME(expression, ...) as the interpreter's call reads it when the callee's
    // declaration fits; "NAME()" stays with the parser.
    bool Call(int& node)
    {
        // Filled locally and stored when complete, because calls inside the arguments are stored
        // first: in F(G(1)) G is entry 0 with Depth 2, F entry 1 with Depth 1.
        TExprCall c;
        c.Lex = FJ;
        c.Close = FJ;
        c.Depth = 1 + FParens;
        if (!Next())
            return false;
        if (IsOp(QLatin1Char('('))) {
            c.Paren = true;
            for (;;) {
                TExprArg a;
                // For F(G(1)) from lexem 0 the argument of F is [2, 6), with End on the last ")".
                a.Start = FJ + 1;
                if (!Argument(a.Root))
                    return false;
                a.End = FJ;
                c.Args.push_back(a);
                if (IsOp(QLatin1Char(',')))
                    continue;
                if (!IsOp(QLatin1Char(')')))
                    return false;
                c.Close = FJ;
                if (!Next())
                    return false;
                break;
            }
        }
        FE.Calls.push_back(std::move(c));
        node = Add(TExprNode::Call, int(FE.Calls.size() - 1), -1, FJ);
        FE.Nodes[std::size_t(node)].lex = FE.Calls.back().Lex;
        return true;
    }

    // A built-in of plain values as its reading takes it: "(", then arguments separated by
    // lexems reading "," up to its most, then ")"; any other count or lexem stays with the
    // parser (which raises its error there, also under a skip).
    bool Builtin(int& node, const BuiltinForm& form)
    {
        TExprBuiltin b;
        b.Lex = FJ;
        b.Close = FJ;
        b.Value = form.Value;
        if (!Next())
            return false;
        if (form.Paren) {
            if (!IsOp(QLatin1Char('(')))
                return false;
            for (;;) {
                int root = -1;
                if (!Argument(root))
                    return false;
                b.Args.push_back(root);
                const int count = int(b.Args.size());
                // At the maximum a further comma falls through to the test below and fails: with
                // Min 1 and Max 2, two arguments must be followed by ")".
                if (count < form.Max && Is(QLatin1Char(',')))
                    continue;
                if (count < form.Min || !IsOp(QLatin1Char(')')))
                    return false;
                b.Close = FJ;
                if (!Next())
                    return false;
                break;
            }
        }
        FE.Builtins.push_back(std::move(b));
        // The node keeps a function pointer taken from the form, so the registration it came from
        // is recorded to detect a later change.
        FE.BuiltinGen = BuiltinGeneration();
        node = Add(TExprNode::Builtin, int(FE.Builtins.size() - 1), -1, FJ);
        FE.Nodes[std::size_t(node)].lex = FE.Builtins.back().Lex;
        return true;
    }

    const std::vector<TLexem>& FT;
    TCompiledExpr& FE;
    int FJ = 0;
    // FDepth and FParens fall again as levels close; FChain only grows.
    int FDepth = 0;
    int FParens = 0;
    int FChain = 0;
};

} // namespace

// A missing character counts as null: "<" gives 0, "<=" 1 and "<>" 4, while "==" and an empty text
// give -1. The numbers must match the cases of ComparisonHolds.
int ComparisonOf(const QString& op)
{
    const QChar c0 = op.isEmpty() ? QChar() : op.at(0);
    const QChar c1 = op.size() > 1 ? op.at(1) : QChar();
    if (op.size() > 2)
        return -1;
    if (c0 == QLatin1Char('<'))
        return c1.isNull() ? 0 : c1 == QLatin1Char('=') ? 1 : c1 == QLatin1Char('>') ? 4 : -1;
    if (c0 == QLatin1Char('>'))
        return c1.isNull() ? 2 : c1 == QLatin1Char('=') ? 3 : -1;
    if (c0 == QLatin1Char('=') && c1.isNull())
        return 5;
    return -1;
}

bool CompileExpression(const std::vector<TLexem>& tokens, int start, TCompiledExpr& out)
{
    // Also clears the fit caches of an earlier use. On failure Root stays -1 even if nodes were
    // already added.
    out = TCompiledExpr();
    Compiler c(tokens, out);
    int root = -1;
    if (!c.Expression(start, root))
        return false;
    out.Root = root;
    out.End = c.Pos();
    out.Guarded = out.HasCalls() || !out.Builtins.empty();
    return true;
}

} // namespace qav
