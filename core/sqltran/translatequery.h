#pragma once
// The translator's side of the translating query: TranslateQuery rewrites one query's text,
// runs the statements before the last one at once and leaves the last as the query's text.
#include "core/db/sqltranslatorhook.h"

namespace qav {

// Translates the job's text. Statements before the last are executed in order; the last
// becomes the job's text; parameters are carried by name. Answers True.
//
// A text the translator cannot rewrite, a parameter the query lacks or a failing earlier
// statement raise an error (after the level-0 log entry) instead of letting the untranslated
// Oracle text reach the database: the open or execute that asked for the translation fails
// with that message.
bool TranslateQuery(TranslationJob& job);

// The hook the data layer calls for queries of the database type ORACLE.
class SQLTranHook : public SqlTranslatorHook {
public:
    bool translateQuery(TranslationJob& job) override { return TranslateQuery(job); }
};

// Reads the settings (once) and installs the translator as the data layer's hook.
void InstallSQLTranslator();

} // namespace qav
