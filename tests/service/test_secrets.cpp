// Secrets of the service: no password in any log line, stored password forms, the growing
// delay of failed logins, and the release of user lists queued for sessions that ended.
#include "service/servicefixture.h"

#include "service/loginthrottle.h"
#include "service/passwordhash.h"

#include <gtest/gtest.h>

using namespace qav;
using namespace qav::testing;
using namespace std::chrono;

// Every line of a trace-level log, scanned for each secret the run used.
TEST(ServiceSecrets, NoSecretInTheTraceLog)
{
    HubrixSettings s = shortSettings();
    s.logDetailLevel = 5;
    s.database.password = QStringLiteral("DbSecret77");
    s.database.serverName = QStringLiteral("Provider=PostgreSQL;Data Source=db:5432;User ID=u;Password=PgSecret9;Initial Catalog=x");
    ServiceFixture f(s);
    f.start();
    Client mail, emp, swapped, info;
    ASSERT_TRUE(mail.connect(f.port()));
    ASSERT_TRUE(mail.send("HELLOP mail Secret7 MAIL"));
    EXPECT_TRUE(mail.line().contains("Password=PgSecret9")); // the peer gets it, the log does not
    ASSERT_TRUE(emp.login(f.port(), "HELLO emp Secret1 11"));
    ASSERT_TRUE(emp.send("HELLO EMP InSession5 12"));
    EXPECT_TRUE(emp.reply().startsWith("ERROR Unknown command"));
    ASSERT_TRUE(emp.send("NEWPASS NewSecret6"));
    EXPECT_EQ(emp.reply(), "OK");
    ASSERT_TRUE(swapped.connect(f.port()));
    ASSERT_TRUE(swapped.send("HELLO SwapSecret3 EMP2 1"));
    EXPECT_TRUE(swapped.line().startsWith("ERROR"));
    ASSERT_TRUE(info.connect(f.port()));
    ASSERT_TRUE(info.send("GETINFO emp NewSecret6"));
    EXPECT_FALSE(info.line().isEmpty());
    f.server->stop();
    const QByteArray log = f.logText();
    ASSERT_TRUE(log.contains("HELLOP MAIL ***")) << log.toStdString();
    const QByteArray lower = log.toLower();
    for (const char* secret : {"DbSecret77", "PgSecret9", "Secret7", "Secret1", "InSession5", "NewSecret6", "SwapSecret3",
                               "ArmPw1", "ArmPw2"})
        EXPECT_FALSE(lower.contains(QByteArray(secret).toLower())) << secret << "\n" << log.toStdString();
    EXPECT_TRUE(log.contains("<unknown user>"));
}

TEST(StoredPasswords, Forms)
{
    const QString key = hashPassword(QStringLiteral("pässword"), 2000);
    const struct {
        QString stored;
        const char* password;
        StoredPasswordForm form;
        bool ok, upgrade;
    } cases[] = {
        {key, "pässword", StoredPasswordForm::Hash, true, false},
        {key, "password", StoredPasswordForm::Hash, false, false},
        {hashPassword(QStringLiteral("x"), 1000), "x", StoredPasswordForm::Hash, true, true}, // below the cost asked
        {scramblePassword(QStringLiteral("secret")), "secret", StoredPasswordForm::Scramble, true, true},
        {scramblePassword(QStringLiteral("secret")), "Secret", StoredPasswordForm::Scramble, false, false},
        {QString(), "", StoredPasswordForm::Scramble, true, true},
        {QStringLiteral("ab1"), "ab1", StoredPasswordForm::Malformed, false, false},
        {key.left(20), "pässword", StoredPasswordForm::Malformed, false, false},
        {QStringLiteral("$x$") + key.mid(3), "pässword", StoredPasswordForm::Malformed, false, false},
        {key + QStringLiteral("$"), "pässword", StoredPasswordForm::Malformed, false, false},
    };
    for (const auto& c : cases) {
        const std::uint64_t before = passwordDerivations();
        const PasswordCheck r = checkPassword(c.stored, QString::fromUtf8(c.password), 2000);
        EXPECT_EQ(passwordDerivations() - before, 1u) << c.stored.toStdString();
        EXPECT_EQ(r.form, c.form) << c.stored.toStdString();
        EXPECT_EQ(r.ok, c.ok) << c.stored.toStdString() << " " << c.password;
        EXPECT_EQ(r.upgrade, c.upgrade) << c.stored.toStdString();
    }
    EXPECT_NE(hashPassword(QStringLiteral("same"), 1000), hashPassword(QStringLiteral("same"), 1000)); // salted
    EXPECT_TRUE(hashPassword(QStringLiteral("p"), 100000).startsWith(QStringLiteral("$p$186a0$")));
    EXPECT_TRUE(hashPassword(QStringLiteral("p"), 1).startsWith(QStringLiteral("$p$3e8$"))); // never below the least cost
}

TEST(LoginThrottleTest, DelayGrowsPerAccountOrAddressAndResets)
{
    steady_clock::time_point now{};
    LoginThrottle t([&] { return now; });
    const auto fail = [&](const char* user, const char* address) {
        return int(t.failed(QString::fromLatin1(user), QString::fromLatin1(address)).count());
    };
    // One account from changing addresses, one address with changing names: both are slowed.
    const int expected[] = {0, 0, 500, 1000, 2000, 4000, 8000, 8000};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(fail("ADMIN", QByteArray::number(i).constData()), expected[i]) << i;
        EXPECT_EQ(fail(QByteArray("U" + QByteArray::number(i)).constData(), "10.0.0.9"), expected[i]) << i;
    }
    t.succeeded(QStringLiteral("ADMIN"), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(fail("ADMIN", "10.0.0.2"), 0);
    // Failures older than a minute no longer count.
    now += seconds(61);
    EXPECT_EQ(fail("X", "10.0.0.9"), 0);
    EXPECT_EQ(fail("Y", "10.0.0.9"), 0);
    EXPECT_EQ(fail("Z", "10.0.0.9"), 500);
}

// Sessions of one account superseded by new logins leave no user lists queued for them.
TEST(ServiceSecrets, SupersededSessionsReleaseTheirQueuedUserLists)
{
    ServiceFixture f;
    f.start();
    UserQueue* queue = f.users->findQueue(QStringLiteral("EMP"));
    ASSERT_TRUE(queue);
    QString reason;
    // Entries as sessions make them, each at its own workplace, with user lists queued.
    std::vector<User*> entries;
    for (int i = 0; i < 5; ++i)
        entries.push_back(f.users->addUser(QStringLiteral("10.0.0.%1").arg(i), UtEmployee, reason,
                                           QString::number(20 + i), QStringLiteral("EMP"), nullptr, 1));
    for (int round = 0; round < 3; ++round)
        f.users->sendUserChangeNotification();
    EXPECT_EQ(queue->Queue.count(), 5); // the newest list per workplace
    for (int i = 0; i < 4; ++i)
        f.users->removeUser(entries[size_t(i)]);
    EXPECT_EQ(queue->Queue.count(), 1); // only the list of the session still there
    f.users->removeUser(entries[4]);
    EXPECT_EQ(queue->Queue.count(), 0);
}
