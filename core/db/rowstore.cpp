/*
 * Stores fetched rows in large blocks and turns their cells back into QVariants on demand. A row
 * is written through the RowWriter between beginRow and endRow; a value that does not fit the
 * current block comes here through longTail, which carries the row to a bigger place. Finished
 * blocks go from a destroyed store into a pool of the same thread, from which newBlock serves the
 * next store. Reading goes by row address and column, and decoded text is cached in the store.
 */
#include "core/db/rowstore.h"

#include <cstring>
#include <limits>

namespace qav {

namespace {

// Blocks of the thread's finished stores, kept for its next fetch: a recordset read again
// writes into memory the process already holds instead of faulting in fresh pages.
constexpr size_t kPooledBlocks = 256;  // 16 MB
// A plain bool has no destructor, so it can still be read at thread exit after t_pool is
// destroyed; a store that dies later then leaves the pool alone.
thread_local bool t_poolGone = false;
struct BlockPool {
    std::vector<std::unique_ptr<char[]>> blocks;
    ~BlockPool() { t_poolGone = true; }
};
thread_local BlockPool t_pool;
} // namespace

RowStore::RowStore(int columns) : m_columns(columns) {}

RowStore::~RowStore()
{
    if (t_poolGone) return;
    // Only blocks of the standard size are pooled, so newBlock can hand out any of them unchecked.
    // Larger ones, and those beyond the limit, are freed with m_blocks.
    for (size_t i = 0; i < m_blocks.size() && t_pool.blocks.size() < kPooledBlocks; ++i)
        if (m_sizes[i] == kBlockSize) t_pool.blocks.push_back(std::move(m_blocks[i]));
}

std::unique_ptr<char[]> RowStore::newBlock(qsizetype size)
{
    if (size == kBlockSize && !t_poolGone && !t_pool.blocks.empty()) {
        std::unique_ptr<char[]> b = std::move(t_pool.blocks.back());
        t_pool.blocks.pop_back();
        return b;
    }
    // The memory is not cleared: a reader may look only at the fields that the cell's kind has
    // written.
    return std::unique_ptr<char[]>(new char[size_t(size)]);
}

void RowStore::addBlock(qsizetype head)
{
    // With 16 bytes per cell, 5000 columns need 80000 bytes, more than the standard 65472, so such
    // a row gets a block of exactly its cells' size.
    m_capacity = std::max(kBlockSize, head);
    m_blocks.push_back(newBlock(m_capacity));
    m_sizes.push_back(m_capacity);
    m_block = m_blocks.back().get();
    m_used = 0;
}

// The row moves, whole, to a new block (offsets count from the row's start, so they stay
// right); a tail beyond what a cell addresses is kept as a value of its own.
RowStore::RowWriter RowStore::longTail(RowWriter w, Kind kind, const char* data, qsizetype len)
{
    const qsizetype sofar = w.m_end - w.m_row;
    // A negative length makes the Qt conversions below measure the data up to its terminating
    // zero. Such a value is kept in m_others, and the cell holds its index.
    if (len < 0 || sofar + len > qsizetype(std::numeric_limits<quint32>::max())) {
        if (kind == kBytes) w.variant(QByteArray(data, len));
        else w.variant(kind == kLatin1 ? QString::fromLatin1(data, len) : QString::fromUtf8(data, len));
        return w;
    }
    const qsizetype cells = w.m_cell - reinterpret_cast<Cell*>(w.m_row);
    const bool alone = w.m_row == m_block;  // the row is the block's only one: replace the block
    // Twice the needed size leaves room for the row's later values: 1000 bytes so far plus a text
    // of 100000 give a block of 202000. The repeated tail call therefore fits and does not come
    // back here.
    const qsizetype cap = std::max(kBlockSize, (sofar + len) * 2);
    std::unique_ptr<char[]> fresh = newBlock(cap);
    std::memcpy(fresh.get(), w.m_row, size_t(sofar));
    if (alone) {
        // The old block is freed here, so the copy above must come first. No finished row points
        // into it, as the moved row was at its start.
        m_blocks.back() = std::move(fresh);
        m_sizes.back() = cap;
    } else {
        m_blocks.push_back(std::move(fresh));
        m_sizes.push_back(cap);
    }
    m_block = m_blocks.back().get();
    m_capacity = cap;
    m_used = 0;
    w.m_row = m_block;
    w.m_cell = reinterpret_cast<Cell*>(m_block) + cells;
    w.m_end = m_block + sofar;
    w.m_limit = m_block + cap;
    w.tail(kind, data, len);
    return w;
}

quint32 RowStore::keep(const QVariant& v)
{
    m_others.push_back(v);
    return quint32(m_others.size() - 1);
}

QVariant RowStore::value(const char* row, int column) const
{
    if (column < 0 || column >= m_columns) return dbNull();
    const Cell& c = reinterpret_cast<const Cell*>(row)[column];
    switch (c.kind) {
    case kNull: return dbNull();
    case kBool: return QVariant(c.i != 0);
    case kInt: return QVariant(c.i);
    case kReal: return QVariant(c.d);
    case kBytes: return QByteArray(c.nullPtr ? nullptr : row + c.s.off, c.len);
    case kOther: return m_others[size_t(c.i)];
    case kText: case kLatin1: break;
    }
    // The cache is sized once, at the first text read, so all rows must be written before any text
    // is read.
    if (m_texts.empty()) m_texts.resize(m_textCount);
    QString& s = m_texts[c.s.ord];
    // A null slot means not yet decoded. Empty text decodes to a non-null QString and is cached
    // too, while text given without data stays null.
    if (s.isNull() && !c.nullPtr)
        s = c.kind == kText ? QString::fromUtf8(row + c.s.off, c.len) : QString::fromLatin1(row + c.s.off, c.len);
    return s;
}

bool RowStore::columnReadsAs(int column, int metaTypeId) const
{
    if (column < 0 || column >= m_columns) return false;
    for (const char* row : m_rows) {
        const Cell& c = reinterpret_cast<const Cell*>(row)[column];
        int id = QMetaType::UnknownType;
        switch (c.kind) {
        // Nulls fit every type, so an empty or all-Null column answers true for any type asked.
        case kNull: continue;
        case kBool: id = QMetaType::Bool; break;
        case kInt: id = QMetaType::LongLong; break;
        case kReal: id = QMetaType::Double; break;
        case kBytes: id = QMetaType::QByteArray; break;
        case kText: case kLatin1: id = QMetaType::QString; break;
        case kOther: id = m_others[size_t(c.i)].typeId(); break;
        }
        if (id != metaTypeId) return false;
    }
    return true;
}

} // namespace qav
