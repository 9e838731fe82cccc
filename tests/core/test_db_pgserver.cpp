/*
 * Connects through libpq to a new test database and checks the status, the database name and the
 * start of its ADO connection string.
 */
#include "support/pgserver.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

TEST(PgServerTest, FreshDatabaseAcceptsConnections)
{
    qav::test::PgDatabase db;
    QAV_SKIP_WITHOUT_PG(db);
    PGconn* c = PQconnectdb(db.conninfo().toUtf8().constData());
    EXPECT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
    EXPECT_EQ(QString::fromUtf8(PQdb(c)), db.name());
    PQfinish(c);
    EXPECT_TRUE(db.adoConnectionString().startsWith("Provider=PostgreSQL;Data Source=127.0.0.1:"));
}
