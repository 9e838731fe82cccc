#pragma once
// A fresh database on either engine for one test: a SQLite file in a temporary directory, or
// a new database of the PostgreSQL test cluster (skipped with its reason when there is none).
//
//   class MyTest : public qav::test::DbEngineTest {};
//   TEST_P(MyTest, Works) { QAV_DB_SETUP_OR_SKIP(); conn().Execute("..."); }
//   INSTANTIATE_TEST_SUITE_P(Engines, MyTest, qav::test::bothEngines(), qav::test::engineName);
#include "core/db/ado.h"
#include "support/pgserver.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace qav::test {

enum class DbKind { SQLite, PostgreSQL };

inline auto bothEngines() { return ::testing::Values(DbKind::SQLite, DbKind::PostgreSQL); }
inline std::string engineName(const ::testing::TestParamInfo<DbKind>& info)
{
    return info.param == DbKind::SQLite ? "SQLite" : "PostgreSQL";
}

class DbEngineTest : public ::testing::TestWithParam<DbKind> {
protected:
    // Makes the database and an open connection on it; false (with reason()) when it cannot.
    bool setUpDatabase()
    {
        if (GetParam() == DbKind::SQLite) {
            m_dir = std::make_unique<QTemporaryDir>();
            m_connectionString = QStringLiteral("Provider=SQLite;Data Source=") + m_dir->filePath(QStringLiteral("test.db"));
        } else {
            m_pg = std::make_unique<PgDatabase>();
            if (!m_pg->ok()) { m_reason = m_pg->skipReason(); return false; }
            m_connectionString = m_pg->adoConnectionString();
        }
        m_conn = std::make_unique<qav::TADOConnection>();
        m_conn->SetConnectionString(m_connectionString);
        m_conn->Open();
        return true;
    }
    void TearDown() override
    {
        m_conn.reset();
        m_pg.reset();
        m_dir.reset();
    }
    bool pg() const { return GetParam() == DbKind::PostgreSQL; }
    // The engine's text of a statement that differs between them (DDL).
    QString pick(const QString& sqlite, const QString& postgres) const { return pg() ? postgres : sqlite; }
    qav::TADOConnection& conn() { return *m_conn; }
    QString connectionString() const { return m_connectionString; }
    QString reason() const { return m_reason; }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PgDatabase> m_pg;
    std::unique_ptr<qav::TADOConnection> m_conn;
    QString m_connectionString, m_reason;
};

} // namespace qav::test

// Skips the test, naming why, when the fixture's set-up call (setUpDatabase() or a fixture's
// own that calls it) answers false.
#define QAV_SETUP_OR_SKIP(setUpCall)                                                 \
    do {                                                                             \
        if (!(setUpCall)) GTEST_SKIP() << "PostgreSQL: " << reason().toStdString(); \
    } while (0)
#define QAV_DB_SETUP_OR_SKIP() QAV_SETUP_OR_SKIP(setUpDatabase())
