#pragma once
// A program folder for a real hubrix process: a SQLite database with the service's schema
// and the given rows, and a Hubrix.ini on free loopback ports with discovery bound to
// 127.0.0.1. Tests add the settings of their own.
#include "core/inifile.h"
#include "service/db/dbadapter.h"
#include "service/schema/serviceschema.h"

#include <QDir>
#include <QHostAddress>
#include <QTcpServer>
#include <QUdpSocket>

namespace qav::testing {

struct HubrixFolder {
    quint16 tcpPort = 0;
    quint16 udpPort = 0;
};

inline HubrixFolder prepareHubrixFolder(const QString& dir, const QString& serverName, const QStringList& rows)
{
    HubrixFolder f;
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    f.udpPort = probe.localPort();
    probe.close();
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    f.tcpPort = s.serverPort();
    s.close();
    const QString conn = "Provider=SQLite;Data Source=" + QDir(dir).filePath("hubrix.db");
    auto db = createServiceDbConnection();
    db->open(conn);
    db->execScript(serviceSchemaStatements(ServiceSchema::Main, SchemaEngine::SQLite));
    db->execScript(serviceSchemaStatements(ServiceSchema::Security, SchemaEngine::SQLite));
    db->execScript(rows);
    IniFile ini(QDir(dir).filePath("Hubrix.ini"));
    ini.writeString("Database", "ServerName", conn);
    ini.writeString("Database", "DriverName", "ACCESS");
    ini.writeString("Security", "ServerName", conn);
    ini.writeInteger("Main", "ListenPort", f.tcpPort);
    ini.writeInteger("Main", "LogDetailLevel", 0);
    ini.writeString("Main", "ServerName", serverName);
    ini.writeString("Discovery", "Address", "127.0.0.1");
    ini.writeInteger("Discovery", "Port", f.udpPort);
    return f;
}

} // namespace qav::testing
