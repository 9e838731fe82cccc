#pragma once
// The DDL of the service's two databases, one file per engine, embedded in the library.
#include "core/schema/clientschema.h" // splitSqlScript
#include <QString>
#include <QStringList>

namespace qav {

enum class ServiceSchema { Main, Security };
enum class SchemaEngine { SQLite, PostgreSQL };

// The whole DDL text of one database for one engine.
QString serviceSchemaText(ServiceSchema which, SchemaEngine engine);

// The same text split into single statements (comments dropped, split at ";" outside
// quotes), for connections that run one statement per call.
QStringList serviceSchemaStatements(ServiceSchema which, SchemaEngine engine);

} // namespace qav
