/*
 * Builds a complete service in a temporary folder and talks to it as an employee would. prepare
 * creates the databases and both settings files, start then runs the service on that folder, and
 * UserClient logs in over a local socket. The parts fit together through shared values: the ports,
 * the password "pw" and workplace 1 appear in the seed rows, the settings and the login line.
 * query and setData open connections of their own, so they work beside the running service.
 */
#pragma once
// A real service with its providers in this process: a program folder with Hubrix.ini and
// Plexaro.ini, the service databases seeded on SQLite (ACCESS) or PostgreSQL (ORACLE, MSSQL),
// an employee EMP and the service accounts MAIL, SCHEDULE, FAX and WEB on workplace 1.
#include "core/inifile.h"
#include "core/net/linesocket.h"
#include "core/plexaroini.h"
#include "service/db/dbadapter.h"
#include "service/hubrixservice.h"
#include "service/records.h"
#include "service/schema/serviceschema.h"
#include "support/mailservers.h"
#include "support/pgserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>

namespace qav::testing {

// Waits (events handled) until cond holds or ms pass.
inline bool waitFor(const std::function<bool()>& cond, int ms = 20000)
{
    // The condition is tested before the clock, so one that already holds succeeds even with ms at
    // 0. It is called repeatedly and should have no side effects. Events are handled between tests
    // because objects living in this thread make no progress otherwise.
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

struct LabConfig {
    QString driver = QStringLiteral("ACCESS"); // ACCESS on SQLite; ORACLE or MSSQL on PostgreSQL
    bool mail = false, schedule = false, fax = false, web = false;
};

class ProviderLab {
public:
    // Declared first and so destroyed last, after the service and the database object that may
    // still use files in it.
    QTemporaryDir dir;
    // Stays null when the driver is ACCESS.
    std::unique_ptr<qav::test::PgDatabase> pg;
    QString mainConn, secConn, skip;
    quint16 servicePort = 0, webPort = 0;
    std::unique_ptr<HubrixService> service;

    bool postgres(const LabConfig& c) const { return c.driver != QLatin1String("ACCESS"); }
    QString plexaro() const { return dir.filePath(QString::fromLatin1(PlexaroIniName)); }

    // Creates the databases and both settings files; false with skip set when PostgreSQL is missing.
    bool prepare(const LabConfig& c)
    {
        // The database check comes first, so when PostgreSQL is missing the method returns before
        // any settings file is written.
        SchemaEngine engine = SchemaEngine::SQLite;
        if (postgres(c)) {
            pg = std::make_unique<qav::test::PgDatabase>();
            if (!pg->ok()) {
                skip = pg->skipReason();
                return false;
            }
            engine = SchemaEngine::PostgreSQL;
            // Both schemas go into one PostgreSQL database, whereas SQLite gets a file for each.
            // Rows for the security tables must still be sent through secConn to work in both
            // cases.
            mainConn = secConn = pg->adoConnectionString();
        } else {
            mainConn = QStringLiteral("Provider=SQLite;Data Source=") + dir.filePath(QStringLiteral("Main DB.db"));
            secConn = QStringLiteral("Provider=SQLite;Data Source=") + dir.filePath(QStringLiteral("security.db"));
        }
        auto main = createServiceDbConnection();
        main->open(mainConn);
        main->execScript(serviceSchemaStatements(ServiceSchema::Main, engine));
        auto sec = createServiceDbConnection();
        sec->open(secConn);
        sec->execScript(serviceSchemaStatements(ServiceSchema::Security, engine));
        QStringList seed{
            "INSERT INTO CONNECTIONS (VIRT_CONNECT, USER_NAME, PASSWORD, HOST_STRING, DATABASE_TYPE) VALUES (1, 'u', '', 'x', 'ACCESS')",
            "INSERT INTO ARMS (ARM_ID, ARM_NAME, APP_NAME, ARM_DESCR, VIRT_CONNECT) VALUES (1, 'Desk', 'qav', 'Desk', 1)",
        };
        const struct {
            int id;
            const char* name;
            const char* type;
        } users[] = {{1, "EMP", "EMPLOYEE"}, {9001, "MAIL", "SERVICE"}, {9002, "SCHEDULE", "SERVICE"},
                     {9003, "FAX", "SERVICE"}, {9004, "WEB", "SERVICE"}};
        // Each account gets two rows: the user itself and its link to workplace 1, without which
        // the login line naming that workplace would have nothing to match. MAIL, for example,
        // becomes user 9001 linked to ARM_ID 1.
        for (const auto& u : users) {
            seed << QStringLiteral("INSERT INTO GROUPS_USERS (GRUS_ID, NAME, PASSWORD, TYPE_ID, DESCR) VALUES (%1, '%2', '%3', '%4', '')")
                        .arg(u.id)
                        .arg(QLatin1String(u.name), scramblePassword(QStringLiteral("pw")), QLatin1String(u.type));
            seed << QStringLiteral("INSERT INTO CROSS_ARMS_GROUPS_USERS (ARM_ID, GRUS_ID) VALUES (1, %1)").arg(u.id);
        }
        sec->execScript(seed);

        // The ports are chosen before the files are written, because servicePort goes into both:
        // as the listening port in one and as the port to connect to in the other.
        servicePort = qav::test::freeLoopbackPort();
        webPort = qav::test::freeLoopbackPort();
        IniFile h(dir.filePath(QStringLiteral("Hubrix.ini")));
        h.writeString("Database", "ServerName", mainConn);
        h.writeString("Database", "DriverName", c.driver);
        h.writeString("Database", "UserName", "dbuser");
        h.writeString("Database", "Password", "DbSecret77");
        h.writeString("Security", "ServerName", secConn);
        h.writeString("Security", "DriverName", c.driver);
        h.writeString("Main", "ServerName", "Provider Lab");
        h.writeInteger("Main", "ListenPort", servicePort);
        h.writeInteger("Main", "LogDetailLevel", 5);
        h.writeInteger("Main", "MessageScanTimer", 50);
        h.writeInteger("Main", "ServiceDelay", 10);
        h.writeInteger("Main", "NoResponseTimeout", 600);
        h.writeInteger("Main", "PingInterval", 60);
        // These four switches come from the LabConfig, all off by default, so a test turns on just
        // the providers it needs.
        h.writeBool("Main", "Mail", c.mail);
        h.writeBool("Main", "Schedule", c.schedule);
        h.writeBool("Main", "Fax", c.fax);
        h.writeBool("Main", "Web", c.web);
        h.writeString("Discovery", "Address", "127.0.0.1");
        h.writeInteger("Discovery", "Port", 0);

        PlexaroIni p(plexaro());
        IniFile& ini = p.ini();
        ini.writeString("Hubrix", "Host", "127.0.0.1");
        ini.writeInteger("Hubrix", "Port", servicePort);
        ini.writeInteger("Hubrix", "TimeOut", 3000);
        ini.writeInteger("Hubrix", "LoopDelay", 300);
        // All four sections are written whatever the switches say. User name and password have to
        // agree with the seeded accounts, since the section name doubles as the login name.
        for (const char* s : {"MAIL", "SCHEDULE", "FAX", "WEB"}) {
            ini.writeString(s, "HBUser", s);
            p.writeSecret(s, "HBPassword", "pw");
            ini.writeInteger(s, "LogDetailLevel", 5);
            ini.writeInteger(s, "TimerInterval", 500);
        }
        ini.writeInteger("WEB", "Port", webPort);
        ini.writeInteger("WEB", "TIMEOUT", 2);
        return true;
    }

    // Call prepare first and only go on if it returned true, as the service reads its settings
    // from this folder. The error text is optional.
    bool start(QString* error = nullptr)
    {
        service = std::make_unique<HubrixService>();
        HubrixService::Options o;
        o.programFolder = dir.path();
        return service->start(o, error);
    }

    // A statement on the main database; for a select the first column of every row.
    QStringList query(const QString& sql)
    {
        auto c = createServiceDbConnection();
        c->open(mainConn);
        auto q = c->createQuery();
        q->setSql(sql);
        QStringList out;
        // Only a statement starting with "select", in any case and after leading blanks, returns
        // rows. Anything else is executed and gives an empty list.
        if (sql.trimmed().startsWith(QLatin1String("select"), Qt::CaseInsensitive)) {
            q->open();
            for (; !q->eof(); q->next())
                out << q->value(0).toString();
        } else {
            q->execSql();
        }
        return out;
    }

    // Sets the DATA of an interchange row (bound, as the client writes it).
    void setData(int interchangeId, const QByteArray& data)
    {
        auto c = createServiceDbConnection();
        c->open(mainConn);
        auto q = c->createQuery();
        q->setSql(QStringLiteral("update qavor_interchange set data = :data where interchange_id = :id"));
        // The bytes are passed as a parameter, so quotes or zero bytes in them cannot break the
        // statement.
        q->setParam(QStringLiteral("data"), data);
        q->setParam(QStringLiteral("id"), interchangeId);
        q->execSql();
    }

    QByteArray providerLog(const char* kind) const
    {
        // The date is that of the call. For kind MAIL the file is Logs/SPMAIL_ followed by year,
        // month and day. A log that cannot be opened reads as empty, so a test can poll this
        // before the provider has written anything.
        QFile f(dir.filePath(QStringLiteral("Logs/SP%1_%2.log").arg(QLatin1String(kind), QDate::currentDate().toString("yyyyMMdd"))));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

    ~ProviderLab()
    {
        // The service is stopped while the folder and the databases still exist. It is null if
        // start was never called.
        if (service)
            service->stop();
    }
};

// A logged-in employee at workplace 1, free for routed events.
class UserClient {
public:
    LineSocket sock;
    bool login(quint16 port, const char* user = "EMP")
    {
        if (!sock.connectTo(QStringLiteral("127.0.0.1"), port))
            return false;
        // The line carries user, password and workplace, which must match the seeded rows. Only
        // after the OK does the client report itself free, which makes it a target for routed
        // events.
        sock.writeLine(QByteArray("HELLO ") + user + " pw 1");
        // A loaded machine can hold the service's login writes for seconds.
        const LineRead r = sock.readLine(30000, 4096);
        if (r.line != "OK")
            return false;
        sock.writeLine("STATUS FREE");
        return true;
    }
    // Reads lines until one starts with "EVENT "; answers it OK and gives the id.
    QString nextEvent(int ms = 20000)
    {
        QElapsedTimer t;
        t.start();
        // Reads in slices of 200 ms so that the total limit is checked between lines. Lines that
        // are neither an event nor a PING are dropped.
        while (t.elapsed() < ms) {
            const LineRead r = sock.readLine(200, 4096);
            // A closed connection ends the wait only when nothing was read with it; a last line
            // received before the close is still handled. An empty result therefore means either a
            // closed connection or a timeout.
            if (r.closed && !r.any)
                return QString();
            if (r.line.startsWith("EVENT ")) {
                sock.writeLine("OK");
                // Six is the length of "EVENT " with its blank, so "EVENT 1001" gives "1001".
                return QString::fromUtf8(r.line.mid(6)).trimmed();
            }
            if (r.line == "PING")
                sock.writeLine("PONG");
        }
        return QString();
    }
};

} // namespace qav::testing
