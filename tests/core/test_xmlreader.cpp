/*
 * Feeds short documents to the pull reader and its character stream and compares what comes back
 * with expected lists. The helpers turn each Read into one string and the exception that stops
 * reading into a last one, so a whole parse can be compared as a QStringList. Documents go in as a
 * QString or as bytes through a QIODevice, and the stream tests hold the decoded text against what
 * QStringDecoder makes of the same bytes. In each of them a reader is opened first and then read
 * until xkEnd or an EXmlReader.
 */
#include "core/xml/xmlreader.h"

#include <QBuffer>
#include <QPointer>
#include <QStringEncoder>

#include <cstring>
#include <gtest/gtest.h>

using namespace qav;

namespace {

// Indexed directly by TokenKind(), so the order has to follow the numeric values of the xk
// constants. A kind added in the middle needs its label at the same place.
const char* const kKinds[] = {"PI", "DOCTYPE", "COMMENT", "CDATA", "START", "END", "ATTR", "TEXT", "EOF"};

QString token(const TXmlReader& r)
{
    QString t = QString::fromLatin1(kKinds[r.TokenKind()]);
    if (!r.Name().isEmpty())
        t += QLatin1Char(' ') + r.Name();
    // An attribute shows its "=" even when the value is empty: "<a b=>" lists "ATTR b=", while an
    // empty comment lists just "COMMENT".
    if (!r.Value().isEmpty() || r.TokenKind() == xkAttribute)
        t += QLatin1Char('=') + r.Value();
    return t;
}

// All tokens up to the end, or up to the error, whose message ends the list as "! text".
// With takeAttributes, the attributes read with a start tag are taken with it and listed as
// their tokens would be (taken counts them).
QStringList tokens(const QString& text, bool takeAttributes = false, int* taken = nullptr)
{
    QStringList out;
    TXmlReader r;
    r.Open(text);
    try {
        // The bound keeps a reader that never reaches xkEnd from hanging the run. The list then
        // lacks its closing "EOF" and the caller's comparison fails.
        for (int guard = 0; guard < 1000; ++guard) {
            const quint8 k = r.Read();
            out << token(r);
            if (k == xkStartTag && takeAttributes) {
                for (const TXmlReader::Attribute& a : r.TakeAttributes()) {
                    out << QStringLiteral("ATTR ") + a.name.toString() + QLatin1Char('=') + a.value.toString();
                    // The flag has to be exact in both directions: set for each value with an
                    // ampersand and for no other.
                    EXPECT_EQ(a.mayHoldEntity, a.value.contains(QLatin1Char('&'))) << qPrintable(text);
                    if (taken)
                        ++*taken;
                }
                // Taking hands the attributes over, so a second call for the same tag must find
                // none left.
                EXPECT_TRUE(r.TakeAttributes().empty());
            }
            if (k == xkEnd)
                break;
        }
    } catch (const EXmlReader& e) {
        // Tokens read before the throw stay in the list, so a comparison also shows how far the
        // reader got.
        out << QStringLiteral("! ") + e.message();
    }
    return out;
}

// Unlike tokens(), this leaves out the final "EOF", because the loop tests the kind before it
// appends. Expected lists for bytes therefore end with the last real token.
QStringList tokensFromBytes(const QByteArray& bytes)
{
    QStringList out;
    QBuffer buf;
    buf.setData(bytes);
    buf.open(QIODevice::ReadOnly);
    // Declared after the buffer so that it is destroyed first, while the device it was given still
    // exists.
    TXmlReader r;
    try {
        // The buffer is a local, so the reader must not own it. Opening is inside the try so that
        // an error raised there is listed like one raised by Read.
        r.Open(&buf, false);
        while (r.Read() != xkEnd)
            out << token(r);
    } catch (const EXmlReader& e) {
        out << QStringLiteral("! ") + e.message();
    }
    return out;
}

// Builds the complete last entry of a failed list: the "! " that the helpers add, then the prefix
// that the reader's messages carry, then the specific text.
QString err(const char* what)
{
    return QStringLiteral("! Ошибка в XML-документе: ") + QString::fromUtf8(what);
}

// The literals hold Cyrillic as UTF-8 bytes, so they are decoded explicitly instead of relying on
// an implicit conversion.
QStringList U(std::initializer_list<const char*> items)
{
    QStringList out;
    for (const char* i : items)
        out << QString::fromUtf8(i);
    return out;
}

} // namespace

// One reader goes through its whole life here: never opened, opened on nothing, read to the end
// and closed. In each idle state it must report the end and not throw.
TEST(XmlReader, IdleAndEmpty)
{
    TXmlReader r;
    EXPECT_TRUE(r.Eof());
    EXPECT_EQ(r.Read(), xkEnd);
    r.Open(QString());
    EXPECT_TRUE(r.Eof());
    EXPECT_EQ(r.Read(), xkEnd);
    r.Open(QStringLiteral("<a/>"));
    EXPECT_FALSE(r.Eof());
    // Before the first Read the kind is already xkEnd although Eof() is false, so the kind alone
    // does not tell that a document is finished.
    EXPECT_EQ(r.TokenKind(), xkEnd);
    EXPECT_EQ(r.Read(), xkStartTag);
    EXPECT_EQ(r.Depth(), 1);
    // An empty-element tag gives two tokens from one piece of markup, and the depth falls only
    // with the second.
    EXPECT_EQ(r.Read(), xkEndTag);
    EXPECT_EQ(r.Depth(), 0);
    EXPECT_EQ(r.Read(), xkEnd);
    EXPECT_TRUE(r.Eof());
    EXPECT_EQ(r.Read(), xkEnd);
    r.Close();
    EXPECT_TRUE(r.Eof());
}

// Values stay raw: "&lt;" comes back undecoded. Blanks outside elements give no token while blanks
// inside one are text, and "<b/>" reads like "<b></b>". More than one top-level element is
// accepted.
TEST(XmlReader, Tokens)
{
    // Several rows pin lenient or tight limits. In "<a b='1'c=2/>" the closing quote ends the
    // first value without a blank, and the slash ends the unquoted 2. "]]  >" still closes a CDATA
    // section. In "<!--->-->" the end is sought only after "<!--", which leaves "->" as the
    // comment.
    struct Case {
        const char* text;
        QStringList tokens;
    } cases[] = {
        {"<a b='1' c=\"it's\"/>", U({"START a", "ATTR b=1", "ATTR c=it's", "END a", "EOF"})},
        {"<a b='1'c=2/>", U({"START a", "ATTR b=1", "ATTR c=2", "END a", "EOF"})},
        {"<a b = x c=\"> /\" ></a>", U({"START a", "ATTR b=x", "ATTR c=> /", "END a", "EOF"})},
        {"<a b=>t</a>", U({"START a", "ATTR b=", "TEXT=t", "END a", "EOF"})},
        {"  \r\n<a>  </a>\n  ", U({"START a", "TEXT=  ", "END a", "EOF"})},
        {"<a><!----></a>", U({"START a", "COMMENT", "END a", "EOF"})},
        {"<a><!-- x -- y --></a>", U({"START a", "COMMENT= x -- y ", "END a", "EOF"})},
        {"<a><!--->--></a>", U({"START a", "COMMENT=->", "END a", "EOF"})},
        {"<a><![CDATA[x]]  ></a>", U({"START a", "CDATA=x", "END a", "EOF"})},
        {"<a><![CDATA[<b>&lt;] ]]></a>", U({"START a", "CDATA=<b>&lt;] ", "END a", "EOF"})},
        {"<?xml version=\"1.0\"?><a/>", U({"PI xml=version=\"1.0\"", "START a", "END a", "EOF"})},
        {"<? t  d ? > ?>", U({"PI t=d ? > ", "EOF"})},
        {"<?t?>", U({"PI t", "EOF"})},
        {"<!DOCTYPE doc [<!ENTITY x \"y\">]><doc/>",
         U({"DOCTYPE doc=[<!ENTITY x \"y\">]", "START doc", "END doc", "EOF"})},
        {"<a>&lt;&amp;x</a>", U({"START a", "TEXT=&lt;&amp;x", "END a", "EOF"})},
        {"<a b=\"&quot;\"/>", U({"START a", "ATTR b=&quot;", "END a", "EOF"})},
        {"<x:a>t<b\t/ >", U({"START x:a", "TEXT=t", "START b", "! Ошибка в XML-документе: ожидается \"/>\""})},
        {"<a></a ><b/>", U({"START a", "END a", "START b", "END b", "EOF"})},
        {"<Имя атр='значение'>текст</Имя>", U({"START Имя", "ATTR атр=значение", "TEXT=текст", "END Имя", "EOF"})},
        {"<a>1</a><b>2</b>", U({"START a", "TEXT=1", "END a", "START b", "TEXT=2", "END b", "EOF"})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tokens(QString::fromUtf8(c.text)), c.tokens) << c.text;
}

TEST(XmlReader, Errors)
{
    // The message depends on how far the construct got. "<![CDATA[x]" lacks a bracket and asks for
    // "]]", while "<![CDATA[x]]x>" has both and asks for "]]>". Names are compared with case, so
    // "</A>" does not close "<a>".
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"<", "неожидаемое завершение текста"},
        {"<a><", "неожидаемое завершение текста"},
        {"<!x>", "неизвестная специальная инструкция"},
        {"<a><!doctype a></a>", "неизвестная специальная инструкция"},
        {"<!-x-->", "неизвестная специальная инструкция"},
        {"x<a/>", "текст вне элемента"},
        {"<a/>x", "текст вне элемента"},
        {"<? ?>", "не задано имя в обрабатывающей инструкции"},
        {"<?>", "не задано имя в обрабатывающей инструкции"},
        {"<?t data ?", "ожидается \"?>\""},
        {"<!DOCTYPE >", "не задано имя в типе документа"},
        {"<!DOCTYPE a [<x>", "ожидается \">\" для типа документа"},
        {"<a><!-- x ->", "ожидается \"-->\""},
        {"<a><![CDATA[x]", "ожидается \"]]\""},
        {"<a><![CDATA[x]]x></a>", "ожидается \"]]>\""},
        {"<a><![CDATA[x]]", "ожидается \"]]>\""},
        {"<a", "ожидается \">\" для открывающего тэга элемента"},
        {"<a  ", "ожидается \">\" для открывающего тэга элемента"},
        {"<>", "не задано имя открывающего тэга элемента"},
        {"< />", "не задано имя открывающего тэга элемента"},
        {"<a/ >", "ожидается \"/>\""},
        {"<a b>", "ожидается \"=\" для атрибута элемента"},
        {"<a b c=1>", "ожидается \"=\" для атрибута элемента"},
        {"<a =1>", "не задано имя атрибута элемента"},
        {"<a b=", "не задано значение атрибута элемента"},
        {"<a b= ", "не задано значение атрибута элемента"},
        {"<a b='1", "ожидается атрибут элемента"},
        {"<a b='1'", "ожидается атрибут элемента"},
        {"<a b=1", "ожидается атрибут элемента"},
        {"<a></a", "ожидается \">\" для закрывающего тэга элемента"},
        {"<a></a b>", "ожидается \">\" для закрывающего тэга элемента"},
        {"<a></b>", "несоответствие имени закрывающего тэга имени открывающему"},
        {"<a></A>", "несоответствие имени закрывающего тэга имени открывающему"},
        {"</a>", "несоответствие имени закрывающего тэга имени открывающему"},
        // A cut-off text is an error, not a shorter document.
        {"<a>text", "неожидаемое завершение текста"},
        {"<a><b/>", "неожидаемое завершение текста"},
    };
    for (const Case& c : cases) {
        // The list cannot be empty: the first Read either returns a token or throws, and both add
        // an entry. Just the last entry is compared, but a failure prints them all.
        const QStringList got = tokens(QString::fromUtf8(c.text));
        EXPECT_EQ(got.last(), err(c.message)) << c.text << " -> " << qPrintable(got.join(" | "));
    }
    // The last text of a cut-off element is still read before the error.
    EXPECT_EQ(tokens("<a>text"), U({"START a", "TEXT=text", "! Ошибка в XML-документе: неожидаемое завершение текста"}));
}

// Attributes taken with their start tag are the attribute tokens the reader gives
// otherwise, in the same order and with the same errors after them.
TEST(XmlReader, AttributesTakenWithTheStartTag)
{
    // Broken tags stand beside good ones because taking must stop at the same attribute as
    // stepping. For "<a b='1' c>" both lists have to hold "START a", "ATTR b=1" and then the
    // missing "=" error.
    const char* const texts[] = {
        "<a b='1' c=\"it's\"/>", "<a b='1'c=2/>", "<a b = x c=\"> /\" ></a>", "<a b=>t</a>",
        "<a b=\"&quot;\" c='&amp;x' d='x&'/>", "<x:a>t<b\t/ >", "<Имя атр='значение'>текст</Имя>",
        "<a b='1' c='2' / >", "<a b='1' c='2'/ >", "<a b='1' c='2'/", "<a b='1' c='2'", "<a b='1' c='2' ",
        "<a b='1' c>", "<a b='1' =1>", "<a b='1' c=", "<a b='1' c='2", "<a b='1' c/='2' d='3'/>",
        "<a b='1' b='2' b=3 b='4'/>", "<a\tb\r\n=\n'1'\tc = \"2\"\n>x</a >", "<a b='1'><c d='2'/></a>",
        "<a><b c='1'><!-- x --><d e=\"2\"/></b></a>", "<a b='1'>", "<a b='1'/>x",
        "<a b1='1' b_2='2' b-3='3' b.4='4' x:bbbbbbbbbbbbbbb='5' c0123456789='6'/>",
    };
    int taken = 0;
    for (const char* t : texts) {
        const QString text = QString::fromUtf8(t);
        EXPECT_EQ(tokens(text, true, &taken), tokens(text)) << t;
    }
    // If TakeAttributes gave nothing, Read would deliver the attributes one by one and the lists
    // above would still match. The count proves that the taking path really ran.
    EXPECT_GE(taken, 30); // most of them were read with their tag
}

// A text is indentation when it holds a line break and nothing but blanks, wherever they
// and the first other character lie in the blocks the reader looks at.
TEST(XmlReader, TextIsIndentationWhenBlankWithALineBreak)
{
    QStringList texts = {QStringLiteral("\r\n  "), QStringLiteral("  "), QStringLiteral("\n"), QStringLiteral("\t\r"),
                         QStringLiteral(" \x01\x1F\x20\n"), QStringLiteral("\n&amp;"), QStringLiteral("\nx")};
    // One marker moves through every position of runs of 1 to 20 blanks, 210 places in all, so it
    // meets the start, the middle and the end of a run at many alignments.
    for (int size = 1; size <= 20; ++size) {
        for (int at = 0; at < size; ++at) {
            // '!' is 33, the first code above the blank limit of 32. U+0416 has the low byte 0x16,
            // so a test that looked at low bytes alone would take it for a blank.
            for (const QChar c : {QChar(u'\n'), QChar(u'\r'), QChar(u'x'), QChar(u'&'), QChar(u'!'), QChar(0x416)}) {
                QString t(size, QLatin1Char(' '));
                t[at] = c;
                // The added break, behind or in front, turns an all-blank run into indentation but
                // must not do so for one holding 'x'. It also separates the break from the marker.
                texts << t << t + QStringLiteral("\n") << QStringLiteral("\r") + t;
            }
        }
    }
    for (const QString& t : std::as_const(texts)) {
        // The expected answer is worked out one character at a time. Every code up to 32 counts as
        // blank, control characters included, and both conditions have to hold together.
        bool lineBreak = false, blank = true;
        for (const QChar c : t) {
            lineBreak |= c == u'\n' || c == u'\r';
            blank &= c.unicode() <= 32;
        }
        TXmlReader r;
        r.Open(QStringLiteral("<a>") + t + QStringLiteral("</a>"));
        ASSERT_EQ(r.Read(), xkStartTag);
        // Asserted, since the checks below mean nothing unless the current token is the text. It
        // must also arrive in one piece, equal to the whole input.
        ASSERT_EQ(r.Read(), xkText);
        EXPECT_EQ(r.Value(), t);
        EXPECT_EQ(r.TextIsIndentation(), blank && lineBreak) << qPrintable(t.toUtf8().toHex());
        EXPECT_EQ(r.ValueMayHoldEntity(), t.contains(u'&')) << qPrintable(t.toUtf8().toHex());
    }
}

TEST(XmlReader, EncodingsFromBytes)
{
    // The first entry has no value because the declaration's text differs with each encoding name.
    const QStringList expected = U({"PI xml", "START a", "ATTR b=Ж", "TEXT=Привет", "END a"});
    // The declaration goes in as plain ASCII bytes and the body alone is encoded. That works for
    // the encodings used below because they keep ASCII characters at their ASCII codes.
    auto withDecl = [](const char* enc, const QString& body) {
        QStringEncoder e(enc);
        return QByteArray("<?xml version=\"1.0\" encoding=\"") + enc + "\"?>" + e.encode(body);
    };
    const QString body = QString::fromUtf8("<a b='Ж'>Привет</a>");
    for (const char* enc : {"windows-1251", "cp866", "KOI8-R", "UTF-8", "utf-8"}) {
        QStringList got = tokensFromBytes(withDecl(enc, body));
        // The next line indexes the first entry, so an empty list has to end the test here.
        ASSERT_FALSE(got.isEmpty()) << enc;
        // Cuts at the first "=", leaving "PI xml" from "PI xml=version=...", to match the shared
        // expected list.
        got[0] = got[0].section(QLatin1Char('='), 0, 0);
        EXPECT_EQ(got, expected) << enc;
    }
    // No declaration: UTF-8; a byte-order mark wins.
    EXPECT_EQ(tokensFromBytes(body.toUtf8()), expected.mid(1));
    // The mark must be swallowed. Left in, it would stand as text before the root element and
    // raise an error instead of the expected tokens.
    EXPECT_EQ(tokensFromBytes("\xEF\xBB\xBF" + body.toUtf8()), expected.mid(1));
    // There is no declaration in this input, so the mark the encoder writes is what tells the
    // reader the byte order and width.
    QStringEncoder le(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    EXPECT_EQ(tokensFromBytes(le.encode(body)), expected.mid(1));
    // A long text crosses many 4096-byte chunks; a multi-byte character may be split.
    QString longText;
    // Each round adds three UTF-8 bytes, 15000 in all. After the three bytes of "<a>", offset 4096
    // lies 4093 bytes into the text, which is 1364 rounds and one byte, so the first chunk ends
    // inside a two-byte letter.
    for (int i = 0; i < 5000; ++i)
        longText += QString::fromUtf8("жx");
    const QStringList longTokens = tokensFromBytes(("<a>" + longText + "</a>").toUtf8());
    ASSERT_EQ(longTokens.size(), 3);
    EXPECT_EQ(longTokens[1], "TEXT=" + longText);
    // Here each character is one byte, so no letter can be split. The declaration adds a token,
    // which moves the text from index 1 to index 2.
    const QStringList cp = tokensFromBytes(withDecl("windows-1251", "<a>" + longText + "</a>"));
    ASSERT_EQ(cp.size(), 4);
    EXPECT_EQ(cp[2], "TEXT=" + longText);
    // An encoding nobody knows is refused.
    EXPECT_EQ(tokensFromBytes("<?xml version='1.0' encoding='x-nothing'?><a/>"),
              U({"! Ошибка в XML-документе: неизвестная кодировка \"x-nothing\""}));
}

// UTF-8 bytes read from a stream come out as the decoder makes them of the whole, whatever
// they hold and wherever the pieces they are read in end: invalid and cut sequences,
// characters of three and four bytes, byte-order marks after the first.
TEST(XmlReader, StreamTextIsWhatTheDecoderMakesOfIt)
{
    // The reference result: one leading mark is removed by hand and the rest goes to the decoder
    // in a single call, so no sequence is ever divided.
    auto decoded = [](QByteArray bytes) {
        if (bytes.startsWith("\xEF\xBB\xBF"))
            bytes.remove(0, 3);
        QStringDecoder d(QStringDecoder::Utf8);
        return QString(d.decode(bytes));
    };
    // A byte array (decoded where it lies) and a stream that only hands out copies, in
    // pieces.
    class Pieces : public QIODevice {
    public:
        // Opens itself, so that the reader gets a device ready for reading, just as it does with
        // the buffer.
        explicit Pieces(const QByteArray& bytes) : m_bytes(bytes) { open(QIODevice::ReadOnly); }
        // Sequential devices offer no random access, so the reader has to work from the copies
        // that readData gives.
        bool isSequential() const override { return true; }

    protected:
        qint64 readData(char* data, qint64 max) override
        {
            // Hands out what was asked for or what is left, whichever is less, and 0 once the
            // bytes are used up.
            const qint64 n = qMin(max, qint64(m_bytes.size() - m_at));
            std::memcpy(data, m_bytes.constData() + m_at, size_t(n));
            m_at += n;
            return n;
        }
        // QIODevice declares this pure virtual, so it has to exist. The -1 reports failure to
        // anyone who writes.
        qint64 writeData(const char*, qint64) override { return -1; }

    private:
        QByteArray m_bytes;
        qsizetype m_at = 0;
    };
    // Reads the same bytes through both devices, requires equal text and returns one of the two.
    // The caller's comparison with decoded() therefore covers both ways of reading.
    auto read = [](const QByteArray& bytes) {
        QBuffer buf;
        buf.setData(bytes);
        buf.open(QIODevice::ReadOnly);
        Pieces pieces(bytes);
        TXmlReader a, b;
        a.Open(&buf, false);
        b.Open(&pieces, false);
        EXPECT_EQ(a.Text(), b.Text()) << bytes.toHex().constData();
        EXPECT_TRUE(buf.atEnd()); // left at its end, as reading it would
        return a.Text();
    };
    QList<QByteArray> cases = {
        "", "plain ascii", "\xD0\x96\xD0\xB8", "a\xE2\x82\xAC b", "\xF0\x9F\x98\x80!", "\xEF\xBB\xBF\xEF\xBB\xBFx",
        "x\xEF\xBB\xBFy", "\xC0\x80 \xC1\xBF \xFF\xFE", "\xD0", "ab\xD0", "\x80\x80", "\xD0x\xD0\x96", "\xED\xA0\x80z",
    };
    // Sequences across the first piece (4096 bytes) and the later ones (65536).
    for (const qsizetype at : {4095, 4096, 4097, 4096 + 65535, 4096 + 65536}) {
        for (const QByteArray& seq : {QByteArray("\xD0\x96"), QByteArray("\xE2\x82\xAC"), QByteArray("\xD0"),
                                      QByteArray("\xEF\xBB\xBF")})
            cases << QByteArray(at - 1, 'a') + seq + "tail";
    }
    // Words of two-byte letters after ASCII runs of every length around sixteen, with one
    // letter spoilt or replaced anywhere in the word, and words cut by the end.
    for (const QByteArray& other : {QByteArray("\xC0\x80"), QByteArray("\xC1\xBF"), QByteArray("\xD0" "A"),
                                    QByteArray("\xE2\x82\xAC"), QByteArray("\x80"), QByteArray("\xDF\xBF"),
                                    QByteArray("\xC2\x80"), QByteArray("\xD0")}) {
        for (int at = 0; at < 10; ++at) {
            // These lengths place the word just before, on and just after a multiple of sixteen,
            // and also at small odd offsets.
            for (const int ascii : {0, 1, 3, 15, 16, 17, 31}) {
                QByteArray word;
                for (int k = 0; k < 10; ++k)
                    word += k == at ? other : QByteArray("\xD0\xBA");
                // The second case cuts the word inside the sequence under test. The letters before
                // it take 2 * at bytes, so with at = 3 six bytes of whole letters remain, followed
                // by the first byte of the other sequence.
                cases << QByteArray(ascii, 'a') + word + " \xD1\x8F\xD1\x8F <x>"
                      << QByteArray(ascii, 'a') + word.left(2 * at + 1);
            }
        }
    }
    // Blocks of sixteen bytes that mix ASCII and two-byte letters: a letter across every
    // block edge (the lead last in a block), a continuation first in one, and a spoilt or
    // longer sequence at every place of a mixed block.
    for (int ascii = 0; ascii < 18; ++ascii) {
        QByteArray letters;
        // Two letters and a "b" make a period of five bytes, repeated four times. Five shares no
        // factor with sixteen, so a block edge meets the pattern at changing places as the ASCII
        // run grows.
        for (int k = 0; k < 12; ++k)
            letters += k % 3 == 2 ? QByteArray("b") : QByteArray("\xD0\x96");
        cases << QByteArray(ascii, 'a') + letters + QByteArray(ascii, 'c') + letters;
        for (const QByteArray& other : {QByteArray("\x80"), QByteArray("\xC1\xBF"), QByteArray("\xE2\x82\xAC"),
                                        QByteArray("\xF0\x9F\x98\x80"), QByteArray("\xD0"), QByteArray("\xFF")}) {
            QByteArray mixed = QByteArray(ascii, 'a') + letters;
            // The insertion point moves on by about two thirds of a byte per round and may fall
            // inside a letter. With ascii = 2 it is 2 + 4 / 3 = 3, which separates the lead byte
            // of the first letter from its continuation.
            cases << mixed.left(ascii + 2 * ascii / 3) + other + mixed.mid(ascii + 2 * ascii / 3) + letters;
        }
    }
    // Seeded mixes of ASCII, letters of every lead from C2 to DF and now and then another
    // sequence, long enough for several blocks.
    quint32 mix = 11;
    // A linear congruential generator with a fixed start, so a failing case comes back on the next
    // run. Unsigned arithmetic wraps by definition, and the upper half is used because the low
    // bits of such a generator repeat quickly.
    auto next = [&mix] {
        mix = mix * 1103515245u + 12345u;
        return mix >> 16;
    };
    const QByteArray others[] = {"\xC0\x80", "\xDF", "\xBF", "\xE2\x82\xAC", "\xEF\xBB\xBF", "\xF0\x9F\x98\x80"};
    for (int i = 0; i < 300; ++i) {
        QByteArray bytes;
        const int size = 16 + int(next() % 64);
        // Every third mix gets no entry from others, which gives long well-formed input besides
        // the broken kind.
        const bool clean = i % 3 == 0;
        while (bytes.size() < size) {
            // Of sixteen values, seven give a letter from a to g, eight a two-byte character, and
            // the last an entry from others, or another two-byte character in the well-formed
            // mixes. The final addition may run past size.
            const quint32 pick = next() % 16;
            if (pick < 7)
                bytes += char('a' + pick);
            else if (pick < 15 || clean)
                bytes += char(0xC2 + next() % 30) + QByteArray(1, char(0x80 | next() % 64));
            else
                bytes += others[next() % 6];
        }
        cases << bytes;
    }
    quint32 seed = 7;
    for (int i = 0; i < 200; ++i) {
        QByteArray random;
        // Taken from the seed before it moves on, so lengths lie between 1 and 40. The first is 1
        // + 7 = 8.
        const int size = 1 + int(seed % 40);
        for (int k = 0; k < size; ++k) {
            seed = seed * 1103515245u + 12345u;
            const quint8 pick = quint8(seed >> 16);
            // A quarter of the picks go in as they are, a quarter become ASCII letters, and the
            // rest are forced to 0xC0 or above, so most sequences are cut short or malformed. The
            // shift binds before the "|": pick 0x82 gives 0xC0 | 0x02 | 0x20 = 0xE2.
            random += char(pick % 4 == 0 ? pick : pick % 4 == 1 ? 'a' + pick % 26 : 0xC0 | (pick & 0x3F) | (pick & 0x80) >> 2);
        }
        cases << random;
    }
    for (const QByteArray& bytes : std::as_const(cases))
        EXPECT_EQ(read(bytes), decoded(bytes)) << bytes.toHex().constData();
}

TEST(XmlReader, StreamFromCurrentPositionAndOwned)
{
    // On the heap because ownership passes to the reader below, which has to be able to delete it.
    auto* buf = new QBuffer;
    buf->setData("junk<a/>");
    buf->open(QIODevice::ReadOnly);
    // Skips "junk". A reader that went back to the start would meet text outside an element and
    // throw.
    buf->seek(4);
    // QPointer turns null when its object is destroyed, which lets the test ask about the buffer
    // after buf itself has become dangling.
    QPointer<QBuffer> watch(buf);
    {
        TXmlReader r;
        r.Open(buf, true);
        EXPECT_EQ(r.Read(), xkStartTag);
        EXPECT_EQ(r.Name(), "a");
    }
    EXPECT_TRUE(watch.isNull()); // the reader owned it
}

// The flag of Match says whether a match is consumed. A failed match must leave the position alone
// whatever the flag says.
TEST(XmlReaderStream, MatchPeekAndPushBack)
{
    TXmlReaderStream s(QStringLiteral("abcdef"));
    // Two characters agree before the third differs, so the peek that follows shows that they were
    // not used up.
    EXPECT_FALSE(s.Match(u"abx", true));
    EXPECT_EQ(s.PeekChar(), 'a');
    EXPECT_TRUE(s.Match(u"abc", false));
    EXPECT_EQ(s.ReadChar(), 'a');
    EXPECT_TRUE(s.Match(u"bc", true));
    // Pushed text comes before the unread "def", and a later push comes before an earlier one.
    // After X is read and Z is pushed, the order is Z, Y, d, e, f.
    s.PushText(u"XY");
    EXPECT_EQ(s.ReadChar(), 'X');
    s.PushChar(QChar('Z'));
    EXPECT_EQ(s.ReadChar(), 'Z');
    EXPECT_EQ(s.ReadChar(), 'Y');
    // Longer than what is left, so it fails at the end of the input. "def" must still be there for
    // the next match.
    EXPECT_FALSE(s.Match(u"defg", true));
    EXPECT_TRUE(s.Match(u"def", true));
    EXPECT_TRUE(s.Eof());
    EXPECT_EQ(s.ReadChar(), TXmlReaderStream::End);
}
