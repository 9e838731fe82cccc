/*
 * Builds either a find or a replace dialog and runs it modally. The constructor decides which
 * widgets exist, and Execute loads the options, clears the chosen action and waits for the user.
 * The action buttons all end in Choose, which records the action and closes the dialog. The caller
 * then reads the entered values through Options, since the widgets keep their contents after
 * closing.
 */
#include "script/searchdialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace qav {

// Without replace, ReplaceEdit, ReplaceButton and ReplaceAllButton keep the nullptr from their
// declarations, which the null tests in the other methods rely on.
TSearchDialog::TSearchDialog(bool replace, QWidget* parent) : QDialog(parent)
{
    setObjectName(replace ? QStringLiteral("ReplaceDialog") : QStringLiteral("FindDialog"));
    setWindowTitle(replace ? QStringLiteral("Replace") : QStringLiteral("Find"));
    auto* top = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    auto* form = new QFormLayout;
    FindEdit = new QLineEdit(this);
    FindEdit->setObjectName(QStringLiteral("FindEdit"));
    FindEdit->setMinimumWidth(220);
    form->addRow(QStringLiteral("Text to find:"), FindEdit);
    if (replace) {
        ReplaceEdit = new QLineEdit(this);
        ReplaceEdit->setObjectName(QStringLiteral("ReplaceEdit"));
        form->addRow(QStringLiteral("Replace with:"), ReplaceEdit);
    }
    left->addLayout(form);
    auto* options = new QHBoxLayout;
    auto* checks = new QGroupBox(QStringLiteral("Options"), this);
    auto* cl = new QVBoxLayout(checks);
    CaseBox = new QCheckBox(QStringLiteral("Case sensitive"), checks);
    WholeWordBox = new QCheckBox(QStringLiteral("Whole words only"), checks);
    cl->addWidget(CaseBox);
    cl->addWidget(WholeWordBox);
    options->addWidget(checks);
    auto* direction = new QGroupBox(QStringLiteral("Direction"), this);
    auto* dl = new QVBoxLayout(direction);
    ForwardButton = new QRadioButton(QStringLiteral("Forward"), direction);
    BackwardButton = new QRadioButton(QStringLiteral("Backward"), direction);
    // Radio buttons with the same parent exclude each other, so checking one clears the other and
    // Options needs to read only BackwardButton.
    ForwardButton->setChecked(true);
    dl->addWidget(ForwardButton);
    dl->addWidget(BackwardButton);
    options->addWidget(direction);
    left->addLayout(options);
    top->addLayout(left, 1);

    auto* buttons = new QVBoxLayout;
    FindButton = new QPushButton(QStringLiteral("Find next"), this);
    FindButton->setDefault(true);
    buttons->addWidget(FindButton);
    connect(FindButton, &QPushButton::clicked, this, [this] { Choose(FindNext); });
    if (replace) {
        ReplaceButton = new QPushButton(QStringLiteral("Replace"), this);
        ReplaceAllButton = new QPushButton(QStringLiteral("Replace all"), this);
        buttons->addWidget(ReplaceButton);
        buttons->addWidget(ReplaceAllButton);
        connect(ReplaceButton, &QPushButton::clicked, this, [this] { Choose(ReplaceOne); });
        connect(ReplaceAllButton, &QPushButton::clicked, this, [this] { Choose(ReplaceAll); });
    }
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(CancelButton);
    buttons->addStretch(1);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    top->addLayout(buttons);
    connect(FindEdit, &QLineEdit::textChanged, this, [this] { TextChanged(); });
    // No textChanged has fired yet, so this first call disables the action buttons for the empty
    // field.
    TextChanged();
}

void TSearchDialog::SetOptions(const TSearchOptions& o)
{
    FindEdit->setText(o.text);
    // With the old text selected, typing replaces it at once.
    FindEdit->selectAll();
    if (ReplaceEdit)
        ReplaceEdit->setText(o.replacement);
    CaseBox->setChecked(o.caseSensitive);
    WholeWordBox->setChecked(o.wholeWord);
    (o.backward ? BackwardButton : ForwardButton)->setChecked(true);
}

TSearchOptions TSearchDialog::Options() const
{
    TSearchOptions o;
    o.text = FindEdit->text();
    // The find dialog gives back an empty replacement, even if SetOptions was passed one.
    o.replacement = ReplaceEdit ? ReplaceEdit->text() : QString();
    o.caseSensitive = CaseBox->isChecked();
    o.wholeWord = WholeWordBox->isChecked();
    o.backward = BackwardButton->isChecked();
    return o;
}

TSearchDialog::Action TSearchDialog::Execute(const TSearchOptions& options)
{
    SetOptions(options);
    // Cancelling does not touch FChosen, so without this reset a reused dialog would return the
    // action of its previous run.
    FChosen = None;
    FindEdit->setFocus();
    exec();
    return FChosen;
}

// With an empty text the dialog stays open and FChosen is unchanged. Otherwise the action is
// stored before accept(), so it is in place when exec() returns to Execute.
void TSearchDialog::Choose(Action a)
{
    if (FindEdit->text().isEmpty())
        return;
    FChosen = a;
    accept();
}

void TSearchDialog::TextChanged()
{
    const bool any = !FindEdit->text().isEmpty();
    // The two replace buttons are nullptr in the find dialog and are skipped.
    for (QPushButton* b : {FindButton, ReplaceButton, ReplaceAllButton})
        if (b)
            b->setEnabled(any);
}

} // namespace qav
