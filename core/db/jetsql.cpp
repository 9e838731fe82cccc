/*
 * Turns one statement of Jet SQL into SQL text for SQLite or PostgreSQL. The whole statement is
 * first split into tokens, then walked once from left to right: an index passed by reference runs
 * through mutually recursive methods, where level() covers one depth of parentheses and step() one
 * token or construct. Output collects as a list of text atoms, so an operator whose left operand
 * is already written can take those atoms back and wrap them in a call. Parameter numbering,
 * nesting depth and the FROM state live in the rewriter and carry across the recursion. Bad input
 * raises DbError with the original statement.
 */
#include "core/db/jetsql.h"

#include "core/db/dbtypes.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <QVector>
#include <functional>
#include <initializer_list>

namespace qav {

namespace {

// Ws also covers comments, which therefore pass into the output as spacing. Op is also the
// fallback for a character that no other kind claims, such as the dot of a qualified name.
enum class K { Ws, Ident, QIdent, Str, Num, DateLit, Param, Op, LParen, RParen, Comma, Semi };
struct Tok {
    K k;
    QString text;  // Ident/Num/Op/Ws: as written; QIdent: the bare name; Str: content; DateLit: ISO text
};

bool identStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
// A "$" may continue a name but not start one, so "a$b" is one Ident while a leading "$" becomes
// an Op.
bool identChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'); }

// Each branch must move i forward, or the loop would not end. The comment tests come before the
// operator fallback, otherwise "--" would come out as two minus signs and the words behind it as
// SQL.
QVector<Tok> tokenize(const QString& s)
{
    QVector<Tok> out;
    const int n = s.size();
    int i = 0;
    while (i < n) {
        const QChar c = s[i];
        if (c.isSpace()) {
            int j = i;
            while (j < n && s[j].isSpace()) ++j;
            out.push_back({K::Ws, s.mid(i, j - i)});
            i = j;
        } else if (c == QLatin1Char('-') && i + 1 < n && s[i + 1] == QLatin1Char('-')) {
            // The newline is left for the next Ws token, so the comment in the output still ends
            // where it ended in the input.
            int j = i;
            while (j < n && s[j] != QLatin1Char('\n')) ++j;
            out.push_back({K::Ws, s.mid(i, j - i)});
            i = j;
        } else if (c == QLatin1Char('/') && i + 1 < n && s[i + 1] == QLatin1Char('*')) {
            int j = s.indexOf(QLatin1String("*/"), i + 2);
            // A block comment that is never closed runs to the end of the statement and is not an
            // error, unlike an open string or name.
            j = j < 0 ? n : j + 2;
            out.push_back({K::Ws, s.mid(i, j - i)});
            i = j;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // Both quote characters delimit text here. A doubled delimiter stands for one: 'it''s'
            // gives the content it's, and the other kind of quote is ordinary content.
            QString content;
            int j = i + 1;
            while (j < n) {
                if (s[j] == c) {
                    if (j + 1 < n && s[j + 1] == c) { content += c; j += 2; continue; }
                    break;
                }
                content += s[j++];
            }
            if (j >= n)
                throw DbError(QStringLiteral("Unterminated string in SQL statement"), s);
            out.push_back({K::Str, content});
            i = j + 1;
        } else if (c == QLatin1Char('[') || c == QLatin1Char('`')) {
            // There is no escape inside these names: the first closing character ends the name.
            // Only the bare name is kept, and quoteName() adds the engine's quotes later.
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : QLatin1Char('`');
            int j = s.indexOf(close, i + 1);
            if (j < 0)
                throw DbError(QStringLiteral("Unterminated name in SQL statement"), s);
            out.push_back({K::QIdent, s.mid(i + 1, j - i - 1)});
            i = j + 1;
        } else if (c == QLatin1Char('#')) {
            // Without a second "#" j is -1, dt stays invalid and the "#" falls through to the
            // operator case below.
            int j = s.indexOf(QLatin1Char('#'), i + 1);
            QDateTime dt;
            if (j > i) {
                const QString body = s.mid(i + 1, j - i - 1).trimmed();
                dt = isoToDateTime(body);
                if (!dt.isValid()) {
                    // Jet's own form: month/day/year, optional time.
                    static const QRegularExpression us(QStringLiteral(
                        "^(\\d{1,2})/(\\d{1,2})/(\\d{2,4})(?:\\s+(\\d{1,2}):(\\d{2})(?::(\\d{2}))?\\s*([AaPp][Mm])?)?$"));
                    const auto m = us.match(body);
                    if (m.hasMatch()) {
                        // Two-digit years split at 30: 29 becomes 2029 and 30 becomes 1930.
                        int y = m.captured(3).toInt();
                        if (m.captured(3).size() == 2) y += y < 30 ? 2000 : 1900;
                        // Without a time part the captures are empty and toInt() yields 0, which
                        // means midnight.
                        int h = m.captured(4).toInt();
                        const QString ap = m.captured(7).toUpper();
                        // Twelve-hour clock: 3 PM becomes 15, 12 PM stays 12 and 12 AM becomes 0.
                        if (ap == QLatin1String("PM") && h < 12) h += 12;
                        if (ap == QLatin1String("AM") && h == 12) h = 0;
                        // The pattern checks only digit counts, so the range check is left to
                        // QDate: month 13 gives an invalid value and the text is not taken as a
                        // date.
                        dt = QDateTime(QDate(y, m.captured(1).toInt(), m.captured(2).toInt()),
                                       QTime(h, m.captured(5).toInt(), m.captured(6).toInt()));
                    }
                }
            }
            if (dt.isValid()) {
                out.push_back({K::DateLit, dateTimeToIso(dt)});
                i = j + 1;
            } else {
                // Only the "#" itself is consumed; what follows it is tokenized as ordinary SQL.
                out.push_back({K::Op, QString(c)});
                ++i;
            }
        } else if (c == QLatin1Char('@') && i + 1 < n && s[i + 1] == QLatin1Char('@')) {
            // The "@@" stays part of the token text, so that step() can compare it with
            // "@@IDENTITY" as one word.
            int j = i + 2;
            while (j < n && identChar(s[j])) ++j;
            out.push_back({K::Ident, s.mid(i, j - i)});
            i = j;
        } else if (identStart(c)) {
            int j = i;
            while (j < n && identChar(s[j])) ++j;
            out.push_back({K::Ident, s.mid(i, j - i)});
            i = j;
        } else if (c.isDigit() || (c == QLatin1Char('.') && i + 1 < n && s[i + 1].isDigit())) {
            int j = i;
            while (j < n && (s[j].isDigit() || s[j] == QLatin1Char('.'))) ++j;
            if (j < n && (s[j] == QLatin1Char('e') || s[j] == QLatin1Char('E'))) {
                // The exponent is taken only when a digit follows: "1e+5" is one number, but "2e"
                // becomes the number 2 and the name e.
                int k = j + 1;
                if (k < n && (s[k] == QLatin1Char('+') || s[k] == QLatin1Char('-'))) ++k;
                if (k < n && s[k].isDigit()) {
                    j = k;
                    while (j < n && s[j].isDigit()) ++j;
                }
            }
            out.push_back({K::Num, s.mid(i, j - i)});
            i = j;
        } else if (c == QLatin1Char('?')) {
            out.push_back({K::Param, QStringLiteral("?")});
            ++i;
        } else if (c == QLatin1Char('(')) { out.push_back({K::LParen, QStringLiteral("(")}); ++i; }
        else if (c == QLatin1Char(')')) { out.push_back({K::RParen, QStringLiteral(")")}); ++i; }
        else if (c == QLatin1Char(',')) { out.push_back({K::Comma, QStringLiteral(",")}); ++i; }
        else if (c == QLatin1Char(';')) { out.push_back({K::Semi, QStringLiteral(";")}); ++i; }
        else {
            // Two-character operators stay together so "<>" or "||" is never split.
            static const QStringList two = {QStringLiteral("<>"), QStringLiteral("<="), QStringLiteral(">="),
                                            QStringLiteral("!="), QStringLiteral("||"), QStringLiteral("::")};
            // At the last character mid() returns just that one, which matches no pair, so no
            // bounds check is needed.
            const QString pair = s.mid(i, 2);
            if (two.contains(pair)) { out.push_back({K::Op, pair}); i += 2; }
            else { out.push_back({K::Op, QString(c)}); ++i; }
        }
    }
    return out;
}

// Jet functions that map by name onto the registered functions.
const QStringList& jetFunctionNames()
{
    // Entries must be in upper case because step() looks them up by the upper-cased token. The
    // output name is derived from the entry: LEFT becomes jet_left for SQLite and qav_jet."left"
    // for PostgreSQL.
    static const QStringList names = {
        QStringLiteral("MID"), QStringLiteral("LEFT"), QStringLiteral("RIGHT"), QStringLiteral("LEN"),
        QStringLiteral("INSTR"), QStringLiteral("UCASE"), QStringLiteral("LCASE"), QStringLiteral("TRIM"),
        QStringLiteral("LTRIM"), QStringLiteral("RTRIM"), QStringLiteral("VAL"), QStringLiteral("INT"),
        QStringLiteral("FIX"), QStringLiteral("SGN"), QStringLiteral("ASC"), QStringLiteral("CHR"),
        QStringLiteral("STRING"), QStringLiteral("SPACE"), QStringLiteral("FORMAT"), QStringLiteral("NOW"),
        QStringLiteral("DATE"), QStringLiteral("TIME"), QStringLiteral("YEAR"), QStringLiteral("MONTH"),
        QStringLiteral("DAY"), QStringLiteral("HOUR"), QStringLiteral("MINUTE"), QStringLiteral("SECOND"),
        QStringLiteral("WEEKDAY"), QStringLiteral("DATEADD"), QStringLiteral("DATEDIFF"),
        QStringLiteral("DATEPART"), QStringLiteral("DATESERIAL"), QStringLiteral("DATEVALUE"),
        QStringLiteral("TIMESERIAL"), QStringLiteral("CDATE"), QStringLiteral("CLNG"), QStringLiteral("CINT"),
        QStringLiteral("CDBL"), QStringLiteral("CSNG"), QStringLiteral("CCUR"), QStringLiteral("CSTR"),
        QStringLiteral("CBOOL"), QStringLiteral("SQR"), QStringLiteral("STRCOMP"), QStringLiteral("INSTRREV")};
    return names;
}

// Methods take a token index by reference and leave it behind what they consumed. Atoms are
// finished output, so moving them into a call later does not rewrite or renumber them.
class Rewriter {
public:
    // Tokenizing happens here, so an unterminated string or name throws from the constructor,
    // before run().
    Rewriter(const QString& sql, SqlDialect d) : m_sql(sql), m_t(tokenize(sql)), m_d(d) {}

    // The counters are not reset, so an object serves one run. With inParens false, a stray ")" at
    // the top is passed through as text and does not end the walk. paramCount may be null.
    QString run(int* paramCount)
    {
        int i = 0;
        bool closed = false, comma = false;
        QString out = level(i, false, false, closed, comma);
        if (paramCount)
            *paramCount = m_params;
        return out;
    }

private:
    // Any dialect other than PostgreSQL gets the SQLite form throughout.
    bool pg() const { return m_d == SqlDialect::PostgreSQL; }
    // Returns m_t.size() when only whitespace or comments remain, so callers must check the bound
    // before they use the index.
    int nextSolid(int i) const
    {
        while (i < m_t.size() && m_t[i].k == K::Ws) ++i;
        return i;
    }
    // This is the same text that a NOW() call gets through the function table, so all spellings of
    // the current time agree.
    QString nowExpr() const
    {
        return pg() ? QStringLiteral("qav_jet.\"now\"()") : QStringLiteral("jet_now()");
    }
    static QString quoteText(const QString& s)
    {
        QString q = s;
        q.replace(QLatin1Char('\''), QLatin1String("''"));
        return QLatin1Char('\'') + q + QLatin1Char('\'');
    }
    // PostgreSQL folds unquoted names to lower case. Lowering the quoted ones too lets [Orders]
    // and Orders name the same table.
    QString quoteName(const QString& name) const
    {
        QString q = pg() ? name.toLower() : name;
        q.replace(QLatin1Char('"'), QLatin1String("\"\""));
        return QLatin1Char('"') + q + QLatin1Char('"');
    }
    // Returns -1 when nothing but blank atoms has been written, which callers read as "no operand
    // before this".
    static int lastSolid(const QStringList& atoms)
    {
        for (int k = atoms.size() - 1; k >= 0; --k)
            if (!atoms[k].trimmed().isEmpty())
                return k;
        return -1;
    }

    // Processes tokens from i until the closing ")" of this level (consumed; closed = true),
    // a "," when stopAtComma (consumed; comma = true) or the end.
    QString level(int& i, bool inParens, bool stopAtComma, bool& closed, bool& comma)
    {
        // Each parenthesis is a level of its own: a bound keeps absurd nesting off the stack.
        if (++m_nesting > 200)
            throw DbError(QStringLiteral("Query expression nested too deeply"), m_sql);
        // The destructor lowers the count on every way out from here on, including an exception
        // thrown further down.
        struct Nesting {
            int& n;
            ~Nesting() { --n; }
        } nesting{m_nesting};
        QStringList atoms;
        QString limit;  // from TOP n at this level
        // If the tokens run out, both flags stay false; that is how callers learn that the closing
        // parenthesis never came.
        closed = comma = false;
        // The FROM state belongs to one level. Saving it lets a subquery have its own FROM list,
        // after which a comma in the outer list still counts as a table separator.
        const bool outerFrom = m_inFrom;
        m_inFrom = false;
        // Jet puts the row limit in front, the engines want it at the end: "SELECT TOP 5 a FROM
        // t;" becomes "SELECT a FROM t LIMIT 5;". Clearing the limit keeps it from being written
        // again at the end of the level.
        auto flushLimit = [&]() {
            if (!limit.isEmpty()) {
                while (!atoms.isEmpty() && atoms.last().trimmed().isEmpty()) atoms.removeLast();
                atoms << QStringLiteral(" LIMIT ") + limit;
                limit.clear();
            }
        };
        while (i < m_t.size()) {
            const Tok& tk = m_t[i];
            // Nested groups are consumed by their own level() calls, so a ")" met here closes this
            // one.
            if (tk.k == K::RParen && inParens) { ++i; closed = true; break; }
            if (tk.k == K::Comma && stopAtComma) { ++i; comma = true; break; }
            if (tk.k == K::Semi) { flushLimit(); atoms << QStringLiteral(";"); ++i; continue; }
            if (tk.k == K::Ident) {
                if (tk.text.compare(QLatin1String("FROM"), Qt::CaseInsensitive) == 0) m_inFrom = true;
                else if (endsFromList(tk.text)) m_inFrom = false;
            }
            if (tk.k == K::Ident && tk.text.compare(QLatin1String("SELECT"), Qt::CaseInsensitive) == 0) {
                atoms << tk.text;
                ++i;
                // SELECT [DISTINCT|DISTINCTROW|ALL] TOP n
                int j = nextSolid(i);
                QString pre;
                if (j < m_t.size() && m_t[j].k == K::Ident) {
                    const QString w = m_t[j].text.toUpper();
                    if (w == QLatin1String("DISTINCT") || w == QLatin1String("ALL") || w == QLatin1String("DISTINCTROW")) {
                        // DISTINCTROW is dropped. If no TOP follows, pre goes unused and i has not
                        // moved past the word, so the main loop handles it as an ordinary token.
                        pre = w == QLatin1String("DISTINCTROW") ? QString() : QStringLiteral(" ") + m_t[j].text;
                        j = nextSolid(j + 1);
                    }
                }
                if (j >= 0 && j < m_t.size() && m_t[j].k == K::Ident && m_t[j].text.compare(QLatin1String("TOP"), Qt::CaseInsensitive) == 0) {
                    const int k = nextSolid(j + 1);
                    // Without a number or parameter behind it, TOP is not a row limit and stays an
                    // ordinary name, for example a column called Top.
                    if (k < m_t.size() && (m_t[k].k == K::Num || m_t[k].k == K::Param)) {
                        const int after = nextSolid(k + 1);
                        if (after < m_t.size() && m_t[after].k == K::Ident
                            && m_t[after].text.compare(QLatin1String("PERCENT"), Qt::CaseInsensitive) == 0)
                            throw DbError(QStringLiteral("TOP n PERCENT is not supported"), m_sql);
                        // The parameter is numbered here, at its place in the source, although its
                        // marker is written last: "SELECT TOP ? a FROM t WHERE b = ?" gives "WHERE
                        // b = $2 LIMIT $1" on PostgreSQL, so values still bind in the caller's
                        // order.
                        limit = m_t[k].k == K::Num ? m_t[k].text : paramMarker();
                        atoms << pre;
                        i = k + 1;
                    }
                }
                continue;
            }
            step(i, atoms);
        }
        // Covers a level that ends without a semicolon, so a TOP in a subquery gets its LIMIT
        // before the closing parenthesis.
        flushLimit();
        m_inFrom = outerFrom;
        return atoms.join(QString());
    }

    static bool isWord(const QString& w, std::initializer_list<const char*> words)
    {
        for (const char* x : words)
            if (w.compare(QLatin1String(x), Qt::CaseInsensitive) == 0) return true;
        return false;
    }
    // After one of these words a comma no longer separates tables, so a "(SELECT" behind it is not
    // a derived table.
    static bool endsFromList(const QString& w)
    {
        return isWord(w, {"WHERE", "GROUP", "ORDER", "HAVING", "UNION", "EXCEPT", "INTERSECT", "LIMIT", "SELECT",
                          "SET", "VALUES"});
    }
    // Words that end an operand of "&" (clause words, comparison and logical operators).
    static bool endsOperand(const QString& w)
    {
        // LEFT and RIGHT are listed for their role in joins. They are function names too, so a
        // caller that can meet them as calls has to look for a following "(".
        return endsFromList(w)
            || isWord(w, {"FROM", "AND", "OR", "NOT", "ON", "THEN", "ELSE", "WHEN", "CASE", "END", "AS", "BY", "LIKE",
                          "IS", "IN", "BETWEEN", "RETURNING", "DISTINCT", "ALL", "JOIN", "INNER", "OUTER", "LEFT",
                          "RIGHT", "FULL", "CROSS", "ESCAPE", "ASC", "DESC", "INTO", "EXISTS", "OFFSET", "TOP"});
    }
    // "&" is in the list so that a chain groups from the left: a & b & c becomes
    // jet_amp(jet_amp(a, b), c).
    static bool comparison(const QString& op)
    {
        static const QStringList ops = {QStringLiteral("="), QStringLiteral("<>"), QStringLiteral("<"), QStringLiteral(">"),
                                        QStringLiteral("<="), QStringLiteral(">="), QStringLiteral("!="), QStringLiteral("&")};
        return ops.contains(op);
    }

    // "(" at i opens a derived table: "(SELECT" right after FROM, JOIN or a comma of the FROM list.
    bool derivedTableAhead(int i, const QStringList& atoms) const
    {
        const int j = nextSolid(i + 1);
        if (j >= m_t.size() || m_t[j].k != K::Ident || m_t[j].text.compare(QLatin1String("SELECT"), Qt::CaseInsensitive) != 0)
            return false;
        const int k = lastSolid(atoms);
        if (k < 0) return false;
        const QString before = atoms[k].trimmed();
        // A comma alone proves nothing, since it also separates columns and IN values; it counts
        // only while this level is inside its FROM list.
        return isWord(before, {"FROM", "JOIN"}) || (before == QLatin1String(",") && m_inFrom);
    }
    // A name follows at i (after a derived table's ")").
    bool aliasAhead(int i) const
    {
        const int j = nextSolid(i);
        if (j >= m_t.size()) return false;
        if (m_t[j].k == K::QIdent) return true;
        // AS needs its own test because endsOperand() lists it. In "(SELECT a FROM t) WHERE" the
        // word WHERE ends an operand, so no alias is present.
        return m_t[j].k == K::Ident
            && (m_t[j].text.compare(QLatin1String("AS"), Qt::CaseInsensitive) == 0 || !endsOperand(m_t[j].text));
    }

    // Jet's "&": a Null operand counts as an empty text (Null only when both are), numbers
    // become their text. It binds looser than arithmetic and tighter than comparisons, so the
    // operands reach back and forward to the nearest comparison, logical or clause word.
    void concatenation(int& i, QStringList& atoms)
    {
        ++i;  // "&"
        int from = atoms.size();
        // Walks back over written atoms to the nearest boundary: in "WHERE a + 1 & 'x' = b" it
        // stops at WHERE and takes "a + 1", giving "WHERE jet_amp(a + 1, 'x') = b".
        for (int k = atoms.size() - 1; k >= 0; --k) {
            const QString a = atoms[k].trimmed();
            if (a.isEmpty()) continue;
            if (a == QLatin1String(",") || a == QLatin1String(";") || comparison(a) || endsOperand(a)) break;
            from = k;
        }
        QString left;
        for (int k = from; k < atoms.size(); ++k) left += atoms[k];
        while (atoms.size() > from) atoms.removeLast();
        // The right side gets a list of its own, so operators in it cannot reach back across the
        // "&". Whitespace before the terminator stays unread and is written by the caller.
        QStringList right;
        for (;;) {
            const int j = nextSolid(i);
            if (j >= m_t.size()) break;
            const Tok& t = m_t[j];
            if (t.k == K::RParen || t.k == K::Comma || t.k == K::Semi) break;
            if (t.k == K::Op && comparison(t.text)) break;
            if (t.k == K::Ident && endsOperand(t.text)) {
                const int after = nextSolid(j + 1);
                // LEFT and RIGHT followed by "(" are functions and belong to the operand;
                // otherwise they begin a join and end it.
                const bool call = isWord(t.text, {"LEFT", "RIGHT"}) && after < m_t.size() && m_t[after].k == K::LParen;
                if (!call) break;
            }
            step(i, right);
        }
        left = left.trimmed();
        const QString r = right.join(QString()).trimmed();
        if (left.isEmpty() || r.isEmpty())
            throw DbError(QStringLiteral("Syntax error in query expression '&'"), m_sql);
        if (pg())
            atoms << QStringLiteral("qav_jet.amp(qav_jet.amp_text(") + left + QStringLiteral("), qav_jet.amp_text(") + r
                         + QStringLiteral("))");
        else
            atoms << QStringLiteral("jet_amp(") + left + QStringLiteral(", ") + r + QStringLiteral(")");
    }

    // Jet's "+" joins texts. Where an operand is a text literal (or such a "+" already) it
    // becomes the engine's plus function, which joins two texts and adds a text to a number;
    // every other "+" stays the engine's arithmetic and costs nothing more. The operands are
    // the terms around it: "+" binds looser than "*" and tighter than "&" and comparisons.
    bool textPlus(int& i, QStringList& atoms)
    {
        // The token before the "+" is consulted, not only the atom, because the token kind tells a
        // text literal from a number or a name.
        int prev = i - 1;
        while (prev >= 0 && m_t[prev].k == K::Ws) --prev;
        const int next = nextSolid(i + 1);
        const QString plusName = pg() ? QStringLiteral("qav_jet.plus(") : QStringLiteral("jet_plus(");
        const int last = lastSolid(atoms);
        if (last < 0 || prev < 0)
            return false;
        const Tok& p = m_t[prev];
        if (p.k == K::Op || p.k == K::LParen || p.k == K::Comma || p.k == K::Semi)
            return false; // a sign, not an addition
        // The prefix test carries the choice along a chain: once 'a' + b has become a plus call,
        // the next "+" joins onto it.
        const bool textBefore = p.k == K::Str || atoms[last].startsWith(plusName);
        const bool textAfter = next < m_t.size() && m_t[next].k == K::Str;
        // Between two operands of unknown type (columns, parameters, expressions) SQLite's "+"
        // would read texts as numbers, so it decides at run time; beside a number it stays
        // arithmetic. PostgreSQL knows its column types: its "+" of two texts is the
        // operator that the Jet functions define.
        bool numberAfter = false;
        // A signed number counts as well, so "a + -5" stays arithmetic just like "a + 5".
        if (next < m_t.size()) {
            const Tok& n = m_t[next];
            const int after = nextSolid(next + 1);
            numberAfter = n.k == K::Num || n.k == K::DateLit
                || (n.k == K::Op && (n.text == QLatin1String("-") || n.text == QLatin1String("+")) && after < m_t.size()
                    && m_t[after].k == K::Num);
        }
        const bool untyped = !pg() && p.k != K::Num && p.k != K::DateLit && !numberAfter;
        // On SQLite a + b becomes jet_plus(a, b) while a + 1 is left alone; PostgreSQL keeps both
        // as written. 'x' + 1 becomes a plus call on either, since a literal decides first.
        if (!textBefore && !textAfter && !untyped)
            return false;
        auto boundary = [&](const QString& a) {
            return a == QLatin1String(",") || a == QLatin1String(";") || a == QLatin1String("+") || a == QLatin1String("-")
                || comparison(a) || endsOperand(a);
        };
        auto symbol = [&](const QString& a) {
            static const QString ops = QStringLiteral("+-*/\\^&=<>,;");
            // The callers' atom is never empty here, so a[0] exists. The length limit keeps longer
            // atoms from being taken for operators by their first character.
            return a.size() <= 2 && ops.contains(a[0]);
        };
        int from = atoms.size();
        for (int k = atoms.size() - 1; k >= 0; --k) {
            const QString a = atoms[k].trimmed();
            if (a.isEmpty()) continue;
            // In "x = -a + b" the minus follows "=", so it is a sign and the left operand is "-a";
            // the walk then stops at "=".
            if (boundary(a)) {
                // A sign (after an operator or at the start) belongs to the operand.
                if (a != QLatin1String("+") && a != QLatin1String("-")) break;
                int p = k - 1;
                while (p >= 0 && atoms[p].trimmed().isEmpty()) --p;
                const QString before = p < 0 ? QString() : atoms[p].trimmed();
                if (!(p < 0 || symbol(before) || endsOperand(before))) break;
            }
            from = k;
        }
        QString left;
        for (int k = from; k < atoms.size(); ++k) left += atoms[k];
        left = left.trimmed();
        // Happens when a clause word stands directly before the "+", as in "SELECT +a". Returning
        // false is allowed only up to this point, while i and atoms are untouched and step() can
        // still write a plain "+".
        if (left.isEmpty())
            return false;
        ++i;  // "+"
        while (atoms.size() > from) atoms.removeLast();
        QStringList right;
        for (;;) {
            const int j = nextSolid(i);
            if (j >= m_t.size()) break;
            const Tok& t = m_t[j];
            if (t.k == K::RParen || t.k == K::Comma || t.k == K::Semi) break;
            // A leading "+" or "-" is the operand's sign, so it ends the operand only once
            // something has been collected: 'a' + -b * c takes "-b * c" as its right side.
            if (t.k == K::Op && (comparison(t.text) || t.text == QLatin1String("+") || t.text == QLatin1String("-"))
                && !right.join(QString()).trimmed().isEmpty())
                break;
            if (t.k == K::Ident && endsOperand(t.text)) break;
            step(i, right);
        }
        const QString r = right.join(QString()).trimmed();
        if (r.isEmpty())
            throw DbError(QStringLiteral("Syntax error in query expression '+'"), m_sql);
        // The call goes back as a single atom beginning with plusName, which is what the next "+"
        // tests for: 'a' + b + c becomes jet_plus(jet_plus('a', b), c).
        atoms << plusName + left + QStringLiteral(", ") + r + QStringLiteral(")");
        return true;
    }

    // Markers count from 1 and carry their number, so one can be moved in the output and still
    // bind to the same value. Call this once for each "?" and in source order.
    QString paramMarker()
    {
        ++m_params;
        return (pg() ? QStringLiteral("$") : QStringLiteral("?")) + QString::number(m_params);
    }

    // The arguments of a call whose "(" is at i; i ends after the ")".
    QStringList args(int& i)
    {
        ++i;  // "("
        QStringList result;
        const int first = nextSolid(i);
        // "()" yields an empty list and not one empty argument, so checks on the argument count
        // see 0.
        if (first < m_t.size() && m_t[first].k == K::RParen) { i = first + 1; return result; }
        for (;;) {
            bool closed = false, comma = false;
            result << level(i, true, true, closed, comma).trimmed();
            // Without a comma the level ended at ")" or at the end of the tokens, and either way
            // this was the last argument.
            if (!comma) break;
        }
        return result;
    }

    // Rewrites one token (or one call / group) at i into atoms.
    void step(int& i, QStringList& atoms)
    {
        // The token list does not change after construction, so this reference stays valid across
        // nested calls. Every path must advance i, since the loops that call step() rely on it to
        // end.
        const Tok& tk = m_t[i];
        switch (tk.k) {
        case K::Ws:
            atoms << tk.text; ++i; return;
        case K::Str:
            // Text is always written in single quotes, whatever the source used: "O'Brien" becomes
            // 'O''Brien'. Double quotes would mean a name to the engines.
            atoms << quoteText(tk.text); ++i; return;
        case K::QIdent:
            atoms << quoteName(tk.text); ++i; return;
        case K::DateLit:
            atoms << (pg() ? QStringLiteral("TIMESTAMP ") + quoteText(tk.text) : quoteText(tk.text)); ++i; return;
        case K::Param:
            atoms << paramMarker(); ++i; return;
        case K::Num:
        case K::Comma:
        case K::Semi:
        case K::RParen:
            atoms << tk.text; ++i; return;
        case K::LParen: {
            // Must be decided before the group is rewritten, while the last atom is still the
            // FROM, JOIN or comma in front of it.
            const bool derived = derivedTableAhead(i, atoms);
            ++i;
            bool closed = false, comma = false;
            const QString inner = level(i, true, false, closed, comma);
            atoms << QStringLiteral("(") + inner + (closed ? QStringLiteral(")") : QString());
            // Jet takes "FROM (SELECT ...)" without a name; PostgreSQL wants one.
            if (derived && closed && !aliasAhead(i))
                atoms << QStringLiteral(" AS qav_dt") + QString::number(++m_derived);
            return;
        }
        case K::Op:
            if (tk.text == QLatin1String("&")) { concatenation(i, atoms); return; }
            // textPlus() returns false without having changed anything, so the "+" then falls to
            // the plain operator line below.
            if (tk.text == QLatin1String("+") && textPlus(i, atoms)) return;
            // PostgreSQL has "^" itself; SQLite gets a power() call. Chains group from the left: 2
            // ^ 3 ^ 2 becomes power(power(2, 3), 2).
            if (tk.text == QLatin1String("^") && !pg()) {
                ++i;
                // Left operand: the last atom, with a qualifying "name." chain in front of it.
                int k = lastSolid(atoms);
                QString left;
                if (k >= 0) {
                    // For t.a ^ 2 the last atoms are "t", "." and "a"; stepping back two at a time
                    // takes the whole name and gives power(t.a, 2). A sign in front stays outside:
                    // -a ^ 2 becomes -power(a, 2).
                    int from = k;
                    while (from >= 2 && atoms[from - 1] == QLatin1String(".")) from -= 2;
                    for (int m = from; m <= k; ++m) left += atoms[m];
                    while (atoms.size() > from) atoms.removeLast();
                }
                // Right operand: one primary, with an optional sign.
                QStringList rightAtoms;
                int j = nextSolid(i);
                QString sign;
                if (j < m_t.size() && m_t[j].k == K::Op && (m_t[j].text == QLatin1String("-") || m_t[j].text == QLatin1String("+"))) {
                    sign = m_t[j].text;
                    j = nextSolid(j + 1);
                }
                if (j < m_t.size()) {
                    i = j;
                    step(i, rightAtoms);
                    // The right operand may be a qualified name too, so each further ".name" is
                    // added before the call is closed.
                    while (i + 1 < m_t.size() && m_t[i].k == K::Op && m_t[i].text == QLatin1String(".")) {
                        rightAtoms << QStringLiteral(".");
                        ++i;
                        step(i, rightAtoms);
                    }
                }
                atoms << QStringLiteral("power(") + left + QStringLiteral(", ") + sign + rightAtoms.join(QString()) + QStringLiteral(")");
                return;
            }
            atoms << tk.text; ++i; return;
        case K::Ident:
            break;
        }

        const QString up = tk.text.toUpper();
        // A name behind a dot is a member of what precedes it, so t.Date or t.True is not treated
        // as a function or constant.
        const bool afterDot = [&] {
            const int k = lastSolid(atoms);
            return k >= 0 && atoms[k] == QLatin1String(".");
        }();
        // Whitespace may stand between name and "(". FROM and JOIN are kept out of the call path
        // so that their group reaches the LParen case, which can add the derived table's alias.
        const int nx = nextSolid(i + 1);
        // "FROM (" and "JOIN (" open a group, not a call.
        const bool call = nx < m_t.size() && m_t[nx].k == K::LParen && !afterDot && !isWord(up, {"FROM", "JOIN"});

        if (!afterDot && !call) {
            if (up == QLatin1String("TRUE")) { atoms << (pg() ? QStringLiteral("TRUE") : QStringLiteral("1")); ++i; return; }
            if (up == QLatin1String("FALSE")) { atoms << (pg() ? QStringLiteral("FALSE") : QStringLiteral("0")); ++i; return; }
            // From here the operator is the engines' own "%".
            if (up == QLatin1String("MOD")) { atoms << QStringLiteral("%"); ++i; return; }
            if (up == QLatin1String("DISTINCTROW")) { ++i; return; }
            if (up == QLatin1String("SYSDATE")) { atoms << nowExpr(); ++i; return; }
            if (up == QLatin1String("@@IDENTITY")) {
                atoms << (pg() ? QStringLiteral("lastval()") : QStringLiteral("last_insert_rowid()"));
                ++i;
                return;
            }
            if (up == QLatin1String("DUAL")) {
                // "SELECT 1 FROM DUAL" becomes "SELECT 1": the FROM already written is taken back
                // together with the blanks before it. DUAL anywhere else is an ordinary name.
                const int k = lastSolid(atoms);
                if (k >= 0 && atoms[k].compare(QLatin1String("FROM"), Qt::CaseInsensitive) == 0) {
                    while (atoms.size() > k) atoms.removeLast();
                    while (!atoms.isEmpty() && atoms.last().trimmed().isEmpty()) atoms.removeLast();
                    ++i;
                    return;
                }
            }
        }
        if (afterDot && (up == QLatin1String("NEXTVAL") || up == QLatin1String("CURRVAL"))) {
            // seq.NEXTVAL: the sequence name is the atom before the dot.
            const int dot = lastSolid(atoms);
            int k = dot - 1;
            while (k >= 0 && atoms[k].trimmed().isEmpty()) --k;
            if (k >= 0) {
                // my_seq.NEXTVAL becomes nextval('my_seq') or jet_nextval('my_seq'). A bracketed
                // name has already been quoted by quoteName(), so its outer quotes come off before
                // it is turned into a text.
                QString seq = atoms[k];
                if (seq.startsWith(QLatin1Char('"'))) seq = seq.mid(1, seq.size() - 2);
                while (atoms.size() > k) atoms.removeLast();
                atoms << (pg() ? up.toLower() : QStringLiteral("jet_") + up.toLower()) + QStringLiteral("(")
                             + quoteText(pg() ? seq.toLower() : seq) + QStringLiteral(")");
                ++i;
                return;
            }
        }
        // Function names are mapped only when a "(" follows, so a column called Date and the LEFT
        // of LEFT JOIN pass unchanged.
        if (!call) { atoms << tk.text; ++i; return; }

        // A function call.
        i = nx;
        if (up == QLatin1String("IIF")) {
            QStringList a = args(i);
            if (a.size() != 3)
                throw DbError(QStringLiteral("Wrong number of arguments used with function in query expression 'IIF'"), m_sql);
            // The outer parentheses keep the CASE one operand when other operators stand beside
            // it.
            atoms << QStringLiteral("(CASE WHEN ") + a[0] + QStringLiteral(" THEN ") + a[1] + QStringLiteral(" ELSE ") + a[2] + QStringLiteral(" END)");
            return;
        }
        // ISNULL has two meanings: with two arguments it supplies a substitute, with one it tests
        // for Null. The count is taken by looking ahead because args() would consume the call and
        // number its parameters.
        if (up == QLatin1String("NZ") || up == QLatin1String("NVL") || (up == QLatin1String("ISNULL") && nargsAhead(i) == 2)) {
            QStringList a = args(i);
            // With no substitute given, an empty text is used: Nz(a) becomes COALESCE(a, '').
            if (a.size() == 1) a << QStringLiteral("''");
            atoms << QStringLiteral("COALESCE(") + a.join(QStringLiteral(", ")) + QStringLiteral(")");
            return;
        }
        if (up == QLatin1String("ISNULL")) {
            QStringList a = args(i);
            if (a.size() != 1)
                throw DbError(QStringLiteral("Wrong number of arguments used with function in query expression 'IsNull'"), m_sql);
            // The inner parentheses make IS NULL apply to the whole argument, for example "a + b",
            // and not to its last term.
            atoms << QStringLiteral("((") + a[0] + QStringLiteral(") IS NULL)");
            return;
        }
        // The result of args() is dropped; the call only moves i past the closing parenthesis.
        if (up == QLatin1String("GETDATE")) { args(i); atoms << nowExpr(); return; }
        if (up == QLatin1String("SCOPE_IDENTITY")) {
            args(i);
            atoms << (pg() ? QStringLiteral("lastval()") : QStringLiteral("last_insert_rowid()"));
            return;
        }
        if (jetFunctionNames().contains(up)) {
            // The interval of DATEADD/DATEDIFF/DATEPART may be a bare word (day, mm) as the
            // server dialects write it: it becomes a text.
            const bool interval = up == QLatin1String("DATEADD") || up == QLatin1String("DATEDIFF") || up == QLatin1String("DATEPART");
            int first = nextSolid(i + 1);
            QString bareInterval;
            // The word is read from the tokens before args() rewrites them, and only when a comma
            // follows directly: DATEADD(day, 1, d) becomes jet_dateadd('day', 1, d).
            if (interval && first < m_t.size() && m_t[first].k == K::Ident) {
                const int after = nextSolid(first + 1);
                if (after < m_t.size() && m_t[after].k == K::Comma)
                    bareInterval = m_t[first].text;
            }
            QStringList a = args(i);
            if (!bareInterval.isEmpty() && !a.isEmpty())
                a[0] = quoteText(bareInterval);
            // The schema prefix keeps these functions apart from PostgreSQL's built-in ones of the
            // same name, such as left().
            const QString name = pg() ? QStringLiteral("qav_jet.\"") + up.toLower() + QStringLiteral("\"")
                                      : QStringLiteral("jet_") + up.toLower();
            atoms << name + QStringLiteral("(") + a.join(QStringLiteral(", ")) + QStringLiteral(")");
            return;
        }
        // Words such as IN, VALUES or WHERE in front of "(" also come this way, not only
        // functions. Commas inside pass through as written, since nothing here needs the arguments
        // one by one.
        atoms << tk.text;
        bool closed = false, comma = false;
        ++i;
        const QString inner = level(i, true, false, closed, comma);
        atoms << QStringLiteral("(") + inner + (closed ? QStringLiteral(")") : QString());
    }

    // The number of top-level arguments of the call whose "(" is at i (without rewriting).
    int nargsAhead(int i) const
    {
        // The "(" at i raises depth to 1, and only commas at that depth count: in ISNULL(F(a, b),
        // 0) the inner comma is skipped and the result is 2. Empty parentheses give 0.
        int depth = 0, n = 1;
        bool any = false;
        for (int k = i; k < m_t.size(); ++k) {
            if (m_t[k].k == K::LParen) { ++depth; continue; }
            if (m_t[k].k == K::RParen) { if (--depth == 0) break; continue; }
            if (depth == 1 && m_t[k].k == K::Comma) ++n;
            if (depth >= 1 && m_t[k].k != K::Ws) any = true;
        }
        return any ? n : 0;
    }

    // The unchanged input, kept to accompany each DbError.
    QString m_sql;
    // Number of level() calls now open, which bounds the recursion.
    int m_nesting = 0;
    QVector<Tok> m_t;
    SqlDialect m_d;
    // Number of the last marker given out, and so also the total that run() reports.
    int m_params = 0;
    // Makes generated aliases unique within the statement: qav_dt1, qav_dt2 and so on. An inner
    // derived table is numbered before the one around it.
    int m_derived = 0;
    // True between FROM and the word that ends its table list, for the level being processed;
    // level() saves and restores it.
    bool m_inFrom = false;
};

} // namespace

// Each call builds a new Rewriter, so parameters and aliases start at 1 again. When DbError is
// thrown, paramCount is left unwritten.
QString jetToNative(const QString& jetSql, SqlDialect dialect, int* paramCount)
{
    Rewriter r(jetSql, dialect);
    return r.run(paramCount);
}

} // namespace qav
