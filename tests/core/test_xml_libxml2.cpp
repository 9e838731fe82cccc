// The document model against libxml2 on generated well-formed documents: both must see the
// same elements, attributes, texts, CDATA sections, comments and instructions.
#ifdef QAV_HAVE_LIBXML2
#include "core/xml/xmldom.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QStringEncoder>
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

using namespace qav;

namespace {

// Builds one random well-formed document from a seed. Each draw advances the same m_rng, so a seed
// named in a failure rebuilds the same text, and adding or reordering a draw changes everything
// generated after it. The character sets are chosen so that raw pieces cannot end the construct
// they stand in.
class Generator {
public:
    explicit Generator(quint32 seed) : m_rng(seed) {}

    // Writes one root element, since libxml2 refuses a second one at the top, with optional
    // comments around it and an instruction before it. The flag is stored first because name()
    // reads it while the elements are built.
    QString document(bool cyrillicOnly)
    {
        m_cyrillicOnly = cyrillicOnly;
        QString out;
        if (pick(2))
            out += QStringLiteral("<!--") + commentText() + QStringLiteral("-->\n");
        if (pick(3))
            out += QStringLiteral("<?pi ") + plainText() + QStringLiteral("?>");
        element(out, 0);
        if (pick(2))
            out += QStringLiteral("\n<!--end-->  ");
        return out;
    }

private:
    // True once in oneIn draws on average: bounded(3) gives 0, 1 or 2, and 0 counts as a hit. The
    // argument must be above zero.
    bool pick(int oneIn) { return m_rng.bounded(oneIn) == 0; }

    QString name()
    {
        static const QString latin = QStringLiteral("abcdefxyzABC");
        static const QString cyr = QString::fromUtf8("абвгдежзиклмн");
        // With the flag set, pick(3) is not evaluated and takes no draw, so one seed gives
        // unrelated documents in the two modes. Without it about a third of the names are
        // Cyrillic.
        const QString& letters = (m_cyrillicOnly || pick(3)) ? cyr : latin;
        QString n;
        const int len = 1 + int(m_rng.bounded(6));
        for (int i = 0; i < len; ++i)
            n += letters[m_rng.bounded(int(letters.size()))];
        // Digits go after at least one letter, because an XML name may not begin with a digit.
        if (pick(4))
            n += QString::number(m_rng.bounded(100));
        return n;
    }

    // Gives 0 to 11 characters. The set has no "<", "&" or "?", so the result can stand unescaped
    // in an instruction without closing it.
    QString plainText()
    {
        static const QString chars = QString::fromUtf8("abc xyz 123 Привет ёЖ.,;:!_-+=()");
        QString t;
        const int len = int(m_rng.bounded(12));
        for (int i = 0; i < len; ++i)
            t += chars[m_rng.bounded(int(chars.size()))];
        return t;
    }

    QString commentText()
    {
        QString t = plainText();
        t.replace(QLatin1Char('-'), QLatin1Char('~')); // no "--", no final "-"
        return t;
    }

    QString rawText() // a text with the characters that need entities
    {
        // There is no "]" here, so the text can go raw into a CDATA section, and no line break, so
        // a text of blanks made here is not indentation and must survive in both parsers.
        static const QString chars = QString::fromUtf8("ab <>&\"' жы\t");
        QString t;
        const int len = 1 + int(m_rng.bounded(10));
        for (int i = 0; i < len; ++i)
            t += chars[m_rng.bounded(int(chars.size()))];
        return t;
    }

    void element(QString& out, int depth)
    {
        const QString tag = name();
        out += QLatin1Char('<') + tag;
        QStringList used;
        const int attrs = int(m_rng.bounded(4));
        for (int i = 0; i < attrs; ++i) {
            const QString a = name();
            // A repeated attribute name is not well-formed and libxml2 would refuse the document.
            // The name is already drawn, so an element can end up with fewer attributes than
            // attrs.
            if (used.contains(a))
                continue;
            used << a;
            QString v = rawText();
            v.replace(QLatin1Char('\t'), QLatin1Char(' ')); // libxml2 normalises attribute blanks
            // The value may hold both kinds of quote, so its escaping has to work for either
            // delimiter.
            const bool apos = pick(2);
            out += (pick(2) ? QStringLiteral("  ") : QStringLiteral(" ")) + a + QLatin1Char('=');
            out += apos ? QLatin1Char('\'') : QLatin1Char('"');
            out += XmlEscape(v);
            out += apos ? QLatin1Char('\'') : QLatin1Char('"');
        }
        // Stops the recursion: the root has depth 0, so elements at depth 6 get no children.
        const int children = depth > 5 ? 0 : int(m_rng.bounded(5));
        // A childless element is written as "<a/>" or as "<a></a>", and both forms must give the
        // same dump.
        if (children == 0 && pick(2)) {
            out += QStringLiteral("/>");
            return;
        }
        out += QLatin1Char('>');
        // Skips a text drawn right after another. A text may still follow indentation, and a
        // parser then sees the two as one text.
        bool lastWasText = false;
        for (int i = 0; i < children; ++i) {
            switch (m_rng.bounded(6)) {
            case 0:
            case 1:
                element(out, depth + 1);
                lastWasText = false;
                break;
            case 2:
                if (!lastWasText)
                    out += XmlEscape(rawText());
                lastWasText = true;
                break;
            case 3:
                out += QStringLiteral("<![CDATA[") + rawText() + QStringLiteral("]]>");
                lastWasText = false;
                break;
            case 4:
                out += QStringLiteral("<!--") + commentText() + QStringLiteral("-->");
                lastWasText = false;
                break;
            default:
                out += QStringLiteral("\n  "); // indentation, dropped by the model
                lastWasText = false;
                break;
            }
        }
        out += QStringLiteral("</") + tag + QLatin1Char('>');
    }

    QRandomGenerator m_rng;
    bool m_cyrillicOnly = false;
};

// Lists the nodes below the given one, parents first: an element a with x="1" and the text t gives
// "E a x=1", "T t", "/E". The format must match dumpTheirs letter for letter.
void dumpOurs(const TXmlDNode* node, QStringList& out)
{
    for (const TXmlDNode* n = node->GetFirstChild(); n; n = n->NextSibling()) {
        switch (n->NodeType()) {
        case ntElement: {
            QString head = QStringLiteral("E ") + n->NodeName();
            for (int i = 0; i < n->Attributes()->GetCount(); ++i) {
                const TXmlDNode* a = n->Attributes()->GetItem(i);
                head += QLatin1Char(' ') + a->NodeName() + QLatin1Char('=') + a->GetNodeValue();
            }
            out << head;
            dumpOurs(n, out);
            out << QStringLiteral("/E");
            break;
        }
        case ntText: out << QStringLiteral("T ") + n->GetNodeValue(); break;
        case ntCDATASection: out << QStringLiteral("D ") + n->GetNodeValue(); break;
        case ntComment: out << QStringLiteral("C ") + n->GetNodeValue(); break;
        case ntProcessingInstruction:
            // The model keeps the XML declaration as an instruction node, while libxml2 makes no
            // node of it.
            if (n->NodeName() != QLatin1String("xml"))
                out << QStringLiteral("P ") + n->NodeName() + QLatin1Char(' ') + n->GetNodeValue();
            break;
        // The two dumps describe an unexpected kind differently, by type name here and by number
        // in dumpTheirs, so such a node makes the comparison fail instead of passing unseen.
        default: out << QStringLiteral("? ") + n->GetNodeTypeName(); break;
        }
    }
}

QString u(const xmlChar* s)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(s));
}

// Takes the first of a row of siblings, not their parent, so the same function serves the
// document's top level and an element's children.
void dumpTheirs(xmlDocPtr doc, xmlNodePtr first, QStringList& out)
{
    for (xmlNodePtr n = first; n; n = n->next) {
        switch (n->type) {
        case XML_ELEMENT_NODE: {
            QString head = QStringLiteral("E ") + u(n->name);
            for (xmlAttrPtr a = n->properties; a; a = a->next) {
                // Joins the value's pieces with entities replaced. The string is newly allocated
                // and must be freed with xmlFree; a value without pieces gives null.
                xmlChar* v = xmlNodeListGetString(doc, a->children, 1);
                head += QLatin1Char(' ') + u(a->name) + QLatin1Char('=') + (v ? u(v) : QString());
                xmlFree(v);
            }
            out << head;
            dumpTheirs(doc, n->children, out);
            out << QStringLiteral("/E");
            break;
        }
        case XML_TEXT_NODE: {
            const QString t = u(n->content);
            // The model drops indentation: a text of blanks holding a line break.
            if (!(t.trimmed().isEmpty() && (t.contains(QLatin1Char('\n')) || t.contains(QLatin1Char('\r')))))
                out << QStringLiteral("T ") + t;
            break;
        }
        case XML_CDATA_SECTION_NODE: out << QStringLiteral("D ") + u(n->content); break;
        case XML_COMMENT_NODE: out << QStringLiteral("C ") + u(n->content); break;
        case XML_PI_NODE: out << QStringLiteral("P ") + u(n->name) + QLatin1Char(' ') + u(n->content); break;
        default: out << QStringLiteral("? %1").arg(int(n->type)); break;
        }
    }
}

// libxml2 joins adjacent CDATA sections, and the model drops the indentation between
// them: compare runs of texts and of sections as one entry each.
QString normalized(const QStringList& dump)
{
    QStringList out;
    for (const QString& line : dump) {
        // Joins a line to the previous one when both carry the same "T " or "D " mark: "D a", "D
        // b", "T x" becomes "D ab", "T x".
        if (!out.isEmpty() && (line.startsWith(QLatin1String("T ")) || line.startsWith(QLatin1String("D ")))
            && out.last().left(2) == line.left(2))
            out.last() += line.mid(2);
        else
            out << line;
    }
    return out.join(QLatin1Char('\n'));
}

QStringList theirs(const QByteArray& bytes)
{
    QStringList out;
    // No option to merge CDATA into text or to drop blanks is given, so both reach the dump. With
    // a null encoding the parser goes by the declaration, or takes UTF-8 without one.
    xmlDocPtr doc = xmlReadMemory(bytes.constData(), int(bytes.size()), "gen.xml", nullptr, XML_PARSE_NONET);
    if (!doc)
        return {QStringLiteral("libxml2 refused")};
    dumpTheirs(doc, doc->children, out);
    xmlFreeDoc(doc);
    return out;
}

} // namespace

TEST(XmlAgainstLibxml2, GeneratedDocumentsLoadAlike)
{
    for (quint32 seed = 1; seed <= 300; ++seed) {
        Generator gen(seed);
        const QString text = gen.document(false);
        RefPtr<TXmlDDocument> doc(new TXmlDDocument);
        doc->LoadXML(text);
        QStringList ours;
        dumpOurs(doc.get(), ours);
        // The reference comes from the generated text. The second check below compares it with
        // what libxml2 reads from the model's own output, so a writing mistake shows even when
        // loading was right.
        const QStringList reference = theirs(text.toUtf8());
        ASSERT_EQ(normalized(ours).toStdString(), normalized(reference).toStdString())
            << "seed " << seed << "\n" << qPrintable(text);

        // Written back, the document still reads alike in both.
        ASSERT_EQ(normalized(theirs(doc->GetXml().toUtf8())).toStdString(), normalized(reference).toStdString())
            << "seed " << seed;
    }
}

TEST(XmlAgainstLibxml2, NamedCodePagesDecodeAlike)
{
    for (const char* enc : {"windows-1251", "KOI8-R", "cp866"}) {
        for (quint32 seed = 1; seed <= 40; ++seed) {
            // The factor keeps these seeds, 7919 and up, apart from the 1 to 300 of the test
            // above.
            Generator gen(seed * 7919);
            const QString body = gen.document(true);
            QStringEncoder e(enc);
            // The declaration is ASCII, with the same bytes in the three code pages, so it can be
            // read before the encoding is known. Both parsers get these same bytes.
            const QByteArray bytes = QByteArray("<?xml version=\"1.0\" encoding=\"") + enc + "\"?>\n" + e.encode(body);
            QBuffer buf;
            buf.setData(bytes);
            buf.open(QIODevice::ReadOnly);
            RefPtr<TXmlDDocument> doc(new TXmlDDocument);
            doc->LoadFromStream(&buf);
            QStringList ours;
            dumpOurs(doc.get(), ours);
            ASSERT_EQ(normalized(ours).toStdString(), normalized(theirs(bytes)).toStdString())
                << enc << " seed " << seed;
        }
    }
}

#endif
