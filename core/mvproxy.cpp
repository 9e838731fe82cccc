/*
 * Drives an automation object through its life inside a host: creation, sink, state, design flag,
 * display and release. Commands go out through DoMethod as a name and a text; events come back
 * through AutomationEvent, where the host may take them before OnEvent is asked. The control keeps
 * the object's state text between activations, so a new object starts where the last one reported
 * itself to be. During loading the active and visible flags are only stored, and Loaded applies
 * them, activation first.
 */
#include "core/mvproxy.h"

#include "core/datamodule.h"

#include <QRegularExpression>
#include <QResizeEvent>

namespace qav {

// Names {Left, Top} with values {0, 5} give "Left=0", character 127, "Top=5"; surplus names or
// values are left out. Values must not contain character 127 themselves, as it is not escaped.
QString MVProxyParams(const QStringList& names, const QVariantList& values)
{
    QString out;
    const qsizetype n = std::min(names.size(), values.size());
    for (qsizetype i = 0; i < n; ++i) {
        out += names.at(i) + QLatin1Char('=') + values.at(i).toString() + QChar(127);
    }
    if (!out.isEmpty())
        out.chop(1);
    return out;
}

void MVProxyHandOver(std::exception_ptr e)
{
    if (e && TDM::Instance())
        ApplicationException(e);
}

namespace {

// The lines as one text, each ended by CR LF (the state text the objects read).
QString linesText(const QStringList& lines)
{
    QString t;
    for (const QString& l : lines)
        t += l + QLatin1String("\r\n");
    return t;
}

// A text split into lines at CR LF, CR or LF; a final line break ends the last line.
QStringList textLines(const QString& text)
{
    // CR LF comes first in the pattern so that it counts as one break. "a\r\nb\r\n" splits into
    // "a", "b" and an empty end, which is dropped; an empty text likewise gives no lines.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(breaks);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

// ---- TMVProxyBase ----

void TMVProxyBase::SetActive(bool value)
{
    if (FLoading) {
        FRememberedActive = value;
        return;
    }
    if (value == Active())
        return;
    if (!value) {
        Deactivate();
        return;
    }
    // The order matters: the sink is set before the state is sent, so the object can already
    // report events, and the design flag is known before the object is shown.
    FObject = createAutomationObject(FObjectName);
    automationSet(FObject.get(), QStringLiteral("OnEvent"), automationSinkValue(this));
    AfterSinkSet();
    automationSet(FObject.get(), QStringLiteral("Designing"), FDesigning);
    AfterActivate();
}

void TMVProxyBase::Deactivate()
{
    // The object goes even when it refuses the hand-back: a host that cannot let go of its
    // object could never be freed. The first error still reaches the caller.
    std::exception_ptr error;
    // Hiding happens while the sink is still attached, so a state the object reports at that
    // moment is still kept.
    try {
        BeforeDeactivate();
    } catch (...) {
        error = std::current_exception();
    }
    try {
        automationSet(FObject.get(), QStringLiteral("OnEvent"), automationSinkValue(nullptr));
    } catch (...) {
        if (!error)
            error = std::current_exception();
    }
    FObject.reset();
    if (error)
        std::rethrow_exception(error);
}

// Each host calls this from its own destructor, because virtual calls no longer reach the host's
// overrides once the base destructor runs; the control would then not hide its object.
void TMVProxyBase::Release() noexcept
{
    if (!FObject)
        return;
    try {
        Deactivate();
    } catch (...) {
        // destruction: the object is gone either way
    }
}

bool TMVProxyBase::Designing()
{
    // The object may have changed the flag itself, so it is asked; the answer is kept for the time
    // without an object.
    if (FObject)
        FDesigning = automationGet(FObject.get(), QStringLiteral("Designing")).toBool();
    return FDesigning;
}

void TMVProxyBase::SetDesigning(bool value)
{
    FDesigning = value;
    if (FObject)
        automationSet(FObject.get(), QStringLiteral("Designing"), value);
}

void TMVProxyBase::SetObjectName(const QString& value)
{
    if (FObject || value == FObjectName)
        return;
    FObjectName = value;
}

void TMVProxyBase::DoMethod(const QString& name, const QString& params, QString& result)
{
    if (!FObject)
        return;
    result = automationCall(FObject.get(), QStringLiteral("DoMethod"), {name, params}).toString();
}

void TMVProxyBase::Loaded()
{
    // Cleared first, or SetActive would merely remember the value again.
    FLoading = false;
    if (FRememberedActive)
        HandingOver([this] { SetActive(true); });
}

void TMVProxyBase::HandingOver(const std::function<void()>& step)
{
    try {
        step();
    } catch (...) {
        MVProxyHandOver(std::current_exception());
    }
}

qint32 TMVProxyBase::AutomationEvent(const QString& eventName, const QString& params, QString& result)
{
    // No exception may pass into the calling object; it becomes kAutomationFail. An event the host
    // takes does not reach OnEvent and leaves the answer empty.
    result.clear();
    try {
        if (TakeEvent(eventName, params))
            return kAutomationOk;
        if (OnEvent)
            result = OnEvent(eventName, params);
        return kAutomationOk;
    } catch (...) {
        return kAutomationFail;
    }
}

// ---- TMVProxyComponent ----

TMVProxyComponent::TMVProxyComponent(QObject* owner) : QObject(owner) {}

TMVProxyComponent::~TMVProxyComponent() { Release(); }

// ---- TMVProxyControl ----

TMVProxyControl::TMVProxyControl(QWidget* parent) : QWidget(parent) {}

TMVProxyControl::~TMVProxyControl() { Release(); }

bool TMVProxyControl::ObjectVisible()
{
    if (FObject)
        FVisible = automationGet(FObject.get(), QStringLiteral("Visible")).toBool();
    return FVisible;
}

void TMVProxyControl::SetObjectVisible(bool value)
{
    if (FLoading) {
        FRememberedVisible = value;
        return;
    }
    if (value == FVisible)
        return;
    FVisible = value;
    ShowHide(value);
}

void TMVProxyControl::ShowHide(bool visible)
{
    if (!FObject)
        return;
    // Asks the object rather than FVisible, which SetObjectVisible has already changed by now.
    if (automationGet(FObject.get(), QStringLiteral("Visible")).toBool() == visible)
        return;
    // winId() creates the native window if there is none yet, so the handle is valid for Show.
    if (visible)
        automationCall(FObject.get(), QStringLiteral("Show"), {QVariant::fromValue(qulonglong(winId()))});
    else
        automationCall(FObject.get(), QStringLiteral("Hide"));
}

void TMVProxyControl::SendBounds()
{
    if (!FObject)
        return;
    QString ignored;
    // Coordinates are relative to this widget, hence 0, 0: a widget of 200 by 100 sends Width=200
    // and Height=100.
    DoMethod(QStringLiteral("SetBounds"),
             MVProxyParams({QStringLiteral("Left"), QStringLiteral("Top"), QStringLiteral("Width"), QStringLiteral("Height")},
                           {0, 0, width(), height()}),
             ignored);
}

void TMVProxyControl::AfterSinkSet()
{
    QString ignored;
    DoMethod(QStringLiteral("SetState"), linesText(FState), ignored);
}

void TMVProxyControl::AfterActivate()
{
    ShowHide(FVisible);
    SendBounds();
}

void TMVProxyControl::BeforeDeactivate() { ShowHide(false); }

bool TMVProxyControl::TakeEvent(const QString& eventName, const QString& params)
{
    if (eventName.compare(QLatin1String("StateChanged"), Qt::CaseInsensitive) != 0)
        return false;
    FState = textLines(params);
    return true;
}

void TMVProxyControl::Loaded()
{
    // The base activates the object while it is still hidden; the remembered visibility then shows
    // it.
    TMVProxyBase::Loaded();
    if (FRememberedVisible)
        HandingOver([this] { SetObjectVisible(true); });
}

void TMVProxyControl::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // Exceptions must not leave a Qt event handler, so they end here.
    try {
        SendBounds();
    } catch (...) {
        ApplicationException(std::current_exception());
    }
}

} // namespace qav
