#pragma once
// The warning window shown instead of starting a client on a too old database engine.
#include <QDialog>

class QPushButton;
class QTextEdit;

namespace qav::launcher {

class VersionReader;

class TWarnForm : public QDialog {
    Q_OBJECT
public:
    // Runs the check at once; warning() tells whether the window has anything to show.
    TWarnForm(const VersionReader& reader, const QString& downloadAddress, QWidget* parent = nullptr);
    bool warning() const { return m_warning; }
    QString text() const { return m_text; }

    QTextEdit* RichEdit1 = nullptr;
    QPushButton* Button1 = nullptr;

private:
    bool m_warning = false;
    QString m_text;
};

} // namespace qav::launcher
