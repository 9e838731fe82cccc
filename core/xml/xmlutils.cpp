#include "core/xml/xmlutils.h"

#include <QIODevice>

#include <cstring>

namespace qav {

QString XmlEscape(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&apos;"); break;
        default: out += c; break;
        }
    }
    return out;
}

QString XmlUnescape(const QString& text)
{
    if (!text.contains(QLatin1Char('&')))
        return text;
    // One pass that gives what the five replacements in order would: each entity is undone
    // once, "&amp;" last, so "&amp;lt;" becomes "&lt;" and no more.
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        if (text[i] == QLatin1Char('&')) {
            const QStringView rest = QStringView(text).mid(i);
            static const struct {
                QLatin1String entity;
                QChar c;
            } entities[] = {{QLatin1String("&apos;"), QLatin1Char('\'')}, {QLatin1String("&quot;"), QLatin1Char('"')},
                            {QLatin1String("&gt;"), QLatin1Char('>')},    {QLatin1String("&lt;"), QLatin1Char('<')},
                            {QLatin1String("&amp;"), QLatin1Char('&')}};
            bool done = false;
            for (const auto& e : entities) {
                if (rest.startsWith(e.entity)) {
                    out += e.c;
                    i += e.entity.size();
                    done = true;
                    break;
                }
            }
            if (done)
                continue;
        }
        out += text[i++];
    }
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
        delete obj;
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
