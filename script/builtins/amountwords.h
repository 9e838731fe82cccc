#pragma once
// Amounts written out in Russian words, as invoices print them next to the digits.
#include <QString>

namespace qav {

// Writes the whole number held in text (decimal digits, surrounding blanks and control
// characters ignored) in words: first letter upper case, every word followed by one blank,
// no currency names. "0" gives "Ноль ". When the result would be blank ("", "00") words is
// left as it was.
// Raises EConvertError for a character that is no decimal digit, and for more than
// 15 digits: there is no name for the groups above the trillions.
void AmountInWords(const QString& text, QString& words);

} // namespace qav
