#include "service/hubrixservice.h"

#include "core/inifile.h"
#include "core/paths.h"
#include "service/discovery.h"

#include <QDir>
#include <QHostAddress>
#include <QHostInfo>
#include <QProcess>

namespace qav {

bool launchClientProgram(const QString& programName, const QString& programPath, const QString& parameters)
{
    if (programName.trimmed().isEmpty())
        return false;
    QString path = programPath;
    while (path.endsWith(u'\\') || path.endsWith(u'/'))
        path.chop(1);
    const QString dir = path.isEmpty() ? QString() : mapPath(path, "Hubrix.ini");
    const QString program = dir.isEmpty() ? programName : QDir(dir).filePath(programName);
    return QProcess::startDetached(program, QProcess::splitCommand(parameters), dir);
}

struct HubrixService::Parts {
    Options options;
    std::unique_ptr<DiscoveryServer> discovery;
    QString serverName;
};

HubrixService::HubrixService(QObject* parent) : QObject(parent), m(std::make_unique<Parts>()) {}

HubrixService::~HubrixService() { stop(); }

QString HubrixService::runningText() const { return QStringLiteral("Hubrix is Running"); }

quint16 HubrixService::discoveryPort() const { return m->discovery ? m->discovery->port() : 0; }

bool HubrixService::start(const Options& options, QString* error)
{
    stop();
    m->options = options;
    const QString iniName = QDir(options.programFolder).filePath("Hubrix.ini");
    if (!QFile::exists(iniName)) {
        if (error)
            *error = QStringLiteral("Error reading ini file %1 (File does not exist)").arg(iniName);
        return false;
    }
    const IniFile ini(iniName);
    m->serverName = ini.readString("Main", "ServerName");
    if (m->serverName.isEmpty()) {
        const QString host = QHostInfo::localHostName();
        m->serverName = host.isEmpty() ? QStringLiteral("Unnamed Hubrix") : host + QStringLiteral("'s Hubrix");
    }

    m->discovery = std::make_unique<DiscoveryServer>();
    m->discovery->setServerName([this] { return m->serverName; });
    const QHostAddress addr(ini.readString("Discovery", "Address", "0.0.0.0"));
    const int port = ini.readInteger("Discovery", "Port", DiscoveryServer::DefaultPort);
    QString udpError;
    switch (m->discovery->start(addr.isNull() ? QHostAddress(QHostAddress::AnyIPv4) : addr, quint16(port), &udpError)) {
    case DiscoveryServer::StartResult::Ok:
        break;
    case DiscoveryServer::StartResult::PortInUse:
        // Runs on without discovery.
        m->discovery.reset();
        break;
    case DiscoveryServer::StartResult::Error:
        m->discovery.reset();
        if (error)
            *error = QStringLiteral("UDP Error (%1)").arg(udpError);
        return false;
    }
    m_running = true;
    return true;
}

void HubrixService::stop()
{
    if (!m_running)
        return;
    m_running = false;
    m->discovery.reset();
}

} // namespace qav
