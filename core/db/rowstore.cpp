#include "core/db/rowstore.h"

#include <cstring>
#include <limits>

namespace qav {

namespace {

// Blocks of the thread's finished stores, kept for its next fetch: a recordset read again
// writes into memory the process already holds instead of faulting in fresh pages.
constexpr size_t kPooledBlocks = 256;  // 16 MB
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
    return std::unique_ptr<char[]>(new char[size_t(size)]);
}

void RowStore::addBlock(qsizetype head)
{
    m_capacity = std::max(kBlockSize, head);
    m_blocks.push_back(newBlock(m_capacity));
    m_sizes.push_back(m_capacity);
    m_block = m_blocks.back().get();
    m_used = 0;
}

// Room for len more bytes in the row's tail; a row outgrowing its block moves, whole, to a
// new block (offsets count from the row's start, so they stay right).
char* RowStore::reserveTail(qsizetype len)
{
    if (m_rowEnd + len > m_capacity) {
        const qsizetype sofar = m_rowEnd - m_rowStart;
        const qsizetype need = sofar + len;
        char* old = m_block + m_rowStart;
        const bool alone = m_rowStart == 0;  // the row is the block's only one: grow it
        const qsizetype cap = std::max(kBlockSize, need * 2);
        std::unique_ptr<char[]> fresh = newBlock(cap);
        std::memcpy(fresh.get(), old, size_t(sofar));
        if (alone) {
            m_blocks.back() = std::move(fresh);
            m_sizes.back() = cap;
        } else {
            m_blocks.push_back(std::move(fresh));
            m_sizes.push_back(cap);
        }
        m_block = m_blocks.back().get();
        m_capacity = cap;
        m_rowStart = 0;
        m_rowEnd = sofar;
    }
    char* p = m_block + m_rowEnd;
    m_rowEnd += len;
    return p;
}

// A tail that does not fit the block (the row moves) or that a cell cannot address.
void RowStore::longTail(Kind kind, const char* data, qsizetype len)
{
    const qsizetype off = m_rowEnd - m_rowStart;
    if (len < 0 || off + len > qsizetype(std::numeric_limits<quint32>::max())) {
        // Beyond what a cell addresses: kept as a value of its own.
        if (kind == kBytes) variant(QByteArray(data, len));
        else variant(kind == kLatin1 ? QString::fromLatin1(data, len) : QString::fromUtf8(data, len));
        return;
    }
    reserveTail(len);
    m_rowEnd -= len;
    tail(kind, data, len);
}

void RowStore::variant(const QVariant& v)
{
    Cell& c = next();
    c.kind = kOther;
    c.i = qint64(m_others.size());
    m_others.push_back(v);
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
    if (m_texts.empty()) m_texts.resize(m_textCount);
    QString& s = m_texts[c.s.ord];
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
