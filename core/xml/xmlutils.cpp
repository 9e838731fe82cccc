#include "core/xml/xmlutils.h"

#include <QIODevice>

#include <cstring>

namespace qav {

void XmlEscapeTo(QString& out, QStringView text)
{
    // Runs without an entity go in at once.
    const QChar* p = text.data();
    const qsizetype n = text.size();
    qsizetype from = 0;
    for (qsizetype i = 0; i < n; ++i) {
        QLatin1String entity;
        switch (p[i].unicode()) {
        case '&': entity = QLatin1String("&amp;"); break;
        case '<': entity = QLatin1String("&lt;"); break;
        case '>': entity = QLatin1String("&gt;"); break;
        case '"': entity = QLatin1String("&quot;"); break;
        case '\'': entity = QLatin1String("&apos;"); break;
        default: continue;
        }
        out.append(p + from, i - from);
        out += entity;
        from = i + 1;
    }
    out.append(p + from, n - from);
}

QString XmlEscape(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    XmlEscapeTo(out, text);
    return out;
}

namespace {

// The length of the entity of the five that text starts with ("&" at its head), 0 for none;
// c becomes its character.
inline qsizetype entityAt(const QChar* p, qsizetype left, QChar& c)
{
    auto at = [&](qsizetype i, char ch) { return i < left && p[i].unicode() == char16_t(ch); };
    switch (left > 1 ? p[1].unicode() : 0) {
    case 'a':
        if (at(2, 'p') && at(3, 'o') && at(4, 's') && at(5, ';')) {
            c = QLatin1Char('\'');
            return 6;
        }
        if (at(2, 'm') && at(3, 'p') && at(4, ';')) {
            c = QLatin1Char('&');
            return 5;
        }
        return 0;
    case 'q':
        if (at(2, 'u') && at(3, 'o') && at(4, 't') && at(5, ';')) {
            c = QLatin1Char('"');
            return 6;
        }
        return 0;
    case 'g':
    case 'l':
        if (at(2, 't') && at(3, ';')) {
            c = p[1].unicode() == 'g' ? QLatin1Char('>') : QLatin1Char('<');
            return 4;
        }
        return 0;
    default:
        return 0;
    }
}

} // namespace

qsizetype XmlUnescapeTo(QStringView text, QChar* out)
{
    // One pass that gives what the five replacements in order would: each entity is undone
    // once, "&amp;" last, so "&amp;lt;" becomes "&lt;" and no more.
    const qsizetype n = text.size();
    const QChar* src = text.data();
    QChar* dst = out;
    for (qsizetype i = 0; i < n;) {
#ifdef __SSE2__
        // Runs without "&" go eight characters at a time. The store may write past what it
        // keeps, never past the output: what is written never runs ahead of what is read.
        if (i + 8 <= n) {
            const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), chars);
            const int hit = _mm_movemask_epi8(_mm_cmpeq_epi16(chars, _mm_set1_epi16('&')));
            if (!hit) {
                i += 8;
                dst += 8;
                continue;
            }
            const int run = __builtin_ctz(unsigned(hit)) / 2;
            i += run;
            dst += run;
        }
#endif
        if (src[i].unicode() == '&') {
            QChar c;
            if (const qsizetype len = entityAt(src + i, n - i, c)) {
                *dst++ = c;
                i += len;
                continue;
            }
        }
        *dst++ = src[i++];
    }
    return dst - out;
}

QString XmlUnescape(const QString& text)
{
    if (!text.contains(QLatin1Char('&')))
        return text;
    QString out(text.size(), Qt::Uninitialized);
    out.truncate(XmlUnescapeTo(text, out.data()));
    return out;
}

TTextReader::TTextReader(QIODevice* stream, quint16 bufferSize)
    : m_stream(stream), m_buffer(new char[bufferSize ? bufferSize : 1]), m_size(bufferSize ? bufferSize : 1)
{
    refill();
}

bool TTextReader::refill()
{
    m_pos = 0;
    m_end = 0;
    if (!m_stream || m_atEnd) {
        m_atEnd = true;
        return false;
    }
    const qint64 got = m_stream->read(m_buffer.get(), m_size);
    if (got <= 0) {
        m_atEnd = true;
        return false;
    }
    m_end = got;
    return true;
}

qsizetype TTextReader::ReadBytes(char* dest, qsizetype max)
{
    if (m_pos >= m_end && max >= m_size && m_stream && !m_atEnd) {
        // Nothing buffered and room for more than the buffer holds: straight from the stream.
        const qint64 got = m_stream->read(dest, max);
        if (got > 0)
            return qsizetype(got);
        m_atEnd = true;
        return 0;
    }
    if (m_pos >= m_end && !refill())
        return 0;
    const qsizetype n = qMin(max, m_end - m_pos);
    std::memcpy(dest, m_buffer.get() + m_pos, size_t(n));
    m_pos += n;
    return n;
}

} // namespace qav
