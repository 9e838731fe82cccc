// The string and number routines of the built-ins, without the interpreter.
#include "script/builtins/datefuncs.h"
#include "script/builtins/dialogs.h"
#include "script/builtins/textfuncs.h"

#include <QDate>
#include <gtest/gtest.h>

#include <cmath>

using namespace qav;

TEST(BuiltinsText, TrimSubstrPos)
{
    // Trimming takes the control character \x01 along with blanks, tabs and line ends, but only at
    // the ends: the blank between ab and c stays.
    const QString s = QStringLiteral(" \t\x01 ab c\r\n ");
    EXPECT_EQ(StrTrim(s), QStringLiteral("ab c"));
    EXPECT_EQ(StrTrimLeft(s), QStringLiteral("ab c\r\n "));
    EXPECT_EQ(StrTrimRight(s), QStringLiteral(" \t\x01 ab c"));

    // Positions count from 1. A start below 1 is moved to 1 without using up the count, so -7 with
    // 2 gives AB. A count of -1 means up to the end, and one that is too large stops there.
    struct { const char* s; qint64 from, count; const char* r; } subs[] = {
        {"ABCDEF", 2, 3, "BCD"}, {"ABC", 0, -1, "ABC"}, {"ABC", 5, -1, ""}, {"ABC", -7, 2, "AB"},
        {"ABC", 2, 0, ""}, {"ABC", 3, 99, "C"}, {"", 1, -1, ""},
    };
    for (auto& c : subs)
        EXPECT_EQ(SubStr(QString::fromLatin1(c.s), c.from, c.count), QString::fromLatin1(c.r)) << c.s << c.from;

    // The count is the length of the stretch searched, and the match must fit in it: from 4, two
    // characters miss the C at 6 and three reach it. The result is a position in the whole text, 0
    // when nothing is found.
    struct { const char* s; const char* sub; qint64 from, count, r; } pos[] = {
        {"ABCABC", "C", 4, -1, 6}, {"ABC", "X", 1, -1, 0}, {"ABC", "", 1, -1, 0}, {"ABCABC", "C", 1, -1, 3},
        {"ABCABC", "C", 4, 2, 0}, {"ABCABC", "C", 4, 3, 6}, {"ABCABC", "c", 1, -1, 0}, {"ABC", "A", 0, -1, 1},
        {"ABC", "A", 9, -1, 0},
    };
    for (auto& c : pos)
        EXPECT_EQ(StrPos(QString::fromLatin1(c.s), QString::fromLatin1(c.sub), c.from, c.count), c.r)
            << c.s << " " << c.sub << " " << c.from << " " << c.count;
}

// The fourth argument replaces every match and the fifth ignores case; by default only the first
// exact match is replaced.
TEST(BuiltinsText, ReplaceCaseChr)
{
    EXPECT_EQ(StrReplace(QStringLiteral("aXaX"), QStringLiteral("x"), QStringLiteral("y"), true, true), QStringLiteral("ayay"));
    EXPECT_EQ(StrReplace(QStringLiteral("aXaX"), QStringLiteral("X"), QStringLiteral("y")), QStringLiteral("ayaX"));
    EXPECT_EQ(StrReplace(QStringLiteral("aXaX"), QStringLiteral("x"), QStringLiteral("y"), true), QStringLiteral("aXaX"));
    // An empty search text changes nothing, even when all matches are asked for.
    EXPECT_EQ(StrReplace(QStringLiteral("ab"), QString(), QStringLiteral("y"), true), QStringLiteral("ab"));
    EXPECT_EQ(StrReplace(QStringLiteral("Привет"), QStringLiteral("ПРИ"), QStringLiteral("-"), false, true), QStringLiteral("-вет"));
    // The ß stays as it is, so a text does not grow as it would if ß became SS.
    EXPECT_EQ(StrUpperCase(QStringLiteral("абв straße")), QStringLiteral("АБВ STRAßE"));
    EXPECT_EQ(StrLowerCase(QStringLiteral("АБВ ABC")), QStringLiteral("абв abc"));
    EXPECT_EQ(StrChr(65), QStringLiteral("A"));
    EXPECT_EQ(StrChr(127), QString(QChar(127)));
    EXPECT_EQ(StrChr(0x141), QStringLiteral("A"));   // the low byte only
    EXPECT_EQ(StrChr(65536 + 66), QStringLiteral("B")); // through a 16-bit integer
}

TEST(BuiltinsText, FixedNotation)
{
    // Halves go up here, 2.5 to 3 and 0.125 to 0.13, unlike in RoundTo32. The width pads on the
    // left and does not cut a longer number, negative digits count as 0, and a value that rounds
    // to zero loses its minus.
    struct { double x; int w, d; const char* r; } cases[] = {
        {3.14159, 8, 2, "    3.14"}, {3.14159, 0, 0, "3"}, {2.5, 0, 0, "3"}, {0.125, 0, 2, "0.13"},
        {-1.5, 6, 1, "  -1.5"}, {1234567.891, 3, 2, "1234567.89"}, {-0.001, 0, 2, "0.00"}, {42, 0, -3, "42"},
    };
    for (auto& c : cases)
        EXPECT_EQ(StrFixed(c.x, c.w, c.d), QString::fromLatin1(c.r)) << c.x;
    EXPECT_THROW(StrFixed(NAN), EConvertError);
}

TEST(BuiltinsText, RoundHalvesToEven)
{
    // Results outside 32 bits keep their low 32: 4294967297 is 2^32 + 1 and gives 1. The 1e20 row
    // works out the same remainder with fmod.
    struct { double x; qint32 r; } whole[] = {
        {2.5, 2}, {3.5, 4}, {-2.5, -2}, {0.5, 0}, {1.5, 2}, {2.4999, 2}, {-0.6, -1},
        {2147483648.0, INT32_MIN}, {4294967297.0, 1}, {-4294967297.0, -1}, {1e20, qint32(quint32(std::fmod(1e20, 4294967296.0)))},
    };
    for (auto& c : whole)
        EXPECT_EQ(RoundTo32(c.x), c.r) << c.x;
    EXPECT_DOUBLE_EQ(RoundToDigits(1.25, 1), 1.2);
    EXPECT_DOUBLE_EQ(RoundToDigits(1.35, 1), 1.4);
    EXPECT_DOUBLE_EQ(RoundToDigits(3.14159, 2), 3.14);
    // 1.005 is 1.00499999999999989... in binary: float arithmetic decides.
    EXPECT_DOUBLE_EQ(RoundToDigits(1.005, 2), std::nearbyint(1.005 * 100) / 100);
    // Infinity has no low bits to keep, so it raises an error instead of wrapping.
    EXPECT_THROW(RoundTo32(INFINITY), EConvertError);
}

TEST(BuiltinsText, MessageBoxNamesAndColours)
{
    EXPECT_EQ(MessageBoxFlagsFromName(QStringLiteral("mb_yesno")), 4);
    EXPECT_EQ(MessageBoxFlagsFromName(QStringLiteral("MB_ICONQUESTION")), 32);
    EXPECT_EQ(MessageBoxFlagsFromName(QStringLiteral("MB_ICONINFORMATION")), 64);
    EXPECT_EQ(MessageBoxFlagsFromName(QStringLiteral("MB_FOO")), -1);
    EXPECT_EQ(MessageBoxResultName(6), QStringLiteral("IDYES"));
    EXPECT_EQ(MessageBoxResultName(1), QStringLiteral("IDOK"));
    EXPECT_EQ(MessageBoxResultName(7), QStringLiteral("IDNO"));
    EXPECT_EQ(MessageBoxResultName(0), QStringLiteral("ERROR"));
    EXPECT_EQ(MessageBoxResultName(8), QStringLiteral("ERROR"));

    // The second argument is the default. It is returned for an empty text only; an unknown name
    // raises an error.
    EXPECT_EQ(ColorFromName(QStringLiteral("clRed"), 5), 0x0000FF);
    EXPECT_EQ(ColorFromName(QStringLiteral("CLBTNFACE"), 5), int(0xFF00000F));
    EXPECT_EQ(ColorFromName(QString(), 5), 5);
    EXPECT_EQ(ColorFromName(QStringLiteral("$00FF00"), 5), 0x00FF00);
    EXPECT_EQ(ColorFromName(QStringLiteral("255"), 5), 255);
    // The same colour as clBtnFace, written as a signed number: 0xFF00000F is 15 - 16777216 =
    // -16777201.
    EXPECT_EQ(ColorFromName(QStringLiteral("-16777201"), 5), int(0xFF00000F));
    EXPECT_THROW(ColorFromName(QStringLiteral("clNoSuch"), 5), EConvertError);
}

TEST(BuiltinsDates, LenientDateAndTimeTexts)
{
    const int year = QDate::currentDate().year();
    struct { const char* text; int y, m, d; } dates[] = {
        {"05.03.2007", 2007, 3, 5}, {"5.3.2007", 2007, 3, 5}, {" 5 . 3 . 2007 ", 2007, 3, 5},
        {"29.02.2024", 2024, 2, 29},
    };
    for (auto& c : dates)
        EXPECT_DOUBLE_EQ(StrToDate(QString::fromLatin1(c.text)), EncodeDateTime(c.y, c.m, c.d)) << c.text;
    EXPECT_DOUBLE_EQ(StrToDate(QStringLiteral("5.3")), EncodeDateTime(year, 3, 5));
    // Two-digit years: the hundred years that end fifty years after this one.
    const int base = year - 50;
    // If the year is 2024, base is 1974: 7 first becomes 1907, which is below base, so 2007; 99
    // becomes 1999 and stays.
    auto expand = [&](int yy) { int y = yy + base / 100 * 100; return y < base ? y + 100 : y; };
    EXPECT_DOUBLE_EQ(StrToDate(QStringLiteral("05.03.07")), EncodeDateTime(expand(7), 3, 5));
    EXPECT_DOUBLE_EQ(StrToDate(QStringLiteral("05.03.99")), EncodeDateTime(expand(99), 3, 5));
    for (const char* bad : {"", "5", "31.02.2007", "05/03/2007", "05.03.2007x", "a.b.c", "05.03.2007 10:00"})
        EXPECT_THROW(StrToDate(QString::fromLatin1(bad)), EConvertError) << bad;

    double t = 0;
    TryEncodeTime(14, 30, 0, 0, t);
    EXPECT_DOUBLE_EQ(StrToTime(QStringLiteral("14:30")), t);
    TryEncodeTime(14, 30, 15, 500, t);
    EXPECT_DOUBLE_EQ(StrToTime(QStringLiteral("14:30:15.500")), t);
    TryEncodeTime(14, 0, 0, 0, t);
    EXPECT_DOUBLE_EQ(StrToTime(QStringLiteral("2 PM")), t);
    EXPECT_DOUBLE_EQ(StrToTime(QStringLiteral("14")), t);
    // 13 is refused with PM although 14 alone is a valid hour, and a colon with nothing after it
    // is refused too.
    for (const char* bad : {"", "25:00", "14:61", "13 PM", "x", "14:30:"})
        EXPECT_THROW(StrToTime(QString::fromLatin1(bad)), EConvertError) << bad;

    EXPECT_DOUBLE_EQ(StrToDateTime(QStringLiteral("05.03.2007 14:30")), EncodeDateTime(2007, 3, 5, 14, 30));
    EXPECT_DOUBLE_EQ(StrToDateTime(QStringLiteral("05.03.2007")), EncodeDateTime(2007, 3, 5));
    TryEncodeTime(14, 30, 0, 0, t);
    EXPECT_DOUBLE_EQ(StrToDateTime(QStringLiteral("14:30")), t);
    // Day 0 is 30.12.1899. Before it the time is counted away from zero, so day -1 with a quarter
    // of a day is -1.25 and not -0.75.
    EXPECT_DOUBLE_EQ(StrToDateTime(QStringLiteral("29.12.1899 06:00")), -1.25);
    EXPECT_THROW(StrToDateTime(QStringLiteral("05.03.2007 x")), EConvertError);
}

TEST(BuiltinsDates, TodayAndTime)
{
    // Read before now, so today cannot be the later one even if midnight passes in between.
    const double today = DateToday();
    EXPECT_EQ(today, std::floor(today));
    const double now = NowDateTime();
    EXPECT_LE(today, now);
    // If midnight falls between the two calls, the difference is a little over one day; 1e-6 of a
    // day, about 0.09 seconds, allows for that.
    EXPECT_LT(now - today, 1.0 + 1e-6);
    const double t = TimeOfDay();
    EXPECT_GE(t, 0.0);
    EXPECT_LT(t, 1.0);
}
