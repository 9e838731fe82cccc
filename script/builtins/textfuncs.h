#pragma once
// The text and number routines behind the script's string built-ins, over plain QString and
// double, so that they can be used and tested without an interpreter.
#include <QString>

namespace qav {

// Blanks and control characters (every character up to the space).
QString StrTrimLeft(const QString& s);
QString StrTrimRight(const QString& s);
QString StrTrim(const QString& s);

// Character by character (Cyrillic included), so the length never changes.
QString StrUpperCase(const QString& s);
QString StrLowerCase(const QString& s);

// The part of s from the 1-based position from (below 1 counts as 1) with at most count
// characters; a negative count means the rest.
QString SubStr(const QString& s, qint64 from = 1, qint64 count = -1);

// The 1-based position, counted from the start of s, of the first sub inside the part of s
// that starts at from with at most count characters (negative: the rest); 0 when not found
// or when sub is empty. Case-sensitive.
qint64 StrPos(const QString& s, const QString& sub, qint64 from = 1, qint64 count = -1);

// The first (or every) occurrence of oldText replaced; an empty oldText changes nothing.
QString StrReplace(const QString& s, const QString& oldText, const QString& newText,
                   bool all = false, bool ignoreCase = false);

// The character whose code is the low byte of code taken as a 16-bit integer.
QString StrChr(qint64 code);

// x in fixed notation with decimals digits after '.', right-aligned in at least width
// characters. Ties of the decimal text round away from zero (0.125 gives 0.13).
QString StrFixed(double x, int width = 0, int decimals = 0);

// Whole numbers: the nearest one, halves to the even neighbour (2.5 gives 2, 3.5 gives 4).
// RoundTo32 keeps the low 32 bits of a result beyond the 32-bit range.
// Both raise EConvertError for NaN and infinities.
qint32 RoundTo32(double x);
// round(x * m) / m with m = 10 to the power digits, truncated to a whole number; digits > 0.
double RoundToDigits(double x, int digits);

// Milliseconds since the system started, wrapping at 32 bits.
quint32 TickCount();

} // namespace qav
