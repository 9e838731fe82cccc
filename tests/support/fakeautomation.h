#pragma once
// An automation class of the host protocol for tests: it records every call the host makes
// (in order, in Log) and raises events through the sink it was given.
#include "core/automation.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace qav::test {

class FakeProxyObject : public QObject {
    Q_OBJECT
    Q_PROPERTY(qav::IAutomationEventSink* OnEvent READ Sink WRITE SetSink)
    Q_PROPERTY(bool Designing READ Designing WRITE SetDesigning)
    Q_PROPERTY(bool Visible READ Visible)
public:
    FakeProxyObject();
    ~FakeProxyObject() override;

    IAutomationEventSink* Sink() const { return FSink; }
    void SetSink(IAutomationEventSink* sink);
    bool Designing() const { return FDesigning; }
    void SetDesigning(bool v);
    bool Visible() const { return FVisible; }

    // Answers "<name>:<params>" and records "DoMethod <name> <params>". Show puts the
    // object's own view (a label) into the window of that handle; Hide removes it.
    Q_INVOKABLE QString DoMethod(const QString& name, const QString& params);
    Q_INVOKABLE void Show(qulonglong handle);
    Q_INVOKABLE void Hide();

    // Raises an event through the sink; the sink's code (kAutomationFail without a sink).
    qint32 Raise(const QString& eventName, const QString& params, QString* result = nullptr);

    // Every call of every instance, in order; the newest instance; how many live.
    static QStringList Log;
    static FakeProxyObject* Last;
    static int Live;
    qulonglong ShownOn = 0;
    QPointer<QWidget> View;

private:
    IAutomationEventSink* FSink = nullptr;
    bool FDesigning = false;
    bool FVisible = false;
};

// An object that knows DoMethod only (no OnEvent, Designing or Visible).
class BareProxyObject : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE QString DoMethod(const QString& name, const QString&) { return name; }
};

// Registers "QAVTest.Proxy" (FakeProxyObject) and "QAVTest.Bare" (BareProxyObject), and
// empties the log.
void RegisterFakeAutomation();

} // namespace qav::test
