#pragma once
// The SQL monitor window: the statement about to run with its parameters, shown modally
// before a monitored open or execute; its place and size live in the settings file.
#include <QDialog>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace qav {

class TDataSet;

class TDebugForm : public QDialog {
    Q_OBJECT
public:
    explicit TDebugForm(QWidget* parent = nullptr);

    QWidget* TopPanel;
    QPushButton* CloseButton; // "Close"
    QLabel* InfoLabel;        // "Before execution"
    QWidget* LeftPanel;
    QPlainTextEdit* Memo;

protected:
    // Enter and Escape close the window.
    void keyPressEvent(QKeyEvent* event) override;
};

// Fills a window for the dataset, places it from the settings section, shows it through the
// presenter and writes its place and size back (nothing is read or written without a
// section or a settings file).
void ShowSQLMonitorWindow(TDataSet* dataSet, bool isExecute);

// Shows the filled window; the default runs it modally (on the offscreen platform, or off
// the interface thread, it writes the text to the Qt log instead). Tests replace it to look
// at the window. An empty presenter restores the default; the previous one is answered.
using SQLMonitorPresenter = std::function<void(TDebugForm& form)>;
SQLMonitorPresenter SetSQLMonitorPresenter(SQLMonitorPresenter presenter);

} // namespace qav
