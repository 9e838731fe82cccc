/*
 * Carries faxes both ways between a folder of TIFF files, the rows handled by the base object, and
 * a fax server object reached through automation calls. Switching on connects the server first,
 * then creates the base and hooks its start, timer and row callbacks to readSettings(), scan() and
 * send(). A timer tick stores waiting files as rows and deletes them; a routed row is written to a
 * temporary TIFF, handed to the server and accepted once the server's Send returns. Both
 * directions first compare the settings file's time and reread the settings when it differs.
 */
#include "service/providers/faxprovider.h"

#include "core/automation.h"
#include "core/paths.h"
#include "service/providers/faxspool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qav {

// Turns a folder setting into a prefix a file name can be appended to. Before mapping, "D" becomes
// "D:\", "C:\in" becomes "C:\in\", and "D:" or a name ending in a slash stays as it is.
QString normalizeFaxFolder(const QString& folder)
{
    QString f = folder.trimmed();
    if (f.isEmpty())
        return QString();
    if (f.size() == 1 && f[0].isLetter())
        f += QStringLiteral(":\\");
    else if (!f.endsWith(u':') && !f.endsWith(u'\\') && !f.endsWith(u'/'))
        f += u'\\';
    QString mapped = mapPath(f);
    // send() appends the file name with no separator of its own, so the closing slash must be
    // there whatever mapPath() returns.
    if (!mapped.endsWith(u'/'))
        mapped += u'/';
    return mapped;
}

FaxProvider::FaxProvider(const QString& settingsFile) : m_settingsFile(settingsFile) {}

FaxProvider::~FaxProvider()
{
    // An exception leaving a destructor ends the program, so whatever shutting down throws is
    // dropped here.
    try {
        setActive(false);
    } catch (...) {
    }
}

QString FaxProvider::faxFolder() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_faxFolder;
}

QString FaxProvider::tmpFolder() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_tmpFolder;
}

// A set m_base marks the active state, so switching on twice does nothing and switching off twice
// finds nothing left to release. The new server stays in a local variable until it is connected
// and the TIFF object exists; a throw before that leaves the provider inactive.
void FaxProvider::setActive(bool on)
{
    if (on) {
        if (m_base)
            return;
        registerFaxSpool();
        // Failures here reach the caller: the console reports them.
        std::unique_ptr<QObject> server = createAutomationObject(QStringLiteral("FaxServer.FaxServer"));
        // The property is optional, so a server class without it can be used too. It has to be set
        // before Connect, which is where the spool server reads it.
        if (automationHasProperty(server.get(), QStringLiteral("SpoolFolder")))
            automationSet(server.get(), QStringLiteral("SpoolFolder"), PlexaroIni(m_settingsFile).fax().spoolFolder);
        automationCall(server.get(), QStringLiteral("Connect"), {QString()});
        m_tiff = createAutomationObject(QStringLiteral("FaxTiff.FaxTiff"));
        m_server = std::move(server);
        m_base = std::make_unique<SPBase>(SpKind::Fax, m_settingsFile);
        // The callbacks use m_server and m_base, so both are in place before they are hooked up,
        // and start() comes last.
        m_base->onGetEvent = [this](const InterchangeRow& r, bool& accept) { send(r, accept); };
        m_base->onStart = [this] { readSettings(); };
        m_base->onTimer = [this] { scan(); };
        m_busy = false;
        m_base->start();
        return;
    }
    // The base goes before the server, because its callbacks call into m_server.
    if (m_base) {
        m_base->stop();
        m_base.reset();
    }
    m_tiff.reset();
    if (m_server) {
        // A failing Disconnect must not keep the server object from being released.
        try {
            automationCall(m_server.get(), QStringLiteral("Disconnect"));
        } catch (...) {
        }
        m_server.reset();
    }
}

void FaxProvider::readSettings()
{
    // The time is taken before the file is read. If the file is saved in between, the next check
    // sees a different time and reads it again.
    m_settingsTime = QFileInfo(m_settingsFile).lastModified();
    m_base->readingSettings(QStringLiteral("TdmFaxer.SPBaseStart"), [this] {
        const PlexaroFax f = PlexaroIni(m_settingsFile).fax();
        automationSet(m_server.get(), QStringLiteral("ArchiveOutboundFaxes"), f.archiveOutboundFaxes);
        automationSet(m_server.get(), QStringLiteral("Branding"), f.branding);
        automationSet(m_server.get(), QStringLiteral("DirtyDays"), f.dirtyDays);
        automationSet(m_server.get(), QStringLiteral("Retries"), f.retries);
        automationSet(m_server.get(), QStringLiteral("RetryDelay"), f.retryDelay);
        automationSet(m_server.get(), QStringLiteral("ServerCoverpage"), 0);
        // The lock covers just the two folder names; faxFolder() and tmpFolder() copy them out
        // under the same lock.
        std::lock_guard<std::mutex> g(m_lock);
        m_faxFolder = normalizeFaxFolder(f.faxFolder);
        m_tmpFolder = normalizeFaxFolder(f.tmpFolder);
    });
}

void FaxProvider::checkSettingsChanged()
{
    // Any difference counts, not just a later time, so putting back an older settings file is
    // noticed as well.
    if (QFileInfo(m_settingsFile).lastModified() != m_settingsTime) {
        m_base->log(QStringLiteral("TdmFaxer.CheckIniFileChanges"), SPBase::Info, QStringLiteral("IniFile was changed"));
        readSettings();
    }
}

void FaxProvider::scan()
{
    const QString src = QStringLiteral("TdmFaxer.SPBaseTimer");
    // A call that comes while a scan is still running returns at once, so the same file is not
    // picked up by both.
    if (m_busy)
        return;
    m_busy = true;
    // Clears the flag on every way out, early returns and exceptions included. If it stayed set,
    // later scans would do nothing.
    struct Clear {
        bool& b;
        ~Clear() { b = false; }
    } clear{m_busy};
    checkSettingsChanged();
    const QString folder = faxFolder();
    if (folder.isEmpty())
        return;
    m_base->log(src, SPBase::Trace, QString());
    // Regular files only: links and folders named like faxes are left alone.
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("*.tif*")}, QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
    if (files.isEmpty()) {
        m_base->log(src, SPBase::Trace, QStringLiteral("Exit"));
        return;
    }
    m_base->log(src, SPBase::Trace, QStringLiteral("FindFirst is OK"));
    const QString store = QStringLiteral("TdmFaxer.SaveAndDeleteFrom");
    for (const QFileInfo& fi : files) {
        // Stopping is looked at between files, so a file already begun is stored and deleted
        // before the loop ends.
        if (m_base->stopping())
            break;
        const QString path = fi.absoluteFilePath();
        // Size and time are part of the stamp, so a new fax under the name of an undeletable one
        // gets another stamp and is still stored.
        const QString stamp = path + u'|' + QString::number(fi.size()) + u'|' + QString::number(fi.lastModified().toMSecsSinceEpoch());
        if (m_storedUndeleted.contains(stamp))
            continue;
        // Each file has its own try: one that cannot be read or stored is logged and stays in the
        // folder for the next scan, and the rest still get their turn.
        try {
            m_base->log(store, SPBase::Trace, QStringLiteral("for file: %1").arg(path));
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                throw std::runtime_error(f.errorString().toStdString());
            const QByteArray bytes = f.readAll();
            f.close();
            const QString id = m_base->saveToDB(QString(), QString(), QString(), &bytes, QString(), QString(), QString(), true);
            // The file is deleted only after the row is stored. With "-1" it stays where it is and
            // is tried again.
            if (id != u"-1") {
                const bool removed = removeFile ? removeFile(path) : QFile::remove(path);
                if (removed) {
                    m_base->log(store, SPBase::Trace, QStringLiteral("Delete File"));
                } else {
                    m_base->log(store, SPBase::Error, QStringLiteral("Can't delete File \"%1\"").arg(path));
                    // Without this entry a file that cannot be deleted would be stored again at
                    // each timer tick.
                    m_storedUndeleted.insert(stamp);
                }
            }
        } catch (const std::exception& e) {
            m_base->log(store, SPBase::Error, QStringLiteral("Error on File %1 %2").arg(path, QString::fromUtf8(e.what())));
        }
        m_base->log(store, SPBase::Trace, QStringLiteral("SaveToDB Exit"));
    }
    m_base->log(src, SPBase::Trace, QStringLiteral("Exit"));
}

// The row counts as accepted only if every step up to the server's Send succeeds; a standard
// exception on the way is logged and leaves accept false.
void FaxProvider::send(const InterchangeRow& row, bool& accept)
{
    const QString src = QStringLiteral("TdmFaxer.SPBaseGetEvent");
    accept = false;
    QObject* doc = nullptr;
    try {
        checkSettingsChanged();
        QString tmp = tmpFolder();
        if (tmp.isEmpty())
            tmp = privateTempDir() + u'/';
        const QString file = tmp + safeBaseName(QStringLiteral("Fax") + row.interchangeId + QStringLiteral(".tif"));
        {
            QFile f(file);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(row.data) != row.data.size())
                throw std::runtime_error(QStringLiteral("Cannot write \"%1\"").arg(file).toStdString());
        }
        m_base->log(src, SPBase::Trace,
                    QStringLiteral("SaveToFile OK. BlobSize = %1, FileSize=%2").arg(row.data.size()).arg(QFileInfo(file).size()));
        doc = automationCall(m_server.get(), QStringLiteral("CreateDocument"), {file}).value<QObject*>();
        if (!doc)
            throw std::runtime_error("CreateDocument returned nothing");
        m_base->log(src, SPBase::Trace, QStringLiteral("CreateFaxDocument OK."));
        m_base->log(src, SPBase::Trace, QStringLiteral("DiscountSend:=0"));
        automationSet(doc, QStringLiteral("DiscountSend"), 0);
        m_base->log(src, SPBase::Trace, QStringLiteral("SendCoverpage:=0"));
        automationSet(doc, QStringLiteral("SendCoverpage"), 0);
        const struct {
            const char* name;
            QString value;
        } props[] = {{"DisplayName", QStringLiteral("Fax # ") + row.interchangeId},
                     {"SenderName", row.fromPerson},
                     {"SenderFax", row.fromDevice},
                     {"RecipientName", row.toPerson},
                     {"FaxNumber", row.toDevice},
                     {"CoverpageSubject", row.subject}};
        for (const auto& p : props) {
            const QString name = QLatin1String(p.name);
            m_base->log(src, SPBase::Trace,
                        name + (name == u"DisplayName" ? QStringLiteral(" := ") : QStringLiteral(":=")) + u'"' + p.value + u'"');
            automationSet(doc, name, p.value);
        }
        m_base->log(src, SPBase::Trace, QStringLiteral("Sending FAX."));
        automationCall(doc, QStringLiteral("Send"));
        m_base->log(src, SPBase::Trace, QStringLiteral("FAX sent OK."));
        // The spool document opens the page file only inside Send, so the file has to exist until
        // that call has returned.
        QFile::remove(file);
        m_base->log(src, SPBase::Trace, QStringLiteral("File Deleted OK."));
        accept = true;
        m_base->log(src, SPBase::Trace, QStringLiteral("SendFax OK."));
    } catch (const std::exception& e) {
        accept = false;
        m_base->log(src, SPBase::Error, QString::fromUtf8(e.what()));
    }
    // Reached after success and failure alike; deleting null does nothing. A document whose parent
    // is the server is taken off the server's child list by its own destructor.
    delete doc;
}

} // namespace qav
