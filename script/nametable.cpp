/*
 * Maps names to object pointers by the CRC-32 of their UTF-8 bytes alone; the names are not
 * stored, so two names with the same checksum count as one. Probe walks from a key's home slot to
 * its match or the first unused slot, and lookup, rebinding and removal act on that slot. A used
 * slot is not freed singly, which keeps the walks unbroken. The table neither owns the objects nor
 * folds case.
 */
#include "script/nametable.h"

namespace qav {

namespace {
struct CrcTable {
    std::uint32_t t[256];
    CrcTable()
    {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
    }
};
const CrcTable kCrc;

inline std::uint32_t Feed(std::uint32_t r, std::uint8_t b) { return kCrc.t[(r ^ b) & 0xFF] ^ (r >> 8); }
} // namespace

// homeSlots must be at least 1, as the probing divides by it. Slot 0 comes on top and is no key's
// home: 16 gives 17 slots.
NameTable::NameTable(std::uint32_t homeSlots) : FSlots(homeSlots + 1, Slot{0, false, nullptr}), FCount(homeSlots) {}

// CRC-32 register over the key's UTF-8 bytes, initial value 0, no final inversion; encoded
// on the fly so that a lookup allocates nothing.
std::uint32_t NameTable::Crc(QStringView key)
{
    // An empty key gives 0, a valid checksum, so slots need their own used flag.
    std::uint32_t r = 0;
    const QChar* p = key.constData();
    const int n = int(key.size());
    for (int i = 0; i < n; ++i) {
        char32_t u = p[i].unicode();
        if (p[i].isHighSurrogate() && i + 1 < n && p[i + 1].isLowSurrogate()) {
            u = QChar::surrogateToUcs4(p[i], p[i + 1]);
            ++i;
        }
        if (u < 0x80) {
            r = Feed(r, std::uint8_t(u));
        } else if (u < 0x800) {
            r = Feed(r, std::uint8_t(0xC0 | (u >> 6)));
            r = Feed(r, std::uint8_t(0x80 | (u & 0x3F)));
        } else if (u < 0x10000) {
            r = Feed(r, std::uint8_t(0xE0 | (u >> 12)));
            r = Feed(r, std::uint8_t(0x80 | ((u >> 6) & 0x3F)));
            r = Feed(r, std::uint8_t(0x80 | (u & 0x3F)));
        } else {
            r = Feed(r, std::uint8_t(0xF0 | (u >> 18)));
            r = Feed(r, std::uint8_t(0x80 | ((u >> 12) & 0x3F)));
            r = Feed(r, std::uint8_t(0x80 | ((u >> 6) & 0x3F)));
            r = Feed(r, std::uint8_t(0x80 | (u & 0x3F)));
        }
    }
    return r;
}

int NameTable::Probe(std::uint32_t crc) const
{
    const std::uint32_t size = FCount + 1;
    // With FCount 16, checksum 33 starts at slot 2 and 31 at slot 16; from 16 the walk wraps to 0,
    // then 1.
    std::uint32_t i = crc % FCount + 1;
    for (std::uint32_t n = 0; n < size; ++n) {
        const Slot& s = FSlots[i];
        if (!s.used || s.crc == crc)
            return int(i);
        i = (i == FCount) ? 0 : i + 1;
    }
    return -1;
}

void* NameTable::FindCrc(std::uint32_t crc) const
{
    const int i = Probe(crc);
    return (i >= 0 && FSlots[std::size_t(i)].used) ? FSlots[std::size_t(i)].obj : nullptr;
}

void NameTable::AddCrc(std::uint32_t crc, void* obj)
{
    // Keep probe runs short: grow at three quarters (a full table would refuse, never loop).
    if (std::uint32_t(FUsed + 1) * 4 > (FCount + 1) * 3)
        Grow();
    // The growth check has left a free slot, so the loop ends. With 17 slots the 13th entry
    // triggers growth, as 13 * 4 = 52 exceeds 51.
    std::uint32_t i = crc % FCount + 1;
    while (FSlots[i].used)
        i = (i == FCount) ? 0 : i + 1;
    FSlots[i] = Slot{crc, true, obj};
    ++FUsed;
}

bool NameTable::Replace(QStringView key, void* obj)
{
    const int i = Probe(Crc(key));
    if (i < 0 || !FSlots[std::size_t(i)].used)
        return false;
    FSlots[std::size_t(i)].obj = obj;
    return true;
}

void* NameTable::Remove(QStringView key)
{
    const int i = Probe(Crc(key));
    if (i < 0 || !FSlots[std::size_t(i)].used)
        return nullptr;
    void* o = FSlots[std::size_t(i)].obj;
    // Unbinding keeps the slot's key so that probe runs behind it stay intact; a later Add of
    // the same name goes through Replace.
    FSlots[std::size_t(i)].obj = nullptr;
    // FUsed is not lowered, so Size still counts the unbound name.
    return o;
}

void NameTable::Grow()
{
    std::vector<Slot> old;
    old.swap(FSlots);
    // 16 home slots become 33, then 67. An entry's home depends on FCount, so the used entries are
    // placed anew, unbound ones included.
    FCount = FCount * 2 + 1;
    FSlots.assign(FCount + 1, Slot{0, false, nullptr});
    FUsed = 0;
    for (const Slot& s : old) {
        if (!s.used)
            continue;
        std::uint32_t i = s.crc % FCount + 1;
        while (FSlots[i].used)
            i = (i == FCount) ? 0 : i + 1;
        FSlots[i] = s;
        ++FUsed;
    }
}

} // namespace qav
