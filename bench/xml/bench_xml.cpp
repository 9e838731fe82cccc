// Parses one generated document of about 10 MB into the document model, into libxml2's DOM
// (xmlReadMemory), into pugixml's DOM (when built with it) and through expat's SAX parser;
// each peer runs as often as ours, in turns with the others, and the medians are printed
// with the ratios and the heap held by each loaded document (glibc's count of allocated
// bytes).
// Run by hand: build/bench/xml/bench_xml [megabytes] [runs]
#include "core/xml/xmldom.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <expat.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <vector>
#ifdef QAV_HAVE_PUGIXML
#include <pugixml.hpp>
#endif

using namespace qav;

namespace {

QByteArray generate(qsizetype bytes)
{
    QRandomGenerator rng(42);
    const QString words[] = {QStringLiteral("клиент"), QStringLiteral("звонок"), QStringLiteral("order"),
                             QStringLiteral("Иванов & сын"), QStringLiteral("<важно>"), QStringLiteral("status")};
    QString out = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<fields>\r\n");
    int id = 0;
    qsizetype written = 0; // UTF-8 bytes so far, counted per record
    while (written < bytes) {
        const qsizetype before = out.size();
        out += QStringLiteral("  <field name=\"F%1\" type=\"%2\" size=\"%3\" caption=\"%4\">\r\n")
                   .arg(id++)
                   .arg(rng.bounded(38))
                   .arg(rng.bounded(255))
                   .arg(XmlEscape(words[rng.bounded(6)]));
        const int items = int(rng.bounded(4));
        for (int i = 0; i < items; ++i)
            out += QStringLiteral("    <item value=\"%1\">%2</item>\r\n")
                       .arg(rng.bounded(1000))
                       .arg(XmlEscape(words[rng.bounded(6)] + QLatin1Char(' ') + words[rng.bounded(6)]));
        if (rng.bounded(8) == 0)
            out += QStringLiteral("    <!-- note --><![CDATA[raw <text> & more]]>\r\n");
        out += QStringLiteral("  </field>\r\n");
        written += QStringView(out).mid(before).toUtf8().size();
    }
    out += QStringLiteral("</fields>\r\n");
    return out.toUtf8();
}

// The median time of each peer; the peers take turns, run by run, so that a change of the
// machine's load falls on all of them alike.
std::vector<double> medians(int runs, const std::vector<std::function<void()>>& peers)
{
    std::vector<std::vector<double>> ms(peers.size());
    for (int i = 0; i < runs; ++i) {
        for (size_t p = 0; p < peers.size(); ++p) {
            QElapsedTimer t;
            t.start();
            peers[p]();
            ms[p].push_back(t.nsecsElapsed() / 1e6);
        }
    }
    std::vector<double> out;
    for (std::vector<double>& m : ms) {
        std::sort(m.begin(), m.end());
        out.push_back(m[m.size() / 2]);
    }
    return out;
}

// Heap bytes in use, to measure what a loaded document holds (large blocks are mapped
// apart from the heap: they count too).
size_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

struct SaxCount {
    long elements = 0;
    long attributes = 0;
    long textBytes = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double mb = argc > 1 ? atof(argv[1]) : 10.0;
    const QByteArray bytes = generate(qsizetype(mb * 1024 * 1024));
    // Nine turns: with three, one slow turn of a peer on a shared machine moves the median.
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 9;
    std::printf("document: %.1f MB, median of %d runs\n", bytes.size() / 1048576.0, runs);

    int ourElements = 0;
    const auto oursRun = [&] {
        QBuffer buf;
        buf.setData(bytes);
        buf.open(QIODevice::ReadOnly);
        RefPtr<TXmlDDocument> doc(new TXmlDDocument);
        doc->LoadFromStream(&buf);
        ourElements = doc->GetDocumentElement()->ChildNodes()->GetCount();
    };

    long tokens = 0;
    const auto readerRun = [&] {
        QBuffer buf;
        buf.setData(bytes);
        buf.open(QIODevice::ReadOnly);
        TXmlReader r;
        r.Open(&buf, false);
        tokens = 0;
        while (r.Read() != xkEnd)
            ++tokens;
    };

    int theirElements = 0;
    const auto libxmlRun = [&] {
        xmlDocPtr doc = xmlReadMemory(bytes.constData(), int(bytes.size()), "bench.xml", nullptr,
                                      XML_PARSE_NONET | XML_PARSE_HUGE);
        theirElements = int(xmlChildElementCount(xmlDocGetRootElement(doc)));
        xmlFreeDoc(doc);
    };

    SaxCount count;
    const auto expatRun = [&] {
        count = SaxCount();
        XML_Parser p = XML_ParserCreate(nullptr);
        XML_SetUserData(p, &count);
        XML_SetElementHandler(
            p,
            [](void* data, const XML_Char*, const XML_Char** attrs) {
                auto* c = static_cast<SaxCount*>(data);
                ++c->elements;
                for (; *attrs; attrs += 2)
                    ++c->attributes;
            },
            [](void*, const XML_Char*) {});
        XML_SetCharacterDataHandler(p, [](void* data, const XML_Char*, int len) {
            static_cast<SaxCount*>(data)->textBytes += len;
        });
        if (XML_Parse(p, bytes.constData(), int(bytes.size()), 1) == XML_STATUS_ERROR)
            std::fprintf(stderr, "expat: %s\n", XML_ErrorString(XML_GetErrorCode(p)));
        XML_ParserFree(p);
    };
#ifdef QAV_HAVE_PUGIXML
    int pugiElements = 0;
    const auto pugiRun = [&] {
        pugi::xml_document doc;
        doc.load_buffer(bytes.constData(), size_t(bytes.size()));
        pugiElements = int(std::distance(doc.document_element().children("field").begin(),
                                         doc.document_element().children("field").end()));
    };
    const std::vector<double> m = medians(runs, {oursRun, readerRun, libxmlRun, expatRun, pugiRun});
    const double pugi = m[4];
#else
    const std::vector<double> m = medians(runs, {oursRun, readerRun, libxmlRun, expatRun});
#endif
    const double ours = m[0], reader = m[1], libxml = m[2], expat = m[3];

    // Memory held by each loaded document.
    size_t ourHeap = 0, theirHeap = 0;
    {
        QBuffer buf;
        buf.setData(bytes);
        buf.open(QIODevice::ReadOnly);
        const size_t before = heapInUse();
        RefPtr<TXmlDDocument> doc(new TXmlDDocument);
        doc->LoadFromStream(&buf);
        ourHeap = heapInUse() - before;
    }
    {
        const size_t before = heapInUse();
        xmlDocPtr doc = xmlReadMemory(bytes.constData(), int(bytes.size()), "bench.xml", nullptr,
                                      XML_PARSE_NONET | XML_PARSE_HUGE);
        theirHeap = heapInUse() - before;
        xmlFreeDoc(doc);
    }
#ifdef QAV_HAVE_PUGIXML
    size_t pugiHeap = 0;
    {
        const size_t before = heapInUse();
        pugi::xml_document doc;
        doc.load_buffer(bytes.constData(), size_t(bytes.size()));
        pugiHeap = heapInUse() - before;
    }
#endif

    std::printf("TXmlDDocument::LoadFromStream  %8.1f ms  (%d fields)\n", ours, ourElements);
    std::printf("TXmlReader tokens only         %8.1f ms  (%ld tokens)\n", reader, tokens);
    std::printf("libxml2 xmlReadMemory (DOM)    %8.1f ms  (%d fields)\n", libxml, theirElements);
    std::printf("expat XML_Parse (SAX)          %8.1f ms  (%ld elements)\n", expat, count.elements);
#ifdef QAV_HAVE_PUGIXML
    std::printf("pugixml load_buffer (DOM)      %8.1f ms  (%d fields)\n", pugi, pugiElements);
#endif
    std::printf("ratio ours / libxml2 DOM: %.2f   (goal < 1.00)\n", ours / libxml);
#ifdef QAV_HAVE_PUGIXML
    std::printf("ratio ours / pugixml DOM: %.2f   (goal <= 2.00)\n", ours / pugi);
#endif
    std::printf("ratio ours / expat SAX:   %.2f\n", ours / expat);
    std::printf("ratio reader / expat SAX: %.2f\n", reader / expat);
    std::printf("memory of the loaded document: ours %.1f MB, libxml2 %.1f MB (goal: ours <= libxml2)",
                ourHeap / 1048576.0, theirHeap / 1048576.0);
#ifdef QAV_HAVE_PUGIXML
    std::printf(", pugixml %.1f MB", pugiHeap / 1048576.0);
#endif
    std::printf("\n");
    return ourElements == theirElements ? 0 : 1;
}
