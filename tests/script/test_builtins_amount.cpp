// Amounts in words: the fixed cases, and a reference run against Debian's num2words (Russian),
// which writes the same words without the capital first letter and the trailing blank.
#include "script/builtins/amountwords.h"

#include "core/formatsettings.h"

#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

using namespace qav;

namespace {

// The preset text separates an output left alone from one that was set to an empty string.
QString words(const QString& text)
{
    QString w = QStringLiteral("<unchanged>");
    AmountInWords(text, w);
    return w;
}

// Both strings are UTF-8 and are decoded with fromUtf8 where they are compared.
struct AmountCase {
    const char* text;
    const char* words;
};

// The rows cover gender (одна тысяча, but один миллион), the three plural forms, the teens, and
// groups of zeros that are left out: 1000001000 names no millions. Blanks around the number and
// leading zeros are ignored, but of the inputs made only of zeros just a single "0" gives a word;
// "00", "000" and empty text leave the output untouched.
const AmountCase kCases[] = {
    {"21", "Двадцать один "},
    {"1001", "Одна тысяча один "},
    {"11000", "Одиннадцать тысяч "},
    {"2000000", "Два миллиона "},
    {"10", "Десять "},
    {"105", "Сто пять "},
    {"0", "Ноль "},
    {"1000000", "Один миллион "},
    {"5000", "Пять тысяч "},
    {"3000", "Три тысячи "},
    {"2002", "Две тысячи два "},
    {"21000", "Двадцать одна тысяча "},
    {"12000", "Двенадцать тысяч "},
    {"1000001000", "Один миллиард одна тысяча "},
    {" \t 7\r\n", "Семь "},
    {"007", "Семь "},
    {"999999999999999",
     "Девятьсот девяносто девять триллионов девятьсот девяносто девять миллиардов "
     "девятьсот девяносто девять миллионов девятьсот девяносто девять тысяч "
     "девятьсот девяносто девять "},
    {"00", "<unchanged>"},
    {"", "<unchanged>"},
    {"000", "<unchanged>"},
};

} // namespace

TEST(BuiltinsAmount, Cases)
{
    for (const AmountCase& c : kCases)
        EXPECT_EQ(words(QString::fromUtf8(c.text)), QString::fromUtf8(c.words)) << c.text;
}

// The limit counts digits, not value: "0000000000000001" is only 1 but has sixteen digits, so it
// is refused. A blank inside the number is refused too, unlike the blanks around it.
TEST(BuiltinsAmount, RefusesNonDigitsAndOverFifteenDigits)
{
    for (const char* bad : {"1.5", "-5", "+5", "12a", "1 000", "1000000000000000", "0000000000000001"}) {
        // Shows that the output is not touched before the exception is thrown.
        QString w = QStringLiteral("kept");
        EXPECT_THROW(AmountInWords(QString::fromLatin1(bad), w), EConvertError) << bad;
        EXPECT_EQ(w, QStringLiteral("kept")) << bad;
    }
}

// The reference: num2words over every number below 3000, each power of ten and its
// neighbours, and a fixed pseudo-random spread over 1 to 15 digits.
TEST(BuiltinsAmount, MatchesNum2WordsReference)
{
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!QFileInfo(python).isExecutable())
        GTEST_SKIP() << "no /usr/bin/python3 for the num2words reference";
    // Exit code 77 reports the missing module, so that it can be told from a real script error. At
    // k = 15 only p - 1 is taken, because 10^15 already has sixteen digits and would throw.
    const char* script = R"PY(
import random, sys
try:
    from num2words import num2words
except ImportError:
    sys.exit(77)
nums = list(range(0, 3000))
for k in range(1, 16):
    p = 10 ** k
    nums += [p - 1, p, p + 1] if k < 15 else [p - 1]
rnd = random.Random(20261218)
for k in range(1, 16):
    nums += [rnd.randrange(10 ** (k - 1), 10 ** k) for _ in range(400)]
for n in nums:
    sys.stdout.write("%d\t%s\n" % (n, num2words(n, lang="ru")))
)PY";
    QProcess p;
    p.start(python, {QStringLiteral("-c"), QString::fromUtf8(script)});
    // The default wait of 30 seconds is raised to two minutes; the call also returns false if the
    // process could not start.
    ASSERT_TRUE(p.waitForFinished(120000));
    if (p.exitCode() == 77)
        GTEST_SKIP() << "python3-num2words is not installed";
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The script writes 3000 + 43 + 6000 = 9043 lines; the bound catches output that was cut
    // short, which would otherwise pass with few comparisons.
    ASSERT_GT(lines.size(), 8000);
    int mismatches = 0;
    for (const QString& line : lines) {
        const QString number = line.section(QLatin1Char('\t'), 0, 0);
        // For 21 the reference "двадцать один" becomes "Двадцать один " before the comparison.
        QString ref = line.section(QLatin1Char('\t'), 1);
        // Only the routine's own form differs: a capital first letter and a trailing blank.
        ref[0] = ref[0].toUpper();
        ref += QLatin1Char(' ');
        const QString got = words(number);
        // The counter rises only on a difference, and only the first ten are printed; the check
        // after the loop gives the full number.
        if (got != ref && ++mismatches <= 10)
            ADD_FAILURE() << number.toStdString() << ": " << got.toStdString() << " / " << ref.toStdString();
    }
    EXPECT_EQ(mismatches, 0);
}
