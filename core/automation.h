#pragma once
// Late-bound automation: objects created by a programmatic identifier and used by member
// name, standing in for the automation servers of other applications. Classes register a
// maker under their identifier; an unknown identifier fails as an unregistered server does.
// Members are the QObject's Q_PROPERTYs and Q_INVOKABLE methods, names compared without case.
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>
#include <stdexcept>

namespace qav {

// Result codes of the automation protocol (the values other applications' servers know).
enum : qint32 {
    kAutomationOk = 0,
    kAutomationFail = qint32(0x80004005u),          // a failing call (an event handler that raised)
    kAutomationUnknownName = qint32(0x80020006u),   // no member of that name
    kAutomationTypeMismatch = qint32(0x80020005u),  // an argument or value that does not convert
    kAutomationBadParamCount = qint32(0x8002000Eu), // the member takes another number of arguments
    kAutomationClassString = qint32(0x800401F3u),   // no class of that identifier
    kAutomationNotRegistered = qint32(0x80040154u), // the class could not make an object
};

class AutomationError : public std::runtime_error {
public:
    explicit AutomationError(const QString& text, qint32 code = kAutomationFail)
        : std::runtime_error(text.toStdString()), m_code(code) {}
    qint32 code() const { return m_code; }

private:
    qint32 m_code;
};

// The event sink a host hands to an automation object (written to the object's OnEvent
// property): the object reports each event by name with its parameter text and may get an
// answer text back. The call answers kAutomationOk or a failure code; it never throws. The
// sink is not owned by the object: the host takes it back (writes null) before it goes.
class IAutomationEventSink {
public:
    virtual ~IAutomationEventSink() = default;
    virtual qint32 AutomationEvent(const QString& eventName, const QString& params, QString& result) = 0;
};

using AutomationMaker = std::function<std::unique_ptr<QObject>()>;

// Registers (or replaces) the maker of an identifier; identifiers compare without case.
void registerAutomationClass(const QString& progId, AutomationMaker maker);
void unregisterAutomationClass(const QString& progId);
bool automationClassRegistered(const QString& progId);

// A new object; throws AutomationError "Invalid class string" for an unknown identifier and
// "Class not registered" when the maker makes nothing.
std::unique_ptr<QObject> createAutomationObject(const QString& progId);

// Calls a method with up to ten arguments (converted to the parameter types); its result,
// an invalid QVariant for none. Without arguments a readable property of that name answers
// too, as a late-bound call does. Throws AutomationError "Unknown name." for an unknown
// member, "Invalid number of parameters." or "Type mismatch." for arguments that do not fit;
// what the method throws passes through.
QVariant automationCall(QObject* object, const QString& method, const QVariantList& args = {});
// Writes a property ("Unknown name." when there is no writable one, "Type mismatch." when the
// value does not convert).
void automationSet(QObject* object, const QString& property, const QVariant& value);
// Reads a property, or calls a method of that name without arguments ("Unknown name.").
QVariant automationGet(QObject* object, const QString& property);
bool automationHasProperty(QObject* object, const QString& property);

// The sink as a property value, and null to let go.
QVariant automationSinkValue(IAutomationEventSink* sink);

} // namespace qav

Q_DECLARE_METATYPE(qav::IAutomationEventSink*)
