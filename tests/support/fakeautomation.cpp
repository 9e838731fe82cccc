/*
 * Plays the outside automation object: the host's calls go into a log, Raise sends events back
 * through the sink, and Show puts a label into the window found by its handle. Log, Last and Live
 * are static and outlive the objects, so a test can still check them after the host has released
 * one. RegisterFakeAutomation has to run before a class can be created by its name.
 */
#include "support/fakeautomation.h"

#include <QLabel>

namespace qav::test {

QStringList FakeProxyObject::Log;
FakeProxyObject* FakeProxyObject::Last = nullptr;
int FakeProxyObject::Live = 0;

FakeProxyObject::FakeProxyObject()
{
    Last = this;
    ++Live;
    Log << QStringLiteral("create");
}

FakeProxyObject::~FakeProxyObject()
{
    // View becomes null by itself when the host window has already deleted the label, so it is not
    // deleted twice.
    delete View.data();
    Log << QStringLiteral("destroy");
    --Live;
    // An older object that goes leaves Last on the newer one.
    if (Last == this)
        Last = nullptr;
}

void FakeProxyObject::SetSink(IAutomationEventSink* sink)
{
    Log << (sink ? QStringLiteral("OnEvent=sink") : QStringLiteral("OnEvent=null"));
    FSink = sink;
}

void FakeProxyObject::SetDesigning(bool v)
{
    Log << QStringLiteral("Designing=%1").arg(v ? 1 : 0);
    FDesigning = v;
}

QString FakeProxyObject::DoMethod(const QString& name, const QString& params)
{
    Log << QStringLiteral("DoMethod %1 %2").arg(name, params);
    return name + QLatin1Char(':') + params;
}

void FakeProxyObject::Show(qulonglong handle)
{
    Log << QStringLiteral("Show");
    ShownOn = handle;
    FVisible = true;
    // When the handle belongs to no widget of this process no label is made, but the object still
    // counts as visible.
    if (QWidget* host = QWidget::find(WId(handle))) {
        auto* label = new QLabel(QStringLiteral("outside object"), host);
        label->setGeometry(host->rect());
        label->setAutoFillBackground(true);
        label->setStyleSheet(QStringLiteral("background: #ffe08a; border: 1px solid #806000;"));
        label->show();
        View = label;
    }
}

void FakeProxyObject::Hide()
{
    Log << QStringLiteral("Hide");
    FVisible = false;
    delete View.data();
}

qint32 FakeProxyObject::Raise(const QString& eventName, const QString& params, QString* result)
{
    QString r;
    // Without a sink the result text is empty.
    const qint32 code = FSink ? FSink->AutomationEvent(eventName, params, r) : kAutomationFail;
    if (result)
        *result = r;
    return code;
}

void RegisterFakeAutomation()
{
    registerAutomationClass(QStringLiteral("QAVTest.Proxy"), [] { return std::make_unique<FakeProxyObject>(); });
    registerAutomationClass(QStringLiteral("QAVTest.Bare"), [] { return std::make_unique<BareProxyObject>(); });
    FakeProxyObject::Log.clear();
}

} // namespace qav::test
