// Jet's built-in functions on both engines. Both implementations follow the same rules so
// that a query gives the same answer on SQLite and on PostgreSQL: texts compare without
// regard to case (Jet's text compare), dates are date-times, Null in gives Null out.
#include "core/db/dbtypes.h"
#include "core/db/jetsql.h"

#include <QDateTime>
#include <QRegularExpression>
#include <cmath>
#include <limits>
#include <sqlite3.h>

namespace qav {

namespace {

// Null becomes an empty text. A real goes through variantToText, because SQLite itself would write
// the real 3 as "3.0".
QString argText(sqlite3_value* v)
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    if (!p)
        return QString();
    if (sqlite3_value_type(v) == SQLITE_FLOAT) {
        const double d = sqlite3_value_double(v);
        return variantToText(QVariant(d));
    }
    // The explicit byte count keeps a text whole even if it contains a zero character.
    return QString::fromUtf8(p, sqlite3_value_bytes(v));
}
bool argNull(sqlite3_value* v) { return sqlite3_value_type(v) == SQLITE_NULL; }
// Text is converted by variantToFloat and not by SQLite, whose own conversion quietly reads "abc"
// as 0.
double argNum(sqlite3_value* v)
{
    if (sqlite3_value_type(v) == SQLITE_TEXT)
        return variantToFloat(QVariant(argText(v)));
    return sqlite3_value_double(v);
}
// A date argument may be text or a number; both go through variantToDateTime, the number as a
// double.
QDateTime argDate(sqlite3_value* v)
{
    if (sqlite3_value_type(v) == SQLITE_TEXT)
        return variantToDateTime(QVariant(argText(v)));
    return variantToDateTime(QVariant(sqlite3_value_double(v)));
}

void resultText(sqlite3_context* c, const QString& s)
{
    const QByteArray b = s.toUtf8();
    // SQLite must copy the text, because b is destroyed on return.
    sqlite3_result_text(c, b.constData(), b.size(), SQLITE_TRANSIENT);
}
// SQLite has no date type, so a date leaves as ISO text. When one function's result is the
// argument of another, argDate reads that text back.
void resultDate(sqlite3_context* c, const QDateTime& d) { resultText(c, dateTimeToIso(d)); }

// Throws, so it may be called only where guarded is on the stack to turn the exception into an SQL
// error.
[[noreturn]] void overflow() { throw DbError(QStringLiteral("Overflow")); }

// Rounds halves to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The range is checked before
// the cast, since casting a double that doesn't fit is undefined behaviour.
qint64 bankersRound(double d)
{
    const double r = std::nearbyint(d);  // the default rounding mode rounds half to even
    if (!fitsInt64(r)) overflow();
    return qint64(r);
}
// Lengths, positions and date parts are Longs: beyond that, Overflow rather than a wrapped value.
int jetLong(double d)
{
    // Rounded first and checked afterwards: 2147483647.4 still fits, 2147483647.5 rounds up to
    // 2147483648 and overflows.
    const qint64 n = bankersRound(d);
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) overflow();
    return int(n);
}

// Interval words of Jet ("yyyy", "m", "d", "n" ...) and of the server dialects ("year", "mm", "mi").
QString normInterval(const QString& raw)
{
    // Reduces the spellings to ten words, so dateAdd, dateDiff and datePart need to compare just
    // these. Mind the near twins: "m" is month and "n" minute, "y" is day of the year and "yyyy"
    // year. An unknown word throws, which lets those callers treat whatever is left at their end
    // as seconds.
    const QString s = raw.trimmed().toLower();
    if (s == "yyyy" || s == "yy" || s == "year") return "yyyy";
    if (s == "q" || s == "qq" || s == "quarter") return "q";
    if (s == "m" || s == "mm" || s == "month") return "m";
    if (s == "y" || s == "dy" || s == "dayofyear") return "y";
    if (s == "d" || s == "dd" || s == "day") return "d";
    if (s == "w" || s == "dw" || s == "weekday") return "w";
    if (s == "ww" || s == "wk" || s == "week") return "ww";
    if (s == "h" || s == "hh" || s == "hour") return "h";
    if (s == "n" || s == "mi" || s == "minute") return "n";
    if (s == "s" || s == "ss" || s == "second") return "s";
    throw DbError(QStringLiteral("Invalid procedure call: interval '%1'").arg(raw));
}

// Adds n intervals to d. The count is cut toward zero, not rounded: 1.9 adds 1 and -1.9 adds -1.
QDateTime dateAdd(const QString& iv, double n, const QDateTime& d)
{
    const QString i = normInterval(iv);
    const double t = std::trunc(n);
    // Written as a negated range test so that NaN, for which each comparison is false, is refused
    // too.
    if (!(t >= std::numeric_limits<int>::min() && t <= std::numeric_limits<int>::max()))
        throw DbError(QStringLiteral("Invalid procedure call or argument"));
    // Kept in 64 bits so that the products with 3600 and 60 below can't overflow: the largest is
    // about 7.7e12.
    const qint64 k = qint64(t);
    if (i == "yyyy") return d.addYears(int(k));
    if (i == "q") return d.addMonths(int(k * 3));
    // Qt shortens the day when the target month lacks it: 31 January plus one month is the last
    // day of February.
    if (i == "m") return d.addMonths(int(k));
    // These three words all add plain days; "w" does not add weeks, "ww" does.
    if (i == "y" || i == "d" || i == "w") return d.addDays(k);
    if (i == "ww") return d.addDays(k * 7);
    if (i == "h") return d.addSecs(k * 3600);
    if (i == "n") return d.addSecs(k * 60);
    return d.addSecs(k);
}

// Counts the interval boundaries between a and b, not the time elapsed, and is negative when b is
// earlier. From 31 December 2023 to 1 January 2024 is one year by "yyyy" and one day by "d". The
// exception is "w", which counts whole weeks.
qint64 dateDiff(const QString& iv, const QDateTime& a, const QDateTime& b)
{
    const QString i = normInterval(iv);
    if (i == "yyyy") return b.date().year() - a.date().year();
    // Numbers the quarters in one sequence across years: November 2023 is 2023 * 4 + 3 = 8095,
    // February 2024 is 2024 * 4 + 0 = 8096, a difference of 1.
    if (i == "q") return (b.date().year() * 4 + (b.date().month() - 1) / 3) - (a.date().year() * 4 + (a.date().month() - 1) / 3);
    if (i == "m") return (b.date().year() * 12 + b.date().month()) - (a.date().year() * 12 + a.date().month());
    if (i == "y" || i == "d") return a.date().daysTo(b.date());
    // Full weeks of seven days, cut toward zero: 13 days give 1.
    if (i == "w") return a.date().daysTo(b.date()) / 7;
    if (i == "ww") {
        // Sundays crossed.
        const auto sunday = [](const QDate& x) { return x.addDays(-(x.dayOfWeek() % 7)); };
        // Each date is moved back to its own week's Sunday; Qt numbers Sunday 7, so % 7 leaves a
        // Sunday where it is. Saturday 6 January 2024 goes to 31 December and Sunday 7 January
        // stays, so the two lie 7 / 7 = 1 week apart.
        return sunday(a.date()).daysTo(sunday(b.date())) / 7;
    }
    // Both times are measured from the same midnight, so that dividing by 3600 or 60 numbers the
    // clock hours and minutes. Times before that day come out negative.
    const qint64 secsA = QDateTime(QDate(1899, 12, 30), QTime(0, 0)).secsTo(a);
    const qint64 secsB = QDateTime(QDate(1899, 12, 30), QTime(0, 0)).secsTo(b);
    // Rounds down for negative x as well. Plain division would turn -1 second into hour 0; here it
    // is -((1 + 3599) / 3600) = -1, so going from one second before the base midnight to that
    // midnight crosses one hour.
    const auto floorDiv = [](qint64 x, qint64 y) { return x >= 0 ? x / y : -((-x + y - 1) / y); };
    if (i == "h") return floorDiv(secsB, 3600) - floorDiv(secsA, 3600);
    if (i == "n") return floorDiv(secsB, 60) - floorDiv(secsA, 60);
    return secsB - secsA;
}

// Takes one component out of a date-time, using the same interval words as dateAdd and dateDiff.
qint64 datePart(const QString& iv, const QDateTime& d)
{
    const QString i = normInterval(iv);
    if (i == "yyyy") return d.date().year();
    // Integer division groups the months by three: May gives (5 - 1) / 3 + 1 = 2.
    if (i == "q") return (d.date().month() - 1) / 3 + 1;
    if (i == "m") return d.date().month();
    if (i == "y") return d.date().dayOfYear();
    if (i == "d") return d.date().day();
    // Turns Qt's Monday 1 to Sunday 7 into Sunday 1 to Saturday 7.
    if (i == "w") return d.date().dayOfWeek() % 7 + 1;
    // Weeks begin on Sunday and week 1 is the one with 1 January. In 2024 that day is a Monday, so
    // the offset is 1: 6 January gives (6 + 1 - 1) / 7 + 1 = 1 and Sunday 7 January gives 7 / 7 +
    // 1 = 2.
    if (i == "ww") return (d.date().dayOfYear() + (QDate(d.date().year(), 1, 1).dayOfWeek() % 7) - 1) / 7 + 1;
    if (i == "h") return d.time().hour();
    if (i == "n") return d.time().minute();
    return d.time().second();
}

QDateTime dateSerial(qint64 y, qint64 m, qint64 d)
{
    // Two-digit years: 0 to 29 mean 2000 to 2029, 30 to 99 mean 1930 to 1999. Other years are
    // taken as they are.
    if (y >= 0 && y < 30) y += 2000;
    else if (y >= 30 && y < 100) y += 1900;
    // Starts from 1 January and adds, so months and days outside their range carry over: (2024,
    // 14, 1) is 1 February 2025 and (2024, 3, 0) is 29 February 2024. Months go first, while the
    // day is still 1 and can't be shortened.
    return QDateTime(QDate(int(y), 1, 1).addMonths(int(m - 1)).addDays(d - 1), QTime(0, 0));
}

// Reads the number at the start of a text and ignores the rest: "12abc" gives 12, " 3.5e2x" gives
// 350 and "1,5" gives 1, because just the point is a decimal sign. A text that doesn't begin with
// a number gives 0 instead of an error.
double jetVal(const QString& s)
{
    static const QRegularExpression num(QStringLiteral("^\\s*([-+]?(\\d+\\.?\\d*|\\.\\d+)([eE][-+]?\\d+)?)"));
    const auto m = num.match(s);
    return m.hasMatch() ? m.captured(1).toDouble() : 0.0;
}

QString monthName(int month, bool shortName)
{
    static const char* const names[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
    // The wrap keeps the index inside the table even for month 0, which Qt returns for an invalid
    // date.
    const QString n = QLatin1String(names[(month - 1 + 12) % 12]);
    return shortName ? n.left(3) : n;
}

QString dayName(int dayOfWeek, bool shortName)
{
    // Starts with Monday because Qt numbers Monday 1.
    static const char* const names[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    const QString n = QLatin1String(names[(dayOfWeek - 1 + 7) % 7]);
    return shortName ? n.left(3) : n;
}

// Jet's Format for the patterns queries use: named formats, date patterns (yyyy yy mmmm mmm mm
// m dddd ddd dd d hh h nn n ss s, "quoted" literals) and number patterns (0 # , . %).
} // namespace

// Walks the pattern in runs of one repeated letter, in either case, and the length of the run
// picks the form. For 5 March 2024, "dd.mm.yyyy" gives "05", ".", "03", ".", "2024". Characters
// that aren't pattern letters are copied as written. Minutes are "n", as "m" is always the month.
QString formatDatePattern(const QDateTime& dt, const QString& f)
{
    QString out;
    const int n = f.size();
    for (int i = 0; i < n;) {
        const QChar c = f[i].toLower();
        int run = 1;
        while (i + run < n && f[i + run].toLower() == c) ++run;
        auto pad = [](int v, int w) { return QString::number(v).rightJustified(w, QLatin1Char('0')); };
        // Quoted text is copied untouched, so that letters such as d, m or y inside it are not
        // replaced. It is tested before the letters and moves i itself, leaving run unused.
        if (f[i] == QLatin1Char('"')) {
            const int j = f.indexOf(QLatin1Char('"'), i + 1);
            // Without a closing quote the rest of the pattern counts as literal; i then ends at n
            // + 1 and the loop stops.
            const int end = j < 0 ? n : j;
            out += f.mid(i + 1, end - i - 1);
            i = end + 1;
            continue;
        }
        // Three or more letters give the year in four digits, one or two give its last two.
        if (c == QLatin1Char('y')) out += run >= 3 ? pad(dt.date().year(), 4) : pad(dt.date().year() % 100, 2);
        // mmm and mmmm name the month, ddd and dddd the day (in English, whatever the locale).
        else if (c == QLatin1Char('m') && run >= 3) out += monthName(dt.date().month(), run == 3);
        else if (c == QLatin1Char('d') && run >= 3) out += dayName(dt.date().dayOfWeek(), run == 3);
        else if (c == QLatin1Char('m')) out += run >= 2 ? pad(dt.date().month(), 2) : QString::number(dt.date().month());
        else if (c == QLatin1Char('d')) out += run >= 2 ? pad(dt.date().day(), 2) : QString::number(dt.date().day());
        else if (c == QLatin1Char('h')) out += run >= 2 ? pad(dt.time().hour(), 2) : QString::number(dt.time().hour());
        else if (c == QLatin1Char('n')) out += run >= 2 ? pad(dt.time().minute(), 2) : QString::number(dt.time().minute());
        else if (c == QLatin1Char('s')) out += run >= 2 ? pad(dt.time().second(), 2) : QString::number(dt.time().second());
        else out += f.mid(i, run);
        i += run;
    }
    return out;
}

// Formats the bare digits first and adds sign and percent at the end. Traced for 1234.5 with
// "#,##0.00": two decimals, one required integer digit and grouping; the digits "1234.50" split
// into "1234" and "50", grouping makes "1,234" and the result is "1,234.50".
QString formatNumberPattern(double v, const QString& f)
{
    // A percent sign anywhere scales the value before it is rounded: 0.256 with "0.00%" gives
    // "25.60%".
    const bool percent = f.contains(QLatin1Char('%'));
    if (percent) v *= 100;
    const int dot = f.indexOf(QLatin1Char('.'));
    const QString intPart = dot < 0 ? f : f.left(dot);
    // Counts the places directly after the point and stops at the first other character, such as
    // "%".
    int decimals = 0;
    if (dot >= 0)
        for (int i = dot + 1; i < f.size() && (f[i] == QLatin1Char('0') || f[i] == QLatin1Char('#')); ++i) ++decimals;
    const bool thousands = intPart.contains(QLatin1Char(','));
    // The zeros before the point are the least number of integer digits: "000" turns 7 into "007".
    const int minInt = intPart.count(QLatin1Char('0'));
    // The absolute value keeps a minus sign out of the padding and grouping below.
    QString s = QString::number(std::fabs(v), 'f', decimals);
    QString ip = s, fp;
    if (decimals > 0) { ip = s.left(s.indexOf(QLatin1Char('.'))); fp = s.mid(s.indexOf(QLatin1Char('.')) + 1); }
    // A pattern without a zero before the point drops a lone 0: 0.5 with "#.00" gives ".50".
    if (ip == QLatin1String("0") && minInt == 0) ip.clear();
    ip = ip.rightJustified(minInt, QLatin1Char('0'));
    // Runs from the right so that an inserted comma doesn't shift the places still to come:
    // "1234567" becomes "1234,567" at k = 4 and "1,234,567" at k = 1. It follows the padding, so
    // padded zeros are grouped too.
    if (thousands)
        for (int k = ip.size() - 3; k > 0; k -= 3) ip.insert(k, QLatin1Char(','));
    QString r = ip + (decimals > 0 ? QStringLiteral(".") + fp : QString());
    // No sign on a value that rounds to zero: -0.001 with "0.00" gives "0.00", not "-0.00".
    if (v < 0 && r.contains(QRegularExpression(QStringLiteral("[1-9]")))) r.prepend(QLatin1Char('-'));
    return r + (percent ? QStringLiteral("%") : QString());
}

namespace {

// Picks the kind of format in three steps: a named format in either case, then a pattern made
// purely of number characters, and what remains is a date pattern. The argument is converted to a
// number or a date only once the kind is known.
QString jetFormat(sqlite3_value* v, const QString& f)
{
    const QString named = f.toLower();
    const int t = sqlite3_value_type(v);
    const bool number = t == SQLITE_INTEGER || t == SQLITE_FLOAT;
    if (named == "general number") return argText(v);
    if (named == "fixed") return formatNumberPattern(argNum(v), "0.00");
    if (named == "standard") return formatNumberPattern(argNum(v), "#,##0.00");
    if (named == "percent") return formatNumberPattern(argNum(v), "0.00%");
    if (named == "yes/no") return argNum(v) != 0 ? "Yes" : "No";
    if (named == "true/false") return argNum(v) != 0 ? "True" : "False";
    // The named date formats are fixed patterns here and don't follow the computer's locale.
    if (named == "short date") return formatDatePattern(argDate(v), "dd.mm.yyyy");
    if (named == "long time") return formatDatePattern(argDate(v), "hh:nn:ss");
    if (named == "short time") return formatDatePattern(argDate(v), "hh:nn");
    if (named == "general date") return variantToText(QVariant(argDate(v)));
    if (f.isEmpty()) return argText(v);
    static const QRegularExpression numeric(QStringLiteral("^[0#,.%]+$"));
    if (numeric.match(f).hasMatch()) {
        // A text that is an ISO date is returned unchanged under a number pattern instead of being
        // converted to a number.
        if (!number && sqlite3_value_type(v) == SQLITE_TEXT && isoToDateTime(argText(v)).isValid())
            return argText(v);
        return formatNumberPattern(argNum(v), f);
    }
    // A number that gets here is read as a date through argDate.
    return formatDatePattern(argDate(v), f);
}

// Wraps a function body so that a conversion error becomes an SQL error and Null in gives
// Null out (for the arguments that nullArgs marks).
template <class F>
void guarded(sqlite3_context* c, int argc, sqlite3_value** argv, int nullArgs, F body)
{
    // Bit i of nullArgs stands for argument i: 1 marks the first, 3 the first two, 7 the first
    // three, 0 none. An unmarked Null reaches the body, which must handle it. The limit of 31
    // keeps the shift within an int.
    for (int i = 0; i < argc && i < 31; ++i)
        if ((nullArgs >> i) & 1 && argNull(argv[i])) { sqlite3_result_null(c); return; }
    // SQLite calls these functions from C code, through which an exception must not pass, so code
    // that can throw DbError belongs inside the body.
    try {
        body();
    } catch (const DbError& e) {
        // SQLite copies the message, so the temporary may go at the end of the statement.
        sqlite3_result_error(c, e.message().toUtf8().constData(), -1);
    }
}

// The signature SQLite requires of a scalar function; the bodies rely on the names c, argc and
// argv.
#define JETFN(name) void name(sqlite3_context* c, int argc, sqlite3_value** argv)
// Bits 0 to 30 set: a Null in any of the first 31 arguments gives Null.
constexpr int ALL = 0x7fffffff;

// Positions count from 1 in Jet and from 0 in Qt, hence start - 1: ("abcdef", 2, 3) gives "bcd". A
// start past the end gives an empty text, a start below 1 an error.
JETFN(fnMid)
{
    guarded(c, argc, argv, ALL, [&] {
        const QString s = argText(argv[0]);
        const int start = jetLong(argNum(argv[1]));
        if (start < 1) throw DbError(QStringLiteral("Invalid procedure call or argument"));
        // A negative length is raised to 0, because QString::mid would take it as "up to the end".
        if (argc > 2) resultText(c, s.mid(start - 1, std::max(0, jetLong(argNum(argv[2])))));
        else resultText(c, s.mid(start - 1));
    });
}
// The clamp is needed since QString::left returns the whole text for a negative count.
JETFN(fnLeft) { guarded(c, argc, argv, ALL, [&] { resultText(c, argText(argv[0]).left(std::max(0, jetLong(argNum(argv[1]))))); }); }
JETFN(fnRight) { guarded(c, argc, argv, ALL, [&] { resultText(c, argText(argv[0]).right(std::max(0, jetLong(argNum(argv[1]))))); }); }
// Counts UTF-16 units, so a character outside the basic plane counts as 2.
JETFN(fnLen) { guarded(c, argc, argv, ALL, [&] { sqlite3_result_int64(c, argText(argv[0]).size()); }); }
// The number of arguments decides their meaning: two are text and sought text; with three or more
// a start position comes first and k moves the texts along by one. A fourth argument of 0 makes
// the search case-sensitive.
JETFN(fnInstr)
{
    guarded(c, argc, argv, ALL, [&] {
        int start = 1, k = 0;
        if (argc >= 3) { start = jetLong(argNum(argv[0])); k = 1; }
        if (start < 1) throw DbError(QStringLiteral("Invalid procedure call or argument"));
        const QString s = argText(argv[k]), sub = argText(argv[k + 1]);
        const bool binary = argc >= 4 && argNum(argv[3]) == 0;
        const int pos = s.indexOf(sub, start - 1, binary ? Qt::CaseSensitive : Qt::CaseInsensitive);
        // Back to positions from 1, with 0 for "not found": (3, "abcabc", "A") searches from index
        // 2, finds index 3 and gives 4.
        sqlite3_result_int64(c, pos < 0 ? 0 : pos + 1);
    });
}
// Searches from the end, but the position still counts from the start of the text: "b" in "abcabc"
// is found at index 4 and gives 5.
JETFN(fnInstrRev)
{
    guarded(c, argc, argv, ALL, [&] {
        const QString s = argText(argv[0]), sub = argText(argv[1]);
        const int pos = s.lastIndexOf(sub, -1, Qt::CaseInsensitive);
        sqlite3_result_int64(c, pos < 0 ? 0 : pos + 1);
    });
}
JETFN(fnUcase) { guarded(c, argc, argv, ALL, [&] { resultText(c, argText(argv[0]).toUpper()); }); }
JETFN(fnLcase) { guarded(c, argc, argv, ALL, [&] { resultText(c, argText(argv[0]).toLower()); }); }
// Removes just the space character; QString::trimmed would take tabs and line breaks as well. The
// b < e and e > b tests stop both loops on a text made wholly of spaces, which becomes empty.
QString trimSpaces(const QString& s, bool left, bool right)
{
    int b = 0, e = s.size();
    if (left) while (b < e && s[b] == QLatin1Char(' ')) ++b;
    if (right) while (e > b && s[e - 1] == QLatin1Char(' ')) --e;
    return s.mid(b, e - b);
}
JETFN(fnTrim) { guarded(c, argc, argv, ALL, [&] { resultText(c, trimSpaces(argText(argv[0]), true, true)); }); }
JETFN(fnLtrim) { guarded(c, argc, argv, ALL, [&] { resultText(c, trimSpaces(argText(argv[0]), true, false)); }); }
JETFN(fnRtrim) { guarded(c, argc, argv, ALL, [&] { resultText(c, trimSpaces(argText(argv[0]), false, true)); }); }
JETFN(fnVal) { guarded(c, argc, argv, ALL, [&] { sqlite3_result_double(c, jetVal(argText(argv[0]))); }); }
// Checks the range before the cast, so a value too large for 64 bits gives Overflow instead of an
// undefined number.
void resultWhole(sqlite3_context* c, double w)
{
    if (!fitsInt64(w)) overflow();
    sqlite3_result_int64(c, qint64(w));
}
// Int goes down and Fix goes toward zero, which differs for negative numbers: -2.5 gives -3 here
// and -2 in fnFix.
JETFN(fnInt) { guarded(c, argc, argv, ALL, [&] { resultWhole(c, std::floor(argNum(argv[0]))); }); }
JETFN(fnFix) { guarded(c, argc, argv, ALL, [&] { resultWhole(c, std::trunc(argNum(argv[0]))); }); }
JETFN(fnSgn) { guarded(c, argc, argv, ALL, [&] { const double d = argNum(argv[0]); sqlite3_result_int(c, d > 0 ? 1 : d < 0 ? -1 : 0); }); }
// The code of the first UTF-16 unit. An empty text has none and is an error, not 0.
JETFN(fnAsc)
{
    guarded(c, argc, argv, ALL, [&] {
        const QString s = argText(argv[0]);
        if (s.isEmpty()) throw DbError(QStringLiteral("Invalid procedure call or argument"));
        sqlite3_result_int(c, s[0].unicode());
    });
}
JETFN(fnChr) { guarded(c, argc, argv, ALL, [&] { resultText(c, QString(QChar(char16_t(bankersRound(argNum(argv[0])))))); }); }
JETFN(fnString)
{
    guarded(c, argc, argv, ALL, [&] {
        const int n = jetLong(argNum(argv[0]));
        QChar ch = QLatin1Char(' ');
        // An integer second argument is a character code, a text gives its first character: (3,
        // 65) gives "AAA" and (3, "xy") gives "xxx".
        if (sqlite3_value_type(argv[1]) == SQLITE_INTEGER) ch = QChar(char16_t(sqlite3_value_int(argv[1])));
        else { const QString s = argText(argv[1]); if (s.isEmpty()) throw DbError(QStringLiteral("Invalid procedure call or argument")); ch = s[0]; }
        // A negative count gives an empty text.
        resultText(c, QString(std::max(0, n), ch));
    });
}
JETFN(fnSpace) { guarded(c, argc, argv, ALL, [&] { resultText(c, QString(std::max(0, jetLong(argNum(argv[0]))), QLatin1Char(' '))); }); }
JETFN(fnFormat)
{
    // Mask 1: just a Null value gives Null. A missing or Null pattern becomes an empty one, for
    // which jetFormat returns the value as plain text.
    guarded(c, argc, argv, 1, [&] { resultText(c, jetFormat(argv[0], argc > 1 ? argText(argv[1]) : QString())); });
}
// The time is rebuilt from hours, minutes and seconds to drop the milliseconds.
JETFN(fnNow) { guarded(c, argc, argv, 0, [&] { const QDateTime n = QDateTime::currentDateTime(); resultDate(c, QDateTime(n.date(), QTime(n.time().hour(), n.time().minute(), n.time().second()))); }); }
JETFN(fnDate) { guarded(c, argc, argv, 0, [&] { resultDate(c, QDateTime(QDate::currentDate(), QTime(0, 0))); }); }
// A time alone is a time on 30 December 1899, the day zero of Jet's dates.
JETFN(fnTime)
{
    guarded(c, argc, argv, 0, [&] {
        const QTime t = QTime::currentTime();
        resultDate(c, QDateTime(QDate(1899, 12, 30), QTime(t.hour(), t.minute(), t.second())));
    });
}
JETFN(fnYear) { guarded(c, argc, argv, ALL, [&] { sqlite3_result_int(c, argDate(argv[0]).date().year()); }); }
JETFN(fnMonth) { guarded(c, argc, argv, ALL, [&] { sqlite3_result_int(c, argDate(argv[0]).date().month()); }); }
JETFN(fnDay) { guarded(c, argc, argv, ALL, [&] { sqlite3_result_int(c, argDate(argv[0]).date().day()); }); }
JETFN(fnHour) { guarded(c, argc, argv, ALL, [&] { sqlite3_result_int(c, argDate(argv[0]).time().hour()); }); }
JETFN(fnMinute) { guarded(c, argc, argv, ALL, [&] { sqlite3_result_int(c, argDate(argv[0]).time().minute()); }); }
JETFN(fnSecond) { guarded(c, argc, argv, ALL, [&] { sqlite3_result_int(c, argDate(argv[0]).time().second()); }); }
// Sunday is 1 and Saturday 7: Qt's Monday 1 gives 1 % 7 + 1 = 2 and its Sunday 7 gives 0 + 1 = 1.
JETFN(fnWeekday) { guarded(c, argc, argv, 1, [&] { sqlite3_result_int(c, argDate(argv[0]).date().dayOfWeek() % 7 + 1); }); }
JETFN(fnDateAdd) { guarded(c, argc, argv, ALL, [&] { resultDate(c, dateAdd(argText(argv[0]), argNum(argv[1]), argDate(argv[2]))); }); }
// Mask 7 covers the interval and both dates; a Null in a later argument doesn't make the result
// Null.
JETFN(fnDateDiff) { guarded(c, argc, argv, 7, [&] { sqlite3_result_int64(c, dateDiff(argText(argv[0]), argDate(argv[1]), argDate(argv[2]))); }); }
JETFN(fnDatePart) { guarded(c, argc, argv, 3, [&] { sqlite3_result_int64(c, datePart(argText(argv[0]), argDate(argv[1]))); }); }
JETFN(fnDateSerial)
{
    // jetLong rounds each part and refuses what exceeds a Long, so dateSerial gets values within
    // the int range.
    guarded(c, argc, argv, ALL, [&] {
        resultDate(c, dateSerial(jetLong(argNum(argv[0])), jetLong(argNum(argv[1])), jetLong(argNum(argv[2]))));
    });
}
// Keeps the day and sets the time to midnight.
JETFN(fnDateValue) { guarded(c, argc, argv, ALL, [&] { resultDate(c, QDateTime(argDate(argv[0]).date(), QTime(0, 0))); }); }
JETFN(fnTimeSerial)
{
    guarded(c, argc, argv, ALL, [&] {
        // Widened to 64 bits before multiplying, as hours * 3600 could overflow an int. Parts may
        // lie outside their range: (10, -15, 0) is 09:45 and (25, 0, 0) is 01:00 on the following
        // day, 31 December 1899.
        const qint64 secs = qint64(jetLong(argNum(argv[0]))) * 3600 + qint64(jetLong(argNum(argv[1]))) * 60 + jetLong(argNum(argv[2]));
        resultDate(c, QDateTime(QDate(1899, 12, 30), QTime(0, 0)).addSecs(secs));
    });
}
// Looks like a plain copy, but brings texts and numbers to the one ISO form that resultDate
// writes.
JETFN(fnCDate) { guarded(c, argc, argv, ALL, [&] { resultDate(c, argDate(argv[0])); }); }
// Also serves jet_cint in the table below, so both round halves to even and accept the 64-bit
// range.
JETFN(fnCLng) { guarded(c, argc, argv, ALL, [&] { sqlite3_result_int64(c, bankersRound(argNum(argv[0]))); }); }
JETFN(fnCDbl) { guarded(c, argc, argv, ALL, [&] { sqlite3_result_double(c, argNum(argv[0])); }); }
// Rounds to four decimals: 1.23456 becomes 12345.6, then 12346, then 1.2346.
JETFN(fnCCur) { guarded(c, argc, argv, ALL, [&] { sqlite3_result_double(c, std::nearbyint(argNum(argv[0]) * 10000) / 10000); }); }
JETFN(fnCStr) { guarded(c, argc, argv, ALL, [&] { resultText(c, argText(argv[0])); }); }
// The argument goes to variantToBool as text, numbers included.
JETFN(fnCBool) { guarded(c, argc, argv, ALL, [&] { sqlite3_result_int(c, variantToBool(QVariant(argText(argv[0]))) ? 1 : 0); }); }
JETFN(fnSqr)
{
    guarded(c, argc, argv, ALL, [&] {
        const double d = argNum(argv[0]);
        // Checked here because the root would be NaN, which SQLite turns into Null without an
        // error.
        if (d < 0) throw DbError(QStringLiteral("Invalid procedure call or argument"));
        sqlite3_result_double(c, std::sqrt(d));
    });
}
JETFN(fnStrComp)
{
    guarded(c, argc, argv, 3, [&] {
        const bool binary = argc >= 3 && argNum(argv[2]) == 0;
        const int r = QString::compare(argText(argv[0]), argText(argv[1]), binary ? Qt::CaseSensitive : Qt::CaseInsensitive);
        // QString::compare promises just a sign, so the result is brought to exactly -1, 0 or 1.
        sqlite3_result_int(c, r < 0 ? -1 : r > 0 ? 1 : 0);
    });
}
// Mask 0, because Null counts as an empty text beside another value: "a" & Null is "a". The result
// is Null when both sides are.
JETFN(fnAmp)
{
    guarded(c, argc, argv, 0, [&] {
        if (argNull(argv[0]) && argNull(argv[1])) { sqlite3_result_null(c); return; }
        resultText(c, argText(argv[0]) + argText(argv[1]));
    });
}
// Jet's "+" beside a text: two texts join, a text and a number add up (the text read as a
// number, or "Type mismatch"), Null gives Null.
JETFN(fnPlus)
{
    // The storage types of the two arguments choose the path: two texts join, two non-texts add,
    // and a mix goes through number below. "1" + "2" is "12" but "1" + 2 is 3.
    guarded(c, argc, argv, ALL, [&] {
        const bool ta = sqlite3_value_type(argv[0]) == SQLITE_TEXT, tb = sqlite3_value_type(argv[1]) == SQLITE_TEXT;
        if (ta && tb) { resultText(c, argText(argv[0]) + argText(argv[1])); return; }
        if (!ta && !tb) {
            // Two numbers add as SQLite adds them: whole numbers stay whole, others are real.
            if (sqlite3_value_type(argv[0]) == SQLITE_INTEGER && sqlite3_value_type(argv[1]) == SQLITE_INTEGER) {
                qint64 r = 0;
                // A sum too large for 64 bits falls through to the real addition below instead of
                // wrapping.
                if (!__builtin_add_overflow(sqlite3_value_int64(argv[0]), sqlite3_value_int64(argv[1]), &r)) {
                    sqlite3_result_int64(c, r);
                    return;
                }
            }
            sqlite3_result_double(c, sqlite3_value_double(argv[0]) + sqlite3_value_double(argv[1]));
            return;
        }
        // Stricter than argNum's route: the whole trimmed text must be a number, so "12a" and an
        // empty text are a type mismatch.
        auto number = [](sqlite3_value* v) {
            if (sqlite3_value_type(v) != SQLITE_TEXT)
                return sqlite3_value_double(v);
            bool ok = false;
            const double d = argText(v).trimmed().toDouble(&ok);
            if (!ok) throw DbError(QStringLiteral("Data type mismatch in criteria expression."));
            return d;
        };
        const double r = number(argv[0]) + number(argv[1]);
        // A whole sum goes back as an integer, so "2" + 3 gives 5 and "2.5" + 1 gives 3.5. Below
        // 9e15 a double still holds each whole number exactly.
        if (r == std::floor(r) && std::fabs(r) < 9e15) sqlite3_result_int64(c, qint64(r));
        else sqlite3_result_double(c, r);
    });
}
// A result that is not a number, such as a negative base with a fractional exponent, reaches SQL
// as Null.
JETFN(fnPower) { guarded(c, argc, argv, ALL, [&] { sqlite3_result_double(c, std::pow(argNum(argv[0]), argNum(argv[1]))); }); }

// One table row: the SQL name, the number of arguments SQLite enforces (-1 accepts any number) and
// the function to call.
struct FnDef { const char* name; int nargs; void (*fn)(sqlite3_context*, int, sqlite3_value**); };
// The names by which SQL reaches these functions. Several names may share one function: jet_csng
// is jet_cdbl, so it keeps double precision. A function with optional arguments is entered with -1
// and looks at argc itself.
const FnDef kFunctions[] = {
    {"jet_mid", -1, fnMid}, {"jet_left", 2, fnLeft}, {"jet_right", 2, fnRight}, {"jet_len", 1, fnLen},
    {"jet_instr", -1, fnInstr}, {"jet_instrrev", -1, fnInstrRev}, {"jet_ucase", 1, fnUcase}, {"jet_lcase", 1, fnLcase},
    {"jet_trim", 1, fnTrim}, {"jet_ltrim", 1, fnLtrim}, {"jet_rtrim", 1, fnRtrim}, {"jet_val", 1, fnVal},
    {"jet_int", 1, fnInt}, {"jet_fix", 1, fnFix}, {"jet_sgn", 1, fnSgn}, {"jet_asc", 1, fnAsc}, {"jet_chr", 1, fnChr},
    {"jet_string", 2, fnString}, {"jet_space", 1, fnSpace}, {"jet_format", -1, fnFormat}, {"jet_now", 0, fnNow},
    {"jet_date", 0, fnDate}, {"jet_time", 0, fnTime}, {"jet_year", 1, fnYear}, {"jet_month", 1, fnMonth},
    {"jet_day", 1, fnDay}, {"jet_hour", 1, fnHour}, {"jet_minute", 1, fnMinute}, {"jet_second", 1, fnSecond},
    {"jet_weekday", -1, fnWeekday}, {"jet_dateadd", 3, fnDateAdd}, {"jet_datediff", -1, fnDateDiff},
    {"jet_datepart", -1, fnDatePart}, {"jet_dateserial", 3, fnDateSerial}, {"jet_datevalue", 1, fnDateValue},
    {"jet_timeserial", 3, fnTimeSerial}, {"jet_cdate", 1, fnCDate}, {"jet_clng", 1, fnCLng}, {"jet_cint", 1, fnCLng},
    {"jet_cdbl", 1, fnCDbl}, {"jet_csng", 1, fnCDbl}, {"jet_ccur", 1, fnCCur}, {"jet_cstr", 1, fnCStr},
    {"jet_cbool", 1, fnCBool}, {"jet_sqr", 1, fnSqr}, {"jet_strcomp", -1, fnStrComp}, {"power", 2, fnPower},
    {"jet_amp", 2, fnAmp}, {"jet_plus", 2, fnPlus},
};

} // namespace

// Must run once for each connection, since SQLite stores functions with the connection.
void registerJetFunctionsSqlite(sqlite3* db)
{
    for (const FnDef& f : kFunctions) {
        // The clock functions may answer differently from one call to the next. The others are
        // marked deterministic, which lets SQLite compute a call with constant arguments once and
        // allows them in indexes.
        const bool volatileFn = QByteArray(f.name) == "jet_now" || QByteArray(f.name) == "jet_date" || QByteArray(f.name) == "jet_time";
        sqlite3_create_function_v2(db, f.name, f.nargs, SQLITE_UTF8 | (volatileFn ? 0 : SQLITE_DETERMINISTIC), nullptr,
                                   f.fn, nullptr, nullptr, nullptr);
    }
}

// Becomes the body of qav_jet.version() in the script below, so a database can tell which set of
// functions it holds. If the script changes and this number doesn't, old and new databases report
// the same version.
int jetFunctionsVersion() { return 7; }

// Returns one script that can be run again: functions use CREATE OR REPLACE, and the operator,
// which has no such form, is created after a lookup. Overloads by argument type take the place of
// the value type tests above. interval_word, format_number and format_date repeat normInterval,
// formatNumberPattern and formatDatePattern, so change both sides together. Order counts:
// PostgreSQL checks SQL function bodies on creation, so cstr must precede its callers. arg() is
// applied to the last statement alone, which keeps it away from the percent signs in the long
// text.
QString jetFunctionsPostgresDdl()
{
    // Texts compare without regard to case, as Jet's text compare does.
    return QStringLiteral(R"SQL(
CREATE SCHEMA IF NOT EXISTS qav_jet;
CREATE OR REPLACE FUNCTION qav_jet."mid"(s text, st float8) RETURNS text LANGUAGE plpgsql IMMUTABLE STRICT AS $$
BEGIN IF st < 1 THEN RAISE EXCEPTION 'Invalid procedure call or argument'; END IF; RETURN substr(s, round(st)::int); END $$;
CREATE OR REPLACE FUNCTION qav_jet."mid"(s text, st float8, n float8) RETURNS text LANGUAGE plpgsql IMMUTABLE STRICT AS $$
BEGIN IF st < 1 THEN RAISE EXCEPTION 'Invalid procedure call or argument'; END IF; RETURN substr(s, round(st)::int, greatest(round(n)::int, 0)); END $$;
CREATE OR REPLACE FUNCTION qav_jet."left"(s text, n float8) RETURNS text LANGUAGE sql IMMUTABLE STRICT AS $$ SELECT left(s, greatest(round(n)::int, 0)) $$;
CREATE OR REPLACE FUNCTION qav_jet."right"(s text, n float8) RETURNS text LANGUAGE sql IMMUTABLE STRICT AS $$ SELECT right(s, greatest(round(n)::int, 0)) $$;
CREATE OR REPLACE FUNCTION qav_jet."len"(s text) RETURNS bigint LANGUAGE sql IMMUTABLE AS $$ SELECT length(s)::bigint $$;
CREATE OR REPLACE FUNCTION qav_jet."instr"(s text, sub text) RETURNS bigint LANGUAGE sql IMMUTABLE AS $$ SELECT strpos(lower(s), lower(sub))::bigint $$;
CREATE OR REPLACE FUNCTION qav_jet."instr"(st float8, s text, sub text) RETURNS bigint LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE p int; BEGIN IF st < 1 THEN RAISE EXCEPTION 'Invalid procedure call or argument'; END IF;
IF s IS NULL OR sub IS NULL THEN RETURN NULL; END IF;
p := strpos(lower(substr(s, round(st)::int)), lower(sub)); IF p = 0 THEN RETURN 0; END IF; RETURN p + round(st)::int - 1; END $$;
CREATE OR REPLACE FUNCTION qav_jet."instrrev"(s text, sub text) RETURNS bigint LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE p int; BEGIN IF s IS NULL OR sub IS NULL THEN RETURN NULL; END IF;
p := strpos(reverse(lower(s)), reverse(lower(sub))); IF p = 0 THEN RETURN 0; END IF; RETURN length(s) - p - length(sub) + 2; END $$;
CREATE OR REPLACE FUNCTION qav_jet."ucase"(s text) RETURNS text LANGUAGE sql IMMUTABLE AS $$ SELECT upper(s) $$;
CREATE OR REPLACE FUNCTION qav_jet."lcase"(s text) RETURNS text LANGUAGE sql IMMUTABLE AS $$ SELECT lower(s) $$;
CREATE OR REPLACE FUNCTION qav_jet."trim"(s text) RETURNS text LANGUAGE sql IMMUTABLE AS $$ SELECT btrim(s, ' ') $$;
CREATE OR REPLACE FUNCTION qav_jet."ltrim"(s text) RETURNS text LANGUAGE sql IMMUTABLE AS $$ SELECT ltrim(s, ' ') $$;
CREATE OR REPLACE FUNCTION qav_jet."rtrim"(s text) RETURNS text LANGUAGE sql IMMUTABLE AS $$ SELECT rtrim(s, ' ') $$;
CREATE OR REPLACE FUNCTION qav_jet."val"(s text) RETURNS float8 LANGUAGE sql IMMUTABLE AS $$
SELECT coalesce((regexp_match(s, '^\s*([-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?)'))[1]::float8, 0) $$;
CREATE OR REPLACE FUNCTION qav_jet."val"(v float8) RETURNS float8 LANGUAGE sql IMMUTABLE AS $$ SELECT v $$;
CREATE OR REPLACE FUNCTION qav_jet."int"(v float8) RETURNS bigint LANGUAGE sql IMMUTABLE AS $$ SELECT floor(v)::bigint $$;
CREATE OR REPLACE FUNCTION qav_jet."fix"(v float8) RETURNS bigint LANGUAGE sql IMMUTABLE AS $$ SELECT trunc(v)::bigint $$;
CREATE OR REPLACE FUNCTION qav_jet."sgn"(v float8) RETURNS int LANGUAGE sql IMMUTABLE AS $$ SELECT sign(v)::int $$;
CREATE OR REPLACE FUNCTION qav_jet."asc"(s text) RETURNS int LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN IF s = '' THEN RAISE EXCEPTION 'Invalid procedure call or argument'; END IF; RETURN ascii(s); END $$;
CREATE OR REPLACE FUNCTION qav_jet."chr"(n float8) RETURNS text LANGUAGE sql IMMUTABLE AS $$ SELECT chr(round(n)::int) $$;
CREATE OR REPLACE FUNCTION qav_jet."string"(n float8, c text) RETURNS text LANGUAGE plpgsql IMMUTABLE STRICT AS $$
BEGIN IF c = '' THEN RAISE EXCEPTION 'Invalid procedure call or argument'; END IF; RETURN repeat(left(c, 1), greatest(round(n)::int, 0)); END $$;
CREATE OR REPLACE FUNCTION qav_jet."space"(n float8) RETURNS text LANGUAGE sql IMMUTABLE STRICT AS $$ SELECT repeat(' ', greatest(round(n)::int, 0)) $$;
CREATE OR REPLACE FUNCTION qav_jet."now"() RETURNS timestamp LANGUAGE sql STABLE AS $$ SELECT date_trunc('second', clock_timestamp()::timestamp) $$;
CREATE OR REPLACE FUNCTION qav_jet."date"() RETURNS timestamp LANGUAGE sql STABLE AS $$ SELECT current_date::timestamp $$;
CREATE OR REPLACE FUNCTION qav_jet."time"() RETURNS timestamp LANGUAGE sql STABLE AS $$ SELECT timestamp '1899-12-30' + date_trunc('second', localtime::interval) $$;
CREATE OR REPLACE FUNCTION qav_jet."year"(d timestamp) RETURNS int LANGUAGE sql IMMUTABLE AS $$ SELECT extract(year FROM d)::int $$;
CREATE OR REPLACE FUNCTION qav_jet."month"(d timestamp) RETURNS int LANGUAGE sql IMMUTABLE AS $$ SELECT extract(month FROM d)::int $$;
CREATE OR REPLACE FUNCTION qav_jet."day"(d timestamp) RETURNS int LANGUAGE sql IMMUTABLE AS $$ SELECT extract(day FROM d)::int $$;
CREATE OR REPLACE FUNCTION qav_jet."hour"(d timestamp) RETURNS int LANGUAGE sql IMMUTABLE AS $$ SELECT extract(hour FROM d)::int $$;
CREATE OR REPLACE FUNCTION qav_jet."minute"(d timestamp) RETURNS int LANGUAGE sql IMMUTABLE AS $$ SELECT extract(minute FROM d)::int $$;
CREATE OR REPLACE FUNCTION qav_jet."second"(d timestamp) RETURNS int LANGUAGE sql IMMUTABLE AS $$ SELECT floor(extract(second FROM d))::int $$;
CREATE OR REPLACE FUNCTION qav_jet."weekday"(d timestamp) RETURNS int LANGUAGE sql IMMUTABLE AS $$ SELECT extract(dow FROM d)::int + 1 $$;
CREATE OR REPLACE FUNCTION qav_jet.interval_word(raw text) RETURNS text LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE s text := lower(btrim(raw)); BEGIN
IF s IN ('yyyy','yy','year') THEN RETURN 'yyyy'; END IF; IF s IN ('q','qq','quarter') THEN RETURN 'q'; END IF;
IF s IN ('m','mm','month') THEN RETURN 'm'; END IF; IF s IN ('y','dy','dayofyear') THEN RETURN 'y'; END IF;
IF s IN ('d','dd','day') THEN RETURN 'd'; END IF; IF s IN ('w','dw','weekday') THEN RETURN 'w'; END IF;
IF s IN ('ww','wk','week') THEN RETURN 'ww'; END IF; IF s IN ('h','hh','hour') THEN RETURN 'h'; END IF;
IF s IN ('n','mi','minute') THEN RETURN 'n'; END IF; IF s IN ('s','ss','second') THEN RETURN 's'; END IF;
RAISE EXCEPTION 'Invalid procedure call: interval ''%''', raw; END $$;
CREATE OR REPLACE FUNCTION qav_jet."dateadd"(iv text, n float8, d timestamp) RETURNS timestamp LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE i text := qav_jet.interval_word(iv); k bigint := trunc(n)::bigint; BEGIN
IF d IS NULL OR n IS NULL THEN RETURN NULL; END IF;
IF i = 'yyyy' THEN RETURN d + make_interval(years => k::int); END IF;
IF i = 'q' THEN RETURN d + make_interval(months => (k * 3)::int); END IF;
IF i = 'm' THEN RETURN d + make_interval(months => k::int); END IF;
IF i IN ('y','d','w') THEN RETURN d + make_interval(days => k::int); END IF;
IF i = 'ww' THEN RETURN d + make_interval(days => (k * 7)::int); END IF;
IF i = 'h' THEN RETURN d + make_interval(hours => k::int); END IF;
IF i = 'n' THEN RETURN d + make_interval(mins => k::int); END IF;
RETURN d + make_interval(secs => k); END $$;
CREATE OR REPLACE FUNCTION qav_jet."datediff"(iv text, a timestamp, b timestamp) RETURNS bigint LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE i text := qav_jet.interval_word(iv); BEGIN
IF a IS NULL OR b IS NULL THEN RETURN NULL; END IF;
IF i = 'yyyy' THEN RETURN extract(year FROM b) - extract(year FROM a); END IF;
IF i = 'q' THEN RETURN (extract(year FROM b) * 4 + extract(quarter FROM b)) - (extract(year FROM a) * 4 + extract(quarter FROM a)); END IF;
IF i = 'm' THEN RETURN (extract(year FROM b) * 12 + extract(month FROM b)) - (extract(year FROM a) * 12 + extract(month FROM a)); END IF;
IF i IN ('y','d') THEN RETURN b::date - a::date; END IF;
IF i = 'w' THEN RETURN trunc((b::date - a::date) / 7.0); END IF;
IF i = 'ww' THEN RETURN ((b::date - extract(dow FROM b)::int) - (a::date - extract(dow FROM a)::int)) / 7; END IF;
IF i = 'h' THEN RETURN floor(extract(epoch FROM b - timestamp '1899-12-30') / 3600) - floor(extract(epoch FROM a - timestamp '1899-12-30') / 3600); END IF;
IF i = 'n' THEN RETURN floor(extract(epoch FROM b - timestamp '1899-12-30') / 60) - floor(extract(epoch FROM a - timestamp '1899-12-30') / 60); END IF;
RETURN floor(extract(epoch FROM b - timestamp '1899-12-30')) - floor(extract(epoch FROM a - timestamp '1899-12-30')); END $$;
CREATE OR REPLACE FUNCTION qav_jet."datepart"(iv text, d timestamp) RETURNS bigint LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE i text := qav_jet.interval_word(iv); BEGIN
IF d IS NULL THEN RETURN NULL; END IF;
IF i = 'yyyy' THEN RETURN extract(year FROM d); END IF; IF i = 'q' THEN RETURN extract(quarter FROM d); END IF;
IF i = 'm' THEN RETURN extract(month FROM d); END IF; IF i = 'y' THEN RETURN extract(doy FROM d); END IF;
IF i = 'd' THEN RETURN extract(day FROM d); END IF; IF i = 'w' THEN RETURN extract(dow FROM d) + 1; END IF;
IF i = 'ww' THEN RETURN (extract(doy FROM d)::int + extract(dow FROM date_trunc('year', d))::int - 1) / 7 + 1; END IF;
IF i = 'h' THEN RETURN extract(hour FROM d); END IF; IF i = 'n' THEN RETURN extract(minute FROM d); END IF;
RETURN floor(extract(second FROM d)); END $$;
CREATE OR REPLACE FUNCTION qav_jet."dateserial"(y float8, m float8, d float8) RETURNS timestamp LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE yy int := round(y)::int; BEGIN
IF yy >= 0 AND yy < 30 THEN yy := yy + 2000; ELSIF yy >= 30 AND yy < 100 THEN yy := yy + 1900; END IF;
RETURN make_timestamp(yy, 1, 1, 0, 0, 0) + make_interval(months => round(m)::int - 1, days => round(d)::int - 1); END $$;
CREATE OR REPLACE FUNCTION qav_jet."datevalue"(d timestamp) RETURNS timestamp LANGUAGE sql IMMUTABLE AS $$ SELECT date_trunc('day', d) $$;
CREATE OR REPLACE FUNCTION qav_jet."timeserial"(h float8, m float8, s float8) RETURNS timestamp LANGUAGE sql IMMUTABLE AS $$
SELECT timestamp '1899-12-30' + make_interval(hours => round(h)::int, mins => round(m)::int, secs => round(s)) $$;
CREATE OR REPLACE FUNCTION qav_jet."cdate"(d timestamp) RETURNS timestamp LANGUAGE sql IMMUTABLE AS $$ SELECT d $$;
CREATE OR REPLACE FUNCTION qav_jet."cdate"(v float8) RETURNS timestamp LANGUAGE sql IMMUTABLE AS $$
SELECT timestamp '1899-12-30' + make_interval(secs => round(v * 86400000) / 1000) $$;
CREATE OR REPLACE FUNCTION qav_jet."cdate"(s text) RETURNS timestamp LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE m text[]; BEGIN IF s IS NULL THEN RETURN NULL; END IF;
m := regexp_match(s, '^\s*(\d{4})-(\d{1,2})-(\d{1,2})(?:[ T](\d{1,2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,6}))?)?)?\s*$');
IF m IS NULL THEN
  m := regexp_match(s, '^\s*(\d{1,2})\.(\d{1,2})\.(\d{4})(?:\s+(\d{1,2}):(\d{2})(?::(\d{2}))?)?\s*$');
  IF m IS NULL THEN RAISE EXCEPTION '''%'' is not a valid date and time', s; END IF;
  m := ARRAY[m[3], m[2], m[1], m[4], m[5], m[6], NULL];
END IF;
RETURN make_timestamp(m[1]::int, m[2]::int, m[3]::int, coalesce(m[4], '0')::int, coalesce(m[5], '0')::int,
  coalesce(m[6], '0')::int + coalesce(('0.' || left(m[7] || '000', 3))::float8, 0)); END $$;
CREATE OR REPLACE FUNCTION qav_jet."clng"(v float8) RETURNS bigint LANGUAGE sql IMMUTABLE AS $$ SELECT round(v)::bigint $$;
CREATE OR REPLACE FUNCTION qav_jet."clng"(s text) RETURNS bigint LANGUAGE sql IMMUTABLE AS $$ SELECT round(replace(btrim(s), ',', '.')::float8)::bigint $$;
CREATE OR REPLACE FUNCTION qav_jet."cint"(v float8) RETURNS bigint LANGUAGE sql IMMUTABLE AS $$ SELECT round(v)::bigint $$;
CREATE OR REPLACE FUNCTION qav_jet."cint"(s text) RETURNS bigint LANGUAGE sql IMMUTABLE AS $$ SELECT round(replace(btrim(s), ',', '.')::float8)::bigint $$;
CREATE OR REPLACE FUNCTION qav_jet."cdbl"(v float8) RETURNS float8 LANGUAGE sql IMMUTABLE AS $$ SELECT v $$;
CREATE OR REPLACE FUNCTION qav_jet."cdbl"(s text) RETURNS float8 LANGUAGE sql IMMUTABLE AS $$ SELECT replace(btrim(s), ',', '.')::float8 $$;
CREATE OR REPLACE FUNCTION qav_jet."csng"(v float8) RETURNS float8 LANGUAGE sql IMMUTABLE AS $$ SELECT v $$;
CREATE OR REPLACE FUNCTION qav_jet."ccur"(v float8) RETURNS float8 LANGUAGE sql IMMUTABLE AS $$ SELECT round(v * 10000) / 10000 $$;
CREATE OR REPLACE FUNCTION qav_jet."cstr"(s text) RETURNS text LANGUAGE sql IMMUTABLE AS $$ SELECT s $$;
CREATE OR REPLACE FUNCTION qav_jet."cstr"(v float8) RETURNS text LANGUAGE sql IMMUTABLE AS $$
SELECT CASE WHEN v = trunc(v) AND abs(v) < 1e15 THEN trunc(v)::bigint::text ELSE v::text END $$;
CREATE OR REPLACE FUNCTION qav_jet."cbool"(v float8) RETURNS boolean LANGUAGE sql IMMUTABLE AS $$ SELECT v <> 0 $$;
CREATE OR REPLACE FUNCTION qav_jet."sqr"(v float8) RETURNS float8 LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN IF v < 0 THEN RAISE EXCEPTION 'Invalid procedure call or argument'; END IF; RETURN sqrt(v); END $$;
CREATE OR REPLACE FUNCTION qav_jet."strcomp"(a text, b text) RETURNS int LANGUAGE sql IMMUTABLE AS $$
SELECT CASE WHEN lower(a) < lower(b) THEN -1 WHEN lower(a) > lower(b) THEN 1 ELSE 0 END $$;
CREATE OR REPLACE FUNCTION qav_jet.format_number(v float8, f text) RETURNS text LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE pct boolean := strpos(f, '%') > 0; dot int := strpos(f, '.'); ip text; fp text := ''; dec int := 0;
intpart text; mins int; s text; k int; r text; BEGIN
IF pct THEN v := v * 100; END IF;
intpart := CASE WHEN dot = 0 THEN f ELSE left(f, dot - 1) END;
IF dot > 0 THEN dec := length(substring(substr(f, dot + 1) FROM '^[0#]*')); END IF;
mins := length(intpart) - length(replace(intpart, '0', ''));
s := to_char(round(abs(v)::numeric, dec), 'FM99999999999999999990' || CASE WHEN dec > 0 THEN '.' || repeat('0', dec) ELSE '' END);
IF dec > 0 THEN ip := split_part(s, '.', 1); fp := split_part(s, '.', 2); ELSE ip := s; END IF;
IF ip = '0' AND mins = 0 THEN ip := ''; END IF;
IF length(ip) < mins THEN ip := repeat('0', mins - length(ip)) || ip; END IF;
IF strpos(intpart, ',') > 0 THEN k := length(ip) - 3; WHILE k > 0 LOOP ip := left(ip, k) || ',' || substr(ip, k + 1); k := k - 3; END LOOP; END IF;
r := ip || CASE WHEN dec > 0 THEN '.' || fp ELSE '' END;
IF v < 0 AND r ~ '[1-9]' THEN r := '-' || r; END IF;
RETURN r || CASE WHEN pct THEN '%' ELSE '' END; END $$;
CREATE OR REPLACE FUNCTION qav_jet.format_date(d timestamp, f text) RETURNS text LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE i int := 1; n int := length(f); c text; run int; j int; r text := ''; BEGIN
WHILE i <= n LOOP
  c := lower(substr(f, i, 1));
  IF c = '"' THEN j := strpos(substr(f, i + 1), '"'); IF j = 0 THEN j := n - i + 1; END IF;
    r := r || substr(f, i + 1, j - 1); i := i + j + 1; CONTINUE; END IF;
  run := 1; WHILE i + run <= n AND lower(substr(f, i + run, 1)) = c LOOP run := run + 1; END LOOP;
  IF c = 'y' THEN r := r || CASE WHEN run >= 3 THEN to_char(d, 'YYYY') ELSE to_char(d, 'YY') END;
  ELSIF c = 'm' AND run >= 3 THEN r := r || CASE WHEN run = 3 THEN to_char(d, 'Mon') ELSE to_char(d, 'FMMonth') END;
  ELSIF c = 'd' AND run >= 3 THEN r := r || CASE WHEN run = 3 THEN to_char(d, 'Dy') ELSE to_char(d, 'FMDay') END;
  ELSIF c = 'm' THEN r := r || CASE WHEN run >= 2 THEN to_char(d, 'MM') ELSE extract(month FROM d)::int::text END;
  ELSIF c = 'd' THEN r := r || CASE WHEN run >= 2 THEN to_char(d, 'DD') ELSE extract(day FROM d)::int::text END;
  ELSIF c = 'h' THEN r := r || CASE WHEN run >= 2 THEN to_char(d, 'HH24') ELSE extract(hour FROM d)::int::text END;
  ELSIF c = 'n' THEN r := r || CASE WHEN run >= 2 THEN to_char(d, 'MI') ELSE extract(minute FROM d)::int::text END;
  ELSIF c = 's' THEN r := r || CASE WHEN run >= 2 THEN to_char(d, 'SS') ELSE floor(extract(second FROM d))::int::text END;
  ELSE r := r || substr(f, i, run); END IF;
  i := i + run;
END LOOP; RETURN r; END $$;
CREATE OR REPLACE FUNCTION qav_jet."format"(v float8, f text) RETURNS text LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE l text := lower(coalesce(f, '')); BEGIN
IF v IS NULL THEN RETURN NULL; END IF;
IF l = '' OR l = 'general number' THEN RETURN qav_jet."cstr"(v); END IF;
IF l = 'fixed' THEN RETURN qav_jet.format_number(v, '0.00'); END IF;
IF l = 'standard' THEN RETURN qav_jet.format_number(v, '#,##0.00'); END IF;
IF l = 'percent' THEN RETURN qav_jet.format_number(v, '0.00%'); END IF;
IF l = 'yes/no' THEN RETURN CASE WHEN v <> 0 THEN 'Yes' ELSE 'No' END; END IF;
IF l = 'true/false' THEN RETURN CASE WHEN v <> 0 THEN 'True' ELSE 'False' END; END IF;
RETURN qav_jet.format_number(v, f); END $$;
CREATE OR REPLACE FUNCTION qav_jet."format"(d timestamp, f text) RETURNS text LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE l text := lower(coalesce(f, '')); BEGIN
IF d IS NULL THEN RETURN NULL; END IF;
IF l = 'short date' THEN RETURN qav_jet.format_date(d, 'dd.mm.yyyy'); END IF;
IF l = 'long time' THEN RETURN qav_jet.format_date(d, 'hh:nn:ss'); END IF;
IF l = 'short time' THEN RETURN qav_jet.format_date(d, 'hh:nn'); END IF;
IF l = 'general date' OR l = '' THEN RETURN CASE WHEN d = date_trunc('day', d) THEN to_char(d, 'DD.MM.YYYY') ELSE to_char(d, 'DD.MM.YYYY HH24:MI:SS') END; END IF;
RETURN qav_jet.format_date(d, f); END $$;
CREATE OR REPLACE FUNCTION qav_jet."len"(v float8) RETURNS bigint LANGUAGE sql IMMUTABLE AS $$ SELECT length(qav_jet."cstr"(v))::bigint $$;
CREATE OR REPLACE FUNCTION qav_jet."left"(v float8, n float8) RETURNS text LANGUAGE sql IMMUTABLE STRICT AS $$ SELECT qav_jet."left"(qav_jet."cstr"(v), n) $$;
CREATE OR REPLACE FUNCTION qav_jet."right"(v float8, n float8) RETURNS text LANGUAGE sql IMMUTABLE STRICT AS $$ SELECT qav_jet."right"(qav_jet."cstr"(v), n) $$;
CREATE OR REPLACE FUNCTION qav_jet."mid"(v float8, st float8) RETURNS text LANGUAGE sql IMMUTABLE STRICT AS $$ SELECT qav_jet."mid"(qav_jet."cstr"(v), st) $$;
CREATE OR REPLACE FUNCTION qav_jet."mid"(v float8, st float8, n float8) RETURNS text LANGUAGE sql IMMUTABLE STRICT AS $$ SELECT qav_jet."mid"(qav_jet."cstr"(v), st, n) $$;
CREATE OR REPLACE FUNCTION qav_jet."format"(s text) RETURNS text LANGUAGE sql IMMUTABLE AS $$ SELECT s $$;
CREATE OR REPLACE FUNCTION qav_jet."format"(v float8) RETURNS text LANGUAGE sql IMMUTABLE AS $$ SELECT qav_jet."cstr"(v) $$;
CREATE OR REPLACE FUNCTION qav_jet."format"(d timestamp) RETURNS text LANGUAGE sql IMMUTABLE AS $$ SELECT qav_jet."format"(d, '') $$;
CREATE OR REPLACE FUNCTION qav_jet.amp(a text, b text) RETURNS text LANGUAGE sql IMMUTABLE AS $$
SELECT CASE WHEN a IS NULL AND b IS NULL THEN NULL ELSE coalesce(a, '') || coalesce(b, '') END $$;
CREATE OR REPLACE FUNCTION qav_jet.plus(a text, b text) RETURNS text LANGUAGE sql IMMUTABLE AS $$ SELECT a || b $$;
DO $$ BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_operator o JOIN pg_namespace n ON n.oid = o.oprnamespace
                 WHERE o.oprname = '+' AND n.nspname = 'public' AND o.oprleft = 'text'::regtype AND o.oprright = 'text'::regtype) THEN
    CREATE OPERATOR public.+ (LEFTARG = text, RIGHTARG = text, FUNCTION = qav_jet.plus);
  END IF;
END $$;
CREATE OR REPLACE FUNCTION qav_jet.plus(a text, b float8) RETURNS float8 LANGUAGE sql IMMUTABLE AS $$ SELECT btrim(a)::float8 + b $$;
CREATE OR REPLACE FUNCTION qav_jet.plus(a float8, b text) RETURNS float8 LANGUAGE sql IMMUTABLE AS $$ SELECT a + btrim(b)::float8 $$;
CREATE OR REPLACE FUNCTION qav_jet.amp_text(s text) RETURNS text LANGUAGE sql IMMUTABLE AS $$ SELECT s $$;
CREATE OR REPLACE FUNCTION qav_jet.amp_text(v float8) RETURNS text LANGUAGE sql IMMUTABLE AS $$ SELECT qav_jet."cstr"(v) $$;
CREATE OR REPLACE FUNCTION qav_jet.amp_text(d timestamp) RETURNS text LANGUAGE sql IMMUTABLE AS $$ SELECT d::text $$;
CREATE OR REPLACE FUNCTION qav_jet.amp_text(b boolean) RETURNS text LANGUAGE sql IMMUTABLE AS $$
SELECT CASE WHEN b THEN 'True' WHEN NOT b THEN 'False' END $$;
CREATE OR REPLACE FUNCTION qav_jet."format"(s text, f text) RETURNS text LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN IF s IS NULL THEN RETURN NULL; END IF;
IF f ~ '^[0#,.%]+$' OR lower(f) IN ('fixed','standard','percent','general number','yes/no','true/false') THEN
  RETURN qav_jet."format"(replace(btrim(s), ',', '.')::float8, f); END IF;
IF f = '' THEN RETURN s; END IF;
RETURN qav_jet."format"(s::timestamp, f); END $$;
)SQL") + QStringLiteral("CREATE OR REPLACE FUNCTION qav_jet.version() RETURNS int LANGUAGE sql IMMUTABLE AS $$ SELECT %1 $$;\n").arg(jetFunctionsVersion());
}

} // namespace qav
