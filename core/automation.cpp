/*
 * Creates automation objects from a ProgID and drives them by name through Qt's meta-object
 * system. Factories sit in a process-wide, mutex-guarded table with lower-case keys; methods and
 * properties are matched without regard to case. Calls and reads fall back on each other, and
 * failures surface as AutomationError.
 */
#include "core/automation.h"

#include <QHash>
#include <QMetaMethod>
#include <QMetaProperty>

#include <array>
#include <mutex>

namespace qav {

namespace {

// Function-local statics are built on first use, so classes can be registered even from another
// file's static initialiser.
std::mutex& registryLock()
{
    static std::mutex m;
    return m;
}

// Hold registryLock() for as long as the returned reference is used.
QHash<QString, AutomationMaker>& registry()
{
    static QHash<QString, AutomationMaker> r;
    return r;
}

QMetaProperty findProperty(QObject* o, const QString& name)
{
    const QMetaObject* mo = o->metaObject();
    // The most derived declaration first, as a redeclared property hides the base's.
    for (int i = mo->propertyCount() - 1; i >= 0; --i) {
        const QMetaProperty p = mo->property(i);
        if (QString::fromLatin1(p.name()).compare(name, Qt::CaseInsensitive) == 0)
            return p;
    }
    return QMetaProperty();
}

// Leaves out signals and constructors, so a script cannot emit a signal by calling its name.
bool isCallable(const QMetaMethod& m)
{
    return m.methodType() == QMetaMethod::Method || m.methodType() == QMetaMethod::Slot;
}

[[noreturn]] void unknownName() { throw AutomationError(QStringLiteral("Unknown name."), kAutomationUnknownName); }
[[noreturn]] void typeMismatch() { throw AutomationError(QStringLiteral("Type mismatch."), kAutomationTypeMismatch); }

// The caller guarantees that args matches the parameter count and holds at most ten values.
QVariant invoke(QObject* o, const QMetaMethod& m, const QVariantList& args)
{
    constexpr int kMax = 10;
    // Conversion happens in place on this copy, and the generic arguments point into it, so it
    // must outlive the call.
    QVariantList converted = args;
    std::array<QGenericArgument, kMax> a;
    for (int k = 0; k < int(args.size()); ++k) {
        const QMetaType t = m.parameterMetaType(k);
        // An "abc" for an int parameter fails here, while "5" becomes 5. A QVariant parameter
        // takes the value unconverted, by the address of the variant itself.
        if (t.id() != QMetaType::QVariant && !converted[k].convert(t))
            typeMismatch();
        a[std::size_t(k)] = t.id() == QMetaType::QVariant ? QGenericArgument("QVariant", &converted[k])
                                                          : QGenericArgument(t.name(), converted[k].constData());
    }
    const QMetaType rt = m.returnMetaType();
    QVariant result;
    bool ok = false;
    if (rt.id() == QMetaType::Void) {
        ok = m.invoke(o, Qt::DirectConnection, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
    } else {
        // Gives invoke() typed storage to write the return value into.
        result = QVariant(rt);
        ok = m.invoke(o, Qt::DirectConnection, QGenericReturnArgument(rt.name(), result.data()), a[0], a[1], a[2],
                      a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
    }
    if (!ok)
        throw AutomationError(QStringLiteral("Call of %1 failed").arg(QString::fromLatin1(m.name())));
    return result;
}

} // namespace

void registerAutomationClass(const QString& progId, AutomationMaker maker)
{
    std::lock_guard<std::mutex> g(registryLock());
    // Registering "My.App" after "my.app" replaces the earlier maker.
    registry().insert(progId.toLower(), std::move(maker));
}

void unregisterAutomationClass(const QString& progId)
{
    std::lock_guard<std::mutex> g(registryLock());
    registry().remove(progId.toLower());
}

bool automationClassRegistered(const QString& progId)
{
    std::lock_guard<std::mutex> g(registryLock());
    return registry().contains(progId.toLower());
}

std::unique_ptr<QObject> createAutomationObject(const QString& progId)
{
    AutomationMaker maker;
    {
        // The maker is copied out and run after the lock is released; a maker that itself used the
        // registry would otherwise deadlock on the non-recursive mutex.
        std::lock_guard<std::mutex> g(registryLock());
        maker = registry().value(progId.toLower());
    }
    if (!maker)
        throw AutomationError(QStringLiteral("Invalid class string"), kAutomationClassString);
    std::unique_ptr<QObject> o = maker();
    if (!o)
        throw AutomationError(QStringLiteral("Class not registered"), kAutomationNotRegistered);
    return o;
}

QVariant automationCall(QObject* o, const QString& method, const QVariantList& args)
{
    if (!o)
        throw AutomationError(QStringLiteral("Object is not set"));
    const QMetaObject* mo = o->metaObject();
    if (args.size() > 10)
        throw AutomationError(QStringLiteral("Invalid number of parameters."), kAutomationBadParamCount);
    bool named = false;
    // Goes from the most derived method back and picks by argument count, not by type. Moc lists
    // default arguments as extra overloads, so f(int, int = 0) accepts one or two.
    for (int i = mo->methodCount() - 1; i >= 0; --i) {
        const QMetaMethod m = mo->method(i);
        if (!isCallable(m) || QString::fromLatin1(m.name()).compare(method, Qt::CaseInsensitive) != 0)
            continue;
        named = true;
        if (m.parameterCount() == args.size())
            return invoke(o, m, args);
    }
    if (named)
        throw AutomationError(QStringLiteral("Invalid number of parameters."), kAutomationBadParamCount);
    // Lets a property be read with call syntax, but only if no method has that name.
    if (args.isEmpty()) {
        const QMetaProperty p = findProperty(o, method);
        if (p.isValid() && p.isReadable())
            return p.read(o);
    }
    unknownName();
}

bool automationHasProperty(QObject* o, const QString& property) { return o && findProperty(o, property).isValid(); }

void automationSet(QObject* o, const QString& property, const QVariant& value)
{
    const QMetaProperty p = o ? findProperty(o, property) : QMetaProperty();
    if (!p.isValid() || !p.isWritable())
        unknownName();
    // The property converts the value itself (enumerations by name or number, too).
    if (!p.write(o, value))
        typeMismatch();
}

QVariant automationGet(QObject* o, const QString& property)
{
    if (!o)
        throw AutomationError(QStringLiteral("Object is not set"));
    const QMetaProperty p = findProperty(o, property);
    if (p.isValid() && p.isReadable())
        return p.read(o);
    // Here the property wins and a method without parameters comes second, the reverse of
    // automationCall.
    return automationCall(o, property);
}

// The variant carries only the pointer, so the sink must outlive its use.
QVariant automationSinkValue(IAutomationEventSink* sink) { return QVariant::fromValue(sink); }

} // namespace qav
