#pragma once
// The editor's search and replace dialogs: the text (and its replacement), case, whole words
// and direction; the button pressed says what to do.
#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace qav {

struct TSearchOptions {
    QString text;
    QString replacement;
    bool caseSensitive = false;
    bool wholeWord = false;
    bool backward = false;
};

class TSearchDialog : public QDialog {
    Q_OBJECT
public:
    enum Action { None, FindNext, ReplaceOne, ReplaceAll };
    // replace: the replace dialog (replacement, "Replace" and "Replace all").
    TSearchDialog(bool replace, QWidget* parent = nullptr);

    void SetOptions(const TSearchOptions& options);
    TSearchOptions Options() const;
    // What the user asked for; None after Cancel.
    Action Chosen() const { return FChosen; }
    // Shows the dialog modally; the chosen action.
    Action Execute(const TSearchOptions& options);

    QLineEdit* FindEdit;
    QLineEdit* ReplaceEdit = nullptr;
    QCheckBox* CaseBox;
    QCheckBox* WholeWordBox;
    QRadioButton* ForwardButton;
    QRadioButton* BackwardButton;
    QPushButton* FindButton;
    QPushButton* ReplaceButton = nullptr;
    QPushButton* ReplaceAllButton = nullptr;
    QPushButton* CancelButton;

private:
    void Choose(Action a);
    void TextChanged();
    Action FChosen = None;
};

} // namespace qav
