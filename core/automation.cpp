#include "core/automation.h"

#include <QHash>
#include <QMetaMethod>
#include <QMetaProperty>

#include <mutex>

namespace qav {

namespace {

std::mutex& registryLock()
{
    static std::mutex m;
    return m;
}

QHash<QString, AutomationMaker>& registry()
{
    static QHash<QString, AutomationMaker> r;
    return r;
}

QMetaProperty findProperty(QObject* o, const QString& name)
{
    const QMetaObject* mo = o->metaObject();
    for (int i = 0; i < mo->propertyCount(); ++i) {
        const QMetaProperty p = mo->property(i);
        if (QString::fromLatin1(p.name()).compare(name, Qt::CaseInsensitive) == 0)
            return p;
    }
    return QMetaProperty();
}

} // namespace

void registerAutomationClass(const QString& progId, AutomationMaker maker)
{
    std::lock_guard<std::mutex> g(registryLock());
    registry().insert(progId.toLower(), std::move(maker));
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
        std::lock_guard<std::mutex> g(registryLock());
        maker = registry().value(progId.toLower());
    }
    if (!maker)
        throw AutomationError(QStringLiteral("Invalid class string"));
    std::unique_ptr<QObject> o = maker();
    if (!o)
        throw AutomationError(QStringLiteral("Class not registered"));
    return o;
}

QVariant automationCall(QObject* o, const QString& method, const QVariantList& args)
{
    if (!o)
        throw AutomationError(QStringLiteral("Object is not set"));
    if (args.size() > 4)
        throw AutomationError(QStringLiteral("Too many arguments for %1").arg(method));
    const QMetaObject* mo = o->metaObject();
    for (int i = 0; i < mo->methodCount(); ++i) {
        const QMetaMethod m = mo->method(i);
        if (m.methodType() != QMetaMethod::Method && m.methodType() != QMetaMethod::Slot)
            continue;
        if (QString::fromLatin1(m.name()).compare(method, Qt::CaseInsensitive) != 0 || m.parameterCount() != args.size())
            continue;
        QVariantList converted = args;
        QGenericArgument a[4];
        for (int k = 0; k < int(args.size()); ++k) {
            const QMetaType t = m.parameterMetaType(k);
            if (!converted[k].convert(t))
                throw AutomationError(QStringLiteral("Type mismatch in argument %1 of %2").arg(k + 1).arg(method));
            a[k] = QGenericArgument(t.name(), converted[k].constData());
        }
        const QMetaType rt = m.returnMetaType();
        QVariant result;
        bool ok = false;
        if (rt.id() == QMetaType::Void) {
            ok = m.invoke(o, Qt::DirectConnection, a[0], a[1], a[2], a[3]);
        } else {
            result = QVariant(rt);
            ok = m.invoke(o, Qt::DirectConnection, QGenericReturnArgument(rt.name(), result.data()), a[0], a[1], a[2], a[3]);
        }
        if (!ok)
            throw AutomationError(QStringLiteral("Call of %1 failed").arg(method));
        return result;
    }
    throw AutomationError(QStringLiteral("Unknown name: %1").arg(method));
}

bool automationHasProperty(QObject* o, const QString& property) { return o && findProperty(o, property).isValid(); }

void automationSet(QObject* o, const QString& property, const QVariant& value)
{
    const QMetaProperty p = o ? findProperty(o, property) : QMetaProperty();
    if (!p.isValid() || !p.isWritable())
        throw AutomationError(QStringLiteral("Unknown name: %1").arg(property));
    if (!p.write(o, value))
        throw AutomationError(QStringLiteral("Type mismatch: %1").arg(property));
}

QVariant automationGet(QObject* o, const QString& property)
{
    const QMetaProperty p = o ? findProperty(o, property) : QMetaProperty();
    if (!p.isValid())
        throw AutomationError(QStringLiteral("Unknown name: %1").arg(property));
    return p.read(o);
}

} // namespace qav
