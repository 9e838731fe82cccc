#pragma once
// The report's expression language: the [expressions] of memo texts, group conditions and
// report variables. Values are QVariants (invalid: null); names and function calls are
// resolved by the caller, so that the language knows nothing of datasets or scripts.
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <stdexcept>

namespace qav {

// Every failure of the report layer: a bad definition, a bad expression, a missing field.
class EReportError : public std::runtime_error {
public:
    explicit EReportError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

struct TfrExprContext {
    // A name as written (DATASET."FIELD", a variable, EX.TOTAL); answers its value.
    std::function<QVariant(const QString& name)> Name;
    // A function call: the arguments as their expression texts. False: no such function.
    std::function<bool(const QString& name, const QStringList& args, QVariant& value)> Function;
};

// Evaluates one expression; raises EReportError for a malformed one.
QVariant frEvaluate(const QString& expression, const TfrExprContext& context);

// A memo text cut into its literal pieces and its [expression] pieces.
struct TfrTextPart {
    bool Expression = false;
    QString Text;
};
// Raises EReportError for an unclosed "[".
QList<TfrTextPart> frSplitText(const QString& text);

// The text a value prints as: null is "", whole numbers without a fraction.
QString frValueText(const QVariant& value);
// A number of a value: numbers, and texts that read as numbers ("" and null are 0);
// false for anything else.
bool frValueNumber(const QVariant& value, double& number);

} // namespace qav
