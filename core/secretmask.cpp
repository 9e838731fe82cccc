/*
 * Copies a text with its password values replaced. The scan stops at each "p", asks keyAt for a
 * key there, finds where the value ends and appends the untouched stretch before it; copied marks
 * how far the input has been dealt with.
 */
#include "core/secretmask.h"

namespace qav {

namespace {

bool isKeyChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// The length of the password key at i ("password=" or "pwd=", any case, blanks before "="
// allowed), 0 when none starts there.
qsizetype keyAt(const QString& t, qsizetype i)
{
    static const QString keys[] = {QStringLiteral("password"), QStringLiteral("pwd")};
    // A key must begin a word, so "xpwd=" is not one.
    if (i > 0 && isKeyChar(t.at(i - 1)))
        return 0;
    for (const QString& k : keys) {
        if (t.size() - i < k.size() || QStringView(t).mid(i, k.size()).compare(k, Qt::CaseInsensitive) != 0)
            continue;
        qsizetype j = i + k.size();
        while (j < t.size() && t.at(j) == QLatin1Char(' '))
            ++j;
        // The length includes the blanks and the "=": "PWD =" gives 5.
        if (j < t.size() && t.at(j) == QLatin1Char('='))
            return j + 1 - i;
    }
    return 0;
}

bool endsValue(QChar c)
{
    return c == QLatin1Char(';') || c.unicode() < 32;
}

} // namespace

QString maskSecrets(const QString& text)
{
    QString out;
    qsizetype copied = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('p') && c != QLatin1Char('P'))
            continue;
        const qsizetype key = keyAt(text, i);
        if (key == 0)
            continue;
        qsizetype start = i + key;
        qsizetype end = start;
        if (end < text.size() && text.at(end) == QLatin1Char('"')) {
            const qsizetype close = text.indexOf(QLatin1Char('"'), end + 1);
            // A quote that is never closed masks the rest of the text.
            end = close < 0 ? text.size() : close + 1;
        } else {
            while (end < text.size() && !endsValue(text.at(end)))
                ++end;
        }
        // Empty and already masked values stay, so a second pass changes nothing.
        if (end == start || QStringView(text).mid(start, end - start) == QLatin1String("***")) {
            i = end - 1 < i ? i : end - 1;
            continue;
        }
        // For "PWD=ab;x" this appends "PWD=", then the mask, and copied becomes 6, the position of
        // ";".
        out += QStringView(text).mid(copied, start - copied);
        out += QLatin1String("***");
        copied = end;
        i = end - 1;
    }
    if (copied == 0)
        return text;
    out += QStringView(text).mid(copied);
    return out;
}

} // namespace qav
