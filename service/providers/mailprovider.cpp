/*
 * Fetches mail from POP3 boxes into the database and sends outgoing rows over SMTP, both driven by
 * callbacks hooked into an SPBase. The timer leads to poll, which visits the boxes one after
 * another through pollAccount; store saves one mail and may pass it on to respond. An outgoing row
 * arrives in send. Both respond and send end in smtpSend, where a mutex lets one SMTP session run
 * at a time. Settings are read at start and again when the file's time has changed.
 */
#include "service/providers/mailprovider.h"

#include "core/paths.h"
#include "service/providers/mailmessage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

namespace qav {

namespace {

// Keeps a value from a received mail on one line, so that a line break in it cannot start a new
// header line in the response. CR and LF are replaced one by one: "A\r\nB" ends with two blanks
// between A and B.
QString oneLine(QString s)
{
    s.replace(u'\r', u' ').replace(u'\n', u' ');
    return s;
}

void replaceNoCase(QByteArray& text, const QByteArray& what, const QByteArray& with)
{
    qsizetype at = 0;
    for (;;) {
        // The search runs on a lowered copy while text keeps its own case. Lowering works byte by
        // byte and keeps the length, so the index found also fits text.
        at = QByteArray(text).toLower().indexOf(what.toLower(), at);
        if (at < 0)
            return;
        text.replace(at, what.size(), with);
        // Continues behind the inserted value. Otherwise a value containing the placeholder itself
        // would be found again and the loop would not end.
        at += with.size();
    }
}

} // namespace

QByteArray automaticResponse(const QByteArray& templ, const QString& boxAddress, const QString& toAddress,
                             const QString& subject)
{
    // Works on a copy; apart from the three placeholders the template's bytes stay as they are,
    // headers included. The values go in as UTF-8.
    QByteArray out = templ;
    replaceNoCase(out, "%from%", oneLine(boxAddress).toUtf8());
    replaceNoCase(out, "%to%", oneLine(toAddress).toUtf8());
    replaceNoCase(out, "%subject%", (QStringLiteral("Re: ") + oneLine(subject)).toUtf8());
    return out;
}

// Writes answerTo only when the result is true; it may be null if the caller needs just the yes or
// no.
bool mayRespond(const ParsedMail& mail, const QString& boxAddress, QString* answerTo)
{
    const QByteArray auto_ = mail.header("Auto-Submitted").toLower();
    // hasHeader tells a missing header from an empty one: without the header the mail may be
    // answered, while an empty value differs from "no" and blocks the answer.
    if (mail.hasHeader("Auto-Submitted") && auto_ != "no")
        return false;
    // Reply-To goes before From, and of several addresses the first is taken. With neither, to
    // stays empty and the next check refuses.
    const QString to = !mail.replyToAddresses.isEmpty() ? mail.replyToAddresses.first()
                                                         : (!mail.fromAddresses.isEmpty() ? mail.fromAddresses.first() : QString());
    // A mail that would be answered to the box itself is refused, since the answer would come back
    // in as a new mail.
    if (to.isEmpty() || to.compare(boxAddress.trimmed(), Qt::CaseInsensitive) == 0)
        return false;
    if (answerTo)
        *answerTo = to;
    return true;
}

MailProvider::MailProvider(const QString& settingsFile) : m_settingsFile(settingsFile) {}

// The callbacks set in setActive capture this, so SPBase has to be stopped while the members still
// exist.
MailProvider::~MailProvider() { setActive(false); }

QString MailProvider::seenFile(const QString& address) const
{
    // The name depends on the address alone, so boxes with the same address share one list.
    return QDir(QFileInfo(m_settingsFile).absolutePath()).filePath(safeBaseName(address));
}

void MailProvider::setActive(bool on)
{
    if (on) {
        // Switching on twice keeps the running SPBase. The callbacks below are set before start,
        // so they are in place when it begins to call them.
        if (m_base)
            return;
        m_base = std::make_unique<SPBase>(SpKind::Mail, m_settingsFile);
        m_base->onGetEvent = [this](const InterchangeRow& r, bool& accept) { send(r, accept); };
        m_base->onStart = [this] { readSettings(); };
        m_base->onTimer = [this] { poll(); };
        m_busy = false;
        m_base->start();
        return;
    }
    if (!m_base)
        return;
    // Stop comes before reset because the callbacks still use m_base while SPBase is shutting
    // down.
    m_base->stop();
    m_base.reset();
}

void MailProvider::readSettings()
{
    // The time is taken before the file is read. If the file changes in between, the stored time
    // is the older one and the next comparison triggers another read.
    m_settingsTime = QFileInfo(m_settingsFile).lastModified();
    m_base->readingSettings(QStringLiteral("TdmMailer.SPBaseStart"), [this] { m_settings = PlexaroIni(m_settingsFile).mail(); });
}

void MailProvider::poll()
{
    const QString src = QStringLiteral("TdmMailer.SPBaseTimer");
    // A poll entered while another is running returns at once instead of fetching the same mails
    // twice.
    if (m_busy) {
        m_base->log(src, SPBase::Trace, QStringLiteral(" is already processing timer"));
        return;
    }
    m_busy = true;
    // Resets m_busy on every way out, also by exception; left true, it would turn all later polls
    // away until the next activation.
    struct Clear {
        bool& b;
        ~Clear() { b = false; }
    } clear{m_busy};
    // Tests for a different time, not a later one, so putting back an older file is noticed too.
    if (QFileInfo(m_settingsFile).lastModified() != m_settingsTime) {
        m_base->log(QStringLiteral("TdmMailer.CheckIniFileChanges"), SPBase::Info, QStringLiteral("IniFile was changed"));
        readSettings();
    }
    for (const PlexaroMailbox& box : m_settings.mailboxes) {
        if (m_base->stopping())
            break;
        pollAccount(box);
    }
    m_base->log(src, SPBase::Trace, QStringLiteral("ExecutePOP Exit"));
}

// Handles one box in its own connection. Errors are logged and end here, so poll goes on with the
// next box.
void MailProvider::pollAccount(const PlexaroMailbox& box)
{
    const QString src = QStringLiteral("TdmMailer.SPBaseTimer");
    LineSocket sock;
    sock.setWriteTimeout(m_settings.timeOut);
    const int timeout = m_settings.timeOut;
    try {
        // A port text that is no number becomes 0 through toUInt.
        if (!sock.connectTo(box.host, quint16(box.port.toUInt()), QString(), timeout)) {
            m_base->log(src, SPBase::Error,
                        QStringLiteral("Connect failed. Maybe the POP3 Server %1 is down or not responding.").arg(box.host));
            return;
        }
        Pop3Client pop(sock, timeout);
        if (!pop.greeting()) {
            m_base->log(src, SPBase::Error,
                        QStringLiteral("Connect failed. Maybe the POP3 Server %1 is down or not responding.").arg(box.host));
            return;
        }
        m_base->log(src, SPBase::Trace, QStringLiteral("Connected to POP3 Server: %1").arg(box.host));
        if (!pop.login(box.userName, box.password)) {
            m_base->log(src, SPBase::Error, QStringLiteral("Unauthorized Access to Email: %1").arg(box.email));
            pop.quit();
            return;
        }
        m_base->log(src, SPBase::Trace, QStringLiteral("Login Successfully to Email: %1").arg(box.email));
        const int count = pop.stat();
        // A negative count means STAT failed; the throw leads to the catch below, which logs it
        // with the host.
        if (count < 0)
            throw std::runtime_error("STAT failed");
        m_base->log(src, SPBase::Trace, QStringLiteral("SakPOP.Init is OK"));
        // With keep, mails stay on the server and the seen file tells old from new. Without it,
        // store deletes each saved mail and the seen file is neither read nor written.
        const bool keep = !m_settings.deleteOnRetrieve;
        QStringList seenNow;
        QSet<QString> seenBefore;
        if (count > 0 && keep) {
            QFile f(seenFile(box.email));
            // If the file cannot be opened, as on the first poll of a box, seenBefore stays empty
            // and the mails on the server all count as new.
            if (f.open(QIODevice::ReadOnly))
                for (const QByteArray& l : f.readAll().split('\n'))
                    if (!l.trimmed().isEmpty())
                        seenBefore.insert(QString::fromUtf8(l.trimmed()));
        }
        bool complete = true;
        for (int i = 1; i <= count && !m_base->stopping(); ++i) {
            if (!keep) {
                store(pop, i, box);
                continue;
            }
            const QString uid = QString::fromUtf8(pop.uidl(i));
            // Without an id the mail could not be recognised on the next poll, so it is not stored
            // now, and complete keeps the old seen file from being replaced.
            if (uid.isEmpty()) {
                complete = false;
                continue;
            }
            // A known id skips store altogether. A new one is noted only if store succeeded, so a
            // failed mail is tried again on the next poll.
            if (seenBefore.contains(uid) || store(pop, i, box))
                seenNow << uid;
        }
        // seenNow holds only ids met on the server in this pass, so ids of mails gone from there
        // drop out. With a and b in the file and b and c on the server, the new file holds b and c
        // once c is stored.
        if (keep && count > 0 && complete) {
            // Replaced in one step: a crash leaves the old list or the new one.
            QSaveFile f(seenFile(box.email));
            if (f.open(QIODevice::WriteOnly)) {
                f.write(seenNow.join(u'\n').toUtf8() + (seenNow.isEmpty() ? "" : "\n"));
                f.commit();
            }
        }
        pop.quit();
        m_base->log(src, SPBase::Trace, QStringLiteral("Disconnected from POP3 Server"));
    } catch (const std::exception& e) {
        m_base->log(src, SPBase::Error, QStringLiteral("Connect to %1 failed. %2").arg(box.host, QString::fromUtf8(e.what())));
    }
}

// Fetches mail i, saves it and then deletes or answers it. The result says only whether the row
// was saved: pollAccount uses it to note the id, so later failures must not turn it to false.
bool MailProvider::store(Pop3Client& pop, int i, const PlexaroMailbox& box)
{
    const QString src = QStringLiteral("TdmMailer.SaveAndDeleteFrom");
    bool stored = false;
    try {
        m_base->log(src, SPBase::Trace, QStringLiteral("for Email: %1").arg(box.email));
        const auto raw = pop.retr(i);
        if (!raw)
            throw std::runtime_error(QStringLiteral("RETR %1 failed: %2").arg(i).arg(QString::fromUtf8(pop.lastReply())).toStdString());
        const ParsedMail mail = parseMail(*raw);
        const QString charset = messageCharset(mail, *raw);
        m_base->log(QStringLiteral("TdmMailer.GetMessageCharSet"), SPBase::Trace, QStringLiteral("Result=[%1]").arg(charset));
        const QString subject = storedSubject(mail, charset);
        // The raw bytes are saved as received; the parsed mail only supplies the sender, recipient
        // and subject fields.
        const QString id = m_base->saveToDB(mail.from, senderAddress(mail.from), QString(), &*raw, subject, box.email, mail.to, true);
        // The id "-1" stands for a failed save. Nothing is deleted or answered then, so the mail
        // stays on the server.
        if (id == u"-1")
            return false;
        // Set before deleting and answering: if either throws, the mail still counts as stored and
        // is not saved again under keep.
        stored = true;
        if (m_settings.deleteOnRetrieve) {
            if (pop.dele(i)) {
                m_base->log(src, SPBase::Trace, QStringLiteral("DeleteMessage# %1").arg(i));
            } else {
                m_base->log(src, SPBase::Error,
                            QStringLiteral("Error on DeleteMessage# %1: %2").arg(i).arg(QString::fromUtf8(pop.lastReply())));
                // Leaves before respond, so a mail that stays on the server is not answered each
                // time it is fetched.
                return stored;
            }
        }
        if (!box.autoResponse.isEmpty())
            respond(box, mail);
    } catch (const std::exception& e) {
        m_base->log(src, SPBase::Error, QString::fromUtf8(e.what()));
    }
    m_base->log(src, SPBase::Trace, QStringLiteral("SaveToDB Exit"));
    return stored;
}

// Answers a stored mail with the box's template file. Being refused by mayRespond is normal and
// leaves no log line, and a failed send does not change the result of store.
void MailProvider::respond(const PlexaroMailbox& box, const ParsedMail& mail)
{
    const QString src = QStringLiteral("TdmMailer.SaveAndDeleteFrom");
    QString to;
    if (!mayRespond(mail, box.email, &to))
        return;
    m_base->log(src, SPBase::Trace, QStringLiteral("Sending response"));
    QFile f(mapPath(box.autoResponse));
    if (!f.open(QIODevice::ReadOnly)) {
        m_base->log(src, SPBase::Error, QStringLiteral("Cannot read %1").arg(box.autoResponse));
        return;
    }
    const QByteArray text = automaticResponse(f.readAll(), box.email, to, mail.subject);
    m_base->log(src, SPBase::Trace, QStringLiteral("Sending response to %1").arg(to));
    smtpSend(box.email, {to}, text, "TdmMailer.SaveAndDeleteFrom");
}

// Runs one complete SMTP session for respond or send; source only names the caller in the log.
bool MailProvider::smtpSend(const QString& from, const QStringList& to, const QByteArray& data, const char* source)
{
    const QString src = QString::fromLatin1(source);
    // Held until the function returns, so a second sender waits for the whole session, network
    // timeouts included.
    std::lock_guard<std::mutex> g(m_smtp);
    LineSocket sock;
    sock.setWriteTimeout(m_settings.timeOut);
    if (!sock.connectTo(m_settings.hostSmtp, quint16(m_settings.portSmtp.toUInt()), QString(), m_settings.timeOut)) {
        m_base->log(src, SPBase::Error, QStringLiteral("Couldn't connect to SMTP Server: %1").arg(m_settings.hostSmtp));
        return false;
    }
    SmtpClient smtp(sock, m_settings.timeOut, [this](int code, const QString& text) {
        m_base->log(QStringLiteral("TdmMailer.SakSMTPError"), SPBase::Error, QStringLiteral("%1 %2").arg(code).arg(text));
    });
    if (!smtp.open("hubrix")) {
        m_base->log(src, SPBase::Error, QStringLiteral("Couldn't connect to SMTP Server: %1").arg(m_settings.hostSmtp));
        return false;
    }
    m_base->log(src, SPBase::Trace, QStringLiteral("Connected to SMTP Server: %1").arg(m_settings.hostSmtp));
    // The result is kept before quit, so closing the session has no influence on it.
    const bool sent = smtp.send(from, to, data);
    smtp.quit();
    m_base->log(src, SPBase::Trace, QStringLiteral("Disconnected from SMTP Server."));
    return sent;
}

// Decides through accept whether a routed row is finished. It starts as false and becomes true
// when the mail was sent or when the mail or the settings leave nothing to try.
void MailProvider::send(const InterchangeRow& row, bool& accept)
{
    const QString src = QStringLiteral("TdmMailer.SPBaseGetEvent");
    m_base->log(src, SPBase::Trace, QStringLiteral("Enter."));
    accept = false;
    try {
        if (QFileInfo(m_settingsFile).lastModified() != m_settingsTime)
            readSettings();
        const ParsedMail mail = parseMail(row.data);
        if (mail.fromAddresses.isEmpty()) {
            m_base->log(src, SPBase::Error, QStringLiteral("From field in the mail is empty"));
            // Accepted although nothing was sent: the row would lack its sender on another attempt
            // too.
            accept = true;
        } else if (mail.toAddresses.isEmpty()) {
            m_base->log(src, SPBase::Error, QStringLiteral("SendTo field in the mail is empty"));
            accept = true;
        } else if (m_settings.hostSmtp.trimmed().isEmpty()) {
            m_base->log(src, SPBase::Error, QStringLiteral("SMTP host configured incorrectly"));
            accept = true;
        } else {
            m_base->log(src, SPBase::Trace, QStringLiteral("SakMsg.ParseMsg is successfully."));
            // Taken for some recipients counts as sent: a retry would deliver twice.
            accept = smtpSend(mail.fromAddresses.first(), mail.toAddresses, row.data, "TdmMailer.SPBaseGetEvent");
            if (accept)
                m_base->log(src, SPBase::Trace, QStringLiteral("SakMsg.SendTheMessage is successfully."));
        }
    } catch (const std::exception& e) {
        accept = false;
        m_base->log(src, SPBase::Error, QString::fromUtf8(e.what()));
    }
    m_base->log(src, SPBase::Trace, QStringLiteral("Exit."));
}

} // namespace qav
