/*
 * Reads the embedded DDL for the connection's engine and runs it one statement at a time, in
 * script order. The splitter is a single pass that tracks quotes and dollar-quoted bodies, so that
 * a semicolon inside either does not cut a statement.
 */
#include "core/schema/clientschema.h"

#include "core/db/ado.h"

#include <QFile>

// Stands outside the namespace because Q_INIT_RESOURCE cannot be used inside one.
static void initClientSchemaResource()
{
    // The resource lives in a static library: register it before the first read.
    Q_INIT_RESOURCE(clientschema);
}

namespace qav {

QString clientSchemaText(bool postgres)
{
    initClientSchemaResource();
    QFile f(postgres ? QStringLiteral(":/core/schema/client.postgresql.sql") : QStringLiteral(":/core/schema/client.sqlite.sql"));
    // An unreadable resource gives an empty text, which splits into no statements.
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

void applyClientSchema(TADOConnection& connection)
{
    for (const QString& s : splitSqlScript(clientSchemaText(connection.IsPostgres())))
        connection.ExecuteNative(s);
}

QStringList splitSqlScript(const QString& script)
{
    QStringList out;
    QString cur;
    bool inQuote = false;
    bool inDollar = false;
    auto isTrigger = [](const QString& t) {
        return t.trimmed().startsWith(QLatin1String("CREATE TRIGGER"), Qt::CaseInsensitive);
    };
    // The character before END must not be a letter or digit, so a piece ending in "APPEND" does
    // not close a trigger.
    auto endsWithEnd = [](const QString& t) {
        const QString s = t.trimmed();
        return s.endsWith(QLatin1String("END"), Qt::CaseInsensitive)
            && (s.size() == 3 || !s.at(s.size() - 4).isLetterOrNumber());
    };
    for (qsizetype i = 0; i < script.size(); ++i) {
        const QChar c = script.at(i);
        if (!inQuote && c == u'-' && i + 1 < script.size() && script.at(i + 1) == u'-') {
            while (i < script.size() && script.at(i) != u'\n')
                ++i;
            // The line break stays in place of the comment, so the words on either side do not
            // join.
            cur += u'\n';
            continue;
        }
        // A doubled quote switches the state twice and so stays inside the literal.
        if (c == u'\'' && !inDollar)
            inQuote = !inQuote;
        // $$ ... $$: a function body, whose ";" belong to it.
        if (!inQuote && c == u'$' && i + 1 < script.size() && script.at(i + 1) == u'$') {
            inDollar = !inDollar;
            cur += QStringLiteral("$$");
            ++i;
            continue;
        }
        // A trigger's BEGIN ... END holds statements of its own: it ends at "END;".
        if (!inQuote && !inDollar && c == u';' && isTrigger(cur) && !endsWithEnd(cur)) {
            cur += c;
            continue;
        }
        if (!inQuote && !inDollar && c == u';') {
            const QString s = cur.trimmed();
            if (!s.isEmpty())
                out << s;
            cur.clear();
            continue;
        }
        cur += c;
    }
    // The last statement may lack its semicolon.
    const QString s = cur.trimmed();
    if (!s.isEmpty())
        out << s;
    return out;
}

} // namespace qav
