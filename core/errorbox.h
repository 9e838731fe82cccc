#pragma once
// How the core shows its messages: plain information boxes ("ShowMessage") and the error
// box in which the client shows script errors with their call stack.
//
// Both go through replaceable presenters, so that tests (and programs without a screen)
// are never stopped by a modal window. On the offscreen platform the default presenters
// write to the Qt log instead of opening a window nobody can close.
#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace qav {

// An information box with the program's name as its title.
void ShowMessage(const QString& text);

using MessagePresenter = std::function<void(const QString& text)>;
// Replaces the presenter of ShowMessage; an empty one restores the default. Answers the
// previous presenter.
MessagePresenter setMessagePresenter(MessagePresenter presenter);

// The modal window in which the client shows script errors: the message on top and, on
// demand ("Дополнительно"), the script call stack below.
class TEMessageBox : public QDialog {
    Q_OBJECT
public:
    static constexpr int CollapsedHeight = 154;
    static constexpr int ExpandedHeight = 400;

    explicit TEMessageBox(QWidget* parent = nullptr);

    bool Expanded() const { return m_expanded; }
    void SetExpanded(bool value);

    // Collapses the call-stack part, fills both parts ("Нет информации" for an empty call
    // stack), sets the caption and shows the window modally through the presenter.
    void ShowError(const QString& message, const QString& title, const QString& callStack);

    // The one window, created on first use and reused for every error.
    static TEMessageBox* Instance();

    // Shows the filled window; the default runs it modally (on the offscreen platform it
    // writes the error to the Qt log instead). Tests replace it to look at the window and
    // press its buttons. An empty presenter restores the default.
    using Presenter = std::function<void(TEMessageBox& box)>;
    static Presenter SetPresenter(Presenter presenter);

    QWidget* Panel1;
    QLabel* Image1;
    QPlainTextEdit* MessageWindow;
    QPushButton* BitBtn1; // "Дополнительно"
    QPushButton* BitBtn2; // "Закрыть"
    QPlainTextEdit* CallStackWindow;

private Q_SLOTS:
    void BitBtn1Click();
    void BitBtn2Click();

private:
    void FormCreate();
    bool m_expanded = false;
};

// Shows a script error in the one error box.
void ShowErrorBox(const QString& message, const QString& title, const QString& callStack);

} // namespace qav
