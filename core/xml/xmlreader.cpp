#include "core/xml/xmlreader.h"

#include <QBuffer>
#include <QIODevice>
#include <QRegularExpression>

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#if defined(__x86_64__) || defined(__i386__)
// Byte shuffles (SSSE3), used where the processor has them.
#define QAV_XML_SHUFFLE 1
#include <tmmintrin.h>
#endif
#endif

namespace qav {

namespace {

constexpr quint16 kBufferSize = 4096;

inline bool isBlank(int c)
{
    return c != TXmlReaderStream::End && c <= 32;
}

#ifdef QAV_XML_SHUFFLE
// For each set of kept lanes among eight (a bit per lane): the byte shuffle that moves
// those 16-bit lanes to the front, in order.
struct LaneShuffles {
    alignas(16) uchar at[256][16];
};

constexpr LaneShuffles makeLaneShuffles()
{
    LaneShuffles t{};
    for (int keep = 0; keep < 256; ++keep) {
        int j = 0;
        for (int lane = 0; lane < 8; ++lane) {
            if (keep & (1 << lane)) {
                t.at[keep][2 * j] = uchar(2 * lane);
                t.at[keep][2 * j + 1] = uchar(2 * lane + 1);
                ++j;
            }
        }
        for (; j < 8; ++j)
            t.at[keep][2 * j] = t.at[keep][2 * j + 1] = 0x80;
    }
    return t;
}

constexpr LaneShuffles kLaneShuffles = makeLaneShuffles();

// The build targets plain x86-64: the shuffles below run where the processor has them.
bool haveShuffles()
{
    static const bool have = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
    return have;
}

// Blocks of sixteen bytes that hold ASCII and whole two-byte sequences only (a lead byte
// may end the block: it starts the next one), each decoded at once: every byte is taken as
// the end of a character, with the lead before it where it is a continuation, and the
// lanes of the leads are dropped. Stops before the first other block; answers the bytes
// taken. out has room for n characters, and what it writes never passes what it read by
// more than the sixteen bytes read, so every store fits.
__attribute__((target("ssse3,popcnt"))) qsizetype decodeBlocks(const uchar* p, qsizetype n, QChar* out,
                                                              qsizetype& written)
{
    qsizetype i = 0;
    QChar* o = out;
    const __m128i zero = _mm_setzero_si128();
    // As signed bytes, continuations (80-BF) lie below -64 and the leads C2-DF from -62 to -33.
    const __m128i contEnd = _mm_set1_epi8(-64), leadFrom = _mm_set1_epi8(-63), leadEnd = _mm_set1_epi8(-32);
    const __m128i leadBits = _mm_set1_epi16(0x1F00), lowBits = _mm_set1_epi16(0x007F);
    for (; i + 16 <= n;) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const unsigned high = unsigned(_mm_movemask_epi8(bytes));
        if (!high) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(bytes, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(bytes, zero));
            o += 16;
            i += 16;
            continue;
        }
        const __m128i isCont = _mm_cmpgt_epi8(contEnd, bytes);
        const unsigned leads = unsigned(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(bytes, leadFrom), _mm_cmpgt_epi8(leadEnd, bytes))));
        const unsigned conts = unsigned(_mm_movemask_epi8(isCont));
        // Leads from C2 on, each followed by a continuation and every continuation by a lead.
        if ((high & ~(leads | conts)) || (((leads << 1) ^ conts) & 0xFFFF))
            break;
        const __m128i before = _mm_and_si128(_mm_slli_si128(bytes, 1), isCont);
        const __m128i lo = _mm_unpacklo_epi8(bytes, before), hi = _mm_unpackhi_epi8(bytes, before);
        const __m128i loChars = _mm_or_si128(_mm_srli_epi16(_mm_and_si128(lo, leadBits), 2), _mm_and_si128(lo, lowBits));
        const __m128i hiChars = _mm_or_si128(_mm_srli_epi16(_mm_and_si128(hi, leadBits), 2), _mm_and_si128(hi, lowBits));
        const unsigned keep = ~leads & 0xFFFF;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                         _mm_shuffle_epi8(loChars, _mm_load_si128(reinterpret_cast<const __m128i*>(
                                                       kLaneShuffles.at[keep & 0xFF]))));
        o += __builtin_popcount(keep & 0xFF);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                         _mm_shuffle_epi8(hiChars, _mm_load_si128(reinterpret_cast<const __m128i*>(
                                                       kLaneShuffles.at[keep >> 8]))));
        o += __builtin_popcount(keep >> 8);
        i += 16 - (leads >> 15);
    }
    written = o - out;
    return i;
}
#endif

// UTF-8 as documents mostly are, ASCII and two-byte sequences, decoded here straight into
// out; answers how many bytes it took. It stops before the first other sequence (and before
// a lead byte that ends the bytes), so that the decoder can go on from there as if it had
// read everything.
qsizetype decodeSimpleUtf8(const uchar* p, qsizetype n, QChar* out, qsizetype& written)
{
    qsizetype i = 0;
    QChar* o = out;
#ifdef QAV_XML_SHUFFLE
    const bool shuffles = haveShuffles();
#endif
    while (i < n) {
#ifdef QAV_XML_SHUFFLE
        if (shuffles && i + 16 <= n) {
            qsizetype w;
            i += decodeBlocks(p + i, n - i, o, w);
            o += w;
            if (i + 16 > n)
                continue;
        }
#endif
#ifdef __SSE2__
        // Sixteen bytes widened at a time; of those, the ASCII ones before the first other
        // byte are kept. out has room for n characters and o - out <= i, so the whole store
        // fits.
        if (i + 16 <= n) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i zero = _mm_setzero_si128();
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(bytes, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(bytes, zero));
            const int high = _mm_movemask_epi8(bytes);
            if (!high) {
                o += 16;
                i += 16;
                continue;
            }
            const int ascii = __builtin_ctz(unsigned(high));
            o += ascii;
            i += ascii;
        }
#endif
        const uchar b = p[i];
        if (b < 0x80) {
            *o++ = QChar(char16_t(b));
            ++i;
        } else if (b >= 0xC2 && b <= 0xDF && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
            *o++ = QChar(char16_t(((b & 0x1F) << 6) | (p[i + 1] & 0x3F)));
            i += 2;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
            // A word of two-byte letters (Cyrillic) goes on four at a time: eight bytes read
            // as four lead and continuation pairs, each lead at least C2.
            while (i + 8 <= n) {
                quint64 x;
                std::memcpy(&x, p + i, 8);
                if ((x & 0xC0E0C0E0C0E0C0E0ull) != 0x80C080C080C080C0ull
                    || (((x & 0x001E001E001E001Eull) + 0x7FFF7FFF7FFF7FFFull) & 0x8000800080008000ull)
                           != 0x8000800080008000ull)
                    break;
                const quint64 w = ((x & 0x001F001F001F001Full) << 6) | ((x >> 8) & 0x003F003F003F003Full);
                std::memcpy(static_cast<void*>(o), &w, 8);
                o += 4;
                i += 8;
            }
#endif
        } else {
            break;
        }
    }
    written = o - out;
    return i;
}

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

// The length of a text up to "<" (or the end) among the n characters at d; whether it
// holds "&" and whether it is indentation. Its blanks come first: when the first other
// character is "<", the text is blank.
inline qsizetype textAt(const QChar* d, qsizetype n, bool& entity, bool& indentation)
{
    qsizetype i = 0;
    bool lineBreak = false;
#ifdef __SSE2__
    const __m128i space = _mm_set1_epi16(32), lf = _mm_set1_epi16(10), cr = _mm_set1_epi16(13);
    for (; i + 8 <= n; i += 8) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const unsigned other =
            ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(chars, space), _mm_setzero_si128()))) & 0xFFFFu;
        const unsigned before = other ? (other & (0u - other)) - 1 : 0xFFFFu; // the blanks before it
        lineBreak |= (unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(chars, lf), _mm_cmpeq_epi16(chars, cr))))
                      & before) != 0;
        if (other) {
            i += __builtin_ctz(other) / 2;
            break;
        }
    }
#endif
    for (; i < n && d[i].unicode() <= 32; ++i)
        lineBreak |= d[i].unicode() == 10 || d[i].unicode() == 13;
    const bool blank = i >= n || d[i].unicode() == '<';
    if (!blank)
        i += XmlFindEither(d + i, n - i, u'<', u'&');
    entity = i < n && d[i].unicode() == '&';
    if (entity)
        i += XmlFindChar(d + i, n - i, u'<');
    indentation = blank && lineBreak;
    return i;
}

} // namespace

// ---- character source ----

TXmlReaderStream::TXmlReaderStream(QIODevice* stream, bool ownsStream)
    : m_stream(stream), m_owns(ownsStream), m_reader(new TTextReader(stream, kBufferSize))
{
    start();
}

TXmlReaderStream::TXmlReaderStream(const QString& text) : m_buf(text), m_decodedAll(true) {}

TXmlReaderStream::~TXmlReaderStream()
{
    m_reader.reset();
    if (m_owns)
        delete m_stream;
}

void TXmlReaderStream::start()
{
    QByteArray head(kBufferSize, Qt::Uninitialized);
    head.resize(m_reader->ReadBytes(head.data(), head.size()));
    QByteArray encoding = "UTF-8";
    qsizetype skip = 0;
    if (head.startsWith("\xEF\xBB\xBF")) {
        skip = 3;
    } else if (head.startsWith("\xFF\xFE")) {
        encoding = "UTF-16LE";
        skip = 2;
    } else if (head.startsWith("\xFE\xFF")) {
        encoding = "UTF-16BE";
        skip = 2;
    } else if (head.startsWith(QByteArray("<\0?\0", 4))) {
        encoding = "UTF-16LE";
    } else if (head.startsWith(QByteArray("\0<\0?", 4))) {
        encoding = "UTF-16BE";
    } else {
        // The declaration is ASCII in every encoding it may name.
        qsizetype i = 0;
        while (i < head.size() && quint8(head[i]) <= 32)
            ++i;
        if (head.mid(i, 5) == "<?xml") {
            const qsizetype end = head.indexOf("?>", i);
            const QString decl = QString::fromLatin1(head.mid(i, end < 0 ? head.size() - i : end - i));
            static const QRegularExpression re(QStringLiteral("\\sencoding\\s*=\\s*([\"'])([^\"']*)\\1"));
            const QRegularExpressionMatch m = re.match(decl);
            if (m.hasMatch())
                encoding = m.captured(2).trimmed().toLatin1();
        }
    }
    m_decoder = QStringDecoder(encoding.constData());
    if (!m_decoder.isValid())
        throw EXmlReader(QStringLiteral("Ошибка в XML-документе: неизвестная кодировка \"")
                         + QString::fromLatin1(encoding) + QLatin1Char('"'));
    // A byte array that is read as it is (the usual buffer of a loaded document) is decoded
    // where it lies rather than copied out piece by piece; the stream is then left at its
    // end, as reading it would.
    QByteArrayView first = QByteArrayView(head).sliced(skip);
    if (auto* b = qobject_cast<QBuffer*>(m_stream);
        b && b->isReadable() && !b->isTextModeEnabled() && !b->isTransactionStarted()
        && b->bytesAvailable() == b->size() - b->pos() && m_reader->Buffered() == 0
        && b->pos() >= head.size()) {
        first = QByteArrayView(b->data()).sliced(b->pos() - head.size() + skip);
        b->seek(b->size());
    }
    // The rest at once: views of the text then live as long as the source. Decoded piece by
    // piece into one buffer: no copy of the whole in bytes.
    qsizetype expect = first.size() + kBufferSize;
    if (m_stream && !m_stream->isSequential())
        expect += qsizetype(m_stream->bytesAvailable());
    m_buf.clear();
    m_buf.reserve(m_decoder.requiredSpace(expect));
    QByteArray chunk(65536, Qt::Uninitialized);
    // Simple UTF-8 is decoded here up to its first other sequence; the decoder takes the rest
    // from that character on. A decoder that starts there would drop a byte-order mark it
    // found first, which is a character in the middle of a text: this one keeps it.
    bool simple = encoding.compare("UTF-8", Qt::CaseInsensitive) == 0;
    bool decodedSome = false;
    for (QByteArrayView piece = first;;) {
        if (simple) {
            const qsizetype at = m_buf.size();
            m_buf.resize(at + piece.size());
            qsizetype written = 0;
            const qsizetype used = decodeSimpleUtf8(reinterpret_cast<const uchar*>(piece.data()), piece.size(),
                                                    m_buf.data() + at, written);
            m_buf.truncate(at + written);
            decodedSome |= written > 0;
            piece = piece.sliced(used);
            if (!piece.isEmpty()) {
                const uchar b = uchar(piece[0]);
                if (piece.size() == 1 && b >= 0xC2 && b <= 0xDF) {
                    // A two-byte sequence cut by the end of the piece: it goes on in the next.
                    const qsizetype got = m_reader->ReadBytes(chunk.data() + 1, chunk.size() - 1);
                    chunk[0] = char(b);
                    piece = QByteArrayView(chunk.constData(), got + 1);
                    if (got > 0)
                        continue;
                }
                simple = false;
                if (decodedSome)
                    m_decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
            }
        }
        if (!simple) {
            const qsizetype at = m_buf.size();
            m_buf.resize(at + m_decoder.requiredSpace(piece.size()));
            QChar* end = m_decoder.appendToBuffer(m_buf.data() + at, piece);
            m_buf.truncate(end - m_buf.constData());
        }
        const qsizetype got = m_reader->ReadBytes(chunk.data(), chunk.size());
        if (got == 0)
            break;
        piece = QByteArrayView(chunk.constData(), got);
    }
    m_pos = 0;
    m_decodedAll = true;
}

bool TXmlReaderStream::fill()
{
    if (m_decodedAll)
        return false;
    char chunk[kBufferSize];
    for (;;) {
        const qsizetype got = m_reader->ReadBytes(chunk, sizeof chunk);
        if (got == 0) {
            m_decodedAll = true;
            return false;
        }
        // Decoded into the same buffer each time: no allocation per chunk.
        m_buf.resize(m_decoder.requiredSpace(got));
        QChar* end = m_decoder.appendToBuffer(m_buf.data(), QByteArrayView(chunk, got));
        m_buf.truncate(end - m_buf.constData());
        m_pos = 0;
        if (!m_buf.isEmpty())
            return true;
    }
}

bool TXmlReaderStream::Match(QStringView literal, bool consume)
{
    if (Direct()) {
        // In place: what is not taken is simply not consumed.
        if (m_buf.size() - m_pos < literal.size()
            || std::memcmp(m_buf.constData() + m_pos, literal.data(), size_t(literal.size()) * sizeof(QChar)) != 0)
            return false;
        if (consume)
            m_pos += literal.size();
        return true;
    }
    QString taken;
    for (const QChar want : literal) {
        const int c = ReadChar();
        if (c == End || c != want.unicode()) {
            if (c != End)
                taken += QChar(char16_t(c));
            PushText(taken);
            return false;
        }
        taken += want;
    }
    if (!consume)
        PushText(taken);
    return true;
}

void TXmlReaderStream::skipBlanksSlowly()
{
    for (;;) {
        const int c = PeekChar();
        if (!isBlank(c))
            return;
        ReadChar();
    }
}

void TXmlReaderStream::PushText(QStringView text)
{
    for (qsizetype i = text.size() - 1; i >= 0; --i)
        m_push += text[i];
}

// ---- reader ----

void TXmlReader::fail(const char* what)
{
    throw EXmlReader(QStringLiteral("Ошибка в XML-документе: ") + QString::fromUtf8(what));
}

void TXmlReader::Open(QIODevice* stream, bool ownsStream)
{
    Close();
    try {
        m_src.reset(new TXmlReaderStream(stream, ownsStream));
    } catch (...) {
        if (ownsStream)
            delete stream;
        throw;
    }
    opened();
}

void TXmlReader::Open(const QString& text)
{
    Close();
    m_src.reset(new TXmlReaderStream(text));
    opened();
}

void TXmlReader::opened()
{
    m_stack.clear();
    m_attributeCount = 0;
    m_attributeAt = 0;
    m_emptyEnd = false;
    m_insideTag = false;
    m_kind = xkEnd;
    m_eof = m_src->Eof();
}

void TXmlReader::Close()
{
    m_src.reset();
    m_kind = xkEnd;
    m_eof = true;
    m_stack.clear();
    m_attributeCount = 0;
    m_attributeAt = 0;
    m_emptyEnd = false;
    m_insideTag = false;
}

void TXmlReader::pushTag()
{
    OpenTag& tag = m_stack.emplace_back();
    if (m_name.isView()) {
        tag.name = m_name.view();
    } else {
        tag.kept = m_name.str(); // the name is no view of the source
        tag.name = tag.kept;
    }
}

quint8 TXmlReader::Read()
{
    m_name.clear();
    m_value.clear();
    m_valueMayHoldEntity = true;
    // Text, a start tag or an end tag inside an element, looked at in place. An open element
    // means an open source that is not at its end.
    if (!m_insideTag && !m_emptyEnd && m_attributeAt == m_attributeCount && !m_stack.empty() && m_src->Direct()) {
        const QChar* d = m_src->Chars();
        const qsizetype n = m_src->Size();
        const qsizetype at = m_src->Pos();
        if (at < n) {
            if (d[at].unicode() != '<') {
                const qsizetype len = textAt(d + at, n - at, m_valueMayHoldEntity, m_indentation);
                m_value.setView(QStringView(d + at, len));
                m_src->SetPos(at + len);
                return m_kind = xkText;
            }
            if (at + 1 < n) {
                const char16_t next = d[at + 1].unicode();
                if (next == '/') {
                    m_src->SetPos(at + 2);
                    return m_kind = readEndTagDirectly() ? quint8(xkEndTag) : readEndTag();
                }
                if (next != '!' && next != '?') {
                    m_src->SetPos(at + 1);
                    return m_kind = readStartTagDirectly() ? quint8(xkStartTag) : readStartTag();
                }
            }
        }
    }
    return readOther();
}

quint8 TXmlReader::readOther()
{
    quint8 result = xkEnd;
    if (m_attributeAt < m_attributeCount) {
        // Read with the start tag and not taken.
        const Attribute& a = m_attributes[m_attributeAt++];
        m_name.setView(a.name);
        m_value.setView(a.value);
        m_valueMayHoldEntity = a.mayHoldEntity;
        result = xkAttribute;
    } else if (m_emptyEnd) {
        m_emptyEnd = false;
        m_name.setView(m_stack.back().name); // a view of the source: read in place
        m_stack.pop_back();
        result = xkEndTag;
    } else if (m_eof || !m_src || m_src->Eof()) {
        if (!m_eof && m_insideTag)
            fail("ожидается \">\" для открывающего тэга элемента");
        if (!m_eof && !m_stack.empty())
            fail("неожидаемое завершение текста");
    } else if (m_insideTag) {
        result = readAttribute();
    } else {
        if (m_stack.empty())
            m_src->SkipBlanks();
        const int c = m_src->ReadChar();
        if (c == TXmlReaderStream::End) {
            result = xkEnd;
        } else if (c == '<') {
            const int next = m_src->ReadChar();
            switch (next) {
            case TXmlReaderStream::End:
                fail("неожидаемое завершение текста");
            case '!':
                if (m_src->Match(u"--", true))
                    result = readComment();
                else if (m_src->Match(u"[CDATA[", true))
                    result = readCData();
                else if (m_src->Match(u"DOCTYPE", true))
                    result = readDocumentType();
                else
                    fail("неизвестная специальная инструкция");
                break;
            case '/':
                result = readEndTag();
                break;
            case '?':
                result = readProcessingInstruction();
                break;
            default:
                m_src->PushChar(QChar(char16_t(next)));
                result = readStartTag();
                break;
            }
        } else {
            m_src->PushChar(QChar(char16_t(c)));
            if (m_stack.empty())
                fail("текст вне элемента");
            result = readText();
        }
    }
    if (result == xkEnd)
        m_eof = true;
    m_kind = result;
    return result;
}

quint8 TXmlReader::readProcessingInstruction()
{
    m_src->SkipBlanks();
    m_src->ReadUntil(m_name, [](int c) { return c <= 32 || c == '>' || c == '?'; });
    if (m_name.isEmpty())
        fail("не задано имя в обрабатывающей инструкции");
    m_src->SkipBlanks();
    for (;;) {
        const int c = m_src->ReadUntil(m_value, [](int c) { return c == '?'; });
        if (c == TXmlReaderStream::End)
            fail("ожидается \"?>\"");
        m_src->ReadChar(); // the "?"
        if (m_src->PeekChar() == '>') {
            m_src->ReadChar();
            return xkProcessingInstruction;
        }
        m_value.own() += QLatin1Char('?');
    }
}

quint8 TXmlReader::readDocumentType()
{
    m_src->SkipBlanks();
    m_src->ReadUntil(m_name, [](int c) { return c <= 32 || c == '>'; });
    if (m_name.isEmpty())
        fail("не задано имя в типе документа");
    m_src->SkipBlanks();
    int depth = 1;
    for (;;) {
        const int c = m_src->ReadUntil(m_value, [](int c) { return c == '<' || c == '>'; });
        if (c == TXmlReaderStream::End)
            fail("ожидается \">\" для типа документа");
        m_src->ReadChar();
        if (c == '<') {
            ++depth;
        } else if (--depth == 0) {
            return xkDocumentType;
        }
        m_value.own() += QChar(char16_t(c));
    }
}

quint8 TXmlReader::readComment()
{
    if (m_src->Direct()) {
        // Up to the first ">" after "--", in place; a comment without an end goes on below.
        const QChar* d = m_src->Chars();
        const qsizetype n = m_src->Size();
        const qsizetype from = m_src->Pos();
        for (qsizetype i = from; (i += XmlFindChar(d + i, n - i, u'>')) < n; ++i) {
            if (i - from >= 2 && d[i - 1].unicode() == '-' && d[i - 2].unicode() == '-') {
                m_value.setView(QStringView(d + from, i - 2 - from));
                m_src->SetPos(i + 1);
                return xkComment;
            }
        }
    }
    for (;;) {
        const int c = m_src->ReadUntil(m_value.own(), [](int c) { return c == '>'; });
        if (c == TXmlReaderStream::End)
            fail("ожидается \"-->\"");
        m_src->ReadChar();
        if (m_value.own().endsWith(QLatin1String("--"))) {
            m_value.own().chop(2);
            return xkComment;
        }
        m_value.own() += QLatin1Char('>');
    }
}

quint8 TXmlReader::readCData()
{
    for (;;) {
        const int c = m_src->ReadUntil(m_value, [](int c) { return c == ']'; });
        if (c == TXmlReaderStream::End)
            fail("ожидается \"]]\"");
        m_src->ReadChar();
        if (m_src->PeekChar() == ']') {
            m_src->ReadChar();
            break;
        }
        m_value.own() += QLatin1Char(']');
    }
    m_src->SkipBlanks();
    if (m_src->ReadChar() != '>')
        fail("ожидается \"]]>\"");
    return xkCData;
}

namespace {

// Blanks, "=", ">" and "/" end a name read in place: one test for the usual letters.
inline bool endsAttributeName(char16_t c)
{
    return c <= 32 || c == '=' || c == '>' || c == '/';
}

inline bool endsTagName(char16_t c)
{
    return c <= 32 || c == '/' || c == '>';
}

inline qsizetype skipBlanks(const QChar* d, qsizetype i, qsizetype n)
{
    while (i < n && d[i].unicode() <= 32)
        ++i;
    return i;
}

// The first character from i on that ends a name, n when none; every character ends()
// accepts lies at or below ">", so letters are passed eight at a time.
template <class Ends>
Q_ALWAYS_INLINE qsizetype nameEnd(const QChar* d, qsizetype i, qsizetype n, Ends ends)
{
#ifdef __SSE2__
    const __m128i top = _mm_set1_epi16('>');
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        // Two bits for every character at or below ">".
        unsigned low = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(chars, top), zero)));
        while (low) {
            const int bit = __builtin_ctz(low);
            if (ends(d[i + bit / 2].unicode()))
                return i + bit / 2;
            low &= ~(3u << bit);
        }
    }
#endif
    while (i < n && !(d[i].unicode() <= '>' && ends(d[i].unicode())))
        ++i;
    return i;
}

// One attribute from from (the first character of its name, blanks skipped) as the routine
// below would read it when it reads it without an error and a character follows it: then
// true, with next at that character after the blanks.
Q_ALWAYS_INLINE bool attributeAt(const QChar* d, qsizetype n, qsizetype from, TXmlReader::Attribute& a, qsizetype& next)
{
    const qsizetype end = nameEnd(d, from, n, endsAttributeName);
    if (end == from || end >= n)
        return false;
    qsizetype i = d[end].unicode() <= 32 ? skipBlanks(d, end + 1, n) : end;
    if (i >= n || d[i].unicode() != '=')
        return false;
    if (++i < n && d[i].unicode() <= 32)
        i = skipBlanks(d, i + 1, n);
    if (i >= n)
        return false;
    const char16_t q = d[i].unicode();
    if (q != '"' && q != '\'')
        return false;
    const qsizetype valueFrom = ++i;
    i += XmlFindEither(d + i, n - i, q, u'&');
    const bool entity = i < n && d[i].unicode() == '&';
    if (entity)
        i += XmlFindChar(d + i, n - i, q);
    if (i >= n)
        return false;
    const qsizetype valueEnd = i;
    i = skipBlanks(d, i + 1, n);
    if (i >= n)
        return false;
    a.name = QStringView(d + from, end - from);
    a.value = QStringView(d + valueFrom, valueEnd - valueFrom);
    a.mayHoldEntity = entity;
    next = i;
    return true;
}

} // namespace

bool TXmlReader::readStartTagDirectly()
{
    if (!m_src->Direct())
        return false;
    const QChar* d = m_src->Chars();
    const qsizetype n = m_src->Size();
    const qsizetype from = skipBlanks(d, m_src->Pos(), n);
    const qsizetype end = nameEnd(d, from, n, endsTagName);
    if (end == from || end >= n)
        return false;
    qsizetype i = end;
    if (d[i].unicode() <= 32) {
        i = skipBlanks(d, i + 1, n);
        if (i >= n)
            return false;
    }
    m_name.setView(QStringView(d + from, end - from));
    pushTag();
    m_attributeCount = 0;
    m_attributeAt = 0;
    if (d[i].unicode() == '>') {
        m_src->SetPos(i + 1);
        return true;
    }
    // The attributes too, as far as they are read in place, and the "/>" of an empty
    // element; the routines above go on from the first other character.
    m_insideTag = true;
    for (qsizetype next;;) {
        if (m_attributeCount == m_attributeRoom) {
            m_attributes.resize(m_attributeCount * 2 + 8);
            m_attributeRoom = m_attributes.size();
        }
        // Read straight into its place, which it takes only when read.
        if (!attributeAt(d, n, i, m_attributes.data()[m_attributeCount], next))
            break;
        ++m_attributeCount;
        i = next;
        if (d[i].unicode() == '>') {
            m_insideTag = false;
            ++i;
            break;
        }
    }
    if (m_insideTag && d[i].unicode() == '/' && i + 1 < n && d[i + 1].unicode() == '>') {
        m_insideTag = false;
        m_emptyEnd = true;
        i += 2;
    }
    m_src->SetPos(i);
    return true;
}

bool TXmlReader::readAttributeDirectly()
{
    if (!m_src->Direct())
        return false;
    const QChar* d = m_src->Chars();
    const qsizetype n = m_src->Size();
    Attribute a;
    qsizetype i;
    if (!attributeAt(d, n, skipBlanks(d, m_src->Pos(), n), a, i))
        return false;
    if (d[i].unicode() == '>') {
        m_insideTag = false;
        ++i;
    }
    m_name.setView(a.name);
    m_value.setView(a.value);
    m_valueMayHoldEntity = a.mayHoldEntity;
    m_src->SetPos(i);
    return true;
}

Q_ALWAYS_INLINE bool TXmlReader::readEndTagDirectly()
{
    // The innermost open name, then ">" (after blanks): anything else goes to the routine
    // above, which gives the error.
    if (m_stack.empty() || !m_src->Direct())
        return false;
    const QChar* d = m_src->Chars();
    const qsizetype n = m_src->Size();
    const qsizetype from = skipBlanks(d, m_src->Pos(), n);
    const QStringView open = m_stack.back().name;
    const qsizetype len = open.size();
    if (n - from <= len)
        return false;
    // Four characters at a time: names are short, a call to compare them would cost more.
    const QChar* a = d + from;
    const QChar* b = open.data();
    qsizetype k = 0;
    for (; k + 4 <= len; k += 4) {
        quint64 x, y;
        std::memcpy(&x, a + k, sizeof x);
        std::memcpy(&y, b + k, sizeof y);
        if (x != y)
            return false;
    }
    for (; k < len; ++k)
        if (a[k] != b[k])
            return false;
    qsizetype i = from + len;
    if (d[i].unicode() != '>') {
        if (d[i].unicode() > 32)
            return false;
        i = skipBlanks(d, i + 1, n);
        if (i >= n || d[i].unicode() != '>')
            return false;
    }
    m_name.setView(QStringView(d + from, len));
    m_src->SetPos(i + 1);
    m_stack.pop_back();
    return true;
}

quint8 TXmlReader::readStartTag()
{
    if (readStartTagDirectly())
        return xkStartTag;
    m_src->SkipBlanks();
    int t = m_src->ReadUntil(m_name, [](int c) { return c <= 32 || c == '/' || c == '>'; });
    if (t == TXmlReaderStream::End)
        fail("ожидается \">\" для открывающего тэга элемента");
    if (m_name.isEmpty())
        fail("не задано имя открывающего тэга элемента");
    m_src->ReadChar();
    if (isBlank(t)) {
        m_src->SkipBlanks();
        t = m_src->ReadChar();
        if (t == TXmlReaderStream::End)
            fail("ожидается \">\" для открывающего тэга элемента");
    }
    if (t != '>') {
        m_src->PushChar(QChar(char16_t(t)));
        m_insideTag = true;
    }
    pushTag();
    return xkStartTag;
}

quint8 TXmlReader::readAttribute()
{
    if (readAttributeDirectly())
        return xkAttribute;
    m_src->SkipBlanks();
    if (m_src->PeekChar() == '/') {
        m_src->ReadChar();
        if (m_src->ReadChar() != '>')
            fail("ожидается \"/>\"");
        const OpenTag tag = std::move(m_stack.back());
        m_stack.pop_back();
        if (tag.kept.isNull())
            m_name.setView(tag.name);
        else
            m_name.set(tag.kept);
        m_insideTag = false;
        return xkEndTag;
    }
    int t = m_src->ReadUntil(m_name, [](int c) { return c <= 32 || c == '=' || c == '>'; });
    m_src->ReadChar();
    if (isBlank(t)) {
        m_src->SkipBlanks();
        t = m_src->ReadChar();
    }
    if (t != '=')
        fail("ожидается \"=\" для атрибута элемента");
    if (m_name.isEmpty())
        fail("не задано имя атрибута элемента");
    m_src->SkipBlanks();
    const int q = m_src->ReadChar();
    if (q == TXmlReaderStream::End)
        fail("не задано значение атрибута элемента");
    if (q == '"' || q == '\'') {
        const int end = m_src->ReadUntil(m_value, [q](int c) { return c == q; });
        if (end == TXmlReaderStream::End)
            fail("ожидается атрибут элемента");
        m_src->ReadChar();
    } else {
        m_src->PushChar(QChar(char16_t(q)));
        if (m_src->ReadUntil(m_value, [](int c) { return c <= 32 || c == '/' || c == '>'; })
            == TXmlReaderStream::End)
            fail("ожидается атрибут элемента");
    }
    m_src->SkipBlanks();
    const int next = m_src->ReadChar();
    if (next == TXmlReaderStream::End)
        fail("ожидается атрибут элемента");
    if (next == '>')
        m_insideTag = false;
    else
        m_src->PushChar(QChar(char16_t(next)));
    return xkAttribute;
}

quint8 TXmlReader::readEndTag()
{
    if (readEndTagDirectly())
        return xkEndTag;
    m_src->SkipBlanks();
    int t = m_src->ReadUntil(m_name, [](int c) { return c <= 32 || c == '>'; });
    m_src->ReadChar();
    if (isBlank(t)) {
        m_src->SkipBlanks();
        t = m_src->ReadChar();
    }
    if (t != '>')
        fail("ожидается \">\" для закрывающего тэга элемента");
    if (m_stack.empty() || m_stack.back().name != m_name.view())
        fail("несоответствие имени закрывающего тэга имени открывающему");
    m_stack.pop_back();
    return xkEndTag;
}

quint8 TXmlReader::readText()
{
    m_src->ReadUntil(m_value, [](int c) { return c == '<'; });
    m_indentation = isIndentation(m_value.view());
    return xkText;
}

} // namespace qav
