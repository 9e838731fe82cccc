#pragma once
// A client session for one test: a program folder of its own ($QAV_HOME), a fresh database on
// either engine with the client's metadata tables, and a data module over both.
//
//   class MyTest : public qav::test::SessionTest {};
//   TEST_P(MyTest, Opens) { QAV_SESSION_SETUP_OR_SKIP(); auto& dm = makeDM(); dm.OpenSession(); }
#include "core/datamodule.h"
#include "core/db/directdb.h"
#include "core/schema/clientschema.h"
#include "support/dbfixture.h"

#include <QDir>
#include <QFile>
#include <memory>

namespace qav::test {

class SessionTest : public DbEngineTest {
protected:
    bool setUpSession()
    {
        if (!setUpDatabase())
            return false;
        applyClientSchema(conn());
        m_home = std::make_unique<QTemporaryDir>();
        m_oldHome = qgetenv("QAV_HOME");
        m_hadHome = qEnvironmentVariableIsSet("QAV_HOME");
        qputenv("QAV_HOME", m_home->path().toUtf8());
        return true;
    }
    void TearDown() override
    {
        m_dm.reset();
        DisconnectDatabase();
        if (m_hadHome)
            qputenv("QAV_HOME", m_oldHome);
        else
            qunsetenv("QAV_HOME");
        DbEngineTest::TearDown();
    }
    // The ten arguments of the launcher over this test's database.
    QStringList arguments(const QString& armId = QStringLiteral("1"), const QString& config = QStringLiteral("Sales"),
                          const QString& dbType = QStringLiteral("ORACLE")) const
    {
        return {QStringLiteral("qav"), armId, QStringLiteral("dbuser"), QStringLiteral("dbpass"), connectionString(),
                dbType, config, QStringLiteral("7"), QStringLiteral("IVANOV"), QStringLiteral(" "),
                QStringLiteral("127.0.0.1")};
    }
    // A data module with the core's steps (and any the test adds before DMCreate).
    TDM& makeDM(const QStringList& args = QStringList(), const QString& program = QStringLiteral("/opt/qav/qav"),
                TDM::Steps open = TDM::StandardOpenSteps())
    {
        m_dm = std::make_unique<TDM>();
        m_dm->OpenSessionSteps = std::move(open);
        m_dm->DMCreate(args.isEmpty() ? arguments() : args, program);
        return *m_dm;
    }
    TDM& dm() { return *m_dm; }
    void resetDM() { m_dm.reset(); }
    QString home() const { return m_home->path(); }
    void writeFile(const QString& path, const QByteArray& data)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }
    static QByteArray readFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<TDM> m_dm;
    QByteArray m_oldHome;
    bool m_hadHome = false;
};

} // namespace qav::test

#define QAV_SESSION_SETUP_OR_SKIP() QAV_SETUP_OR_SKIP(setUpSession())
