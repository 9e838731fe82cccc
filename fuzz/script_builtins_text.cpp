// Texts from outside through the built-ins' readers: amounts in words, the lenient date and
// time readers, colour names and the string routines.
#include "core/formatsettings.h"
#include "script/builtins/amountwords.h"
#include "script/builtins/datefuncs.h"
#include "script/builtins/dialogs.h"
#include "script/builtins/textfuncs.h"

#include <QString>

#include <cstddef>
#include <cstdint>

// Hands one text to each reader in turn. Calls that may raise a conversion error have a try of
// their own, so one refusal does not keep the others from running. The string routines take slices
// of the same text and numbers made from its first byte; results are dropped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    const QString s = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QString words;
    try { qav::AmountInWords(s, words); } catch (const qav::EConvertError&) {}
    try { qav::StrToDate(s); } catch (const qav::EConvertError&) {}
    try { qav::StrToTime(s); } catch (const qav::EConvertError&) {}
    try { qav::StrToDateTime(s); } catch (const qav::EConvertError&) {}
    try { qav::ColorFromName(s, 0); } catch (const qav::EConvertError&) {}
    const qsizetype half = s.size() / 2;
    const QString a = s.left(half), b = s.mid(half);
    // Ranges from -64 to 191: byte 0 gives -64, byte 64 gives 0, so negative, zero and far
    // positions all occur.
    const qint64 n = size ? qint64(data[0]) - 64 : 0;
    qav::SubStr(s, n, n / 2);
    qav::StrPos(a, b.left(3), n, n * 3);
    qav::StrReplace(a, b.left(2), b.right(2), (n & 1) != 0, (n & 2) != 0);
    qav::StrTrim(s);
    qav::StrUpperCase(s);
    // The masks keep the arguments within 0..31 and 0..15 even for a negative n: -1 gives 31 and
    // 15.
    try { qav::StrFixed(double(n) / 7.0, int(n & 31), int(n & 15)); } catch (const qav::EConvertError&) {}
    return 0;
}
