/*
 * Reads dates and times typed as text, and supplies today's date and the current time of day as
 * date-time numbers. Each StrTo function puts a Scanner on its text and hands it to scanDate,
 * scanTime or both, which move one shared cursor forward. The scan helpers report a misfit by
 * returning false, and the StrTo functions turn that, or any text left over, into an
 * EConvertError.
 */
#include "script/builtins/datefuncs.h"

#include "script/scriptvalue.h"

#include <QDate>
#include <QDateTime>

#include <cmath>

namespace qav {

namespace {

// How many years back from this year the 100-year window for short years begins.
constexpr int kTwoDigitYearWindow = 50;

enum class DateOrder { MDY, DMY, YMD };

// The first D, M or Y in the format decides: "dd.mm.yyyy" gives DMY. A format with none of them
// counts as MDY.
DateOrder dateOrder(const QString& shortFormat)
{
    for (QChar c : shortFormat) {
        switch (c.toUpper().unicode()) {
        case 'D': return DateOrder::DMY;
        case 'M': return DateOrder::MDY;
        case 'Y': return DateOrder::YMD;
        default: break;
        }
    }
    return DateOrder::MDY;
}

// A cursor over the text with the scanning steps of the lenient readers.
struct Scanner {
    // Held by reference, so the text must outlive the scanner.
    const QString& s;
    int pos = 0;

    void blanks()
    {
        while (pos < s.size() && s[pos] == QLatin1Char(' '))
            ++pos;
    }
    bool atEnd() const { return pos >= s.size(); }
    // Up to four digits; digits is their count.
    bool number(int& value, int& digits)
    {
        blanks();
        const int start = pos;
        value = 0;
        // The limit is on the value, which therefore ends at 9999 at most: of "12345" the 5 stays
        // unread. isDigit() also accepts digits of other scripts, for which subtracting '0' would
        // give nonsense, hence the test for ASCII.
        while (pos < s.size() && s[pos].isDigit() && s[pos].unicode() < 128 && value < 1000) {
            value = value * 10 + (s[pos].unicode() - '0');
            ++pos;
        }
        digits = pos - start;
        return digits > 0;
    }
    bool character(QChar c)
    {
        blanks();
        if (pos < s.size() && s[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    bool word(const QString& w)
    {
        blanks();
        // An empty word would match everywhere; an empty TimeAMString would then turn every time
        // into a morning one.
        if (w.isEmpty() || !QStringView(s).mid(pos).startsWith(w, Qt::CaseInsensitive))
            return false;
        pos += int(w.size());
        return true;
    }
};

// On success the cursor stands behind the date and its trailing blanks, ready for scanTime. On
// failure it may already have moved, so the same scanner can't be used for a second try.
bool scanDate(Scanner& sc, const FormatSettings& fs, double& result)
{
    int n1, n2, n3, l1, l2, l3;
    int y, m, d;
    const DateOrder order = dateOrder(fs.ShortDateFormat);
    if (!(sc.number(n1, l1) && sc.character(fs.DateSeparator) && sc.number(n2, l2)))
        return false;
    if (sc.character(fs.DateSeparator)) {
        if (!sc.number(n3, l3))
            return false;
        int yearDigits;
        switch (order) {
        case DateOrder::MDY: y = n3; yearDigits = l3; m = n1; d = n2; break;
        case DateOrder::DMY: y = n3; yearDigits = l3; m = n2; d = n1; break;
        default: y = n1; yearDigits = l1; m = n2; d = n3; break;
        }
        // Worked through for 2024: base is 1974, so 74 becomes 1974, while 73 first becomes 1973,
        // lies below base and moves to 2073. Years typed with three or more digits are taken as
        // they stand.
        if (yearDigits <= 2) {
            const int base = QDate::currentDate().year() - kTwoDigitYearWindow;
            y += base / 100 * 100;
            if (y < base)
                y += 100;
        }
    } else {
        y = QDate::currentDate().year();
        // Without a year, YMD leaves month before day and so shares the branch of MDY.
        if (order == DateOrder::DMY) {
            d = n1;
            m = n2;
        } else {
            m = n1;
            d = n2;
        }
    }
    // Allows a separator behind the year, as in "5.3.2007.". Behind day and month alone it has
    // been consumed above, where a year must follow it.
    sc.character(fs.DateSeparator);
    sc.blanks();
    return TryEncodeDate(y, m, d, result);
}

bool scanTime(Scanner& sc, const FormatSettings& fs, double& result)
{
    auto designator = [&](int& base) {
        if (sc.word(fs.TimeAMString) || sc.word(QStringLiteral("AM")))
            base = 0;
        else if (sc.word(fs.TimePMString) || sc.word(QStringLiteral("PM")))
            base = 12;
    };
    // -1 means no designator read yet, 0 is AM and 12 is PM. It may stand before or behind the
    // time.
    int base = -1;
    designator(base);
    // Parts left out stay 0, so "14" alone reads as 14:00.
    int hour, minute = 0, second = 0, msec = 0, len;
    if (!sc.number(hour, len))
        return false;
    if (sc.character(fs.TimeSeparator)) {
        if (!sc.number(minute, len))
            return false;
        if (sc.character(fs.TimeSeparator)) {
            if (!sc.number(second, len))
                return false;
            // A missing decimal separator is fine, but one without digits behind it fails. The
            // digits count as whole milliseconds: ",5" is 5, not 500.
            if (sc.character(DecimalSeparator()) && !sc.number(msec, len))
                return false;
        }
    }
    // Looks behind the time only if nothing stood in front; in "AM 2:30 PM" the PM stays unread
    // and the caller rejects the text.
    if (base < 0)
        designator(base);
    // With a designator the hour must be 1 to 12. 12 counts as 0 before base is added: 12 AM gives
    // 0, 12 PM gives 12 and 2 PM gives 14.
    if (base >= 0) {
        if (hour == 0 || hour > 12)
            return false;
        if (hour == 12)
            hour = 0;
        hour += base;
    }
    sc.blanks();
    return TryEncodeTime(hour, minute, second, msec, result);
}

} // namespace

double DateToday()
{
    const QDate d = QDate::currentDate();
    return EncodeDateTime(d.year(), d.month(), d.day());
}

double TimeOfDay()
{
    const QTime t = QTime::currentTime();
    double r = 0;
    TryEncodeTime(t.hour(), t.minute(), t.second(), t.msec(), r);
    return r;
}

// scanTime takes the separator from here, so the settings passed to the StrTo functions don't
// affect it.
QChar DecimalSeparator()
{
    return ScriptFormat::DecimalSeparator();
}

double StrToDate(const QString& text, const FormatSettings& settings)
{
    Scanner sc{text};
    double r = 0;
    if (!scanDate(sc, settings, r) || !sc.atEnd())
        throw EConvertError(QStringLiteral("'%1' is not a valid date").arg(text));
    return r;
}

double StrToTime(const QString& text, const FormatSettings& settings)
{
    Scanner sc{text};
    double r = 0;
    if (!scanTime(sc, settings, r) || !sc.atEnd())
        throw EConvertError(QStringLiteral("'%1' is not a valid time").arg(text));
    return r;
}

// Accepts a date, a date followed by a time, or a time alone. Once a date has been read, the rest
// must be a time; the text isn't tried again as a time alone.
double StrToDateTime(const QString& text, const FormatSettings& settings)
{
    Scanner sc{text};
    double date = 0, time = 0;
    if (scanDate(sc, settings, date)) {
        if (sc.atEnd())
            return date;
        // Before 30 December 1899 the day number is negative and the fraction still counts the
        // time forward from midnight: 06:00 on day -1 is -1.25, not -0.75.
        if (scanTime(sc, settings, time) && sc.atEnd())
            return date >= 0 ? date + time : date - time;
    } else {
        // Starts again from the first character, because the failed scanDate may have consumed
        // some: of "14:30" it has already read the 14.
        Scanner tc{text};
        if (scanTime(tc, settings, time) && tc.atEnd())
            return time;
    }
    throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(text));
}

} // namespace qav
