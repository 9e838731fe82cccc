#pragma once
// The fax server behind "FaxServer.FaxServer": a spool folder. Connect("") opens the folder
// ([FAX] SpoolFolder, default the program folder + "FaxSpool") or fails; each sent document
// becomes <job>.tif (the page file's bytes) and <job>.ini (its properties as key=value),
// each written beside its name and renamed into place, the .ini last.
#include <QObject>
#include <QString>

namespace qav {

class FaxSpoolDocument : public QObject {
    Q_OBJECT
    Q_PROPERTY(int DiscountSend MEMBER m_discountSend)
    Q_PROPERTY(int SendCoverpage MEMBER m_sendCoverpage)
    Q_PROPERTY(QString DisplayName MEMBER m_displayName)
    Q_PROPERTY(QString SenderName MEMBER m_senderName)
    Q_PROPERTY(QString SenderFax MEMBER m_senderFax)
    Q_PROPERTY(QString RecipientName MEMBER m_recipientName)
    Q_PROPERTY(QString FaxNumber MEMBER m_faxNumber)
    Q_PROPERTY(QString CoverpageSubject MEMBER m_coverpageSubject)
public:
    FaxSpoolDocument(const QString& spool, const QString& file, const QString& serverProperties, QObject* parent);
    // Spools the job; its name. Throws when the files cannot be written.
    Q_INVOKABLE QString Send();

private:
    QString m_spool, m_file, m_serverProperties;
    int m_discountSend = 0, m_sendCoverpage = 0;
    QString m_displayName, m_senderName, m_senderFax, m_recipientName, m_faxNumber, m_coverpageSubject;
};

class FaxSpoolServer : public QObject {
    Q_OBJECT
    Q_PROPERTY(int ArchiveOutboundFaxes MEMBER m_archive)
    Q_PROPERTY(int Branding MEMBER m_branding)
    Q_PROPERTY(int DirtyDays MEMBER m_dirtyDays)
    Q_PROPERTY(int Retries MEMBER m_retries)
    Q_PROPERTY(int RetryDelay MEMBER m_retryDelay)
    Q_PROPERTY(int ServerCoverpage MEMBER m_serverCoverpage)
    // Where the spool is; empty: [FAX] SpoolFolder of the program folder's Plexaro.ini.
    Q_PROPERTY(QString SpoolFolder MEMBER m_spoolFolder)
public:
    using QObject::QObject;
    // Opens the spool (created when missing); throws when it cannot be made or written.
    Q_INVOKABLE void Connect(const QString& serverName);
    Q_INVOKABLE void Disconnect();
    // A new document for a page file; owned by the server until released.
    Q_INVOKABLE QObject* CreateDocument(const QString& fileName);

    QString folder() const { return m_folder; }

private:
    int m_archive = 0, m_branding = 1, m_dirtyDays = 1, m_retries = 3, m_retryDelay = 10, m_serverCoverpage = 0;
    QString m_spoolFolder, m_folder;
};

// Registers "FaxServer.FaxServer" and "FaxTiff.FaxTiff"; idempotent.
void registerFaxSpool();

} // namespace qav
