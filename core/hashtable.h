#pragma once
// Name lookup of the script engine: tHashTable, a fixed-size open-addressing table from a
// text key to an object, and THashList, an ordered list of upper-cased names with such a
// table beside it. Keys hash to the CRC-32 of their UTF-8 bytes; tables never grow.
//
// Each entry also keeps its key, so two names with the same CRC-32 stay two names, and a
// removed entry is marked rather than emptied, so keys stored behind it stay reachable.
// A table holds at most Count + 1 keys: Add refuses more, THashList::Add says so.
#include "core/textutils.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <type_traits>
#include <vector>

namespace qav {

void ShowMessage(const QString& text); // core/errorbox.h: refusals are told to the user

// The CRC-32 register (reflected polynomial 0xEDB88320) over the key's UTF-8 bytes, started
// at 0 and not inverted at the end: the empty key hashes to 0.
quint32 HashCrc32(QStringView key);
quint32 HashCrc32(const char* data, qsizetype size, quint32 crc = 0);

template <class T>
class tHashTable {
public:
    tHashTable(quint32 count, bool ownsObjects)
        : m_count(count ? count : 1), m_owns(ownsObjects), m_slots(m_count + 1) {}
    ~tHashTable()
    {
        if (m_owns)
            for (Slot& s : m_slots)
                if (s.state == State::Used)
                    delete s.obj;
    }
    tHashTable(const tHashTable&) = delete;
    tHashTable& operator=(const tHashTable&) = delete;

    // Stores obj under key without looking for an existing entry: a key added twice has
    // two entries, and Find answers the one nearer to the home slot. Answers false, and
    // stores nothing, when every entry is in use.
    [[nodiscard]] bool Add(const QString& key, T* obj) { return Add(key, obj, HashCrc32(key)); }
    // Add with the key's HashCrc32 known.
    [[nodiscard]] bool Add(const QString& key, T* obj, quint32 crc)
    {
        const quint32 n = m_count + 1;
        quint32 i = home(crc);
        for (quint32 step = 0; step < n; ++step, i = (i + 1) % n) {
            Slot& s = m_slots[i];
            if (s.state != State::Used) {
                s.state = State::Used;
                s.crc = crc;
                s.key = key;
                s.obj = obj;
                ++m_used;
                return true;
            }
        }
        return false;
    }

    T* Find(QStringView key) const
    {
        const int i = IndexOf(key);
        return i < 0 ? nullptr : m_slots[i].obj;
    }
    // Find with the key's HashCrc32 known (names hashed once where they are read).
    T* Find(QStringView key, quint32 crc) const
    {
        const int i = IndexOf(key, crc);
        return i < 0 ? nullptr : m_slots[i].obj;
    }

    // Forgets every entry (freeing owned objects), keeping the table's size.
    void Clear()
    {
        for (Slot& s : m_slots) {
            if (s.state == State::Used && m_owns)
                delete s.obj;
            s.state = State::Free;
            s.obj = nullptr;
            s.key.clear();
        }
        m_used = 0;
    }

    // Frees the object when the table owns it. Answers whether the key was there.
    bool Remove(QStringView key) { return Remove(key, HashCrc32(key)); }
    bool Remove(QStringView key, quint32 crc)
    {
        const int i = IndexOf(key, crc);
        if (i < 0)
            return false;
        Slot& s = m_slots[i];
        T* obj = s.obj;
        s.state = State::Removed;
        s.obj = nullptr;
        s.key.clear();
        --m_used;
        if (m_owns)
            delete obj;
        return true;
    }

    // The entry (0..Count) that Find answers for key, -1 when absent.
    int IndexOf(QStringView key) const { return IndexOf(key, HashCrc32(key)); }
    int IndexOf(QStringView key, quint32 crc) const
    {
        const quint32 n = m_count + 1;
        quint32 i = home(crc);
        for (quint32 step = 0; step < n; ++step, i = (i + 1) % n) {
            const Slot& s = m_slots[i];
            if (s.state == State::Free)
                return -1;
            if (s.state == State::Used && s.crc == crc && s.key == key)
                return int(i);
        }
        return -1;
    }

    quint32 Count() const { return m_count; }
    bool OwnsObjects() const { return m_owns; }
    int UsedCount() const { return m_used; }

private:
    enum class State : quint8 { Free, Used, Removed };
    struct Slot {
        State state = State::Free;
        quint32 crc = 0;
        T* obj = nullptr;
        QString key;
    };
    quint32 home(quint32 crc) const { return crc % m_count + 1; }

    quint32 m_count;
    bool m_owns;
    int m_used = 0;
    std::vector<Slot> m_slots;
};

namespace detail {

template <class T>
QString hashClassName(const T* obj)
{
    if constexpr (requires { obj->ClassName(); }) {
        return QString(obj->ClassName());
    } else if constexpr (std::is_base_of_v<QObject, T>) {
        return QString::fromLatin1(obj->metaObject()->className());
    } else {
        const char* raw = typeid(*obj).name();
        int status = 0;
        std::unique_ptr<char, void (*)(void*)> nice(abi::__cxa_demangle(raw, nullptr, nullptr, &status), std::free);
        QString name = QString::fromLatin1(status == 0 && nice ? nice.get() : raw);
        const qsizetype colon = name.lastIndexOf(QLatin1String("::"));
        return colon < 0 ? name : name.mid(colon + 2);
    }
}

} // namespace detail

template <class T>
class THashList {
public:
    static constexpr quint32 TableSize = 1000;

    explicit THashList(bool ownsObjects) : m_table(TableSize, ownsObjects) {}
    THashList(const THashList&) = delete;
    THashList& operator=(const THashList&) = delete;

    // Answers the index of the new name, or -1 after telling the user why (no name, no
    // object, the name exists, the table is full); on -1 the object stays with the caller.
    int Add(const QString& name, T* obj)
    {
        if (name.isEmpty()) {
            ShowMessage(QStringLiteral("THashList: Невозможно создать объект без имени!"));
            return -1;
        }
        if (!obj) {
            ShowMessage(QStringLiteral("THashList: Попытка добавить пустой объект (AObject=nil)!"));
            return -1;
        }
        if (Find(name)) {
            ShowMessage(QStringLiteral("Объект с именем ") + name + QStringLiteral(" класса ")
                        + detail::hashClassName(obj) + QStringLiteral(" уже существует"));
            return -1;
        }
        const QString upper = upper_(name);
        if (!m_table.Add(upper, obj)) {
            ShowMessage(QStringLiteral("THashList: Таблица имён заполнена, объект ") + name
                        + QStringLiteral(" не добавлен!"));
            return -1;
        }
        m_names.append(upper);
        return int(m_names.size() - 1);
    }

    T* Find(const QString& name) const { return m_table.Find(upper_(name)); }

    // The object of the index-th name; nil for an index out of range.
    T* Objects(int index) const
    {
        if (index < 0 || index >= m_names.size() || m_names[index].isEmpty())
            return nullptr;
        return m_table.Find(m_names[index]);
    }

    int Count() const { return int(m_names.size()); }
    const QStringList& Names() const { return m_names; }
    bool OwnsObjects() const { return m_table.OwnsObjects(); }

private:
    static QString upper_(const QString& name) { return UpperName(name); }

    QStringList m_names;
    tHashTable<T> m_table;
};

} // namespace qav
