#pragma once
// Mail: POP3 mailboxes polled on the provider's timer, each new mail stored as an IN row of
// act type MAIL and announced (optionally answered by an automatic response); routed OUT
// mails sent over SMTP exactly as the client composed them.
#include "core/plexaroini.h"
#include "service/providers/provider.h"
#include "service/providers/spbase.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <mutex>

namespace qav {

class Pop3Client;
struct ParsedMail;

class MailProvider : public ServiceProvider {
public:
    explicit MailProvider(const QString& settingsFile);
    ~MailProvider() override;

    void setActive(bool on) override;
    bool active() const override { return m_base != nullptr; }
    SPBase* base() { return m_base.get(); }

    void poll();
    void send(const InterchangeRow& row, bool& accept);

    // The file of a mailbox's seen ids: its address as a safe name in the program folder.
    QString seenFile(const QString& address) const;

private:
    void readSettings();
    void pollAccount(const PlexaroMailbox& box);
    bool store(Pop3Client& pop, int i, const PlexaroMailbox& box);
    void respond(const PlexaroMailbox& box, const ParsedMail& mail);
    bool smtpSend(const QString& from, const QStringList& to, const QByteArray& data, const char* source);

    QString m_settingsFile;
    std::unique_ptr<SPBase> m_base;
    PlexaroMail m_settings;
    QDateTime m_settingsTime;
    bool m_busy = false;
    std::mutex m_smtp;
};

// The automatic response for a received mail: the file's text with %from% (the box's
// address), %to% (the one address answered) and %subject% ("Re: " + the subject) replaced
// without regard to case; line breaks inside the values become blanks.
QByteArray automaticResponse(const QByteArray& templ, const QString& boxAddress, const QString& toAddress,
                             const QString& subject);

// Whether a received mail may be answered: not automatic mail (Auto-Submitted other than
// "no"), not from the box's own address, and with an address to answer.
bool mayRespond(const ParsedMail& mail, const QString& boxAddress, QString* answerTo);

} // namespace qav
