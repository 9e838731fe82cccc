#include "service/schema/serviceschema.h"

#include <QFile>

static void initSchemaResource()
{
    // The resource lives in a static library: register it before the first read.
    Q_INIT_RESOURCE(schema);
}

namespace qav {

QString serviceSchemaText(ServiceSchema which, SchemaEngine engine)
{
    initSchemaResource();
    const QString name = QStringLiteral(":/service/schema/%1.%2.sql")
                             .arg(which == ServiceSchema::Main ? "main" : "security",
                                  engine == SchemaEngine::SQLite ? "sqlite" : "postgresql");
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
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

QStringList serviceSchemaStatements(ServiceSchema which, SchemaEngine engine)
{
    return splitSqlScript(serviceSchemaText(which, engine));
}

} // namespace qav
