#pragma once
// The Oracle-to-Jet SQL translator (unit SQLTran): a text rewriter without a grammar. It
// works by position on an upper-cased, blank-normalised copy of the statement with its
// literals hidden as "&ML" markers, splits the text into statements and statement levels,
// rewrites outer joins, hierarchical queries, select lists and ORDER BY, and converts the
// Oracle functions whose Jet counterparts take other arguments.
//
// The translator's working lists are members of one `SQLTran` object; the program uses one
// process-wide object (sqlTranslator()). Not reentrant: one translation at a time.
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace qav {

// A rewrite that cannot go on (an outer-join alias missing from the FROM list, a CONNECT BY
// without PRIOR, a function call with fewer arguments than its conversion reads).
class SQLTranError : public std::runtime_error {
public:
    explicit SQLTranError(const QString& message);
    QString message() const { return m_message; }

private:
    QString m_message;
};

class SQLTran {
public:
    SQLTran();

    // Translates SQL into Statements (one entry per Jet statement). On return SQL holds the
    // laid-out translated text, or the text as received after a pass-through or an error.
    // False only when a rewrite failed; the error entry is then in lastError() and
    // Statements holds the text as received.
    bool TranSQL(QString& sql, QStringList& statements);

    // The error entry of the last failed TranSQL ("Error: (routine) message ..."), and the
    // bare message.
    QString lastError() const { return m_lastError; }
    QString lastErrorMessage() const { return m_lastErrorMessage; }
    QString routine() const { return m_routine; }

    // The comments removed from the last translated text.
    QString hintText() const { return m_hint; }

    // --- passes, public for the tests -------------------------------------------------
    // Hides quoted strings and percent-bracket sequences as "&ML<n>&" markers and removes
    // comments (their text goes to the hint text).
    void HideLiterals(QString& s);
    const QStringList& literals() const { return m_literals; }
    void setLiterals(const QStringList& l) { m_literals = l; }
    // Replaces each Prefix<n>& marker by entry n (1-based) of List; a marker that does not
    // name an entry stays as written.
    static bool RestoreMarkers(QString& s, const QString& prefix, QStringList& list, bool remove);
    // Forward mode: cuts the arguments of a call; returns Start or -1 when a parenthesis
    // stays open to the end of the text. Backward mode: cuts a "||" chain.
    int GetParamList(QString& s, int start, int p, bool backward, QChar sep, QChar stop);
    const QStringList& args() const { return m_args; }

    void ApplyRules(QString& s);               // rule table (R1)
    static void BracketReservedWord(const QString& word, QString& s);
    static void BracketReservedWords(QString& s);
    static void BracketLevel(QString& s);
    static void BlanksAroundPlus(QString& s);  // R3
    void Concatenation(QString& s);            // R4
    void FunctionConversions(QString& s);      // R5 to R17

    bool op_select(QString& s);
    bool sql_process(QString& s, QStringList& sub);
    // A ROWNUM limit of a level that groups, sorts or aggregates moves into a derived table,
    // which goes into Sub as a further level.
    static void rownum_process(QString& s, QStringList* sub = nullptr);
    bool from_process(QString& s, QStringList& sub);
    bool join_process1(QString& s);
    bool prior_process(QString& s);
    // A hierarchical query as a recursive table of its rows, with LEVEL as xdlvl; Tail holds
    // the GROUP BY, HAVING and ORDER BY clauses that apply to the whole tree.
    static QString BuildTree(const QString& from, const QString& alias, const QString& selectList,
                             const QString& childColumn, const QString& priorColumn, const QString& where,
                             const QString& startWith, const QString& tail);
    static QString ReplaceWholeWord(const QString& s, const QString& word, const QString& replacement,
                                    const QString& delimiters = QStringLiteral(" ,()<>=+-/*!"));
    static void HideBrackets(QString& s, const QString& prefix, QStringList& list);
    static void SelectListAliases(QString& list);
    void OrderByPositions(QString selectList, QString& orderList);
    static void RenameAlias(QString& s, const QString& oldAlias, const QString& newAlias);

    void clearAliases() { m_aliases.clear(); }

private:
    QStringList& groups() { return m_groups; }
    void checkSize(const QString& s) const;
    // The arguments of a call from P (after its "(") as views into S (m_argViews); answers
    // where they end (the ")" or the text's last character) or -1 when a parenthesis stays
    // open to the end.
    int scanArgs(const QString& s, int p, QChar sep, QChar stop);
    int cutChain(QString& s, int start, QChar sep, QChar stop);
    int scanChain(const QString& s, int start, QChar sep, QChar stop, int& chainStart);
    // Answers how many it converted; NewNames tells whether the new text may hold a call name
    // that was not there before.
    int convertCalls(QString& s, QLatin1StringView name, int kind, bool& newNames);
    QString convertOne(int kind, const QList<QStringView>& a, QString& rest);
    QString timeOfDay(const QString& value, const QString& format);
    void sequences(QString& s, const QString& suffix, bool next);
    QString arg(int i) const;

    QStringList m_literals;
    QString m_hint;
    QStringList m_args;
    QList<QStringView> m_argViews;
    int m_argsEnd = -1;
    bool m_keepCall = false; // the last conversion left its call as written // where the text GetParamList took its arguments from ended
    QStringList m_groups;
    QList<QStringView> m_groupSpans;
    QStringList m_aliases;
    QStringList m_fromItems;
    QString m_routine;
    QString m_lastError;
    QString m_lastErrorMessage;
    int m_depth = 0;
    qsizetype m_sizeLimit = 0;
};

// The process-wide translator of the client.
SQLTran& sqlTranslator();

// Trims both ends of every character up to the blank (U+0020), control characters included.
QString dtrim(const QString& s);

} // namespace qav
