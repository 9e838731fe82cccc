#include "providerlab.h"
#include "recordingboxes.h"

#include "service/consolelists.h"
#include "service/mainform.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QTableWidget>
#include <gtest/gtest.h>

using namespace qav;
using namespace qav::testing;

namespace {

QStringList gridRow(QTableWidget* g, int row)
{
    QStringList out;
    for (int c = 0; c < g->columnCount(); ++c)
        out << (g->item(row, c) ? g->item(row, c)->text() : QString());
    return out;
}

bool rowEmpty(QTableWidget* g, int row) { return gridRow(g, row).join(QString()).isEmpty(); }

// Five routing-queue rows in status BAD (ids 11..15) and one completed row.
void seedBadMessages(ProviderLab& lab)
{
    for (int i = 1; i <= 6; ++i) {
        lab.query(QStringLiteral("INSERT INTO QAVOR_INTERCHANGE (INTERCHANGE_ID, ACT_TYPE_ID, DIRECTION, TO_PERSON, SUBJECT) "
                                 "VALUES (%1, 'MAIL', 'IN', 'NOBODY', 'Subject %1')").arg(i));
        lab.query(QStringLiteral("INSERT INTO QAVOR_HUBRIX (HUBRIX_ID, INTERCHANGE_ID, ACT_TYPE_ID, DIRECTION, FROM_PERSON, "
                                 "FROM_DEVICE, TO_PERSON, TO_DEVICE, SUBJECT, STATUS, ROUTE_TO_CLIENT_ID) VALUES "
                                 "(%1, %2, 'MAIL', 'IN', 'a@b', 'MAIL', 'NOBODY', 'MAIL', 'Subject %2', '%3', 0)")
                      .arg(10 + i)
                      .arg(i)
                      .arg(i <= 5 ? "BAD" : "COMPLETED"));
    }
}

class ConsoleBadMessages : public ::testing::TestWithParam<const char*> {};

} // namespace

// The bad-message list: the titles, one empty row without bad messages, and for five bad ids
// of which one row is deleted meanwhile four filled rows and an empty one at the end.
TEST_P(ConsoleBadMessages, RowsAndGaps)
{
    ProviderLab lab;
    LabConfig c;
    c.driver = QLatin1String(GetParam());
    if (!lab.prepare(c))
        GTEST_SKIP() << lab.skip.toStdString();
    QString error;
    ASSERT_TRUE(lab.start(&error)) << error.toStdString();
    const LanguageTable lang = lab.service->language();

    TMsgList empty(lang);
    empty.fill(*lab.service);
    EXPECT_EQ(empty.windowTitle(), lang.messageListCaption);
    EXPECT_EQ(empty.size(), QSize(811, 501));
    QStringList titles;
    for (int col = 0; col < TMsgList::ColumnCount; ++col)
        titles << empty.grid()->horizontalHeaderItem(col)->text();
    EXPECT_EQ(titles, (QStringList{"TYPE", "DIRECTION", "FROM PERSON", "FROM DEVICE", "TO PERSON", "TO DEVICE", "SUBJECT",
                                   "DATE", "STATUS", "TO AGENT", "HUBRIX ID", "INTERCHANGE ID"}));
    EXPECT_EQ(empty.grid()->rowCount(), 1);
    EXPECT_TRUE(rowEmpty(empty.grid(), 0));

    seedBadMessages(lab);
    TMsgList list(lang);
    // The ids are read, then row 13 goes before its turn comes.
    QList<int> ids = lab.service->badMessageIds();
    ASSERT_EQ(ids.size(), 5);
    lab.query("DELETE FROM QAVOR_HUBRIX WHERE HUBRIX_ID = 13");
    TMsgList::Source source;
    source.ids = [&] { return ids; };
    source.read = [&](int id, HubrixRec& r) { return lab.service->readRoutingRow(id, r); };
    source.log = [&](int level, const QString& t) { lab.service->writeLog(level, t); };
    list.fill(source);
    ASSERT_EQ(list.grid()->rowCount(), 5);
    QStringList hubrixIds;
    for (int r = 0; r < 4; ++r)
        hubrixIds << gridRow(list.grid(), r)[10];
    EXPECT_EQ(hubrixIds, (QStringList{"11", "12", "14", "15"}));
    EXPECT_TRUE(rowEmpty(list.grid(), 4));
    const QStringList first = gridRow(list.grid(), 0);
    EXPECT_EQ(first.mid(0, 7), (QStringList{"MAIL", "IN", "a@b", "MAIL", "NOBODY", "MAIL", "Subject 1"}));
    EXPECT_EQ(first[8], "BAD");
    EXPECT_EQ(first[9], "0");
    EXPECT_EQ(first[11], "1");

    // A failing read is logged and keeps the rows filled so far.
    source.ids = []() -> QList<int> { throw std::runtime_error("database gone"); };
    list.fill(source);
    EXPECT_EQ(list.grid()->rowCount(), 1);
    QString log;
    for (int i = 0; i < 20 && !log.contains("TMsgList"); ++i)
        log += lab.service->takeNewLogLines().join(u'\n');
    EXPECT_TRUE(log.contains("Error in TMsgList.InitBadQ (database gone)")) << log.toStdString();

    // From the console: the queue menu on nodes 21 and 22 acts only on 22.
    TMorvaneHubrixMainForm form(*lab.service);
    form.startView();
    QMenu* queueMenu = form.nodeMenu(21);
    ASSERT_TRUE(queueMenu);
    EXPECT_EQ(queueMenu->objectName(), "pmQueue");
    EXPECT_EQ(form.nodeMenu(22), queueMenu);
    QStringList items;
    for (QAction* a : queueMenu->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->objectName() + u'=' + a->text());
    EXPECT_EQ(items, (QStringList{"pmQueueManage=&Open queue manager", "-", "pmQueueClose=&Close"}));
    EXPECT_EQ(form.nodeMenu(24)->objectName(), "pmService");
    EXPECT_EQ(form.nodeMenu(27), nullptr);
    EXPECT_EQ(form.nodeMenu(19), nullptr);
    QAction* manage = queueMenu->findChild<QAction*>("pmQueueManage");
    ASSERT_TRUE(manage);
    form.nodeMenu(21);
    manage->trigger();
    EXPECT_TRUE(form.findChildren<TMsgList*>().isEmpty());
    form.nodeMenu(22);
    manage->trigger();
    ASSERT_EQ(form.findChildren<TMsgList*>().size(), 1);
    TMsgList* shown = form.findChildren<TMsgList*>().first();
    EXPECT_EQ(shown->grid()->rowCount(), 4); // ids 11, 12, 14, 15
    EXPECT_TRUE(shown->isVisible());
    manage->trigger(); // the node was forgotten
    EXPECT_EQ(form.findChildren<TMsgList*>().size(), 1);
    form.findChild<QAction*>("smiQueueManager")->trigger();
    EXPECT_EQ(form.findChildren<TMsgList*>().size(), 2);
    if (const QByteArray shot = qgetenv("QAV_MSGLIST_SCREENSHOT"); !shot.isEmpty())
        shown->grab().save(QString::fromLocal8Bit(shot));
}

INSTANTIATE_TEST_SUITE_P(Engines, ConsoleBadMessages, ::testing::Values("ACCESS", "ORACLE"));

// The user list over real logins: rows, the title row and an empty list do nothing, the
// question, the first of two sessions of one name ended, a user gone before the command
// and one gone while the question was open.
TEST(ConsoleUsers, ListAndDisconnect)
{
    ProviderLab lab;
    ASSERT_TRUE(lab.prepare(LabConfig()));
    QString error;
    ASSERT_TRUE(lab.start(&error)) << error.toStdString();
    HubrixService& svc = *lab.service;
    const LanguageTable lang = svc.language();
    RecordingBoxes boxes;

    TUserList nobody(svc);
    EXPECT_EQ(nobody.windowTitle(), "Список активных пользователей");
    EXPECT_EQ(nobody.grid()->rowCount(), 1);
    nobody.disconnectRow(1);
    EXPECT_TRUE(boxes.asked.isEmpty() && boxes.shown.isEmpty());

    UserClient first, second;
    ASSERT_TRUE(first.login(lab.servicePort));
    ASSERT_TRUE(second.login(lab.servicePort));
    ASSERT_TRUE(waitFor([&] { return svc.shortUserList().size() == 2; }));
    TMorvaneHubrixMainForm form(svc);
    form.startView();
    form.findChild<QAction*>("smiUserList")->trigger();
    ASSERT_EQ(form.findChildren<TUserList*>().size(), 1);
    TUserList& list = *form.findChildren<TUserList*>().first();
    EXPECT_TRUE(list.isVisible());
    const int widths[] = {30, 100, 120, 100};
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(list.grid()->columnWidth(c), widths[c]);
    ASSERT_EQ(list.grid()->rowCount(), 2);
    EXPECT_EQ(gridRow(list.grid(), 0), (QStringList{"1", "EMP", "127.0.0.1", "EMPLOYEE"}));
    EXPECT_EQ(gridRow(list.grid(), 1), (QStringList{"2", "EMP", "127.0.0.1", "EMPLOYEE"}));
    if (const QByteArray shot = qgetenv("QAV_USERLIST_SCREENSHOT"); !shot.isEmpty())
        list.grab().save(QString::fromLocal8Bit(shot));

    // The title row: nothing.
    list.disconnectRow(0);
    EXPECT_TRUE(boxes.asked.isEmpty());

    // No: nobody leaves.
    boxes.yesNo = [] { return false; };
    list.disconnectRow(2);
    EXPECT_EQ(boxes.asked, QStringList{lang.disconnectCaption + u'|' + lang.disconnectQuestion + "EMP"});
    EXPECT_TRUE(list.refillPending());
    list.refill();
    EXPECT_EQ(list.grid()->rowCount(), 2);

    // Yes: the first session of the name in the table's order ends, the second stays.
    boxes.yesNo = [] { return true; };
    list.disconnectRow(2);
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_TRUE(waitFor([&] {
        const LineRead r = first.sock.readLine(50, 4096);
        return r.closed;
    }));
    ASSERT_TRUE(waitFor([&] { return svc.shortUserList().size() == 1; }));
    EXPECT_TRUE(second.sock.connected());
    EXPECT_TRUE(waitFor([&] { return list.grid()->rowCount() == 1 && !list.refillPending(); }));

    // The user leaves while the question is open: told, nothing else ended.
    boxes.yesNo = [&] {
        second.sock.close();
        return waitFor([&] { return !svc.userLoggedIn("EMP"); });
    };
    list.disconnectRow(1);
    EXPECT_EQ(boxes.shown, QStringList{"Hubrix|" + lang.userNotFoundText + "|I"});

    // Gone before the command: told, and the list is refilled.
    boxes.shown.clear();
    boxes.asked.clear();
    list.disconnectRow(1);
    EXPECT_TRUE(boxes.asked.isEmpty());
    EXPECT_EQ(boxes.shown, QStringList{"Hubrix|" + lang.userNotFoundText + "|I"});
    EXPECT_TRUE(waitFor([&] { return list.grid()->rowCount() == 1 && rowEmpty(list.grid(), 0); }));

    // Each command makes a new list.
    form.findChild<QAction*>("smiUserList")->trigger();
    EXPECT_EQ(form.findChildren<TUserList*>().size(), 2);
}
