#include "core/xml/xmldom.h"

#include <QHash>
#include <QIODevice>
#include <QVarLengthArray>

namespace qav {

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
    : m_owner(owner), m_linking(linking), m_items(this)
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

TXmlDNode::TXmlDNode(quint8 type) : m_nodeType(type) {}

TXmlDNodeList* TXmlDNode::ChildNodes() const
{
    if (!m_childNodes)
        RefInit(m_childNodes, new TXmlDNodeList(const_cast<TXmlDNode*>(this), true));
    return m_childNodes;
}

TXmlDNamedNodeMap* TXmlDNode::Attributes() const
{
    if (!m_attributes)
        RefInit(m_attributes, new TXmlDNamedNodeMap(const_cast<TXmlDNode*>(this), true));
    return m_attributes;
}

TXmlDNode::~TXmlDNode()
{
    RefRelease(m_attributes);
    RefRelease(m_childNodes);
}

QString TXmlDNode::NodeTypeName(quint8 type)
{
    static const char* const names[] = {"element",     "attribute",  "text",         "cdatasection",
                                        "entityreference", "entity", "processinginstruction", "comment",
                                        "document",    "documenttype", "documentfragment", "notation"};
    return type < 12 ? QString::fromLatin1(names[type]) : QString();
}

void TXmlDNode::NameChanged()
{
    m_nodeName = GetNodeName();
    const qsizetype colon = m_nodeName.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        m_prefix.clear();
        m_localName = m_nodeName;
    } else {
        m_prefix = m_nodeName.left(colon);
        m_localName = m_nodeName.mid(colon + 1);
    }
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

int TXmlDNode::InsertChild(TXmlDNode* node, int index)
{
    if (!takesChildren())
        raise(QStringLiteral("XML: узел ") + quoted(GetNodeTypeName()) + QStringLiteral(" не может содержать подузлы"));
    if (!node)
        raise(QStringLiteral("XML: Нельзя добавлять пустой узел"));
    if (!accepts(node->m_nodeType))
        raise(QStringLiteral("XML: узел ") + quoted(GetNodeTypeName()) + QStringLiteral(" не может содержать подузел ")
              + quoted(node->GetNodeTypeName()));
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
            out += static_cast<const TXmlDCharacterData*>(n)->Data();
            break;
        default:
            break;
        }
    }
}

namespace {

// Text that holds a line break and nothing but blanks is the indentation between elements.
bool isIndentation(const QString& text)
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

// Tag and attribute names repeat: nodes share one copy of each.
class NameCache {
public:
    const QString& operator()(const QString& name)
    {
        auto it = m_names.constFind(name);
        if (it == m_names.constEnd()) {
            if (m_names.size() > 4096)
                m_names.clear(); // generated names must not grow it without end
            it = m_names.insert(QString(name.constData(), name.size()), {});
        }
        return it.key();
    }

private:
    QHash<QString, char> m_names;
};

void load(TXmlDNode* root, TXmlReader& reader)
{
    NameCache names;
    QVarLengthArray<TXmlDNode*, 64> open; // the current parent last
    open.append(root);
    for (quint8 kind = reader.Read(); kind != xkEnd; kind = reader.Read()) {
        TXmlDNode* parent = open.last();
        const bool inElement = open.size() > 1;
        switch (kind) {
        case xkProcessingInstruction:
            appendNew<TXmlDProcessingInstruction>(parent, reader.Name(), reader.Value());
            break;
        case xkDocumentType:
            appendNew<TXmlDDocumentType>(parent, reader.Name());
            break;
        case xkComment:
            appendNew<TXmlDComment>(parent, reader.Value());
            break;
        case xkCData:
            if (!inElement)
                raise(QStringLiteral("XML: неправильная конструкция в XML-документе"));
            appendNew<TXmlDCDATASection>(parent, reader.Value());
            break;
        case xkStartTag: {
            if (open.size() > TXmlDNode::MaxLoadDepth)
                raise(QStringLiteral("XML: слишком глубокая вложенность элементов в XML-документе"));
            RefPtr<TXmlDNode> element(new TXmlDElement(names(reader.Name())));
            parent->AppendChild(element.get());
            open.append(element.get());
            break;
        }
        case xkAttribute:
            if (!inElement)
                raise(QStringLiteral("XML: неправильная конструкция в XML-документе"));
            static_cast<TXmlDElement*>(parent)->SetAttribute(names(reader.Name()), XmlUnescape(reader.Value()));
            break;
        case xkEndTag:
            if (!inElement)
                raise(QStringLiteral("XML: неправильная конструкция в XML-документе"));
            open.removeLast();
            break;
        case xkText:
            if (!inElement)
                raise(QStringLiteral("XML: неправильная конструкция в XML-документе"));
            if (!isIndentation(reader.Value()))
                appendNew<TXmlDText>(parent, XmlUnescape(reader.Value()));
            break;
        default:
            raise(QStringLiteral("XML: неправильная конструкция в XML-документе"));
        }
    }
}

} // namespace

void TXmlDNode::LoadFromStream(QIODevice* stream)
{
    ClearChildren();
    ClearAttributes();
    TXmlReader reader;
    reader.Open(stream, false);
    load(this, reader);
}

void TXmlDNode::LoadXML(const QString& text)
{
    ClearChildren();
    ClearAttributes();
    TXmlReader reader;
    reader.Open(text);
    load(this, reader);
}

// ---- concrete nodes ----

TXmlDElement::TXmlDElement(const QString& tagName) : TXmlDNode(ntElement), m_tagName(tagName)
{
    NameChanged();
}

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
    if (!m_tagName.isEmpty() && (m_tagName[0] == QLatin1Char('?') || m_tagName[0] == QLatin1Char('!')))
        out += QLatin1Char(' ');
    out += m_tagName;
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
        out += m_tagName;
        out += QLatin1Char('>');
    } else {
        out += QLatin1String("/>");
    }
}

TXmlDAttribute::TXmlDAttribute(const QString& name, const QString& value)
    : TXmlDNode(ntAttribute), m_name(name), m_value(value)
{
    NameChanged();
}

void TXmlDAttribute::WriteXml(QString& out) const
{
    out += m_name;
    out += QLatin1String("=\"");
    out += XmlEscape(m_value);
    out += QLatin1Char('"');
}

TXmlDCharacterData::TXmlDCharacterData(quint8 type, const QString& data) : TXmlDNode(type), m_data(data) {}

void TXmlDCharacterData::SetNodeValue(const QString& value)
{
    checkData(value);
    m_data = value;
}

TXmlDText::TXmlDText(const QString& data) : TXmlDCharacterData(ntText, data)
{
    NameChanged();
}

void TXmlDText::WriteXml(QString& out) const
{
    out += XmlEscape(m_data);
}

TXmlDCDATASection::TXmlDCDATASection(const QString& data) : TXmlDText(ntCDATASection, data)
{
    checkData(data);
    NameChanged();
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
    out += m_data;
    out += QLatin1String("]]>");
}

TXmlDComment::TXmlDComment(const QString& data) : TXmlDCharacterData(ntComment, data)
{
    checkData(data);
    NameChanged();
}

void TXmlDComment::checkData(const QString& data) const
{
    if (data.contains(QLatin1String("-->")))
        raise(QStringLiteral("XML: Недопустимые данные узла ") + quoted(GetNodeTypeName()));
}

void TXmlDComment::WriteXml(QString& out) const
{
    out += QLatin1String("<!--");
    out += m_data;
    out += QLatin1String("-->");
}

TXmlDProcessingInstruction::TXmlDProcessingInstruction(const QString& target, const QString& data)
    : TXmlDNode(ntProcessingInstruction), m_target(target)
{
    SetNodeValue(data);
    NameChanged();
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
    out += m_target;
    out += QLatin1Char(' ');
    out += m_data;
    out += QLatin1String("?>");
}

TXmlDDocument::TXmlDDocument() : TXmlDNode(ntDocument)
{
    NameChanged();
}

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

TXmlDDocumentType::TXmlDDocumentType(const QString& name) : TXmlDNode(ntDocumentType), m_name(name)
{
    NameChanged();
}

void TXmlDDocumentType::WriteXml(QString& out) const
{
    out += QLatin1String("<!DOCTYPE ");
    out += m_name;
    out += QLatin1String(" [");
    writeChildren(out);
    out += QLatin1String("]>");
}

} // namespace qav
