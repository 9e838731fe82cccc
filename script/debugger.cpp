/*
 * Halts a running script at its statements and shows its text, watches and call stack in a window.
 * OnStatement gets each statement and decides from Mode, the breakpoints and the evaluator's armed
 * condition whether to run on or to stop. A stop is a nested modal loop inside that call: the
 * script waits until a button sets Mode and closes the window, and OnStatement returns that Mode.
 * CurModuleId and CurLine name the stopped place, while ShownModuleId names the text in the
 * editor, which differs while a call stack entry is viewed. Values are read through Resolve, which
 * refuses members that might change data. Code that changes the marks' state calls UpdateLines
 * afterwards.
 */
#include "script/debugger.h"
#include "core/errorbox.h"
#include "script/builtins/dialogs.h"
#include "script/components.h"
#include "script/interpretator.h"
#include "script/interpreterr.h"
#include <QAction>
#include <algorithm>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMessageBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMetaProperty>
#include <QPainter>
#include <QRegularExpression>
#include <QSplitter>
#include <QStatusBar>
#include <QTextBlock>
#include <QTimer>
#include <QToolBar>
#include <QToolTip>
#include <QVBoxLayout>

namespace qav {

namespace {

const QString kNotInspected = QStringLiteral("Executable objects not inspected");
const QString kTextNotFound = QStringLiteral("Text not found");

// Members that only read: a wrapper's own methods and fields may change data, these do not.
bool FreeMember(const QString& upper)
{
    // Kept in upper case because the lookup is case-sensitive and Resolve passes its name parts
    // upper-cased.
    static const QStringList free{QStringLiteral("RECORDCOUNT"), QStringLiteral("BOF"), QStringLiteral("EOF"),
                                  QStringLiteral("ISEMPTY"), QStringLiteral("FIELDCOUNT")};
    return free.contains(upper);
}

// Where a "//" comment starts before upTo, outside strings; -1 when none. inString: whether
// upTo lies inside a string.
qsizetype CommentStart(const QString& text, qsizetype upTo, bool* inString = nullptr)
{
    // The quote that opened a string is remembered, so the apostrophe in "it's" does not end it.
    // For the text a = "x//y"; // z the slashes at 6 and 7 are skipped and the result is 12. A
    // backslash has no special meaning.
    bool in = false;
    QChar quote;
    qsizetype found = -1;
    // Only comment starts before upTo count, but the second slash may lie at upTo itself.
    for (qsizetype i = 0; i < upTo && i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (in) {
            if (c == quote)
                in = false;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            in = true;
            quote = c;
        } else if (c == QLatin1Char('/') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('/')) {
            found = i;
            break;
        }
    }
    if (inString)
        *inString = in;
    return found;
}

QString ValueText(const ScriptValue& v)
{
    return v.isEmptyOrNull() ? QStringLiteral("NULL") : v.toString();
}

// The strip beside the text. It only forwards painting and clicks; the geometry is in
// TDebugEditor, which is also its Qt parent and so deletes it.
class TGutter : public QWidget {
public:
    explicit TGutter(TDebugEditor* editor) : QWidget(editor), FEditor(editor) {}
    QSize sizeHint() const override { return QSize(FEditor->GutterWidth(), 0); }
protected:
    void paintEvent(QPaintEvent* e) override { FEditor->PaintGutter(e); }
    void mousePressEvent(QMouseEvent* e) override
    {
        // The strip and the text viewport have the same top edge, so a y of one serves for the
        // other.
        const int line = FEditor->LineAtY(int(e->position().y()));
        // Clicks below the last line give -1 and set no breakpoint.
        if (line > 0)
            FEditor->GutterClicked(line);
        QWidget::mousePressEvent(e);
    }
private:
    TDebugEditor* FEditor;
};

} // namespace

// ---- highlighter ----

void TScriptHighlighter::highlightBlock(const QString& text)
{
    // Later formats replace earlier ones, so the order matters: a keyword or number inside a
    // string takes the string colour, and a comment covers whatever was matched in it. Each line
    // is coloured by itself, with no state carried to the next.
    static const QRegularExpression keywords(
        QStringLiteral("\\b(FUNCTION|IF|ELSE|WHILE|FOR|RESULT|RETURN|EXIT|BREAK|CONTINUE|VAR|AND|OR|NOT|TRUE|FALSE|NULL)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression numbers(QStringLiteral("\\b\\d+(\\.\\d+)?\\b"));
    // The closing quote is optional, so a string left open is coloured to the end of its line.
    static const QRegularExpression strings(QStringLiteral("\"[^\"]*\"?|'[^']*'?"));
    QTextCharFormat kw;
    kw.setFontWeight(QFont::Bold);
    kw.setForeground(QColor(0, 0, 128));
    QTextCharFormat num;
    num.setForeground(QColor(128, 0, 128));
    QTextCharFormat str;
    str.setForeground(QColor(0, 110, 0));
    QTextCharFormat com;
    com.setForeground(QColor(110, 110, 110));
    com.setFontItalic(true);
    for (auto it = keywords.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        setFormat(int(m.capturedStart()), int(m.capturedLength()), kw);
    }
    for (auto it = numbers.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        setFormat(int(m.capturedStart()), int(m.capturedLength()), num);
    }
    qsizetype commentAt = -1;
    for (auto it = strings.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        setFormat(int(m.capturedStart()), int(m.capturedLength()), str);
    }
    // CommentStart knows about strings, so the slashes in "a//b" keep the string colour.
    commentAt = CommentStart(text, text.size());
    if (commentAt >= 0)
        setFormat(int(commentAt), int(text.size() - commentAt), com);
}

// ---- editor ----

TDebugEditor::TDebugEditor(TDebuger* owner) : QPlainTextEdit(owner), FOwner(owner), FGutter(new TGutter(this))
{
    // Keeps the left margin free of text; the gutter widget is laid over that margin in
    // resizeEvent.
    setViewportMargins(GutterWidth(), 0, 0, 0);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont f(QStringLiteral("Monospace"));
    f.setStyleHint(QFont::TypeWriter);
    setFont(f);
    // A non-zero dy means the view scrolled, so the painted strip is moved along with it;
    // otherwise only the rows that changed are repainted.
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& r, int dy) {
        if (dy)
            FGutter->scroll(0, dy);
        else
            FGutter->update(0, r.y(), FGutter->width(), r.height());
    });
}

void TDebugEditor::resizeEvent(QResizeEvent* e)
{
    // The base class lays out the viewport but knows nothing of the gutter, so the strip is placed
    // by hand after each resize.
    QPlainTextEdit::resizeEvent(e);
    const QRect cr = contentsRect();
    FGutter->setGeometry(QRect(cr.left(), cr.top(), GutterWidth(), cr.height()));
}

// Gives the 1-based line at a viewport y, or -1 above the first or below the last line. It adds up
// rounded heights just as PaintGutter does, so a click hits the row that was painted. A row owns
// its top pixel but not its bottom one, which belongs to the next.
int TDebugEditor::LineAtY(int y) const
{
    QTextBlock block = firstVisibleBlock();
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    while (block.isValid()) {
        const int bottom = top + qRound(blockBoundingRect(block).height());
        if (y >= top && y < bottom)
            return block.blockNumber() + 1;
        if (top > y)
            break;
        block = block.next();
        top = bottom;
    }
    return -1;
}

void TDebugEditor::PaintGutter(QPaintEvent* event)
{
    QPainter p(FGutter);
    p.fillRect(event->rect(), QColor(230, 230, 230));
    p.setRenderHint(QPainter::Antialiasing);
    QTextBlock block = firstVisibleBlock();
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    // Starts at the first visible line and stops below the area to repaint, so the length of the
    // script does not matter.
    while (block.isValid() && top <= event->rect().bottom()) {
        const int h = qRound(blockBoundingRect(block).height());
        const int glyph = FOwner->GlyphIndex(block.blockNumber() + 1);
        // A 12 pixel square in the middle of the row: in a row 16 high it starts 2 below the top.
        const QRectF box(4, top + (h - 12) / 2.0, 12, 12);
        // Our own glyphs: a dot (executable), an arrow (current), a red disc (breakpoint).
        auto arrow = [&](QColor c) {
            const QPointF pts[] = {{box.left() + 1, box.top() + 1}, {box.right(), box.center().y()},
                                   {box.left() + 1, box.bottom() - 1}};
            p.setBrush(c);
            p.setPen(Qt::black);
            p.drawPolygon(pts, 3);
        };
        // The numbers come from GlyphIndex: 2 is the current line with a breakpoint, 3 a
        // breakpoint on an executable line, 4 one on a line that is not executable. The -1 of a
        // line without a mark falls to default.
        switch (glyph) {
        case 0:
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 140, 0));
            p.drawEllipse(box.center(), 2.5, 2.5);
            break;
        case 1:
            arrow(QColor(0, 160, 0));
            break;
        case 2:
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(200, 0, 0));
            p.drawEllipse(box);
            arrow(QColor(255, 255, 0));
            break;
        case 3:
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(200, 0, 0));
            p.drawEllipse(box);
            p.setBrush(Qt::white);
            p.drawEllipse(box.center(), 2, 2);
            break;
        case 4:
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(128, 128, 128));
            p.drawEllipse(box);
            break;
        default:
            break;
        }
        block = block.next();
        top += h;
    }
}

// In viewport coordinates, so the result holds only until the next scroll. A line outside the text
// gives an empty rectangle.
QRect TDebugEditor::LineRect(int line) const
{
    const QTextBlock b = document()->findBlockByNumber(line - 1);
    if (!b.isValid())
        return QRect();
    return blockBoundingGeometry(b).translated(contentOffset()).toRect();
}

void TDebugEditor::GutterClicked(int line) { FOwner->ToggleBreakpoint(line); }

void TDebugEditor::GotoLine(int line, bool center)
{
    // Lines of 0 or below go to the first line; a line past the end is ignored.
    QTextBlock b = document()->findBlockByNumber(std::max(0, line - 1));
    if (!b.isValid())
        return;
    // The run comes back to the same line at every statement on it: a caret already there
    // stays, and so does the view.
    const QTextCursor now = textCursor();
    // Only a caret at the very start of the line counts as being there. With center set the view
    // moves in any case, as a chosen call stack entry needs.
    if (!center && !now.hasSelection() && now.position() == b.position())
        return;
    QTextCursor c(b);
    // This can fire cursorPositionChanged, whose handler drops the call stack mark unless the
    // editor is read-only.
    setTextCursor(c);
    if (center)
        centerCursor();
    else
        ensureCursorVisible();
}

// ---- the window ----

TDebuger::TDebuger(TScriptRuntime& runtime, QWidget* parent) : QDialog(parent), FRuntime(runtime)
{
    setWindowTitle(QStringLiteral("Debuger"));
    setObjectName(QStringLiteral("Debuger"));
    resize(900, 640);
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    ToolBar = new QToolBar(this);
    ToolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto act = [this](const QString& text, const QKeySequence& key, auto slot) {
        QAction* a = ToolBar->addAction(text);
        a->setShortcut(key);
        // Window scope makes the keys work whichever child has the focus, such as the watch list.
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    aStart = act(QStringLiteral("Start"), QKeySequence(Qt::Key_F9), &TDebuger::Start);
    aTraceInto = act(QStringLiteral("Trace Into"), QKeySequence(Qt::Key_F7), &TDebuger::TraceInto);
    aStep = act(QStringLiteral("Step"), QKeySequence(Qt::Key_F8), &TDebuger::StepOver);
    ToolBar->addSeparator();
    aBreakPoint = act(QStringLiteral("BreakPoint"), QKeySequence(Qt::Key_F5),
                      [this] { ToggleBreakpoint(Editor->CaretLine()); });
    aRemoveBreakpoints = act(QStringLiteral("RemoveBreakpoints"), QKeySequence(), &TDebuger::RemoveBreakpoints);
    aCalculate = act(QStringLiteral("Calculate"), QKeySequence(Qt::CTRL | Qt::Key_F7), &TDebuger::Calculate);
    aStopStart = act(QStringLiteral("Stop and Start Again from Position"), QKeySequence(Qt::CTRL | Qt::Key_F2),
                     &TDebuger::StopAndStartAgain);
    aClose = act(QStringLiteral("Close"), QKeySequence(), &TDebuger::CloseDebugger);
    ToolBar->addSeparator();
    aFind = act(QStringLiteral("Find"), QKeySequence::Find, &TDebuger::ShowFindDialog);
    aFindNext = act(QStringLiteral("Find next"), QKeySequence(Qt::Key_F3), &TDebuger::FindNext);
    aFindPrevious = act(QStringLiteral("Find previous"), QKeySequence(Qt::SHIFT | Qt::Key_F3), &TDebuger::FindPrevious);
    aReplace = act(QStringLiteral("Replace"), QKeySequence(Qt::CTRL | Qt::Key_R), &TDebuger::ShowReplaceDialog);
    FindDialog = new TSearchDialog(false, this);
    ReplaceDialog = new TSearchDialog(true, this);
    // Held as a replaceable function, so ReplaceOccurrences does not depend on this box. Closing
    // the box counts as Cancel.
    AskReplace = [this](const QString& text) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Replace"),
                        QStringLiteral("Replace this occurrence of \"") + text + QStringLiteral("\" ?"),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll | QMessageBox::Cancel, this);
        switch (box.exec()) {
        case QMessageBox::Yes: return raYes;
        case QMessageBox::No: return raNo;
        case QMessageBox::YesToAll: return raAll;
        default: return raCancel;
        }
    };
    layout->addWidget(ToolBar);

    auto* split = new QSplitter(Qt::Vertical, this);
    Editor = new TDebugEditor(this);
    // Attached to the document, which colours its text through it from then on, so no pointer is
    // kept.
    new TScriptHighlighter(Editor->document());
    split->addWidget(Editor);
    auto* lower = new QSplitter(Qt::Horizontal, split);
    WatchList = new QListWidget(lower);
    WatchList->setObjectName(QStringLiteral("WatchList"));
    WatchList->setContextMenuPolicy(Qt::CustomContextMenu);
    CallStackList = new QListWidget(lower);
    CallStackList->setObjectName(QStringLiteral("CallStackList"));
    lower->addWidget(WatchList);
    lower->addWidget(CallStackList);
    split->addWidget(lower);
    split->setStretchFactor(0, 4);
    split->setStretchFactor(1, 1);
    layout->addWidget(split, 1);
    StatusBar = new QStatusBar(this);
    StatusPanel = new QLabel(StatusBar);
    StatusBar->addWidget(StatusPanel, 1);
    layout->addWidget(StatusBar);

    CalcExpression = new TCalcExpression(this);
    FrmWatch = new TfrmWatch(this);
    OpenDialog = new TOpenSaveDialog1(this);

    connect(Editor->document(), &QTextDocument::modificationChanged, this, [this](bool) { ModifiedChanged(); });
    connect(Editor, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        // Moving the caret ends the call stack mark. While a stack entry is shown the editor is
        // read-only, and the mark must outlive the caret move that leads to it.
        if (CallStackLine != -1 && !Editor->isReadOnly()) {
            CallStackLine = -1;
            UpdateLines();
        }
    });
    connect(WatchList, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* it) { EditWatch(it); });
    connect(WatchList, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu menu(this);
        menu.addAction(QStringLiteral("Add Item"), this, &TDebuger::AddWatch);
        menu.addAction(QStringLiteral("Edit Item"), this, [this] { EditWatch(WatchList->currentItem()); });
        menu.addAction(QStringLiteral("DeleteItem"), this, &TDebuger::DeleteWatch);
        menu.addAction(QStringLiteral("Change Value"), this, &TDebuger::ChangeValue);
        menu.addAction(QStringLiteral("Delete all "), this, &TDebuger::DeleteAllWatches);
        // An item view reports the position in viewport coordinates, so it is mapped through the
        // viewport and not through the list.
        menu.exec(WatchList->viewport()->mapToGlobal(pos));
    });
    connect(CallStackList, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* it) { ShowCallStackEntry(CallStackList->row(it)); });
    WatchList->installEventFilter(this);
    // Mouse events of a text edit arrive at its viewport, so the filter has to sit there.
    Editor->viewport()->installEventFilter(this);
    // Without tracking, moves are reported only while a button is held and hovering would show
    // nothing.
    Editor->viewport()->setMouseTracking(true);

    FHoverTimer = new QTimer(this);
    // Each mouse move starts the second anew, so the value shows only after the pointer has rested
    // that long.
    FHoverTimer->setSingleShot(true);
    FHoverTimer->setInterval(1000);
    connect(FHoverTimer, &QTimer::timeout, this, [this] {
        const QTextCursor c = Editor->cursorForPosition(FHoverPos);
        const QString word = HoverWord(c.block().text(), c.positionInBlock());
        if (word.isEmpty())
            return;
        QToolTip::showText(Editor->viewport()->mapToGlobal(FHoverPos), HoverText(word), Editor->viewport(), QRect(),
                           20000);
    });
}

// The runtime may point to another debugger by now; only a pointer to this one is cleared, so that
// it does not dangle.
TDebuger::~TDebuger()
{
    if (FRuntime.Debugger == this)
        FRuntime.Debugger = nullptr;
}

bool TDebuger::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == WatchList && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            EditWatch(WatchList->currentItem());
            return true;
        }
        if (key == Qt::Key_Insert) {
            AddWatch();
            return true;
        }
        if (key == Qt::Key_Delete) {
            DeleteWatch();
            return true;
        }
    }
    // Hovering counts only during a stop, because showing a value means reading it from the halted
    // script.
    if (watched == Editor->viewport() && event->type() == QEvent::MouseMove && FStopped) {
        FHoverPos = static_cast<QMouseEvent*>(event)->position().toPoint();
        FHoverTimer->start();
    }
    return QDialog::eventFilter(watched, event);
}

void TDebuger::SetStatus(const QString& text)
{
    // Set before every statement: an unchanged text costs no relayout.
    if (StatusPanel->text() != text)
        StatusPanel->setText(text);
}
QString TDebuger::Status() const { return StatusPanel->text(); }

// Judges by the text of one line alone: blank lines, a lone brace, lines that begin with a comment
// and lines that contain "FUNCTION " anywhere do not count. A line such as "} else {" does.
bool TDebuger::IsExecutable(const QString& line)
{
    const QString t = line.trimmed();
    if (t.isEmpty() || t == QLatin1String("{") || t == QLatin1String("}"))
        return false;
    if (t.contains(QLatin1String("FUNCTION "), Qt::CaseInsensitive))
        return false;
    return !t.startsWith(QLatin1String("//"));
}

// Lines count from 1; 0, -1 and lines past the end are not executable.
bool TDebuger::LineExecutable(int line) const
{
    const QTextBlock b = Editor->document()->findBlockByNumber(line - 1);
    return line > 0 && b.isValid() && IsExecutable(b.text());
}

// ---- the hook ----

int TDebuger::OnStatement(int line, int moduleId, TInterpretator* interp)
{
    // 1. the armed condition
    if (CalcExpression->Armed && CalcExpression->WatchModuleId == moduleId && interp) {
        // Both catch blocks fall through to the line that lowers FBusy again, so a failing
        // condition does not leave it up.
        FBusy = true;
        ScriptValue r;
        QString error;
        try {
            // Armed implies that Condition is set: Catch sets the two together and Disarm clears
            // them together.
            interp->Evaluate(CalcExpression->Condition->Tokens, 0, r);
        } catch (const EScriptError& e) {
            // A script error may come with an empty message. The substitute text is needed because
            // a non-empty error is the only sign of failure below.
            error = e.Message().isEmpty() ? QStringLiteral("the condition ended the run") : e.Message();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        FBusy = false;
        if (!error.isEmpty()) {
            // A failing condition would fail at every statement: it stops here once.
            CalcExpression->Disarm();
            ErrorShown = true;
            SetStatus(QStringLiteral("ERROR: ") + error);
            Mode = 1;
            // Makes this statement stop even without a breakpoint and even if its line does not
            // count as executable.
            FForceStop = true;
        } else if (r.toString() == QLatin1String("True")) {
            // A condition stops the run once and must be armed again for another stop. Only a
            // result whose text is exactly "True" counts.
            CalcExpression->Disarm();
            ShowMessage(QStringLiteral("Условие истинно"));
            Mode = 1;
            FForceStop = true;
        }
    }
    // 2.
    if (!ErrorShown)
        SetStatus(CalcExpression->Armed ? CalcExpression->ConditionText : QString());
    // 3.
    Interp = interp;
    // A step over stays in force only while StepInto is set; otherwise it becomes 1 and stops at
    // the next executable statement. LoadModule clears StepInto.
    if (Mode == 2 && !StepInto)
        Mode = 1;
    // 4.
    if (moduleId != CurModuleId || ShownModuleId != moduleId || Mode == 3 || Editor->document()->isEmpty())
        LoadModule(moduleId);
    // 5., 6.
    CurLine = line;
    if (Mode == 3) {
        if (CurLine < RunToLine)
            return 0;
        Mode = 1;
    }
    // Taken and cleared before the stop, so that one forced stop does not force the next statement
    // as well.
    const bool force = FForceStop;
    FForceStop = false;
    // 7.
    Editor->GotoLine(CurLine);
    UpdateLines();
    // 8., 9.
    if (!force) {
        // Running freely, only a breakpoint of the current module leads to a stop.
        if (Mode == 0 && !HasBreakpoint(CurLine))
            return 0;
        if (Mode == 2 && CurLine != -1) {
            if (CurLine != StepTargetLine)
                return 2;
            Mode = 1;
            StepTargetLine = -1;
        }
    }
    // 10.
    if (Mode == 1 || Mode == 2)
        RefreshWatches();
    // 11.
    if ((force || LineExecutable(CurLine)) && !FStopped)
        ShowModal();
    // A failed condition is disarmed by now, so its module id is -1. Dropping the mark after the
    // stop lets later statements set the status line again.
    if (force && ErrorShown && CalcExpression->WatchModuleId == -1)
        ErrorShown = false;
    // Read after the stop: it now holds what the user chose, or 5 if the window was simply closed.
    return Mode;
}

// The zero timer fires only once an event loop runs, that is inside the exec() that follows, so it
// has to be queued before that blocking call.
void TDebuger::QueueStopDriver()
{
    if (StopDriver)
        QTimer::singleShot(0, this, [this] {
            // Tested again because the stop may have ended, or the driver been removed, before the
            // timer fired.
            if (FStopped && StopDriver)
                StopDriver(*this);
        });
}

// Blocks in a nested event loop while the script waits in the call that led here. The lists are
// filled first, from the CurLine and Interp that OnStatement has set.
void TDebuger::ShowModal()
{
    if (Mode == 0)
        Mode = 1;
    // Any close that does not go through CloseByButton must count as ending the run, so the mark
    // of the last stop is taken back.
    ClosedByButton = false;
    aStart->setEnabled(true);
    aTraceInto->setEnabled(true);
    aStep->setEnabled(true);
    RefreshCallStack();
    RefreshWatches();
    UpdateLines();
    // Must be up before exec(): hovering, the buttons and the stop driver all ask for it, and it
    // keeps a statement reached meanwhile from opening a second stop.
    FStopped = true;
    ++StopCount;
    QueueStopDriver();
    exec();
    FStopped = false;
    FHoverTimer->stop();
}

// Accept, reject and Esc all end here. Without a button's mark the Mode becomes 5, whatever it was
// before.
void TDebuger::done(int r)
{
    if (!ClosedByButton)
        Mode = 5;
    FHoverTimer->stop();
    QDialog::done(r);
}

void TDebuger::closeEvent(QCloseEvent* event)
{
    if (!ClosedByButton)
        Mode = 5;
    QDialog::closeEvent(event);
}

// Both fields are set before accept(), because that leads to done(), which reads them. Outside a
// stop nothing is closed and the Mode waits for the next statement.
void TDebuger::CloseByButton(int mode)
{
    Mode = mode;
    ClosedByButton = true;
    if (FStopped)
        accept();
}

// Shows the error, stops at its line and then always leaves by an exception: DummyException if the
// window was closed, DebugException after a button. Code after a call to it does not run.
void TDebuger::ShowError(int line, TInterpretator* interp, const QString& text)
{
    Mode = 1;
    ErrorShown = true;
    SetStatus(QStringLiteral("ERROR: ") + text);
    ShowMessage(QStringLiteral("ERROR: ") + text);
    // An error stops even on a line the editor does not count as executable: restarting
    // without a stop would only meet the same error again.
    FForceStop = true;
    // This holds the modal stop, so Mode may differ afterwards. Without an interpreter the module
    // already current is used.
    OnStatement(line, interp ? interp->ModuleId : CurModuleId, interp);
    ErrorShown = false;
    UpdateLines();
    if (Mode == 5)
        throw DummyException();
    throw DebugException();
}

// ---- module text ----

void TDebuger::LoadModule(int moduleId)
{
    QString caption;
    if (Interp && Interp->ModuleScope()) {
        // Puts the value and the id in the title: a value X in module 12 gives "X (12 )". If
        // reading fails the value stays empty and the loading goes on.
        if (TQAVObject* o = Interp->ModuleScope()->GetMember(QStringLiteral("ARGUMENTS.MDLETALON"), nullptr)) {
            ScriptValue v;
            try {
                o->GetVarValue(v);
            } catch (...) {
            }
            caption = v.toString() + QStringLiteral(" (") + QString::number(moduleId) + QStringLiteral(" )");
        }
    }
    QString text;
    FHeader.clear();
    // A module the manager holds is shown from there, so the text matches what is loaded. The
    // header is not shown in the editor; SaveModule needs it to put the stored text together
    // again.
    if (ModulePtr m = FRuntime.ProgManager.Find(moduleId)) {
        text = m->GetProgramText();
        FHeader = m->GetHeaderText();
    } else {
        try {
            // Loaded the way the module manager would, then let go.
            TModuleInfo tmp(FRuntime, moduleId);
            if (FRuntime.Source)
                tmp.ParseText(FRuntime.Source->GetModuleText(moduleId));
            text = tmp.GetProgramText();
            FHeader = tmp.GetHeaderText();
        } catch (const std::exception& e) {
            // A failed load leaves the editor empty and shows the reason in the status line; the
            // module still becomes the current one.
            SetStatus(QStringLiteral("ERROR: ") + QString::fromUtf8(e.what()));
        }
        caption = QString::number(moduleId);
    }
    setWindowTitle(caption.isEmpty() ? QStringLiteral("Debuger") : QStringLiteral("Debuger - ") + caption);
    if (!FBreakpoints.contains(QString::number(moduleId)))
        FBreakpoints.insert(QString::number(moduleId), {});
    const qsizetype n = text.size();
    // Drops one leading line break if it is a single character: "\nabc" becomes "abc". A break of
    // two characters, "\r\n" or "\n\r", stays.
    if (n > 0 && ((text.at(0) == QLatin1Char('\n') && !(n > 1 && text.at(1) == QLatin1Char('\r'))) ||
                  (text.at(0) == QLatin1Char('\r') && !(n > 1 && text.at(1) == QLatin1Char('\n')))))
        text.remove(0, 1);
    // A call stack entry leaves the editor read-only; a newly loaded text starts editable.
    Editor->setReadOnly(false);
    Editor->setPlainText(text);
    FLinesShown = false; // a new text: its marks are made anew
    Editor->document()->setModified(false);
    // Callers that know better set the place after this call: OnStatement the line,
    // ShowCallStackEntry both module and line.
    CurLine = 1;
    StepTargetLine = -1;
    CurModuleId = moduleId;
    ShownModuleId = moduleId;
    StepInto = false;
    CallStackLine = -1;
    UpdateLines();
}

void TDebuger::SaveModule()
{
    if (CurModuleId < 0 || !FRuntime.Source)
        return;
    QString program = Editor->toPlainText();
    // The editor separates lines with "\n" alone, while the stored text uses "\r\n".
    program.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // The first line holds the 1-based position at which the program starts after that line. A
    // header of 20 characters takes 1 to 20, so the number is 21.
    const QString text = QString::number(FHeader.size() + 1) + QStringLiteral("\r\n") + FHeader + program;
    FRuntime.Source->SaveModuleText(CurModuleId, text);
    if (FRuntime.CacheMode) {
        ShowMessage(QStringLiteral("There is cache mode active. You need to restart to apply changes."));
    } else {
        try {
            // The module is made from the text read back from the source, not from the editor, so
            // it matches what was stored.
            FRuntime.ProgManager.ReplaceModule(CurModuleId, FRuntime.Source->GetModuleText(CurModuleId));
        } catch (const std::exception& e) {
            // The cached module stays; the text is stored all the same.
            ShowMessage(QStringLiteral("ERROR: ") + QString::fromUtf8(e.what()));
        }
    }
    // Clearing the flag also enables the run buttons again, through ModifiedChanged.
    Editor->document()->setModified(false);
}

// Going on is barred while the text is edited, since the line numbers of the running script belong
// to the text before the edit.
void TDebuger::ModifiedChanged()
{
    const bool modified = Editor->document()->isModified();
    aStart->setEnabled(!modified);
    aTraceInto->setEnabled(!modified);
    aStep->setEnabled(!modified);
    UpdateLines();
}

// ---- breakpoints and painting ----

void TDebuger::ToggleBreakpoint(int line)
{
    if (line <= 0)
        return;
    QList<int>& list = FBreakpoints[ModuleKey()];
    const auto it = std::lower_bound(list.begin(), list.end(), line);
    if (it != list.end() && *it == line)
        list.erase(it);
    else
        list.insert(it, line);
    UpdateLines();
}

void TDebuger::RemoveBreakpoints()
{
    // Only the current module loses its breakpoints; the lists of the others stay.
    FBreakpoints[ModuleKey()].clear();
    UpdateLines();
}

const QString& TDebuger::ModuleKey() const
{
    // Asked before every statement: the text is made again only for another module.
    if (FModuleKeyId != CurModuleId || FModuleKey.isEmpty()) {
        // The reference returned is to this one cached text, so it changes with the next call made
        // for another module.
        FModuleKeyId = CurModuleId;
        FModuleKey = QString::number(CurModuleId);
    }
    return FModuleKey;
}

bool TDebuger::HasBreakpoint(int line) const
{
    // A module without an entry gives an empty list and none is added. The copy shares its data
    // with the stored list, so asking at each statement is cheap.
    const QList<int> list = FBreakpoints.value(ModuleKey());
    return std::binary_search(list.begin(), list.end(), line);
}

int TDebuger::GutterLineAt(int y) const { return Editor->LineAtY(y); }

int TDebuger::LineFlags(int line) const
{
    int f = 0;
    // The current line belongs to the stopped module; while another module's text is shown, the
    // same number there means nothing.
    if (line == CurLine && ShownModuleId == CurModuleId)
        f |= lfCurrent;
    if (HasBreakpoint(line))
        f |= lfBreakpoint;
    if (LineExecutable(line))
        f |= lfExecutable;
    if (line == CallStackLine)
        f |= lfCallStack;
    return f;
}

int TDebuger::GlyphIndex(int line) const
{
    // No marks beside edited text, whose lines may have moved, nor beside a call stack entry.
    if (Editor->document()->isModified() || Editor->isReadOnly())
        return -1;
    const int f = LineFlags(line);
    const bool cur = f & lfCurrent, bp = f & lfBreakpoint, ex = f & lfExecutable;
    // The order gives the current line precedence: it gets an arrow even when it is not
    // executable.
    if (cur && bp)
        return 2;
    if (cur)
        return 1;
    if (ex && bp)
        return 3;
    if (ex)
        return 0;
    if (bp)
        return 4;
    return -1;
}

void TDebuger::UpdateLines()
{
    // Called before every statement: the marks are made again only when what they show changed.
    LinesState state;
    // Everything the marks depend on has to be part of this state. A new influence left out of it
    // would not repaint until something else changed. The revision covers edits of the text.
    state.module = CurModuleId;
    state.shown = ShownModuleId;
    state.line = CurLine;
    state.callStackLine = CallStackLine;
    state.error = ErrorShown;
    state.modified = Editor->document()->isModified();
    state.readOnly = Editor->isReadOnly();
    state.revision = Editor->document()->revision();
    state.breakpoints = FBreakpoints.value(ModuleKey());
    if (FLinesShown && state == FLinesState)
        return;
    FLinesState = state;
    FLinesShown = true;
    QList<QTextEdit::ExtraSelection> sels;
    // The cursor selects nothing; the full width property is what stretches the colours over the
    // line. Lines that the text does not have are passed over.
    auto add = [&](int line, QColor fg, QColor bg) {
        QTextBlock b = Editor->document()->findBlockByNumber(line - 1);
        if (!b.isValid())
            return;
        QTextEdit::ExtraSelection s;
        s.cursor = QTextCursor(b);
        s.format.setForeground(fg);
        s.format.setBackground(bg);
        s.format.setProperty(QTextFormat::FullWidthSelection, true);
        sels << s;
    };
    // Breakpoints on lines that are not executable are grey, like their glyph.
    for (int line : FBreakpoints.value(ModuleKey()))
        add(line, Qt::white, LineExecutable(line) ? QColor(Qt::red) : QColor(Qt::gray));
    // The current line is red on yellow after an error and white on blue otherwise. An edited text
    // gets no blue line, as its lines may have moved.
    if (ShownModuleId == CurModuleId) {
        if (ErrorShown)
            add(CurLine, Qt::red, Qt::yellow);
        else if (!Editor->document()->isModified())
            add(CurLine, Qt::white, Qt::blue);
    }
    if (CallStackLine > 0)
        add(CallStackLine, Qt::white, QColor(0, 0, 128));
    Editor->setExtraSelections(sels);
    Editor->Gutter()->update();
}

// ---- buttons ----

void TDebuger::Start() { CloseByButton(0); }
// With 1, OnStatement stops at the next executable statement, in whichever module it comes.
void TDebuger::TraceInto() { CloseByButton(1); }

void TDebuger::StepOver()
{
    const int last = Editor->document()->blockCount();
    StepTargetLine = CurLine + 1;
    for (int l = CurLine + 1; l < last; ++l) {
        if (LineExecutable(l)) {
            StepTargetLine = l;
            break;
        }
    }
    CloseByButton(2);
}

void TDebuger::StopAndStartAgain()
{
    if (Editor->document()->isModified()) {
        const int answer = dialogService().MessageBox(QStringLiteral("Модуль был изменен. Сохранить изменения ?"),
                                                      windowTitle(), 4 | 32);
        // Only the answer 6 saves. Any other just clears the modified mark; the edited text goes
        // when OnStatement, in mode 3, loads the module again.
        if (answer == 6)
            SaveModule();
        else
            Editor->document()->setModified(false);
    }
    // Taken from the caret before the window closes; OnStatement compares the lines of the new run
    // with it.
    RunToLine = Editor->CaretLine();
    Editor->setReadOnly(false);
    CloseByButton(3);
}

// ClosedByButton stays false so that done() confirms the 5 and does not take this for a button
// that lets the script go on. Outside a stop there is no modal loop to end, so the window is only
// hidden.
void TDebuger::CloseDebugger()
{
    Mode = 5;
    ClosedByButton = false;
    if (FStopped)
        reject();
    else
        hide();
}

void TDebuger::Calculate()
{
    // Up for as long as the evaluator is open, not just for one calculation; the dialog's own
    // guard restores this value.
    FBusy = true;
    CalcExpression->Execute(Editor->textCursor().selectedText());
    FBusy = false;
}

void TDebuger::ForgetEndedInterpreter()
{
    // Outside a stop the run that was shown may be over and its interpreter freed.
    const auto& live = FRuntime.Interpreters;
    // Only the pointer is compared with the live ones and nothing is read through it, so the test
    // works even after the interpreter has been freed.
    if (Interp && std::find(live.begin(), live.end(), Interp) == live.end())
        Interp = nullptr;
}

bool TDebuger::ChooseModule()
{
    // Comes before LoadModule, which reads the title through Interp. During a stop the interpreter
    // is still in use, so it is kept.
    if (!FStopped)
        ForgetEndedInterpreter();
    // Open fills the list that Execute then shows, so the order is fixed.
    OpenDialog->Open();
    const int id = OpenDialog->Execute();
    if (id < 0)
        return false;
    // The module already current is not loaded again, which keeps edits not yet saved.
    if (id != CurModuleId)
        LoadModule(id);
    ShowChosen();
    return true;
}

// Shows the window without a stopped script. FStopped is raised all the same, because the close
// button and CloseByButton end the modal loop only when it is set. A window already visible is
// left alone.
void TDebuger::ShowChosen()
{
    if (isVisible())
        return;
    ForgetEndedInterpreter();
    const int mode = Mode;
    FStopped = true;
    QueueStopDriver();
    exec();
    FStopped = false;
    if (Mode == 5)
        Mode = mode; // no script was stopped here: the next run starts as before
}

// ---- find and replace ----

namespace {

QTextDocument::FindFlags searchFlags(const TSearchOptions& o)
{
    QTextDocument::FindFlags flags;
    if (o.backward)
        flags |= QTextDocument::FindBackward;
    if (o.caseSensitive)
        flags |= QTextDocument::FindCaseSensitively;
    if (o.wholeWord)
        flags |= QTextDocument::FindWholeWords;
    return flags;
}

} // namespace

// The options are stored even if nothing is found, so Find next repeats them. The search runs from
// the caret to the end of the text in its direction and does not wrap.
bool TDebuger::Find(const QString& text, bool backward, bool caseSensitive, bool wholeWord)
{
    FSearch.text = text;
    FSearch.caseSensitive = caseSensitive;
    FSearch.wholeWord = wholeWord;
    FSearch.backward = backward;
    if (!text.isEmpty() && Editor->find(text, searchFlags(FSearch)))
        return true;
    SetStatus(kTextNotFound);
    return false;
}

bool TDebuger::FindNext()
{
    // Goes forward even after a backward search. With nothing searched for yet it returns false
    // and leaves the status line alone.
    return !FSearch.text.isEmpty() && Find(FSearch.text, false, FSearch.caseSensitive, FSearch.wholeWord);
}

bool TDebuger::FindPrevious()
{
    return !FSearch.text.isEmpty() && Find(FSearch.text, true, FSearch.caseSensitive, FSearch.wholeWord);
}

int TDebuger::Replace(const QString& text, const QString& replacement, bool caseSensitive)
{
    // The whole word option, which has no parameter here, is taken over from the last search.
    TSearchOptions o = FSearch;
    o.text = text;
    o.replacement = replacement;
    o.caseSensitive = caseSensitive;
    o.backward = false;
    // Puts the caret at the start, without a selection, so that the whole text is covered.
    Editor->setTextCursor(QTextCursor(Editor->document()));
    return ReplaceOccurrences(o, true);
}

int TDebuger::ReplaceFromCaret(const TSearchOptions& options, bool all)
{
    return ReplaceOccurrences(options, all);
}

// Replaces from the caret on and returns how many were replaced. It asks at each occurrence until
// the answer is raAll, and does not ask at all if both texts are the same.
int TDebuger::ReplaceOccurrences(const TSearchOptions& o, bool all)
{
    FSearch = o;
    if (o.text.isEmpty())
        return 0;
    bool ask = o.text != o.replacement;
    const QTextDocument::FindFlags flags = searchFlags(o);
    // An occurrence already selected (by Find next) is the first one.
    QTextCursor sel = Editor->textCursor();
    if (sel.hasSelection()
        && QString::compare(sel.selectedText(), o.text, o.caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0) {
        // Puts the caret before the selected occurrence, as seen in the search direction, so that
        // the first find meets it again. With 10 to 13 selected, a forward search starts at 10.
        sel.setPosition(o.backward ? sel.selectionEnd() : sel.selectionStart());
        Editor->setTextCursor(sel);
    }
    int count = 0;
    bool found = false;
    // Forward, the caret stands behind the inserted text, so replacing "a" with "aa" does not meet
    // its own result. The guard is a further limit on the number of rounds.
    for (int guard = 0; guard < 100000 && Editor->find(o.text, flags); ++guard) {
        found = true;
        ReplaceAnswer a = raYes;
        if (ask)
            a = AskReplace ? AskReplace(o.text) : raCancel;
        // Replacements made before the cancel stay and are counted.
        if (a == raCancel)
            break;
        if (a == raAll) {
            ask = false;
            all = true;
        }
        if (a != raNo) {
            QTextCursor c = Editor->textCursor();
            const int start = c.selectionStart();
            c.insertText(o.replacement);
            // Backwards the search goes on before the new text, never into it.
            if (o.backward)
                c.setPosition(start);
            Editor->setTextCursor(c);
            ++count;
        }
        // Without all, one occurrence is handled, even if the answer to it was No.
        if (!all)
            break;
    }
    // A count of 0 can also mean that each occurrence was refused; the message is only for a text
    // that does not occur.
    if (!found)
        SetStatus(kTextNotFound);
    return count;
}

void TDebuger::ShowFindDialog()
{
    const QString selected = Editor->textCursor().selectedText();
    TSearchOptions o = FSearch;
    // A selection over several lines is not offered, because the document search matches only
    // within one line.
    if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator))
        o.text = selected;
    if (FindDialog->Execute(o) == TSearchDialog::FindNext) {
        const TSearchOptions chosen = FindDialog->Options();
        Find(chosen.text, chosen.backward, chosen.caseSensitive, chosen.wholeWord);
    }
}

void TDebuger::ShowReplaceDialog()
{
    const TSearchDialog::Action a = ReplaceDialog->Execute(FSearch);
    const TSearchOptions chosen = ReplaceDialog->Options();
    switch (a) {
    case TSearchDialog::FindNext:
        // Find does not store a replacement, so it is kept here for the next time the dialog
        // opens.
        FSearch.replacement = chosen.replacement;
        Find(chosen.text, chosen.backward, chosen.caseSensitive, chosen.wholeWord);
        break;
    case TSearchDialog::ReplaceOne:
        ReplaceFromCaret(chosen, false);
        break;
    case TSearchDialog::ReplaceAll: {
        // The whole text, from its start (or its end when searching backwards).
        QTextCursor c(Editor->document());
        // A backward search has to start at the end to cover the whole text.
        if (chosen.backward)
            c.movePosition(QTextCursor::End);
        Editor->setTextCursor(c);
        ReplaceOccurrences(chosen, true);
        break;
    }
    case TSearchDialog::None:
        break;
    }
}

// ---- inspection ----

TQAVObject* TDebuger::Resolve(const QString& name, bool& refused)
{
    // Follows a dotted name such as Q.EOF part by part. Null with refused set means the member may
    // not be read; null without it means the name was not found.
    refused = false;
    if (!Interp)
        return nullptr;
    // The scope of the running function comes first; the module scope serves only when there is
    // none.
    TQAVList* scope = Interp->Scope() ? Interp->Scope() : Interp->ModuleScope();
    if (!scope)
        return nullptr;
    const QStringList parts = name.trimmed().toUpper().split(QLatin1Char('.'));
    TQAVObject* obj = scope->GetMember(parts.first(), nullptr);
    for (qsizetype i = 1; obj && i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        // A list only holds members, so looking one up in it needs no check.
        if (TQAVList* list = obj->AsList()) {
            obj = list->GetMember(part, nullptr);
            continue;
        }
        const QMetaObject* meta = obj->PublishedMeta();
        bool published = false;
        for (int p = 0; meta && p < meta->propertyCount(); ++p)
            if (QString::fromLatin1(meta->property(p).name()).toUpper() == part)
                published = true;
        // Decided before GetMember is called, because for a wrapper that call itself might run a
        // method.
        if (!published && !FreeMember(part)) {
            refused = true;
            return nullptr;
        }
        obj = obj->GetMember(part, nullptr);
    }
    return obj;
}

// Reads one name for a watch or a hover. Every failure ends as a text in value and no exception
// gets out, so one bad watch does not break the refresh of the others.
void TDebuger::Inspect(const QString& name, QString& value)
{
    if (!Interp) {
        value = QStringLiteral("Unassigned");
        return;
    }
    FBusy = true;
    try {
        bool refused = false;
        TQAVObject* o = Resolve(name, refused);
        if (refused) {
            value = kNotInspected;
        } else if (!o) {
            value = QStringLiteral("Unassigned");
        } else {
            ScriptValue v;
            o->GetVarValue(v);
            value = ValueText(v);
        }
    } catch (...) {
        value = QStringLiteral("ERROR: Impossible to inspect object now");
    }
    FBusy = false;
}

// The new value is assigned as a string, just as it was typed. error is written only on a failure
// or refusal, so the caller passes an empty one.
void TDebuger::SetValue(const QString& name, const QString& value, QString& error)
{
    if (!Interp) {
        error = QStringLiteral("Unassigned");
        return;
    }
    FBusy = true;
    try {
        bool refused = false;
        if (TQAVObject* o = Resolve(name, refused))
            o->SetVarValue(ScriptValue(value));
        else if (refused)
            error = kNotInspected;
    } catch (...) {
        error = QStringLiteral("ERROR: Impossible to update variable or object");
    }
    FBusy = false;
}

// Finds the dotted name around a 0-based column. A dot is no stop, so in "x = Q.EOF;" column 6
// gives l = 4 and r = 9, that is Q.EOF. A column on a separator or outside the line gives an empty
// string.
QString TDebuger::HoverWord(const QString& line, int column)
{
    if (column < 0 || column >= line.size())
        return QString();
    static const QString leftStops = QStringLiteral(" ({<>=;,\t");
    static const QString rightStops = QStringLiteral(" ){}<>=;,\r\n\t");
    if (rightStops.contains(line.at(column)))
        return QString();
    // Nothing inside a string or a comment.
    bool inString = false;
    // Only the text before the column is scanned; a pointer on the first slash of a comment passes
    // this and is caught by the startsWith test below.
    if (CommentStart(line, column, &inString) >= 0 || inString)
        return QString();
    int l = column;
    while (l > 0 && !leftStops.contains(line.at(l - 1))) {
        const QChar c = line.at(l - 1);
        if (c == QLatin1Char('"') || c == QLatin1Char('\''))
            return QString();
        if (c == QLatin1Char('/') && l >= 2 && line.at(l - 2) == QLatin1Char('/'))
            return QString();
        --l;
    }
    int r = column;
    while (r < line.size() && !rightStops.contains(line.at(r)))
        ++r;
    const QString w = line.mid(l, r - l).trimmed();
    if (w.contains(QLatin1Char('"')) || w.contains(QLatin1Char('\'')) || w.startsWith(QLatin1String("//")))
        return QString();
    return w;
}

QString TDebuger::HoverText(const QString& word)
{
    // Looked for anywhere in the upper-cased word, so Q.Post is refused for its ".POST". This
    // happens before Inspect, and the name is not looked up at all.
    static const QStringList refused{QStringLiteral("EXECSQL"), QStringLiteral("NODE.REFRESH"), QStringLiteral(".POST"),
                                     QStringLiteral(".EDIT"), QStringLiteral(".APPEND"), QStringLiteral(".INSERT"),
                                     QStringLiteral("HUBRIXNOTIFY")};
    const QString up = word.toUpper();
    for (const QString& r : refused)
        if (up.contains(r))
            return kNotInspected;
    QString v;
    Inspect(word, v);
    if (v == kNotInspected)
        return v;
    return word + QStringLiteral(" = ") + v;
}

// ---- watches ----

QStringList TDebuger::WatchTexts() const
{
    QStringList l;
    for (int i = 0; i < WatchList->count(); ++i)
        l << WatchList->item(i)->text();
    return l;
}

// The item text is the only store of a watch. The name is read back as the part before the first
// colon, so the colon must follow it directly in each format used here.
void TDebuger::AddWatchName(const QString& name)
{
    if (name.isEmpty())
        return;
    QString v;
    Inspect(name, v);
    WatchList->addItem(name + QStringLiteral(": [ ") + v + QStringLiteral(" ]"));
}

void TDebuger::AddWatch()
{
    QString name;
    FrmWatch->AskName(Editor->textCursor().selectedText(), name);
    AddWatchName(name.trimmed());
}

void TDebuger::EditWatch(QListWidgetItem* item)
{
    if (!item)
        return;
    const QString old = item->text().section(QLatin1Char(':'), 0, 0);
    QString name;
    FrmWatch->AskName(old, name);
    name = name.trimmed();
    if (name.isEmpty()) {
        // Deleting an item also takes it out of its list. An emptied name is thus a way to remove
        // a watch.
        delete item;
        return;
    }
    if (name != old) {
        QString v;
        Inspect(name, v);
        item->setText(name + QStringLiteral(": [ ") + v + QStringLiteral(" ]"));
    }
}

// Without a current item the pointer is null and the delete does nothing.
void TDebuger::DeleteWatch() { delete WatchList->currentItem(); }
void TDebuger::DeleteAllWatches() { WatchList->clear(); }

void TDebuger::ChangeValue()
{
    QListWidgetItem* item = WatchList->currentItem();
    if (!item)
        return;
    const QString name = item->text().section(QLatin1Char(':'), 0, 0);
    QString v;
    Inspect(name, v);
    QString entered;
    FrmWatch->AskValue(name, v, entered);
    // An unchanged or cancelled entry assigns nothing, so the variable does not turn into text
    // just because it was looked at.
    if (entered != v) {
        QString error;
        SetValue(name, entered, error);
        if (!error.isEmpty())
            SetStatus(error);
    }
    // All watches are read again, as others may depend on the value just set.
    RefreshWatches();
}

// Reads each value anew from the script and rewrites the item in place, so the order and the
// selection stay.
void TDebuger::RefreshWatches()
{
    for (int i = 0; i < WatchList->count(); ++i) {
        QListWidgetItem* it = WatchList->item(i);
        const QString name = it->text().section(QLatin1Char(':'), 0, 0);
        QString v;
        Inspect(name, v);
        it->setText(name + QStringLiteral(":[") + v + QStringLiteral("]"));
    }
}

// ---- call stack ----

void TDebuger::RefreshCallStack()
{
    CallStackList->clear();
    const auto& frames = FRuntime.CallFrames;
    // Lists the innermost call first. The index is unsigned, so it is tested before it is lowered;
    // with no frames the body does not run.
    for (std::size_t i = frames.size(); i-- > 0;) {
        // A frame waits at the line from which the next one was called, and the innermost is at
        // CurLine. With two frames, frame 1 shows CurLine and frame 0 shows frames[1].CallerLine.
        const int line = i + 1 < frames.size() ? frames[i + 1].CallerLine : CurLine;
        auto* it = new QListWidgetItem(*frames[i].Func + QStringLiteral("  (module ") + QString::number(frames[i].ModuleId) +
                                       QStringLiteral(", line ") + QString::number(line) + QStringLiteral(")"));
        // ShowCallStackEntry takes the module and line from here and need not read the item text.
        it->setData(Qt::UserRole, frames[i].ModuleId);
        it->setData(Qt::UserRole + 1, line);
        CallStackList->addItem(it);
    }
}

void TDebuger::ShowCallStackEntry(int row)
{
    QListWidgetItem* it = CallStackList->item(row);
    if (!it)
        return;
    const int id = it->data(Qt::UserRole).toInt();
    const int line = it->data(Qt::UserRole + 1).toInt();
    // Kept because LoadModule makes its module the current one and sets the line to 1.
    const int cur = CurModuleId;
    const int curLine = CurLine;
    if (id != cur) {
        LoadModule(id);
        // The stopped module stays the current one; only its text is shown.
        CurModuleId = cur;
        CurLine = curLine;
        FBreakpoints.insert(QString::number(cur), FBreakpoints.value(QString::number(cur)));
    }
    // With a shown module other than the current one, OnStatement loads the right text again at
    // the next statement.
    ShownModuleId = id;
    // Must come before the caret moves, or the cursor handler would clear the mark set below. It
    // also keeps this text from being edited and then saved under the id of the stopped module.
    Editor->setReadOnly(true);
    CallStackLine = line;
    Editor->GotoLine(line, true);
    UpdateLines();
}

} // namespace qav
