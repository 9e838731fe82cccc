// The plans of the routing-queue statements with a million rows in the interchange and
// routing tables, on both engines: every row the service picks is found by an index.
#include "test_servicedb_fixture.h"

#include <QRegularExpression>

#include <iostream>

using namespace qav;
using namespace qav::test;

namespace {

constexpr int kRows = 1000000;

class QueryPlanTest : public ::testing::TestWithParam<ServiceDbParam> {
protected:
    void SetUp() override
    {
        env = std::make_unique<ServiceDbEnv>(GetParam());
        QAV_SKIP_UNLESS_ENV(*env);
        // Nearly every row is finished; a few are still to route or declined.
        const QString status = "CASE WHEN n % 1000 = 0 THEN 'NEW' WHEN n % 1000 = 1 THEN 'REJECTED' ELSE 'COMPLETED' END";
        const QString source = GetParam().postgres
            ? QStringLiteral("SELECT generate_series(1, %1) AS n").arg(kRows)
            : QStringLiteral("WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < %1) SELECT n FROM s").arg(kRows);
        env->execMain({
            QStringLiteral("INSERT INTO QAVOR_INTERCHANGE (INTERCHANGE_ID, ACT_TYPE_ID, DIRECTION, TO_PERSON, SUBJECT) "
                           "SELECT n, 'MAIL', 'IN', 'IVANOV', 's' FROM (%1) g").arg(source),
            QStringLiteral("INSERT INTO QAVOR_HUBRIX (HUBRIX_ID, INTERCHANGE_ID, ACT_TYPE_ID, STATUS, ROUTE_TO_CLIENT_ID) "
                           "SELECT n, n, 'MAIL', %1, n % 50 FROM (%2) g").arg(status, source),
            // The declines of the rejected rows (and of a tenth of the others), which the
            // guard of every status write looks up.
            QStringLiteral("INSERT INTO QAVOR_HUBRIX_REJECT (HUBRIX_ID, ROUTE_TO_CLIENT_ID) "
                           "SELECT n, n % 50 FROM (%1) g WHERE n % 10 = 1").arg(source),
            "ANALYZE",
        });
    }

    // The statement's plan as text, its parameters replaced by values.
    QString plan(QString sql)
    {
        // The unfinished statuses the service looks for.
        const QStringList values{":STATUS1", "'NEW'", ":STATUS2", "'SUSPENDED'", ":STATUS3", "'REJECTED'",
                                 ":STATUS4", "'DIRECT'", ":STATUS", "'NEW'", ":INTERCHANGE_ID", "4242",
                                 ":ROUTE_TO_CLIENT_ID", "42", ":HUBRIX_ID", "4242", ":ARM_ID", "1"};
        for (int i = 0; i + 1 < values.size(); i += 2)
            sql.replace(values[i], values[i + 1]);
        auto c = createServiceDbConnection();
        c->open(env->settings.database.serverName);
        auto q = c->createQuery();
        q->setSql((GetParam().postgres ? "EXPLAIN " : "EXPLAIN QUERY PLAN ") + sql);
        q->open();
        QStringList lines;
        for (; !q->eof(); q->next())
            lines << q->value(GetParam().postgres ? 0 : 3).toString();
        return lines.join('\n');
    }

    std::unique_ptr<ServiceDbEnv> env;
};

} // namespace

TEST_P(QueryPlanTest, RoutingQueueStatementsUseIndexes)
{
    const int kind = serviceDbKindOf(GetParam().driverName);
    for (ServiceQuery which : {ServiceQuery::HubrixRow, ServiceQuery::CompletePair, ServiceQuery::PendingCount,
                               ServiceQuery::PendingIds, ServiceQuery::StatusCount, ServiceQuery::StatusIds,
                               ServiceQuery::SetStatus, ServiceQuery::Route}) {
        const ServiceQueryText t = serviceQueryText(which, kind);
        const QString p = plan(t.sql);
        SCOPED_TRACE(std::string(t.name) + "\n" + p.toStdString());
        EXPECT_FALSE(p.isEmpty());
        if (qEnvironmentVariableIsSet("QAV_SHOW_PLANS"))
            std::cout << t.name << ":\n" << p.toStdString() << "\n";
        // A full pass over a table, or over all of one of its indexes.
        EXPECT_FALSE(p.contains(QRegularExpression("(^|\\n)\\s*SCAN QAVOR_|Seq Scan on qavor_", QRegularExpression::CaseInsensitiveOption)));
    }
    // The status writes (one row, and the batch of concurrent ones), with their guard.
    for (int rows : {0, 16}) {
        const QString p = plan(guardedStatusSql(rows));
        SCOPED_TRACE(p.toStdString());
        EXPECT_FALSE(p.isEmpty());
        EXPECT_FALSE(p.contains(QRegularExpression("(^|\\n)\\s*SCAN QAVOR_|Seq Scan on qavor_", QRegularExpression::CaseInsensitiveOption)));
    }
    const QString interchange = plan("SELECT ACT_TYPE_ID FROM QAVOR_INTERCHANGE WHERE INTERCHANGE_ID=:INTERCHANGE_ID");
    SCOPED_TRACE(interchange.toStdString());
    EXPECT_FALSE(interchange.contains(QRegularExpression("SCAN QAVOR_|Seq Scan", QRegularExpression::CaseInsensitiveOption)));
}

INSTANTIATE_TEST_SUITE_P(Engines, QueryPlanTest, ::testing::Values(kServiceDbParams[0], kServiceDbParams[1]),
                         serviceDbParamName);
