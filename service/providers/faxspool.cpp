/*
 * Implements the fax server as a folder: sending a document leaves a TIFF and an .ini description
 * there for a reader to pick up. The server must be connected before it creates documents, since
 * connecting settles the folder. Each document gets that folder and a text copy of the server's
 * settings, and touches the disk only when sent. Failures are thrown as AutomationError.
 */
#include "service/providers/faxspool.h"

#include "core/automation.h"
#include "core/paths.h"
#include "core/plexaroini.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <atomic>
#include <mutex>

namespace qav {

namespace {

// Written beside the final name and renamed into place, so a reader of the spool never sees
// half a file.
void writeReplacing(const QString& name, const QByteArray& bytes)
{
    QSaveFile f(name);
    // Without a successful commit() QSaveFile discards its temporary file, so a failure in any of
    // the three steps leaves the final name untouched.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw AutomationError(QStringLiteral("Cannot write \"%1\" (%2)").arg(name, f.errorString()));
}

// A line break inside a value would begin a new line in the .ini and could pass for another key.
// Each break character becomes one blank, so CR LF gives two.
QString oneLine(const QString& s)
{
    QString out = s;
    out.replace(u'\r', u' ').replace(u'\n', u' ');
    return out;
}

// Keeps job names apart when several are made within the same millisecond of one process.
std::atomic<int> g_jobs{0};

} // namespace

FaxSpoolDocument::FaxSpoolDocument(const QString& spool, const QString& file, const QString& serverProperties, QObject* parent)
    : QObject(parent), m_spool(spool), m_file(file), m_serverProperties(serverProperties)
{
}

// The whole page is read before anything is written, so an unreadable page leaves no trace in the
// spool.
QString FaxSpoolDocument::Send()
{
    QFile page(m_file);
    if (!page.open(QIODevice::ReadOnly))
        throw AutomationError(QStringLiteral("Cannot read \"%1\" (%2)").arg(m_file, page.errorString()));
    const QByteArray tiff = page.readAll();
    // UTC time to the millisecond, process id and counter: the first job of process 4321 ends in
    // "-4321-1".
    const QString job = QStringLiteral("job%1-%2-%3")
                            .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddhhmmsszzz")))
                            .arg(QCoreApplication::applicationPid())
                            .arg(++g_jobs);
    const QDir dir(m_spool);
    writeReplacing(dir.filePath(job + QStringLiteral(".tif")), tiff);
    QString ini = QStringLiteral("[Job]\n");
    const struct {
        const char* key;
        QString value;
    } props[] = {{"DisplayName", m_displayName},     {"SenderName", m_senderName},
                 {"SenderFax", m_senderFax},         {"RecipientName", m_recipientName},
                 {"FaxNumber", m_faxNumber},         {"CoverpageSubject", m_coverpageSubject},
                 {"DiscountSend", QString::number(m_discountSend)}, {"SendCoverpage", QString::number(m_sendCoverpage)},
                 {"Document", job + QStringLiteral(".tif")}};
    for (const auto& p : props)
        ini += QLatin1String(p.key) + u'=' + oneLine(p.value) + u'\n';
    // This text opens its own [Server] section, so it must follow the [Job] keys; put earlier, it
    // would draw them into that section.
    ini += m_serverProperties;
    // Written last, so whoever waits for the .ini finds the .tif already complete.
    writeReplacing(dir.filePath(job + QStringLiteral(".ini")), ini.toUtf8());
    return job;
}

// A SpoolFolder set on the object wins over the settings file. m_folder is assigned only after all
// checks pass.
void FaxSpoolServer::Connect(const QString&)
{
    QString folder = m_spoolFolder;
    if (folder.isEmpty())
        folder = PlexaroIni().fax().spoolFolder;
    folder = mapPath(folder);
    const QFileInfo fi(folder);
    // mkpath() also succeeds for a folder that exists. QFileInfo asks the disk on first use, which
    // is after mkpath(), so a folder just created is seen.
    if (!QDir().mkpath(folder) || !fi.isDir() || !fi.isWritable())
        throw AutomationError(QStringLiteral("The fax spool folder \"%1\" cannot be opened").arg(folder));
    m_folder = QDir(folder).absolutePath();
}

// An empty folder is the unconnected state that CreateDocument() refuses.
void FaxSpoolServer::Disconnect() { m_folder.clear(); }

QObject* FaxSpoolServer::CreateDocument(const QString& fileName)
{
    if (m_folder.isEmpty())
        throw AutomationError(QStringLiteral("The fax server is not connected"));
    // The settings are copied as they are now; changing a server property later does not alter
    // documents already created.
    const QString server = QStringLiteral("[Server]\nArchiveOutboundFaxes=%1\nBranding=%2\nDirtyDays=%3\nRetries=%4\n"
                                          "RetryDelay=%5\nServerCoverpage=%6\n")
                               .arg(m_archive).arg(m_branding).arg(m_dirtyDays).arg(m_retries).arg(m_retryDelay)
                               .arg(m_serverCoverpage);
    return new FaxSpoolDocument(m_folder, fileName, server, this);
}

void registerFaxSpool()
{
    static std::once_flag once;
    std::call_once(once, [] {
        registerAutomationClass(QStringLiteral("FaxServer.FaxServer"), [] { return std::make_unique<FaxSpoolServer>(); });
        registerAutomationClass(QStringLiteral("FaxTiff.FaxTiff"), [] { return std::make_unique<QObject>(); });
    });
}

} // namespace qav
