#include "shell/mainform.h"

#include "core/moduleevent.h"
#include "script/alignlayout.h"
#include "script/builtins/dialogs.h"
#include "script/interpretator.h"
#include "script/scriptruntime.h"
#include "script/templateform.h"
#include "shell/hhcomp.h"
#include "shell/mvpanel.h"

#include <QCloseEvent>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace qav {

namespace {

// FuncParam.MDLOpen of the arguments, upper case; empty when absent.
QString openMode(TQAVList* args)
{
    TQAVObject* fp = args ? args->FindLocal(QStringLiteral("FUNCPARAM")) : nullptr;
    TQAVList* list = fp ? fp->AsList() : nullptr;
    TQAVObject* m = list ? list->FindLocal(QStringLiteral("MDLOPEN")) : nullptr;
    if (!m)
        return QString();
    ScriptValue v;
    m->GetVarValue(v);
    return UpperName(v.toString().trimmed());
}

} // namespace

QString TMainForm::MainCaption(const QString& configurationName, const QString& userName)
{
    QString name = configurationName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QFileInfo(name).fileName() + QStringLiteral(" [") + userName + QLatin1Char(']');
}

namespace {

MainFrameSession plainSession(const QString& configurationName, const QString& userName)
{
    MainFrameSession s;
    s.configurationIniFile = configurationName;
    s.userName = userName;
    return s;
}

} // namespace

TMainForm::TMainForm(TScriptRuntime& runtime, const MainFrameSession& session, QWidget* parent)
    : TMainFrame(session, parent), FRuntime(runtime)
{
    Setup();
}

TMainForm::TMainForm(TScriptRuntime& runtime, const QString& configurationName, const QString& userName,
                     const QString& version, QWidget* parent)
    : TMainFrame(plainSession(configurationName, userName), parent), FRuntime(runtime)
{
    Setup();
    SetStatusText(2, version);
}

void TMainForm::Setup()
{
    pTreeView = TreePanelHost();
    AlignLayout::Watch(pTreeView);
    FPageControl = TMainFrame::PageControl();
    for (int i = 0; i < 3; ++i)
        StatusPanels[i] = statusSection(i);
    connect(FPageControl, &QTabWidget::currentChanged, this, [this](int i) {
        if (auto* f = qobject_cast<TTemplateForm*>(FPageControl->widget(i))) {
            try {
                f->DoActivate();
            } catch (...) {
                HandleSlotException(std::current_exception());
            }
        }
    });
    // The first idle moment runs module 0 in the tree panel; the window's close asks the tabs.
    RunMainModuleIn = [this](QWidget*) {
        try {
            RunMainModule();
        } catch (...) {
            HandleSlotException(std::current_exception());
        }
    };
    CloseTabsQuery = [this] { return CloseAllTabs(); };
    FRuntime.MainWindow = this;
    InstallModuleFormHooks(FRuntime);
    formServices().ArmBodyInterpreter = [this] { return MainInterpreter(); };
}

QWidget* TMainForm::TreePanel()
{
    if (QWidget* p = TMainFrame::TreePanel())
        return p;
    return pTreeView;
}

void TMainForm::ShowHelp()
{
    int key = 112;
    HtmlHelp()->FormKeyDown(this, key, {});
}

TMainForm::~TMainForm()
{
    // Module forms go before the runtime their interpreters use.
    while (FPageControl->count() > 0) {
        QWidget* w = FPageControl->widget(0);
        FPageControl->removeTab(0);
        delete w;
    }
    delete FMainForm.data();
    if (FRuntime.MainWindow == this)
        FRuntime.MainWindow = nullptr;
    formServices().ArmBodyInterpreter = nullptr;
}

TInterpretator* TMainForm::MainInterpreter() const
{
    return FMainForm ? FMainForm->Interpreter() : nullptr;
}

void TMainForm::RunMainModule()
{
    QWidget* host = TMainFrame::TreePanel() ? static_cast<QWidget*>(TMainFrame::TreePanel()) : pTreeView;
    AlignLayout::Watch(host);
    auto* f = new TTemplateForm(FRuntime, host);
    FMainForm = f;
    f->pToolBar->hide();
    AlignLayout::SetAlign(f, alClient);
    f->show();
    auto* args = new TQAVList(true, QStringLiteral("Arguments"), nullptr);
    args->Add(new TQAVVar(ScriptValue(QStringLiteral("0")), QStringLiteral("ModuleId")));
    args->Add(new TQAVVar(ScriptValue(QStringLiteral("Главный модуль")), QStringLiteral("FuncName")));
    f->RunModule(args, nullptr);
}

void TMainForm::OpenModule(TQAVList* args, int, QWidget* parent, TQAVObject*& result)
{
    const QString mode = openMode(args);
    if (mode == QLatin1String("MODAL")) {
        QDialog dlg(this);
        auto* lay = new QVBoxLayout(&dlg);
        lay->setContentsMargins(0, 0, 0, 0);
        auto* f = new TTemplateForm(FRuntime, &dlg);
        lay->addWidget(f);
        f->RunModule(args, &result);
        dlg.setWindowTitle(f->Caption());
        connect(f, &QObject::destroyed, &dlg, &QDialog::accept);
        if (!f->Closed())
            dlg.exec();
        return;
    }
    TTemplateForm* f = nullptr;
    if (mode == QLatin1String("HIDE")) {
        f = new TTemplateForm(FRuntime, this);
        f->hide();
    } else if (parent) {
        f = new TTemplateForm(FRuntime, parent);
        AlignLayout::SetAlign(f, alClient);
        f->show();
    } else {
        f = new TTemplateForm(FRuntime, nullptr);
        FPageControl->setCurrentIndex(FPageControl->addTab(f, QString()));
    }
    f->RunModule(args, &result);
}

bool TMainForm::PhoneCall(const QString& number)
{
    PhoneNumber = number;
    return false; // telephony is off: nothing is dialled
}

void TMainForm::BringModuleToFront(QWidget* form)
{
    for (QWidget* w = form; w; w = w->parentWidget()) {
        const int i = FPageControl->indexOf(w);
        if (i >= 0) {
            FPageControl->setCurrentIndex(i);
            return;
        }
    }
}

QString TMainForm::StatusText(int panel)
{
    return panel >= 0 && panel < 3 ? StatusPanels[panel]->text() : QString();
}

void TMainForm::SetStatusText(int panel, const QString& text)
{
    if (panel >= 0 && panel < 3)
        StatusPanels[panel]->setText(text);
}

void TMainForm::RepaintStatusBar()
{
    for (QLabel* l : StatusPanels)
        l->repaint();
}

bool TMainForm::CloseModule(TTemplateForm* form, bool askFirst)
{
    if (!form || form->Closed())
        return true;
    if (askFirst) {
        bool allowed = false;
        try {
            allowed = form->CloseQuery();
        } catch (...) {
            HandleSlotException(std::current_exception());
            allowed = dialogService().MessageBox(QStringLiteral("Закрыть форму?"), windowTitle(), 4 | 32) == 6;
        }
        if (!allowed)
            return false;
    }
    bool free = true;
    try {
        free = form->FormClose();
    } catch (...) {
        HandleSlotException(std::current_exception());
    }
    const int i = FPageControl->indexOf(form);
    if (i >= 0)
        FPageControl->removeTab(i);
    if (free)
        form->Release();
    else
        form->hide();
    return true;
}

bool TMainForm::event(QEvent* e)
{
    if (e->type() == kCloseModuleEvent) {
        auto* m = static_cast<TMainWindowMessage*>(e);
        CloseModule(qobject_cast<TTemplateForm*>(m->LParam.data()), (m->WParam & 0xFFFF) == 1);
        return true;
    }
    return TMainFrame::event(e);
}

bool TMainForm::CloseAllTabs()
{
    for (int i = FPageControl->count() - 1; i >= 0; --i)
        if (!CloseModule(qobject_cast<TTemplateForm*>(FPageControl->widget(i)), true))
            return false;
    return true;
}

} // namespace qav
