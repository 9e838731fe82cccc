#pragma once
// A small document object model for the client's XML-valued properties. Nodes are
// reference-counted (see xmlutils.h) and linked into parent-and-sibling trees; parent and
// sibling pointers hold no reference, so a tree has no cycles and goes with its last holder.
// A document is loaded through TXmlReader and written back as one XML text without
// indentation. The messages are Russian.
//
// A loaded document's nodes, lists, names and texts live in one arena. Loaded nodes that
// nothing but their parent holds go with it in one walk, without a destructor each; a node
// someone holds lives on with what hangs from it, and the memory goes back at once, when the
// last node of the arena has gone. Names are shared by all nodes of a load; loaded texts
// stay spans of the arena until they are read as strings or changed.
#include "core/xml/xmlreader.h"
#include "core/xml/xmlutils.h"

#include <QString>

class QIODevice;

namespace qav {

// Structural errors of the model ("XML: ..." and the required-attribute message).
class EXmlDom : public EXmlError {
public:
    using EXmlError::EXmlError;
};

enum : quint8 {
    ntElement = 0,
    ntAttribute = 1,
    ntText = 2,
    ntCDATASection = 3,
    ntEntityReference = 4,
    ntEntity = 5,
    ntProcessingInstruction = 6,
    ntComment = 7,
    ntDocument = 8,
    ntDocumentType = 9,
    ntDocumentFragment = 10,
    ntNotation = 11,
};

class TXmlDNode;
class TXmlDNodeList;
class TXmlDNamedNodeMap;
class TXmlDArena;
class TXmlDBuilder;
class TXmlDDebts;

// A node's name with its two halves around the first colon.
struct TXmlDName {
    explicit TXmlDName(const QString& name, TXmlDArena* arena = nullptr);
    QString name;
    QString prefix;
    QString localName;
    // Where the nodes of a load that carry the name live (nil for a name of its own): they
    // find their memory through it.
    TXmlDArena* arena;
    // While loading: the element the name was last given to as an attribute's.
    mutable const TXmlDNode* attributeOf = nullptr;
};

// A text that stays a span of its document's memory until it is read as a string or changed
// (16 bytes: the span, or the string it became).
class TXmlDValue {
public:
    TXmlDValue() = default;
    explicit TXmlDValue(const QString& s) { set(s); }
    ~TXmlDValue() { drop(); }
    TXmlDValue(const TXmlDValue&) = delete;
    TXmlDValue& operator=(const TXmlDValue&) = delete;

    const QString& str() const
    {
        if (m_len >= 0) {
            if (m_len == 0)
                return empty();
            m_ptr = new QString(static_cast<const QChar*>(m_ptr), m_len);
            m_len = -1;
        }
        return *static_cast<const QString*>(m_ptr);
    }
    QStringView view() const
    {
        return m_len >= 0 ? QStringView(static_cast<const QChar*>(m_ptr), m_len)
                          : QStringView(*static_cast<const QString*>(m_ptr));
    }
    void set(const QString& s)
    {
        if (m_len < 0) {
            *static_cast<QString*>(const_cast<void*>(m_ptr)) = s;
        } else if (s.isNull()) {
            m_ptr = nullptr;
            m_len = 0;
        } else {
            m_ptr = new QString(s);
            m_len = -1;
        }
    }
    // Still a span: nothing of its own to give back.
    bool isSpan() const { return m_len >= 0; }
    void setSpan(const QChar* data, qsizetype size)
    {
        drop();
        m_ptr = size ? data : nullptr;
        m_len = size;
    }

private:
    static const QString& empty();
    void drop()
    {
        if (m_len < 0)
            delete static_cast<const QString*>(m_ptr);
        m_ptr = nullptr;
        m_len = 0;
    }
    // m_len >= 0: a span of m_len characters; -1: a string of its own.
    mutable const void* m_ptr = nullptr;
    mutable qsizetype m_len = 0;
};

class TXmlDNodeList : public TRefObject {
public:
    // A linking list (a node's children or attributes) keeps the parent and sibling links
    // of its nodes and accepts only nodes without a parent; a non-linking one (a search
    // result) only holds references. A linking list is a view of the links its owner keeps
    // itself, made when it is first asked for.
    TXmlDNodeList(TXmlDNode* owner, bool linking);
    ~TXmlDNodeList() override;

    TXmlDNode* Owner() const { return m_owner; }
    bool Linking() const { return m_linking; }

    int GetCount() const { return viewing() ? m_count : m_items.Count(); }
    // Nil for an index outside the list.
    TXmlDNode* GetItem(int index) const;
    int IndexOf(const TXmlDNode* node) const;
    // -1 appends; answers the index used.
    int Insert(TXmlDNode* node, int index = -1);
    void Delete(int index);
    void Clear();
    TXmlDNode* FindNamedItem(const QString& name, int& index) const;
    TXmlDNode* GetNamedItem(const QString& name) const;
    int RemoveNamedItem(const QString& name);

    TXmlDNode* First() const;
    TXmlDNode* Last() const;

protected:
    void Destroy() override;

private:
    friend class TXmlDNode;
    // Over the owner's links; a list whose owner has gone holds what it is given like a
    // search result.
    bool viewing() const { return m_owner && m_linking; }
    void attach(bool attributes);
    static TXmlDNode* item(TRefObject* obj);

    bool m_linking; // first: it fits beside the reference count
    bool m_attributes = false;
    TXmlDNode* m_owner;
    TXmlDArena* m_arena = nullptr;
    // What a view keeps of its owner's chain: the count, the last node, and the node last
    // asked for by index, so that a walk by index stays linear.
    int m_count = 0;
    mutable int m_cursorIndex = -1;
    TXmlDNode* m_last = nullptr;
    mutable TXmlDNode* m_cursor = nullptr;
    TRefObjectList m_items;
};

class TXmlDNamedNodeMap : public TXmlDNodeList {
public:
    using TXmlDNodeList::TXmlDNodeList;
};

class TXmlDNode : public TRefObject {
public:
    ~TXmlDNode() override;

    quint8 NodeType() const { return m_nodeType; }
    const QString& NodeName() const { return m_name->name; }
    const QString& Prefix() const { return m_name->prefix; }
    const QString& LocalName() const { return m_name->localName; }
    // Both lists are views made on first use: the node keeps its children and attributes
    // linked itself.
    TXmlDNodeList* ChildNodes() const;
    TXmlDNamedNodeMap* Attributes() const;
    TXmlDNode* ParentNode() const { return m_parent; }
    TXmlDNode* PreviousSibling() const { return m_previous; }
    TXmlDNode* NextSibling() const { return m_next; }

    TXmlDNode* GetFirstChild() const { return first(false); }
    TXmlDNode* GetLastChild() const { return first(false) ? ChildNodes()->Last() : nullptr; }
    bool HasChildNodes() const { return first(false) != nullptr; }
    int IndexOfChild(const TXmlDNode* node) const;
    // Inserts after the rules of the receiving node's type (-1 appends); a node that has a
    // parent is moved. Answers the index used.
    int InsertChild(TXmlDNode* node, int index = -1);
    int AppendChild(TXmlDNode* node) { return InsertChild(node, -1); }
    int RemoveChild(TXmlDNode* node);
    TXmlDNode* FindChild(const QString& name) const;
    // A new non-linking list without a reference: the caller takes one (RefPtr).
    TXmlDNodeList* GetChildrenByName(const QString& name) const;
    void ClearChildren() { clearChain(false); }
    void ClearAttributes() { clearChain(true); }
    QString GetNodeTypeName() const { return NodeTypeName(m_nodeType); }
    static QString NodeTypeName(quint8 type);

    // Replace the children and attributes by the content of an XML text.
    void LoadFromStream(QIODevice* stream);
    void LoadXML(const QString& text);

    virtual QString GetNodeName() const = 0;
    virtual QString GetNodeValue() const = 0;
    virtual void SetNodeValue(const QString& value) = 0;
    virtual QString GetText() const = 0;
    virtual void SetText(const QString& text) = 0;
    QString GetXml() const;
    virtual TXmlDNode* CloneNode() const = 0;

    // Appends the node's XML (GetXml without a string per node).
    virtual void WriteXml(QString& out) const = 0;

    // Deepest element nesting the loader accepts; deeper texts are refused rather than
    // taking the stack down with them.
    static constexpr int MaxLoadDepth = 2000;

protected:
    // A node of its own takes a copy of name; a loaded one shares its arena's.
    TXmlDNode(quint8 type, const QString& name);
    TXmlDNode(quint8 type, const TXmlDName* name) : m_nodeType(type), m_flags(0), m_name(name) {}
    void Destroy() override;
    TXmlDNode* firstAttribute() const { return first(true); }
    [[noreturn]] void refuseValue() const;
    [[noreturn]] void refuseText() const;
    void appendTexts(QString& out) const;
    void writeChildren(QString& out) const;

private:
    friend class TXmlDNodeList;
    friend class TXmlDBuilder;
    bool accepts(quint8 childType) const;
    bool takesChildren() const;
    // Raises unless this node may take node as a child.
    void checkChild(const TXmlDNode* node) const;
    TXmlDNodeList* makeList(bool attributes) const;
    TXmlDNodeList* view(bool attributes) const
    {
        return m_views ? (attributes ? m_views->attributes : m_views->children) : nullptr;
    }
    TXmlDArena* arena() const { return m_name->arena; }
    TXmlDNode* first(bool attributes) const
    {
        const Heads* h = heads();
        return h ? (attributes ? h->attributes : h->children) : nullptr;
    }
    bool inAttributes() const { return m_flags & InAttributes; }
    // The chains of children and attributes: each linked node holds one reference, taken by
    // link and given back by unlink.
    void link(bool attributes, TXmlDNode* node, TXmlDNode* previous, TXmlDNode* next);
    void unlink(TXmlDNode* node);
    // link(attributes, node, last, nullptr) for a node not linked anywhere, inline for the
    // loader, which appends every node it makes.
    void linkLast(bool attributes, TXmlDNode* node, TXmlDNode* last);
    // The last node first, as a list empties.
    void clearChain(bool attributes);
    // A node whose end the teardown of its parent can do itself (see releaseChains).
    static bool droppable(const TXmlDNode* node);
    // Unlinks every node of both chains (a node's end).
    void releaseChains();
    // Unlinks a node of a chain that ends and gives back the chain's reference.
    static void letGo(TXmlDNode* node);
    static void dropAttributes(TXmlDNode* first, TXmlDDebts& debts);

    friend class TXmlDParentNode;
    enum : quint8 { OwnsName = 1, InAttributes = 2, HasHeads = 4 };
    quint8 m_nodeType;
    quint8 m_flags;
    const TXmlDName* m_name;
    TXmlDNode* m_parent = nullptr;
    TXmlDNode* m_previous = nullptr;
    TXmlDNode* m_next = nullptr;
    // The first child and the first attribute: the kinds of nodes that take children keep
    // them in themselves, the others (which seldom have either) beside their lists.
    struct Heads {
        TXmlDNode* children = nullptr;
        TXmlDNode* attributes = nullptr;
    };
    const Heads* heads() const;
    Heads& ownHeads();
    // The lists made for this node, when asked for.
    struct Views {
        TXmlDNodeList* children = nullptr;
        TXmlDNodeList* attributes = nullptr;
        Heads heads;
    };
    Views* views() const;
    mutable Views* m_views = nullptr;
};

// A node of a kind that takes children.
class TXmlDParentNode : public TXmlDNode {
public:
    ~TXmlDParentNode() override;

protected:
    TXmlDParentNode(quint8 type, const QString& name) : TXmlDNode(type, name) { m_flags |= HasHeads; }
    TXmlDParentNode(quint8 type, const TXmlDName* name) : TXmlDNode(type, name) { m_flags |= HasHeads; }

private:
    friend class TXmlDNode;
    Heads m_heads;
};

inline const TXmlDNode::Heads* TXmlDNode::heads() const
{
    if (m_flags & HasHeads)
        return &static_cast<const TXmlDParentNode*>(this)->m_heads;
    return m_views ? &m_views->heads : nullptr;
}

inline void TXmlDNode::linkLast(bool attributes, TXmlDNode* node, TXmlDNode* last)
{
    // Lists made for this node follow link; heads beside the lists are link's too.
    if (m_views || !(m_flags & HasHeads)) {
        link(attributes, node, last, nullptr);
        return;
    }
    AddRef(node);
    node->m_parent = this;
    node->m_previous = last;
    node->m_next = nullptr;
    if (attributes)
        node->m_flags |= InAttributes;
    else
        node->m_flags &= quint8(~InAttributes);
    if (last) {
        last->m_next = node;
    } else {
        Heads& h = static_cast<TXmlDParentNode*>(this)->m_heads;
        (attributes ? h.attributes : h.children) = node;
    }
}

class TXmlDElement : public TXmlDParentNode {
public:
    explicit TXmlDElement(const QString& tagName);

    const QString& TagName() const { return NodeName(); }
    class TXmlDAttribute* GetAttributeNode(const QString& name) const;
    QString GetAttribute(const QString& name) const;
    QString GetAttributeDef(const QString& name, const QString& def) const;
    QString GetRequiredAttribute(const QString& name) const;
    void SetAttribute(const QString& name, const QString& value);

    QString GetNodeName() const override { return NodeName(); }
    QString GetNodeValue() const override { return QString(); }
    void SetNodeValue(const QString&) override { refuseValue(); }
    QString GetText() const override;
    void SetText(const QString& text) override;
    TXmlDNode* CloneNode() const override { return new TXmlDElement(NodeName()); }
    void WriteXml(QString& out) const override;

private:
    friend class TXmlDBuilder;
    explicit TXmlDElement(const TXmlDName* name) : TXmlDParentNode(ntElement, name) {}
};

class TXmlDAttribute : public TXmlDNode {
public:
    explicit TXmlDAttribute(const QString& name, const QString& value = QString());

    const QString& Name() const { return NodeName(); }
    const QString& Value() const { return m_value.str(); }

    QString GetNodeName() const override { return NodeName(); }
    QString GetNodeValue() const override { return m_value.str(); }
    void SetNodeValue(const QString& value) override { m_value.set(value); }
    QString GetText() const override { return m_value.str(); }
    void SetText(const QString& text) override { m_value.set(text); }
    TXmlDNode* CloneNode() const override { return new TXmlDAttribute(NodeName(), Value()); }
    void WriteXml(QString& out) const override;

private:
    friend class TXmlDBuilder;
    friend class TXmlDNode; // its parent's end looks at a loaded one's value
    explicit TXmlDAttribute(const TXmlDName* name) : TXmlDNode(ntAttribute, name) {}
    TXmlDValue m_value;
};

class TXmlDCharacterData : public TXmlDNode {
public:
    const QString& Data() const { return m_data.str(); }

    QString GetNodeValue() const override { return m_data.str(); }
    void SetNodeValue(const QString& value) override;
    QString GetText() const override { return m_data.str(); }
    void SetText(const QString& text) override { SetNodeValue(text); }

protected:
    TXmlDCharacterData(quint8 type, const TXmlDName* name, const QString& data);
    // A loaded one: its data is set as a span of the load.
    TXmlDCharacterData(quint8 type, const TXmlDName* name) : TXmlDNode(type, name) {}
    // The data of a loaded comment or section.
    void setLoaded(QStringView data);
    // Data that would not read back as this one node is refused (comments and CDATA).
    virtual void checkData(QStringView) const {}
    friend class TXmlDNode;
    friend class TXmlDBuilder;
    TXmlDValue m_data;
};

class TXmlDText : public TXmlDCharacterData {
public:
    explicit TXmlDText(const QString& data);
    QString GetNodeName() const override { return NodeName(); }
    TXmlDNode* CloneNode() const override { return new TXmlDText(Data()); }
    void WriteXml(QString& out) const override;

protected:
    TXmlDText(quint8 type, const TXmlDName* name, const QString& data) : TXmlDCharacterData(type, name, data) {}
    TXmlDText(quint8 type, const TXmlDName* name) : TXmlDCharacterData(type, name) {}

private:
    friend class TXmlDBuilder;
    explicit TXmlDText(const TXmlDName* name) : TXmlDCharacterData(ntText, name) {}
};

class TXmlDCDATASection : public TXmlDText {
public:
    // Data holding "]]" cannot be written as one section the reader reads back: refused.
    explicit TXmlDCDATASection(const QString& data);

private:
    friend class TXmlDBuilder; // a loaded node shares its load's name and keeps a span of its text
    TXmlDCDATASection(const TXmlDName* name, QStringView data);

public:
    QString GetNodeName() const override { return NodeName(); }
    TXmlDNode* CloneNode() const override { return new TXmlDCDATASection(Data()); }
    void WriteXml(QString& out) const override;

protected:
    void checkData(QStringView data) const override;
};

class TXmlDComment : public TXmlDCharacterData {
public:
    // Data holding "-->" would end the comment early: refused.
    explicit TXmlDComment(const QString& data);

private:
    friend class TXmlDBuilder; // a loaded node shares its load's name and keeps a span of its text
    TXmlDComment(const TXmlDName* name, QStringView data);

public:
    QString GetNodeName() const override { return NodeName(); }
    TXmlDNode* CloneNode() const override { return new TXmlDComment(Data()); }
    void WriteXml(QString& out) const override;

protected:
    void checkData(QStringView data) const override;
};

class TXmlDProcessingInstruction : public TXmlDNode {
public:
    // Data holding "?>" would end the instruction early: refused.
    TXmlDProcessingInstruction(const QString& target, const QString& data);

private:
    friend class TXmlDBuilder; // a loaded node shares its load's name
    TXmlDProcessingInstruction(const TXmlDName* target, const QString& data);

public:

    const QString& Target() const { return NodeName(); }
    const QString& Data() const { return m_data; }

    QString GetNodeName() const override { return NodeName(); }
    QString GetNodeValue() const override { return m_data; }
    void SetNodeValue(const QString& value) override;
    QString GetText() const override { return m_data; }
    void SetText(const QString& text) override { SetNodeValue(text); }
    TXmlDNode* CloneNode() const override { return new TXmlDProcessingInstruction(NodeName(), m_data); }
    void WriteXml(QString& out) const override;

private:
    QString m_data;
};

class TXmlDDocument : public TXmlDParentNode {
public:
    TXmlDDocument();

    TXmlDElement* GetDocumentElement() const;

    QString GetNodeName() const override { return NodeName(); }
    QString GetNodeValue() const override { return QString(); }
    void SetNodeValue(const QString&) override { refuseValue(); }
    QString GetText() const override;
    void SetText(const QString&) override { refuseText(); }
    TXmlDNode* CloneNode() const override { return new TXmlDDocument(); }
    void WriteXml(QString& out) const override { writeChildren(out); }
};

class TXmlDDocumentType : public TXmlDParentNode {
public:
    explicit TXmlDDocumentType(const QString& name);

private:
    friend class TXmlDBuilder; // a loaded node shares its load's name
    explicit TXmlDDocumentType(const TXmlDName* name) : TXmlDParentNode(ntDocumentType, name) {}

public:

    const QString& Name() const { return NodeName(); }

    QString GetNodeName() const override { return NodeName(); }
    QString GetNodeValue() const override { return QString(); }
    void SetNodeValue(const QString&) override { refuseValue(); }
    QString GetText() const override { return QString(); }
    void SetText(const QString&) override { refuseText(); }
    TXmlDNode* CloneNode() const override { return new TXmlDDocumentType(NodeName()); }
    void WriteXml(QString& out) const override;
};

} // namespace qav
