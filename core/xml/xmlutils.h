#pragma once
// The ground layer of the XML library: the five predefined entities, reference-counted
// objects with the routines through which every holder keeps them, lists with item hooks,
// and a buffered byte reader over a stream.
#include <QList>
#include <QVarLengthArray>
#include <QString>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <memory>
#include <stdexcept>
#include <utility>

class QIODevice;

namespace qav {

// "&", "<", ">", the double quote and the apostrophe as entities, the ampersand first.
QString XmlEscape(const QString& text);
// The same appended to out.
void XmlEscapeTo(QString& out, QStringView text);
// The reverse for exactly these five entities, the ampersand last: one level of escaping is
// undone; other entities and numeric references stay as they are.
QString XmlUnescape(const QString& text);
// The same into out, which has room for text.size() characters; answers how many it wrote.
qsizetype XmlUnescapeTo(QStringView text, QChar* out);

// The index of the first c among the n characters at p, n when there is none.
inline qsizetype XmlFindChar(const QChar* p, qsizetype n, char16_t c)
{
    qsizetype i = 0;
#ifdef __SSE2__
    // Eight characters at a time.
    const __m128i want = _mm_set1_epi16(short(c));
    for (; i + 8 <= n; i += 8) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (const int hit = _mm_movemask_epi8(_mm_cmpeq_epi16(chars, want)))
            return i + __builtin_ctz(unsigned(hit)) / 2;
    }
#endif
    for (; i < n; ++i)
        if (p[i].unicode() == c)
            return i;
    return n;
}

// The first of two characters, or n: one pass where two searches would read the text twice.
inline qsizetype XmlFindEither(const QChar* p, qsizetype n, char16_t a, char16_t b)
{
    qsizetype i = 0;
#ifdef __SSE2__
    const __m128i wantA = _mm_set1_epi16(short(a));
    const __m128i wantB = _mm_set1_epi16(short(b));
    for (; i + 8 <= n; i += 8) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i eq = _mm_or_si128(_mm_cmpeq_epi16(chars, wantA), _mm_cmpeq_epi16(chars, wantB));
        if (const int hit = _mm_movemask_epi8(eq))
            return i + __builtin_ctz(unsigned(hit)) / 2;
    }
#endif
    for (; i < n; ++i)
        if (p[i].unicode() == a || p[i].unicode() == b)
            return i;
    return n;
}

// An object that lives as long as someone holds a reference to it. Creating one takes no
// reference; the last Release destroys it. Holders never delete it themselves.
class TRefObject {
public:
    TRefObject() = default;
    virtual ~TRefObject() = default;
    TRefObject(const TRefObject&) = delete;
    TRefObject& operator=(const TRefObject&) = delete;

    // A hook for RefDispose; nothing in the library overrides it.
    virtual void Dispose() {}

    int RefCount() const { return m_refCount; }

protected:
    // What the last Release does: objects placed in memory they do not own end otherwise.
    virtual void Destroy() { delete this; }

private:
    friend void AddRef(TRefObject* obj);
    friend void Release(TRefObject* obj);
    int m_refCount = 0;
};

inline void AddRef(TRefObject* obj)
{
    ++obj->m_refCount;
}

// Nil is ignored. The release that takes the count from 1 destroys the object; the count is
// kept at 1 meanwhile, so references taken and given back during the destruction cannot
// destroy it a second time.
inline void Release(TRefObject* obj)
{
    if (obj && obj->m_refCount-- == 1) {
        obj->m_refCount = 1;
        obj->Destroy();
    }
}

// Stores obj in an empty reference variable and takes a reference; answers obj != nil.
template <class T, class U>
bool RefInit(T*& ref, U* obj)
{
    ref = obj;
    if (obj)
        AddRef(obj);
    return obj != nullptr;
}

// Replaces the held object; answers false (and changes nothing) when obj is already held.
template <class T, class U>
bool RefAssign(T*& ref, U* obj)
{
    if (ref == obj)
        return false;
    if (obj)
        AddRef(obj);
    T* old = ref;
    ref = obj;
    Release(old);
    return true;
}

template <class T>
void RefRelease(T*& ref)
{
    if (ref) {
        T* old = ref;
        ref = nullptr;
        Release(old);
    }
}

// Calls the object's Dispose under a reference of its own, then gives up the variable's
// reference. When Dispose raises, the variable keeps its reference.
template <class T>
void RefDispose(T*& ref)
{
    if (!ref)
        return;
    T* obj = ref;
    AddRef(obj);
    try {
        obj->Dispose();
    } catch (...) {
        Release(obj);
        throw;
    }
    Release(obj);
    RefRelease(ref);
}

// A reference variable that gives up its reference when it goes: the C++ way to hold a
// TRefObject across code that may raise.
template <class T>
class RefPtr {
public:
    RefPtr() = default;
    RefPtr(T* obj) { RefInit(m_ptr, obj); } // NOLINT: taking a new object should read plainly
    RefPtr(const RefPtr& other) { RefInit(m_ptr, other.m_ptr); }
    RefPtr(RefPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    ~RefPtr() { RefRelease(m_ptr); }
    RefPtr& operator=(const RefPtr& other)
    {
        RefAssign(m_ptr, other.m_ptr);
        return *this;
    }
    RefPtr& operator=(RefPtr&& other) noexcept
    {
        if (this != &other) {
            RefRelease(m_ptr);
            m_ptr = std::exchange(other.m_ptr, nullptr);
        }
        return *this;
    }
    RefPtr& operator=(T* obj)
    {
        RefAssign(m_ptr, obj);
        return *this;
    }
    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    void reset() { RefRelease(m_ptr); }

private:
    T* m_ptr = nullptr;
};

// A list with hooks for items coming and going. Destroying the list clears it.
template <class T>
class TXList {
public:
    TXList() = default;
    // Subclasses clear in their own destructor, while their hooks still exist; what is left
    // here leaves through this class's hooks.
    virtual ~TXList() { TXList::Clear(); }
    TXList(const TXList&) = delete;
    TXList& operator=(const TXList&) = delete;

    int Count() const { return int(m_items.size()); }
    T* Items(int index) const { return m_items.at(index); }
    int IndexOf(const T* item) const { return int(m_items.indexOf(const_cast<T*>(item))); }

    void Insert(int index, T* item)
    {
        if (index == m_items.size())
            m_items.append(item);
        else
            m_items.insert(index, item);
        if (item)
            ItemAdded(item);
    }
    void Add(T* item) { Insert(Count(), item); }
    // Takes the item out without disposing it.
    T* Extract(int index)
    {
        T* item = m_items.at(index);
        m_items.remove(index);
        if (item)
            ItemRemoved(item);
        return item;
    }
    // The last item first: each leaves through ItemRemoved and then DisposeItem.
    virtual void Clear()
    {
        while (!m_items.isEmpty()) {
            T* item = m_items.back();
            m_items.removeLast();
            if (item) {
                ItemRemoved(item);
                DisposeItem(item);
            }
        }
    }

protected:
    virtual void ItemAdded(T*) {}
    virtual void ItemRemoved(T*) {}
    virtual void DisposeItem(T* item) { delete item; }

    // Most lists hold a few items: those stay in the list itself.
    QVarLengthArray<T*, 4> m_items;
};

// A list that holds one reference per item.
class TRefObjectList : public TXList<TRefObject> {
public:
    ~TRefObjectList() override { Clear(); }

protected:
    void ItemAdded(TRefObject* item) override { AddRef(item); }
    void ItemRemoved(TRefObject* item) override { Release(item); }
    void DisposeItem(TRefObject*) override {}
};

// Buffered bytes from a stream (read from its current position; the stream stays with its
// owner).
class TTextReader {
public:
    TTextReader(QIODevice* stream, quint16 bufferSize);
    TTextReader(const TTextReader&) = delete;
    TTextReader& operator=(const TTextReader&) = delete;

    // The next byte; 0 at the end (then nothing advances).
    char ReadChar()
    {
        if (m_pos >= m_end && !refill())
            return 0;
        return m_buffer[m_pos++];
    }
    bool Eof() const { return m_pos >= m_end && m_atEnd; }
    // Up to max bytes at once; answers how many (0 at the end).
    qsizetype ReadBytes(char* dest, qsizetype max);
    // Bytes read from the stream and not yet handed out.
    qsizetype Buffered() const { return m_end - m_pos; }

private:
    bool refill();
    QIODevice* m_stream;
    std::unique_ptr<char[]> m_buffer;
    quint16 m_size;
    qsizetype m_pos = 0;
    qsizetype m_end = 0;
    bool m_atEnd = false;
};

// Errors of the XML library carry their message only.
class EXmlError : public std::runtime_error {
public:
    explicit EXmlError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

} // namespace qav
