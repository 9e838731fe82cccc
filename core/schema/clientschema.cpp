#include "core/schema/clientschema.h"

#include "core/db/ado.h"

#include <QFile>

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
    for (qsizetype i = 0; i < script.size(); ++i) {
        const QChar c = script.at(i);
        if (!inQuote && c == u'-' && i + 1 < script.size() && script.at(i + 1) == u'-') {
            while (i < script.size() && script.at(i) != u'\n')
                ++i;
            cur += u'\n';
            continue;
        }
        if (c == u'\'')
            inQuote = !inQuote;
        if (!inQuote && c == u';') {
            const QString s = cur.trimmed();
            if (!s.isEmpty())
                out << s;
            cur.clear();
            continue;
        }
        cur += c;
    }
    const QString s = cur.trimmed();
    if (!s.isEmpty())
        out << s;
    return out;
}

} // namespace qav
