#pragma once
// A small document object model for the client's XML-valued properties. Nodes are
// reference-counted (see xmlutils.h) and linked into parent-and-sibling trees; parent and
// sibling pointers hold no reference, so a tree has no cycles and goes with its last holder.
// A document is loaded through TXmlReader and written back as one XML text without
// indentation. The messages are Russian.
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

class TXmlDNodeList : public TRefObject {
public:
    // A linking list (a node's children or attributes) keeps the parent and sibling links
    // of its nodes and accepts only nodes without a parent; a non-linking one (a search
    // result) only holds references.
    TXmlDNodeList(TXmlDNode* owner, bool linking);
    ~TXmlDNodeList() override;

    TXmlDNode* Owner() const { return m_owner; }
    bool Linking() const { return m_linking; }

    int GetCount() const { return m_items.Count(); }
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

private:
    class Items : public TRefObjectList {
    public:
        explicit Items(TXmlDNodeList* list) : m_list(list) {}
        ~Items() override { Clear(); }
        TRefObject* At(int i) const { return m_items[i]; }

    protected:
        void ItemRemoved(TRefObject* item) override;

    private:
        TXmlDNodeList* m_list;
    };

    TXmlDNode* m_owner;
    bool m_linking;
    Items m_items;
};

class TXmlDNamedNodeMap : public TXmlDNodeList {
public:
    using TXmlDNodeList::TXmlDNodeList;
};

class TXmlDNode : public TRefObject {
public:
    ~TXmlDNode() override;

    quint8 NodeType() const { return m_nodeType; }
    const QString& NodeName() const { return m_nodeName; }
    const QString& Prefix() const { return m_prefix; }
    const QString& LocalName() const { return m_localName; }
    // Both lists are made on first use: most nodes of a loaded document never need both.
    TXmlDNodeList* ChildNodes() const;
    TXmlDNamedNodeMap* Attributes() const;
    TXmlDNode* ParentNode() const { return m_parent; }
    TXmlDNode* PreviousSibling() const { return m_previous; }
    TXmlDNode* NextSibling() const { return m_next; }

    TXmlDNode* GetFirstChild() const { return m_childNodes ? m_childNodes->First() : nullptr; }
    TXmlDNode* GetLastChild() const { return m_childNodes ? m_childNodes->Last() : nullptr; }
    bool HasChildNodes() const { return m_childNodes && m_childNodes->GetCount() > 0; }
    int IndexOfChild(const TXmlDNode* node) const { return m_childNodes ? m_childNodes->IndexOf(node) : -1; }
    // Inserts after the rules of the receiving node's type (-1 appends); a node that has a
    // parent is moved. Answers the index used.
    int InsertChild(TXmlDNode* node, int index = -1);
    int AppendChild(TXmlDNode* node) { return InsertChild(node, -1); }
    int RemoveChild(TXmlDNode* node);
    TXmlDNode* FindChild(const QString& name) const;
    // A new non-linking list without a reference: the caller takes one (RefPtr).
    TXmlDNodeList* GetChildrenByName(const QString& name) const;
    void ClearChildren()
    {
        if (m_childNodes)
            m_childNodes->Clear();
    }
    void ClearAttributes()
    {
        if (m_attributes)
            m_attributes->Clear();
    }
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
    explicit TXmlDNode(quint8 type);
    bool hasAttributes() const { return m_attributes && m_attributes->GetCount() > 0; }
    void NameChanged(); // keeps NodeName, Prefix and LocalName from GetNodeName
    [[noreturn]] void refuseValue() const;
    [[noreturn]] void refuseText() const;
    void appendTexts(QString& out) const;
    void writeChildren(QString& out) const;

private:
    friend class TXmlDNodeList;
    bool accepts(quint8 childType) const;
    bool takesChildren() const;

    quint8 m_nodeType;
    QString m_nodeName;
    QString m_prefix;
    QString m_localName;
    mutable TXmlDNodeList* m_childNodes = nullptr;
    mutable TXmlDNamedNodeMap* m_attributes = nullptr;
    TXmlDNode* m_parent = nullptr;
    TXmlDNode* m_previous = nullptr;
    TXmlDNode* m_next = nullptr;
};

class TXmlDElement : public TXmlDNode {
public:
    explicit TXmlDElement(const QString& tagName);

    const QString& TagName() const { return m_tagName; }
    class TXmlDAttribute* GetAttributeNode(const QString& name) const;
    QString GetAttribute(const QString& name) const;
    QString GetAttributeDef(const QString& name, const QString& def) const;
    QString GetRequiredAttribute(const QString& name) const;
    void SetAttribute(const QString& name, const QString& value);

    QString GetNodeName() const override { return m_tagName; }
    QString GetNodeValue() const override { return QString(); }
    void SetNodeValue(const QString&) override { refuseValue(); }
    QString GetText() const override;
    void SetText(const QString& text) override;
    TXmlDNode* CloneNode() const override { return new TXmlDElement(m_tagName); }
    void WriteXml(QString& out) const override;

private:
    QString m_tagName;
};

class TXmlDAttribute : public TXmlDNode {
public:
    explicit TXmlDAttribute(const QString& name, const QString& value = QString());

    const QString& Name() const { return m_name; }
    const QString& Value() const { return m_value; }

    QString GetNodeName() const override { return m_name; }
    QString GetNodeValue() const override { return m_value; }
    void SetNodeValue(const QString& value) override { m_value = value; }
    QString GetText() const override { return m_value; }
    void SetText(const QString& text) override { m_value = text; }
    TXmlDNode* CloneNode() const override { return new TXmlDAttribute(m_name, m_value); }
    void WriteXml(QString& out) const override;

private:
    QString m_name;
    QString m_value;
};

class TXmlDCharacterData : public TXmlDNode {
public:
    const QString& Data() const { return m_data; }

    QString GetNodeValue() const override { return m_data; }
    void SetNodeValue(const QString& value) override;
    QString GetText() const override { return m_data; }
    void SetText(const QString& text) override { SetNodeValue(text); }

protected:
    TXmlDCharacterData(quint8 type, const QString& data);
    // Data that would not read back as this one node is refused (comments and CDATA).
    virtual void checkData(const QString&) const {}
    QString m_data;
};

class TXmlDText : public TXmlDCharacterData {
public:
    explicit TXmlDText(const QString& data);
    QString GetNodeName() const override { return QStringLiteral("#text"); }
    TXmlDNode* CloneNode() const override { return new TXmlDText(m_data); }
    void WriteXml(QString& out) const override;

protected:
    TXmlDText(quint8 type, const QString& data) : TXmlDCharacterData(type, data) {}
};

class TXmlDCDATASection : public TXmlDText {
public:
    // Data holding "]]" cannot be written as one section the reader reads back: refused.
    explicit TXmlDCDATASection(const QString& data);
    QString GetNodeName() const override { return QStringLiteral("#cdata-section"); }
    TXmlDNode* CloneNode() const override { return new TXmlDCDATASection(m_data); }
    void WriteXml(QString& out) const override;

protected:
    void checkData(const QString& data) const override;
};

class TXmlDComment : public TXmlDCharacterData {
public:
    // Data holding "-->" would end the comment early: refused.
    explicit TXmlDComment(const QString& data);
    QString GetNodeName() const override { return QStringLiteral("#comment"); }
    TXmlDNode* CloneNode() const override { return new TXmlDComment(m_data); }
    void WriteXml(QString& out) const override;

protected:
    void checkData(const QString& data) const override;
};

class TXmlDProcessingInstruction : public TXmlDNode {
public:
    // Data holding "?>" would end the instruction early: refused.
    TXmlDProcessingInstruction(const QString& target, const QString& data);

    const QString& Target() const { return m_target; }
    const QString& Data() const { return m_data; }

    QString GetNodeName() const override { return m_target; }
    QString GetNodeValue() const override { return m_data; }
    void SetNodeValue(const QString& value) override;
    QString GetText() const override { return m_data; }
    void SetText(const QString& text) override { SetNodeValue(text); }
    TXmlDNode* CloneNode() const override { return new TXmlDProcessingInstruction(m_target, m_data); }
    void WriteXml(QString& out) const override;

private:
    QString m_target;
    QString m_data;
};

class TXmlDDocument : public TXmlDNode {
public:
    TXmlDDocument();

    TXmlDElement* GetDocumentElement() const;

    QString GetNodeName() const override { return QStringLiteral("#document"); }
    QString GetNodeValue() const override { return QString(); }
    void SetNodeValue(const QString&) override { refuseValue(); }
    QString GetText() const override;
    void SetText(const QString&) override { refuseText(); }
    TXmlDNode* CloneNode() const override { return new TXmlDDocument(); }
    void WriteXml(QString& out) const override { writeChildren(out); }
};

class TXmlDDocumentType : public TXmlDNode {
public:
    explicit TXmlDDocumentType(const QString& name);

    const QString& Name() const { return m_name; }

    QString GetNodeName() const override { return m_name; }
    QString GetNodeValue() const override { return QString(); }
    void SetNodeValue(const QString&) override { refuseValue(); }
    QString GetText() const override { return QString(); }
    void SetText(const QString&) override { refuseText(); }
    TXmlDNode* CloneNode() const override { return new TXmlDDocumentType(m_name); }
    void WriteXml(QString& out) const override;

private:
    QString m_name;
};

} // namespace qav
