/*
 * Converts database values between QVariant, text and the form a field keeps, and classifies field
 * types by number. Raw values enter through coerceToFieldType, which keeps Null as dbNull, returns
 * a value already in the field's form unchanged and otherwise hands it to one of the variantTo
 * converters. Those give an empty or zero result for Null and, apart from variantToText, throw
 * DbError for text they cannot read. Date text goes through isoToDateTime, which tries a
 * fixed-position parser before regular expressions. The functions keep no state between calls
 * except the two compiled patterns.
 */
#include "core/db/dbtypes.h"

#include <QRegularExpression>
#include <cmath>
#include <utility>

namespace qav {

namespace {
// Indexed directly by field type number, so the order must match the numeric values of the ft
// constants. A missing entry at the end would leave a null pointer here.
const char* const kTypeNames[kFieldTypeCount] = {
    "ftUnknown", "ftString", "ftSmallint", "ftInteger", "ftWord", "ftBoolean", "ftFloat", "ftCurrency",
    "ftBCD", "ftDate", "ftTime", "ftDateTime", "ftBytes", "ftVarBytes", "ftAutoInc", "ftBlob", "ftMemo",
    "ftGraphic", "ftFmtMemo", "ftParadoxOle", "ftDBaseOle", "ftTypedBinary", "ftCursor", "ftFixedChar",
    "ftWideString", "ftLargeint", "ftADT", "ftArray", "ftReference", "ftDataSet", "ftOraBlob", "ftOraClob",
    "ftVariant", "ftInterface", "ftIDispatch", "ftGuid", "ftTimeStamp", "ftFMTBcd"};
} // namespace

QString fieldTypeName(int type)
{
    if (type >= 0 && type < kFieldTypeCount)
        return QString::fromLatin1(kTypeNames[type]);
    // A number outside the table still gets a printable name, for example -1 gives "Hz.-1".
    return QStringLiteral("Hz.") + QString::number(type);
}

// ftMemo and ftFmtMemo also satisfy isBlobType, so a caller that tests both must choose which test
// comes first.
bool isStringType(int t) { return t == ftString || t == ftFixedChar || t == ftWideString || t == ftMemo || t == ftFmtMemo; }
bool isBlobType(int t)
{
    return t == ftBlob || t == ftMemo || t == ftGraphic || t == ftFmtMemo || t == ftTypedBinary || t == ftOraBlob
        || t == ftOraClob || t == ftParadoxOle || t == ftDBaseOle;
}
bool isIntegerType(int t) { return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint; }
bool isFloatType(int t) { return t == ftFloat || t == ftCurrency || t == ftBCD || t == ftFMTBcd; }
bool isDateType(int t) { return t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp; }

// The base class receives the message as UTF-8 for what(), while m_message keeps the QString form.
DbError::DbError(const QString& message, const QString& statement, Kind kind)
    : std::runtime_error(message.toStdString()), m_message(message), m_statement(statement), m_kind(kind)
{
}

// Null is a valid QVariant holding nullptr, which differs from a default-constructed, invalid
// QVariant.
QVariant dbNull() { return QVariant::fromValue(nullptr); }

QString dateTimeToIso(const QDateTime& dt)
{
    if (!dt.isValid())
        return QString();
    const QTime t = dt.time();
    // Milliseconds are written only when non-zero. The two layouts are 19 and 23 characters long,
    // and fastIso accepts both, so the text reads back without the regular expressions.
    return dt.toString(t.msec() ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz") : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

namespace {
// "yyyy-MM-dd[ HH:mm[:ss[.zzz]]]" exactly as the engines write it, without a regular expression.
bool fastIso(const QString& t, QDateTime* out)
{
    const int n = t.size();
    // The length picks the layout: 10 is a date, 16 adds minutes, 19 adds seconds, and 21 to 26
    // adds a fraction after a dot at index 19. This check also keeps every fixed index used below
    // within the string.
    if (n != 10 && n != 16 && n != 19 && !(n > 20 && n <= 26 && t[19] == QLatin1Char('.'))) return false;
    // Reads count decimal digits starting at from. It accepts ASCII digits only and leaves *v
    // untouched on failure.
    auto dig = [&](int from, int count, int* v) {
        int r = 0;
        for (int i = from; i < from + count; ++i) {
            const char16_t c = t[i].unicode();
            if (c < u'0' || c > u'9') return false;
            r = r * 10 + (c - u'0');
        }
        *v = r;
        return true;
    };
    int y, mo, d, h = 0, mi = 0, s = 0, ms = 0;
    if (!dig(0, 4, &y) || t[4] != QLatin1Char('-') || !dig(5, 2, &mo) || t[7] != QLatin1Char('-') || !dig(8, 2, &d)) return false;
    if (n >= 16) {
        if ((t[10] != QLatin1Char(' ') && t[10] != QLatin1Char('T')) || !dig(11, 2, &h) || t[13] != QLatin1Char(':') || !dig(14, 2, &mi))
            return false;
        if (n >= 19 && (t[16] != QLatin1Char(':') || !dig(17, 2, &s))) return false;
        if (n > 20) {
            int frac = 0;
            // At most three fraction digits are read, then scaled up to milliseconds. For ".5" the
            // length is 21, so digits is 1 and frac goes 5, 50, 500.
            const int digits = std::min(n - 20, 3);
            if (!dig(20, digits, &frac)) return false;
            for (int k = digits; k < 3; ++k) frac *= 10;
            ms = frac;
        }
    }
    const QDate date(y, mo, d);
    const QTime time(h, mi, s, ms);
    // The digit checks let through values such as month 13 or hour 25, so the calendar and clock
    // ranges are tested here. *out is written only on success.
    if (!date.isValid() || !time.isValid()) return false;
    *out = QDateTime(date, time);
    return true;
}
} // namespace

QDateTime isoToDateTime(const QString& text)
{
    QDateTime fast;
    // A refusal by fastIso is not final: text with surrounding spaces, one-digit months or a comma
    // before the fraction can still match below.
    if (fastIso(text, &fast)) return fast;
    // Both patterns are static so they are compiled once, on first use. Groups 4 to 6 hold hour,
    // minute and second in each of them, which lets the code after the branch serve both.
    static const QRegularExpression iso(QStringLiteral(
        "^\\s*(\\d{4})-(\\d{1,2})-(\\d{1,2})(?:[ T](\\d{1,2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,6}))?)?)?\\s*$"));
    static const QRegularExpression dmy(QStringLiteral(
        "^\\s*(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4})(?:\\s+(\\d{1,2}):(\\d{2})(?::(\\d{2}))?)?\\s*$"));
    int y, mo, d, h = 0, mi = 0, s = 0, ms = 0;
    QRegularExpressionMatch m = iso.match(text);
    if (m.hasMatch()) {
        y = m.captured(1).toInt(); mo = m.captured(2).toInt(); d = m.captured(3).toInt();
        const QString frac = m.captured(7);
        // Padding before cutting makes the fraction milliseconds: "5" becomes "5000" and then 500,
        // while "123456" becomes 123.
        if (!frac.isEmpty())
            ms = (frac + QStringLiteral("000")).left(3).toInt();
    } else if ((m = dmy.match(text)).hasMatch()) {
        d = m.captured(1).toInt(); mo = m.captured(2).toInt(); y = m.captured(3).toInt();
    } else {
        return QDateTime();
    }
    // A group that took no part in the match is an empty string, and toInt turns that into 0, so a
    // date without a time means midnight.
    h = m.captured(4).toInt(); mi = m.captured(5).toInt(); s = m.captured(6).toInt();
    const QDate date(y, mo, d);
    const QTime time(h, mi, s, ms);
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time);
}

QString variantToText(const QVariant& v)
{
    if (isNull(v))
        return QString();
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        // Whole numbers below 1e15 print as plain digits, so 3.0 gives "3". The limit also keeps
        // the cast within qint64, and the finite test keeps infinity and NaN away from it.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 15);
    }
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        // A time of exactly midnight is treated as no time, so the text then shows the date alone.
        if (dt.time() == QTime(0, 0))
            return dt.toString(QStringLiteral("dd.MM.yyyy"));
        return dt.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    }
    case QMetaType::QDate:
        return v.toDate().toString(QStringLiteral("dd.MM.yyyy"));
    case QMetaType::QTime:
        return v.toTime().toString(QStringLiteral("HH:mm:ss"));
    case QMetaType::QByteArray:
        return QString::fromUtf8(v.toByteArray());
    default:
        return v.toString();
    }
}

qint64 doubleToInt(double value)
{
    // Under the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives
    // 4. The range test must come before the cast, because converting an out-of-range double is
    // undefined in C++.
    const double d = std::nearbyint(value);
    if (!fitsInt64(d))
        throw DbError(QStringLiteral("'%1' is not a valid integer value").arg(value));
    return qint64(d);
}

qint64 variantToInt(const QVariant& v)
{
    if (isNull(v))
        return 0;
    switch (v.typeId()) {
    // True becomes -1, not 1, and variantToFloat does the same.
    case QMetaType::Bool: return v.toBool() ? -1 : 0;
    case QMetaType::Double:
    case QMetaType::Float: return doubleToInt(v.toDouble());
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        const QString s = v.toString().trimmed();
        bool ok = false;
        // Text must be a whole number: "12.5" and empty text throw, although the double 12.5 is
        // rounded by doubleToInt.
        qint64 n = s.toLongLong(&ok);
        if (!ok)
            throw DbError(QStringLiteral("'%1' is not a valid integer value").arg(v.toString()));
        return n;
    }
    default: return v.toLongLong();
    }
}

double variantToFloat(const QVariant& v)
{
    if (isNull(v))
        return 0;
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool() ? -1 : 0;
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        QString s = v.toString().trimmed();
        // A decimal comma is accepted, so "1,5" reads as 1.5. Text with both signs, such as
        // "1,234.5", turns into "1.234.5" and throws.
        s.replace(QLatin1Char(','), QLatin1Char('.'));
        bool ok = false;
        double d = s.toDouble(&ok);
        if (!ok)
            throw DbError(QStringLiteral("'%1' is not a valid floating point value").arg(v.toString()));
        return d;
    }
    default: return v.toDouble();
    }
}

bool variantToBool(const QVariant& v)
{
    if (isNull(v))
        return false;
    switch (v.typeId()) {
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        const QString s = v.toString().trimmed();
        if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || s == QLatin1String("t")) return true;
        // Empty or blank text counts as false here, whereas the integer and float converters throw
        // for it.
        if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || s == QLatin1String("f") || s.isEmpty()) return false;
        bool ok = false;
        const double d = s.toDouble(&ok);
        if (!ok)
            throw DbError(QStringLiteral("'%1' is not a valid boolean value").arg(s));
        return d != 0;
    }
    case QMetaType::Double: return v.toDouble() != 0;
    default: return v.toLongLong() != 0 || v.toBool();
    }
}

QDateTime variantToDateTime(const QVariant& v)
{
    if (isNull(v))
        return QDateTime();
    switch (v.typeId()) {
    case QMetaType::QDateTime: return v.toDateTime();
    case QMetaType::QDate: return QDateTime(v.toDate(), QTime(0, 0));
    // A bare time is placed on day zero of the numeric date scale, the same base date the default
    // case counts from.
    case QMetaType::QTime: return QDateTime(QDate(1899, 12, 30), v.toTime());
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        const QDateTime dt = isoToDateTime(v.toString());
        if (!dt.isValid())
            throw DbError(QStringLiteral("'%1' is not a valid date and time").arg(v.toString()));
        return dt;
    }
    default: {
        // A number counts days from 1899-12-30, as the original date type does.
        const double days = v.toDouble();
        // Rounding to whole milliseconds absorbs the error of the binary fraction. For 1.5 days
        // this gives 129600000, which is 1899-12-31 12:00.
        const qint64 msecs = qint64(std::llround(days * 86400000.0));
        return QDateTime(QDate(1899, 12, 30), QTime(0, 0)).addMSecs(msecs);
    }
    }
}

namespace {

// True when a (non-Null) value already has the form a field of the type keeps.
bool inFieldTypeForm(const QVariant& v, int type)
{
    const int form = fieldTypeForm(type);
    return form < 0 || (form > 0 && v.typeId() == form);
}

} // namespace

// A positive result is the QMetaType id a stored value must have, 0 means the value must always
// pass through a converter, and -1 means there is no fixed form and any value is kept as it is.
int fieldTypeForm(int type)
{
    switch (type) {
    case ftString: case ftFixedChar: case ftWideString: case ftMemo: case ftFmtMemo: case ftGuid:
        return QMetaType::QString;
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
        return QMetaType::LongLong;
    case ftBoolean:
    case ftDate: case ftTime: case ftDateTime: case ftTimeStamp:
        return 0;
    case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd:
        return QMetaType::Double;
    case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: case ftTypedBinary: case ftOraBlob:
        return QMetaType::QByteArray;
    default:
        return -1;
    }
}

QVariant coerceToFieldType(const QVariant& v, int type)
{
    if (isNull(v))
        return dbNull();
    if (inFieldTypeForm(v, type))
        return v;
    switch (type) {
    case ftString: case ftFixedChar: case ftWideString: case ftMemo: case ftFmtMemo: case ftGuid:
        return QVariant(variantToText(v));
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
        return QVariant(variantToInt(v));
    case ftBoolean:
        return QVariant(variantToBool(v));
    case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd:
        return QVariant(variantToFloat(v));
    case ftDate: case ftTime: case ftDateTime: case ftTimeStamp:
        return QVariant(variantToDateTime(v));
    // Only the byte array types get here, since types with form -1 have already returned above.
    // Other values are stored as the UTF-8 bytes of their text.
    default:
        return QVariant(variantToText(v).toUtf8());
    }
}

// Moves the value out when no conversion is needed, sparing a copy of it. Otherwise as_const
// selects the const reference overload, so this one does not call itself.
QVariant coerceToFieldType(QVariant&& v, int type)
{
    if (!isNull(v) && inFieldTypeForm(v, type))
        return std::move(v);
    return coerceToFieldType(std::as_const(v), type);
}

// Goes the other way, from a value to a field type. A date alone maps to ftDateTime, and types not
// listed, including the nullptr that dbNull holds, give ftUnknown.
int fieldTypeOfVariant(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool: return ftBoolean;
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::Short: case QMetaType::UShort: return ftInteger;
    case QMetaType::LongLong: case QMetaType::ULongLong: case QMetaType::Long: case QMetaType::ULong: return ftLargeint;
    case QMetaType::Double: case QMetaType::Float: return ftFloat;
    case QMetaType::QDateTime: case QMetaType::QDate: return ftDateTime;
    case QMetaType::QTime: return ftTime;
    case QMetaType::QByteArray: return ftBlob;
    case QMetaType::QString: return ftString;
    default: return ftUnknown;
    }
}

} // namespace qav
