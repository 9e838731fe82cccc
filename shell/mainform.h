#pragma once
// The client's main window, as far as the module forms call it: the tree panel with the main
// module's form, the page control of module tabs, the status bar, opening modules and the
// close messages of module forms.
#include "script/mainwindow.h"
#include "script/templateform.h"
#include "shell/mainframe.h"
#include <QPointer>

class QLabel;
class QSplitter;
class QTabWidget;

namespace qav {

class TScriptRuntime;
class TTemplateForm;
class TInterpretator;

class TMainForm : public TMainFrame, public IMainWindow {
    Q_OBJECT
public:
    // The session's window: its settings file, caption and switches.
    TMainForm(TScriptRuntime& runtime, const MainFrameSession& session, QWidget* parent = nullptr);
    // caption: "<configuration file name> [<user>]"; version: the status bar's third panel.
    TMainForm(TScriptRuntime& runtime, const QString& configurationName, const QString& userName,
              const QString& version, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Runs module 0 (the workplace body) in a form inside the tree panel. Script errors
    // propagate.
    void RunMainModule();
    TTemplateForm* MainModuleForm() const { return FMainForm.data(); }
    TInterpretator* MainInterpreter() const;
    // Runs the close queries of the tabs; false when one refuses.
    bool CloseAllTabs();
    static QString MainCaption(const QString& configurationName, const QString& userName);

    QWidget* Window() override { return this; }
    QString Caption() override { return windowTitle(); }
    void OpenModule(TQAVList* args, int imageIndex, QWidget* parent, TQAVObject*& result) override;
    bool PhoneCall(const QString& number) override;
    void BringModuleToFront(QWidget* form) override;
    QString StatusText(int panel) override;
    void SetStatusText(int panel, const QString& text) override;
    void RepaintStatusBar() override;
    QTabWidget* PageControl() override { return TMainFrame::PageControl(); }
    QWidget* TreePanel() override;
    void ShowHelp() override;
    void ClearActiveOleControl() override {}
    bool ReleaseToCache(QWidget*) override { return false; }

    QWidget* pTreeView = nullptr; // the host of the tree panel
    QLabel* StatusPanels[3] = {};
    QString PhoneNumber; // the number box

protected:
    bool event(QEvent* e) override;

private:
    // Closes a module form (its close query first when asked); false when it stays.
    bool CloseModule(TTemplateForm* form, bool askFirst);
    void Setup();
    TScriptRuntime& FRuntime;
    QTabWidget* FPageControl = nullptr;
    QPointer<TTemplateForm> FMainForm;
};

} // namespace qav
