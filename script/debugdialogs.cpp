// The debugger's evaluator, watch and module open dialogs.
#include "core/db/directdb.h"
#include "core/errorbox.h"
#include "core/localconsts.h"
#include "script/debugger.h"
#include "script/interpretator.h"
#include "script/interpreterr.h"
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <memory>

namespace qav {

// ---- the evaluator ----

TCalcExpression::TCalcExpression(TDebuger* debugger) : QDialog(debugger), FDebugger(debugger)
{
    setWindowTitle(QStringLiteral("Calculate Expression"));
    resize(420, 300);
    auto* l = new QVBoxLayout(this);
    ExpressionMemo = new QPlainTextEdit(this);
    ResultMemo = new QPlainTextEdit(this);
    ResultMemo->setReadOnly(true);
    l->addWidget(ExpressionMemo, 1);
    l->addWidget(ResultMemo, 1);
    auto* row = new QHBoxLayout;
    CalculateButton = new QPushButton(QStringLiteral("Calculate"), this);
    CatchButton = new QPushButton(QStringLiteral("Отловить"), this);
    CloseButton = new QPushButton(QStringLiteral("Close"), this);
    // Buttons in a QDialog are auto-default unless told otherwise, so Enter pressed in the dialog
    // could fire one of them.
    CalculateButton->setAutoDefault(false);
    CatchButton->setAutoDefault(false);
    CloseButton->setAutoDefault(false);
    row->addStretch(1);
    row->addWidget(CalculateButton);
    row->addWidget(CatchButton);
    row->addWidget(CloseButton);
    l->addLayout(row);
    connect(CalculateButton, &QPushButton::clicked, this, &TCalcExpression::Calculate);
    connect(CatchButton, &QPushButton::clicked, this, &TCalcExpression::Catch);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::reject);
    // The filter sees keys before the memo does, which is what lets Ctrl+Enter calculate.
    ExpressionMemo->installEventFilter(this);
}

TCalcExpression::~TCalcExpression() = default;

bool TCalcExpression::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ExpressionMemo && event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        // Both the main Enter key and the keypad one count. Returning true swallows the key, so
        // the memo gets no line break from it.
        if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && (k->modifiers() & Qt::ControlModifier)) {
            Calculate();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Wraps the expression as a script body that assigns to Result: "a + 1" becomes "{ Result = (a + 1
// ); }". A false return puts the reason in error, and the callers then drop func. Nothing is run
// here; Calculate and the debugger's statement hook evaluate the tokens.
bool TCalcExpression::TokenizeExpression(const QString& expression, TFuncInfo& func, QString& error)
{
    const QString text = QStringLiteral("{ Result = (") + expression + QStringLiteral(" ); }");
    try {
        int line = 1;
        func.Tokenize(text, line);
        return true;
    } catch (const EScriptError& e) {
        error = e.Message();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    return false;
}

// Clears the last result before the modal loop starts, so an old value is not taken for that of
// the new expression. Returns when the dialog is closed.
void TCalcExpression::Execute(const QString& expression)
{
    ExpressionMemo->setPlainText(expression);
    ResultMemo->clear();
    exec();
}

// The text is tokenized before the interpreter is looked at, so a syntax error shows even when no
// script is there to evaluate in.
void TCalcExpression::Calculate()
{
    TInterpretator* in = FDebugger->Interp;
    TFuncInfo func(QStringLiteral("Evaluator"), nullptr, 0);
    QString error;
    if (!TokenizeExpression(ExpressionMemo->toPlainText(), func, error)) {
        ResultMemo->setPlainText(error);
        return;
    }
    if (!in) {
        ResultMemo->setPlainText(QStringLiteral("Unassigned"));
        return;
    }
    // The error shows here: raising it would unwind the stopped script from inside its stop.
    struct BusyGuard {
        // Puts back the earlier busy state instead of plain false: TDebuger::Calculate raises it
        // for the whole time the dialog is open, and it must still be up after one evaluation. The
        // destructor does this on the exception paths too.
        TDebuger* d;
        bool was;
        ~BusyGuard() { d->SetBusy(was); }
    } busy{FDebugger, FDebugger->Busy()};
    FDebugger->SetBusy(true);
    try {
        ScriptValue r;
        in->Evaluate(func.Tokens, 0, r);
        ResultMemo->setPlainText(r.toString());
    } catch (const EScriptError& e) {
        ResultMemo->setPlainText(e.Message());
    } catch (const std::exception& e) {
        ResultMemo->setPlainText(QString::fromUtf8(e.what()));
    }
}

// Resets the four fields together, so Armed never stays true without a condition. The module id of
// -1 is also read by TDebuger::OnStatement when it decides whether to drop its error mark.
void TCalcExpression::Disarm()
{
    Armed = false;
    WatchModuleId = -1;
    Condition.reset();
    ConditionText.clear();
}

// Arms the expression as a stop condition; it is first evaluated at a later statement, not here.
// Empty text turns the watching off.
void TCalcExpression::Catch()
{
    const QString expr = ExpressionMemo->toPlainText().trimmed();
    if (expr.isEmpty()) {
        Disarm();
        ShowMessage(QStringLiteral("Режим отслеживания выражения выключен."));
        return;
    }
    // Built apart from Condition and moved in only after it tokenizes, so Condition does not hold
    // a half-read expression.
    auto f = std::make_unique<TFuncInfo>(QStringLiteral("Evaluator"), nullptr, 0);
    QString error;
    if (!TokenizeExpression(expr, *f, error)) {
        // A condition that cannot be read is not armed at all.
        Disarm();
        ShowMessage(QStringLiteral("Неверное выражение!"));
        return;
    }
    Condition = std::move(f);
    // Ties the condition to the module that is current now; statements of other modules do not
    // evaluate it.
    WatchModuleId = FDebugger->CurModuleId;
    Armed = true;
    ConditionText = expr;
    accept();
}

// ---- the watch dialog ----

TfrmWatch::TfrmWatch(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Watch"));
    auto* l = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    NameEdit = new QLineEdit(this);
    ValueEdit = new QLineEdit(this);
    // The captions come from lc when they have text there; the literals are the fallback, here and
    // on the buttons.
    form->addRow(lc::DbgVariableName.isEmpty() ? QStringLiteral("Наименование переменной") : lc::DbgVariableName,
                 NameEdit);
    form->addRow(lc::DbgVariableValue.isEmpty() ? QStringLiteral("Значение") : lc::DbgVariableValue, ValueEdit);
    l->addLayout(form);
    auto* row = new QHBoxLayout;
    OkButton = new QPushButton(lc::DbgOk.isEmpty() ? QStringLiteral("Ok") : lc::DbgOk, this);
    CancelButton = new QPushButton(lc::DbgCancel.isEmpty() ? QStringLiteral("Cancel") : lc::DbgCancel, this);
    OkButton->setDefault(true);
    row->addStretch(1);
    row->addWidget(OkButton);
    row->addWidget(CancelButton);
    l->addLayout(row);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// Asks for a watch name with the value field locked. Cancel hands back the name that came in, so
// EditWatch, which compares the two, sees no change.
void TfrmWatch::AskName(const QString& name, QString& result)
{
    NameEdit->setEnabled(true);
    NameEdit->setText(name);
    ValueEdit->setEnabled(false);
    ValueEdit->clear();
    NameEdit->setFocus();
    result = exec() == QDialog::Accepted ? NameEdit->text() : name;
}

// The counterpart for values: the name is fixed. After Cancel result equals value, which
// ChangeValue takes as nothing to assign.
void TfrmWatch::AskValue(const QString& name, const QString& value, QString& result)
{
    NameEdit->setEnabled(false);
    NameEdit->setText(name);
    ValueEdit->setEnabled(true);
    ValueEdit->setText(value);
    ValueEdit->setFocus();
    result = exec() == QDialog::Accepted ? ValueEdit->text() : value;
}

// ---- the module open dialog ----

TOpenSaveDialog1::TOpenSaveDialog1(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Open dialog"));
    resize(420, 480);
    auto* l = new QVBoxLayout(this);
    Grid = new QTableWidget(0, 2, this);
    Grid->setHorizontalHeaderLabels({QStringLiteral("Module name "), QStringLiteral("ID")});
    Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid->setSelectionMode(QAbstractItemView::SingleSelection);
    // The cells must stay as filled, because CurrentId reads the module id back from the text of
    // column 1.
    Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    Grid->verticalHeader()->hide();
    l->addWidget(Grid, 1);
    auto* row = new QHBoxLayout;
    RefreshButton = new QPushButton(QStringLiteral("Refresh"), this);
    SelectButton = new QPushButton(QStringLiteral("Select"), this);
    CloseButton = new QPushButton(QStringLiteral("Close"), this);
    SelectButton->setDefault(true);
    row->addWidget(RefreshButton);
    row->addStretch(1);
    row->addWidget(SelectButton);
    row->addWidget(CloseButton);
    l->addLayout(row);
    connect(SelectButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(Grid, &QTableWidget::cellDoubleClicked, this, [this](int, int) { accept(); });
    Grid->installEventFilter(this);
}

// Fills the grid and has to run before Execute. Without a connection, or when the query fails, the
// grid stays empty and CurrentId then gives -1.
void TOpenSaveDialog1::Open()
{
    Grid->setRowCount(0);
    if (!ADOConnection())
        return;
    // The query is owned here and is freed on each way out, the failed open included.
    std::unique_ptr<TTranslateQuery> q(CreateTranslateQuery(nullptr));
    // The loop below reads fields by position, 0 for the id and 1 for the name, so the column
    // order matters. The join leaves out functions without a body row.
    q->SQL().SetText(QStringLiteral("SELECT f.Func_id, f.func_call_name, j.func_Body FROM QAV_FUNCTIONS f, "
                                    "QAV_BODY_FUNCTIONS j WHERE j.Func_id=f.func_id ORDER BY  f.func_call_name"));
    try {
        q->Open();
    } catch (const std::exception& e) {
        ShowMessage(QString::fromUtf8(e.what()));
        return;
    }
    // The guard ends the loop after 1000000 rows, should the query never report its end.
    for (int guard = 0; !q->Eof() && guard < 1000000; ++guard) {
        const int r = Grid->rowCount();
        Grid->insertRow(r);
        Grid->setItem(r, 0, new QTableWidgetItem(q->Fields(1)->AsString()));
        Grid->setItem(r, 1, new QTableWidgetItem(QString::number(q->Fields(0)->AsInteger())));
        q->Next();
    }
    // Preselects the first row, so Enter or Select has a module to return at once.
    if (Grid->rowCount() > 0)
        Grid->selectRow(0);
}

// Searches from the top each time, so typing the same letter again selects the same row. As the
// rows are ordered by name, that is the first name with this letter.
bool TOpenSaveDialog1::Locate(QChar c)
{
    for (int r = 0; r < Grid->rowCount(); ++r) {
        const QTableWidgetItem* it = Grid->item(r, 0);
        if (it && it->text().startsWith(c, Qt::CaseInsensitive)) {
            Grid->selectRow(r);
            return true;
        }
    }
    return false;
}

// Gives -1 when no row is current, which Execute passes on as no choice.
int TOpenSaveDialog1::CurrentId() const
{
    const int r = Grid->currentRow();
    const QTableWidgetItem* it = r >= 0 ? Grid->item(r, 1) : nullptr;
    return it ? it->text().toInt() : -1;
}

bool TOpenSaveDialog1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Grid && event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            accept();
            return true;
        }
        const QString t = k->text();
        // Arrow and other keys without printable text go on to the grid. A printable one is
        // swallowed even when no name matches, which keeps the table's own keyboard search out.
        if (t.size() == 1 && t.at(0).isPrint() && !(k->modifiers() & Qt::ControlModifier)) {
            Locate(t.at(0));
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Cancel and an empty grid both give -1; ChooseModule treats any negative id as nothing chosen.
int TOpenSaveDialog1::Execute()
{
    if (exec() != QDialog::Accepted)
        return -1;
    return CurrentId();
}

} // namespace qav
