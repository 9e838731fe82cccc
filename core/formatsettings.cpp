/*
 * Turns calendar fields into a day-number double and back, and writes such a number as text under
 * a format of letters. Encoding and decoding both go through Julian days, shifted so that day zero
 * is 30 December 1899. FormatDateTime hands the format to formatInto, which decodes the value,
 * walks the letters and calls itself where a letter stands for one of the formats in the settings.
 * The settings in force are one shared object that formatSettings reads and setFormatSettings
 * replaces.
 */
#include "core/formatsettings.h"

#include <QDate>
#include <QDateTime>

#include <cmath>

namespace qav {

namespace {

constexpr qint64 kJulianDayZero = 2415019; // QDate(1899, 12, 30).toJulianDay()
// A double, so that dividing by it keeps the fraction of a day; DecodeDateTime casts it to qint64
// for whole milliseconds.
constexpr double kMsecPerDay = 86400000.0;

FormatSettings& current()
{
    // Built on the first call, so code that runs during static initialisation also finds it ready.
    static FormatSettings settings = FormatSettings::russian();
    return settings;
}

} // namespace

FormatSettings FormatSettings::russian()
{
    FormatSettings s;
    // The dots here are copied as they stand; DateSeparator shows only where a format has "/". The
    // time formats do use ":" and so follow TimeSeparator.
    s.ShortDateFormat = QStringLiteral("dd.mm.yyyy");
    s.LongDateFormat = QStringLiteral("d mmmm yyyy 'г.'");
    s.ShortTimeFormat = QStringLiteral("h:nn");
    s.LongTimeFormat = QStringLiteral("h:nn:ss");
    s.DateSeparator = QLatin1Char('.');
    s.TimeSeparator = QLatin1Char(':');
    s.ShortDayNames = QStringList{QStringLiteral("Вс"), QStringLiteral("Пн"), QStringLiteral("Вт"),
                                  QStringLiteral("Ср"), QStringLiteral("Чт"), QStringLiteral("Пт"),
                                  QStringLiteral("Сб")};
    s.LongDayNames = QStringList{QStringLiteral("воскресенье"), QStringLiteral("понедельник"),
                                 QStringLiteral("вторник"),     QStringLiteral("среда"),
                                 QStringLiteral("четверг"),     QStringLiteral("пятница"),
                                 QStringLiteral("суббота")};
    s.ShortMonthNames = QStringList{QStringLiteral("янв"), QStringLiteral("фев"), QStringLiteral("мар"),
                                    QStringLiteral("апр"), QStringLiteral("май"), QStringLiteral("июн"),
                                    QStringLiteral("июл"), QStringLiteral("авг"), QStringLiteral("сен"),
                                    QStringLiteral("окт"), QStringLiteral("ноя"), QStringLiteral("дек")};
    s.LongMonthNames = QStringList{QStringLiteral("Январь"),  QStringLiteral("Февраль"),
                                   QStringLiteral("Март"),    QStringLiteral("Апрель"),
                                   QStringLiteral("Май"),     QStringLiteral("Июнь"),
                                   QStringLiteral("Июль"),    QStringLiteral("Август"),
                                   QStringLiteral("Сентябрь"), QStringLiteral("Октябрь"),
                                   QStringLiteral("Ноябрь"),  QStringLiteral("Декабрь")};
    return s;
}

// The reference is to the live object: one kept across setFormatSettings shows the new values.
const FormatSettings& formatSettings()
{
    return current();
}

FormatSettings setFormatSettings(const FormatSettings& settings)
{
    // Copied before the assignment, since current() yields the same object both times.
    FormatSettings old = current();
    current() = settings;
    return old;
}

// On failure result is left as it was.
bool TryEncodeDate(int year, int month, int day, double& result)
{
    if (year < 1 || year > 9999)
        return false;
    const QDate d(year, month, day);
    if (!d.isValid())
        return false;
    // 1 January 1900 is Julian day 2415021, so it encodes as 2.
    result = double(d.toJulianDay() - kJulianDayZero);
    return true;
}

// A valid time gives a fraction from 0 up to but not including 1, so it never spills into the next
// day. Hour 24 and second 60 are refused.
bool TryEncodeTime(int hour, int minute, int second, int msec, double& result)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0
        || msec > 999)
        return false;
    // 60.0 makes the whole sum floating point. 06:00 is 21600000 ms, which gives 0.25.
    result = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / kMsecPerDay;
    return true;
}

double EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec)
{
    double date = 0, time = 0;
    if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, msec, time))
        throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    // The time moves the value away from zero on either side: 29 December 1899 06:00 is day -1
    // with 0.25, so -1.25.
    return date >= 0 ? date + time : date - time;
}

void DecodeDateTime(double value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& msec)
{
    if (!std::isfinite(value) || std::fabs(value) > 3.0e6)
        value = 0; // outside the calendar: decode as day zero rather than overflow
    // trunc, not floor, mirrors the encoder: -1.25 splits into day -1 and 0.25, that is 06:00,
    // where floor would give day -2 and 18:00.
    double whole = std::trunc(value);
    // Rounded to the nearest millisecond, because a binary fraction can fall just below the time
    // it was made from and cutting it would lose a millisecond.
    qint64 ms = qint64(std::llround(std::fabs(value - whole) * kMsecPerDay));
    // 1.999999999 leaves 86399999.9 ms, which rounds to 86400000; without the carry the hour would
    // come out as 24. It becomes day 2 at 00:00.
    if (ms >= qint64(kMsecPerDay)) { // rounding carried into the next day
        ms -= qint64(kMsecPerDay);
        whole += value >= 0 ? 1 : -1;
    }
    const QDate d = QDate::fromJulianDay(qint64(whole) + kJulianDayZero);
    year = d.year();
    month = d.month();
    day = d.day();
    hour = int(ms / 3600000);
    minute = int(ms / 60000 % 60);
    second = int(ms / 1000 % 60);
    msec = int(ms % 1000);
}

double NowDateTime()
{
    // Date and time come from one reading of the clock; two readings could straddle midnight and
    // join one day's date to the other day's time.
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    return EncodeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec());
}

namespace {

QString pad(int v, int width)
{
    // Widens but never cuts: 7 at width 2 is "07", while a longer number is written in full.
    return QString::number(v).rightJustified(width, QLatin1Char('0'));
}

// Length of the run of one letter starting at i, ignoring case. i must lie inside f, and the
// answer is then at least 1, which keeps formatInto moving forward.
int runOf(const QString& f, int i)
{
    const QChar c = f[i].toUpper();
    int n = i;
    while (n < f.size() && f[n].toUpper() == c)
        ++n;
    return n - i;
}

// Appends to out, so nested calls continue the same text. depth stops settings formats that refer
// to themselves: at depth 2 the letters c and t are copied as plain characters, and ddddd or
// longer writes nothing.
void formatInto(QString& out, const QString& f, double value, const FormatSettings& s, int depth)
{
    int year, month, day, hour, minute, second, msec;
    DecodeDateTime(value, year, month, day, hour, minute, second, msec);
    // Adding 7 keeps the remainder from going negative before day zero, and adding 6 makes day 0 a
    // Saturday. Day 2, 1 January 1900, gives 15 % 7 = 1, Monday.
    const int dow = int((qint64(std::floor(value)) % 7 + 7 + 6) % 7); // 0 = Sunday; day 0 was a Saturday
    // The format is searched ahead because the hour is usually written before its designator. Each
    // nested call searches just its own format.
    bool clock12 = false;
    for (int k = 0; k < f.size(); ++k) {
        const QStringView rest = QStringView(f).mid(k);
        if (rest.startsWith(QLatin1String("am/pm"), Qt::CaseInsensitive)
            || rest.startsWith(QLatin1String("a/p"), Qt::CaseInsensitive)
            || rest.startsWith(QLatin1String("ampm"), Qt::CaseInsensitive)) {
            clock12 = true;
            break;
        }
    }
    // As in the class library, an "m" run right after an "h" run (separators and literals
    // between them do not count) is minutes: stored modules write "hh:mm".
    QChar lastLetter;
    int i = 0;
    while (i < f.size()) {
        const QChar c = f[i];
        QChar u = c.toUpper();
        if (u >= QLatin1Char('A') && u <= QLatin1Char('Z')) {
            // In "hh:mm" the colon leaves lastLetter at H, so the m run is taken as minutes.
            // lastLetter then becomes N, and a later m run means the month again.
            if (u == QLatin1Char('M') && lastLetter == QLatin1Char('H'))
                u = QLatin1Char('N');
            lastLetter = u;
        }
        const QStringView rest = QStringView(f).mid(i);
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            // A text in one kind of quote may hold the other kind. An unclosed quote takes the
            // rest of the format, and i then lands past the end and stops the loop.
            int j = f.indexOf(c, i + 1);
            if (j < 0)
                j = f.size();
            out += QStringView(f).mid(i + 1, j - i - 1);
            i = j + 1;
        } else if (c == QLatin1Char('/')) {
            out += s.DateSeparator;
            ++i;
        } else if (c == QLatin1Char(':')) {
            out += s.TimeSeparator;
            ++i;
        } else if (rest.startsWith(QLatin1String("am/pm"), Qt::CaseInsensitive)) {
            // The case of the first letter decides the case of the output: "am/pm" gives "pm",
            // "AM/PM" gives "PM".
            const bool lower = c.isLower();
            const QString t = hour >= 12 ? QStringLiteral("PM") : QStringLiteral("AM");
            out += lower ? t.toLower() : t;
            i += 5;
        } else if (rest.startsWith(QLatin1String("a/p"), Qt::CaseInsensitive)) {
            const QString t = hour >= 12 ? QStringLiteral("P") : QStringLiteral("A");
            out += c.isLower() ? t.toLower() : t;
            i += 3;
        } else if (rest.startsWith(QLatin1String("ampm"), Qt::CaseInsensitive)) {
            // These strings come from the settings; russian() leaves them empty, so "ampm" writes
            // nothing there but still selects the 12-hour clock.
            out += hour >= 12 ? s.TimePMString : s.TimeAMString;
            i += 4;
        } else if (u == QLatin1Char('C') && depth < 2) {
            formatInto(out, s.ShortDateFormat, value, s, depth + 1);
            // At midnight the date stands alone. Milliseconds do not count, so half a second past
            // midnight also shows just the date.
            if (hour || minute || second) {
                out += QLatin1Char(' ');
                formatInto(out, s.LongTimeFormat, value, s, depth + 1);
            }
            ++i;
        } else if (u == QLatin1Char('D')) {
            const int n = runOf(f, i);
            // A run longer than six is split: the seventh d starts a new run.
            const int use = qMin(n, 6);
            switch (use) {
            case 1: out += QString::number(day); break;
            case 2: out += pad(day, 2); break;
            // value() answers an empty string for an index the list lacks, so a short list of
            // names drops the name instead of failing.
            case 3: out += s.ShortDayNames.value(dow); break;
            case 4: out += s.LongDayNames.value(dow); break;
            case 5: if (depth < 2) formatInto(out, s.ShortDateFormat, value, s, depth + 1); break;
            default: if (depth < 2) formatInto(out, s.LongDateFormat, value, s, depth + 1); break;
            }
            i += use;
        } else if (u == QLatin1Char('M')) {
            const int use = qMin(runOf(f, i), 4);
            switch (use) {
            case 1: out += QString::number(month); break;
            case 2: out += pad(month, 2); break;
            case 3: out += s.ShortMonthNames.value(month - 1); break;
            default: out += s.LongMonthNames.value(month - 1); break;
            }
            i += use;
        } else if (u == QLatin1Char('Y')) {
            const int n = runOf(f, i);
            // One or two letters give two digits, three or more give four: 2005 is "05" or "2005".
            // The whole run is consumed, however long.
            out += n <= 2 ? pad(year % 100, 2) : pad(year, 4);
            i += n;
        } else if (u == QLatin1Char('H')) {
            const int use = qMin(runOf(f, i), 2);
            int h = hour;
            if (clock12) {
                // Hour 0 becomes 12, 12 stays 12 and 13 becomes 1.
                h %= 12;
                if (h == 0)
                    h = 12;
            }
            out += use == 1 ? QString::number(h) : pad(h, 2);
            i += use;
        } else if (u == QLatin1Char('N')) {
            const int use = qMin(runOf(f, i), 2);
            out += use == 1 ? QString::number(minute) : pad(minute, 2);
            i += use;
        } else if (u == QLatin1Char('S')) {
            const int use = qMin(runOf(f, i), 2);
            out += use == 1 ? QString::number(second) : pad(second, 2);
            i += use;
        } else if (u == QLatin1Char('Z')) {
            const int n = runOf(f, i);
            const int use = n >= 3 ? 3 : n;
            // 7 ms is "7" for z or zz and "007" for zzz.
            out += use < 3 ? QString::number(msec) : pad(msec, 3);
            i += use;
        } else if (u == QLatin1Char('T') && depth < 2) {
            const int use = qMin(runOf(f, i), 2);
            formatInto(out, use == 1 ? s.ShortTimeFormat : s.LongTimeFormat, value, s, depth + 1);
            i += use;
        } else {
            // Also reached by Latin letters that have no meaning as a format.
            out += c;
            ++i;
        }
    }
}

} // namespace

QString FormatDateTime(const QString& format, double value, const FormatSettings& settings)
{
    QString out;
    // An empty format means "c": the short date, then the long time unless it is midnight.
    formatInto(out, format.isEmpty() ? QStringLiteral("c") : format, value, settings, 0);
    return out;
}

} // namespace qav
