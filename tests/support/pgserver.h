#pragma once
// The throwaway PostgreSQL cluster of the test run (started by pgcluster.sh as the ctest
// fixture `pg`, which writes its libpq connection string to QAV_PG_DIR "/conninfo").
//
//   qav::test::PgDatabase db;          // a fresh, uniquely named database, dropped at the end
//   QAV_SKIP_WITHOUT_PG(db);           // GTEST_SKIP with the reason when there is no cluster
//   conn.SetConnectionString(db.adoConnectionString());
//
// Everything is plain libpq, so the helpers work in any test executable.
#include <QString>

namespace qav::test {

class PgServer {
public:
    // dir: where pgcluster.sh put the cluster (default: this build's QAV_PG_DIR).
    explicit PgServer(const QString& dir = QString());
    bool available() const { return !m_conninfo.isEmpty(); }
    // Why the cluster is not there (empty when available).
    QString skipReason() const { return m_reason; }
    // libpq connection string of the cluster's maintenance database "postgres".
    QString conninfo() const { return m_conninfo; }
    // libpq connection string / ADO connection string for one database of the cluster.
    QString conninfo(const QString& database) const;
    QString adoConnectionString(const QString& database) const;
    QString host() const { return m_host; }
    int port() const { return m_port; }

private:
    QString m_conninfo, m_reason, m_host, m_user;
    int m_port = 0;
};

// A database created for one test (CREATE DATABASE with a unique name), dropped (with FORCE,
// so connections left open do not keep it) when the object goes.
class PgDatabase {
public:
    explicit PgDatabase(const QString& dir = QString());
    ~PgDatabase();
    PgDatabase(const PgDatabase&) = delete;
    PgDatabase& operator=(const PgDatabase&) = delete;

    bool ok() const { return !m_name.isEmpty(); }
    QString skipReason() const { return m_reason; }
    QString name() const { return m_name; }
    QString conninfo() const { return m_server.conninfo(m_name); }
    QString adoConnectionString() const { return m_server.adoConnectionString(m_name); }
    const PgServer& server() const { return m_server; }

private:
    PgServer m_server;
    QString m_name, m_reason;
};

} // namespace qav::test

// Skips the current test with the reason when the database could not be made.
#define QAV_SKIP_WITHOUT_PG(db)                                                      \
    do {                                                                             \
        if (!(db).ok())                                                              \
            GTEST_SKIP() << "PostgreSQL: " << (db).skipReason().toStdString();       \
    } while (0)
