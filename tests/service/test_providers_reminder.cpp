#include "providerlab.h"

#include "service/providers/reminderprovider.h"

#include <gtest/gtest.h>

using namespace qav;
using namespace qav::testing;

namespace {

QString taskXml(const QString& op, const QString& trigger, const QString& refId = QString())
{
    QString action = "<ACTION><OPERATOR>" + op + "</OPERATOR>";
    if (!refId.isEmpty())
        action += "<INTERCHANGE_ID>" + refId + "</INTERCHANGE_ID>";
    action += "</ACTION>";
    return "<TASK>" + action + "<TASK_TRIGGER>" + trigger + "</TASK_TRIGGER></TASK>";
}

QString once(int y, int m, int d, int h = 9, int min = 30)
{
    return QStringLiteral("<TRIGGERTYPE>0</TRIGGERTYPE><WBEGINYEAR>%1</WBEGINYEAR><WBEGINMONTH>%2</WBEGINMONTH>"
                          "<WBEGINDAY>%3</WBEGINDAY><WSTARTHOUR>%4</WSTARTHOUR><WSTARTMINUTE>%5</WSTARTMINUTE>")
        .arg(y).arg(m).arg(d).arg(h).arg(min);
}

QString monthly(int day, int months, int h = 9)
{
    return QStringLiteral("<TRIGGERTYPE>3</TRIGGERTYPE><WSTARTHOUR>%1</WSTARTHOUR><TYPE><MONTHLYDATE><RGFDAYS>%2</RGFDAYS>"
                          "<RGFMONTHS>%3</RGFMONTHS></MONTHLYDATE></TYPE>")
        .arg(h).arg(day).arg(months);
}

InterchangeRow row(const QString& id, const QString& service)
{
    InterchangeRow r;
    r.interchangeId = id;
    r.service = service;
    return r;
}

} // namespace

TEST(Reminder, DescriptionsParseOrAreRefused)
{
    QString error;
    auto d = parseTaskDescription("<t><action><Operator>edit</Operator><interchange_id>12</interchange_id></action>"
                                  "<task_trigger><TriggerType>3</TriggerType><wStartHour> 9 </wStartHour><wStartMinute>30</wStartMinute>"
                                  "<Type><MonthlyDate><rgfDays>15</rgfDays><rgfMonths>4095</rgfMonths></MonthlyDate></Type>"
                                  "<wEndYear>2027</wEndYear><Unknown>x</Unknown></task_trigger><other>junk</other></t>",
                                  &error);
    ASSERT_TRUE(d) << error.toStdString();
    EXPECT_EQ(d->op, "edit");
    EXPECT_EQ(d->interchangeId, "12");
    EXPECT_EQ(d->trigger.triggerType, 3);
    EXPECT_EQ(d->trigger.startHour, 9);
    EXPECT_EQ(d->trigger.startMinute, 30);
    EXPECT_EQ(d->trigger.day, 15u);
    EXPECT_EQ(d->trigger.months, 4095);
    EXPECT_EQ(d->trigger.endYear, 2027);

    const char* refused[] = {
        "no xml at all", "", "<t><task_trigger><wStartHour>nine</wStartHour></task_trigger></t>",
        "<t><task_trigger><wStartHour>70000</wStartHour></task_trigger></t>",
        "<t><task_trigger><Type><MonthlyDate><rgfDays>99999999999</rgfDays></MonthlyDate></Type></task_trigger></t>",
        "<t><task_trigger><wBeginDay>-1</wBeginDay></task_trigger></t>", "<t><unclosed></t>",
    };
    for (const char* x : refused)
        EXPECT_FALSE(parseTaskDescription(QString::fromUtf8(x))) << x;
}

TEST(Reminder, NextMonthlyDates)
{
    struct Case {
        int day, months;
        QDate today;
        QDate expected; // invalid: none
    } cases[] = {
        {15, 0xFFF, {2026, 5, 10}, {2026, 5, 15}},
        {15, 0xFFF, {2026, 5, 15}, {2026, 6, 15}},   // the day itself goes to the next month
        {15, 0xFFF, {2026, 12, 20}, {2027, 1, 15}},
        {31, 0xFFF, {2026, 4, 5}, {2026, 5, 31}},    // April has no 31st: skipped
        {31, 0x002 | 0x004, {2026, 2, 1}, {2026, 3, 31}},
        {30, 0x002, {2026, 1, 1}, {}},              // February never has a 30th
        {29, 0x002, {2026, 3, 1}, {2028, 2, 29}},    // the next leap year
        {10, 0x001, {2026, 1, 20}, {2027, 1, 10}},
        {0, 0xFFF, {2026, 1, 1}, {}},
        {32, 0xFFF, {2026, 1, 1}, {}},
        {5, 0, {2026, 1, 1}, {}},
        {5, 0x1000, {2026, 1, 1}, {}},               // no bit of January..December
    };
    for (const Case& c : cases) {
        const auto got = nextMonthlyDate(quint32(c.day), quint16(c.months), c.today);
        EXPECT_EQ(got.value_or(QDate()), c.expected) << c.day << " " << c.months << " " << c.today.toString().toStdString();
    }
}

TEST(Reminder, RoutedRowsChangeTasks)
{
    QTemporaryDir dir;
    ReminderProvider r(dir.filePath("Plexaro.ini"));
    r.clock = [] { return QDateTime(QDate(2026, 5, 10), QTime(8, 0)); };
    bool accept = true;
    // A live task keeps its row pending: not accepted.
    r.handleRow(row("10", taskXml("ADD", monthly(15, 0xFFF))), accept);
    EXPECT_FALSE(accept);
    ASSERT_EQ(r.tasks().size(), 1);
    EXPECT_EQ(r.tasks()[0].runTime, QDateTime(QDate(2026, 5, 15), QTime(9, 0)));
    // ADD again for the same row changes nothing.
    r.handleRow(row("10", taskXml("ADD", monthly(20, 0xFFF))), accept);
    EXPECT_FALSE(accept);
    ASSERT_EQ(r.tasks().size(), 1);
    EXPECT_EQ(r.tasks()[0].runTime.date(), QDate(2026, 5, 15));
    // EDIT replaces task 10 by one carrying the EDIT row's id; run again it changes nothing.
    r.handleRow(row("11", taskXml("EDIT", once(2026, 7, 1), "10")), accept);
    EXPECT_FALSE(accept);
    ASSERT_EQ(r.tasks().size(), 1);
    EXPECT_EQ(r.tasks()[0].trigger.id, "11");
    EXPECT_EQ(r.tasks()[0].runTime, QDateTime(QDate(2026, 7, 1), QTime(9, 30)));
    r.handleRow(row("11", taskXml("EDIT", once(2026, 8, 1), "10")), accept);
    EXPECT_EQ(r.tasks()[0].runTime.date(), QDate(2026, 7, 1));

    // Consumed without a task: impossible dates, monthly without day or months, junk, unknown operators.
    const QString consumed[] = {
        taskXml("ADD", once(2026, 2, 31)), taskXml("ADD", once(2026, 6, 1, 24)), taskXml("ADD", monthly(0, 0xFFF)),
        taskXml("ADD", monthly(5, 0)), taskXml("ADD", monthly(30, 0x002)), "not xml", taskXml("RUN", once(2026, 6, 1)),
        taskXml("ADD", "<WSTARTHOUR>x</WSTARTHOUR>"),
    };
    int n = 20;
    for (const QString& x : consumed) {
        accept = false;
        r.handleRow(row(QString::number(n++), x), accept);
        EXPECT_TRUE(accept) << x.toStdString();
        EXPECT_EQ(r.tasks().size(), 1) << x.toStdString();
    }
    // Other trigger types are due at once; DELETE removes the task it names.
    r.handleRow(row("30", taskXml("ADD", "<TRIGGERTYPE>2</TRIGGERTYPE>")), accept);
    ASSERT_EQ(r.tasks().size(), 2);
    EXPECT_FALSE(r.tasks()[1].runTime.isValid());
    r.handleRow(row("31", taskXml("DELETE", QString(), "11")), accept);
    EXPECT_TRUE(accept);
    ASSERT_EQ(r.tasks().size(), 1);
    EXPECT_EQ(r.tasks()[0].trigger.id, "30");
}

// Against a real service: a routed ADD becomes a task; the due task's copy reaches the
// addressee; a live task's row stays pending, so a restart (clean or not) brings it back.
class ReminderLab : public ::testing::TestWithParam<const char*> {};

TEST_P(ReminderLab, DueTaskReachesUserAndLiveTasksSurviveRestart)
{
    ProviderLab lab;
    LabConfig c;
    c.driver = QString::fromLatin1(GetParam());
    if (!lab.prepare(c))
        GTEST_SKIP() << lab.skip.toStdString();
    QString error;
    ASSERT_TRUE(lab.start(&error)) << error.toStdString();
    UserClient user;
    ASSERT_TRUE(user.login(lab.servicePort));
    auto insert = [&](int id, const QString& xml) {
        lab.query(QStringLiteral("insert into qavor_interchange (interchange_id, act_type_id, direction, from_person, "
                                 "to_person, subject, service) values (%1, 'SCHEDULE', 'OUT', 'EMP', 'EMP', 'call back %1', '%2')")
                      .arg(id)
                      .arg(xml));
    };
    // An unconfirmed announcement left by an earlier run (a web request: its rows carry
    // SCHEDULE) is reloaded and sent by the reminder provider.
    lab.query("insert into qavor_interchange (interchange_id, act_type_id, direction, to_person, subject) "
              "values (690, 'SCHEDULE', 'IN', 'EMP', 'left over')");
    lab.query("insert into qavor_peripherals (peripheral_id, interchange_id, act_type_id, is_to_hubrix) "
              "values (99999, 690, 'SCHEDULE', 'Y')");
    insert(700, taskXml("ADD", "<TRIGGERTYPE>1</TRIGGERTYPE>"));
    insert(701, taskXml("ADD", once(2099, 1, 1)));

    auto reminder = std::make_unique<ReminderProvider>(lab.plexaro());
    reminder->checkIntervalMs = 200;
    reminder->setActive(true);
    ASSERT_TRUE(waitFor([&] { return reminder->base()->initialized(); })) << lab.providerLog("SCHEDULE").constData();
    EXPECT_EQ(user.nextEvent(), "690");
    EXPECT_TRUE(waitFor([&] { return lab.query("select count(*) from qavor_peripherals") == QStringList{"0"}; }));
    user.sock.writeLine("EVENT 700");
    user.sock.writeLine("EVENT 701");

    const QString copy = user.nextEvent();
    ASSERT_FALSE(copy.isEmpty()) << lab.providerLog("SCHEDULE").constData();
    EXPECT_NE(copy, "700");
    EXPECT_EQ(lab.query("select subject from qavor_interchange where interchange_id = " + copy), QStringList{"call back 700"});
    EXPECT_EQ(lab.query("select direction from qavor_interchange where interchange_id = " + copy), QStringList{"IN"});
    ASSERT_TRUE(waitFor([&] { return reminder->tasks().size() == 1; }));
    EXPECT_EQ(reminder->tasks()[0].trigger.id, "701");
    // The fired task's entry is gone, the live one's stays in the table.
    EXPECT_TRUE(waitFor([&] {
        return lab.query("select interchange_id from qavor_peripherals where act_type_id = 'SCHEDULE' and is_to_hubrix = 'N'")
               == QStringList{"701"};
    }));

    // The copy's announcement is confirmed: otherwise the next provider announces it again,
    // as it must for an announcement whose answer it never saw.
    EXPECT_TRUE(waitFor([&] {
        return lab.query("select count(*) from qavor_peripherals where is_to_hubrix = 'Y'") == QStringList{"0"};
    }));
    reminder->setActive(false);
    reminder = std::make_unique<ReminderProvider>(lab.plexaro());
    reminder->checkIntervalMs = 200;
    reminder->setActive(true);
    EXPECT_TRUE(waitFor([&] { return reminder->tasks().size() == 1; })) << lab.providerLog("SCHEDULE").constData();
    EXPECT_EQ(reminder->tasks()[0].trigger.id, "701");
    // Nothing fired again.
    EXPECT_TRUE(user.nextEvent(1000).isEmpty());
    EXPECT_EQ(lab.query("select count(*) from qavor_peripherals where is_to_hubrix = 'N'"), QStringList{"1"});
}

INSTANTIATE_TEST_SUITE_P(Drivers, ReminderLab, ::testing::Values("ACCESS", "ORACLE"));
