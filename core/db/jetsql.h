#pragma once
// Jet SQL on both engines: one tokenizer-based pass that rewrites Jet-only syntax into the
// engine's dialect, and the Jet functions each engine is given.
//
// Rewritten: "&" concatenation (as Jet: a Null operand is an empty text, Null & Null is Null,
// numbers become their text), a derived table without a name (given one), #date# literals, "mod", "^", "TOP n" (to LIMIT), DISTINCTROW, True/False, [names] and `names`, "double-quoted" texts (Jet reads them as strings), Jet
// function names (to the functions registered per engine), IIF, Nz, IsNull. For statements of
// the service's ORACLE and MSSQL kinds also SYSDATE, GETDATE(), FROM DUAL, seq.NEXTVAL and
// seq.CURRVAL, @@IDENTITY and SCOPE_IDENTITY(), NVL and two-argument ISNULL.
// '?' markers become ?1, ?2, ... on SQLite and $1, $2, ... on PostgreSQL (numbered, so TOP :n
// moved to a LIMIT at the end still binds the right value).
#include <QString>

struct sqlite3;
struct pg_conn;

namespace qav {

enum class SqlDialect { SQLite, PostgreSQL };

// paramCount (optional) receives the number of '?' markers found outside literals.
QString jetToNative(const QString& jetSql, SqlDialect dialect, int* paramCount = nullptr);

// Registers the Jet functions (names "jet_<name>") on a SQLite connection.
void registerJetFunctionsSqlite(sqlite3* db);
// The statements that create the Jet functions in schema qav_jet on PostgreSQL (run once per
// database; the version mark function qav_jet.version() tells whether they are current).
QString jetFunctionsPostgresDdl();
int jetFunctionsVersion();

} // namespace qav
