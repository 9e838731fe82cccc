#pragma once
// Late-bound automation: objects created by a programmatic identifier and used by member
// name, standing in for the automation servers of other applications. Classes register a
// maker under their identifier; an unknown identifier fails as an unregistered server does.
// Members are the QObject's Q_PROPERTYs and Q_INVOKABLE methods, names compared without case.
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>
#include <stdexcept>

namespace qav {

class AutomationError : public std::runtime_error {
public:
    explicit AutomationError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

using AutomationMaker = std::function<std::unique_ptr<QObject>()>;

// Registers (or replaces) the maker of an identifier; identifiers compare without case.
void registerAutomationClass(const QString& progId, AutomationMaker maker);
bool automationClassRegistered(const QString& progId);

// A new object; throws AutomationError "Invalid class string" for an unknown identifier.
std::unique_ptr<QObject> createAutomationObject(const QString& progId);

// Calls a method with up to four arguments (converted to the parameter types); its result,
// an invalid QVariant for none. Throws AutomationError for an unknown member or arguments
// that do not convert; what the method throws passes through.
QVariant automationCall(QObject* object, const QString& method, const QVariantList& args = {});
void automationSet(QObject* object, const QString& property, const QVariant& value);
QVariant automationGet(QObject* object, const QString& property);
bool automationHasProperty(QObject* object, const QString& property);

} // namespace qav
