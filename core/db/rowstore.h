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

    // --- writing one row: beginRow, one call per column in order, endRow ---
    void beginRow();
    void null();
    void boolean(bool b);
    void integer(qint64 i);
    void real(double d);
    void text(const char* utf8, qsizetype len);    // read as QString::fromUtf8
    void latin1(const char* text, qsizetype len);  // read as QString::fromLatin1
    void bytes(const char* data, qsizetype len);   // read as QByteArray
    void variant(const QVariant& v);               // anything else, kept as it is
    void endRow();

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
    Cell& next();
    void tail(Kind kind, const char* data, qsizetype len);
    char* reserveTail(qsizetype len);

    int m_columns;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::vector<qsizetype> m_sizes;  // each block's size
    std::vector<const char*> m_rows;
    char* m_block = nullptr;  // the block being filled
    qsizetype m_capacity = 0, m_used = 0;
    qsizetype m_rowStart = 0, m_rowEnd = 0;  // the row being written, within m_block
    int m_cell = 0;
    quint32 m_textCount = 0;
    std::vector<QVariant> m_others;
    mutable std::vector<QString> m_texts;  // decoded text, by cache slot (filled on first read)
};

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
