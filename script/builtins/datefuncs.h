#pragma once
// Dates and times of the script's date built-ins. Values are date-times as the script value
// holds them: days since 30 December 1899, the time of day as the fraction.
#include "core/formatsettings.h"

#include <QString>

namespace qav {

double DateToday();   // today, time 0
double TimeOfDay();   // the current time of day (date part 0)

// Texts read by the short date format's order of day, month and year and the settings'
// separators, as a user types them: "5.3.2007", "05.03.07", "5.3" (this year); times
// "14:30", "14:30:15", "2:30:15,500" (milliseconds behind the decimal separator), with an
// optional AM/PM designator. Two-digit years fall into the 100 years that end 50 years
// after this year. Raise EConvertError when the text does not fit.
double StrToDate(const QString& text, const FormatSettings& settings = formatSettings());
double StrToTime(const QString& text, const FormatSettings& settings = formatSettings());
double StrToDateTime(const QString& text, const FormatSettings& settings = formatSettings());

// The decimal separator of the script's number texts (ScriptFormat's).
QChar DecimalSeparator();

} // namespace qav
