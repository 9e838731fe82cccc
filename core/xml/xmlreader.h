#pragma once
// A pull tokenizer for XML texts: each Read gives one token with its kind, name and value,
// and the reader checks that every end tag closes the innermost open element. It checks the
// token syntax and the nesting of tags, decodes no entities and checks nothing more.
//
// Bytes from a stream become characters by their XML declaration's encoding (windows-1251,
// cp866, KOI8-R... as the declaration names it), by a byte-order mark, else as UTF-8.
#include "core/xml/xmlutils.h"

#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <memory>
#include <span>
#include <vector>

class QIODevice;

namespace qav {

class EXmlReader : public EXmlError {
public:
    using EXmlError::EXmlError;
};

// Token kinds.
enum : quint8 {
    xkProcessingInstruction = 0,
    xkDocumentType = 1,
    xkComment = 2,
    xkCData = 3,
    xkStartTag = 4,
    xkEndTag = 5,
    xkAttribute = 6,
    xkText = 7,
    xkEnd = 8,
};

// A token's text: a view of the source while it lies there in one piece, else a string of
// its own.
class TXmlToken {
public:
    QStringView view() const { return m_isView ? m_view : QStringView(m_str); }
    const QString& str() const
    {
        if (m_isView) {
            m_str = m_view.toString();
            m_isView = false;
        }
        return m_str;
    }
    // The string to append to.
    QString& own()
    {
        str();
        return m_str;
    }
    bool isEmpty() const { return view().isEmpty(); }
    bool isView() const { return m_isView; }
    void setView(QStringView v)
    {
        m_view = v;
        m_isView = true;
    }
    void set(const QString& s)
    {
        m_str = s;
        m_isView = false;
    }
    // Empties it, keeping the string's buffer for the next token unless a caller shares it.
    void clear()
    {
        m_isView = false;
        if (m_str.isEmpty())
            return;
        if (m_str.isDetached())
            m_str.resize(0);
        else
            m_str = QString();
    }

private:
    mutable QString m_str;
    QStringView m_view;
    mutable bool m_isView = false;
};

// The character source of the reader, with a push-back stack for look-ahead. The whole
// text is decoded at once, so views of it stay valid as long as the source.
class TXmlReaderStream {
public:
    static constexpr int End = -1; // what the readers give at the end of the source

    TXmlReaderStream(QIODevice* stream, bool ownsStream);
    explicit TXmlReaderStream(const QString& text);
    ~TXmlReaderStream();
    TXmlReaderStream(const TXmlReaderStream&) = delete;
    TXmlReaderStream& operator=(const TXmlReaderStream&) = delete;

    bool Eof()
    {
        return m_push.isEmpty() && m_pos >= m_buf.size() && !fill();
    }
    int ReadChar()
    {
        if (!m_push.isEmpty()) {
            const QChar c = m_push.back();
            m_push.chop(1);
            return c.unicode();
        }
        if (m_pos >= m_buf.size() && !fill())
            return End;
        return m_buf.constData()[m_pos++].unicode();
    }
    int PeekChar()
    {
        if (!m_push.isEmpty())
            return m_push.back().unicode();
        if (m_pos >= m_buf.size() && !fill())
            return End;
        return m_buf.constData()[m_pos].unicode();
    }
    bool Match(QStringView literal, bool consume);
    void SkipBlanks()
    {
        if (m_push.isEmpty()) {
            const QChar* data = m_buf.constData();
            const qsizetype n = m_buf.size();
            while (m_pos < n && data[m_pos].unicode() <= 32)
                ++m_pos;
            if (m_pos < n || m_decodedAll)
                return;
        }
        skipBlanksSlowly();
    }
    // The whole text lies decoded and nothing is pushed back: the tokenizer may then look at
    // the characters themselves (Chars from Pos on) and set Pos past what it has read.
    bool Direct() const { return m_decodedAll && m_push.isEmpty(); }
    const QChar* Chars() const { return m_buf.constData(); }
    qsizetype Size() const { return m_buf.size(); }
    qsizetype Pos() const { return m_pos; }
    void SetPos(qsizetype pos) { m_pos = pos; }
    void PushChar(QChar c)
    {
        // The character just read from the text steps back instead, so that the token
        // that starts with it can be a view.
        if (m_push.isEmpty() && m_pos > 0 && m_buf.constData()[m_pos - 1] == c)
            --m_pos;
        else
            m_push += c;
    }
    void PushText(QStringView text);
    // The whole decoded text: views of tokens read without push-back lie in it.
    const QString& Text() const { return m_buf; }

    // Appends characters up to the first one that stop() accepts (left next) or to the end;
    // answers that character or End. Spans of the buffer are appended at once.
    // The same into a token, as a view of the source where it can be.
    template <class Stop>
    int ReadUntil(TXmlToken& out, Stop stop)
    {
        if (!m_push.isEmpty() || !out.isEmpty() || !m_decodedAll)
            return ReadUntil(out.own(), stop);
        const QChar* data = m_buf.constData();
        const qsizetype n = m_buf.size();
        qsizetype i = m_pos;
        while (i < n && !stop(data[i].unicode()))
            ++i;
        out.setView(QStringView(data + m_pos, i - m_pos));
        m_pos = i;
        return i < n ? data[i].unicode() : End;
    }

    template <class Stop>
    int ReadUntil(QString& out, Stop stop)
    {
        for (;;) {
            while (!m_push.isEmpty()) {
                const QChar c = m_push.back();
                if (stop(c.unicode()))
                    return c.unicode();
                out += c;
                m_push.chop(1);
            }
            if (m_pos >= m_buf.size() && !fill())
                return End;
            const QChar* data = m_buf.constData();
            const qsizetype n = m_buf.size();
            qsizetype i = m_pos;
            while (i < n && !stop(data[i].unicode()))
                ++i;
            out.append(data + m_pos, i - m_pos);
            m_pos = i;
            if (i < n)
                return data[i].unicode();
        }
    }

private:
    bool fill();
    void start();
    void skipBlanksSlowly();

    QIODevice* m_stream = nullptr;
    bool m_owns = false;
    std::unique_ptr<TTextReader> m_reader;
    QStringDecoder m_decoder;
    QString m_buf;
    qsizetype m_pos = 0;
    QString m_push; // the last character is read next
    bool m_decodedAll = false;
};

class TXmlReader {
public:
    TXmlReader() = default;
    ~TXmlReader() { Close(); }
    TXmlReader(const TXmlReader&) = delete;
    TXmlReader& operator=(const TXmlReader&) = delete;

    // Reads from the stream's current position; raises EXmlReader when the XML declaration
    // names an encoding this machine does not know.
    void Open(QIODevice* stream, bool ownsStream);
    // Reads a text that is characters already (its declaration changes nothing).
    void Open(const QString& text);
    void Close();

    // Reads one token; raises EXmlReader with the Russian message of a syntax error. The
    // end of the source inside an element or a start tag is such an error too: a cut-off
    // text must not read as a shorter document.
    quint8 Read();

    int Depth() const { return int(m_stack.size()); }
    quint8 TokenKind() const { return m_kind; }
    const QString& Name() const { return m_name.str(); }
    const QString& Value() const { return m_value.str(); }
    // The same without a string of their own: valid until the next Read.
    QStringView NameView() const { return m_name.view(); }
    QStringView ValueView() const { return m_value.view(); }
    // False when the value of the token is known to hold no "&", so no entity: the value
    // need not be searched again.
    bool ValueMayHoldEntity() const { return m_valueMayHoldEntity; }

    // After a text: true when it is blanks with a line break, the indentation between
    // elements.
    bool TextIsIndentation() const { return m_indentation; }

    // An attribute read with its start tag.
    struct Attribute {
        QStringView name;
        QStringView value;
        bool mayHoldEntity;
    };
    // Right after a start tag: the attributes read with it, which then come as no tokens of
    // their own (those that follow, if any, do). Views of the source, valid as long as it.
    std::span<const Attribute> TakeAttributes()
    {
        const std::span<const Attribute> out(m_attributes.data() + m_attributeAt, m_attributeCount - m_attributeAt);
        m_attributeAt = m_attributeCount;
        return out;
    }
    bool Eof() const { return m_eof; }
    // The decoded text of the source (shared, not copied): the views above lie in it.
    QString Text() const { return m_src ? m_src->Text() : QString(); }

private:
    void opened();
    quint8 readOther();
    quint8 readProcessingInstruction();
    quint8 readDocumentType();
    quint8 readComment();
    quint8 readCData();
    quint8 readStartTag();
    quint8 readAttribute();
    quint8 readEndTag();
    // The same over the characters themselves for tokens without an error; false (with
    // nothing read) sends the token to the routine above.
    bool readStartTagDirectly();
    bool readAttributeDirectly();
    bool readEndTagDirectly();
    quint8 readText();
    [[noreturn]] static void fail(const char* what);

    // An open element's name: a view of the source, or of the string kept beside it.
    struct OpenTag {
        QStringView name;
        QString kept;
    };
    void pushTag();

    std::unique_ptr<TXmlReaderStream> m_src;
    std::vector<OpenTag> m_stack;
    // Attributes read in place with the last start tag; those from m_attributeAt on are still
    // to be given. An empty element's "/>" read with them gives its end tag next. The vector
    // only grows: its first m_attributeCount items are those of the tag.
    std::vector<Attribute> m_attributes;
    size_t m_attributeRoom = 0; // its size
    size_t m_attributeCount = 0;
    size_t m_attributeAt = 0;
    bool m_emptyEnd = false;
    bool m_insideTag = false;
    quint8 m_kind = xkEnd;
    TXmlToken m_name;
    TXmlToken m_value;
    bool m_eof = true;
    bool m_valueMayHoldEntity = true;
    bool m_indentation = false;
};

} // namespace qav
