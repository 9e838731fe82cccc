/*
 * Runs a query's text through the process-wide translator and hands the result back to the job.
 * Each statement gets its parameters and a log entry; those before the last are executed on the
 * spot. A failure in that loop is logged at level 0 with the received text and then passed on to
 * the caller.
 */
#include "core/sqltran/translatequery.h"

#include "core/sqltran/sqltran.h"
#include "core/sqltran/sqltranfunc.h"

namespace qav {

bool TranslateQuery(TranslationJob& job)
{
    EnsureTranSettings();
    const int n = ++tranSettings().queryCounter;
    // Kept apart because TranSQL rewrites its argument, while the error entry needs the received
    // text.
    const QString input = job.text();
    WriteTranLog(1, QString::number(n) + QLatin1String(" Original: \r\n") + input + QLatin1String("\r\n")
                        + FormatTranParams(job.params(), QString()));

    SQLTran& t = sqlTranslator();
    QString sql = input;
    QStringList statements;
    if (!t.TranSQL(sql, statements)) {
        // TranSQL has logged the error. Running the Oracle text on Jet would fail later with a
        // less helpful message, or worse, run with another meaning.
        throw SQLTranError(QLatin1String("Error: (") + t.routine() + QLatin1String(") ") + t.lastErrorMessage());
    }

    // Stays null until a statement is reached, which the error entry tests.
    QString current;
    try {
        for (int i = 0; i < statements.size(); ++i) {
            current = statements[i];
            const bool last = i == statements.size() - 1;
            if (!last && dtrim(current).isEmpty())
                continue; // ";;" gives an empty statement: nothing to run
            const QList<TranslatorParam> params = job.statementParams(current);
            // Set after the parameters are gathered, so a failure there leaves the job's text
            // alone.
            if (last)
                job.setText(current);
            LogQueryParams(params, QStringLiteral(" "));
            if (!last)
                job.executeStatement(current);
        }
    } catch (const std::exception& e) {
        QString msg;
        if (auto* te = dynamic_cast<const SQLTranError*>(&e))
            msg = te->message();
        else
            msg = QString::fromUtf8(e.what());
        QString entry = QLatin1String("Error: (") + t.routine() + QLatin1String(") ") + msg
            + QLatin1String("\r\nOriginal: ") + input + QLatin1String("\r\n");
        if (!current.isNull())
            entry += QLatin1String("Traslated:") + current;
        WriteTranLog(0, entry);
        // A bare throw keeps the exception's own type.
        throw;
    }
    return true;
}

void InstallSQLTranslator()
{
    // Static, because the data layer is given its address.
    static SQLTranHook hook;
    EnsureTranSettings();
    setSqlTranslatorHook(&hook);
}

} // namespace qav
