/*
 * Loads an embedded DDL script chosen by database and engine, whole or split into statements.
 */
#include "service/schema/serviceschema.h"

#include <QFile>

// Stands outside the namespace because Q_INIT_RESOURCE cannot be used inside one.
static void initSchemaResource()
{
    // The resource lives in a static library: register it before the first read.
    Q_INIT_RESOURCE(schema);
}

namespace qav {

QString serviceSchemaText(ServiceSchema which, SchemaEngine engine)
{
    initSchemaResource();
    // Main with SQLite gives ":/service/schema/main.sqlite.sql".
    const QString name = QStringLiteral(":/service/schema/%1.%2.sql")
                             .arg(which == ServiceSchema::Main ? "main" : "security",
                                  engine == SchemaEngine::SQLite ? "sqlite" : "postgresql");
    QFile f(name);
    // A missing resource yields an empty text, not an error.
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

QStringList serviceSchemaStatements(ServiceSchema which, SchemaEngine engine)
{
    return splitSqlScript(serviceSchemaText(which, engine));
}

} // namespace qav
