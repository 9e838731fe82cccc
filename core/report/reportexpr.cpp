/*
 * Evaluates report expressions and splits report text into plain pieces and bracketed expressions.
 * The parser builds no tree: each grammar level computes its value while it reads, and calls the
 * next tighter level for its operands. "&" binds loosest, then "+" and "-", then "*" and "/", then
 * signs. Names and functions are resolved by the callbacks of the context. The two conversion
 * functions at the end set how values become text and numbers, for operators as well as for
 * callers.
 */
#include "core/report/reportexpr.h"

#include <cmath>

namespace qav {

namespace {

// Deep enough for any hand-written expression, shallow enough for the stack.
constexpr int kMaxDepth = 64;

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'#';
}

// Serves a single evaluation. It keeps references to the expression and the context, so both must
// outlive it.
class Parser {
public:
    Parser(const QString& s, const TfrExprContext& ctx) : m_s(s), m_ctx(ctx) {}

    QVariant Run()
    {
        // Whatever is left after a complete expression is an error: "1 2" fails with unexpected
        // "2" at position 3.
        QVariant v = Concat();
        Blanks();
        if (m_i < m_s.size())
            Fail(QStringLiteral("unexpected \"%1\"").arg(m_s.at(m_i)));
        return v;
    }

private:
    [[noreturn]] void Fail(const QString& what) const
    {
        throw EReportError(QStringLiteral("Expression \"%1\": %2 at position %3").arg(m_s, what).arg(m_i + 1));
    }
    void Blanks()
    {
        while (m_i < m_s.size() && m_s.at(m_i).isSpace())
            ++m_i;
    }
    // Skips blanks even when the character doesn't match, so callers can try one operator after
    // the other.
    bool Take(QChar c)
    {
        Blanks();
        if (m_i < m_s.size() && m_s.at(m_i) == c) {
            ++m_i;
            return true;
        }
        return false;
    }
    // Counts recursion for the current scope. Concat and Unary each take a level, so a pair of
    // parentheses costs two: 31 nested pairs pass, the 32nd raises.
    struct Depth {
        Parser& p;
        explicit Depth(Parser& parser) : p(parser)
        {
            if (++p.m_depth > kMaxDepth)
                p.Fail(QStringLiteral("nested too deeply"));
        }
        ~Depth() { --p.m_depth; }
    };

    // Empty values and blank text count as 0; other text must read as a number or the operator
    // raises.
    static double Num(const QVariant& v, const Parser& p, QChar op)
    {
        double d = 0;
        if (!frValueNumber(v, d))
            p.Fail(QStringLiteral("\"%1\" needs numbers, not \"%2\"").arg(op).arg(frValueText(v)));
        return d;
    }
    // Decides only whether "+" adds or joins. Text made of digits is not a number here.
    static bool IsNumber(const QVariant& v)
    {
        switch (v.typeId()) {
        case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
        case QMetaType::Double: case QMetaType::Float: case QMetaType::Bool:
            return true;
        default:
            return false;
        }
    }
    // Whole results become integers: 6 / 2 gives 3, while 7 / 2 stays 3.5. The limit lies just
    // below 2^53, up to which a double holds every integer exactly.
    static QVariant Number(double d)
    {
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9e15)
            return QVariant(qint64(d));
        return QVariant(d);
    }

    // A lone operand keeps its type; with "&" the result is text: 1 + 2 & 3 gives "33".
    QVariant Concat()
    {
        Depth g(*this);
        QVariant v = Additive();
        while (Take(u'&'))
            v = frValueText(v) + frValueText(Additive());
        return v;
    }
    QVariant Additive()
    {
        QVariant v = Term();
        for (;;) {
            if (Take(u'+')) {
                const QVariant r = Term();
                // An invalid value goes with the numbers and counts as 0, so adding 5 to one gives
                // 5. As soon as one side is text both are joined: '2' + 3 gives "23", though '5' -
                // 3 gives 2.
                if ((IsNumber(v) || !v.isValid()) && (IsNumber(r) || !r.isValid()))
                    v = Number(Num(v, *this, u'+') + Num(r, *this, u'+'));
                else
                    v = frValueText(v) + frValueText(r);
            } else if (Take(u'-')) {
                const QVariant r = Term();
                v = Number(Num(v, *this, u'-') - Num(r, *this, u'-'));
            } else {
                return v;
            }
        }
    }
    // Works from left to right, so 12 / 2 * 3 is 18.
    QVariant Term()
    {
        QVariant v = Unary();
        for (;;) {
            if (Take(u'*')) {
                const QVariant r = Unary();
                v = Number(Num(v, *this, u'*') * Num(r, *this, u'*'));
            } else if (Take(u'/')) {
                const QVariant r = Unary();
                const double d = Num(r, *this, u'/');
                // An empty divisor counts as 0 and ends up here too.
                if (d == 0)
                    Fail(QStringLiteral("division by zero"));
                v = Number(Num(v, *this, u'/') / d);
            } else {
                return v;
            }
        }
    }
    // Calls itself for repeated signs, which is why it counts depth. As Term takes its operands
    // from here, 2 * -3 needs no parentheses.
    QVariant Unary()
    {
        Depth g(*this);
        if (Take(u'-'))
            return Number(-Num(Unary(), *this, u'-'));
        if (Take(u'+'))
            return Number(Num(Unary(), *this, u'+'));
        return Primary();
    }
    QVariant Primary()
    {
        Blanks();
        if (m_i >= m_s.size())
            Fail(QStringLiteral("value missing"));
        const QChar c = m_s.at(m_i);
        if (c == u'(') {
            ++m_i;
            QVariant v = Concat();
            if (!Take(u')'))
                Fail(QStringLiteral("\")\" missing"));
            return v;
        }
        if (c == u'\'')
            return Quoted(u'\'');
        // Must come before the name test, because isNameChar accepts digits as well.
        if (c.isDigit() || (c == u'.' && m_i + 1 < m_s.size() && m_s.at(m_i + 1).isDigit()))
            return NumberLiteral();
        if (isNameChar(c) || c == u'"')
            return Name();
        Fail(QStringLiteral("unexpected \"%1\"").arg(c));
    }
    // Leaves the position behind the closing quote and returns the text without the outer quotes:
    // 'it''s' gives it's.
    QString QuotedText(QChar q)
    {
        // At the opening quote; a doubled quote stands for one.
        ++m_i;
        QString out;
        for (;;) {
            if (m_i >= m_s.size())
                Fail(QStringLiteral("unclosed quote"));
            const QChar c = m_s.at(m_i++);
            if (c == q) {
                if (m_i < m_s.size() && m_s.at(m_i) == q) {
                    out += q;
                    ++m_i;
                    continue;
                }
                return out;
            }
            out += c;
        }
    }
    QVariant Quoted(QChar q) { return QVariant(QuotedText(q)); }
    QVariant NumberLiteral()
    {
        const qsizetype start = m_i;
        while (m_i < m_s.size() && m_s.at(m_i).isDigit())
            ++m_i;
        if (m_i < m_s.size() && m_s.at(m_i) == u'.') {
            ++m_i;
            while (m_i < m_s.size() && m_s.at(m_i).isDigit())
                ++m_i;
        }
        bool ok = false;
        const double d = m_s.mid(start, m_i - start).toDouble(&ok);
        if (!ok)
            Fail(QStringLiteral("bad number"));
        return Number(d);
    }
    // Blanks may follow a dot but not precede it: "a. b" is the name a.b, while in "a .b" the name
    // ends at a.
    QVariant Name()
    {
        // Parts joined by ".", each a word or a "quoted" field name (kept with its quotes).
        QString name;
        for (;;) {
            Blanks();
            if (m_i < m_s.size() && m_s.at(m_i) == u'"') {
                name += u'"' + QuotedText(u'"') + u'"';
            } else {
                const qsizetype start = m_i;
                while (m_i < m_s.size() && isNameChar(m_s.at(m_i)))
                    ++m_i;
                if (m_i == start)
                    Fail(QStringLiteral("name expected"));
                name += m_s.mid(start, m_i - start);
            }
            if (m_i < m_s.size() && m_s.at(m_i) == u'.') {
                ++m_i;
                name += u'.';
                continue;
            }
            break;
        }
        Blanks();
        // Only a plain word can be a function; a dotted or quoted name before "(" is looked up as
        // a name.
        if (m_i < m_s.size() && m_s.at(m_i) == u'(' && !name.contains(u'.') && !name.contains(u'"'))
            return Call(name);
        // Without a name callback a name is an invalid value, so it acts as 0 or as empty text.
        if (!m_ctx.Name)
            return QVariant();
        return m_ctx.Name(name);
    }
    // Nothing is evaluated here; the callback gets the source text of the arguments. f(a, 'x,y',
    // g(1,2)) passes three: a, 'x,y' and g(1,2).
    QVariant Call(const QString& name)
    {
        // The arguments are handed over as their texts: top-level commas split them.
        ++m_i;
        QStringList args;
        QString cur;
        int depth = 0;
        for (;;) {
            if (m_i >= m_s.size())
                Fail(QStringLiteral("\")\" missing"));
            const QChar c = m_s.at(m_i);
            if (c == u'\'' || c == u'"') {
                const qsizetype start = m_i;
                // Called only to move past the quoted part, whose commas and parentheses must not
                // count. The raw source is kept, quotes included, so that the argument can be
                // parsed again.
                QuotedText(c);
                cur += m_s.mid(start, m_i - start);
                continue;
            }
            ++m_i;
            if (c == u'(') {
                ++depth;
            } else if (c == u')') {
                if (depth == 0)
                    break;
                --depth;
            } else if (c == u',' && depth == 0) {
                args << cur.trimmed();
                cur.clear();
                continue;
            }
            cur += c;
        }
        // f() has no arguments, but after a comma an empty last one counts: f(a,) has two.
        if (!cur.trimmed().isEmpty() || !args.isEmpty())
            args << cur.trimmed();
        QVariant value;
        if (!m_ctx.Function || !m_ctx.Function(name, args, value))
            Fail(QStringLiteral("unknown function \"%1\"").arg(name));
        return value;
    }

    const QString& m_s;
    const TfrExprContext& m_ctx;
    qsizetype m_i = 0;
    int m_depth = 0;
};

} // namespace

QVariant frEvaluate(const QString& expression, const TfrExprContext& context)
{
    return Parser(expression, context).Run();
}

// "a[b]c" gives the text a, the expression b and the text c. Expressions come without their outer
// brackets; a "]" outside of one is plain text.
QList<TfrTextPart> frSplitText(const QString& text)
{
    QList<TfrTextPart> parts;
    QString lit;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c != u'[') {
            lit += c;
            ++i;
            continue;
        }
        // "[" opens an expression up to its matching "]"; quotes and nested brackets inside.
        qsizetype j = i + 1;
        int depth = 0;
        QChar quote;
        for (; j < text.size(); ++j) {
            const QChar d = text.at(j);
            // Brackets inside quotes don't count. A doubled quote needs no special case: it closes
            // the quote and opens it again at once.
            if (!quote.isNull()) {
                if (d == quote)
                    quote = QChar();
            } else if (d == u'\'' || d == u'"') {
                quote = d;
            } else if (d == u'[') {
                ++depth;
            } else if (d == u']') {
                if (depth == 0)
                    break;
                --depth;
            }
        }
        // An unclosed quote ends here as well, since it hides the closing bracket.
        if (j >= text.size())
            throw EReportError(QStringLiteral("Text \"%1\": \"]\" missing").arg(text.left(80)));
        if (!lit.isEmpty())
            parts.append({false, lit});
        lit.clear();
        parts.append({true, text.mid(i + 1, j - i - 1)});
        i = j + 1;
    }
    if (!lit.isEmpty())
        parts.append({false, lit});
    return parts;
}

QString frValueText(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // Whole doubles are written as integers, so large ones don't turn to exponent form. Others
        // get 15 digits, which shows 0.1 + 0.2 as 0.3.
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 15);
    }
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default:
        return value.toString();
    }
}

// Returns false only for text that isn't a number. Null and blank values succeed with 0.
bool frValueNumber(const QVariant& value, double& number)
{
    if (!value.isValid() || value.isNull()) {
        number = 0;
        return true;
    }
    switch (value.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Double: case QMetaType::Float: case QMetaType::Bool:
        number = value.toDouble();
        return true;
    default: {
        const QString t = value.toString().trimmed();
        if (t.isEmpty()) {
            number = 0;
            return true;
        }
        bool ok = false;
        number = t.toDouble(&ok);
        // The second try takes a comma as the decimal sign: "3,5" is 3.5. With both signs, as in
        // "1,234.5", it fails.
        if (!ok)
            number = QString(t).replace(u',', u'.').toDouble(&ok);
        return ok;
    }
    }
}

} // namespace qav
