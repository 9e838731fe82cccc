/*
 * Reads words, comments and lists from text, parses dates by a format, and stores strings in
 * streams with a length in front. The pointer readers move the caller's pointer through a buffer
 * that must end in a zero character, and they stop on that character. They share the line counter
 * CurrentLine, so each line feed has to be counted by exactly one of them. The date parser reads
 * its format twice, first to expand the short forms and then to match the text.
 */
#include "core/textutils.h"

#include <QIODevice>
#include <QtEndian>

namespace qav {

// The code here only adds to it, so a caller that wants the line numbers of one text sets the
// start value itself.
int CurrentLine = 0;

namespace {

inline bool isZero(const QChar* p)
{
    return p->unicode() == 0;
}

inline bool isLineFeed(QChar c)
{
    return c.unicode() == 10;
}

} // namespace

// Has a side effect: each call on a line feed counts a line, so a character should be tested once.
// The zero character also counts as blank, and loops must therefore test for the end themselves.
bool IsBlankChar(QChar c)
{
    switch (c.unicode()) {
    case 10:
        ++CurrentLine;
        return true;
    case 0:
    case 9:
    case 13:
    case 32:
        return true;
    default:
        return false;
    }
}

// The dot and the backslash belong to an identifier, so "a.b" is read as one piece.
bool IsIdentChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('\\')
        || c == QLatin1Char('_');
}

bool IsNumberChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || u == '.' || u == '$';
}

// Counts line feeds as IsBlankChar does; testing the same character with both would count the line
// twice.
bool IsDelimiterChar(QChar c)
{
    const char16_t u = c.unicode();
    // A quick way out for letters in lower case and beyond: the highest delimiter, '^', has code
    // 94.
    if (u > 95)
        return false;
    switch (u) {
    case 10:
        ++CurrentLine;
        return true;
    case 0: case 9: case 13: case 32:
    case '%': case '(': case ')': case '*': case '+': case ',': case '-': case '/':
    case ';': case '<': case '=': case '>': case '\\': case '^':
        return true;
    default:
        return false;
    }
}

void SkipBlanks(const QChar*& p)
{
    // The end test comes first because IsBlankChar accepts the zero character; without it the
    // pointer would run out of the buffer.
    while (!isZero(p) && IsBlankChar(*p))
        ++p;
}

// Leaves the pointer behind the line feed, or on the terminator when the last line has none. The
// line is counted here since isLineFeed, unlike IsBlankChar, does not count.
void SkipLine(const QChar*& p)
{
    while (!isZero(p)) {
        const bool lf = isLineFeed(*p);
        ++p;
        if (lf) {
            ++CurrentLine;
            return;
        }
    }
}

// Repeats until a round moves nothing, so blanks and comments may follow each other in any mix.
// Looking at p[1] is within the buffer, because it is read only when p[0] is a slash and so not
// the terminator.
void SkipBlanksAndComments(const QChar*& p)
{
    for (;;) {
        const QChar* start = p;
        SkipBlanks(p);
        if (p[0] == QLatin1Char('/') && p[1] == QLatin1Char('/')) {
            SkipLine(p);
            SkipBlanks(p);
        } else if (p[0] == QLatin1Char('/') && p[1] == QLatin1Char('*')) {
            p += 2;
            int depth = 1;
            while (!isZero(p)) {
                if (p[0] == QLatin1Char('/') && p[1] == QLatin1Char('*')) {
                    ++depth;
                    p += 2;
                } else if (p[0] == QLatin1Char('*') && p[1] == QLatin1Char('/')) {
                    p += 2;
                    if (--depth == 0)
                        break;
                } else {
                    if (isLineFeed(*p))
                        ++CurrentLine;
                    ++p;
                }
            }
        }
        if (p == start)
            return;
    }
}

// Answers an empty string and does not move when no identifier starts here, so a calling loop must
// step on by itself.
QString ReadIdentifier(const QChar*& p)
{
    const QChar* start = p;
    while (!isZero(p) && IsIdentChar(*p))
        ++p;
    return QString(start, p - start);
}

// Reads a quoted word or a plain identifier after skipping blanks. The first following quote
// closes the word; a doubled quote is not an escape.
QString ReadWord(const QChar*& p, bool keepQuotes)
{
    SkipBlanks(p);
    if (*p != QLatin1Char('"'))
        return ReadIdentifier(p);
    const QChar* open = p++;
    while (!isZero(p) && *p != QLatin1Char('"')) {
        // Quoted text does not pass through IsBlankChar, so its line feeds are counted by hand.
        if (isLineFeed(*p))
            ++CurrentLine;
        ++p;
    }
    if (isZero(p)) // no closing quote: the word runs to the end
        return keepQuotes ? QString(open, p - open) : QString(open + 1, p - open - 1);
    ++p;
    // For "ab" in quotes the pointer is now 4 past the opening quote: 4 characters with quotes, 4
    // - 2 = 2 without. The unclosed case above drops one quote only.
    return keepQuotes ? QString(open, p - open) : QString(open + 1, p - open - 2);
}

QString ReadToken(const QChar*& p)
{
    // Stops in front of the blank, so a line feed there is counted by whoever passes it.
    const QChar* start = p;
    for (;;) {
        // The blanks are listed again because IsBlankChar would count the line feed already here.
        const char16_t u = p->unicode();
        if (u == 0 || u == 9 || u == 10 || u == 13 || u == 32)
            break;
        ++p;
    }
    return QString(start, p - start);
}

void ParseIdentList(QStringList& list, const QString& text)
{
    const QChar* p = text.constData();
    for (;;) {
        SkipBlanksAndComments(p);
        if (isZero(p))
            return;
        if (IsIdentChar(*p)) {
            const QString ident = ReadIdentifier(p);
            if (!ident.isEmpty())
                list.append(ident);
        } else {
            ++p; // a comma, or a stray character that must not stop the reader
        }
    }
}

QString DequoteStr(const QString& text)
{
    // The length test keeps a lone quote from being taken as both the opening and the closing one.
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        return text.mid(1, text.size() - 2);
    return text;
}

// Appends the pieces: "a;;b" split at ';' gives a, an empty string and b, but a separator at the
// end adds nothing. It therefore reverses JoinStrings, as long as no item contains the separator.
void SplitString(const QString& text, QStringList& list, QChar separator)
{
    qsizetype start = 0;
    for (;;) {
        const qsizetype at = text.indexOf(separator, start);
        if (at < 0) {
            if (start < text.size())
                list.append(text.mid(start));
            return;
        }
        list.append(text.mid(start, at - start));
        start = at + 1;
    }
}

// Puts a separator after the last item too, which lets SplitString recover an empty last item.
QString JoinStrings(const QStringList& list, QChar separator)
{
    QString out;
    for (const QString& item : list) {
        out += item;
        out += separator;
    }
    return out;
}

// Reads name=value pairs divided by ParamSeparator, replacing the list's content. The first '='
// ends the name, so "a=b=c" gives the value "b=c"; a pair without '=' has an empty value.
void ParseParamList(QList<ParamPair>& list, const QString& text, bool keepMacros)
{
    list.clear();
    const qsizetype n = text.size();
    if (n == 0)
        return;
    const QChar sep(ParamSeparator);
    qsizetype i = 0;
    auto parsePair = [&] {
        ParamPair pair;
        const qsizetype nameStart = i;
        while (i < n && text[i] != QLatin1Char('=') && text[i] != sep)
            ++i;
        pair.name = text.mid(nameStart, i - nameStart);
        if (i < n && text[i] == QLatin1Char('=')) {
            ++i;
            // A value that opens with "<%" is flagged as a macro in both modes. Without keepMacros
            // the brackets go: "a=<%x%>" gives the value "x".
            if (text.mid(i, 2) == QLatin1String("<%")) {
                pair.macro = true;
                if (!keepMacros)
                    i += 2;
            }
            const qsizetype valueStart = i;
            while (i < n && text[i] != sep)
                ++i;
            pair.value = text.mid(valueStart, i - valueStart);
            if (pair.macro && !keepMacros)
                pair.value.remove(QLatin1String("%>"));
        }
        list.append(pair);
    };
    // A leading separator does not produce an empty first pair.
    if (text[0] != sep)
        parsePair();
    // The test for one more character makes a trailing separator end the list without an extra
    // pair. Two separators in a row inside the text do give a pair with an empty name.
    while (i + 1 < n && text[i] == sep) {
        ++i;
        parsePair();
    }
}

// ---- dates by format ----

namespace {

// C, DDDDD, DDDDDD, T and TT are meant for the first pass of StrToDateTimeFmt; its second pass has
// no case for them and fails.
enum class Tok {
    End, Literal, Quoted, C, D, DD, DDD, DDDD, DDDDD, DDDDDD, M, MM, MMM, MMMM, YY, YYYY,
    H, N, S, Z, T, TT, AmPm, AP, AmPmSys, DateSep, TimeSep, Unknown
};

struct Token {
    Tok kind = Tok::End;
    qsizetype start = 0;   // where the token stands in the format
    qsizetype length = 0;
    QString literal;       // Literal and Quoted: the text to match
};

// The slash, the colon and the quotes are absent because readToken gives them kinds of their own.
bool isLiteralChar(QChar c)
{
    static const QString chars = QStringLiteral("\t\n\r .,`~!@#$%^&*()_-=+\\|]}[{?;");
    return chars.contains(c);
}

// Reads the token at position i. The caller advances by its length, which is at least 1 for each
// kind but End, so a loop over the format comes to its end.
Token readToken(const QString& f, qsizetype i)
{
    Token t;
    t.start = i;
    if (i >= f.size())
        return t;
    const QChar c = f[i];
    if (isLiteralChar(c)) {
        t.kind = Tok::Literal;
        t.length = 1;
        t.literal = QString(c);
        return t;
    }
    if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
        qsizetype j = f.indexOf(c, i + 1);
        // A quote that is not closed takes the rest of the format as its text. The length includes
        // the quotes, the literal does not.
        const qsizetype end = j < 0 ? f.size() : j;
        t.kind = Tok::Quoted;
        t.literal = f.mid(i + 1, end - i - 1);
        t.length = (j < 0 ? f.size() : j + 1) - i;
        return t;
    }
    if (c == QLatin1Char('/')) {
        t.kind = Tok::DateSep;
        t.length = 1;
        return t;
    }
    if (c == QLatin1Char(':')) {
        t.kind = Tok::TimeSep;
        t.length = 1;
        return t;
    }
    const QStringView rest = QStringView(f).mid(i);
    const QChar u = c.toUpper();
    // These forms mix different letters, so the run count used below cannot tell them apart.
    if (u == QLatin1Char('A')) {
        t.length = 0;
        if (rest.startsWith(QLatin1String("AM/PM"), Qt::CaseInsensitive))
            t = Token{Tok::AmPm, i, 5, {}};
        else if (rest.startsWith(QLatin1String("AMPM"), Qt::CaseInsensitive))
            t = Token{Tok::AmPmSys, i, 4, {}};
        else if (rest.startsWith(QLatin1String("A/P"), Qt::CaseInsensitive))
            t = Token{Tok::AP, i, 3, {}};
        else
            t = Token{Tok::Unknown, i, 1, {}};
        return t;
    }
    // Counts equal letters without regard to case, so "dD" is DD.
    qsizetype run = 1;
    while (i + run < f.size() && f[i + run].toUpper() == u)
        ++run;
    t.length = run;
    // The run length picks the entry: "MM" has run 2 and takes index 1. A run longer than the list
    // is Unknown.
    auto pick = [&](std::initializer_list<Tok> byLength) {
        if (run <= qsizetype(byLength.size()))
            return byLength.begin()[run - 1];
        return Tok::Unknown;
    };
    switch (u.unicode()) {
    case 'C': t.kind = pick({Tok::C}); break;
    case 'D': t.kind = pick({Tok::D, Tok::DD, Tok::DDD, Tok::DDDD, Tok::DDDDD, Tok::DDDDDD}); break;
    case 'M': t.kind = pick({Tok::M, Tok::MM, Tok::MMM, Tok::MMMM}); break;
    // Only two or four letters are a year; one or three are Unknown.
    case 'Y': t.kind = pick({Tok::Unknown, Tok::YY, Tok::Unknown, Tok::YYYY}); break;
    // One and two letters mean the same, since the parser reads up to two digits in either case.
    case 'H': t.kind = pick({Tok::H, Tok::H}); break;
    case 'N': t.kind = pick({Tok::N, Tok::N}); break;
    case 'S': t.kind = pick({Tok::S, Tok::S}); break;
    case 'Z': t.kind = pick({Tok::Z, Tok::Unknown, Tok::Z}); break;
    case 'T': t.kind = pick({Tok::T, Tok::TT}); break;
    default:
        t.kind = Tok::Unknown;
        // An unknown letter is taken singly, whatever its run.
        t.length = 1;
        break;
    }
    return t;
}

QString upperChars(const QString& s)
{
    return UpperName(s);
}

} // namespace

// Matches the text against the format from left to right and stops when either is used up. Fields
// not reached keep their defaults: "05.03.2024" under "dd.mm.yyyy hh:nn" is midnight of 5 March
// 2024. Text left after the format's end is not looked at. A mismatch throws EConvertError.
double StrToDateTimeFmt(const QString& text, const QString& format, const FormatSettings& settings)
{
    const QString fmt = format.isEmpty() ? QStringLiteral("C") : format;

    // First pass: the short forms become the formats they stand for.
    QString expanded;
    for (qsizetype i = 0;;) {
        const Token t = readToken(fmt, i);
        if (t.kind == Tok::End)
            break;
        switch (t.kind) {
        case Tok::C: expanded += settings.ShortDateFormat + QLatin1Char(' ') + settings.LongTimeFormat; break;
        case Tok::DDDDD: expanded += settings.ShortDateFormat; break;
        case Tok::DDDDDD: expanded += settings.LongDateFormat; break;
        case Tok::T: expanded += settings.ShortTimeFormat; break;
        case Tok::TT: expanded += settings.LongTimeFormat; break;
        // Other tokens are copied as written, quotes included, so that the second pass sees a
        // quoted text as one token again.
        default: expanded += QStringView(fmt).mid(t.start, t.length); break;
        }
        i += t.length;
    }

    const QString f = upperChars(expanded);
    // Upper-casing both sides makes the match ignore case. UpperName keeps the length, so a
    // position in this copy also fits the original text, which the error message relies on.
    const QString s = upperChars(text);
    qsizetype pos = 0;
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0, msec = 0;

    // Builds the exception and leaves the throw to the caller; the message ends with the text not
    // yet read.
    auto fail = [&]() -> EConvertError {
        return EConvertError(QStringLiteral("On format: ") + expanded + QStringLiteral(" string: ")
                             + text.mid(pos));
    };
    // Takes at least one digit and at most the limit. So "5.3.2024" fits "dd.mm.yyyy", and
    // "20240305" under "yyyymmdd" divides into 2024, 03 and 05. No range is checked here.
    auto digits = [&](int limit) {
        int value = 0, count = 0;
        while (count < limit && pos < s.size() && s[pos] >= QLatin1Char('0') && s[pos] <= QLatin1Char('9')) {
            value = value * 10 + (s[pos].unicode() - '0');
            ++pos;
            ++count;
        }
        if (count == 0)
            throw fail();
        return value;
    };
    // Moves on only when the text matches. An empty string never matches, so callers that allow
    // one must test for it first.
    auto matchText = [&](const QString& what) {
        if (what.isEmpty() || !QStringView(s).mid(pos).startsWith(upperChars(what)))
            return false;
        pos += what.size();
        return true;
    };
    // Answers the zero-based index of the first name that fits, hence the + 1 for months.
    auto matchName = [&](const QStringList& names) {
        for (int k = 0; k < names.size(); ++k)
            if (matchText(names[k]))
                return k;
        throw fail();
    };

    qsizetype fi = 0;
    // The body runs before the text's length is tested, so an empty text fails at a digit field
    // instead of giving the default date.
    do {
        const Token t = readToken(f, fi);
        if (t.kind == Tok::End)
            break;
        fi += t.length;
        switch (t.kind) {
        case Tok::D: case Tok::DD: day = digits(2); break;
        case Tok::M: case Tok::MM: month = digits(2); break;
        case Tok::YY: {
            const int y = digits(2);
            // The century turns at 50: 49 is 2049 and 50 is 1950.
            year = y < 50 ? 2000 + y : 1900 + y;
            break;
        }
        case Tok::YYYY: year = digits(4); break;
        case Tok::H: hour = digits(2); break;
        case Tok::N: minute = digits(2); break;
        case Tok::S: second = digits(2); break;
        case Tok::Z: msec = digits(3); break;
        case Tok::DDD: matchName(settings.ShortDayNames); break; // the weekday does not change the date
        case Tok::DDDD: matchName(settings.LongDayNames); break;
        case Tok::MMM: month = matchName(settings.ShortMonthNames) + 1; break;
        case Tok::MMMM: month = matchName(settings.LongMonthNames) + 1; break;
        case Tok::AmPm:
            if (matchText(QStringLiteral("PM")))
                hour += 12;
            else if (!matchText(QStringLiteral("AM")))
                throw fail();
            break;
        case Tok::AP:
            if (matchText(QStringLiteral("P")))
                hour += 12;
            else if (!matchText(QStringLiteral("A")))
                throw fail();
            break;
        case Tok::AmPmSys:
            if (matchText(settings.TimePMString))
                hour += 12;
            else if (!matchText(settings.TimeAMString))
                throw fail();
            break;
        case Tok::DateSep:
            if (!matchText(QString(settings.DateSeparator)))
                throw fail();
            break;
        case Tok::TimeSep:
            if (!matchText(QString(settings.TimeSeparator)))
                throw fail();
            break;
        case Tok::Literal:
        case Tok::Quoted:
            if (!t.literal.isEmpty() && !matchText(t.literal))
                throw fail();
            break;
        default:
            throw fail();
        }
    } while (fi < f.size() && pos < s.size());

    double date = 0, time = 0;
    // A month of 13 gets this far, and a refusal by the encoders becomes the same error as a
    // mismatch.
    if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, msec, time))
        throw fail();
    // Below zero the time counts away from zero: day -2 at six in the morning is -2.25, not -1.75.
    return date >= 0 ? date + time : date - time;
}

// Writes four bytes of length, lowest first, then the UTF-8 text. The length counts bytes, not
// characters, and ReadStreamString depends on that. An empty text is four zero bytes.
bool WriteStreamString(QIODevice& stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    char len[4];
    qToLittleEndian<qint32>(qint32(bytes.size()), len);
    return stream.write(len, 4) == 4 && stream.write(bytes) == bytes.size();
}

// Reads what WriteStreamString wrote. When the stream ends early, the result is the part that
// arrived and complete becomes false; complete may be null.
QString ReadStreamString(QIODevice& stream, bool* complete)
{
    char len[4];
    const qint64 got = stream.read(len, 4);
    if (got != 4) {
        if (complete)
            *complete = false;
        return QString();
    }
    const qint32 n = qFromLittleEndian<qint32>(len);
    // A negative length cannot be a size, so nothing is read beyond the four bytes.
    if (n < 0) {
        if (complete)
            *complete = false;
        return QString();
    }
    // Read in pieces so that a damaged length does not allocate more than the stream holds.
    QByteArray bytes;
    while (bytes.size() < n) {
        const QByteArray piece = stream.read(qMin<qint64>(n - bytes.size(), 1 << 20));
        // An empty piece means the stream gives no more; without the break the loop would not end.
        if (piece.isEmpty())
            break;
        bytes += piece;
    }
    if (complete)
        *complete = bytes.size() == n;
    return QString::fromUtf8(bytes);
}

// Cuts at the first dot: "a.b.c" gives first "a" and rest "b.c". Without a dot the whole name is
// first and rest is empty.
void SplitDottedName(const QString& nameIn, QString& rest, QString& first)
{
    const QString name = nameIn; // rest or first may be the name itself
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot < 0) {
        rest.clear();
        first = name;
        return;
    }
    rest = name.mid(dot + 1);
    first = name.left(dot);
}

// Converts one UTF-16 unit at a time, so the result is as long as the name; StrToDateTimeFmt needs
// this for its positions.
QString UpperName(const QString& name)
{
    // A name that is upper-case already comes back as the same shared string.
    const QChar* s = name.constData();
    const qsizetype n = name.size();
    qsizetype i = 0;
    while (i < n && (s[i].unicode() < 128 ? !(s[i].unicode() >= 'a' && s[i].unicode() <= 'z') : s[i].toUpper() == s[i]))
        ++i;
    if (i == n)
        return name;
    QString out(name);
    QChar* d = out.data();
    // Continues at the first character that needs a change; those before it are upper-case
    // already.
    for (; i < n; ++i) {
        const char16_t u = d[i].unicode();
        if (u < 128)
            d[i] = QChar(u >= 'a' && u <= 'z' ? char16_t(u - 32) : u);
        else
            d[i] = d[i].toUpper();
    }
    return out;
}

// Unit by unit like UpperName, so the length stays, but without its shortcut: a lower-case name is
// copied too.
QString LowerName(const QString& name)
{
    QString out(name);
    QChar* d = out.data();
    const qsizetype n = out.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = d[i].unicode();
        if (u < 128)
            d[i] = QChar(u >= 'A' && u <= 'Z' ? char16_t(u + 32) : u); // ASCII needs no table
        else
            d[i] = d[i].toLower();
    }
    return out;
}

} // namespace qav
