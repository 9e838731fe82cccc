/*
 * Pins down byte-by-byte recoding between three numbered Cyrillic code pages and the guesses that
 * pick a page for a header or a body. The Qt comparison shows the numbering: 1 is windows-1251, 2
 * is IBM866 and 3 is KOI8-R. Fixed tables cover chosen bytes, round trips cover the letters, and
 * Qt's decoders serve as an independent reference where the Qt build has them. The helpers build
 * byte strings from integers, because the high bytes are awkward to write as char literals.
 */
#include "core/codepage.h"

#include <QStringDecoder>
#include <gtest/gtest.h>

using namespace qav;

namespace {

QByteArray bytes(std::initializer_list<int> v)
{
    QByteArray b;
    for (int x : v)
        b.append(char(x));
    return b;
}

// The 64 letters from А to я. Ё (0xA8) and ё (0xB8) lie outside this range in windows-1251, so
// tests that need them add them by hand.
QByteArray allLetters1251()
{
    QByteArray b;
    for (int c = 0xC0; c <= 0xFF; ++c)
        b.append(char(c));
    return b;
}

// A null string stands for a name Qt cannot decode, so a caller has to check the decoders first or
// two failed decodings would compare equal.
QString decode(const char* name, const QByteArray& b)
{
    QStringDecoder d(name);
    if (!d.isValid())
        return QString();
    return d.decode(b);
}

} // namespace

TEST(CodePage, ParticularEntries)
{
    struct Case {
        int from, to;
        QByteArray in, out;
    } cases[] = {
        {1, 2, bytes({0x09, 0xAB, 0xBB, 0xB9, 0xA8, 0xB8, 0xC0, 0xEF, 0xF0, 0xFF, 0x41, 0x96}),
         bytes({0x20, 0x22, 0x22, 0xFC, 0xF0, 0xF1, 0x80, 0xAF, 0xE0, 0xEF, 0x41, 0x96})},
        {2, 1, bytes({0x80, 0xAF, 0xE0, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFC, 0xFD}),
         bytes({0xC0, 0xEF, 0xF0, 0xFF, 0xA8, 0xB8, 0xAA, 0xBA, 0xAF, 0xBF, 0xA1, 0xA2, 0xB0, 0xB7, 0xB7, 0xB9, 0xA4})},
        {2, 1, bytes({0xFB, 0xFE, 0xFF, 0xB0, 0xB2, 0xB3, 0xBA, 0xCC, 0xC1, 0xD2, 0xDB, 0xDF, 0xB7, 0xC5, 0xDA}),
         bytes({0x5F, 0x5F, 0x5F, 0x20, 0x20, 0xA6, 0xA6, 0xA6, 0x2D, 0x2D, 0x5F, 0x5F, 0x2B, 0x2B, 0x2B})},
        {3, 2, bytes({0xE1, 0xFF, 0xC1, 0xDF, 0xA3, 0xB3, 0x80, 0xBF, 0x7A}),
         bytes({0x80, 0x9A, 0xA0, 0xEA, 0xA5, 0xF0, 0x80, 0xBF, 0x7A})},
        {2, 3, bytes({0x80, 0x9A, 0xA0, 0xEA, 0xF1, 0xF0, 0xB0, 0x7A}),
         bytes({0xE1, 0xFF, 0xC1, 0xDF, 0xA3, 0xB3, 0xB0, 0x7A})},
        // Ё reaches windows-1251 as Ё through cp866, not as a pseudo-graphic.
        {3, 1, bytes({0xB3, 0xA3}), bytes({0xA8, 0xE5})},
        {1, 1, bytes({0x09, 0xAB}), bytes({0x09, 0xAB})},
        {0, 1, bytes({0x41}), QByteArray()},
        {1, 4, bytes({0x41}), QByteArray()},
    };
    // Hex text makes a mismatch readable byte by byte. The last two cases use pages 0 and 4,
    // outside 1 to 3, and expect an empty result.
    for (const Case& c : cases)
        EXPECT_EQ(ConvertCodepage(c.in, c.from, c.to).toHex(' '), c.out.toHex(' ')) << c.from << "->" << c.to;
    // Every ASCII byte passes through every table but the tab of 1 -> 2.
    for (int from = 1; from <= 3; ++from)
        for (int to = 1; to <= 3; ++to)
            for (int ch = 0; ch < 0x80; ++ch) {
                const QByteArray in(1, char(ch));
                // Tab from page 1 is skipped for target 3 as well as 2; the table above fixes 1 to
                // 2 as 0x20.
                if (ch == 0x09 && from == 1 && to != 1)
                    continue;
                ASSERT_EQ(ConvertCodepage(in, from, to), in) << from << to << ch;
            }
}

TEST(CodePage, LettersSurviveRoundTrips)
{
    const QByteArray letters = allLetters1251();
    for (int via : {2, 3}) {
        const QByteArray there = ConvertCodepage(letters, 1, via);
        EXPECT_EQ(there.size(), letters.size());
        EXPECT_EQ(ConvertCodepage(there, via, 1), letters) << via;
    }
    // ё comes back from KOI8-R as е, Ё stays Ё.
    EXPECT_EQ(ConvertCodepage(ConvertCodepage(bytes({0xB8, 0xA8}), 1, 3), 3, 1), bytes({0xE5, 0xA8}));
}

TEST(CodePage, LettersAgreeWithQtDecoders)
{
    if (!QStringDecoder("KOI8-R").isValid() || !QStringDecoder("IBM866").isValid() || !QStringDecoder("windows-1251").isValid())
        GTEST_SKIP() << "Qt has no decoders for the Cyrillic code pages here";
    const QByteArray win = allLetters1251();
    const QString expected = decode("windows-1251", win);
    // 0xC0 to 0xFF is 64 bytes, one character each. Stopping here also keeps front() off an empty
    // string.
    ASSERT_EQ(expected.size(), 64);
    EXPECT_EQ(expected.front(), QChar(0x410));
    EXPECT_EQ(decode("IBM866", ConvertCodepage(win, 1, 2)), expected);
    EXPECT_EQ(decode("KOI8-R", ConvertCodepage(win, 1, 3)), expected);
    // KOI8-R text of every letter, Ё included, read as windows-1251 after recoding.
    QByteArray koi;
    for (int c = 0xC0; c <= 0xFF; ++c)
        koi.append(char(c));
    // Ё only: ё would come back as е, and the comparison with Qt would fail.
    koi.append(char(0xB3));
    EXPECT_EQ(decode("windows-1251", ConvertCodepage(koi, 3, 1)), decode("KOI8-R", koi));
}

TEST(CodePage, HeaderCharsetAndDetector)
{
    struct H {
        const char* raw;
        int page;
    } headers[] = {
        {"=?koi8-r?B?8NLJ18XU?=", 3}, {"Re: =?koi8-r?Q?=F0?=", 3}, {"=?KOI8-R?B?x?=", 1},
        {"=?windows-1251?B?x?=", 1}, {"plain subject", 1}, {"=?", 1}, {"", 1}, {"=?koi8-r", 3},
    };
    // The search is case-sensitive, accepts the mark anywhere in the header and needs no closing
    // part; everything else falls back to 1.
    for (const H& h : headers)
        EXPECT_EQ(DetectHeaderCharset(h.raw), h.page) << h.raw;

    // Without high bytes both counts are zero, and a tie answers 2.
    EXPECT_EQ(DetectCodepage(""), 2);
    EXPECT_EQ(DetectCodepage("plain ascii"), 2);
    // 0x81..0x90 lies inside the cp866 letter ranges, so C never exceeds A and the counting
    // rule as it stands never answers 3.
    EXPECT_EQ(DetectCodepage(bytes({0x81, 0x82, 0x83, 0xF0})), 2); // A 3, B 1, C 3
    EXPECT_EQ(DetectCodepage(bytes({0x80, 0xA0, 0xE0})), 2);       // A 3 >= B 2
    EXPECT_EQ(DetectCodepage(bytes({0xA0, 0xF0, 0xF5})), 1);        // A 1 < B 3
}
