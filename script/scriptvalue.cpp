/*
 * Converts, calculates and compares script values and formats floats and dates as text. The
 * arithmetic methods mostly reduce their operands with Numeric to Integer, Float or Date, and
 * Arith then picks the result type; a conversion that cannot be done raises EVariantError. The
 * decimal separator is shared state: it governs both how strings are read as numbers and how
 * FloatToStr writes them, so changing it affects both directions.
 */
#include "script/scriptvalue.h"
#include "script/components.h"
#include "script/interpreterr.h"
#include "core/formatsettings.h"
#include "core/textutils.h"
#include <QDateTime>
#include <QLocale>
#include <cmath>
#include <limits>

namespace qav {

namespace {

QChar gDecimalSeparator = QLatin1Char('.');

[[noreturn]] void ConvertError(ScriptValue::Type from, const char* to)
{
    throw EVariantError(QStringLiteral("Could not convert variant of type (%1) into type (%2)")
                            .arg(ScriptValue::typeName(from), QLatin1String(to)));
}

// Rounds half to even, as the Variant conversions to integer do.
qint64 RoundEven(double d)
{
    // Both bounds are 2^63 in size and are refused themselves; casting a double outside the qint64
    // range would be undefined. Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    if (!std::isfinite(d) || d >= 9.2233720368547758e18 || d <= -9.2233720368547758e18)
        throw EVariantError(QStringLiteral("Invalid variant operation"));
    return qint64(std::nearbyint(d)); // the default rounding mode is to nearest, ties to even
}

bool ParseInt64(const QString& t, qint64& out)
{
    bool ok = false;
    // A leading $ marks hexadecimal, so "$1F" gives 31. The sign test is needed because toLongLong
    // would otherwise accept "$-5".
    if (t.startsWith(QLatin1Char('$'))) {
        out = t.mid(1).toLongLong(&ok, 16);
        return ok && t.size() > 1 && t.at(1) != QLatin1Char('-') && t.at(1) != QLatin1Char('+');
    }
    out = t.toLongLong(&ok, 10);
    return ok;
}

// Answers false instead of raising, so callers can try other readings or choose their own error.
bool ParseFloat(QString t, double& out, QChar sep)
{
    t = t.trimmed();
    if (t.isEmpty())
        return false;
    // Only digits, the separator, exponent letters and signs pass, which keeps out words such as
    // "inf" and "nan" that QLocale would accept, and group separators too. With a comma as
    // separator, "1,5" is turned into "1.5" before the C locale reads it.
    for (QChar c : t) {
        if (!(c.isDigit() || c == sep || c == QLatin1Char('e') || c == QLatin1Char('E') ||
              c == QLatin1Char('+') || c == QLatin1Char('-')))
            return false;
    }
    if (sep != QLatin1Char('.')) {
        if (t.contains(QLatin1Char('.')))
            return false;
        t.replace(sep, QLatin1Char('.'));
    }
    bool ok = false;
    out = QLocale::c().toDouble(t, &ok);
    return ok;
}

// A string as a number for arithmetic and comparisons.
ScriptValue StringToNumber(const QString& s)
{
    // Integer is tried first so that whole numbers stay exact. Digits too long for 64 bits fail
    // there and come back as a Float.
    const QString t = s.trimmed();
    qint64 i = 0;
    if (ParseInt64(t, i))
        return ScriptValue(i);
    double d = 0;
    if (ParseFloat(t, d, gDecimalSeparator))
        return ScriptValue(d);
    ConvertError(ScriptValue::Type::String, "Double");
}

// The numeric form of an operand for arithmetic: Integer, Float or Date; Empty as 0.
ScriptValue Numeric(const ScriptValue& v)
{
    // True counts as -1, so True + 1 gives 0. Null and objects raise here, so callers that let
    // Null through must test for it first.
    switch (v.type()) {
    case ScriptValue::Type::Empty: return ScriptValue(qint64(0));
    case ScriptValue::Type::Integer:
    case ScriptValue::Type::Float:
    case ScriptValue::Type::Date: return v;
    case ScriptValue::Type::Boolean: return ScriptValue(qint64(v.rawBool() ? -1 : 0));
    case ScriptValue::Type::String: return StringToNumber(v.rawString());
    default: ConvertError(v.type(), "Double");
    }
}

double AsDouble(const ScriptValue& n)
{
    return n.type() == ScriptValue::Type::Integer ? double(n.rawInt()) : n.rawFloat();
}

enum class Op { Add, Sub, Mul };

ScriptValue Arith(Op op, const ScriptValue& a0, const ScriptValue& b0)
{
    if (a0.isNull() || b0.isNull())
        return ScriptValue::Null();
    // Two Empty operands stay Empty, while Empty + 5 is calculated as 0 + 5. This test must come
    // before Numeric, which turns Empty into 0.
    if (a0.isEmpty() && b0.isEmpty())
        return ScriptValue();
    const ScriptValue a = Numeric(a0), b = Numeric(b0);
    using T = ScriptValue::Type;
    if (a.type() == T::Integer && b.type() == T::Integer) {
        qint64 r = 0;
        bool over = false;
        switch (op) {
        case Op::Add: over = __builtin_add_overflow(a.rawInt(), b.rawInt(), &r); break;
        case Op::Sub: over = __builtin_sub_overflow(a.rawInt(), b.rawInt(), &r); break;
        case Op::Mul: over = __builtin_mul_overflow(a.rawInt(), b.rawInt(), &r); break;
        }
        // An Integer result that overflows is not wrapped; the calculation is repeated below in
        // doubles and gives a Float.
        if (!over)
            return ScriptValue(r);
    }
    const double x = AsDouble(a), y = AsDouble(b);
    double r = 0;
    switch (op) {
    case Op::Add: r = x + y; break;
    case Op::Sub: r = x - y; break;
    case Op::Mul: r = x * y; break;
    }
    const bool ad = a.type() == T::Date, bd = b.type() == T::Date;
    // A sum with a Date on either side is a Date. A Date minus a plain number stays a Date, but a
    // Date minus a Date is a Float difference: 45002.5 - 45000 gives 2.5. Products are Floats even
    // when a Date takes part.
    if (op == Op::Add && (ad || bd))
        return ScriptValue::Date(r);
    if (op == Op::Sub && ad && !bd)
        return ScriptValue::Date(r);
    return ScriptValue(r);
}

} // namespace

QString ScriptValue::typeName(Type t)
{
    switch (t) {
    case Type::Empty: return QStringLiteral("Empty");
    case Type::Null: return QStringLiteral("Null");
    case Type::Integer: return QStringLiteral("Integer");
    case Type::Float: return QStringLiteral("Double");
    case Type::String: return QStringLiteral("String");
    case Type::Date: return QStringLiteral("Date");
    case Type::Boolean: return QStringLiteral("Boolean");
    case Type::Object: return QStringLiteral("Dispatch");
    }
    return QString();
}

QString ScriptValue::toString() const
{
    switch (FType) {
    case Type::Empty:
    case Type::Null: return QString();
    case Type::Integer: return QString::number(FInt);
    case Type::Float: return ScriptFormat::FloatToStr(FFloat);
    case Type::String: return FStr;
    case Type::Date: return ScriptFormat::DateTimeToStr(FFloat);
    case Type::Boolean: return FBool ? QStringLiteral("True") : QStringLiteral("False");
    case Type::Object: return FObj.get() ? FObj.get()->GetName() : QString();
    }
    return QString();
}

// Fractions are rounded half to even, in strings too: with a point as separator, "2.5" gives 2.
// Null and objects raise.
qint64 ScriptValue::toInt() const
{
    switch (FType) {
    case Type::Empty: return 0;
    case Type::Integer: return FInt;
    case Type::Float:
    case Type::Date: return RoundEven(FFloat);
    case Type::Boolean: return FBool ? -1 : 0;
    case Type::String: {
        const ScriptValue n = StringToNumber(FStr);
        return n.type() == Type::Integer ? n.rawInt() : RoundEven(n.rawFloat());
    }
    default: ConvertError(FType, "Integer");
    }
}

double ScriptValue::toFloat() const
{
    switch (FType) {
    case Type::Empty: return 0;
    case Type::Integer: return double(FInt);
    case Type::Float:
    case Type::Date: return FFloat;
    case Type::Boolean: return FBool ? -1 : 0;
    case Type::String: return AsDouble(StringToNumber(FStr));
    default: ConvertError(FType, "Double");
    }
}

// Numbers are taken as the date value itself, without a range check. Unlike toInt and toFloat, a
// Boolean raises here, as do Null and objects.
TDateTime ScriptValue::toDate() const
{
    switch (FType) {
    case Type::Empty: return 0;
    case Type::Integer: return double(FInt);
    case Type::Float:
    case Type::Date: return FFloat;
    case Type::String:
        try {
            // The locale's short date and long time, as the Variant conversion reads dates.
            return StrToDateTimeFmt(FStr.trimmed(), QString());
        } catch (const EConvertError&) {
            // The parser's own exception is replaced, so callers meet the same EVariantError as
            // for other failed conversions.
            ConvertError(FType, "Date");
        }
    default: ConvertError(FType, "Date");
    }
}

bool ScriptValue::toBool() const
{
    switch (FType) {
    case Type::Empty: return false;
    case Type::Integer: return FInt != 0;
    case Type::Float:
    case Type::Date: return FFloat != 0;
    case Type::Boolean: return FBool;
    case Type::String: {
        // The two words are tried first, in any case, then the text is read as a number: "0" is
        // false and "$1F" is true. Text that is neither raises.
        const QString t = FStr.trimmed();
        if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
            return true;
        if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
            return false;
        qint64 i = 0;
        if (ParseInt64(t, i))
            return i != 0;
        double d = 0;
        if (ParseFloat(t, d, gDecimalSeparator))
            return d != 0;
        ConvertError(FType, "Boolean");
    }
    default: ConvertError(FType, "Boolean");
    }
}

// Strict equality without conversion: Integer 1 and Float 1.0 differ here, and so do Empty and
// Null, although Compare finds both pairs equal. Objects are equal only when they are the same
// object.
bool ScriptValue::operator==(const ScriptValue& o) const
{
    if (FType != o.FType)
        return false;
    switch (FType) {
    case Type::Empty:
    case Type::Null: return true;
    case Type::Integer: return FInt == o.FInt;
    case Type::Float:
    case Type::Date: return FFloat == o.FFloat;
    case Type::String: return FStr == o.FStr;
    case Type::Boolean: return FBool == o.FBool;
    case Type::Object: return FObj.get() == o.FObj.get();
    }
    return false;
}

// Releases the string and the object reference but leaves FType alone, so setting a matching type
// is up to the caller.
void ScriptValue::DropSharedParts()
{
    FStr = QString();
    FObj = TQAVWeak();
}

ScriptValue ScriptValue::Add(const ScriptValue& a, const ScriptValue& b)
{
    // Shortcut for the plain Integer case. On overflow it falls through to Arith, which answers
    // with a Float.
    if (a.FType == Type::Integer && b.FType == Type::Integer) {
        qint64 r;
        if (!__builtin_add_overflow(a.FInt, b.FInt, &r))
            return ScriptValue(r);
    }
    // A string on either side, or Null on the right, makes this a concatenation: 5 + "3" gives
    // "53", and 5 + Null gives the text "5". Null on the left of a number reaches Arith instead
    // and gives Null.
    if (a.isString() || b.isString() || b.isNull())
        return ScriptValue(a.toString() + b.toString());
    return Arith(Op::Add, a, b);
}

ScriptValue ScriptValue::Sub(const ScriptValue& a, const ScriptValue& b)
{
    if (a.FType == Type::Integer && b.FType == Type::Integer) {
        qint64 r;
        if (!__builtin_sub_overflow(a.FInt, b.FInt, &r))
            return ScriptValue(r);
    }
    // There is no text form of subtraction, so strings are read as numbers: "5" - 3 gives 2.
    return Arith(Op::Sub, a, b);
}
ScriptValue ScriptValue::Mul(const ScriptValue& a, const ScriptValue& b) { return Arith(Op::Mul, a, b); }

// The quotient is a Float even for whole operands, so 6 / 3 gives Float 2. Null on either side
// gives Null before any conversion or zero test, so Null / 0 does not raise.
ScriptValue ScriptValue::Div(const ScriptValue& a, const ScriptValue& b)
{
    if (a.isNull() || b.isNull())
        return Null();
    // The divisor is converted first, so when neither operand is a number the error names the type
    // of b. An Empty divisor counts as 0 and raises below.
    const double y = AsDouble(Numeric(b));
    const double x = AsDouble(Numeric(a));
    if (y == 0)
        throw EVariantError(QStringLiteral("Floating point division by zero"));
    return ScriptValue(x / y);
}

ScriptValue ScriptValue::Mod(const ScriptValue& a, const ScriptValue& b)
{
    if (a.isNull() || b.isNull())
        return Null();
    // Fractions are rounded half to even before the division, so 7.5 Mod 4 works on 8 and gives 0.
    // The result takes the sign of the dividend: -7 Mod 3 gives -1.
    const qint64 x = a.toInt(), y = b.toInt();
    if (y == 0)
        throw EVariantError(QStringLiteral("Division by zero"));
    // The remainder by -1 is 0 for any x, and answering it here avoids the overflow of the
    // smallest qint64 divided by -1, which is undefined in C++.
    if (y == -1)
        return ScriptValue(qint64(0));
    return ScriptValue(x % y);
}

ScriptValue ScriptValue::Pow(const ScriptValue& a, const ScriptValue& b)
{
    if (a.isNull() || b.isNull())
        return Null();
    // The result is a Float even for whole operands: 2 to the power 3 gives Float 8.
    return ScriptValue(std::pow(a.toFloat(), b.toFloat()));
}

ScriptValue ScriptValue::Neg(const ScriptValue& a)
{
    if (a.isNull())
        return Null();
    // Numeric settles the type first: Empty negates to Integer 0, True to 1, and the string "5" to
    // -5.
    const ScriptValue n = Numeric(a);
    switch (n.type()) {
    case Type::Integer:
        // The smallest qint64 has no positive counterpart, so its negation is given as a Float.
        if (n.rawInt() == std::numeric_limits<qint64>::min())
            return ScriptValue(-double(n.rawInt()));
        return ScriptValue(-n.rawInt());
    case Type::Date: return Date(-n.rawFloat());
    default: return ScriptValue(-n.rawFloat());
    }
}

// Orders two values as -1, 0 or 1, converting where the types differ. The order of the steps
// matters: Empty and Null are settled first, then string pairs and objects, and only what remains
// is compared as numbers.
int ScriptValue::Compare(const ScriptValue& a0, const ScriptValue& b0)
{
    if (a0.FType == Type::Integer && b0.FType == Type::Integer)
        return a0.FInt < b0.FInt ? -1 : (a0.FInt > b0.FInt ? 1 : 0);
    ScriptValue a = a0, b = b0;
    // The language's adjustment: Empty/Null against a number or a string.
    auto adjust = [](ScriptValue& side, const ScriptValue& other) {
        if (!side.isEmptyOrNull() || other.type() == side.type())
            return;
        if (other.isNumeric() || other.type() == Type::Date)
            side = ScriptValue(qint64(0));
        else if (other.isString())
            side = ScriptValue(QString());
    };
    // Both calls look at the original values, so replacing one side cannot influence the other.
    // Empty against 5 becomes 0 against 5 and gives -1.
    adjust(a, b0);
    adjust(b, a0);
    if (a.isEmptyOrNull() || b.isEmptyOrNull()) {
        // Null and Empty equal each other and stand below everything else.
        if (a.isEmptyOrNull() && b.isEmptyOrNull())
            return 0;
        return a.isEmptyOrNull() ? -1 : 1;
    }
    // Two strings are compared as text, case-sensitively, so "10" stands below "9". A string
    // against a number goes on to Numeric instead, where "10" stands above 9.
    if (a.isString() && b.isString()) {
        const int c = a.rawString().compare(b.rawString(), Qt::CaseSensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Objects compare by identity; their order says nothing about their content. An object against
    // a number or string raises, while Empty and Null were already placed below it.
    if (a.type() == Type::Object || b.type() == Type::Object) {
        if (a.type() == b.type())
            return a.rawObject() == b.rawObject() ? 0 : (a.rawObject() < b.rawObject() ? -1 : 1);
        ConvertError(a.type() == Type::Object ? a.type() : b.type(), "Double");
    }
    const ScriptValue x = Numeric(a), y = Numeric(b);
    if (x.type() == Type::Integer && y.type() == Type::Integer)
        return x.rawInt() < y.rawInt() ? -1 : (x.rawInt() > y.rawInt() ? 1 : 0);
    const double dx = AsDouble(x), dy = AsDouble(y);
    return dx < dy ? -1 : (dx > dy ? 1 : 0);
}

// Reads a number without raising; on false, out is left unchanged. Integers are limited to 32 bits
// here, unlike in StringToNumber.
bool ScriptValue::ParseNumber(const QString& text, ScriptValue& out, QChar sep)
{
    bool ok = false;
    if (text.startsWith(QLatin1Char('$'))) {
        const QString h = text.mid(1);
        const qint64 v = h.toLongLong(&ok, 16);
        // Hex digits up to $FFFFFFFF are reinterpreted as a signed 32-bit number: $7FFFFFFF gives
        // 2147483647 and $FFFFFFFF gives -1. Anything larger ends in false, since ParseFloat
        // refuses the $ sign.
        if (ok && !h.isEmpty() && h.at(0).isLetterOrNumber() && v <= 0xFFFFFFFFLL) {
            out = ScriptValue(qint64(qint32(quint32(v))));
            return true;
        }
    } else {
        // A decimal outside the int range, such as 3000000000, fails here and becomes a Float
        // below.
        const int v = text.toInt(&ok, 10);
        if (ok) {
            out = ScriptValue(qint64(v));
            return true;
        }
    }
    double d = 0;
    if (ParseFloat(text, d, sep)) {
        out = ScriptValue(d);
        return true;
    }
    return false;
}

// ---- formatting ----

QChar ScriptFormat::DecimalSeparator() { return gDecimalSeparator; }
void ScriptFormat::SetDecimalSeparator(QChar c) { gDecimalSeparator = c; }

QString ScriptFormat::FloatToStr(double v)
{
    if (std::isnan(v))
        return QStringLiteral("NAN");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 prints as 0.3.
    QString s = QString::number(v, 'g', 15);
    const int e = s.indexOf(QLatin1Char('e'));
    if (e >= 0) {
        // 1e+20 -> 1E20, 1e-05 -> 1E-5
        QString mant = s.left(e);
        QString exp = s.mid(e + 1);
        bool neg = exp.startsWith(QLatin1Char('-'));
        if (exp.startsWith(QLatin1Char('+')) || neg)
            exp.remove(0, 1);
        // Stops at the last digit, so the exponent never becomes empty.
        while (exp.size() > 1 && exp.startsWith(QLatin1Char('0')))
            exp.remove(0, 1);
        s = mant + QLatin1Char('E') + (neg ? QStringLiteral("-") : QString()) + exp;
    }
    // Done last, because the steps above work on the point that QString::number writes. ParseFloat
    // reads the result back under the same separator.
    if (gDecimalSeparator != QLatin1Char('.'))
        s.replace(QLatin1Char('.'), gDecimalSeparator);
    return s;
}

// The calendar and clock fields are taken as they stand, without time-zone conversion, down to the
// millisecond.
TDateTime ScriptFormat::FromQDateTime(const QDateTime& dt)
{
    const QDate d = dt.date();
    const QTime t = dt.time();
    return EncodeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec());
}

QDateTime ScriptFormat::ToQDateTime(TDateTime d)
{
    int y = 0, mo = 0, day = 0, h = 0, mi = 0, s = 0, ms = 0;
    DecodeDateTime(d, y, mo, day, h, mi, s, ms);
    // Without a time specification, the QDateTime is in local time.
    return QDateTime(QDate(y, mo, day), QTime(h, mi, s, ms));
}

QString ScriptFormat::DateTimeToStr(TDateTime d)
{
    // Values that are not finite or lie beyond this limit skip date formatting and print as plain
    // numbers, so 3000000 gives "3000000".
    if (!std::isfinite(d) || std::fabs(d) > 2.9e6)
        return FloatToStr(d);
    // "c": the short date, and the long time when there is one.
    return FormatDateTime(QStringLiteral("c"), d);
}

} // namespace qav
