/*
 * Computes the CRC-32 register used as a key's hash, either from raw bytes or straight from UTF-16
 * text. Both forms feed bytes through the same step over a table built at compile time, so a text
 * hashes the same as its UTF-8 encoding.
 */
#include "core/hashtable.h"

#include <array>

namespace qav {

namespace {

constexpr std::array<quint32, 256> makeTable()
{
    std::array<quint32, 256> t{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}

constexpr std::array<quint32, 256> kTable = makeTable();

inline quint32 step(quint32 crc, quint8 byte)
{
    return kTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

} // namespace

quint32 HashCrc32(const char* data, qsizetype size, quint32 crc)
{
    // Passing an earlier result as crc continues it: "a" and then "b" hash the same as "ab". Size
    // 0 returns crc unchanged.
    for (qsizetype i = 0; i < size; ++i)
        crc = step(crc, quint8(data[i]));
    return crc;
}

quint32 HashCrc32(QStringView key)
{
    // Encodes to UTF-8 on the fly: a lookup allocates nothing.
    quint32 crc = 0;
    const qsizetype n = key.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t u = key[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(key[i + 1].unicode())) {
            u = QChar::surrogateToUcs4(char16_t(u), key[i + 1].unicode());
            // The pair is one character, so its low half is skipped here.
            ++i;
        } else if (QChar::isSurrogate(u)) {
            u = 0xFFFD; // a lone surrogate, as the UTF-8 encoder writes it
        }
        if (u < 0x80) {
            crc = step(crc, quint8(u));
        } else if (u < 0x800) {
            // U+0416 takes this branch and feeds the bytes D0 96.
            crc = step(crc, quint8(0xC0 | (u >> 6)));
            crc = step(crc, quint8(0x80 | (u & 0x3F)));
        } else if (u < 0x10000) {
            crc = step(crc, quint8(0xE0 | (u >> 12)));
            crc = step(crc, quint8(0x80 | ((u >> 6) & 0x3F)));
            crc = step(crc, quint8(0x80 | (u & 0x3F)));
        } else {
            crc = step(crc, quint8(0xF0 | (u >> 18)));
            crc = step(crc, quint8(0x80 | ((u >> 12) & 0x3F)));
            crc = step(crc, quint8(0x80 | ((u >> 6) & 0x3F)));
            crc = step(crc, quint8(0x80 | (u & 0x3F)));
        }
    }
    return crc;
}

} // namespace qav
