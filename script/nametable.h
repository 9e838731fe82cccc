#pragma once
// Name lookup of scopes and module function lists: upper-case names keyed by CRC-32.
#include <QString>
#include <cstdint>
#include <vector>

namespace qav {

class NameTable {
public:
    explicit NameTable(std::uint32_t homeSlots = 16);
    static std::uint32_t Crc(QStringView key);
    void* Find(QStringView key) const { return FindCrc(Crc(key)); }
    void* FindCrc(std::uint32_t crc) const;
    // Adds without looking for an existing entry (callers look first).
    void Add(QStringView key, void* obj) { AddCrc(Crc(key), obj); }
    void AddCrc(std::uint32_t crc, void* obj);
    // Rebinds an existing key in place; false when absent.
    bool Replace(QStringView key, void* obj);
    // Unbinds a key; answers the object that was bound (nullptr when absent).
    void* Remove(QStringView key);
    int Size() const { return FUsed; }
private:
    struct Slot { std::uint32_t crc; bool used; void* obj; };
    int Probe(std::uint32_t crc) const;
    void Grow();
    std::vector<Slot> FSlots;
    std::uint32_t FCount;
    int FUsed = 0;
};

} // namespace qav
