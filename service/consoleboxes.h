#pragma once
// The console's message boxes, questions and input boxes, behind one replaceable presenter:
// tests record them and answer, and on a platform without a screen the default never
// opens a window nobody could close (it writes the text to standard error and answers
// No or Cancel).
#include <QString>

namespace qav {

enum class BoxIcon { Information, Error };

class BoxPresenter {
public:
    virtual ~BoxPresenter() = default;
    // A box with its caption, icon and OK, on top of every window.
    virtual void message(const QString& caption, const QString& text, BoxIcon icon) = 0;
    // A Yes/No question; true for Yes.
    virtual bool askYesNo(const QString& caption, const QString& text) = 0;
    // An input box showing value for editing; false when cancelled, else value is the text confirmed.
    virtual bool askText(const QString& caption, const QString& prompt, QString& value) = 0;
};

// The presenter in use (the Qt boxes unless replaced).
BoxPresenter& consoleBoxes();
// Replaces it; null restores the default. Answers the previous one (the default as null).
BoxPresenter* setConsoleBoxes(BoxPresenter* presenter);

} // namespace qav
