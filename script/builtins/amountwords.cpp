/*
 * Spells a digit string in Russian by walking from the last digit to the first and putting each
 * word in front of the result. During the walk p is the place within a group of three digits, g is
 * the group, and needName says that the group's name is still due. The output is assigned only at
 * the end, so an error leaves the caller's text untouched.
 */
#include "script/builtins/amountwords.h"

#include "core/formatsettings.h"

#include <QStringList>

namespace qav {

namespace {

// Each table is a comma-separated list ending in a comma; every word keeps one blank.
QStringList wordTable(const char* text)
{
    // SkipEmptyParts drops the piece behind the closing comma, which would otherwise become a word
    // of one blank.
    QStringList words = QString::fromUtf8(text).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString& w : words)
        w += QLatin1Char(' ');
    return words;
}

struct Tables {
    QStringList units = wordTable("один,два,три,четыре,пять,шесть,семь,восемь,девять,");
    QStringList tens = wordTable("десять,двадцать,тридцать,сорок,пятьдесят,шестьдесят,семьдесят,"
                                 "восемьдесят,девяносто,");
    QStringList hundreds = wordTable("сто,двести,триста,четыреста,пятьсот,шестьсот,семьсот,"
                                     "восемьсот,девятьсот,");
    QStringList teens = wordTable("одиннадцать,двенадцать,тринадцать,четырнадцать,пятнадцать,"
                                  "шестнадцать,семнадцать,восемнадцать,девятнадцать,");
    // Group names by group index 1..4, forms 1, 2, 3 at indexes 0, 1, 2.
    QStringList groups[5] = {{},
                             wordTable("тысяча,тысяч,тысячи,"),
                             wordTable("миллион,миллионов,миллиона,"),
                             wordTable("миллиард,миллиардов,миллиарда,"),
                             wordTable("триллион,триллионов,триллиона,")};
    QString zero = wordTable("ноль,").value(0);
    QString femOne = wordTable("одна,").value(0);
    QString femTwo = wordTable("две,").value(0);
};

const Tables& tables()
{
    // Built on the first call and shared afterwards; the language makes this initialisation
    // thread-safe.
    static const Tables t;
    return t;
}

// Five groups of three digits, matching the group indexes 0 to 4 in Tables.
constexpr int kMaxDigits = 15;

QString trimControls(const QString& s)
{
    int b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 32)
        ++b;
    while (e > b && s[e - 1].unicode() <= 32)
        --e;
    return s.mid(b, e - b);
}

int digitOf(const QString& s, int i)
{
    const QChar c = s[i];
    if (c < QLatin1Char('0') || c > QLatin1Char('9'))
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(c));
    return c.unicode() - '0';
}

} // namespace

void AmountInWords(const QString& text, QString& words)
{
    const Tables& t = tables();
    const QString s = trimControls(text);
    QString result;
    if (s == QLatin1String("0")) {
        result = t.zero;
    } else {
        // Refused before the walk: a sixth group would have no name to take.
        if (s.size() > kMaxDigits)
            throw EConvertError(QStringLiteral("'%1' has more than %2 digits").arg(s).arg(kMaxDigits));
        int p = 1, g = 0;
        bool needName = true;
        // For "21000" the three zeros add nothing, then digit 1 puts in the thousand's name and
        // its feminine one, and digit 2 adds twenty in front.
        for (int i = s.size() - 1; i >= 0; --i) {
            QString word;
            int digit;
            bool teen = false;
            // Eleven to nineteen are one word for two digits, so i and p each move one step extra:
            // "12" takes teens[1]. "10" is left to the tens table.
            if (p == 1 && i > 0 && s[i - 1] == QLatin1Char('1') && s[i] != QLatin1Char('0')) {
                digit = digitOf(s, i);
                word = t.teens[digit - 1];
                teen = true;
                --i;
                ++p;
            } else {
                digit = digitOf(s, i);
                if (digit > 0)
                    word = (p == 1 ? t.units : p == 2 ? t.tens : t.hundreds)[digit - 1];
            }
            // The name waits for the first digit of the group that has a word, so an all-zero
            // group, as the thousands in 1000000, stays unnamed.
            if (!word.isEmpty() && needName) {
                if (g > 0) {
                    int form = 1; // the second form: five to nine, tens, hundreds, teens
                    if (p == 1 && !teen)
                        form = digit == 1 ? 0 : digit <= 4 ? 2 : 1;
                    result.prepend(t.groups[g][form]);
                }
                needName = false;
            }
            // The thousand is feminine in Russian, so one and two change their form in that group
            // only.
            if (g == 1 && p == 1 && !teen && (digit == 1 || digit == 2))
                word = digit == 1 ? t.femOne : t.femTwo;
            result.prepend(word);
            if (++p == 4) {
                p = 1;
                ++g;
                needName = true;
            }
        }
    }
    // Digits such as "00" produce no word, and result[0] below needs a text that is not empty.
    if (result.trimmed().isEmpty())
        return;
    result[0] = result[0].toUpper();
    words = result;
}

} // namespace qav
