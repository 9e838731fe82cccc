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

qsizetype XmlUnescapeTo(QStringView text, QChar* out)
{
    // One pass that gives what the five replacements in order would: each entity is undone
    // once, "&amp;" last, so "&amp;lt;" becomes "&lt;" and no more.
    static const struct {
        QLatin1String entity;
        QChar c;
    } entities[] = {{QLatin1String("&apos;"), QLatin1Char('\'')}, {QLatin1String("&quot;"), QLatin1Char('"')},
                    {QLatin1String("&gt;"), QLatin1Char('>')},    {QLatin1String("&lt;"), QLatin1Char('<')},
                    {QLatin1String("&amp;"), QLatin1Char('&')}};
    const qsizetype n = text.size();
    const QChar* src = text.data();
    QChar* dst = out;
    for (qsizetype i = 0; i < n;) {
        if (src[i] == QLatin1Char('&')) {
            const QStringView rest = text.mid(i);
            bool done = false;
            for (const auto& e : entities) {
                if (rest.startsWith(e.entity)) {
                    *dst++ = e.c;
                    i += e.entity.size();
                    done = true;
                    break;
                }
            }
            if (done)
                continue;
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

void AddRef(TRefObject* obj)
{
    ++obj->m_refCount;
}

void Release(TRefObject* obj)
{
    if (!obj)
        return;
    if (obj->m_refCount-- == 1) {
        obj->m_refCount = 1;
        obj->Destroy();
    }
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
    if (m_pos >= m_end && !refill())
        return 0;
    const qsizetype n = qMin(max, m_end - m_pos);
    std::memcpy(dest, m_buffer.get() + m_pos, size_t(n));
    m_pos += n;
    return n;
}

} // namespace qav
