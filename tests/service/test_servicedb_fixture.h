/*
 * Prepares everything a database test needs and hands it over as an open data module. A parameter
 * picks the engine and the kind of main database; ServiceDbEnv then creates the databases, loads
 * the schema and the seed, and opens modules on request. ServiceDbCase does this before each case,
 * so cases share no rows. When PostgreSQL is not available the environment stops early with a
 * reason, and ok() must be checked before anything else is used, because no tables exist then.
 */
#pragma once
// Service databases for tests: the schema and a few accounts in fresh SQLite files or in a
// fresh PostgreSQL database, and a data module opened on them.
#include "service/db/dbadapter.h"
#include "service/db/servicedatamodule.h"
#include "service/filelog.h"
#include "service/records.h"
#include "service/schema/serviceschema.h"
#include "service/settings.h"
#include "support/pgserver.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace qav::test {

// The engine and the driver name vary separately: PostgreSQL serves as both ORACLE and MSSQL,
// whose behaviour differs, for instance in how ids are drawn.
struct ServiceDbParam {
    const char* name;
    bool postgres;
    const char* driverName; // the kind of the main database
};

// GoogleTest accepts only letters, digits and underscores in these names, and each must be unique.
inline std::string serviceDbParamName(const ::testing::TestParamInfo<ServiceDbParam>& i) { return i.param.name; }

inline const ServiceDbParam kServiceDbParams[] = {
    {"SQLite_Access", false, "ACCESS"},
    {"Pg_Oracle", true, "ORACLE"},
    {"Pg_Mssql", true, "MSSQL"},
};

// The accounts every test starts with (passwords as given, stored scrambled).
inline QStringList serviceSeed()
{
    // The id is used twice, as the key and in the description, so user 2 gets d2. The three texts
    // are filled in by one arg call, so a percent sign in one of them is not taken for a
    // placeholder.
    auto user = [](int id, const char* name, const char* pw, const char* type) {
        return QStringLiteral("INSERT INTO GROUPS_USERS (GRUS_ID, NAME, PASSWORD, TYPE_ID, DESCR) VALUES (%1, '%2', '%3', '%4', 'd%1')")
            .arg(id)
            .arg(name, scramblePassword(pw), type);
    };
    // Rows come before the rows that refer to them: the connection, the workplaces, the users,
    // then the links. User 5 has no link on purpose, as the case of an account without a
    // workplace. Tests count on these ids and numbers.
    return {
        "INSERT INTO CONNECTIONS (VIRT_CONNECT, USER_NAME, PASSWORD, HOST_STRING, DATABASE_TYPE) VALUES (1, 'u', 'p', 'Provider=SQLite;Data Source=x.db', 'ACCESS')",
        "INSERT INTO ARMS (ARM_ID, ARM_NAME, APP_NAME, ARM_DESCR, VIRT_CONNECT) VALUES (1, 'Operator', 'qav', 'Desk', 1)",
        "INSERT INTO ARMS (ARM_ID, ARM_NAME, APP_NAME, ARM_DESCR, VIRT_CONNECT) VALUES (2, 'Boss', 'qav', 'Office', 1)",
        user(1, "ADMIN", "admin", "ADMIN"),
        user(2, "IVANOV", "ivanov1", "EMPLOYEE"),
        user(3, "PETROV", "petrov1", "EMPLOYEE"),
        user(4, "SIDOROVA", "sidorova1", "GROUPADMIN"),
        user(5, "NOARM", "noarm", "EMPLOYEE"),
        user(10, "MAIL", "service", "SERVICE"),
        user(11, "SCHEDULE", "service", "SERVICE"),
        "INSERT INTO CROSS_ARMS_GROUPS_USERS (ARM_ID, GRUS_ID) VALUES (1, 2)",
        "INSERT INTO CROSS_ARMS_GROUPS_USERS (ARM_ID, GRUS_ID) VALUES (2, 2)",
        "INSERT INTO CROSS_ARMS_GROUPS_USERS (ARM_ID, GRUS_ID) VALUES (1, 3)",
        "INSERT INTO CROSS_ARMS_GROUPS_USERS (ARM_ID, GRUS_ID) VALUES (1, 4)",
        "INSERT INTO CROSS_ARMS_GROUPS_USERS (ARM_ID, GRUS_ID) VALUES (1, 10)",
        "INSERT INTO CROSS_ARMS_GROUPS_USERS (ARM_ID, GRUS_ID) VALUES (1, 11)",
    };
}

// A fresh pair of service databases with the schema and the seed.
class ServiceDbEnv {
public:
    explicit ServiceDbEnv(const ServiceDbParam& p) : m_param(p)
    {
        if (p.postgres) {
            m_pg = std::make_unique<PgDatabase>();
            if (!m_pg->ok()) {
                m_skip = "PostgreSQL: " + m_pg->skipReason();
                // Leaves before any connection is made, with the server names still unset.
                return;
            }
            // On PostgreSQL both roles point to one database, while SQLite gets two files. Code
            // that mixes up the two would therefore fail only on SQLite.
            settings.database.serverName = m_pg->adoConnectionString();
            settings.security.serverName = m_pg->adoConnectionString();
        } else {
            settings.database.serverName = "Provider=SQLite;Data Source=" + m_dir.filePath("main.db");
            settings.security.serverName = "Provider=SQLite;Data Source=" + m_dir.filePath("security.db");
        }
        settings.database.driverName = p.driverName;
        settings.security.driverName = p.driverName;
        settings.passwordIterations = 1000; // renewed passwords at the least cost keep the tests quick
        const SchemaEngine engine = p.postgres ? SchemaEngine::PostgreSQL : SchemaEngine::SQLite;
        auto main = createServiceDbConnection();
        main->open(settings.database.serverName);
        main->execScript(serviceSchemaStatements(ServiceSchema::Main, engine));
        auto sec = createServiceDbConnection();
        sec->open(settings.security.serverName);
        sec->execScript(serviceSchemaStatements(ServiceSchema::Security, engine));
        // Only the security database is seeded, after its schema. The main tables start empty, so
        // tests can count rows exactly.
        sec->execScript(serviceSeed());
    }

    bool ok() const { return m_skip.isEmpty(); }
    QString skipReason() const { return m_skip; }
    const ServiceDbParam& param() const { return m_param; }

    // Runs statements in the engine's dialect on the main database.
    void execMain(const QStringList& statements)
    {
        auto c = createServiceDbConnection();
        c->open(settings.database.serverName);
        c->execScript(statements);
    }
    // One value of a select on the main database.
    QVariant scalar(const QString& sql)
    {
        auto c = createServiceDbConnection();
        c->open(settings.database.serverName);
        auto q = c->createQuery();
        q->setSql(sql);
        q->open();
        // No row gives an invalid QVariant, which reads as null, 0 or an empty string. A null
        // result therefore does not tell a missing row from a NULL column.
        return q->eof() ? QVariant() : q->value(0);
    }
    void addInterchange(int id, const QString& kind, const QString& dir, const QString& toPerson = QString(),
                        const QString& subject = QStringLiteral("s"))
    {
        // The values are placed between quotes unescaped, so they must not contain a single quote.
        // The date is fixed in 2020 so that tests can tell it from the time of reading.
        execMain({QStringLiteral("INSERT INTO QAVOR_INTERCHANGE (INTERCHANGE_ID, ACT_TYPE_ID, DIRECTION, FROM_PERSON, "
                                 "FROM_DEVICE, TO_PERSON, TO_DEVICE, EVENT_DATE, SUBJECT, SERVICE) VALUES "
                                 "(%1, '%2', '%3', 'from', 'dev', '%4', '', '2020-01-01 10:00:00', '%5', '')")
                      .arg(id)
                      .arg(kind, dir, toPerson, subject)});
    }

    // A data module opened on both databases with its prepared statements.
    std::unique_ptr<ServiceDataModule> open(FileLog& log)
    {
        // Returns null when the databases cannot be opened. Statements are prepared only after a
        // successful open, since they need the connections.
        auto db = std::make_unique<ServiceDataModule>(log);
        if (!db->initializeDB(settings, false))
            return nullptr;
        db->createPreparedQueries();
        return db;
    }

    HubrixSettings settings;

private:
    ServiceDbParam m_param;
    QTemporaryDir m_dir;
    std::unique_ptr<PgDatabase> m_pg;
    // Doubles as the state flag: empty means the databases are ready.
    QString m_skip;
};

} // namespace qav::test

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave only the helper. It fits only functions returning void.
#define QAV_SKIP_UNLESS_ENV(env)                                                   \
    do {                                                                           \
        if (!(env).ok())                                                           \
            GTEST_SKIP() << (env).skipReason().toStdString();                      \
    } while (0)

namespace qav::test {

// A case on each engine: fresh databases and a data module opened on them.
class ServiceDbCase : public ::testing::TestWithParam<ServiceDbParam> {
protected:
    void SetUp() override
    {
        env = std::make_unique<ServiceDbEnv>(GetParam());
        // A skip or a failed assertion in SetUp keeps the case's body from running, so the cases
        // use db without checking it.
        QAV_SKIP_UNLESS_ENV(*env);
        db = env->open(log);
        ASSERT_TRUE(db);
    }
    // A complete record except for its own id, which putToHubrix assigns. By default it is routed
    // to nobody and names no workplace.
    HubrixRec row(int interchangeId, int status, int routeTo = 0, const QString& arm = QString())
    {
        HubrixRec r;
        initHubrixRec(r);
        r.INTERCHANGE_ID = interchangeId;
        r.ACT_TYPE_ID = "MAIL";
        r.DIRECTION = "IN";
        r.FROM_PERSON = "Ivan";
        r.TO_PERSON = "PETROV";
        r.SUBJECT = "Subject";
        r.STATUS = status;
        r.ROUTE_TO_CLIENT_ID = routeTo;
        r.ARM_ID = arm;
        return r;
    }
    QString statusOf(int hubrixId)
    {
        // Reads the stored text, such as COMPLETED, past the data module. An unknown id gives an
        // empty string.
        return env->scalar(QStringLiteral("SELECT STATUS FROM QAVOR_HUBRIX WHERE HUBRIX_ID=%1").arg(hubrixId)).toString();
    }

    FileLog log;
    std::unique_ptr<ServiceDbEnv> env;
    // Members are destroyed in reverse order, so the module closes before env removes its
    // databases, and the log outlives both.
    std::unique_ptr<ServiceDataModule> db;
};

} // namespace qav::test
