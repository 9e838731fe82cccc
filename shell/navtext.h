#pragma once
// Texts of the navigation tree: "<%name%>" macros of node SQL and function parameters, and the
// side-bar links that point back at a node by its path of keys.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

namespace qav {

// Looks a macro name up for a node: false when the name has no value (the value is then
// empty). fromData is set when the value came from a row or the command line rather than
// from the metadata's own texts.
using MacroLookup = std::function<bool(const QString& name, QString& value, bool& fromData)>;

// Replaces each "<%name%>" by its value, itself expanded again; a value equal to its own name,
// and a chain of values deeper than the nesting bound, become "!Error: name = <%name%>!".
// A "<%" without "%>" raises "Parameters error - not found closing \"%\": " + the rest.
QString ExpandMacros(const QString& text, const MacroLookup& lookup);

// An SQL text expanded for running: values from rows or the command line never become SQL.
// Inside a quoted literal such a value has its quote doubled; elsewhere it is written as it is
// only when it is a plain number, else it becomes a generated parameter (its name and value
// in bound). Values of the metadata itself are spliced and expanded as SQL text.
struct TExpandedSql {
    QString sql;
    QList<QPair<QString, QString>> bound;
};
TExpandedSql ExpandSqlMacros(const QString& text, const MacroLookup& lookup);
// The names of the generated parameters begin with this.
extern const QString GeneratedParamPrefix;

// A side-bar link: ["!" + "\"action\"" + " "] + "\"picture\"" + " " + the node's path words.
struct TSideBarLink {
    QString action; // without quotes; empty when none
    QString picture;
    QString path;   // the path text as written (from the first path word on)
};
TSideBarLink ParseSideBarLink(const QString& link);
// The plain link (without action) of a link.
QString PlainSideBarLink(const QString& link);
// "!" + quoted action + " " + plain; an empty action gives the plain link.
QString SideBarLinkWithAction(const QString& action, const QString& plainLink);

// A path word in double quotes; a double quote inside is doubled.
QString QuotePathWord(const QString& word);
// The words of a path text: quoted words (doubled quotes read as one) or identifiers; the
// list ends at the first empty word.
QStringList PathWords(const QString& text);

// "Caption (Action)" gives "Caption"; a caption without a " (...)" suffix stays.
QString BaseSideBarCaption(const QString& caption);

} // namespace qav
