#pragma once
// Shared vocabulary of the data layer: field type codes, the database error, Null, and the
// conversions of values between the engines and Qt.
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <stdexcept>

namespace qav {

// Field type codes (the ordinals the scripts and stored texts use).
enum TFieldType : int {
    ftUnknown = 0, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
    ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
    ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString,
    ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant,
    ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd
};
constexpr int kFieldTypeCount = 38;
// "ftUnknown" .. "ftFMTBcd"; other numbers give "Hz." and the number.
QString fieldTypeName(int type);

bool isStringType(int type);   // string, fixed char, wide string, memo, fmt memo
bool isBlobType(int type);     // blob, memo, graphic, fmt memo, typed binary, ora blob/clob
bool isIntegerType(int type);  // smallint, integer, word, autoinc, large integer
bool isFloatType(int type);    // float, currency, BCD, FMT BCD
bool isDateType(int type);     // date, time, date-time, timestamp

// Database errors: the engine's (or the layer's) message and the statement that failed.
class DbError : public std::runtime_error {
public:
    enum Kind { General, ConnectionLost, NotFound };
    explicit DbError(const QString& message, const QString& statement = QString(), Kind kind = General);
    QString message() const { return m_message; }
    QString statement() const { return m_statement; }
    Kind kind() const { return m_kind; }

private:
    QString m_message, m_statement;
    Kind m_kind;
};

// Null and Unassigned: QVariant() is Unassigned (Empty); dbNull() is the database Null.
QVariant dbNull();
inline bool isNull(const QVariant& v) { return !v.isValid() || v.isNull(); }
inline bool isUnassigned(const QVariant& v) { return !v.isValid(); }

// Date-time text as SQLite stores it: "yyyy-MM-dd HH:mm:ss" (".zzz" when there are ms).
QString dateTimeToIso(const QDateTime& dt);
// Reads ISO-8601 date or date-time text (blank or "T" between); invalid when it is none.
QDateTime isoToDateTime(const QString& text);

// Value conversions shared by fields and parameters; throw DbError on text that does not
// convert ("'x' is not a valid integer value").
QString variantToText(const QVariant& v);
// Whether a whole number (already rounded) converts to qint64: false for NaN, the
// infinities and what lies beyond the 64-bit range.
inline bool fitsInt64(double whole) { return whole >= -9223372036854775808.0 && whole < 9223372036854775808.0; }
// Rounded half to even; a DbError for a value no 64-bit integer holds.
qint64 doubleToInt(double value);
qint64 variantToInt(const QVariant& v);
double variantToFloat(const QVariant& v);
bool variantToBool(const QVariant& v);
QDateTime variantToDateTime(const QVariant& v);
// The value in the form a field of the type holds (QString, qint64, double, bool, QDateTime,
// QByteArray); Null stays Null.
QVariant coerceToFieldType(const QVariant& v, int type);
// The same for a value the caller gives up: one already in the field's form is moved, not copied.
QVariant coerceToFieldType(QVariant&& v, int type);
// The QMetaType id of the values a field of the type keeps as they are (other values are
// converted); 0 when every value is converted, -1 when none is.
int fieldTypeForm(int type);
// Jet's Format patterns: dates (yyyy yy mm m dd d hh h nn n ss s, "quoted" text) and numbers
// (0 # , . %); used by the Jet functions and by fields' display formats.
QString formatDatePattern(const QDateTime& dt, const QString& pattern);
QString formatNumberPattern(double v, const QString& pattern);
// The field type a plain value suggests (for parameters whose type is unknown).
int fieldTypeOfVariant(const QVariant& v);

} // namespace qav
