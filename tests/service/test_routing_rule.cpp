// The addressee rule of the message thread, on a directory of users made up per test.
#include "service/clientmessage.h"
#include "service/records.h"
#include "service/routing.h"

#include <gtest/gtest.h>

using namespace qav;

namespace {

// Stands in for the user directory, so the routing rule runs without a database or live sessions.
// The fixture fills accounts and workplace assignments before each test, the test adds logins and
// refusals, and a Router built on the directory is asked for a receiver id, where 0 means nobody.
struct FakeDirectory : RouteDirectory {
    QHash<QString, int> ids;
    QHash<int, int> types;
    QSet<QString> assigned;
    QList<RouteCandidate> sessions;
    QHash<int, QSet<int>> declined;
    QList<QPair<int, int>> handed; // (hubrix id, user id)
    bool changed = false;

    // Lookup by name is exact, so names go in as upper case; an addressee like " ivanov " resolves
    // only after the router has normalised it.
    void account(const QString& name, int id, int type) { ids.insert(name, id), types.insert(id, type); }
    void login(const QString& name, int status, const QString& arm)
    {
        // Id and type come from the account maps, so account() must run first; an unknown name
        // would give a session with id 0 and type 0.
        sessions << RouteCandidate{ids.value(name), name, types.value(ids.value(name)), status, arm};
    }

    int userIdByName(const QString& n) override { return ids.value(n, 0); }
    int userTypeOf(int id) override { return types.value(id, 0); }
    bool isAssigned(const QString& t) override { return assigned.contains(t); }
    QList<RouteCandidate> loggedIn() override { return sessions; }
    QSet<int> decliners(int h) override { return declined.value(h); }
    bool handOver(ClientMessage* m, int id) override { handed << qMakePair(m->Data.HUBRIX_ID, id); return true; }
    bool takeChanged() override { bool c = changed; changed = false; return c; }
};

HubrixRec msg(const QString& kind, const QString& dir, const QString& toPerson = QString(),
              const QString& toDevice = QString(), int hubrixId = 1)
{
    HubrixRec r;
    initHubrixRec(r);
    r.HUBRIX_ID = hubrixId;
    r.ACT_TYPE_ID = kind;
    r.DIRECTION = dir;
    r.TO_PERSON = toPerson;
    r.TO_DEVICE = toDevice;
    return r;
}

struct RoutingRule : ::testing::Test {
    FakeDirectory dir;
    void SetUp() override
    {
        dir.account("MAIL", 10, UtService);
        dir.account("SCHEDULE", 11, UtService);
        dir.account("IVANOV", 2, UtEmployee);
        dir.account("PETROV", 3, UtEmployee);
        dir.account("SIDOROVA", 4, UtGroupAdmin);
        dir.account("OPERATORS", 7, UtGroup);
        // Each key is the workplace followed by the message kind. FAX has a workplace here but no
        // account, which the provider test relies on.
        dir.assigned = {"1MAIL", "1FAX", "2MAIL"};
    }
};

} // namespace

TEST_F(RoutingRule, OutMessagesOfProviderKindsGoToTheirAccount)
{
    Router r(dir);
    // The provider account wins over the named addressee: 10, not IVANOV's 2.
    EXPECT_EQ(r.chooseReceiver(msg("MAIL", "OUT", "IVANOV")), 10);
    EXPECT_EQ(r.chooseReceiver(msg("schedule", "out")), 11);
    // An OUT message of another kind follows the addressee rule.
    EXPECT_EQ(r.chooseReceiver(msg("1C", "OUT", "PETROV")), 3);
    // A provider without an account: no receiver.
    EXPECT_EQ(r.chooseReceiver(msg("FAX", "OUT")), 0);
}

// Nobody is logged in here, so 2 and 3 can come only from the named accounts, and a name that is
// refused finds no free session to fall back on.
TEST_F(RoutingRule, NamedInteractiveUserTakesItEvenWhenAway)
{
    Router r(dir);
    struct Case { QString person, device; int expected; };
    const Case cases[] = {
        {"IVANOV", "", 2},
        {" ivanov ", "", 2},        // trimmed and upper-cased
        {"someone@example.com", "PETROV", 3},
        {"MAIL", "", 0},             // a service account is no addressee
        {"OPERATORS", "", 0},        // nor a group
        {"NOBODY", "", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(r.chooseReceiver(msg("MAIL", "IN", c.person, c.device)), c.expected) << c.person.toStdString();
}

TEST_F(RoutingRule, FreeUsersOfTheWorkplaceInTurnSkippingDecliners)
{
    dir.login("IVANOV", UsFree, "1");
    dir.login("PETROV", UsFree, "1");
    dir.login("SIDOROVA", UsFree, "2");
    Router r(dir);
    QList<int> got;
    for (int i = 0; i < 4; ++i)
        got << r.chooseReceiver(msg("MAIL", "IN"));
    EXPECT_EQ(got, (QList<int>{2, 3, 4, 2}));
    // The fax workplace is only 1; Sidorova's workplace takes no fax.
    EXPECT_EQ(r.chooseReceiver(msg("FAX", "IN")), 2);
    // The turn is kept apart per kind: FAX began at 2 although the last MAIL pick was 2 as well.
    EXPECT_EQ(r.chooseReceiver(msg("FAX", "IN")), 3);
    EXPECT_EQ(r.chooseReceiver(msg("FAX", "IN")), 2);

    // Refusals are stored per message id, so only messages with id 5 are affected. For FAX that
    // leaves nobody, as 4 sits at workplace 2.
    dir.declined.insert(5, {2, 3});
    EXPECT_EQ(r.chooseReceiver(msg("FAX", "IN", "", "", 5)), 0);
    EXPECT_EQ(r.chooseReceiver(msg("MAIL", "IN", "IVANOV", "", 5)), 4); // named user declined: next rule
}

TEST_F(RoutingRule, BusyServiceAndUnassignedSessionsAreSkipped)
{
    dir.login("IVANOV", UsBusy, "1");
    dir.login("MAIL", UsFree, "");
    dir.login("PETROV", UsFree, "3");
    Router r(dir);
    // IVANOV is busy, MAIL is a service account, and PETROV's workplace 3 has no "3MAIL" entry.
    EXPECT_EQ(r.chooseReceiver(msg("MAIL", "IN")), 0);
    // Session 0 is IVANOV, the first login; the same router must see the new status on its next
    // call.
    dir.sessions[0].status = UsFree;
    EXPECT_EQ(r.chooseReceiver(msg("MAIL", "IN")), 2);
}
