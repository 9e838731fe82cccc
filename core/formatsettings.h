#pragma once
// The date and time conventions that the client's texts use: formats, separators, day and
// month names. The client was written for a Russian workstation; its defaults are those,
// fixed here instead of being taken from the machine's locale, so that a date text reads the
// same on every workstation. Tests may replace the current settings.
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace qav {

struct FormatSettings {
    // Formats use the class library's letters: d day, m month, y year, h hour, n minute,
    // s second, z millisecond, "/" and ":" the separators below, quoted texts literally.
    QString ShortDateFormat;
    QString LongDateFormat;
    QString ShortTimeFormat;
    QString LongTimeFormat;
    QChar DateSeparator;
    QChar TimeSeparator;
    QString TimeAMString;   // empty: the 24-hour clock has no designators
    QString TimePMString;
    QStringList ShortDayNames;   // 7 names, Sunday first
    QStringList LongDayNames;
    QStringList ShortMonthNames; // 12 names, January first
    QStringList LongMonthNames;

    static FormatSettings russian();
};

// The settings in force. Starts as FormatSettings::russian().
const FormatSettings& formatSettings();
// Replaces the settings in force; answers the previous ones (tests put them back).
FormatSettings setFormatSettings(const FormatSettings& settings);

// The system's conversion error (bad number or date texts).
class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// Date-time values count days from 30 December 1899 (the fraction is the time of day), as
// the script value's date does. Before that day the time is counted back from the date.
bool TryEncodeDate(int year, int month, int day, double& result);
bool TryEncodeTime(int hour, int minute, int second, int msec, double& result);
double EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                      int msec = 0); // raises EConvertError for values the calendar refuses
void DecodeDateTime(double value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& msec);
double NowDateTime();

// Writes a date-time with a format in the class library's letters (see FormatSettings):
// c, d..dddddd, m..mmmm, yy, yyyy, h, hh, n, nn, s, ss, z, zzz, t, tt, am/pm, a/p, ampm,
// "/" ":" and quoted literals; any other character is copied.
QString FormatDateTime(const QString& format, double value,
                       const FormatSettings& settings = formatSettings());

} // namespace qav
