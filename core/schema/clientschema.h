#pragma once
// The DDL of the client's metadata tables, one file per engine, embedded in the library, and
// the splitter that cuts SQL scripts into single statements.
#include <QString>
#include <QStringList>

namespace qav {

class TADOConnection;

// The whole DDL text for SQLite (postgres false) or PostgreSQL.
QString clientSchemaText(bool postgres);
// Runs the DDL on an open connection (safe on a database that has it already).
void applyClientSchema(TADOConnection& connection);

// Splits an SQL script into statements: "--" comments dropped, split at ";" outside quotes.
QStringList splitSqlScript(const QString& script);

} // namespace qav
