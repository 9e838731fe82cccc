#include "providerlab.h"

#include "service/mainform.h"

#include <QAction>
#include <QApplication>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace qav;
using namespace qav::testing;

// The console over a real service: node texts, provider switches (one that cannot start),
// counters after a web request, the bounded log view and hiding on close.
TEST(Console, TreeSwitchesCountersAndLog)
{
    ProviderLab lab;
    LabConfig c;
    c.web = true;
    ASSERT_TRUE(lab.prepare(c));
    {
        IniFile(lab.plexaro()).writeString("FAX", "SpoolFolder", "/proc/no-spool-here");
    }
    QString error;
    ASSERT_TRUE(lab.start(&error)) << error.toStdString();
    TMorvaneHubrixMainForm form(*lab.service);
    form.startView();
    EXPECT_EQ(form.windowTitle(), "Morvane Hubrix");
    EXPECT_EQ(form.nodeText(0), "Статистика");
    EXPECT_EQ(form.nodeText(28), "Интернет-сервис : Активен");
    EXPECT_EQ(form.nodeText(24), "Почтовый сервис : Неактивен");
    EXPECT_EQ(form.nodeText(27), "Сервис 1С : ");
    EXPECT_EQ(form.nodeText(1), "Входящие события : 0");
    EXPECT_EQ(form.nodeText(14), "Входящие : 0");
    EXPECT_TRUE(form.providerItem(SpKind::Web)->isChecked());
    EXPECT_FALSE(form.providerItem(SpKind::Mail)->isChecked());
    EXPECT_TRUE(form.node(5)->parent() == form.node(4) && form.node(4)->isExpanded());

    // A provider that cannot start: unchecked, inactive, the service runs on.
    form.providerItem(SpKind::Fax)->trigger();
    EXPECT_FALSE(form.providerItem(SpKind::Fax)->isChecked());
    EXPECT_EQ(form.nodeText(26), "Факсовый сервис : Неактивен");
    // The reminder starts and stops from its item.
    form.providerItem(SpKind::Schedule)->trigger();
    EXPECT_TRUE(form.providerItem(SpKind::Schedule)->isChecked());
    EXPECT_EQ(form.nodeText(25), "Сервис напоминаний : Активен");
    form.providerItem(SpKind::Schedule)->trigger();
    EXPECT_EQ(form.nodeText(25), "Сервис напоминаний : Неактивен");

    // The node's service menu toggles its provider.
    form.rememberNode(28);
    form.toggleRememberedProvider();
    EXPECT_EQ(form.nodeText(28), "Интернет-сервис : Неактивен");
    EXPECT_FALSE(form.providerItem(SpKind::Web)->isChecked());
    form.rememberNode(28);
    form.toggleRememberedProvider();
    EXPECT_EQ(form.nodeText(28), "Интернет-сервис : Активен");
    form.toggleRememberedProvider(); // forgotten: nothing happens
    EXPECT_EQ(form.nodeText(28), "Интернет-сервис : Активен");

    // A web request counts as an incoming event of the web provider.
    UserClient user;
    ASSERT_TRUE(user.login(lab.servicePort));
    LineSocket web;
    ASSERT_TRUE(waitFor([&] { return web.connectTo("127.0.0.1", lab.webPort, QString(), 500); }));
    web.writeAll("BEGIN\r\nPHONE 123\r\nEND\r\n");
    ASSERT_FALSE(user.nextEvent().isEmpty());
    form.refreshTree();
    EXPECT_EQ(form.nodeText(1), "Входящие события : 1");
    EXPECT_EQ(form.nodeText(16), "Интернет : 1");
    EXPECT_EQ(form.nodeText(17), "Входящие : 1");
    EXPECT_EQ(form.nodeText(19), "Активные пользователи : 1");

    auto* log = form.findChild<QPlainTextEdit*>("RichEdit1");
    ASSERT_TRUE(log);
    form.transferLog();
    EXPECT_TRUE(log->toPlainText().contains("Fax service returned with following error")) << log->toPlainText().left(2000).toStdString();
    for (int i = 0; i < 60; ++i) {
        QStringList block;
        for (int k = 0; k < 100; ++k)
            block << QStringLiteral("line %1").arg(i * 100 + k);
        log->appendPlainText(block.join(u'\n'));
    }
    EXPECT_LE(log->blockCount(), TMorvaneHubrixMainForm::LogLineLimit);
    EXPECT_TRUE(log->toPlainText().endsWith("line 5999"));

    if (const QByteArray shot = qgetenv("QAV_CONSOLE_SCREENSHOT"); !shot.isEmpty()) {
        form.show();
        waitFor([] { return false; }, 500);
        form.grab().save(QString::fromLocal8Bit(shot));
    }
    // Closing hides; a shut-down command closes.
    form.show();
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(form.isHidden());
}
