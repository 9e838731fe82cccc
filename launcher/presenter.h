#pragma once
// The launcher's message boxes and its warning window go through a presenter, so that
// tests can see what would have been shown instead of blocking on a modal box.
#include <QString>

class QWidget;

namespace qav::launcher {

class TWarnForm;

class LauncherPresenter {
public:
    enum class Icon { None, Error, Information };
    virtual ~LauncherPresenter() = default;
    virtual void message(QWidget* parent, Icon icon, const QString& title, const QString& text) = 0;
    // Shows the warning window modally.
    virtual void warning(QWidget* parent, TWarnForm& form) = 0;
};

// Real boxes and a modal warning window.
class BoxPresenter : public LauncherPresenter {
public:
    void message(QWidget* parent, Icon icon, const QString& title, const QString& text) override;
    void warning(QWidget* parent, TWarnForm& form) override;
};

} // namespace qav::launcher
