#pragma once
// Rows as the engines hand them over, packed: a fetch block is one buffer holding its rows one
// after another, each row one fixed cell per column (numbers inline, text and bytes by offset
// into the row's tail). A value becomes a QVariant only when it is read, and text becomes a
// QString once, on its first read. Blocks never move, so a row's address stays valid until
// the store is destroyed.
//
// The store is also the sink of an engine's row conversion (the same calls fill a single
// QVariant, see VariantSink), so both paths give the same values.
#include "core/db/dbtypes.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace qav {

class RowStore {
public:
    explicit RowStore(int columns);
    ~RowStore();
    RowStore(const RowStore&) = delete;
    RowStore& operator=(const RowStore&) = delete;

    int columns() const { return m_columns; }
    qsizetype rowCount() const { return qsizetype(m_rows.size()); }
    void reserve(qsizetype rows) { m_rows.reserve(size_t(rows)); }
    // The row's address (what value() reads).
    const char* row(qsizetype i) const { return m_rows[size_t(i)]; }
    QVariant value(const char* row, int column) const;
    // True when every value of the column reads as Null or as a QVariant of the type (a
    // QMetaType id): a reader wanting that type needs no conversion.
    bool columnReadsAs(int column, int metaTypeId) const;

    // A cell holding Null, a bool or a number, read as it is (no QVariant made); kind None
    // for a cell of any other kind, which value() reads.
    struct Scalar {
        enum Kind : quint8 { None, Null, Bool, Int, Real } kind = None;
        qint64 i = 0;
        double d = 0;
    };
    Scalar scalar(const char* row, int column) const
    {
        Scalar s;
        if (column < 0 || column >= m_columns) return s;
        const Cell& c = reinterpret_cast<const Cell*>(row)[column];
        switch (c.kind) {
        case kNull: s.kind = Scalar::Null; break;
        case kBool: s.kind = Scalar::Bool; s.i = c.i; break;
        case kInt: s.kind = Scalar::Int; s.i = c.i; break;
        case kReal: s.kind = Scalar::Real; s.d = c.d; break;
        default: break;
        }
        return s;
    }

    // --- writing one row: w = beginRow(), one call on w per column in order, endRow(w) ---
    class RowWriter;
    inline RowWriter beginRow();
    inline void endRow(const RowWriter& w);

    // A block's size when its rows are small (larger rows get a block of their own size).
    static constexpr qsizetype kBlockSize = 64 * 1024 - 64;

private:
    enum Kind : quint8 { kNull, kBool, kInt, kReal, kText, kLatin1, kBytes, kOther };
    struct Cell {
        Kind kind;
        bool nullPtr;  // text or bytes given without data: the null QString/QByteArray
        quint32 len;
        union {
            qint64 i;
            double d;
            struct { quint32 off, ord; } s;  // offset from the row's start; text: cache slot
        };
    };
    static_assert(sizeof(Cell) == 16);
    static std::unique_ptr<char[]> newBlock(qsizetype size);
    void addBlock(qsizetype head);
    // A tail that does not fit the block (the row moves) or that a cell cannot address.
    RowWriter longTail(RowWriter w, Kind kind, const char* data, qsizetype len);
    quint32 keep(const QVariant& v);

    int m_columns;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::vector<qsizetype> m_sizes;  // each block's size
    std::vector<const char*> m_rows;
    char* m_block = nullptr;  // the block being filled
    qsizetype m_capacity = 0, m_used = 0;
    quint32 m_textCount = 0;
    std::vector<QVariant> m_others;
    mutable std::vector<QString> m_texts;  // decoded text, by cache slot (filled on first read)
};

// The row being written. Its place is held here, in the writer (a local of the fetch loop),
// rather than in the store's members, which every write into the row would make the
// compiler load again.
class RowStore::RowWriter {
public:
    void null() { next(kNull); }
    void boolean(bool b) { next(kBool).i = b; }
    void integer(qint64 i) { next(kInt).i = i; }
    void real(double d) { next(kReal).d = d; }
    void text(const char* utf8, qsizetype len) { tail(kText, utf8, len); }    // read as QString::fromUtf8
    void latin1(const char* text, qsizetype len) { tail(kLatin1, text, len); } // read as QString::fromLatin1
    void bytes(const char* data, qsizetype len) { tail(kBytes, data, len); }  // read as QByteArray
    void variant(const QVariant& v) { const quint32 k = m_store->keep(v); next(kOther).i = k; }  // anything else, kept as it is

private:
    friend class RowStore;
    Cell& next(Kind kind)
    {
        Q_ASSERT(m_cell < reinterpret_cast<Cell*>(m_row) + m_store->m_columns);
        Cell& c = *m_cell++;
        c.kind = kind;
        return c;
    }
    void tail(Kind kind, const char* data, qsizetype len)
    {
        const qsizetype off = m_end - m_row;
        if (len < 0 || len > m_limit - m_end || off + len > qsizetype(0xffffffffu)) {
            *this = m_store->longTail(*this, kind, data, len);
            return;
        }
        copy(m_end, data, size_t(len));
        m_end += len;
        Cell& c = next(kind);
        c.nullPtr = data == nullptr;
        c.len = quint32(len);
        c.s.off = quint32(off);
        c.s.ord = kind == kBytes ? 0 : m_texts++;
    }

    // Most texts of a row are short: copied by a few loads and stores (each within the source
    // and the target range) rather than by a call.
    static void copy(char* to, const char* from, size_t n)
    {
        if (n > 32) {
            std::memcpy(to, from, n);
        } else if (n >= 16) {
            char head[16], end[16];
            std::memcpy(head, from, 16);
            std::memcpy(end, from + n - 16, 16);
            std::memcpy(to, head, 16);
            std::memcpy(to + n - 16, end, 16);
        } else if (n >= 8) {
            char head[8], end[8];
            std::memcpy(head, from, 8);
            std::memcpy(end, from + n - 8, 8);
            std::memcpy(to, head, 8);
            std::memcpy(to + n - 8, end, 8);
        } else {
            for (size_t i = 0; i < n; ++i) to[i] = from[i];
        }
    }

    RowStore* m_store;
    Cell* m_cell;     // the next cell to write
    char* m_row;      // the row's start
    char* m_end;      // the end of the row so far (cells and tail)
    char* m_limit;    // the end of the row's block
    quint32 m_texts;  // text cells of the store so far (each one's cache slot)
};

RowStore::RowWriter RowStore::beginRow()
{
    const qsizetype head = qsizetype(m_columns) * qsizetype(sizeof(Cell));
    if (!m_block || m_used + head > m_capacity) addBlock(head);
    RowWriter w;
    w.m_store = this;
    w.m_row = m_block + m_used;
    w.m_cell = reinterpret_cast<Cell*>(w.m_row);
    w.m_end = w.m_row + head;
    w.m_limit = m_block + m_capacity;
    w.m_texts = m_textCount;
    return w;
}

void RowStore::endRow(const RowWriter& w)
{
    Q_ASSERT(w.m_cell == reinterpret_cast<Cell*>(w.m_row) + m_columns);
    m_rows.push_back(w.m_row);
    m_textCount = w.m_texts;
    m_used = std::min(m_capacity, ((w.m_end - m_block) + 7) & ~qsizetype(7));
}

// The same calls as the store's writing side, giving one value.
struct VariantSink {
    QVariant value;
    void null() { value = dbNull(); }
    void boolean(bool b) { value = QVariant(b); }
    void integer(qint64 i) { value = QVariant(i); }
    void real(double d) { value = QVariant(d); }
    void text(const char* utf8, qsizetype len) { value = QString::fromUtf8(utf8, len); }
    void latin1(const char* t, qsizetype len) { value = QString::fromLatin1(t, len); }
    void bytes(const char* data, qsizetype len) { value = QByteArray(data, len); }
    void variant(const QVariant& v) { value = v; }
};

} // namespace qav
