// The two write connections of a server: a transaction's commit is held by the commit hook
// while the next one takes writes, and the writes that must see its rows wait for it.
#include "test_servicedb_fixture.h"

#include <QElapsedTimer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

using namespace qav;
using namespace qav::test;

namespace {

// Holds the commits the committer hands to the disk while it is shut; a transaction under
// way counts as held once the hook has it.
class CommitGate {
public:
    void attach(ServiceDataModule& db)
    {
        db.setCommitHook([this](quint64 ticket) {
            std::unique_lock<std::mutex> lk(m_lock);
            m_held = ticket;
            m_cv.notify_all();
            m_cv.wait(lk, [this] { return m_open; });
            m_held = 0;
        });
    }
    void shut()
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_open = false;
    }
    void open()
    {
        std::lock_guard<std::mutex> lk(m_lock);
        m_open = true;
        m_cv.notify_all();
    }
    // The ticket of the commit being held, once it is held (0 after 20 s).
    quint64 awaitHeld()
    {
        std::unique_lock<std::mutex> lk(m_lock);
        m_cv.wait_for(lk, std::chrono::seconds(20), [this] { return m_held != 0; });
        return m_held;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_open = true;
    quint64 m_held = 0;
};

class OverlapTest : public ServiceDbCase {
protected:
    void SetUp() override
    {
        ServiceDbCase::SetUp();
        if (db)
            gate.attach(*db);
    }
    void TearDown() override
    {
        gate.open(); // never leave the committer held
        db.reset();
    }
    int rowsOf(int hubrixId)
    {
        return env->scalar(QStringLiteral("SELECT Count(*) FROM QAVOR_HUBRIX WHERE HUBRIX_ID=%1").arg(hubrixId)).toInt();
    }
    // Holds the next commit (the transaction that the writes go into, committed at the
    // latest when it has lingered); its ticket.
    quint64 holdNextCommit(const std::function<void()>& writes)
    {
        gate.shut();
        writes();
        return gate.awaitHeld();
    }

    CommitGate gate;
};

} // namespace

TEST_P(OverlapTest, WritesGoOnWhileTheLastTransactionIsCommitted)
{
    if (!GetParam().postgres) {
        // One engine file takes one writer: a single write connection.
        EXPECT_EQ(db->secondWriteConnection(), nullptr);
        return;
    }
    ASSERT_NE(db->secondWriteConnection(), nullptr);
    HubrixRec a = row(80, MsNew);
    quint64 first = 0;
    const quint64 held = holdNextCommit([&] { EXPECT_TRUE(db->putToHubrixPending(a, first)); });
    ASSERT_NE(held, 0u);
    EXPECT_EQ(held, first);
    // The next writer is not held up: its row goes into the next transaction.
    HubrixRec b = row(81, MsNew);
    quint64 next = 0;
    ASSERT_TRUE(db->putToHubrixPending(b, next));
    EXPECT_GT(next, held);
    EXPECT_FALSE(db->isEnded(held));
    EXPECT_EQ(rowsOf(a.HUBRIX_ID), 0); // not committed yet: nobody may act on it
    gate.open();
    EXPECT_TRUE(db->awaitDurable(held));
    EXPECT_TRUE(db->awaitDurable(next));
    EXPECT_EQ(rowsOf(a.HUBRIX_ID), 1);
    EXPECT_EQ(rowsOf(b.HUBRIX_ID), 1);
    EXPECT_TRUE(db->flush());
}

TEST_P(OverlapTest, WritesThatMustSeeARouteWaitForItsCommit)
{
    if (!GetParam().postgres)
        GTEST_SKIP() << "one write connection";
    // A row declined by user 3 and routed on to user 2: its acceptance by user 2 moves it to
    // PROCESSING only when the guard sees the new route.
    HubrixRec declined = row(90, MsNew, 3);
    HubrixRec done = row(91, MsNew, 3);
    ASSERT_TRUE(db->putToHubrix(declined));
    ASSERT_TRUE(db->putToHubrix(done));
    int hubrixId = 0;
    ASSERT_TRUE(db->reject(90, 3, hubrixId));
    ASSERT_EQ(statusOf(declined.HUBRIX_ID), "REJECTED");

    // Both routes go into the transaction whose commit is held.
    const quint64 held = holdNextCommit([&] {
        EXPECT_TRUE(db->updateRouteToClientID(declined.HUBRIX_ID, 2, ""));
        EXPECT_TRUE(db->updateRouteToClientID(done.HUBRIX_ID, 2, ""));
    });
    ASSERT_NE(held, 0u);

    auto acceptance = std::async(std::launch::async, [this, &declined] {
        return db->changeStatus(declined.HUBRIX_ID, MsProcessing);
    });
    // The acceptance waits for the route's commit.
    QElapsedTimer t;
    t.start();
    while (db->deferredStatusWrites() == 0 && t.elapsed() < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(db->deferredStatusWrites(), 1u);
    // The pair look-up of a COMPLETE sees the route too, whenever it comes.
    auto completion = std::async(std::launch::async, [this] { return db->complete(91, 2); });
    gate.open();
    EXPECT_TRUE(db->awaitDurable(held));
    EXPECT_TRUE(acceptance.get());
    EXPECT_TRUE(completion.get());
    EXPECT_EQ(statusOf(declined.HUBRIX_ID), "PROCESSING");
    EXPECT_EQ(statusOf(done.HUBRIX_ID), "COMPLETED");
}

TEST_P(OverlapTest, StatusWritesOfOtherRowsAreNotHeld)
{
    if (!GetParam().postgres)
        GTEST_SKIP() << "one write connection";
    HubrixRec a = row(95, MsNew, 2);
    ASSERT_TRUE(db->putToHubrix(a));
    HubrixRec other = row(96, MsNew);
    quint64 ticket = 0;
    const quint64 held = holdNextCommit([&] { EXPECT_TRUE(db->putToHubrixPending(other, ticket)); });
    ASSERT_NE(held, 0u);
    // Not routed in the transaction being committed: written into the next one at once.
    const quint64 before = db->deferredStatusWrites();
    auto acceptance = std::async(std::launch::async, [this, &a] { return db->changeStatus(a.HUBRIX_ID, MsProcessing); });
    gate.open();
    EXPECT_TRUE(db->awaitDurable(held));
    EXPECT_TRUE(acceptance.get());
    EXPECT_EQ(db->deferredStatusWrites(), before);
    EXPECT_EQ(statusOf(a.HUBRIX_ID), "PROCESSING");
}

// The server ends the session of the open transaction, and the committer itself is the first
// to find it (a route it writes into that transaction fails): the writes made in it before are
// reported lost, not committed, its routes are written again, and the next transactions go to
// connections opened again.
TEST_P(OverlapTest, ATransactionLostWithItsSessionIsNotReportedCommitted)
{
    if (!GetParam().postgres)
        GTEST_SKIP() << "an embedded file has no server to end its sessions";
    HubrixRec first = row(109, MsNew);
    ASSERT_TRUE(db->putToHubrix(first));
    // The transaction before is held at its commit: the next one stays open meanwhile.
    const quint64 held = holdNextCommit([&] { EXPECT_TRUE(db->updateRouteToClientID(first.HUBRIX_ID, 3, "")); });
    ASSERT_NE(held, 0u);
    HubrixRec a = row(110, MsNew);
    quint64 ticket = 0;
    ASSERT_TRUE(db->putToHubrixPending(a, ticket));
    ASSERT_GT(ticket, held);

    const QString open = "FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid() "
                         "AND state = 'idle in transaction' AND query LIKE 'INSERT INTO QAVOR_HUBRIX(%'";
    ASSERT_EQ(env->scalar("SELECT COUNT(*) " + open).toInt(), 1);
    env->execMain({"SELECT pg_terminate_backend(pid) " + open});
    for (int i = 0; i < 200 && env->scalar("SELECT COUNT(*) " + open).toInt() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(env->scalar("SELECT COUNT(*) " + open).toInt(), 0);

    // The row routed on: written into the lost transaction, then again.
    EXPECT_TRUE(db->updateRouteToClientID(first.HUBRIX_ID, 2, ""));
    gate.open();
    EXPECT_TRUE(db->awaitDurable(held));
    EXPECT_FALSE(db->awaitDurable(ticket));
    EXPECT_EQ(rowsOf(a.HUBRIX_ID), 0);
    EXPECT_TRUE(db->flush());
    EXPECT_EQ(env->scalar(QStringLiteral("SELECT ROUTE_TO_CLIENT_ID FROM QAVOR_HUBRIX WHERE HUBRIX_ID=%1").arg(first.HUBRIX_ID)).toInt(), 2);

    // One transaction on each write connection: both take writes again.
    for (int id : {111, 112}) {
        HubrixRec b = row(id, MsNew);
        EXPECT_TRUE(db->putToHubrix(b)) << id;
        EXPECT_EQ(rowsOf(b.HUBRIX_ID), 1) << id;
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, OverlapTest, ::testing::ValuesIn(kServiceDbParams), serviceDbParamName);
