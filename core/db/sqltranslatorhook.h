#pragma once
// The seam between the translating query and the Oracle-to-Jet SQL translator.
// The data layer calls the installed translator once per query text (when the database
// type is ORACLE); the translator sees the query only through TranslationJob, so it needs
// nothing else of the data layer.
#include <QList>
#include <QString>
#include <QVariant>

namespace qav {

// One parameter as the translator sees it (for its log and for copying by name).
struct TranslatorParam {
    QString name;
    int dataType = 0;      // field type code (0 unknown, 1 string, 3 integer, 11 date-time, ...)
    int direction = 1;     // 0 unknown, 1 input, 2 output, 3 input/output, 4 return value
    bool isNull = true;    // Null or unassigned
    QString text;          // the value as text ('' when Null)
    QVariant value;        // the value itself
};

// The query being translated.
class TranslationJob {
public:
    virtual ~TranslationJob() = default;
    // The query's SQL text as it stands (untranslated).
    virtual QString text() const = 0;
    // The query component's name (for messages and the log).
    virtual QString queryName() const = 0;
    // The query's parameters in collection order.
    virtual QList<TranslatorParam> params() const = 0;
    // The parameters that a statement text yields (":name" markers parsed as the query does),
    // each with Value, DataType and Direction copied from the query's parameter of the same
    // name; a text or fixed-char value that is the empty string becomes Null. A name the query
    // lacks raises DbError "Parameter '<name>' not found".
    virtual QList<TranslatorParam> statementParams(const QString& sql) const = 0;
    // Executes one statement now, on the query's connection, with its parameters copied by
    // name as statementParams describes. Raises DbError on failure.
    virtual void executeStatement(const QString& sql) = 0;
    // Makes sql the query's own text (the last statement of the translation); the query's
    // re-parsed parameters take Value, DataType and Direction back by name with the same
    // empty-string-to-Null rule.
    virtual void setText(const QString& sql) = 0;
};

// The translator. translateQuery answers False when it caught an error; the caller ignores
// the answer and runs whatever text the job then holds. An error it raises goes to the
// exception handler and then fails the open or execute; no text is run.
class SqlTranslatorHook {
public:
    virtual ~SqlTranslatorHook() = default;
    virtual bool translateQuery(TranslationJob& job) = 0;
};

// Installs the process-wide translator (not owned; nullptr restores the pass-through, which
// leaves every text unchanged). Set once at start-up, before queries run.
void setSqlTranslatorHook(SqlTranslatorHook* hook);
SqlTranslatorHook* sqlTranslatorHook();

} // namespace qav
