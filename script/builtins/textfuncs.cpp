/*
 * Trims, cuts, searches, formats and rounds for scripts, keeping no state between calls. Script
 * positions count from 1 and QString's from 0; SubStr converts and clamps them, and StrPos
 * searches the part it returns. StrFixed and the rounding functions first pass their number
 * through checkFinite, which raises EConvertError for NaN and infinities.
 */
#include "script/builtins/textfuncs.h"

#include "core/formatsettings.h"
#include "core/textutils.h"

#include <cmath>
#include <ctime>
#include <limits>

namespace qav {

namespace {

bool isBlankOrControl(QChar c)
{
    return c.unicode() <= 32;
}

void checkFinite(double x)
{
    if (!std::isfinite(x))
        throw EConvertError(QStringLiteral("Invalid floating point operation"));
}

} // namespace

QString StrTrimLeft(const QString& s)
{
    int b = 0;
    while (b < s.size() && isBlankOrControl(s[b]))
        ++b;
    return s.mid(b);
}

QString StrTrimRight(const QString& s)
{
    int e = s.size();
    while (e > 0 && isBlankOrControl(s[e - 1]))
        --e;
    return s.left(e);
}

QString StrTrim(const QString& s)
{
    return StrTrimLeft(StrTrimRight(s));
}

QString StrUpperCase(const QString& s)
{
    return UpperName(s);
}

QString StrLowerCase(const QString& s)
{
    return LowerName(s);
}

QString SubStr(const QString& s, qint64 from, qint64 count)
{
    if (from < 1)
        from = 1;
    if (from > s.size())
        return QString();
    // With 5 characters and from 4, 5 - 3 = 2 are left, so a count of 10 becomes 2.
    const qint64 avail = s.size() - (from - 1);
    if (count < 0 || count > avail)
        count = avail;
    return s.mid(int(from - 1), int(count));
}

qint64 StrPos(const QString& s, const QString& sub, qint64 from, qint64 count)
{
    if (sub.isEmpty())
        return 0;
    // Clamped here as well as in SubStr, because the result below adds from.
    if (from < 1)
        from = 1;
    const QString part = SubStr(s, from, count);
    const qsizetype at = part.indexOf(sub, 0, Qt::CaseSensitive);
    // In "abcabc" with sub "b" and from 3 the part is "cabc", at is 2 and the answer 5.
    return at < 0 ? 0 : at + from;
}

QString StrReplace(const QString& s, const QString& oldText, const QString& newText, bool all,
                   bool ignoreCase)
{
    if (oldText.isEmpty())
        return s;
    const Qt::CaseSensitivity cs = ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (all) {
        QString r = s;
        return r.replace(oldText, newText, cs);
    }
    const qsizetype at = s.indexOf(oldText, 0, cs);
    if (at < 0)
        return s;
    QString r = s;
    return r.replace(at, oldText.size(), newText);
}

QString StrChr(qint64 code)
{
    // 321 is 0x141, whose low byte 0x41 gives "A".
    return QString(QChar(char16_t(quint16(code) & 0xFF)));
}

QString StrFixed(double x, int width, int decimals)
{
    checkFinite(x);
    decimals = qBound(0, decimals, 18);
    width = qBound(0, width, 1 << 16);
    QString t = QString::number(x, 'f', decimals);
    if (t.startsWith(QLatin1Char('-')) && t.toDouble() == 0)
        t.remove(0, 1); // a value that rounds to zero is written without a sign
    return t.rightJustified(width, QLatin1Char(' '));
}

qint32 RoundTo32(double x)
{
    checkFinite(x);
    double r = std::nearbyint(x); // the default rounding mode: halves to even
    // Wraps as 32-bit integers do: 4294967301 becomes 5, and -1 becomes 4294967295, which the cast
    // below turns back into -1.
    r = std::fmod(r, 4294967296.0);
    if (r < 0)
        r += 4294967296.0;
    return qint32(quint32(r));
}

double RoundToDigits(double x, int digits)
{
    checkFinite(x);
    const double m = std::trunc(std::pow(10.0, digits));
    const double scaled = x * m;
    if (!std::isfinite(scaled))
        return x;
    // Halves go to even here: 0.125 with 2 digits scales to 12.5 and gives 0.12.
    return std::nearbyint(scaled) / m;
}

quint32 TickCount()
{
    timespec ts {};
    // This clock also counts time spent suspended.
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return quint32(quint64(ts.tv_sec) * 1000u + quint64(ts.tv_nsec) / 1000000u);
}

} // namespace qav
