/*
 * Reads mail headers and speaks the client side of POP3 and SMTP. Parsing keeps two views of a
 * message: the header block split by hand into raw bytes, and GMime's decoded addresses and
 * subject. The raw view serves the character set choice and the KOI8-R subject, which is decoded
 * again from its bytes once that character set has been chosen. Both protocol clients work
 * strictly in turn over a line stream they do not own, sending a line and then reading its reply,
 * so their calls must follow the order of the protocol.
 */
#include "service/providers/mailmessage.h"

#include "core/codepage.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <gmime/gmime.h>

#include <mutex>

namespace qav {

namespace {

void initGMime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Takes over a string allocated by GLib and frees it; null gives an empty text, and g_free()
// accepts null.
QString takeString(char* s)
{
    const QString out = s ? QString::fromUtf8(s) : QString();
    g_free(s);
    return out;
}

// Flattens groups into their members' addresses. Groups can hold groups, so the depth limit bounds
// the recursion on oddly nested input; anything deeper is left out.
void collectAddresses(InternetAddressList* list, QStringList& out, int depth = 0)
{
    if (!list || depth > 8)
        return;
    const int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* ia = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(ia)) {
            const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia));
            if (addr && *addr)
                out << QString::fromUtf8(addr);
        } else if (INTERNET_ADDRESS_IS_GROUP(ia)) {
            collectAddresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)), out, depth + 1);
        }
    }
}

QString listText(InternetAddressList* list)
{
    // FALSE asks for readable names instead of encoded words.
    return list ? takeString(internet_address_list_to_string(list, nullptr, FALSE)) : QString();
}

// Plain ASCII ranges on purpose of the result: letters of other alphabets end an address, which
// QChar::isLetter() would let through.
bool isAddressChar(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '.' || u == '_'
           || u == '@';
}

// Decodes the Q form of an encoded word to bytes: "a_=D0" gives "a", a blank and the byte 0xD0. An
// "=" not followed by two characters that read as hex is kept as it stands.
QByteArray decodeQ(const QByteArray& text)
{
    QByteArray out;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < text.size()) {
            bool ok = false;
            const int v = text.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out += char(v);
                i += 2;
            } else {
                out += c;
            }
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

QByteArray ParsedMail::header(const char* name) const
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second.trimmed();
    return QByteArray();
}

// Tells a header with an empty value from a missing one; header() returns empty for both.
bool ParsedMail::hasHeader(const char* name) const
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The header block as written: every header with its raw value, continuation lines joined.
static QList<QPair<QByteArray, QByteArray>> rawHeaders(const QByteArray& raw)
{
    QList<QPair<QByteArray, QByteArray>> out;
    qsizetype pos = 0;
    while (pos < raw.size()) {
        qsizetype end = raw.indexOf('\n', pos);
        if (end < 0)
            end = raw.size();
        QByteArray line = raw.mid(pos, end - pos);
        pos = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            break;
        // A folded line belongs to the header before it: " a" followed by a line "<tab>b" becomes
        // " a b". With no header before it, the line goes on to the colon test.
        if ((line[0] == ' ' || line[0] == '\t') && !out.isEmpty()) {
            out.last().second += ' ' + line.trimmed();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            break; // not a header: the body starts here
        out.append({line.left(colon).trimmed(), line.mid(colon + 1)});
    }
    return out;
}

ParsedMail parseMail(const QByteArray& raw)
{
    initGMime();
    ParsedMail m;
    // Filled before GMime runs, so the raw headers are there even when it yields no message.
    m.headers = rawHeaders(raw);
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.constData(), size_t(raw.size()));
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    if (!msg)
        return m;
    InternetAddressList* from = g_mime_message_get_from(msg);
    InternetAddressList* to = g_mime_message_get_to(msg);
    InternetAddressList* replyTo = g_mime_message_get_reply_to(msg);
    m.from = listText(from);
    m.to = listText(to);
    m.replyTo = listText(replyTo);
    collectAddresses(from, m.fromAddresses);
    collectAddresses(to, m.toAddresses);
    collectAddresses(replyTo, m.replyToAddresses);
    if (const char* s = g_mime_message_get_subject(msg))
        m.subject = QString::fromUtf8(s);
    // The address lists and the subject belong to the message, so everything is copied out before
    // this reference is dropped.
    g_object_unref(msg);
    return m;
}

// Grows outward from the first "@" in both directions: in "x <a@b>" the angle brackets stop it and
// "a@b" remains.
QString senderAddress(const QString& from)
{
    const qsizetype at = from.indexOf(u'@');
    if (at < 0)
        return QString();
    qsizetype b = at, e = at + 1;
    while (b > 0 && isAddressChar(from[b - 1]))
        --b;
    while (e < from.size() && isAddressChar(from[e]))
        ++e;
    return from.mid(b, e - b);
}

QString messageCharset(const ParsedMail& mail, const QByteArray& raw)
{
    QByteArray cs;
    const QByteArray subject = mail.header("Subject");
    // The subject has to begin and end as an encoded word. In "=?koi8-r?B?...?=" the next "?"
    // after the opening is at index 8, so six characters from index 2 give "koi8-r". The content
    // type is then not looked at.
    if (mail.hasHeader("Subject") && subject.startsWith("=?") && subject.endsWith("?=")) {
        const qsizetype q = subject.indexOf('?', 2);
        cs = subject.mid(2, q < 0 ? -1 : q - 2);
    } else if (mail.hasHeader("Content-Type")) {
        // Upper-casing first makes the search ignore case; the 8 added below is the length of
        // "CHARSET=".
        const QByteArray ct = mail.header("Content-Type").toUpper();
        const qsizetype at = ct.indexOf("CHARSET=");
        if (at >= 0) {
            cs = ct.mid(at + 8);
            const qsizetype semi = cs.indexOf(';');
            if (semi >= 0)
                cs = cs.left(semi);
            cs = cs.trimmed();
            if (cs.startsWith('"'))
                cs.remove(0, 1);
            if (cs.endsWith('"'))
                cs.chop(1);
        }
    }
    // The guess is made only when the headers named no character set. Any other detected code page
    // leaves the result empty.
    if (cs.isEmpty()) {
        switch (DetectCodepage(raw)) {
        case CpKoi8r: cs = "koi8-r"; break;
        case CpWindows1251: cs = "windows-1251"; break;
        default: break;
        }
    }
    return QString::fromLatin1(cs).toUpper();
}

QString fromWindows1251(const QByteArray& bytes)
{
    // The probe only tells whether this Qt can decode the page at all. Decoders carry state from
    // call to call, so each conversion uses a fresh one.
    static QStringDecoder probe("windows-1251");
    if (probe.isValid()) {
        QStringDecoder d("windows-1251");
        return d.decode(bytes);
    }
    QString out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const uchar u = uchar(ch);
        // The letters lie in one run in both sets: 0xC0 to 0xFF become U+0410 to U+044F. The two
        // letters outside it are handled singly, and other bytes keep their value as the code
        // point.
        if (u >= 0xC0)
            out += QChar(0x410 + (u - 0xC0));
        else if (u == 0xA8)
            out += QChar(0x401);
        else if (u == 0xB8)
            out += QChar(0x451);
        else
            out += QChar(u);
    }
    return out;
}

QString storedSubject(const ParsedMail& mail, const QString& charset)
{
    // The comparison is case-sensitive and relies on messageCharset() returning upper case.
    if (charset != u"KOI8-R")
        return mail.subject;
    // The raw header: encoded words decoded to their bytes, plain 8-bit text taken as it is;
    // all of it KOI8-R, recoded by the tables and read as windows-1251.
    static const QRegularExpression word(QStringLiteral("=\\?([^?]*)\\?([BbQq])\\?([^?]*)\\?="));
    // Latin-1 maps each byte to one character and back, so the regular expression can run on text
    // without losing 8-bit bytes.
    const QString raw = QString::fromLatin1(mail.header("Subject"));
    QByteArray bytes;
    qsizetype pos = 0;
    auto it = word.globalMatch(raw);
    while (it.hasNext()) {
        const auto m = it.next();
        QByteArray between = raw.mid(pos, m.capturedStart() - pos).toLatin1();
        // Blanks between two encoded words are not part of the text.
        if (pos == 0 || !between.trimmed().isEmpty())
            bytes += between;
        const QByteArray payload = m.captured(3).toLatin1();
        bytes += (m.captured(2).toUpper() == u"B") ? QByteArray::fromBase64(payload) : decodeQ(payload);
        pos = m.capturedEnd();
    }
    bytes += raw.mid(pos).toLatin1();
    // Breaks are removed after decoding, because an encoded word can contain them as well.
    bytes.replace("\r\n", "").replace('\n', "");
    return fromWindows1251(ConvertCodepage(bytes, CpKoi8r, CpWindows1251)).trimmed();
}

// ---- POP3 ----

bool Pop3Client::command(const QByteArray& line)
{
    if (!line.isEmpty() && !m_s.writeLine(line))
        return false;
    const LineRead r = m_s.readLine(m_timeout, MailLineLimit);
    m_last = r.line;
    return r.line.startsWith("+OK");
}

bool Pop3Client::greeting() { return command(QByteArray()); }

bool Pop3Client::login(const QString& user, const QString& password)
{
    // The password is sent only after the user name was accepted.
    return command("USER " + user.toUtf8()) && command("PASS " + password.toUtf8());
}

int Pop3Client::stat()
{
    if (!command("STAT"))
        return -1;
    const QList<QByteArray> parts = m_last.split(' ');
    bool ok = false;
    // "+OK 3 1200" gives 3. A reply without a number leaves ok false and so ends as -1, not as an
    // empty mailbox.
    const int n = parts.size() > 1 ? parts[1].toInt(&ok) : 0;
    return ok && n >= 0 ? n : -1;
}

QByteArray Pop3Client::uidl(int i)
{
    if (!command("UIDL " + QByteArray::number(i)))
        return QByteArray();
    const QList<QByteArray> parts = m_last.split(' ');
    // The id is the third word: "+OK 2 abc" gives "abc".
    return parts.size() > 2 ? parts[2].trimmed() : QByteArray();
}

std::optional<QByteArray> Pop3Client::retr(int i)
{
    if (!command("RETR " + QByteArray::number(i)))
        return std::nullopt;
    QList<QByteArray> lines;
    for (;;) {
        const LineRead r = m_s.readLine(m_timeout, MailLineLimit);
        if (!r.any || r.closed)
            return std::nullopt; // stalled or dropped: nothing half-stored
        // The lone dot has to be tested before the dot removal below. A text line that is a single
        // dot arrives as ".." and becomes "." there.
        if (r.line == ".")
            return lines.join("\r\n");
        lines << (r.line.startsWith('.') ? r.line.mid(1) : r.line);
    }
}

bool Pop3Client::dele(int i) { return command("DELE " + QByteArray::number(i)); }

bool Pop3Client::quit() { return command("QUIT"); }

// ---- SMTP ----

int SmtpClient::reply(QString* text)
{
    QString all;
    for (int guard = 0; guard < 1000; ++guard) {
        const LineRead r = m_s.readLine(m_timeout, MailLineLimit);
        if (!r.any)
            return 0;
        if (!all.isEmpty())
            all += u' ';
        all += QString::fromUtf8(r.line.mid(4));
        bool ok = false;
        const int code = r.line.left(3).toInt(&ok);
        if (!ok)
            return 0;
        if (r.line.size() < 4 || r.line[3] != '-') {
            if (text)
                *text = all;
            return code;
        }
    }
    return 0;
}

int SmtpClient::command(const QByteArray& line, QString* text)
{
    if (!m_s.writeLine(line))
        return 0;
    QString t;
    const int code = reply(&t);
    if (text)
        *text = t;
    // Codes 200 to 399 count as success, so the 354 that answers DATA is not reported. A missing
    // reply is reported as code 0, while a failed write returns 0 without a report.
    if ((code < 200 || code >= 400) && m_onError)
        m_onError(code, t);
    return code;
}

bool SmtpClient::open(const QByteArray& heloName)
{
    QString t;
    const int code = reply(&t);
    if (code != 220) {
        if (m_onError)
            m_onError(code, t);
        return false;
    }
    // A refused EHLO has already been passed to m_onError by command(), even if HELO then
    // succeeds.
    if (command("EHLO " + heloName) == 250)
        return true;
    return command("HELO " + heloName) == 250;
}

bool SmtpClient::send(const QString& from, const QStringList& recipients, const QByteArray& data)
{
    if (command("MAIL FROM:<" + from.toUtf8() + ">") != 250)
        return false;
    int taken = 0;
    // A refused recipient does not stop the others; 251 means the server will forward the mail, so
    // it counts as taken.
    for (const QString& r : recipients) {
        const int code = command("RCPT TO:<" + r.toUtf8() + ">");
        if (code == 250 || code == 251)
            ++taken;
    }
    if (taken == 0) {
        // Cancels the sender already given, so another message can be started on this connection.
        command("RSET");
        return false;
    }
    if (command("DATA") != 354)
        return false;
    QByteArray body;
    body.reserve(data.size() + data.size() / 40 + 8);
    // "a\r\n.b\n" splits into "a\r", ".b" and an empty rest, and goes out as "a\r\n..b\r\n".
    // Without the doubled dot, a line holding just "." would end the message early.
    const QList<QByteArray> lines = data.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray l = lines[i];
        if (i == lines.size() - 1 && l.isEmpty())
            break; // the text ended with a line break
        if (l.endsWith('\r'))
            l.chop(1);
        if (l.startsWith('.'))
            body += '.';
        body += l + "\r\n";
    }
    // The lone dot ends the message; it stands at the start of a line because each line before it
    // was closed with CR LF.
    body += ".\r\n";
    if (!m_s.writeAll(body))
        return false;
    QString t;
    // The text after DATA is not sent through command(), so its refusal is reported here. Only
    // this 250 means the server has taken the message.
    const int code = reply(&t);
    if (code != 250) {
        if (m_onError)
            m_onError(code, t);
        return false;
    }
    return true;
}

void SmtpClient::quit() { command("QUIT"); }

} // namespace qav
