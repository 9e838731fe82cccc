// Loading arbitrary bytes into a document: the model's or the reader's error, or a document
// whose XML loads again into the same XML.
#include "core/xml/xmldom.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QBuffer buf;
    buf.setData(reinterpret_cast<const char*>(data), qsizetype(size));
    buf.open(QIODevice::ReadOnly);
    qav::RefPtr<qav::TXmlDDocument> doc(new qav::TXmlDDocument);
    try {
        doc->LoadFromStream(&buf);
    } catch (const qav::EXmlError&) {
        (void)doc->GetXml(); // what was built up to the error is still a tree
        return 0;
    }
    const QString xml = doc->GetXml();
    (void)doc->GetText();
    // Nodes and lists held past their document stay whole (the memory of a load goes with
    // its last node).
    qav::RefPtr<qav::TXmlDNode> held, deep, deepAttribute;
    qav::RefPtr<qav::TXmlDNodeList> heldList, heldAttributes;
    QString heldXml, deepXml, deepValue;
    if (qav::TXmlDElement* root = doc->GetDocumentElement()) {
        qav::RefPtr<qav::TXmlDNodeList> same(root->GetChildrenByName(root->TagName()));
        (void)root->GetAttributeDef(QStringLiteral("a"), QString());
        held = root->GetLastChild(); // nil for a root without children: nothing is held
        heldList = root->ChildNodes();
        heldAttributes = root->Attributes();
        for (int i = 0; i < heldList->GetCount(); ++i)
            if (heldList->GetItem(i)->ParentNode() != root || heldList->IndexOf(heldList->GetItem(i)) != i)
                __builtin_trap();
        if (held)
            heldXml = held->GetXml();
        // The deepest first child and an attribute "a" below the root, reached without lists,
        // so that what lies around them goes in the document's walk; values "b" on the way
        // become strings of their own.
        std::vector<qav::TXmlDNode*> path;
        for (qav::TXmlDNode* n = root->GetFirstChild(); n; n = n->GetFirstChild())
            path.push_back(n);
        for (qav::TXmlDNode* n : path) {
            if (n->NodeType() != qav::ntElement)
                continue;
            auto* e = static_cast<qav::TXmlDElement*>(n);
            (void)e->GetAttribute(QStringLiteral("b"));
            if (!deepAttribute && (deepAttribute = e->GetAttributeNode(QStringLiteral("a"))))
                deepValue = deepAttribute->GetNodeValue();
        }
        if (!path.empty()) {
            deep = path.back();
            deepXml = deep->GetXml();
        }
    }
    qav::RefPtr<qav::TXmlDDocument> again(new qav::TXmlDDocument);
    try {
        again->LoadXML(xml);
    } catch (const qav::EXmlError&) {
        __builtin_trap(); // written XML must read back
    }
    if (again->GetXml() != xml)
        __builtin_trap();
    doc.reset();
    if (held && (held->GetXml() != heldXml || held->ParentNode() || heldList->GetCount() != 0
                 || heldAttributes->GetCount() != 0))
        __builtin_trap();
    if (deep) {
        // Whole, and hanging from nothing that went: at most from the root's held last child.
        const qav::TXmlDNode* top = deep.get();
        while (top->ParentNode())
            top = top->ParentNode();
        if (deep->GetXml() != deepXml || (top != deep.get() && top != held.get()))
            __builtin_trap();
    }
    if (deepAttribute && deepAttribute->GetNodeValue() != deepValue)
        __builtin_trap();
    return 0;
}
