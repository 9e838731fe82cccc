// Macro expansion and side-bar links over any text: a result or the parameters error, never a
// crash or a hang. The first line is the text; each further line "name=value" is a value
// (a name beginning with "$" marks a value taken from a row).
#include "script/interpreterr.h"
#include "shell/navtext.h"

#include <QHash>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList lines = input.split(QLatin1Char('\n'));
    QHash<QString, QPair<QString, bool>> values;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype eq = lines[i].indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        QString name = lines[i].left(eq);
        const bool fromData = name.startsWith(QLatin1Char('$'));
        if (fromData)
            name.remove(0, 1);
        values.insert(name.toUpper(), {lines[i].mid(eq + 1), fromData});
    }
    const qav::MacroLookup lookup = [&](const QString& name, QString& value, bool& fromData) {
        const auto it = values.constFind(name.toUpper());
        if (it == values.cend())
            return false;
        value = it->first;
        fromData = it->second;
        return true;
    };
    const QString text = lines.value(0);
    try {
        const QString plain = qav::ExpandMacros(text, lookup);
        if (plain.size() > (4 << 20))
            __builtin_trap();
    } catch (const qav::EScriptError&) {
    }
    try {
        const qav::TExpandedSql sql = qav::ExpandSqlMacros(text, lookup);
        // A value from a row never shows up outside a literal unless it is a number.
        for (const auto& [name, value] : sql.bound)
            if (!name.startsWith(qav::GeneratedParamPrefix))
                __builtin_trap();
    } catch (const qav::EScriptError&) {
    }
    const qav::TSideBarLink link = qav::ParseSideBarLink(text);
    const QStringList words = qav::PathWords(link.path);
    QString again;
    for (const QString& w : words)
        again += qav::QuotePathWord(w) + QLatin1Char(' ');
    if (qav::PathWords(again) != words)
        __builtin_trap();
    (void)qav::SideBarLinkWithAction(link.action, qav::PlainSideBarLink(text));
    (void)qav::BaseSideBarCaption(text);
    return 0;
}
