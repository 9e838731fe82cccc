#include "core/xml/xmldom.h"

#include <QHash>
#include <QIODevice>
#include <QVarLengthArray>

#include <cstring>
#include <new>
#include <vector>

namespace qav {

// Memory for the nodes, lists, names and texts of one load. Each node and list placed in it
// counts as a user, and so does the loader while it runs; the last user to go frees it all.
class TXmlDArena {
public:
    TXmlDArena() = default;
    TXmlDArena(const TXmlDArena&) = delete;
    TXmlDArena& operator=(const TXmlDArena&) = delete;

    void take() { ++m_users; }
    void give()
    {
        if (--m_users == 0)
            delete this;
    }

    void* allocate(size_t size, size_t align)
    {
        auto at = (reinterpret_cast<quintptr>(m_cur) + align - 1) & ~quintptr(align - 1);
        if (!m_cur || at + size > reinterpret_cast<quintptr>(m_end)) {
            if (size > kBlock / 4) // a large text gets a block of its own
                return own(size);
            grow();
            at = (reinterpret_cast<quintptr>(m_cur) + align - 1) & ~quintptr(align - 1);
        }
        m_cur = reinterpret_cast<char*>(at + size);
        return reinterpret_cast<void*>(at);
    }

    // A loaded text with its five entities undone; size becomes its length.
    const QChar* text(QStringView raw, qsizetype& size)
    {
        size = raw.size();
        if (size == 0)
            return nullptr;
        auto* out = static_cast<QChar*>(allocate(size_t(size) * sizeof(QChar), alignof(QChar)));
        if (raw.contains(QLatin1Char('&'))) {
            const qsizetype used = XmlUnescapeTo(raw, out);
            if (m_cur == reinterpret_cast<char*>(out + size))
                m_cur = reinterpret_cast<char*>(out + used); // the rest goes back
            size = used;
        } else {
            std::memcpy(out, raw.data(), size_t(size) * sizeof(QChar));
        }
        return out;
    }

    // One shared name for all nodes of the load that carry it.
    const TXmlDName* name(QStringView name)
    {
        auto it = m_names.constFind(name);
        if (it != m_names.constEnd())
            return it.value();
        auto* n = new (allocate(sizeof(TXmlDName), alignof(TXmlDName))) TXmlDName(name.toString());
        m_names.insert(QStringView(n->name), n);
        return n;
    }

private:
    static constexpr size_t kBlock = 64 * 1024;

    ~TXmlDArena()
    {
        for (TXmlDName* n : std::as_const(m_names))
            n->~TXmlDName();
        for (char* b : m_blocks)
            ::operator delete(b);
    }
    void grow()
    {
        m_blocks.push_back(static_cast<char*>(::operator new(kBlock)));
        m_cur = m_blocks.back();
        m_end = m_cur + kBlock;
    }
    void* own(size_t size)
    {
        // The current block stays the one being filled.
        m_blocks.push_back(static_cast<char*>(::operator new(size)));
        return m_blocks.back();
    }

    int m_users = 1; // the loader's
    char* m_cur = nullptr;
    char* m_end = nullptr;
    std::vector<char*> m_blocks;
    QHash<QStringView, TXmlDName*> m_names;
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

TXmlDName::TXmlDName(const QString& n) : name(n)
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

TXmlDNodeList::TXmlDNodeList(TXmlDNode* owner, bool linking)
    : m_linking(linking), m_owner(owner), m_items(this)
{
}

TXmlDNodeList::~TXmlDNodeList()
{
    m_items.Clear();
}

void TXmlDNodeList::Items::ItemRemoved(TRefObject* item)
{
    auto* node = static_cast<TXmlDNode*>(item);
    if (m_list->m_linking) {
        if (node->m_previous)
            node->m_previous->m_next = node->m_next;
        if (node->m_next)
            node->m_next->m_previous = node->m_previous;
        node->m_parent = nullptr;
        node->m_previous = nullptr;
        node->m_next = nullptr;
    }
    Release(node);
}

TXmlDNode* TXmlDNodeList::GetItem(int index) const
{
    if (index < 0 || index >= m_items.Count())
        return nullptr;
    return static_cast<TXmlDNode*>(m_items.At(index));
}

int TXmlDNodeList::IndexOf(const TXmlDNode* node) const
{
    if (!node)
        return -1;
    if (m_linking && node->m_parent != m_owner)
        return -1;
    return m_items.IndexOf(node);
}

TXmlDNode* TXmlDNodeList::First() const
{
    return GetItem(0);
}

TXmlDNode* TXmlDNodeList::Last() const
{
    return GetItem(m_items.Count() - 1);
}

int TXmlDNodeList::Insert(TXmlDNode* node, int index)
{
    if (!node)
        raise(QStringLiteral("XML: Нельзя добавлять пустой узел"));
    const int count = m_items.Count();
    if (index == -1)
        index = count;
    if (index < 0 || index > count)
        raise(QStringLiteral("XML: Индекс списка вне границ (%1)").arg(index));
    if (m_linking) {
        if (node->m_parent)
            raise(QStringLiteral("XML: Нельзя добавлять узел в два списка"));
        for (const TXmlDNode* up = m_owner; up; up = up->m_parent)
            if (up == node)
                raise(QStringLiteral("XML: Нельзя вставить узел в собственный подузел"));
        TXmlDNode* prev = GetItem(index - 1);
        TXmlDNode* next = GetItem(index);
        node->m_parent = m_owner;
        node->m_previous = prev;
        node->m_next = next;
        if (prev)
            prev->m_next = node;
        if (next)
            next->m_previous = node;
    }
    m_items.Insert(index, node);
    return index;
}

void TXmlDNodeList::appendNew(TXmlDNode* node)
{
    TXmlDNode* prev = Last();
    node->m_parent = m_owner;
    node->m_previous = prev;
    node->m_next = nullptr;
    if (prev)
        prev->m_next = node;
    m_items.Insert(m_items.Count(), node);
}

void TXmlDNodeList::Destroy()
{
    destroyIn(this, m_arena);
}

void TXmlDNodeList::Delete(int index)
{
    if (index < 0 || index >= m_items.Count())
        raise(QStringLiteral("XML: Индекс списка вне границ (%1)").arg(index));
    m_items.Extract(index); // unlinks, then gives up the list's reference
}

void TXmlDNodeList::Clear()
{
    m_items.Clear();
}

TXmlDNode* TXmlDNodeList::FindNamedItem(const QString& name, int& index) const
{
    for (int i = 0; i < m_items.Count(); ++i) {
        auto* node = static_cast<TXmlDNode*>(m_items.At(i));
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
    : m_nodeType(type), m_ownsName(true), m_name(new TXmlDName(name))
{
}

TXmlDNode::TXmlDNode(quint8 type, const TXmlDName* name) : m_nodeType(type), m_ownsName(false), m_name(name) {}

void TXmlDNode::Destroy()
{
    destroyIn(this, m_arena);
}

TXmlDNodeList* TXmlDNode::makeList(bool attributes) const
{
    auto* self = const_cast<TXmlDNode*>(this);
    if (!m_arena)
        return attributes ? new TXmlDNamedNodeMap(self, true) : new TXmlDNodeList(self, true);
    static_assert(sizeof(TXmlDNamedNodeMap) == sizeof(TXmlDNodeList));
    void* mem = m_arena->allocate(sizeof(TXmlDNodeList), alignof(TXmlDNodeList));
    TXmlDNodeList* list = attributes ? new (mem) TXmlDNamedNodeMap(self, true) : new (mem) TXmlDNodeList(self, true);
    list->m_arena = m_arena;
    m_arena->take();
    return list;
}

TXmlDNodeList* TXmlDNode::ChildNodes() const
{
    if (!m_childNodes)
        RefInit(m_childNodes, makeList(false));
    return m_childNodes;
}

TXmlDNamedNodeMap* TXmlDNode::Attributes() const
{
    if (!m_attributes)
        RefInit(m_attributes, static_cast<TXmlDNamedNodeMap*>(makeList(true)));
    return m_attributes;
}

TXmlDNode::~TXmlDNode()
{
    // A list a caller still holds would keep nodes linked to this one, which is going:
    // they leave it now, as they would with the list.
    for (TXmlDNodeList* list : {static_cast<TXmlDNodeList*>(m_attributes), m_childNodes}) {
        if (list && list->RefCount() > 1) {
            list->Clear();
            list->m_owner = nullptr;
        }
    }
    RefRelease(m_attributes);
    RefRelease(m_childNodes);
    if (m_ownsName)
        delete m_name;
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
    if (TXmlDNode* parent = node->m_parent) {
        int at = parent->IndexOfChild(node);
        if (at >= 0)
            parent->m_childNodes->Delete(at);
        else if (parent->m_attributes && (at = parent->m_attributes->IndexOf(node)) >= 0)
            parent->m_attributes->Delete(at);
    }
    return ChildNodes()->Insert(node, index);
}

int TXmlDNode::RemoveChild(TXmlDNode* node)
{
    const int index = IndexOfChild(node);
    if (index < 0)
        raise(QStringLiteral("XML: Не найден подузел для удаления"));
    m_childNodes->Delete(index);
    return index;
}

TXmlDNode* TXmlDNode::FindChild(const QString& name) const
{
    return m_childNodes ? m_childNodes->GetNamedItem(name) : nullptr;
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

// Text that holds a line break and nothing but blanks is the indentation between elements.
bool isIndentation(QStringView text)
{
    bool lineBreak = false;
    for (const QChar c : text) {
        if (c.unicode() > 32)
            return false;
        if (c.unicode() == 10 || c.unicode() == 13)
            lineBreak = true;
    }
    return lineBreak;
}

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
        node->m_arena = m_arena;
        m_arena->take();
        return node;
    }
    // Appends a new node after the rules of the parent's type.
    static void add(TXmlDNode* parent, TXmlDNode* node)
    {
        RefPtr<TXmlDNode> hold(node); // a refused node goes here
        parent->checkChild(node);
        parent->ChildNodes()->appendNew(node);
    }
    void attribute(TXmlDElement* element, const TXmlDName* name, QStringView raw);

    TXmlDArena* m_arena;
};

void TXmlDBuilder::attribute(TXmlDElement* element, const TXmlDName* name, QStringView raw)
{
    // Names of one load are shared, so a repeated attribute is found by its name's address;
    // the last value wins.
    TXmlDAttribute* a = nullptr;
    if (TXmlDNodeList* attrs = element->m_attributes) {
        for (int i = 0, n = attrs->GetCount(); i < n && !a; ++i) {
            TXmlDNode* item = attrs->GetItem(i);
            if (item->m_name == name)
                a = static_cast<TXmlDAttribute*>(item);
        }
    }
    if (!a) {
        a = make<TXmlDAttribute>(name);
        RefPtr<TXmlDNode> hold(a);
        element->Attributes()->appendNew(a);
    }
    qsizetype size;
    const QChar* text = m_arena->text(raw, size);
    a->m_value.setSpan(text, size);
}

void TXmlDBuilder::load(TXmlDNode* root, TXmlReader& reader)
{
    QVarLengthArray<TXmlDNode*, 64> open; // the current parent last
    open.append(root);
    for (quint8 kind = reader.Read(); kind != xkEnd; kind = reader.Read()) {
        TXmlDNode* parent = open.last();
        const bool inElement = open.size() > 1;
        switch (kind) {
        case xkProcessingInstruction:
            add(parent, make<TXmlDProcessingInstruction>(reader.Name(), reader.Value()));
            break;
        case xkDocumentType:
            add(parent, make<TXmlDDocumentType>(reader.Name()));
            break;
        case xkComment:
            add(parent, make<TXmlDComment>(reader.Value()));
            break;
        case xkCData:
            if (!inElement)
                malformed();
            add(parent, make<TXmlDCDATASection>(reader.Value()));
            break;
        case xkStartTag: {
            if (open.size() > TXmlDNode::MaxLoadDepth)
                raise(QStringLiteral("XML: слишком глубокая вложенность элементов в XML-документе"));
            TXmlDElement* element = make<TXmlDElement>(m_arena->name(reader.NameView()));
            add(parent, element);
            open.append(element);
            break;
        }
        case xkAttribute:
            if (!inElement)
                malformed();
            attribute(static_cast<TXmlDElement*>(parent), m_arena->name(reader.NameView()), reader.ValueView());
            break;
        case xkEndTag:
            if (!inElement)
                malformed();
            open.removeLast();
            break;
        case xkText:
            if (!inElement)
                malformed();
            if (!isIndentation(reader.ValueView())) {
                TXmlDText* text = make<TXmlDText>(QString());
                qsizetype size;
                const QChar* data = m_arena->text(reader.ValueView(), size);
                text->m_data.setSpan(data, size);
                add(parent, text);
            }
            break;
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

TXmlDElement::TXmlDElement(const QString& tagName) : TXmlDNode(ntElement, tagName) {}

TXmlDAttribute* TXmlDElement::GetAttributeNode(const QString& name) const
{
    if (!hasAttributes())
        return nullptr;
    return static_cast<TXmlDAttribute*>(Attributes()->GetNamedItem(name));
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
    if (hasAttributes()) {
        const TXmlDNamedNodeMap* attrs = Attributes();
        for (int i = 0; i < attrs->GetCount(); ++i) {
            out += QLatin1Char(' ');
            attrs->GetItem(i)->WriteXml(out);
        }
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

void TXmlDCharacterData::SetNodeValue(const QString& value)
{
    checkData(value);
    m_data.set(value);
}

namespace {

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

void TXmlDCDATASection::checkData(const QString& data) const
{
    // The reader ends a section at its first "]]", so neither "]]" nor a final "]" can
    // stand inside one.
    if (data.contains(QLatin1String("]]")) || data.endsWith(QLatin1Char(']')))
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

void TXmlDComment::checkData(const QString& data) const
{
    if (data.contains(QLatin1String("-->")))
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

TXmlDDocument::TXmlDDocument() : TXmlDNode(ntDocument, fixedName(ntDocument)) {}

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

TXmlDDocumentType::TXmlDDocumentType(const QString& name) : TXmlDNode(ntDocumentType, name) {}

void TXmlDDocumentType::WriteXml(QString& out) const
{
    out += QLatin1String("<!DOCTYPE ");
    out += NodeName();
    out += QLatin1String(" [");
    writeChildren(out);
    out += QLatin1String("]>");
}

} // namespace qav
