/*
 * Pins down the behaviour of the XML document model: node kinds, insertion rules, links,
 * attributes, loading, writing and lifetime. Most tests build a tree by hand or through load(),
 * change it, and compare GetXml() with the expected text; failures go through domError(), which
 * turns an exception into a string, so error messages are part of what is fixed here. Nodes are
 * reference counted: a node appended to a parent belongs to it, and a RefPtr is needed for
 * whatever must outlive its tree. Lifetime tests share the counter g_alive and set it to zero
 * before they create nodes.
 */
#include "core/xml/xmldom.h"

#include <QBuffer>
#include <QMap>
#include <QStringEncoder>
#include <gtest/gtest.h>

using namespace qav;

namespace {

QString U(const char* s)
{
    return QString::fromUtf8(s);
}

// The returned RefPtr must be kept while raw pointers into the tree are in use, since the
// document's end can take its nodes with it. A loading error passes through to the caller as
// EXmlError.
RefPtr<TXmlDDocument> load(const QString& text)
{
    RefPtr<TXmlDDocument> doc(new TXmlDDocument);
    doc->LoadXML(text);
    return doc;
}

// Gives the message of an EXmlError, or "(no error)" when f returns normally, so success and
// failure are checked with one string comparison. An exception of another type is not caught and
// fails the test.
QString domError(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EXmlError& e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

// Counts live nodes of the classes below.
int g_alive = 0;
// The constructor adds one and the destructor takes one off, so g_alive shows whether nodes inside
// a tree were really destroyed, which the tree's text cannot show.
struct CountedElement : TXmlDElement {
    explicit CountedElement(const QString& n) : TXmlDElement(n) { ++g_alive; }
    ~CountedElement() override { --g_alive; }
};

} // namespace

TEST(XmlDom, NodeTypesAndNames)
{
    RefPtr<TXmlDNode> nodes[] = {
        new TXmlDElement("x:tag"), new TXmlDAttribute("a", "v"), new TXmlDText("t"),
        new TXmlDCDATASection("c"), new TXmlDProcessingInstruction("pi", "d"), new TXmlDComment("m"),
        new TXmlDDocument, new TXmlDDocumentType("dt"),
    };
    const char* types[] = {"element", "attribute", "text", "cdatasection", "processinginstruction",
                           "comment", "document", "documenttype"};
    const char* names[] = {"x:tag", "a", "#text", "#cdata-section", "pi", "#comment", "#document", "dt"};
    // The four arrays run in parallel by index. The codes are not consecutive: the gaps belong to
    // kinds that have no node here, and two of them, 4 and 11, are checked by name at the end.
    const quint8 codes[] = {0, 1, 2, 3, 6, 7, 8, 9};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(nodes[i]->GetNodeTypeName(), types[i]);
        EXPECT_EQ(nodes[i]->NodeName(), names[i]);
        EXPECT_EQ(nodes[i]->NodeType(), codes[i]);
        // The RefPtr in the array holds the single reference. A higher count would mean that the
        // constructor keeps one of its own and the node would leak.
        EXPECT_EQ(nodes[i]->RefCount(), 1);
    }
    // A name is split at the colon: "x:tag" gives the prefix "x" and the local name "tag". Without
    // a colon the prefix is empty and the local name is the whole name.
    EXPECT_EQ(nodes[0]->Prefix(), "x");
    EXPECT_EQ(nodes[0]->LocalName(), "tag");
    EXPECT_EQ(nodes[1]->Prefix(), "");
    EXPECT_EQ(nodes[1]->LocalName(), "a");
    EXPECT_EQ(TXmlDNode::NodeTypeName(4), "entityreference");
    EXPECT_EQ(TXmlDNode::NodeTypeName(11), "notation");
}

TEST(XmlDom, InsertionRules)
{
    // Returns a node nobody owns yet, so the caller must put it into a RefPtr or a tree.
    auto make = [](quint8 t) -> TXmlDNode* {
        switch (t) {
        case ntElement: return new TXmlDElement("e");
        case ntAttribute: return new TXmlDAttribute("a");
        case ntText: return new TXmlDText("t");
        case ntCDATASection: return new TXmlDCDATASection("c");
        case ntProcessingInstruction: return new TXmlDProcessingInstruction("p", "d");
        case ntComment: return new TXmlDComment("m");
        case ntDocument: return new TXmlDDocument;
        default: return new TXmlDDocumentType("d");
        }
    };
    const quint8 all[] = {ntElement, ntAttribute, ntText, ntCDATASection, ntProcessingInstruction,
                          ntComment, ntDocument, ntDocumentType};
    // receiver -> accepted children
    const QMap<quint8, QList<quint8>> accepts = {
        {ntElement, {ntElement, ntText, ntCDATASection, ntProcessingInstruction, ntComment}},
        {ntDocument, {ntElement, ntProcessingInstruction, ntComment, ntDocumentType}},
        {ntDocumentType, {ntElement, ntAttribute, ntText, ntCDATASection, ntProcessingInstruction, ntComment,
                          ntDocument, ntDocumentType}},
    };
    // Tries the 64 pairs of receiver and child: 17 are accepted, 40 have a receiver that takes no
    // children, and 7 have one that takes children but not this kind. Both nodes are new for each
    // pair, so no earlier parent can affect the result.
    for (quint8 r : all) {
        for (quint8 c : all) {
            RefPtr<TXmlDNode> receiver(make(r));
            RefPtr<TXmlDNode> child(make(c));
            const QString e = domError([&] { receiver->AppendChild(child.get()); });
            // value() gives an empty list for a receiver missing from the map, so such a receiver
            // falls through to the next branch, whose message does not name the child.
            if (accepts.value(r).contains(c)) {
                EXPECT_EQ(e, "(no error)") << int(r) << " " << int(c);
                EXPECT_EQ(child->ParentNode(), receiver.get());
            } else if (!accepts.contains(r)) {
                EXPECT_EQ(e, "XML: узел \"" + receiver->GetNodeTypeName() + "\" не может содержать подузлы");
            } else {
                EXPECT_EQ(e, "XML: узел \"" + receiver->GetNodeTypeName() + "\" не может содержать подузел \""
                                 + child->GetNodeTypeName() + "\"");
            }
        }
    }
}

TEST(XmlDom, LinksAndMoves)
{
    RefPtr<TXmlDElement> a(new TXmlDElement("a"));
    RefPtr<TXmlDElement> b(new TXmlDElement("b"));
    auto* x = new TXmlDElement("x");
    auto* y = new TXmlDText("y");
    auto* z = new TXmlDComment("z");
    // From here the element owns the node; the raw pointers stay valid as long as some parent or
    // RefPtr holds it. The result is the index the node got.
    EXPECT_EQ(a->AppendChild(x), 0);
    EXPECT_EQ(a->AppendChild(z), 1);
    // Inserting at 1 moves the comment from index 1 to 2, and the links on both sides of the new
    // node must change with it.
    EXPECT_EQ(a->InsertChild(y, 1), 1);
    EXPECT_EQ(a->GetFirstChild(), x);
    EXPECT_EQ(a->GetLastChild(), z);
    EXPECT_EQ(x->NextSibling(), y);
    EXPECT_EQ(y->PreviousSibling(), x);
    EXPECT_EQ(y->NextSibling(), z);
    EXPECT_EQ(z->PreviousSibling(), y);
    EXPECT_EQ(a->IndexOfChild(z), 2);
    EXPECT_EQ(y->RefCount(), 1);

    // Moving to another element keeps the node alive and relinks both sides.
    EXPECT_EQ(b->AppendChild(y), 0);
    EXPECT_EQ(y->ParentNode(), b.get());
    EXPECT_EQ(y->RefCount(), 1);
    EXPECT_EQ(x->NextSibling(), z);
    EXPECT_EQ(z->PreviousSibling(), x);
    EXPECT_EQ(a->IndexOfChild(y), -1);
    EXPECT_EQ(a->GetXml(), "<a><x/><!--z--></a>");

    // A list refuses a node that is in another one.
    EXPECT_EQ(domError([&] { a->ChildNodes()->Insert(y); }), U("XML: Нельзя добавлять узел в два списка"));
    EXPECT_EQ(domError([&] { b->RemoveChild(x); }), U("XML: Не найден подузел для удаления"));
    // No cycles: a node cannot go below itself.
    EXPECT_EQ(domError([&] { x->AppendChild(a.get()); }), U("XML: Нельзя вставить узел в собственный подузел"));
    EXPECT_EQ(domError([&] { a->AppendChild(a.get()); }), U("XML: Нельзя вставить узел в собственный подузел"));
    // The element has two children at this point, so 7 is out of range. The comparison covers the
    // 28 characters of the fixed wording and leaves the rest of the message open.
    EXPECT_EQ(domError([&] { a->InsertChild(new TXmlDText("t"), 7); }).left(28), U("XML: Индекс списка вне грани"));

    // A node a caller still holds survives its removal with nil links.
    RefPtr<TXmlDNode> held(x);
    EXPECT_EQ(a->RemoveChild(x), 0);
    EXPECT_EQ(x->ParentNode(), nullptr);
    EXPECT_EQ(x->NextSibling(), nullptr);
    EXPECT_EQ(z->PreviousSibling(), nullptr);
    EXPECT_EQ(x->RefCount(), 1);
}

TEST(XmlDom, DocumentGoesWithItsLastReference)
{
    g_alive = 0;
    RefPtr<TXmlDNode> survivor;
    {
        RefPtr<TXmlDDocument> doc(new TXmlDDocument);
        auto* root = new CountedElement("root");
        doc->AppendChild(root);
        for (int i = 0; i < 3; ++i)
            root->AppendChild(new CountedElement("c"));
        // Holds the last of three children, whose parent and previous sibling are both about to
        // go, so both links have to be cleared. The count of 4 is the root and its three children.
        survivor = root->GetLastChild();
        EXPECT_EQ(g_alive, 4);
    }
    EXPECT_EQ(g_alive, 1);
    EXPECT_EQ(survivor->ParentNode(), nullptr);
    EXPECT_EQ(survivor->PreviousSibling(), nullptr);
    survivor.reset();
    EXPECT_EQ(g_alive, 0);
}

TEST(XmlDom, Attributes)
{
    RefPtr<TXmlDElement> e(new TXmlDElement("field"));
    e->SetAttribute("name", "id");
    e->SetAttribute("size", "10");
    e->SetAttribute("empty", "");
    e->SetAttribute("name", "code"); // keeps its place
    EXPECT_EQ(e->GetXml(), "<field name=\"code\" size=\"10\" empty=\"\"/>");
    EXPECT_EQ(e->GetAttribute("size"), "10");
    // A missing attribute and an empty one both read as empty here. GetAttributeDef tells them
    // apart: the default stands in for a missing attribute, not for one set to an empty value.
    EXPECT_EQ(e->GetAttribute("none"), "");
    EXPECT_EQ(e->GetAttributeDef("none", "def"), "def");
    EXPECT_EQ(e->GetAttributeDef("empty", "def"), "");
    EXPECT_EQ(e->GetRequiredAttribute("name"), "code");
    EXPECT_EQ(domError([&] { e->GetRequiredAttribute("type"); }),
              U("Не задан атрибут \"type\" у элемента \"field\"."));
    EXPECT_EQ(e->GetAttributeNode("size")->ParentNode(), e.get());
    // Returns the index the attribute had, 1 for the second of three, or -1 when there is none of
    // that name.
    EXPECT_EQ(e->Attributes()->RemoveNamedItem("size"), 1);
    EXPECT_EQ(e->Attributes()->RemoveNamedItem("size"), -1);
    // Starts at a value that is no valid answer, to prove that a failed search overwrites it with
    // -1.
    int index = 5;
    EXPECT_EQ(e->Attributes()->FindNamedItem("nothing", index), nullptr);
    EXPECT_EQ(index, -1);
    e->ClearAttributes();
    EXPECT_EQ(e->GetXml(), "<field/>");

    // Holds the five characters that have predefined entities in XML. Each is escaped, the
    // apostrophe too although the value stands in double quotes, and loading gives the same string
    // back.
    const QString tricky = U("a&b<c\"d'e>");
    e->SetAttribute("v", tricky);
    const QString xml = e->GetXml();
    EXPECT_EQ(xml, "<field v=\"a&amp;b&lt;c&quot;d&apos;e&gt;\"/>");
    EXPECT_EQ(load(xml)->GetDocumentElement()->GetAttribute("v"), tricky);
    // Of two attributes of one name the later value wins.
    EXPECT_EQ(load("<a x='1' x='2'/>")->GetXml(), "<a x=\"2\"/>");
}

TEST(XmlDom, ValuesTextsAndXml)
{
    auto doc = load(U("<?xml version=\"1.0\"?><!--c--><r a='1'>x<b>y<![CDATA[<z>]]><?p q?><!--n--></b>"
                      "&lt;w&gt;<e/><t></t></r>"));
    // Differs from the input in two places: single quotes become double ones, and "<t></t>", which
    // has no children, is written as "<t/>".
    EXPECT_EQ(doc->GetXml(), U("<?xml version=\"1.0\"?><!--c--><r a=\"1\">x<b>y<![CDATA[<z>]]><?p q?><!--n--></b>"
                               "&lt;w&gt;<e/><t/></r>"));
    TXmlDElement* r = doc->GetDocumentElement();
    // Texts and sections are joined in document order through nested elements, "x", "y", "<z>" and
    // "<w>", while the comment and the instruction add nothing. An element's own node value stays
    // empty.
    EXPECT_EQ(r->GetText(), "xy<z><w>");
    EXPECT_EQ(doc->GetText(), "xy<z><w>");
    EXPECT_EQ(r->GetNodeValue(), "");
    EXPECT_EQ(r->FindChild("b")->GetFirstChild()->GetNodeValue(), "y");
    EXPECT_EQ(domError([&] { r->SetNodeValue("v"); }), U("XML: Нельзя изменять значение узла \"element\""));
    EXPECT_EQ(domError([&] { doc->SetNodeValue("v"); }), U("XML: Нельзя изменять значение узла \"document\""));
    EXPECT_EQ(domError([&] { doc->SetText("v"); }), U("XML: Нельзя изменять текст узла \"document\""));
    RefPtr<TXmlDDocumentType> dt(new TXmlDDocumentType("d"));
    EXPECT_EQ(domError([&] { dt->SetText("v"); }), U("XML: Нельзя изменять текст узла \"documenttype\""));
    EXPECT_EQ(domError([&] { dt->SetNodeValue("v"); }), U("XML: Нельзя изменять значение узла \"documenttype\""));
    dt->AppendChild(new TXmlDComment("x"));
    EXPECT_EQ(dt->GetXml(), "<!DOCTYPE d [<!--x-->]>");
    EXPECT_EQ(dt->GetText(), "");

    // An element whose only child is an empty text is written with both tags.
    RefPtr<TXmlDElement> e(new TXmlDElement("e"));
    // An empty text still counts as a child, which is what sets "<e></e>" apart from the "<e/>" of
    // an element without children.
    e->AppendChild(new TXmlDText(""));
    EXPECT_EQ(e->GetXml(), "<e></e>");
    // SetText replaces every child by one text.
    r->SetText("only <text>");
    EXPECT_EQ(r->GetXml(), "<r a=\"1\">only &lt;text&gt;</r>");
    EXPECT_EQ(r->ChildNodes()->GetCount(), 1);

    // Clones are shallow.
    RefPtr<TXmlDNode> clone(r->CloneNode());
    // For an element, shallow means that attributes are left out along with the children. An
    // instruction keeps its data and an attribute its value.
    EXPECT_EQ(clone->GetXml(), "<r/>");
    RefPtr<TXmlDNode> pi(new TXmlDProcessingInstruction("t", "d"));
    RefPtr<TXmlDNode> piClone(pi->CloneNode());
    EXPECT_EQ(piClone->GetXml(), "<?t d?>");
    RefPtr<TXmlDNode> attr(new TXmlDAttribute("n", "v"));
    RefPtr<TXmlDNode> attrClone(attr->CloneNode());
    EXPECT_EQ(attrClone->GetXml(), "n=\"v\"");
    RefPtr<TXmlDNode> docClone(doc->CloneNode());
    EXPECT_FALSE(docClone->HasChildNodes());
}

TEST(XmlDom, WhitespaceRule)
{
    const QString text = U("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
                           "<menu>\r\n  <item name=\"a\">\r\n    <sub/>\r\n  </item>\r\n"
                           "  <item name=\"b\">  </item>\n\t<item>\n  x\n</item>\r\n</menu>\r\n");
    auto doc = load(text);
    // Blanks with a line break between tags are gone. The two spaces in the second item have no
    // break and stay, and the text around "x" keeps its breaks because it is not all blanks.
    EXPECT_EQ(doc->GetXml(), U("<?xml version=\"1.0\" encoding=\"windows-1251\"?><menu><item name=\"a\"><sub/></item>"
                               "<item name=\"b\">  </item><item>\n  x\n</item></menu>"));
    // The stored form of XML-valued properties, a line break before every "<", reads back
    // as the same document when no text of blanks stands before a tag.
    auto plain = load(U("<menu><item name=\"a\"><sub/></item><item>x</item></menu>"));
    // The added break disappears between tags but sticks to a text before a tag, so "x" comes back
    // as "x\r\n". The pair is kept as it is and not reduced to "\n".
    QString stored = plain->GetXml();
    stored.replace("<", "\r\n<");
    EXPECT_EQ(load(stored)->GetXml(), U("<menu><item name=\"a\"><sub/></item><item>x\r\n</item></menu>"));
}

TEST(XmlDom, LoadingRulesAndErrors)
{
    // A second element at the top is allowed; the first is the document element.
    auto doc = load("<a/><b/>");
    EXPECT_EQ(doc->GetDocumentElement()->TagName(), "a");
    EXPECT_EQ(doc->ChildNodes()->GetCount(), 2);
    auto dt = load("<!DOCTYPE x [<!ELEMENT x ANY>]><x/>");
    // The document type node is kept, but the declaration inside its brackets is not.
    EXPECT_EQ(dt->GetXml(), "<!DOCTYPE x []><x/>");

    // Each text breaks a different rule. The second gets the same message as AppendChild would
    // give, so loading keeps to the insertion rules as well.
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"<![CDATA[x]]>", "XML: неправильная конструкция в XML-документе"},
        {"<a><!DOCTYPE b></a>", "XML: узел \"element\" не может содержать подузел \"documenttype\""},
        {"<a></b>", "Ошибка в XML-документе: несоответствие имени закрывающего тэга имени открывающему"},
        {"<a><b>cut", "Ошибка в XML-документе: неожидаемое завершение текста"},
    };
    for (const Case& c : cases) {
        RefPtr<TXmlDDocument> d(new TXmlDDocument);
        // Loaded first to show that old content is cleared before the new text is parsed, and is
        // not brought back when parsing fails.
        d->LoadXML("<old/>");
        EXPECT_EQ(domError([&] { d->LoadXML(U(c.text)); }), U(c.message)) << c.text;
        EXPECT_EQ(d->GetXml().indexOf("old"), -1); // the old content is gone
    }
    // What was built up to the error stays.
    RefPtr<TXmlDDocument> partial(new TXmlDDocument);
    // Parsing stops at "</d>" while "c" is open. By then "b", and "c" with its attribute, are
    // already in the tree.
    domError([&] { partial->LoadXML("<a><b/><c x='1'></d>"); });
    EXPECT_EQ(partial->GetXml(), "<a><b/><c x=\"1\"/></a>");

    // Far too deep nesting is refused instead of taking the stack down.
    QString deep;
    // No tag is closed, so the depth check has to act before the end of the text is reached;
    // otherwise the message would be the one for text cut short.
    for (int i = 0; i < TXmlDNode::MaxLoadDepth + 5; ++i)
        deep += "<a>";
    EXPECT_EQ(domError([&] { load(deep); }), U("XML: слишком глубокая вложенность элементов в XML-документе"));
}

TEST(XmlDom, LoadFromStreamDecodesAndReplacesContent)
{
    QStringEncoder enc("windows-1251");
    QBuffer buf;
    buf.setData("<?xml version=\"1.0\" encoding=\"windows-1251\"?><r>" + QByteArray(enc.encode(U("Ёлка"))) + "</r>");
    buf.open(QIODevice::ReadOnly);
    RefPtr<TXmlDElement> host(new TXmlDElement("host"));
    host->SetAttribute("gone", "1");
    host->AppendChild(new TXmlDText("gone"));
    // Loading into an element replaces its children and removes its attributes but keeps its name.
    // The declaration becomes an instruction child, and its encoding decides how the bytes are
    // decoded.
    host->LoadFromStream(&buf);
    EXPECT_EQ(host->GetXml(), U("<host><?xml version=\"1.0\" encoding=\"windows-1251\"?><r>Ёлка</r></host>"));
    EXPECT_TRUE(buf.isOpen()); // the stream stays with the caller
}

TEST(XmlDom, ListsAndSearch)
{
    auto doc = load("<r><i n='1'/><j/><i n='2'/></r>");
    TXmlDElement* r = doc->GetDocumentElement();
    // The search makes a new list, which the caller has to hold. It keeps references to its nodes
    // without becoming their parent, so they stay linked where they were.
    RefPtr<TXmlDNodeList> items(r->GetChildrenByName("i"));
    ASSERT_EQ(items->GetCount(), 2);
    EXPECT_FALSE(items->Linking());
    EXPECT_EQ(static_cast<TXmlDElement*>(items->GetItem(1))->GetAttribute("n"), "2");
    EXPECT_EQ(items->GetItem(1)->ParentNode(), r); // the search result does not relink
    // Reading past the end gives null, unlike inserting past the end, which raises an error.
    EXPECT_EQ(items->GetItem(5), nullptr);
    RefPtr<TXmlDNodeList> none(r->GetChildrenByName("zzz"));
    EXPECT_EQ(none->GetCount(), 0);
    EXPECT_EQ(r->ChildNodes()->RemoveNamedItem("j"), 1);
    EXPECT_EQ(r->GetXml(), "<r><i n=\"1\"/><i n=\"2\"/></r>");
    r->ClearChildren();
    // Clearing the children unlinks this node from its parent, and the search result then holds it
    // alone.
    EXPECT_EQ(items->GetItem(0)->ParentNode(), nullptr); // still held by the search result
    EXPECT_EQ(r->GetXml(), "<r/>");
}

TEST(XmlDom, DataThatWouldNotReadBackIsRefused)
{
    const QString refusedComment = U("XML: Недопустимые данные узла \"comment\"");
    const QString refusedCData = U("XML: Недопустимые данные узла \"cdatasection\"");
    EXPECT_EQ(domError([] { RefPtr<TXmlDNode> n(new TXmlDComment("a-->b")); }), refusedComment);
    EXPECT_EQ(domError([] { RefPtr<TXmlDNode> n(new TXmlDCDATASection("a]]>b")); }), refusedCData);
    // For a section the rule is stricter than looking for the closing mark: two brackets in a row
    // are refused anywhere, and so is one at the end. A single "]" inside passes, as "x]y" does
    // below.
    EXPECT_EQ(domError([] { RefPtr<TXmlDNode> n(new TXmlDCDATASection("a]]b")); }), refusedCData);
    EXPECT_EQ(domError([] { RefPtr<TXmlDNode> n(new TXmlDCDATASection("a]")); }), refusedCData);
    EXPECT_EQ(domError([] { RefPtr<TXmlDNode> n(new TXmlDProcessingInstruction("t", "a?>b")); }),
              U("XML: Недопустимые данные узла \"processinginstruction\""));
    RefPtr<TXmlDComment> c(new TXmlDComment("ok"));
    // The check comes before the change, so a refused value leaves the old data in place.
    EXPECT_EQ(domError([&] { c->SetText("x-->"); }), refusedComment);
    EXPECT_EQ(c->Data(), "ok");

    // What is accepted reads back as the same nodes.
    RefPtr<TXmlDElement> e(new TXmlDElement("e"));
    // Written out, this ends in "b--->". The first "-->" in it starts at the second dash, so the
    // reader gives the first dash back to the data.
    e->AppendChild(new TXmlDComment("a -- b-"));
    e->AppendChild(new TXmlDCDATASection("x]y <&>"));
    e->AppendChild(new TXmlDText("t"));
    auto back = load(e->GetXml());
    EXPECT_EQ(back->GetXml(), e->GetXml());
    TXmlDNode* first = back->GetDocumentElement()->GetFirstChild();
    EXPECT_EQ(first->GetNodeValue(), "a -- b-");
    EXPECT_EQ(first->NextSibling()->NodeType(), ntCDATASection);
    EXPECT_EQ(first->NextSibling()->GetNodeValue(), "x]y <&>");
}

// Comments and sections are checked throughout, past the first block of characters too.
TEST(XmlDom, LongDataIsCheckedThroughout)
{
    // The cases put the forbidden mark after sixteen characters, in the middle, behind a run of
    // dashes, or across the eighth and ninth characters. The ones not refused are near misses,
    // such as "--" without ">" and single brackets with letters between them.
    struct {
        const char* data;
        bool comment; // else a section
        bool refused;
    } cases[] = {
        {"0123456789abcdef-->", true, true},   {"0123456789abcdef--", true, false},
        {"0123456789-->abcdef", true, true},   {"0123456789--x->-", true, false},
        {"-------->", true, true},              {"0123456789abcdef]]>", false, true},
        {"0123456789abcdef]", false, true},    {"0123456789]a]b]c]d", false, false},
        {"0123456]]789", false, true},         {"]]", false, true},
    };
    for (const auto& c : cases) {
        const QString error = domError([&] {
            RefPtr<TXmlDNode> n(c.comment ? static_cast<TXmlDNode*>(new TXmlDComment(c.data))
                                          : new TXmlDCDATASection(c.data));
        });
        // Checks whether there was an error, not its wording.
        EXPECT_EQ(error != "(no error)", c.refused) << c.data;
    }
}

// An empty loaded comment or section is an empty string, not a null one; an empty attribute
// value stays null.
TEST(XmlDom, EmptyLoadedDataIsAnEmptyString)
{
    RefPtr<TXmlDDocument> doc = load("<r a=''><!----><![CDATA[]]></r>");
    TXmlDElement* r = doc->GetDocumentElement();
    // isNull() is needed because QString compares a null and an empty string as equal.
    EXPECT_TRUE(r->GetAttribute("a").isNull());
    ASSERT_EQ(r->GetFirstChild()->NodeType(), ntComment);
    EXPECT_FALSE(r->GetFirstChild()->GetNodeValue().isNull());
    EXPECT_TRUE(r->GetFirstChild()->GetNodeValue().isEmpty());
    EXPECT_FALSE(r->GetLastChild()->GetNodeValue().isNull());
    EXPECT_EQ(doc->GetXml(), "<r a=\"\"><!----><![CDATA[]]></r>");
}

// Indentation (blanks with a line break) is dropped whatever its length and wherever the
// break or a character that is no blank stands in it.
TEST(XmlDom, IndentationIsFoundAnywhereInTheText)
{
    // The last of these is the no-break space. Qt counts it as a space, but the model must not
    // treat it as a blank, so a text holding it is not indentation.
    const QChar letters[] = {QLatin1Char('x'), QChar(0x8A9E), QChar(0xA0)};
    // Covers lengths 1 to 19, with the line break at each position and the letter at every third
    // one; -1 stands for none. Odd lengths are filled with spaces and even ones with tabs.
    for (int size = 1; size <= 19; ++size) {
        for (int lineBreak = -1; lineBreak < size; ++lineBreak) {
            for (int letter = -1; letter < size; letter += 3) {
                for (const QChar l : letters) {
                    QString text(size, QLatin1Char(size % 2 ? ' ' : '\t'));
                    if (lineBreak >= 0)
                        text[lineBreak] = QLatin1Char(lineBreak % 2 ? '\r' : '\n');
                    if (letter >= 0)
                        text[letter] = l;
                    // Size 3 with a break at 1 and no letter gives " \r ", which is dropped, so
                    // "b" directly follows "a". With a letter at 2 the text stays between them.
                    const bool indentation = letter < 0 && lineBreak >= 0;
                    RefPtr<TXmlDDocument> doc = load("<r><a/>" + text + "<b/></r>");
                    const TXmlDNode* next = doc->GetDocumentElement()->GetFirstChild()->NextSibling();
                    EXPECT_EQ(next->NodeType() == ntElement, indentation) << size << ' ' << lineBreak << ' ' << letter;
                }
            }
        }
    }
}

TEST(XmlDom, OddTagNamesReadBack)
{
    // The reader skips blanks after "<", so these are elements; written back they stay so.
    for (const char* text : {"< ?x/>", "<\t!x></!x>", "< !--x/>", "<\b\n?</>"}) {
        auto doc = load(U(text));
        const QString xml = doc->GetXml();
        auto again = load(xml);
        EXPECT_EQ(again->GetXml(), xml) << text;
        ASSERT_NE(again->GetDocumentElement(), nullptr) << text;
    }
}

// Loaded nodes share their document's memory: the ones a caller holds stay whole, with
// their names, values and subtrees, when the document and all its other nodes are gone.
TEST(XmlDom, HeldLoadedNodesOutliveTheirDocument)
{
    RefPtr<TXmlDNode> item, attribute, text;
    RefPtr<TXmlDNodeList> attributes;
    {
        RefPtr<TXmlDDocument> doc = load(U("<a x='1'><b:item k=\"v &amp; w\">текст<c/></b:item>"
                                           "<d y='2' z='3'/>tail</a>"));
        TXmlDElement* a = doc->GetDocumentElement();
        // Of the element "a" itself no reference is kept, so each held part loses its parent when
        // the block ends. The attribute taken is the second of two and must do without its
        // neighbour as well.
        item = a->GetFirstChild();
        attribute = static_cast<TXmlDElement*>(a->FindChild("d"))->GetAttributeNode("z");
        attributes = a->Attributes();
        text = a->GetLastChild();
    }
    EXPECT_EQ(item->ParentNode(), nullptr);
    EXPECT_EQ(item->NextSibling(), nullptr);
    EXPECT_EQ(item->Prefix(), "b");
    EXPECT_EQ(item->LocalName(), "item");
    EXPECT_EQ(item->GetXml(), U("<b:item k=\"v &amp; w\">текст<c/></b:item>"));
    EXPECT_EQ(attribute->NodeName(), "z");
    EXPECT_EQ(attribute->GetNodeValue(), "3");
    EXPECT_EQ(text->GetNodeValue(), "tail");
    // The list of a node that has gone is empty: its nodes left with their node.
    EXPECT_EQ(attributes->GetCount(), 0);
    EXPECT_EQ(attributes->Owner(), nullptr);

    // They stay as changeable as nodes of their own.
    auto* element = static_cast<TXmlDElement*>(item.get());
    element->SetAttribute("k", "new");
    element->SetAttribute("m", "<");
    element->GetFirstChild()->SetNodeValue("changed");
    element->AppendChild(new TXmlDElement("e"));
    EXPECT_EQ(item->GetXml(), "<b:item k=\"new\" m=\"&lt;\">changed<c/><e/></b:item>");
    // Replaces the children and drops both attributes. The name, which came from the document
    // already gone, stays.
    item->LoadXML("<f g='h'/>");
    EXPECT_EQ(item->GetXml(), "<b:item><f g=\"h\"/></b:item>");
    text->SetNodeValue("t2");
    EXPECT_EQ(text->GetXml(), "t2");
}

// A document goes at once with what nobody holds, deep inside too: what is held lives on
// whole, nodes of their own and nodes of another load inside it still end one by one.
TEST(XmlDom, PartlyHeldLoadedTreeLetsGoOnlyWhatNobodyHolds)
{
    g_alive = 0;
    RefPtr<TXmlDNode> deep, deepText, comment, attribute, inner, strayAttribute;
    RefPtr<TXmlDNodeList> children, attributes, found;
    RefPtr<TXmlDElement> other(new TXmlDElement("other"));
    QString read;
    {
        RefPtr<TXmlDDocument> doc = load(U("<r a='1'>\r\n <f x='1' y='2'><i v='3'>t1</i><i v='4'>t2<!--c-->"
                                           "<![CDATA[d]]></i></f>\r\n <g z='5'><h/><s/></g><k>tail</k>"
                                           "<q w='6'><l/><l/></q><m/><n u='&lt;'>й</n></r>"));
        TXmlDElement* r = doc->GetDocumentElement();
        auto* f = static_cast<TXmlDElement*>(r->FindChild("f"));
        // The condition makes sure that this is the second "i" and so has a previous sibling to
        // lose; with a null the lines below would fail.
        deep = f->GetLastChild()->PreviousSibling() ? f->GetLastChild() : nullptr; // the second i
        // The text's parent, the first "i", is not held, so the text ends up alone. The comment
        // taken next sits inside a held node and must keep its parent.
        deepText = static_cast<TXmlDElement*>(f->GetFirstChild())->GetFirstChild();
        comment = deep->GetFirstChild()->NextSibling();
        auto* g = static_cast<TXmlDElement*>(r->FindChild("g"));
        attribute = g->GetAttributeNode("z");
        read = f->GetAttribute("x"); // the value becomes a string of its own
        // A node of another load and one of its own inside the loaded tree.
        static_cast<TXmlDElement*>(g->FindChild("h"))->LoadXML("<p t='7'>x<p2/></p>");
        inner = g->FindChild("h")->GetFirstChild();
        g->FindChild("s")->AppendChild(new CountedElement("mine"));
        static_cast<TXmlDElement*>(r->FindChild("k"))->SetAttribute("e", "8");
        auto* q = static_cast<TXmlDElement*>(r->FindChild("q"));
        // A node's own lists do not hold its nodes, so these two are empty once "q" is gone. The
        // search result in found does hold its node.
        children = q->ChildNodes();
        attributes = q->Attributes();
        found = r->GetChildrenByName("m");
        strayAttribute = static_cast<TXmlDElement*>(r->FindChild("n"))->GetAttributeNode("u");
        // After the move "n" belongs to other and must survive the end of the document that loaded
        // it, together with its attribute and text.
        other->AppendChild(r->FindChild("n")); // moved out of the document
        EXPECT_EQ(g_alive, 1);
    }
    EXPECT_EQ(g_alive, 0); // a node of its own in the tree still ends
    EXPECT_EQ(read, "1");
    EXPECT_EQ(deep->ParentNode(), nullptr);
    EXPECT_EQ(deep->PreviousSibling(), nullptr);
    EXPECT_EQ(deep->GetXml(), "<i v=\"4\">t2<!--c--><![CDATA[d]]></i>");
    EXPECT_EQ(comment->ParentNode(), deep.get());
    EXPECT_EQ(deepText->ParentNode(), nullptr);
    EXPECT_EQ(deepText->GetNodeValue(), "t1");
    EXPECT_EQ(attribute->ParentNode(), nullptr);
    EXPECT_EQ(attribute->GetNodeValue(), "5");
    EXPECT_EQ(inner->ParentNode(), nullptr);
    EXPECT_EQ(inner->GetXml(), "<p t=\"7\">x<p2/></p>");
    EXPECT_EQ(children->GetCount(), 0);
    EXPECT_EQ(children->Owner(), nullptr);
    EXPECT_EQ(attributes->GetCount(), 0);
    ASSERT_EQ(found->GetCount(), 1); // a search result holds its nodes
    EXPECT_EQ(found->GetItem(0)->GetXml(), "<m/>");
    EXPECT_EQ(found->GetItem(0)->ParentNode(), nullptr);
    EXPECT_EQ(other->GetXml(), U("<other><n u=\"&lt;\">й</n></other>"));
    EXPECT_EQ(strayAttribute->ParentNode(), other->GetFirstChild());
    // What outlived its document can still be changed and loaded into.
    deep->AppendChild(new TXmlDText("t3"));
    static_cast<TXmlDElement*>(deep.get())->SetAttribute("v", "9");
    EXPECT_EQ(deep->GetXml(), "<i v=\"9\">t2<!--c--><![CDATA[d]]>t3</i>");
    inner->LoadXML("<z/>");
    EXPECT_EQ(inner->GetXml(), "<p><z/></p>"); // attributes are replaced too
    // Now "n" goes as well, and its attribute lives on through its own reference, with the value
    // still decoded from "&lt;".
    other.reset();
    EXPECT_EQ(strayAttribute->GetNodeValue(), "<");
}

// A load that fails half way leaves a tree whose nodes outlive it like any other's.
TEST(XmlDom, HeldNodeOfAFailedLoadOutlivesItsDocument)
{
    RefPtr<TXmlDNode> held, attribute;
    QString partial;
    {
        RefPtr<TXmlDDocument> doc(new TXmlDDocument);
        // The text breaks off inside the tag "<d", when "a" is complete and "c" is still open.
        EXPECT_NE(domError([&] { doc->LoadXML("<r><a x='1'><b>t &amp; u</b></a><c y='2'>v<!--w--><d"); }),
                  "(no error)");
        partial = doc->GetXml();
        TXmlDElement* r = doc->GetDocumentElement();
        ASSERT_NE(r, nullptr);
        held = r->GetFirstChild();
        attribute = static_cast<TXmlDElement*>(r->FindChild("c"))->GetAttributeNode("y");
    }
    // Compares the beginning alone, which leaves open what the unfinished tag puts into the tree.
    EXPECT_TRUE(partial.startsWith("<r><a x=\"1\"><b>t &amp; u</b></a><c y=\"2\">v<!--w-->")) << partial.toStdString();
    EXPECT_EQ(held->ParentNode(), nullptr);
    EXPECT_EQ(held->GetXml(), "<a x=\"1\"><b>t &amp; u</b></a>");
    EXPECT_EQ(attribute->GetNodeValue(), "2");
}

// A repeated attribute keeps its first place and its last value, as SetAttribute does.
TEST(XmlDom, RepeatedLoadedAttributeTakesTheLastValue)
{
    RefPtr<TXmlDDocument> doc = load("<a p='1' q='2' p='3'/>");
    EXPECT_EQ(doc->GetXml(), "<a p=\"3\" q=\"2\"/>");
}

// A node's list follows its links whichever way they change, and the other way round.
TEST(XmlDom, ListsFollowTheLinks)
{
    RefPtr<TXmlDDocument> doc = load("<r><a/><b/><c/><d/><e/></r>");
    TXmlDElement* r = doc->GetDocumentElement();
    // Reads the children along the links and by index, checks that both give the same order, that
    // IndexOf is the inverse of GetItem and that the last nodes agree, then returns the order. It
    // is called again after changes.
    auto names = [&] {
        QString walked, indexed;
        for (TXmlDNode* n = r->GetFirstChild(); n; n = n->NextSibling())
            walked += n->NodeName();
        TXmlDNodeList* list = r->ChildNodes();
        for (int i = list->GetCount() - 1; i >= 0; --i) // backwards, then by index from the middle
            indexed.prepend(list->GetItem(i)->NodeName());
        for (int i = 0; i < list->GetCount(); ++i)
            EXPECT_EQ(list->IndexOf(list->GetItem(i)), i);
        EXPECT_EQ(walked, indexed);
        EXPECT_EQ(r->GetLastChild(), list->Last());
        return walked;
    };
    EXPECT_EQ(names(), "abcde");
    // This is the element's own list and not a copy, so later changes to the children show through
    // it. Asking for index 3 before and after a removal would reveal an outdated position.
    RefPtr<TXmlDNodeList> held(r->ChildNodes());
    EXPECT_EQ(held->GetItem(3)->NodeName(), "d");
    r->RemoveChild(r->FindChild("c"));
    EXPECT_EQ(held->GetItem(3)->NodeName(), "e");
    r->InsertChild(new TXmlDElement("x"), 1);
    // Index 5 equals the number of children, "axbde", so the node goes to the end.
    held->Insert(new TXmlDElement("y"), 5);
    EXPECT_EQ(names(), "axbdey");
    held->Delete(0);
    // Deleting index 0 left "xbdey". Appending its first node again takes it out of its old place,
    // which gives "bdeyx" and no duplicate.
    r->AppendChild(r->GetFirstChild()); // a move within the same node
    EXPECT_EQ(names(), "bdeyx");
    EXPECT_EQ(r->IndexOfChild(r->FindChild("y")), 3);
    // Attributes are a chain of their own.
    r->SetAttribute("p", "1");
    EXPECT_EQ(r->Attributes()->GetCount(), 1);
    // The attribute has the element as its parent but is no child of it, so both searches give -1,
    // and clearing the children below leaves it alone.
    EXPECT_EQ(r->ChildNodes()->IndexOf(r->GetAttributeNode("p")), -1);
    EXPECT_EQ(r->IndexOfChild(r->GetAttributeNode("p")), -1);
    r->ClearChildren();
    EXPECT_EQ(held->GetCount(), 0);
    EXPECT_EQ(held->Last(), nullptr);
    EXPECT_EQ(r->GetAttribute("p"), "1");
}
