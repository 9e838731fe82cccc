/*
 * Stands in for the phone, service and archive interfaces with objects that a test fills in and
 * then inspects. Phone and service requests are appended to string lists in call order, so one
 * comparison checks both which calls came and their sequence. Public fields decide the answers to
 * queries. Asking a query or setting the number leaves no entry in the lists.
 */
#pragma once
// Telephony binding, service link and archive link that record what the window asks of them.
#include "shell/phonelink.h"

#include <QLabel>
#include <QStringList>
#include <functional>

namespace qav::test {

// One object implements both interfaces, so calls made through either land in the same list in
// their true order.
class RecordingPhone : public IPhoneBinding, public IRoutingRules {
public:
    QString number;
    QStringList calls;
    bool can = false;       // every Can* answer
    bool withSetup = false; // ShowSetup makes a page
    std::function<void(bool)> onCloseSetup;
    QString CurrentNumber() const override { return number; }
    void SetCurrentNumber(const QString& n) override { number = n; }
    void Accept() override { calls << QStringLiteral("Accept"); }
    bool CanDial() const override { return can; }
    bool CanAccept() const override { return can; }
    bool CanHangUp() const override { return can; }
    bool CanGetBack() const override { return can; }
    bool CanHold() const override { return can; }
    bool CanBlindTransmit() const override { return can; }
    // The number is copied into the entry at call time, so a later SetCurrentNumber does not
    // change what was recorded.
    void Dial() override { calls << QStringLiteral("Dial ") + number; }
    void HangUp() override { calls << QStringLiteral("HangUp"); }
    void GetBack() override { calls << QStringLiteral("GetBack"); }
    void Hold() override { calls << QStringLiteral("Hold"); }
    void BlindTransmit() override { calls << QStringLiteral("BlindTransmit ") + number; }
    void WorkPause() override { calls << QStringLiteral("WorkPause"); }
    void WorkContinue() override { calls << QStringLiteral("WorkContinue"); }
    QWidget* ShowSetup(QWidget* parent) override
    {
        calls << QStringLiteral("ShowSetup");
        // The request is recorded even when no page comes back.
        if (!withSetup)
            return nullptr;
        // The page belongs to the caller's parent and is deleted with it; the object name lets a
        // test look it up with findChild.
        auto* page = new QLabel(QStringLiteral("driver setup"), parent);
        page->setObjectName(QStringLiteral("DriverSetup"));
        return page;
    }
    void CloseSetup(bool save) override
    {
        // The entry is written before the callback runs, so a callback that reads calls already
        // finds it.
        calls << (save ? QStringLiteral("CloseSetup saved") : QStringLiteral("CloseSetup"));
        if (onCloseSetup)
            onCloseSetup(save);
    }
    QWidget* RoutedForm() const override { return nullptr; }
    void Reload() override { calls << QStringLiteral("Reload"); }
    void TestEvent() override { calls << QStringLiteral("TestEvent"); }
};

class RecordingService : public IServiceLink {
public:
    bool active = true;
    QStringList calls;
    bool Active() const override { return active; }
    void SetStatus(int status) override { calls << QStringLiteral("SetStatus %1").arg(status); }
    void ChangePassword(const QString& password) override { calls << QStringLiteral("NEWPASS ") + password; }
};

class RecordingElo : public IEloLink {
public:
    bool enabled = false;
    int connects = 0;
    bool Installed() const override { return enabled; }
    bool Enabled() const override { return enabled; }
    // The first call returns 1 and each later one a number higher by one.
    int Connect() override { return ++connects; }
};

} // namespace qav::test
