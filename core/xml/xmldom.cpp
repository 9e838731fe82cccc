#include "core/xml/xmldom.h"

#include <QHash>
#include <QIODevice>
#include <QVarLengthArray>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace qav {

namespace {

// Blocks grow to this size: a small document stays small, and blocks stay below the size
// malloc maps apart, so that the memory of a document that has gone serves the next one
// instead of being faulted in afresh.
constexpr size_t kLargestBlock = 120 * 1024;

inline quint64 fourChars(const QChar* p)
{
    quint64 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Names are short: compared four characters at a time, the last four overlapping.
inline bool sameName(const TXmlDName* n, QStringView name)
{
    const qsizetype size = name.size();
    if (n->name.size() != size)
        return false;
    const QChar* a = n->name.constData();
    const QChar* b = name.data();
    if (size < 4) {
        for (qsizetype i = 0; i < size; ++i)
            if (a[i] != b[i])
                return false;
        return true;
    }
    if (size <= 8) // most names: two overlapping halves
        return ((fourChars(a) ^ fourChars(b)) | (fourChars(a + size - 4) ^ fourChars(b + size - 4))) == 0;
    for (qsizetype i = 0; i + 4 <= size; i += 4)
        if (fourChars(a + i) != fourChars(b + i))
            return false;
    return fourChars(a + size - 4) == fourChars(b + size - 4);
}

} // namespace

// Memory for the nodes, names and unescaped texts of one load, and the loaded text itself,
// which the other texts are spans of. Each node and list placed in it counts as a user, and
// so does the loader while it runs; the last user to go frees it all.
class TXmlDArena {
public:
    TXmlDArena() = default;
    TXmlDArena(const TXmlDArena&) = delete;
    TXmlDArena& operator=(const TXmlDArena&) = delete;

    void take() { ++m_users; }
    void give(int count = 1)
    {
        m_users -= count;
        if (m_users == 0)
            delete this;
    }

    void* allocate(size_t size, size_t align)
    {
        auto at = (reinterpret_cast<quintptr>(m_cur) + align - 1) & ~quintptr(align - 1);
        if (at + size > reinterpret_cast<quintptr>(m_end)) { // also while there is no block
            if (size > m_next / 4) // a large text gets a block of its own
                return own(size);
            grow();
            at = (reinterpret_cast<quintptr>(m_cur) + align - 1) & ~quintptr(align - 1);
        }
        m_cur = reinterpret_cast<char*>(at + size);
        return reinterpret_cast<void*>(at);
    }

    // The text being loaded: what lies in it needs no copy.
    void keep(const QString& source)
    {
        m_source = source;
        m_sourceBegin = m_source.constData();
        m_sourceEnd = m_sourceBegin + m_source.size();
    }
    bool inSource(QStringView s) const { return s.data() >= m_sourceBegin && s.data() + s.size() <= m_sourceEnd; }

    // A loaded text with its five entities undone; size becomes its length.
    const QChar* text(QStringView raw, qsizetype& size, bool mayHoldEntity = true)
    {
        size = raw.size();
        if (size == 0)
            return nullptr;
        const qsizetype amp = mayHoldEntity ? XmlFindChar(raw.data(), size, u'&') : size;
        if (amp == size && inSource(raw))
            return raw.data();
        return copy(raw, size, amp);
    }

private:
    // The rest of text: a copy, unescaped when it holds an "&" (amp is its index, or size).
    Q_NEVER_INLINE const QChar* copy(QStringView raw, qsizetype& size, qsizetype amp)
    {
        auto* out = static_cast<QChar*>(allocate(size_t(size) * sizeof(QChar), alignof(QChar)));
        if (amp < size) {
            const qsizetype used = XmlUnescapeTo(raw, out);
            if (m_cur == reinterpret_cast<char*>(out + size))
                m_cur = reinterpret_cast<char*>(out + used); // the rest goes back
            size = used;
        } else {
            std::memcpy(out, raw.data(), size_t(size) * sizeof(QChar));
        }
        return out;
    }

public:
    // One shared name for all nodes of the load that carry it: a table of its own, open
    // addressing with a plain hash, as a document has few distinct names and looks them up
    // at every tag and attribute.
    const TXmlDName* name(QStringView name)
    {
        const size_t h = hashOf(name);
        if (m_names.empty())
            m_names.assign(64, nullptr);
        const size_t mask = m_names.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            TXmlDName* n = m_names[i];
            if (!n)
                break;
            if (sameName(n, name))
                return n;
        }
        auto* n = new (allocate(sizeof(TXmlDName), alignof(TXmlDName))) TXmlDName(name.toString(), this);
        m_nameList.push_back(n);
        if (m_nameList.size() * 2 > m_names.size())
            rehash(m_names.size() * 2);
        else
            place(n, h);
        return n;
    }

private:
    ~TXmlDArena()
    {
        for (TXmlDName* n : m_nameList)
            n->~TXmlDName();
        for (char* b : m_blocks)
            std::free(b);
    }
    char* block(size_t size)
    {
        auto* p = static_cast<char*>(std::malloc(size));
        if (!p)
            throw std::bad_alloc();
        m_blocks.push_back(p);
        return p;
    }
    static size_t hashOf(QStringView name)
    {
        // Names are short and differ mostly at their ends.
        const size_t n = size_t(name.size());
        if (n == 0)
            return 0;
        const size_t mix = n ^ (size_t(name[0].unicode()) << 8) ^ (size_t(name[n - 1].unicode()) << 24)
                         ^ (size_t(name[n / 2].unicode()) << 40);
        return (mix * 0x9E3779B97F4A7C15ull) >> 20;
    }
    void place(TXmlDName* n, size_t h)
    {
        const size_t mask = m_names.size() - 1;
        size_t i = h & mask;
        while (m_names[i])
            i = (i + 1) & mask;
        m_names[i] = n;
    }
    void rehash(size_t size)
    {
        m_names.assign(size, nullptr);
        for (TXmlDName* n : m_nameList)
            place(n, hashOf(n->name));
    }
    void grow()
    {
        // Small documents stay small; large ones take ever larger blocks.
        m_cur = block(m_next);
        m_end = m_cur + m_next;
        m_next = std::min(m_next * 2, kLargestBlock);
    }
    void* own(size_t size)
    {
        // The current block stays the one being filled.
        return block(size);
    }

    int m_users = 1; // the loader's
    size_t m_next = 8 * 1024;
    char* m_cur = nullptr;
    char* m_end = nullptr;
    std::vector<char*> m_blocks;
    std::vector<TXmlDName*> m_names; // the table, a power of two long
    std::vector<TXmlDName*> m_nameList;
    QString m_source;
    const QChar* m_sourceBegin = nullptr;
    const QChar* m_sourceEnd = nullptr;
};

namespace {

// Ends an object the last Release gave up: one placed in an arena leaves its memory there.
template <class T>
void destroyIn(T* obj, TXmlDArena* arena)
{
    if (!arena) {
        delete obj;
        return;
    }
    obj->~T();
    arena->give();
}

} // namespace

const QString& TXmlDValue::empty()
{
    static const QString none;
    return none;
}

TXmlDName::TXmlDName(const QString& n, TXmlDArena* a) : name(n), arena(a)
{
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        localName = name;
    } else {
        prefix = name.left(colon);
        localName = name.mid(colon + 1);
    }
}

namespace {

QString quoted(const QString& s)
{
    return QLatin1Char('"') + s + QLatin1Char('"');
}

[[noreturn]] void raise(const QString& message)
{
    throw EXmlDom(message);
}

} // namespace

// ---- node lists ----

TXmlDNodeList::TXmlDNodeList(TXmlDNode* owner, bool linking) : m_linking(linking), m_owner(owner) {}

TXmlDNodeList::~TXmlDNodeList()
{
    m_items.Clear();
}

TXmlDNode* TXmlDNodeList::item(TRefObject* obj)
{
    return static_cast<TXmlDNode*>(obj);
}

void TXmlDNodeList::attach(bool attributes)
{
    m_attributes = attributes;
    m_count = 0;
    m_last = nullptr;
    for (TXmlDNode* n = m_owner->first(attributes); n; n = n->m_next) {
        ++m_count;
        m_last = n;
    }
}

TXmlDNode* TXmlDNodeList::GetItem(int index) const
{
    if (!viewing())
        return index < 0 || index >= m_items.Count() ? nullptr : item(m_items.Items(index));
    if (index < 0 || index >= m_count)
        return nullptr;
    if (index == 0)
        return m_owner->first(m_attributes);
    if (index == m_count - 1)
        return m_last;
    // From the nearest of the first node, the last one and the one asked for before.
    TXmlDNode* n;
    int at;
    if (m_cursor && std::abs(index - m_cursorIndex) < qMin(index, m_count - 1 - index)) {
        n = m_cursor;
        at = m_cursorIndex;
    } else if (index < m_count - 1 - index) {
        n = m_owner->first(m_attributes);
        at = 0;
    } else {
        n = m_last;
        at = m_count - 1;
    }
    for (; at < index; ++at)
        n = n->m_next;
    for (; at > index; --at)
        n = n->m_previous;
    m_cursor = n;
    m_cursorIndex = index;
    return n;
}

int TXmlDNodeList::IndexOf(const TXmlDNode* node) const
{
    if (!node)
        return -1;
    if (!viewing())
        return m_items.IndexOf(node);
    if (node->m_parent != m_owner || node->inAttributes() != m_attributes)
        return -1;
    if (node == m_cursor)
        return m_cursorIndex;
    int index = 0;
    for (const TXmlDNode* n = m_owner->first(m_attributes); n != node; n = n->m_next)
        ++index;
    return index;
}

TXmlDNode* TXmlDNodeList::First() const
{
    return viewing() ? m_owner->first(m_attributes) : GetItem(0);
}

TXmlDNode* TXmlDNodeList::Last() const
{
    return viewing() ? m_last : GetItem(m_items.Count() - 1);
}

int TXmlDNodeList::Insert(TXmlDNode* node, int index)
{
    if (!node)
        raise(QStringLiteral("XML: Нельзя добавлять пустой узел"));
    const int count = GetCount();
    if (index == -1)
        index = count;
    if (index < 0 || index > count)
        raise(QStringLiteral("XML: Индекс списка вне границ (%1)").arg(index));
    if (m_linking && node->m_parent)
        raise(QStringLiteral("XML: Нельзя добавлять узел в два списка"));
    if (!viewing()) {
        m_items.Insert(index, node);
        return index;
    }
    for (const TXmlDNode* up = m_owner; up; up = up->m_parent)
        if (up == node)
            raise(QStringLiteral("XML: Нельзя вставить узел в собственный подузел"));
    TXmlDNode* next = GetItem(index);
    m_owner->link(m_attributes, node, next ? next->m_previous : m_last, next);
    return index;
}

void TXmlDNodeList::Destroy()
{
    destroyIn(this, m_arena);
}

void TXmlDNodeList::Delete(int index)
{
    if (index < 0 || index >= GetCount())
        raise(QStringLiteral("XML: Индекс списка вне границ (%1)").arg(index));
    if (viewing())
        m_owner->unlink(GetItem(index)); // unlinks, then gives up the list's reference
    else
        m_items.Extract(index);
}

void TXmlDNodeList::Clear()
{
    if (viewing())
        m_owner->clearChain(m_attributes);
    else
        m_items.Clear();
}

TXmlDNode* TXmlDNodeList::FindNamedItem(const QString& name, int& index) const
{
    int i = 0;
    for (TXmlDNode* node = First(); node; node = viewing() ? node->m_next : GetItem(i + 1), ++i) {
        if (node->NodeName() == name) {
            index = i;
            return node;
        }
    }
    index = -1;
    return nullptr;
}

TXmlDNode* TXmlDNodeList::GetNamedItem(const QString& name) const
{
    int index;
    return FindNamedItem(name, index);
}

int TXmlDNodeList::RemoveNamedItem(const QString& name)
{
    int index;
    if (FindNamedItem(name, index))
        Delete(index);
    return index;
}

// ---- nodes ----

TXmlDNode::TXmlDNode(quint8 type, const QString& name)
    : m_nodeType(type), m_flags(OwnsName), m_name(new TXmlDName(name))
{
}


void TXmlDNode::Destroy()
{
    destroyIn(this, arena());
}

void TXmlDNode::link(bool attributes, TXmlDNode* node, TXmlDNode* previous, TXmlDNode* next)
{
    AddRef(node);
    node->m_parent = this;
    node->m_previous = previous;
    node->m_next = next;
    node->m_flags = quint8((node->m_flags & ~InAttributes) | (attributes ? InAttributes : 0));
    if (previous)
        previous->m_next = node;
    else
        (attributes ? ownHeads().attributes : ownHeads().children) = node;
    if (next)
        next->m_previous = node;
    if (TXmlDNodeList* list = view(attributes)) {
        ++list->m_count;
        if (!next)
            list->m_last = node;
        list->m_cursor = nullptr;
    }
}

void TXmlDNode::unlink(TXmlDNode* node)
{
    const bool attributes = node->inAttributes();
    if (node->m_previous)
        node->m_previous->m_next = node->m_next;
    else
        (attributes ? ownHeads().attributes : ownHeads().children) = node->m_next;
    if (node->m_next)
        node->m_next->m_previous = node->m_previous;
    if (TXmlDNodeList* list = view(attributes)) {
        --list->m_count;
        if (list->m_last == node)
            list->m_last = node->m_previous;
        list->m_cursor = nullptr;
    }
    letGo(node);
}

void TXmlDNode::clearChain(bool attributes)
{
    TXmlDNode* last = nullptr;
    if (TXmlDNodeList* list = view(attributes))
        last = list->m_last;
    else
        for (TXmlDNode* n = first(attributes); n; n = n->m_next)
            last = n;
    while (last) {
        TXmlDNode* previous = last->m_previous;
        unlink(last);
        last = previous;
    }
}

TXmlDNodeList* TXmlDNode::makeList(bool attributes) const
{
    auto* self = const_cast<TXmlDNode*>(this);
    TXmlDNodeList* list;
    TXmlDArena* const a = arena();
    if (!a) {
        list = attributes ? new TXmlDNamedNodeMap(self, true) : new TXmlDNodeList(self, true);
    } else {
        static_assert(sizeof(TXmlDNamedNodeMap) == sizeof(TXmlDNodeList));
        void* mem = a->allocate(sizeof(TXmlDNodeList), alignof(TXmlDNodeList));
        list = attributes ? new (mem) TXmlDNamedNodeMap(self, true) : new (mem) TXmlDNodeList(self, true);
        list->m_arena = a;
        a->take();
    }
    list->attach(attributes);
    return list;
}

TXmlDNode::Heads& TXmlDNode::ownHeads()
{
    if (m_flags & HasHeads)
        return static_cast<TXmlDParentNode*>(this)->m_heads;
    return views()->heads;
}

TXmlDNode::Views* TXmlDNode::views() const
{
    if (!m_views) {
        if (TXmlDArena* a = arena())
            m_views = new (a->allocate(sizeof(Views), alignof(Views))) Views;
        else
            m_views = new Views;
    }
    return m_views;
}

TXmlDNodeList* TXmlDNode::ChildNodes() const
{
    Views* v = views();
    if (!v->children)
        RefInit(v->children, makeList(false));
    return v->children;
}

TXmlDNamedNodeMap* TXmlDNode::Attributes() const
{
    Views* v = views();
    if (!v->attributes)
        RefInit(v->attributes, makeList(true));
    return static_cast<TXmlDNamedNodeMap*>(v->attributes);
}

int TXmlDNode::IndexOfChild(const TXmlDNode* node) const
{
    if (!node || node->m_parent != this || node->inAttributes())
        return -1;
    if (TXmlDNodeList* list = view(false))
        return list->IndexOf(node);
    int index = 0;
    for (const TXmlDNode* n = first(false); n != node; n = n->m_next)
        ++index;
    return index;
}

inline bool TXmlDNode::droppable(const TXmlDNode* n)
{
    // Loaded, held by its chain alone, with no lists and nothing of its own to give back: its
    // destructors would only undo what the teardown's walk undoes at once.
    if (n->RefCount() != 1 || n->m_views || !n->arena())
        return false;
    switch (n->m_nodeType) {
    case ntElement:
        return true;
    case ntAttribute:
        return static_cast<const TXmlDAttribute*>(n)->m_value.isSpan();
    case ntText:
    case ntCDATASection:
    case ntComment:
        return static_cast<const TXmlDCharacterData*>(n)->m_data.isSpan();
    default:
        return false;
    }
}

TXmlDParentNode::~TXmlDParentNode()
{
    // While this is still a parent node: its heads are its own.
    releaseChains();
    m_flags &= quint8(~HasHeads);
}

TXmlDNode::~TXmlDNode()
{
    releaseChains();
    if (m_views) {
        RefRelease(m_views->attributes);
        RefRelease(m_views->children);
        if (!arena())
            delete m_views;
    }
    if (m_flags & OwnsName)
        delete m_name;
}


// The nodes a teardown let go without their destructors, counted by arena: each arena gets
// them back when the walk is over, so that their memory stays readable while it goes on.
class TXmlDDebts {
public:
    ~TXmlDDebts()
    {
        for (const Debt& d : m_earlier)
            d.arena->give(d.count);
        if (m_arena)
            m_arena->give(m_count);
    }
    void owe(TXmlDArena* arena)
    {
        if (arena != m_arena)
            switchTo(arena);
        ++m_count;
    }

private:
    Q_NEVER_INLINE void switchTo(TXmlDArena* arena)
    {
        if (m_arena)
            m_earlier.append({m_arena, m_count});
        m_arena = arena;
        m_count = 0;
    }
    struct Debt {
        TXmlDArena* arena;
        int count;
    };
    TXmlDArena* m_arena = nullptr;
    int m_count = 0;
    QVarLengthArray<Debt, 4> m_earlier;
};

void TXmlDNode::releaseChains()
{
    // Everything linked to this node goes with it, in document order (the order the memory
    // was filled in): a node a caller still holds is left with no links to this one, and a
    // list a caller still holds is left empty.
    TXmlDNode* const attributes = first(true);
    TXmlDNode* const children = first(false);
    for (const bool a : {true, false}) {
        if (TXmlDNodeList* list = view(a)) {
            list->m_count = 0;
            list->m_last = nullptr;
            list->m_cursor = nullptr;
            list->m_owner = nullptr;
        }
    }
    if (!attributes && !children)
        return;
    Heads& own = ownHeads();
    own.attributes = nullptr;
    own.children = nullptr;

    // A loaded subtree that nothing else holds goes in one walk, without a destructor or a
    // release per node: only a node that is held, has lists, owns a string or is not loaded
    // is let go one by one (a held one then lives on with its own subtree).
    TXmlDDebts debts;
    dropAttributes(attributes, debts);
    TXmlDNode* up = this; // the node whose children n is one of
    for (TXmlDNode* n = children; n;) {
        TXmlDNode* const next = n->m_next;
        if (droppable(n)) {
            debts.owe(n->arena());
            if (n->m_flags & HasHeads) {
                const Heads& h = static_cast<TXmlDParentNode*>(n)->m_heads;
                dropAttributes(h.attributes, debts);
                if (h.children) {
                    up = n;
                    n = h.children;
                    continue;
                }
            }
        } else {
            letGo(n);
        }
        n = next;
        // At the end of the children: on behind the node they hang from, which went in the
        // walk and is still readable.
        while (!n && up != this) {
            n = up->m_next;
            up = up->m_parent;
        }
    }
}

void TXmlDNode::letGo(TXmlDNode* n)
{
    n->m_parent = nullptr;
    n->m_previous = nullptr;
    n->m_next = nullptr;
    n->m_flags &= quint8(~InAttributes);
    Release(n);
}

inline void TXmlDNode::dropAttributes(TXmlDNode* n, TXmlDDebts& debts)
{
    // Attributes are leaves: anything else in their chain (put there through the list) goes
    // one by one, with what hangs from it.
    while (n) {
        TXmlDNode* const next = n->m_next;
        if (!(n->m_flags & HasHeads) && droppable(n))
            debts.owe(n->arena());
        else
            letGo(n);
        n = next;
    }
}

QString TXmlDNode::NodeTypeName(quint8 type)
{
    static const char* const names[] = {"element",     "attribute",  "text",         "cdatasection",
                                        "entityreference", "entity", "processinginstruction", "comment",
                                        "document",    "documenttype", "documentfragment", "notation"};
    return type < 12 ? QString::fromLatin1(names[type]) : QString();
}

void TXmlDNode::refuseValue() const
{
    raise(QStringLiteral("XML: Нельзя изменять значение узла ") + quoted(GetNodeTypeName()));
}

void TXmlDNode::refuseText() const
{
    raise(QStringLiteral("XML: Нельзя изменять текст узла ") + quoted(GetNodeTypeName()));
}

bool TXmlDNode::takesChildren() const
{
    return m_nodeType == ntElement || m_nodeType == ntDocument || m_nodeType == ntDocumentType;
}

bool TXmlDNode::accepts(quint8 child) const
{
    switch (m_nodeType) {
    case ntElement:
        return child == ntElement || child == ntText || child == ntCDATASection
            || child == ntProcessingInstruction || child == ntComment;
    case ntDocument:
        return child == ntElement || child == ntProcessingInstruction || child == ntComment
            || child == ntDocumentType;
    case ntDocumentType:
        return true;
    default:
        return false;
    }
}

void TXmlDNode::checkChild(const TXmlDNode* node) const
{
    if (!takesChildren())
        raise(QStringLiteral("XML: узел ") + quoted(GetNodeTypeName()) + QStringLiteral(" не может содержать подузлы"));
    if (!node)
        raise(QStringLiteral("XML: Нельзя добавлять пустой узел"));
    if (!accepts(node->m_nodeType))
        raise(QStringLiteral("XML: узел ") + quoted(GetNodeTypeName()) + QStringLiteral(" не может содержать подузел ")
              + quoted(node->GetNodeTypeName()));
}

int TXmlDNode::InsertChild(TXmlDNode* node, int index)
{
    checkChild(node);
    for (const TXmlDNode* up = this; up; up = up->m_parent)
        if (up == node)
            raise(QStringLiteral("XML: Нельзя вставить узел в собственный подузел"));
    RefPtr<TXmlDNode> hold(node); // the move below must not destroy it
    if (TXmlDNode* parent = node->m_parent)
        parent->unlink(node);
    return ChildNodes()->Insert(node, index);
}

int TXmlDNode::RemoveChild(TXmlDNode* node)
{
    const int index = IndexOfChild(node);
    if (index < 0)
        raise(QStringLiteral("XML: Не найден подузел для удаления"));
    unlink(node);
    return index;
}

TXmlDNode* TXmlDNode::FindChild(const QString& name) const
{
    for (TXmlDNode* n = first(false); n; n = n->m_next)
        if (n->NodeName() == name)
            return n;
    return nullptr;
}

TXmlDNodeList* TXmlDNode::GetChildrenByName(const QString& name) const
{
    auto* list = new TXmlDNodeList(const_cast<TXmlDNode*>(this), false);
    try {
        for (TXmlDNode* n = GetFirstChild(); n; n = n->m_next)
            if (n->NodeName() == name)
                list->Insert(n);
    } catch (...) {
        RefPtr<TXmlDNodeList> dispose(list);
        throw;
    }
    return list;
}

QString TXmlDNode::GetXml() const
{
    QString out;
    WriteXml(out);
    return out;
}

void TXmlDNode::writeChildren(QString& out) const
{
    for (const TXmlDNode* n = GetFirstChild(); n; n = n->m_next)
        n->WriteXml(out);
}

void TXmlDNode::appendTexts(QString& out) const
{
    for (const TXmlDNode* n = GetFirstChild(); n; n = n->m_next) {
        switch (n->m_nodeType) {
        case ntElement:
            n->appendTexts(out);
            break;
        case ntText:
        case ntCDATASection:
            out += static_cast<const TXmlDCharacterData*>(n)->m_data.view();
            break;
        default:
            break;
        }
    }
}

namespace {

template <class T, class... A>
void appendNew(TXmlDNode* parent, A&&... args)
{
    RefPtr<TXmlDNode> node(new T(std::forward<A>(args)...));
    parent->AppendChild(node.get());
}

[[noreturn]] void malformed()
{
    raise(QStringLiteral("XML: неправильная конструкция в XML-документе"));
}

} // namespace

// Builds the nodes of one load in a new arena.
class TXmlDBuilder {
public:
    TXmlDBuilder() : m_arena(new TXmlDArena) {}
    ~TXmlDBuilder() { m_arena->give(); }
    TXmlDBuilder(const TXmlDBuilder&) = delete;
    TXmlDBuilder& operator=(const TXmlDBuilder&) = delete;

    void load(TXmlDNode* root, TXmlReader& reader);

private:
    // A node in the arena, not yet held: a constructor that raises leaves only its memory.
    template <class T, class... A>
    T* make(A&&... args)
    {
        T* node = new (m_arena->allocate(sizeof(T), alignof(T))) T(std::forward<A>(args)...);
        m_arena->take();
        return node;
    }
    // An open node with the last child linked to it so far.
    struct Level {
        TXmlDNode* node;
        TXmlDNode* last;
    };
    // Appends a new node after the rules of the parent's type.
    static void add(Level& level, TXmlDNode* node)
    {
        RefPtr<TXmlDNode> hold(node); // a refused node goes here
        level.node->checkChild(node);
        append(level, node);
    }
    // An element takes every kind of node the reader gives inside it but a document type.
    static void append(Level& level, TXmlDNode* node)
    {
        level.node->linkLast(false, node, level.last);
        level.last = node;
    }
    Q_ALWAYS_INLINE void attribute(TXmlDElement* element, const TXmlDName* name, QStringView raw, bool mayHoldEntity);
    // A text of the load taken as it stands (comments and CDATA sections hold no entities).
    QStringView verbatim(QStringView raw)
    {
        qsizetype size;
        const QChar* data = m_arena->text(raw, size, false);
        return QStringView(data, size);
    }

    // The names of the nodes that have no name of their own, as names of this load.
    template <size_t N>
    const TXmlDName* fixed(const TXmlDName*& name, const char16_t (&text)[N])
    {
        if (!name) [[unlikely]]
            name = m_arena->name(QStringView(text, N - 1));
        return name;
    }

    // Elements of one kind mostly hold elements of one kind and attributes of the same
    // names in the same order: the name found last in the same place is tried first.
    const TXmlDName* likely(const TXmlDName*& slot, QStringView name)
    {
        if (!slot || !sameName(slot, name))
            slot = m_arena->name(name);
        return slot;
    }
    static size_t place(const TXmlDName* outer, size_t index)
    {
        return ((reinterpret_cast<quintptr>(outer) >> 4) * 7 + index) & (kPlaces - 1);
    }
    static constexpr size_t kPlaces = 64;
    const TXmlDName* m_elementNames[kPlaces] = {};
    const TXmlDName* m_attributeNames[kPlaces] = {};
    size_t m_attributePlace = 0; // of the next attribute of the element being read

    TXmlDArena* m_arena;
    const TXmlDName* m_text = nullptr;
    const TXmlDName* m_cdata = nullptr;
    const TXmlDName* m_comment = nullptr;
    TXmlDNode* m_lastAttribute = nullptr; // of the element whose start tag is being read
};

inline void TXmlDBuilder::attribute(TXmlDElement* element, const TXmlDName* name, QStringView raw, bool mayHoldEntity)
{
    // Names of one load are shared, so a repeated attribute is found by its name's address;
    // the last value wins. Only a name already given to this element needs the search.
    TXmlDAttribute* a = nullptr;
    if (name->attributeOf == element) {
        for (TXmlDNode* n = element->first(true); n && !a; n = n->m_next)
            if (n->m_name == name)
                a = static_cast<TXmlDAttribute*>(n);
    } else {
        name->attributeOf = element;
    }
    if (!a) {
        a = make<TXmlDAttribute>(name);
        element->linkLast(true, a, m_lastAttribute);
        m_lastAttribute = a;
    }
    qsizetype size;
    const QChar* text = m_arena->text(raw, size, mayHoldEntity);
    a->m_value.setSpan(text, size);
}

void TXmlDBuilder::load(TXmlDNode* root, TXmlReader& reader)
{
    m_arena->keep(reader.Text());
    // The open nodes, the root first and the current parent at depth.
    std::vector<Level> open(64);
    size_t depth = 0;
    open[0] = {root, nullptr};
    for (quint8 kind = reader.Read(); kind != xkEnd; kind = reader.Read()) {
        Level& level = open[depth];
        const bool inElement = depth > 0;
        switch (kind) {
        case xkProcessingInstruction:
            add(level, make<TXmlDProcessingInstruction>(m_arena->name(reader.NameView()), reader.Value()));
            break;
        case xkDocumentType:
            add(level, make<TXmlDDocumentType>(m_arena->name(reader.NameView())));
            break;
        case xkComment:
            add(level, make<TXmlDComment>(fixed(m_comment, u"#comment"), verbatim(reader.ValueView())));
            break;
        case xkCData:
            if (!inElement)
                malformed();
            add(level, make<TXmlDCDATASection>(fixed(m_cdata, u"#cdata-section"), verbatim(reader.ValueView())));
            break;
        case xkStartTag: {
            if (depth + 1 > size_t(TXmlDNode::MaxLoadDepth))
                raise(QStringLiteral("XML: слишком глубокая вложенность элементов в XML-документе"));
            TXmlDElement* element = make<TXmlDElement>(
                likely(m_elementNames[place(level.node->m_name, 0)], reader.NameView()));
            if (inElement)
                append(level, element);
            else
                add(level, element);
            if (++depth == open.size())
                open.resize(open.size() * 2); // level is stale from here
            open[depth] = {element, nullptr};
            m_lastAttribute = nullptr;
            m_attributePlace = place(element->m_name, 0);
            for (const TXmlReader::Attribute& a : reader.TakeAttributes())
                attribute(element, likely(m_attributeNames[m_attributePlace++ & (kPlaces - 1)], a.name), a.value,
                          a.mayHoldEntity);
            break;
        }
        case xkAttribute:
            if (!inElement)
                malformed();
            attribute(static_cast<TXmlDElement*>(level.node),
                      likely(m_attributeNames[m_attributePlace++ & (kPlaces - 1)], reader.NameView()),
                      reader.ValueView(), reader.ValueMayHoldEntity());
            break;
        case xkEndTag:
            if (!inElement)
                malformed();
            --depth;
            break;
        case xkText: {
            if (!inElement)
                malformed();
            if (!reader.TextIsIndentation()) {
                const QStringView value = reader.ValueView();
                TXmlDText* text = make<TXmlDText>(fixed(m_text, u"#text"));
                qsizetype size;
                const QChar* data = m_arena->text(value, size, reader.ValueMayHoldEntity());
                text->m_data.setSpan(data, size);
                append(level, text);
            }
            break;
        }
        default:
            malformed();
        }
    }
}

void TXmlDNode::LoadFromStream(QIODevice* stream)
{
    ClearChildren();
    ClearAttributes();
    TXmlReader reader;
    reader.Open(stream, false);
    TXmlDBuilder().load(this, reader);
}

void TXmlDNode::LoadXML(const QString& text)
{
    ClearChildren();
    ClearAttributes();
    TXmlReader reader;
    reader.Open(text);
    TXmlDBuilder().load(this, reader);
}

// ---- concrete nodes ----

TXmlDElement::TXmlDElement(const QString& tagName) : TXmlDParentNode(ntElement, tagName) {}

TXmlDAttribute* TXmlDElement::GetAttributeNode(const QString& name) const
{
    for (TXmlDNode* n = firstAttribute(); n; n = n->NextSibling())
        if (n->NodeName() == name)
            return static_cast<TXmlDAttribute*>(n);
    return nullptr;
}

QString TXmlDElement::GetAttribute(const QString& name) const
{
    const TXmlDAttribute* a = GetAttributeNode(name);
    return a ? a->Value() : QString();
}

QString TXmlDElement::GetAttributeDef(const QString& name, const QString& def) const
{
    const TXmlDAttribute* a = GetAttributeNode(name);
    return a ? a->Value() : def;
}

QString TXmlDElement::GetRequiredAttribute(const QString& name) const
{
    const TXmlDAttribute* a = GetAttributeNode(name);
    if (!a)
        raise(QStringLiteral("Не задан атрибут \"%1\" у элемента \"%2\".").arg(name, NodeName()));
    return a->Value();
}

void TXmlDElement::SetAttribute(const QString& name, const QString& value)
{
    TXmlDAttribute* a = GetAttributeNode(name);
    if (!a) {
        RefPtr<TXmlDAttribute> created(new TXmlDAttribute(name));
        Attributes()->Insert(created.get());
        a = created.get();
    }
    a->SetNodeValue(value);
}

QString TXmlDElement::GetText() const
{
    QString out;
    appendTexts(out);
    return out;
}

void TXmlDElement::SetText(const QString& text)
{
    ClearChildren();
    appendNew<TXmlDText>(this, text);
}

void TXmlDElement::WriteXml(QString& out) const
{
    out += QLatin1Char('<');
    // The reader skips blanks behind "<": a blank keeps a name such as "?x" from reading
    // back as an instruction or a comment.
    const QString& tagName = NodeName();
    if (!tagName.isEmpty() && (tagName[0] == QLatin1Char('?') || tagName[0] == QLatin1Char('!')))
        out += QLatin1Char(' ');
    out += tagName;
    for (const TXmlDNode* a = firstAttribute(); a; a = a->NextSibling()) {
        out += QLatin1Char(' ');
        a->WriteXml(out);
    }
    if (HasChildNodes()) {
        out += QLatin1Char('>');
        writeChildren(out);
        out += QLatin1String("</");
        out += tagName;
        out += QLatin1Char('>');
    } else {
        out += QLatin1String("/>");
    }
}

TXmlDAttribute::TXmlDAttribute(const QString& name, const QString& value)
    : TXmlDNode(ntAttribute, name), m_value(value)
{
}

void TXmlDAttribute::WriteXml(QString& out) const
{
    out += NodeName();
    out += QLatin1String("=\"");
    XmlEscapeTo(out, m_value.view());
    out += QLatin1Char('"');
}

TXmlDCharacterData::TXmlDCharacterData(quint8 type, const TXmlDName* name, const QString& data)
    : TXmlDNode(type, name), m_data(data)
{
}

void TXmlDCharacterData::setLoaded(QStringView data)
{
    // An empty comment or section reads as an empty string, not a null one, as the reader
    // gives it.
    if (data.isEmpty())
        m_data.set(QStringLiteral(""));
    else
        m_data.setSpan(data.data(), data.size());
}

void TXmlDCharacterData::SetNodeValue(const QString& value)
{
    checkData(value);
    m_data.set(value);
}

namespace {

// Whether data holds seq, searched for by its first character (what a loaded comment or
// section is checked for, at every load).
bool holds(QStringView data, QStringView seq)
{
    const QChar* p = data.data();
    const qsizetype n = data.size();
    for (qsizetype i = 0;; ++i) {
        i += XmlFindChar(p + i, n - i, seq[0].unicode());
        if (i + seq.size() > n)
            return false;
        if (QStringView(p + i, seq.size()) == seq)
            return true;
    }
}

// The names of the nodes that have no name of their own.
const TXmlDName* fixedName(quint8 type)
{
    static const TXmlDName text(QStringLiteral("#text"));
    static const TXmlDName cdata(QStringLiteral("#cdata-section"));
    static const TXmlDName comment(QStringLiteral("#comment"));
    static const TXmlDName document(QStringLiteral("#document"));
    switch (type) {
    case ntCDATASection: return &cdata;
    case ntComment: return &comment;
    case ntDocument: return &document;
    default: return &text;
    }
}

} // namespace

TXmlDText::TXmlDText(const QString& data) : TXmlDCharacterData(ntText, fixedName(ntText), data) {}

void TXmlDText::WriteXml(QString& out) const
{
    XmlEscapeTo(out, m_data.view());
}

TXmlDCDATASection::TXmlDCDATASection(const QString& data) : TXmlDText(ntCDATASection, fixedName(ntCDATASection), data)
{
    checkData(data);
}

TXmlDCDATASection::TXmlDCDATASection(const TXmlDName* name, QStringView data) : TXmlDText(ntCDATASection, name)
{
    checkData(data);
    setLoaded(data);
}

void TXmlDCDATASection::checkData(QStringView data) const
{
    // The reader ends a section at its first "]]", so neither "]]" nor a final "]" can
    // stand inside one.
    if (holds(data, u"]]") || data.endsWith(QLatin1Char(']')))
        raise(QStringLiteral("XML: Недопустимые данные узла ") + quoted(GetNodeTypeName()));
}

void TXmlDCDATASection::WriteXml(QString& out) const
{
    out += QLatin1String("<![CDATA[");
    out += m_data.view();
    out += QLatin1String("]]>");
}

TXmlDComment::TXmlDComment(const QString& data) : TXmlDCharacterData(ntComment, fixedName(ntComment), data)
{
    checkData(data);
}

TXmlDComment::TXmlDComment(const TXmlDName* name, QStringView data) : TXmlDCharacterData(ntComment, name)
{
    checkData(data);
    setLoaded(data);
}

void TXmlDComment::checkData(QStringView data) const
{
    if (holds(data, u"-->"))
        raise(QStringLiteral("XML: Недопустимые данные узла ") + quoted(GetNodeTypeName()));
}

void TXmlDComment::WriteXml(QString& out) const
{
    out += QLatin1String("<!--");
    out += m_data.view();
    out += QLatin1String("-->");
}

TXmlDProcessingInstruction::TXmlDProcessingInstruction(const QString& target, const QString& data)
    : TXmlDNode(ntProcessingInstruction, target)
{
    SetNodeValue(data);
}

TXmlDProcessingInstruction::TXmlDProcessingInstruction(const TXmlDName* target, const QString& data)
    : TXmlDNode(ntProcessingInstruction, target)
{
    SetNodeValue(data);
}

void TXmlDProcessingInstruction::SetNodeValue(const QString& value)
{
    if (value.contains(QLatin1String("?>")))
        raise(QStringLiteral("XML: Недопустимые данные узла ") + quoted(GetNodeTypeName()));
    m_data = value;
}

void TXmlDProcessingInstruction::WriteXml(QString& out) const
{
    out += QLatin1String("<?");
    out += NodeName();
    out += QLatin1Char(' ');
    out += m_data;
    out += QLatin1String("?>");
}

TXmlDDocument::TXmlDDocument() : TXmlDParentNode(ntDocument, fixedName(ntDocument)) {}

TXmlDElement* TXmlDDocument::GetDocumentElement() const
{
    for (TXmlDNode* n = GetFirstChild(); n; n = n->NextSibling())
        if (n->NodeType() == ntElement)
            return static_cast<TXmlDElement*>(n);
    return nullptr;
}

QString TXmlDDocument::GetText() const
{
    QString out;
    appendTexts(out);
    return out;
}

TXmlDDocumentType::TXmlDDocumentType(const QString& name) : TXmlDParentNode(ntDocumentType, name) {}

void TXmlDDocumentType::WriteXml(QString& out) const
{
    out += QLatin1String("<!DOCTYPE ");
    out += NodeName();
    out += QLatin1String(" [");
    writeChildren(out);
    out += QLatin1String("]>");
}

} // namespace qav
