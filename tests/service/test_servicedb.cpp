// The service's data module on SQLite and on PostgreSQL, the same cases on each.
#include "test_servicedb_fixture.h"
#include "service/passwordhash.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

using namespace qav;
using namespace qav::test;

namespace {

// Adds a scratch directory for trace logs to the shared base, whose setup has already filled env
// and db when a case starts. A fixture object is built for each case, so rows, passwords and logs
// never carry over.
class ServiceDbTest : public ServiceDbCase {
protected:
    QTemporaryDir logDir;
};

} // namespace

// The table pairs each login with the id and type it must give: names match in any letter case,
// while passwords are case-sensitive, so IVANOV1 fails where ivanov1 passes.
TEST_P(ServiceDbTest, LoginUpperCasesTheNameAndComparesScrambles)
{
    struct Case { QString name, password; int id, type; };
    const Case cases[] = {
        {"ivanov", "ivanov1", 2, UtEmployee},
        {"IVANOV", "ivanov1", 2, UtEmployee},
        {"Sidorova", "sidorova1", 4, UtGroupAdmin},
        {"mail", "service", 10, UtService},
        {"IVANOV", "IVANOV1", -1, 77},
        {"IVANOV", "", -1, 77},
        {"NOBODY", "x", -1, 77},
        {"", "ivanov1", -1, 77},
    };
    for (const Case& c : cases) {
        // 77 is a marker: the refused rows expect it back, so a failed login must return -1 and
        // leave the caller's type untouched.
        int type = 77;
        EXPECT_EQ(db->login(c.name, c.password, type), c.id) << c.name.toStdString();
        EXPECT_EQ(type, c.type) << c.name.toStdString();
    }
}

TEST_P(ServiceDbTest, WorkplacesUserInfoAndNameLists)
{
    // The seed links user 2 to workplaces 1 and 2, hence two lines.
    const QString arms = db->getARMsList(2);
    // Each row ends with a line break, so a plain split would give an empty third piece. Skipping
    // empty parts keeps the count at 2.
    const QStringList lines = arms.split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(arms.endsWith("\r\n"));
    // Compared as a set because the case does not fix the order of the workplaces.
    QSet<QString> set(lines.begin(), lines.end());
    EXPECT_TRUE(set.contains("1\tu\tp\tProvider=SQLite;Data Source=x.db\tACCESS\tOperator\tqav\tDesk"));
    EXPECT_THROW(db->getARMsList(5), ServiceDbError); // no workplace: "Null result"
    // Id 0 is not treated like user 5: it gives an empty string, where a real user without a
    // workplace raises an error.
    EXPECT_EQ(db->getARMsList(0), QString());

    EXPECT_EQ(db->getUserInfo(2), "2\tEmployee\td2\r\n");
    EXPECT_EQ(db->getUserInfo(-1), QString());
    EXPECT_EQ(db->getUserInfo(999), QString());

    // The two lists hold the same accounts keyed both ways, NAME=ID and ID=NAME. The count of 7 is
    // the number of users in the seed, so adding one there changes it.
    QStringList byName, byId;
    db->getNamesAndIDsList(byName, byId);
    EXPECT_TRUE(byName.contains("IVANOV=2"));
    EXPECT_TRUE(byId.contains("10=MAIL"));
    EXPECT_EQ(byName.size(), 7);

    // Only the two accounts of type SERVICE are expected, though other users share their
    // workplace. The comparison is ordered, so MAIL must come before SCHEDULE.
    const QStringList assigned = db->getPeripheralAsignmentList();
    EXPECT_EQ(assigned, (QStringList{"1MAIL", "1SCHEDULE"}));

    const QHash<int, int> types = db->userTypes();
    EXPECT_EQ(types.value(4), int(UtGroupAdmin));
    EXPECT_EQ(types.value(10), int(UtService));
}

TEST_P(ServiceDbTest, PasswordChangeStoresTheScrambleAndLogsNoPassword)
{
    // Every statement is logged at trace level, its parameters included.
    HubrixSettings ls;
    ls.logDetailLevel = 5;
    ls.rcLogDir = logDir.path() + "/";
    FileLog traceLog(ls, logDir.path());
    ASSERT_TRUE(traceLog.isActive());
    // A second data module on the same databases, so that traceLog receives what this module does
    // while db goes on writing to the fixture's own log.
    auto traced = env->open(traceLog);
    ASSERT_TRUE(traced);
    ASSERT_TRUE(traced->setPassword("PETROV", "secret1"));
    const QString logged = traceLog.takeNewLines().join('\n');
    // This check gives the two absence checks their meaning: without it they would also pass if
    // the statement had not been logged at all.
    EXPECT_TRUE(logged.contains("UPDATE GROUPS_USERS"));
    EXPECT_TRUE(logged.contains("PASSWORD=***"));
    // The scramble is searched for as well as the plain text, because it is the form a parameter
    // dump of the UPDATE could show.
    EXPECT_FALSE(logged.contains(scramblePassword("secret1")));
    EXPECT_FALSE(logged.contains("secret1"));

    // From here the other module is used: the new password must work, the seeded one must stop
    // working, and the space inside it must survive.
    ASSERT_TRUE(db->setPassword("PETROV", "new pass"));
    int type = 0;
    EXPECT_EQ(db->login("petrov", "new pass", type), 3);
    EXPECT_EQ(db->login("petrov", "petrov1", type), -1);
    // An empty password can be set and then logs in. It is refused elsewhere only because the
    // account has another one stored.
    ASSERT_TRUE(db->setPassword("PETROV", ""));
    EXPECT_EQ(db->login("PETROV", "", type), 3);
}

TEST_P(ServiceDbTest, NextIdsAreDistinctAndGrow)
{
    // ORACLE draws from one sequence per name; the other kinds from one generator for all.
    const bool perName = GetParam().driverName == QStringLiteral("ORACLE");
    QHash<QString, int> last;
    QSet<QString> seen;
    for (int i = 0; i < 20; ++i) {
        const QString seq = i % 2 ? SeqHubrix : SeqHubrixStat;
        // The empty key makes all names share one entry in last and one range of tags. With a
        // sequence per name, the same number may appear under both names, so the tag carries the
        // name: 5 from each is fine there and a duplicate otherwise.
        const QString key = perName ? seq : QString();
        const int id = db->getNextID(seq);
        ASSERT_GT(id, 0);
        const QString tag = key + QString::number(id);
        EXPECT_FALSE(seen.contains(tag)) << id;
        seen.insert(tag);
        // The first id for a key is compared with 0. Only growth is required, so gaps between ids
        // are allowed.
        EXPECT_GT(id, last.value(key, 0));
        last.insert(key, id);
    }
    // An unknown name gives -1 only where the name selects a sequence. The other kinds ignore it
    // and return an ordinary id, so the comparison must come out false for them.
    EXPECT_EQ(db->getNextID("NO_SUCH_SEQUENCE") == -1, perName);
}

TEST_P(ServiceDbTest, StatusHistoryClosesThePreviousRow)
{
    QDateTime t1, t2;
    // The last argument is the id of the user's previous history row, with 0 for none. The call
    // returns the new row's id and sets the time through t1.
    const int first = db->saveStatusChange(2, UsConnect, t1, 0);
    ASSERT_GT(first, 0);
    EXPECT_TRUE(t1.isValid());
    // Passing first is what links the two rows: this call inserts the FREE row and also ends the
    // CONNECT row.
    const int second = db->saveStatusChange(2, UsFree, t2, first);
    ASSERT_GT(second, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(env->scalar(QStringLiteral("SELECT STATUS_ID FROM QAVOR_HUBRIX_STAT WHERE COM_STAT_ID=%1").arg(second)).toString(), "FREE");
    // The earlier row now has an end date while the new one stays open, with DATE_END null until a
    // later change closes it.
    EXPECT_FALSE(env->scalar(QStringLiteral("SELECT DATE_END FROM QAVOR_HUBRIX_STAT WHERE COM_STAT_ID=%1").arg(first)).isNull());
    EXPECT_TRUE(env->scalar(QStringLiteral("SELECT DATE_END FROM QAVOR_HUBRIX_STAT WHERE COM_STAT_ID=%1").arg(second)).isNull());
}

TEST_P(ServiceDbTest, RoutingRowsRoundTrip)
{
    env->addInterchange(50, "MAIL", "IN", "PETROV", "Hello");
    InterchangeRec ir;
    initInterchangeRec(ir);
    ASSERT_TRUE(db->getFromInterchange(50, ir));
    EXPECT_EQ(ir.INTERCHANGE_ID, 50);
    EXPECT_EQ(ir.TO_PERSON, "PETROV");
    EXPECT_EQ(ir.SUBJECT, "Hello");
    // The reading time, not the stored one.
    EXPECT_GT(ir.EVENT_DATE.date().year(), 2020);
    // A missing id is reported by the return value, not by an exception.
    EXPECT_FALSE(db->getFromInterchange(51, ir));

    HubrixRec r = row(50, MsNew);
    // The record is passed by reference, and the new row's id comes back in HUBRIX_ID, which the
    // later reads and updates use.
    ASSERT_TRUE(db->putToHubrix(r));
    EXPECT_GT(r.HUBRIX_ID, 0);
    HubrixRec back;
    initHubrixRec(back);
    ASSERT_TRUE(db->getFromHubrix(r.HUBRIX_ID, back));
    EXPECT_EQ(back.INTERCHANGE_ID, 50);
    EXPECT_EQ(back.STATUS, int(MsNew));
    EXPECT_EQ(back.ARM_ID, QString()); // stored as 0
    EXPECT_EQ(back.SUBJECT, "Subject");
    EXPECT_TRUE(back.EVENT_DATE.isValid());

    // A numeric workplace id comes back as the same text. The non-numeric "any" below reads back
    // empty, just like a record stored with no workplace.
    ASSERT_TRUE(db->updateRouteToClientID(r.HUBRIX_ID, 3, "2"));
    ASSERT_TRUE(db->getFromHubrix(r.HUBRIX_ID, back));
    EXPECT_EQ(back.ROUTE_TO_CLIENT_ID, 3);
    EXPECT_EQ(back.ARM_ID, "2");
    ASSERT_TRUE(db->updateRouteToClientID(r.HUBRIX_ID, 3, "any"));
    ASSERT_TRUE(db->getFromHubrix(r.HUBRIX_ID, back));
    EXPECT_EQ(back.ARM_ID, QString());
    EXPECT_FALSE(db->getFromHubrix(987654, back));
}

// A routing-queue row's date as each engine gives it back: whole seconds, and parts of a
// second (milliseconds kept, finer digits dropped).
TEST_P(ServiceDbTest, RoutingRowDatesAreReadAsStored)
{
    // Each pair holds the text put into the column and the value expected from reading it. In the
    // last one .123456 becomes 123 ms.
    const struct {
        const char* stored;
        QDateTime read;
    } cases[] = {
        {"2024-02-29 23:59:58", QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58))},
        {"2024-03-01 00:00:00.5", QDateTime(QDate(2024, 3, 1), QTime(0, 0, 0, 500))},
        {"2031-12-31 07:08:09.123456", QDateTime(QDate(2031, 12, 31), QTime(7, 8, 9, 123))},
    };
    // Ids 701 to 703, one per pair, so the rows do not collide.
    int id = 700;
    for (const auto& c : cases) {
        ++id;
        // Inserted as literal text on a separate connection, so only the data module's reading of
        // the date is tested, not its writing. The id serves for both id columns.
        env->execMain({QStringLiteral("INSERT INTO QAVOR_HUBRIX (HUBRIX_ID, INTERCHANGE_ID, ACT_TYPE_ID, DIRECTION, EVENT_DATE, "
                                      "STATUS, ROUTE_TO_CLIENT_ID, ARM_ID) VALUES (%1, %1, 'MAIL', 'IN', '%2', 'NEW', 0, 0)")
                           .arg(id)
                           .arg(QLatin1String(c.stored))});
        HubrixRec back;
        initHubrixRec(back);
        ASSERT_TRUE(db->getFromHubrix(id, back)) << c.stored;
        EXPECT_EQ(back.EVENT_DATE, c.read) << c.stored << " read as " << back.EVENT_DATE.toString(Qt::ISODateWithMs).toStdString();
    }
}

TEST_P(ServiceDbTest, EventRowsCopiedByTheServerEqualThoseReadAndWritten)
{
    // Values empty, missing, at the column's length, with quotes and outside ASCII; one id
    // without a row and one listed twice.
    const QString longText(255, QChar(0x44F));
    env->execMain({
        "INSERT INTO QAVOR_INTERCHANGE (INTERCHANGE_ID, ACT_TYPE_ID, DIRECTION, FROM_PERSON, FROM_DEVICE, TO_PERSON, "
        "TO_DEVICE, EVENT_DATE, SUBJECT, SERVICE) VALUES (1, 'MAIL', 'IN', 'Ivan', 'dev', 'PETROV', '', "
        "'2020-01-01 10:00:00', 'Subject', '')",
        "INSERT INTO QAVOR_INTERCHANGE (INTERCHANGE_ID, ACT_TYPE_ID) VALUES (2, 'CALL')",
        QStringLiteral("INSERT INTO QAVOR_INTERCHANGE (INTERCHANGE_ID, ACT_TYPE_ID, DIRECTION, FROM_PERSON, FROM_DEVICE, "
                       "TO_PERSON, TO_DEVICE, EVENT_DATE, SUBJECT, SERVICE) VALUES (3, 'WEB', 'OUT', '%1', "
                       "'+7 (495) 000-00-00', 'SIDOROVA', 'it''s', '2020-01-01 10:00:00', '%2', 'x')")
            .arg(QString::fromUtf8("Иван Петрович"), longText),
        "INSERT INTO QAVOR_INTERCHANGE (INTERCHANGE_ID, ACT_TYPE_ID, DIRECTION, FROM_PERSON, FROM_DEVICE, TO_PERSON, "
        "TO_DEVICE, EVENT_DATE, SUBJECT, SERVICE) VALUES (4, '', '', '', '', '', '', NULL, '', NULL)",
    });
    // Deliberately unsorted: results must follow the order of this list, not that of the table.
    // Position 2 is the id without a row, and positions 1 and 4 are the same EVENT.
    const std::vector<int> ids{3, 1, 99, 2, 1, 4};
    // Every engine's path: the rows read, then written.
    std::vector<InterchangeRec> recs;
    std::vector<bool> found;
    // recs and found run parallel to ids, so position i describes the same EVENT in all of them.
    db->getManyFromInterchange(ids, recs, found);
    // Sized once before the loop, because toWrite keeps pointers into it and growing the vector
    // would leave them dangling.
    std::vector<HubrixRec> read(ids.size());
    std::vector<HubrixRec*> toWrite;
    for (size_t i = 0; i < ids.size(); ++i) {
        initHubrixRec(read[i]);
        // Position 2 is skipped, so toWrite has five entries for six ids and its positions no
        // longer match those of ids.
        if (!found[i])
            continue;
        interchangeToHubrix(recs[i], read[i]);
        read[i].STATUS = MsNew;
        toWrite.push_back(&read[i]);
    }
    std::vector<bool> w;
    std::vector<quint64> t;
    // The rows are only queued when this returns. Each ticket has to be awaited before its row
    // counts as stored.
    db->putManyToHubrixPending(toWrite, w, t);
    for (size_t k = 0; k < toWrite.size(); ++k)
        ASSERT_TRUE(w[k] && db->awaitDurable(t[k])) << k;

    std::vector<HubrixRec> made;
    std::vector<bool> written;
    std::vector<quint64> tickets;
    // The same EVENTs again, this time copied inside the server by one statement. The return value
    // says whether the engine supports that, and false tells the caller to use the path above.
    const bool copied = db->putManyFromInterchangePending(ids, MsNew, made, written, tickets);
    EXPECT_EQ(copied, GetParam().postgres); // SQLite keeps reading and writing
    if (!copied)
        return;
    ASSERT_EQ(made.size(), ids.size());
    ASSERT_EQ(written.size(), ids.size());
    ASSERT_EQ(tickets.size(), ids.size());
    // Reads back the columns both paths must agree on, on a connection of its own. The row id and
    // the date are left out because they differ between two writes. NULL is spelled out so that it
    // cannot pass for an empty string.
    auto stored = [&](int hubrixId) {
        auto c = createServiceDbConnection();
        c->open(env->settings.database.serverName);
        auto query = c->createQuery();
        query->setSql(QStringLiteral("SELECT INTERCHANGE_ID, ACT_TYPE_ID, DIRECTION, FROM_PERSON, FROM_DEVICE, TO_PERSON, "
                                     "TO_DEVICE, SUBJECT, STATUS, ROUTE_TO_CLIENT_ID, ARM_ID FROM QAVOR_HUBRIX WHERE "
                                     "HUBRIX_ID=%1")
                          .arg(hubrixId));
        query->open();
        QStringList out;
        for (int col = 0; col < 11 && !query->eof(); ++col)
            out << (query->value(col).isNull() ? QStringLiteral("<null>") : query->value(col).toString());
        return out;
    };
    int lastId = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
        // A position is written exactly when the read found its EVENT, so 99 yields false and not
        // an error for the whole call.
        ASSERT_EQ(written[i], bool(found[i])) << i;
        if (!written[i])
            continue;
        ASSERT_TRUE(db->awaitDurable(tickets[i])) << i;
        const HubrixRec& a = made[i];
        const HubrixRec& b = read[i];
        EXPECT_GT(a.HUBRIX_ID, lastId) << i; // new ids in the order of the EVENTs
        lastId = a.HUBRIX_ID;
        EXPECT_EQ(a.INTERCHANGE_ID, ids[size_t(i)]);
        // First the records handed back to the caller are compared, then the stored rows. Either
        // could be wrong while the other is right.
        EXPECT_EQ(QStringList({a.ACT_TYPE_ID, a.DIRECTION, a.FROM_PERSON, a.FROM_DEVICE, a.TO_PERSON, a.TO_DEVICE, a.SUBJECT}),
                  QStringList({b.ACT_TYPE_ID, b.DIRECTION, b.FROM_PERSON, b.FROM_DEVICE, b.TO_PERSON, b.TO_DEVICE, b.SUBJECT}))
            << i;
        EXPECT_EQ(a.STATUS, b.STATUS);
        EXPECT_EQ(a.ROUTE_TO_CLIENT_ID, b.ROUTE_TO_CLIENT_ID);
        EXPECT_EQ(a.ARM_ID, b.ARM_ID);
        EXPECT_TRUE(a.EVENT_DATE.isValid());
        EXPECT_GT(a.EVENT_DATE.date().year(), 2020); // the time of the write, as the read gives
        EXPECT_EQ(stored(a.HUBRIX_ID), stored(b.HUBRIX_ID)) << i;
        // A missing row gives an empty list, and two empty lists would compare equal above.
        // Requiring all 11 columns rules that out.
        EXPECT_EQ(stored(a.HUBRIX_ID).size(), 11) << i;
    }
    EXPECT_EQ(made[0].SUBJECT, longText);
    // The id without a row uses up no number: if position 1 gets n, position 3 gets n+1 and
    // position 4 gets n+2.
    EXPECT_EQ(made[1].HUBRIX_ID + 2, made[4].HUBRIX_ID); // the id listed twice: a row each time
    // Five of the six listed ids have an EVENT, and both paths wrote them: 5 + 5 = 10.
    EXPECT_EQ(env->scalar("SELECT COUNT(*) FROM QAVOR_HUBRIX").toInt(), 10);
}

// Every session of the data module ended by the server while idle: each connection is found
// lost at its next use and opened again before anything is sent on it, so no call fails and
// the EVENT rows are still made by their own statement.
TEST_P(ServiceDbTest, SessionsEndedByTheServerAreOpenedAgainAtTheirNextUse)
{
    if (!GetParam().postgres)
        GTEST_SKIP() << "an embedded file has no server to end its sessions";
    env->addInterchange(1, "MAIL", "IN", "PETROV");
    env->addInterchange(2, "CALL", "IN", "IVANOV");
    int type = 0;
    ASSERT_EQ(db->login("ivanov", "ivanov1", type), 2);
    // Matches every session on this database except the one asking. Since scalar and execMain each
    // open a connection of their own, the query never ends or counts itself. Both service
    // databases are the same one here, so the security session is included.
    const QString others = "FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()";
    // The second round shows that a connection opened again can be lost and recovered once more.
    for (int round = 0; round < 2; ++round) {
        ASSERT_GE(env->scalar("SELECT COUNT(*) " + others).toInt(), 4);
        env->execMain({"SELECT pg_terminate_backend(pid) " + others});
        // Gone: each has sent its notice and closed.
        for (int i = 0; i < 200 && env->scalar("SELECT COUNT(*) " + others).toInt() > 0; ++i)
            QThread::msleep(50);
        ASSERT_EQ(env->scalar("SELECT COUNT(*) " + others).toInt(), 0);

        // From here each kind of connection is used in turn, with no retry by the caller: login
        // for security, then the read, the EVENT copy and the writes.
        EXPECT_EQ(db->login("ivanov", "ivanov1", type), 2);
        InterchangeRec in;
        initInterchangeRec(in);
        EXPECT_TRUE(db->getFromInterchange(2, in));
        EXPECT_EQ(in.ACT_TYPE_ID, "CALL");
        std::vector<HubrixRec> made;
        std::vector<bool> written;
        std::vector<quint64> tickets;
        // True is required: falling back to reading and writing after a lost connection would
        // count as a failure.
        ASSERT_TRUE(db->putManyFromInterchangePending({1, 2}, MsNew, made, written, tickets));
        ASSERT_EQ(written, std::vector<bool>({true, true}));
        for (int k = 0; k < 2; ++k) {
            // The rows are routed to different users, the first to 3 and the second to 2.
            EXPECT_TRUE(db->updateRouteToClientID(made[k].HUBRIX_ID, 3 - k, "1"));
            EXPECT_TRUE(db->changeStatus(made[k].HUBRIX_ID, MsProcessing));
            EXPECT_EQ(statusOf(made[k].HUBRIX_ID), "PROCESSING");
        }
        EXPECT_TRUE(db->flush());
    }
    // Security, read, EVENT rows and the write connection(s), each time.
    EXPECT_GE(db->reconnects(), 8u);
    // Two EVENTs copied in each of two rounds. More than 4 would mean that a statement had been
    // sent twice.
    EXPECT_EQ(env->scalar("SELECT COUNT(*) FROM QAVOR_HUBRIX").toInt(), 4);
}

TEST_P(ServiceDbTest, RoutesQueuedTogetherAreWrittenInBatches)
{
    // 21 routes: a batch of 16, one of 4 (its last row repeated to fill it) and a lone one
    // at the end that names a row of the second batch again: the newest route is kept.
    env->addInterchange(60, "MAIL", "IN", "PETROV", "Hello");
    QList<int> ids;
    for (int i = 0; i < 20; ++i) {
        HubrixRec r = row(60, MsNew);
        ASSERT_TRUE(db->putToHubrix(r));
        ids << r.HUBRIX_ID;
    }
    // The values differ per row, so a route landing on the wrong row shows up. Workplaces cycle
    // through 0, 1 and 2, and 0 reads back as empty.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(db->updateRouteToClientID(ids[i], 100 + i, QString::number(i % 3)));
    // Row 17 lies in the second batch, which covers rows 16 to 19. It was given user 117 and
    // workplace 2, and must end with user 7 and workplace 9.
    ASSERT_TRUE(db->updateRouteToClientID(ids[17], 7, "9"));
    HubrixRec back;
    for (int i = 0; i < 20; ++i) {
        initHubrixRec(back);
        // Read right after queueing, with no explicit flush between, so the reads must already see
        // the newest routes.
        ASSERT_TRUE(db->getFromHubrix(ids[i], back));
        EXPECT_EQ(back.ROUTE_TO_CLIENT_ID, i == 17 ? 7 : 100 + i) << i;
        EXPECT_EQ(back.ARM_ID, i == 17 ? "9" : i % 3 == 0 ? QString() : QString::number(i % 3)) << i;
    }
}

TEST_P(ServiceDbTest, CompleteRejectAndStatusWritesThatNeverGoBack)
{
    // Both rows are routed to user 3 from the start, since completing and declining depend on who
    // the row is routed to.
    HubrixRec a = row(60, MsNew, 3);
    HubrixRec b = row(61, MsNew, 3);
    ASSERT_TRUE(db->putToHubrix(a));
    ASSERT_TRUE(db->putToHubrix(b));

    EXPECT_FALSE(db->complete(60, 2)); // not routed to user 2
    // complete and reject take the EVENT's id with the user's id, while changeStatus takes the
    // routing row's own id.
    ASSERT_TRUE(db->complete(60, 3));
    EXPECT_EQ(statusOf(a.HUBRIX_ID), "COMPLETED");
    // A late acceptance does not move a completed row back.
    EXPECT_TRUE(db->changeStatus(a.HUBRIX_ID, MsProcessing));
    EXPECT_EQ(statusOf(a.HUBRIX_ID), "COMPLETED");

    int hubrixId = 0;
    EXPECT_FALSE(db->reject(0, 3, hubrixId));
    // On success the routing row's id comes back through hubrixId, so a caller that knows only the
    // EVENT can find the row.
    ASSERT_TRUE(db->reject(61, 3, hubrixId));
    EXPECT_EQ(hubrixId, b.HUBRIX_ID);
    EXPECT_EQ(statusOf(b.HUBRIX_ID), "REJECTED");
    EXPECT_EQ(db->decliners(b.HUBRIX_ID), QSet<int>{3});
    EXPECT_FALSE(db->reject(61, 3, hubrixId)); // declined once only
    // Still routed to the user who declined it: a status write does not undo the decline.
    EXPECT_TRUE(db->changeStatus(b.HUBRIX_ID, MsProcessing));
    EXPECT_EQ(statusOf(b.HUBRIX_ID), "REJECTED");
    // Routed to someone else, it moves on.
    ASSERT_TRUE(db->updateRouteToClientID(b.HUBRIX_ID, 2, ""));
    EXPECT_TRUE(db->changeStatus(b.HUBRIX_ID, MsProcessing));
    EXPECT_EQ(statusOf(b.HUBRIX_ID), "PROCESSING");
}

TEST_P(ServiceDbTest, PendingAndBadRows)
{
    // One row per status, with MsBad twice. Positions in ids match positions here, which the
    // expected lists below rely on.
    const int statuses[] = {MsNew, MsDirect, MsProcessing, MsCompleted, MsRejected, MsSuspended, MsIgnored, MsBad, MsBad};
    QList<int> ids;
    for (int s : statuses) {
        // All nine rows share one EVENT id, so the queries must select by the row's status and not
        // by its EVENT.
        HubrixRec r = row(70, s);
        ASSERT_TRUE(db->putToHubrix(r));
        ids << r.HUBRIX_ID;
    }
    QList<int> pending = db->getSuspendedMessages();
    std::sort(pending.begin(), pending.end());
    // New, direct, rejected and suspended rows are pending. Those in processing, completed,
    // ignored or bad are not.
    EXPECT_EQ(pending, (QList<int>{ids[0], ids[1], ids[4], ids[5]}));
    EXPECT_EQ(db->getBadMessagesCount(), 2);
    QList<int> bad = db->getBadMessages();
    std::sort(bad.begin(), bad.end());
    EXPECT_EQ(bad, (QList<int>{ids[7], ids[8]}));
}

TEST_P(ServiceDbTest, UsableFromManyThreadsAtOnce)
{
    constexpr int threads = 8, perThread = 15;
    std::vector<std::thread> ts;
    std::atomic<int> failures{0};
    std::mutex idsLock;
    QSet<int> ids;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop changes it. Everything else is
        // shared by reference, which holds because all threads are joined before those variables
        // go out of scope.
        ts.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                HubrixRec r = row(100 + t, MsNew);
                int type = 0;
                // Each step writes on the main database and logs in on the security one, so both
                // are used concurrently. A failed write skips the login and counts once.
                if (!db->putToHubrix(r) || db->login("ivanov", "ivanov1", type) != 2)
                    ++failures;
                // QSet does not allow concurrent inserts, so the test's own bookkeeping needs the
                // lock.
                std::lock_guard<std::mutex> g(idsLock);
                ids.insert(r.HUBRIX_ID);
            }
        });
    }
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // 8 × 15 = 120 distinct ids, then 120 rows: the first check catches an id given twice, the
    // second a lost or repeated insert.
    EXPECT_EQ(ids.size(), threads * perThread);
    EXPECT_EQ(env->scalar("SELECT Count(*) FROM QAVOR_HUBRIX").toInt(), threads * perThread);
}

// Stored password forms at login: the old scramble is accepted and renewed as a salted key,
// the key form is accepted, malformed values fail without their content in the log; an
// unknown user and a wrong password take the same path (one key derivation each).
TEST_P(ServiceDbTest, StoredPasswordFormsAtLogin)
{
    // Reads the column on a connection of its own, so it shows what the database holds and not
    // what the data module remembers.
    const auto stored = [&](const char* name) {
        auto c = createServiceDbConnection();
        c->open(env->settings.security.serverName);
        auto q = c->createQuery();
        q->setSql(QStringLiteral("SELECT PASSWORD FROM GROUPS_USERS WHERE NAME='%1'").arg(QLatin1String(name)));
        q->open();
        return q->eof() ? QString() : q->value(0).toString();
    };
    // Puts a value in place directly, bypassing setPassword, which would store only well-formed
    // ones. The value goes into quotes as it is, so it must not contain a quote.
    const auto setStored = [&](const char* name, const QString& value) {
        auto c = createServiceDbConnection();
        c->open(env->settings.security.serverName);
        c->execScript({QStringLiteral("UPDATE GROUPS_USERS SET PASSWORD='%1' WHERE NAME='%2'").arg(value, QLatin1String(name))});
    };
    int type = 0;
    ASSERT_EQ(stored("IVANOV"), scramblePassword("ivanov1"));
    EXPECT_EQ(db->login("ivanov", "ivanov1", type), 2);
    const QString renewed = stored("IVANOV");
    // 3e8 is hexadecimal for 1000, the iteration count the fixture sets, so this also shows that
    // the setting reaches the renewal.
    EXPECT_TRUE(renewed.startsWith("$p$3e8$")) << renewed.toStdString();
    EXPECT_LE(renewed.size(), 50);
    EXPECT_EQ(db->login("ivanov", "ivanov1", type), 2);
    EXPECT_EQ(stored("IVANOV"), renewed); // the key form is kept
    // A character moved by 26 gives the same scramble letter: accepted while the old form is
    // stored, refused once the key form is.
    EXPECT_EQ(db->login("petrov", QStringLiteral("petrov") + QChar(u'1' + 26), type), 3);
    EXPECT_EQ(db->login("ivanov", QStringLiteral("ivanov") + QChar(u'1' + 26), type), -1);
    EXPECT_EQ(db->login("ivanov", "wrong", type), -1);

    // NEWPASS writes the key form.
    ASSERT_TRUE(db->setPassword("SIDOROVA", "n3w"));
    EXPECT_TRUE(stored("SIDOROVA").startsWith("$p$"));
    EXPECT_EQ(db->login("sidorova", "n3w", type), 4);

    // A correct key for NOARM from which the malformed values are cut, so each differs from a
    // working one in a single respect.
    const QString valid = hashPassword("noarm", 1000);
    const struct {
        const char* what;
        QString value;
    } malformed[] = {
        {"neither form", "abc-123"},
        {"truncated key", valid.left(valid.size() - 3)},
        {"wrong prefix", "$q$" + valid.mid(3)},
        {"cost out of range", "$p$fffffff$" + valid.section('$', 3)},
    };
    HubrixSettings ls;
    ls.logDetailLevel = 5;
    ls.rcLogDir = logDir.path() + "/";
    FileLog traceLog(ls, logDir.path());
    auto traced = env->open(traceLog);
    ASSERT_TRUE(traced);
    for (const auto& m : malformed) {
        setStored("NOARM", m.value);
        // The counter only grows, so the difference across one call is what counts. Exactly one
        // derivation is expected even though the stored value cannot be used.
        const std::uint64_t before = passwordDerivations();
        EXPECT_EQ(traced->login("noarm", "noarm", type), -1) << m.what;
        EXPECT_EQ(passwordDerivations() - before, 1u) << m.what;
        const QString logged = traceLog.takeNewLines().join('\n');
        EXPECT_TRUE(logged.contains("has no known form")) << m.what;
        EXPECT_FALSE(logged.contains(m.value)) << m.what;
    }
    // With the correct key back the login works, which shows that the refusals came from the
    // stored values. It also gives the wrong-password check below a well-formed key.
    setStored("NOARM", valid);
    EXPECT_EQ(traced->login("noarm", "noarm", type), 5);

    // Unknown user and wrong password: one derivation each, the same answer.
    for (const char* name : {"nobody", "noarm"}) {
        const std::uint64_t before = passwordDerivations();
        EXPECT_EQ(traced->login(name, "guess", type), -1) << name;
        EXPECT_EQ(passwordDerivations() - before, 1u) << name;
    }
}

// Runs every parameterized case once per entry of the list, with the entry's name as suffix.
INSTANTIATE_TEST_SUITE_P(Engines, ServiceDbTest, ::testing::ValuesIn(kServiceDbParams), serviceDbParamName);

// Needs no database: the connection is meant to fail, so this stands apart from the parameterized
// cases and runs everywhere.
TEST(ServiceDbOpen, UnreachableDatabaseFailsInTrayModeAndGivesUpOnAbortInServiceMode)
{
    FileLog log;
    HubrixSettings s;
    s.database.serverName = "Provider=PostgreSQL;Data Source=127.0.0.1:1;User ID=x;Initial Catalog=none";
    s.security.serverName = s.database.serverName;
    s.database.driverName = "ORACLE";
    ServiceDataModule tray(log);
    // With false, initializeDB makes its attempt and returns the failure instead of waiting for
    // the server to appear.
    EXPECT_FALSE(tray.initializeDB(s, false));
    EXPECT_FALSE(tray.isConnected());

    std::atomic<bool> abort{false};
    ServiceDataModule svc(log);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        abort = true;
    });
    // The callback returns true for as long as the attempts should go on. The other thread turns
    // it false after 300 ms, and without that the call could keep waiting.
    EXPECT_FALSE(svc.initializeDB(s, true, [&] { return !abort.load(); }, 100));
    // The thread must be joined before it and abort go out of scope, since destroying a joinable
    // std::thread ends the program.
    stopper.join();
}

// Guards the demo script against drifting from the schema and from the password forms login
// accepts.
TEST(ServiceDbDemo, DemoSeedLoadsAndItsPasswordsLogIn)
{
    QTemporaryDir dir;
    QFile seed(QStringLiteral(QAV_SOURCE_DIR "/demo/hubrix-seed.sql"));
    ASSERT_TRUE(seed.open(QIODevice::ReadOnly));
    const QString conn = "Provider=SQLite;Data Source=" + dir.filePath("demo.sqlite");
    {
        auto c = createServiceDbConnection();
        c->open(conn);
        // Both schemas go into one file here, so their table names must not clash. The fixture's
        // SQLite setup uses a file for each.
        c->execScript(serviceSchemaStatements(ServiceSchema::Main, SchemaEngine::SQLite));
        c->execScript(serviceSchemaStatements(ServiceSchema::Security, SchemaEngine::SQLite));
        // execScript takes separate statements, so the script's text is split first. It runs last
        // because its tables must exist.
        c->execScript(splitSqlScript(QString::fromUtf8(seed.readAll())));
    }
    HubrixSettings s;
    s.database.serverName = s.security.serverName = conn;
    s.database.driverName = "ACCESS";
    FileLog log;
    ServiceDataModule db(log);
    ASSERT_TRUE(db.initializeDB(s, false));
    db.createPreparedQueries();
    struct Case { const char* name; const char* password; int type; };
    const Case cases[] = {{"admin", "admin", UtAdmin},         {"ivanov", "ivanov1", UtEmployee},
                          {"petrov", "petrov1", UtEmployee},   {"sidorova", "sidorova1", UtGroupAdmin},
                          {"client1", "client1", UtCustomer},  {"designer", "design", UtDesigner},
                          {"mail", "service", UtService},      {"web", "service", UtService}};
    for (const Case& c : cases) {
        int type = 0;
        // Any positive id will do: the script's ids are not checked here, only that the account
        // exists with the right type.
        EXPECT_GT(db.login(c.name, c.password, type), 0) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
    // These checks rely on fixed content in the script: user 2 has a workplace, MAIL is assigned
    // to 1, and EVENT 1 exists.
    EXPECT_FALSE(db.getARMsList(2).isEmpty());
    EXPECT_TRUE(db.getPeripheralAsignmentList().contains("1MAIL"));
    InterchangeRec r;
    EXPECT_TRUE(db.getFromInterchange(1, r));
}
