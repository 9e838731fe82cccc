#pragma once
// Mail texts as the mail provider needs them: headers parsed with GMime, the charset rule of
// the stored subject, the sender's address, and the small POP3 and SMTP clients over a line
// stream (LineSocket in the provider, a memory stream in tests and fuzzing).
#include "core/net/linesocket.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace qav {

struct ParsedMail {
    QString from, to, replyTo;   // as parsed: display names decoded, "Name <addr>, ..."
    QStringList fromAddresses, toAddresses, replyToAddresses;
    QString subject;             // encoded words decoded by their charset
    QList<QPair<QByteArray, QByteArray>> headers; // name and raw value, in order
    // The raw value of the first header of that name (case ignored), trimmed; empty when none.
    QByteArray header(const char* name) const;
    bool hasHeader(const char* name) const;
};

ParsedMail parseMail(const QByteArray& raw);

// The sender's address inside a From value: the longest run of A-Z, a-z, 0-9, "-", ".", "_"
// and "@" around its first "@"; empty without "@".
QString senderAddress(const QString& from);

// The mail's character set, upper-cased: the subject's encoded word, else the content type's
// charset, else a guess over the raw message ("KOI8-R", "WINDOWS-1251" or empty).
QString messageCharset(const ParsedMail& mail, const QByteArray& raw);

// The subject as stored: a KOI8-R subject goes through the code-page tables to windows-1251
// and is read as such; any other is the parsed subject.
QString storedSubject(const ParsedMail& mail, const QString& charset);

// windows-1251 bytes as text (the Cyrillic letters and the signs of the page).
QString fromWindows1251(const QByteArray& bytes);

// Mail lines are never cut: the limit only bounds a hostile peer.
inline constexpr int MailLineLimit = 1 << 24;

class Pop3Client {
public:
    Pop3Client(LineStream& stream, int timeoutMs) : m_s(stream), m_timeout(timeoutMs) {}
    bool greeting();
    bool login(const QString& user, const QString& password);
    // The message count, -1 on failure.
    int stat();
    QByteArray uidl(int i); // empty on failure
    // The message's lines joined by CR LF (dot-stuffing undone); nothing unless it arrived whole.
    std::optional<QByteArray> retr(int i);
    bool dele(int i);
    bool quit();
    QByteArray lastReply() const { return m_last; }

private:
    bool command(const QByteArray& line);

    LineStream& m_s;
    int m_timeout;
    QByteArray m_last;
};

class SmtpClient {
public:
    // onError gets the reply code and text of every refusal ("%d %s").
    SmtpClient(LineStream& stream, int timeoutMs, std::function<void(int, const QString&)> onError)
        : m_s(stream), m_timeout(timeoutMs), m_onError(std::move(onError))
    {
    }
    // The greeting, then EHLO, or HELO when EHLO is refused.
    bool open(const QByteArray& heloName);
    // MAIL, RCPT per recipient, DATA with the message (dot-stuffed, lines ended by CR LF).
    // True when the server took the message for at least one recipient.
    bool send(const QString& from, const QStringList& recipients, const QByteArray& data);
    void quit();

private:
    // One reply, multi-line ones included: its code, 0 when none came.
    int reply(QString* text = nullptr);
    int command(const QByteArray& line, QString* text = nullptr);

    LineStream& m_s;
    int m_timeout;
    std::function<void(int, const QString&)> m_onError;
};

} // namespace qav
