#include "shell/navtext.h"

#include "core/textutils.h"
#include "script/interpreterr.h"

#include <QRegularExpression>

namespace qav {

const QString GeneratedParamPrefix = QStringLiteral("QAV_MACRO_");

namespace {

// Deeper chains than this are taken for a cycle.
constexpr int kMaxDepth = 32;
// Values doubling at every level would otherwise grow without end.
constexpr qsizetype kMaxLength = 1 << 20;

[[noreturn]] void raiseUnclosed(const QString& text, qsizetype from)
{
    throw EInterpretException(QStringLiteral("Parameters error - not found closing \"%\": ") + text.mid(from));
}

QString cutMarker(const QString& name)
{
    return QStringLiteral("!Error: ") + name + QStringLiteral(" = <%") + name + QStringLiteral("%>!");
}

// The name of the macro at text[i] ("<%" there); i is moved past its "%>".
QString macroAt(const QString& text, qsizetype& i)
{
    const qsizetype start = i + 2;
    const qsizetype end = text.indexOf(QStringLiteral("%>"), start);
    if (end < 0)
        raiseUnclosed(text, i);
    i = end + 2;
    return text.mid(start, end - start);
}

bool isMacroStart(const QString& text, qsizetype i)
{
    return text.at(i) == QLatin1Char('<') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('%');
}

void expandPlain(const QString& text, const MacroLookup& lookup, int depth, QString& out)
{
    qsizetype i = 0;
    while (i < text.size()) {
        if (!isMacroStart(text, i)) {
            const qsizetype next = text.indexOf(QStringLiteral("<%"), i);
            const qsizetype end = next < 0 ? text.size() : next;
            out += QStringView(text).mid(i, end - i);
            i = end;
            continue;
        }
        const QString name = macroAt(text, i);
        QString value;
        bool fromData = false;
        if (lookup)
            lookup(name, value, fromData);
        if ((!name.isEmpty() && value == name) || depth >= kMaxDepth || out.size() > kMaxLength)
            out += cutMarker(name);
        else
            expandPlain(value, lookup, depth + 1, out);
    }
}

enum class SqlState { Code, Literal, Quoted, LineComment, BlockComment };

struct SqlExpander {
    const MacroLookup& lookup;
    TExpandedSql result;
    SqlState state = SqlState::Code;

    void put(QChar c, QChar next)
    {
        QString& out = result.sql;
        out += c;
        switch (state) {
        case SqlState::Code:
            if (c == QLatin1Char('\''))
                state = SqlState::Literal;
            else if (c == QLatin1Char('"'))
                state = SqlState::Quoted;
            else if (c == QLatin1Char('-') && out.size() >= 2 && out.at(out.size() - 2) == QLatin1Char('-'))
                state = SqlState::LineComment;
            else if (c == QLatin1Char('*') && out.size() >= 2 && out.at(out.size() - 2) == QLatin1Char('/'))
                state = SqlState::BlockComment;
            break;
        case SqlState::Literal:
            if (c == QLatin1Char('\''))
                state = SqlState::Code; // a doubled quote reopens at once
            break;
        case SqlState::Quoted:
            if (c == QLatin1Char('"'))
                state = SqlState::Code;
            break;
        case SqlState::LineComment:
            if (c == QLatin1Char('\n'))
                state = SqlState::Code;
            break;
        case SqlState::BlockComment:
            if (c == QLatin1Char('/') && out.size() >= 2 && out.at(out.size() - 2) == QLatin1Char('*'))
                state = SqlState::Code;
            break;
        }
        Q_UNUSED(next);
    }

    void putData(const QString& value)
    {
        static const QRegularExpression number(QStringLiteral("^[0-9]+(\\.[0-9]+)?$"));
        QString& out = result.sql;
        switch (state) {
        case SqlState::Literal: {
            QString v = value;
            v.replace(QLatin1Char('\''), QStringLiteral("''"));
            out += v;
            break;
        }
        case SqlState::Quoted: {
            QString v = value;
            v.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            out += v;
            break;
        }
        case SqlState::LineComment:
        case SqlState::BlockComment:
            // Nothing inside a comment runs; keep it from ending the comment.
            break;
        case SqlState::Code:
            if (number.match(value).hasMatch()) {
                // A blank keeps "-" before it from making a comment of "--".
                if (!out.isEmpty() && out.back() == QLatin1Char('-'))
                    out += QLatin1Char(' ');
                out += value;
            } else {
                const QString name = GeneratedParamPrefix + QString::number(result.bound.size() + 1);
                result.bound.append({name, value});
                out += QLatin1Char(':') + name + QLatin1Char(' ');
            }
            break;
        }
    }

    void expand(const QString& text, int depth)
    {
        qsizetype i = 0;
        while (i < text.size()) {
            if (!isMacroStart(text, i)) {
                put(text.at(i), i + 1 < text.size() ? text.at(i + 1) : QChar());
                ++i;
                continue;
            }
            const qsizetype at = i;
            const QString name = macroAt(text, i);
            if (state == SqlState::LineComment || state == SqlState::BlockComment) {
                result.sql += QStringView(text).mid(at, i - at);
                continue;
            }
            QString value;
            bool fromData = false;
            if (lookup)
                lookup(name, value, fromData);
            if (fromData)
                putData(value);
            else if ((!name.isEmpty() && value == name) || depth >= kMaxDepth || result.sql.size() > kMaxLength)
                putData(cutMarker(name));
            else
                expand(value, depth + 1);
        }
    }
};

// A quoted path word with doubled quotes inside, or ReadWord's word.
QString readPathWord(const QChar*& p)
{
    SkipBlanks(p);
    if (*p != QLatin1Char('"'))
        return ReadWord(p);
    QString word;
    ++p;
    while (!p->isNull()) {
        if (*p == QLatin1Char('"')) {
            if (p[1] == QLatin1Char('"')) {
                word += QLatin1Char('"');
                p += 2;
                continue;
            }
            ++p;
            break;
        }
        word += *p++;
    }
    return word;
}

} // namespace

QString ExpandMacros(const QString& text, const MacroLookup& lookup)
{
    QString out;
    expandPlain(text, lookup, 0, out);
    return out;
}

TExpandedSql ExpandSqlMacros(const QString& text, const MacroLookup& lookup)
{
    SqlExpander e{lookup, {}};
    e.expand(text, 0);
    return std::move(e.result);
}

TSideBarLink ParseSideBarLink(const QString& link)
{
    TSideBarLink r;
    const QChar* p = link.constData();
    SkipBlanks(p);
    if (*p == QLatin1Char('!')) {
        ++p;
        r.action = ReadWord(p);
    }
    r.picture = ReadWord(p);
    SkipBlanks(p);
    r.path = QString(p);
    return r;
}

QString PlainSideBarLink(const QString& link)
{
    const QChar* p = link.constData();
    SkipBlanks(p);
    if (*p != QLatin1Char('!'))
        return link;
    ++p;
    ReadWord(p);
    SkipBlanks(p);
    return QString(p);
}

QString SideBarLinkWithAction(const QString& action, const QString& plainLink)
{
    if (action.isEmpty())
        return plainLink;
    return QStringLiteral("!\"") + action + QStringLiteral("\" ") + plainLink;
}

QString QuotePathWord(const QString& word)
{
    QString w = word;
    w.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + w + QLatin1Char('"');
}

QStringList PathWords(const QString& text)
{
    QStringList words;
    const QChar* p = text.constData();
    // Each word takes at least one character, so the walk ends within the text's length.
    for (qsizetype guard = 0; guard <= text.size(); ++guard) {
        const QChar* before = p;
        const QString w = readPathWord(p);
        if (w.isEmpty() || p == before)
            break;
        words << w;
    }
    return words;
}

QString BaseSideBarCaption(const QString& caption)
{
    if (caption.endsWith(QLatin1Char(')')) && caption.contains(QLatin1Char('(')))
        return caption.left(caption.indexOf(QLatin1Char('('))).trimmed();
    return caption;
}

} // namespace qav
