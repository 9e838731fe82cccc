// Module forms over arbitrary input on the offscreen platform: the first byte picks the
// target. 0: the rest is a popup-menu text built into a control's menu, whose items are then
// clicked; anything else: the rest is a module header built by the component factory and
// a MAIN that reads back what it made.
#include "core/errorbox.h"
#include "script/builtin.h"
#include "script/builtins/dialogs.h"
#include "script/propbridge.h"
#include "script/interpretator.h"
#include "script/scriptruntime.h"
#include "script/templateform.h"

#include <QApplication>
#include <QMenu>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Runs a module in a template form with nobody at the screen. The initializer installs silent
// services and the built-ins once; each input then gets its own runtime, with FuzzSource handing
// over the assembled text as module 1. For a first byte of 0, a panel is wired to the form
// afterwards: its OnPopupMenu names the script function MENU, which returns the input kept in the
// global ITEMS, and OnRunProc carries the panel's calls back into the form.
class FuzzSource : public qav::IModuleSource {
public:
    QString Text;
    QString GetModuleText(int id) override
    {
        if (id == 1)
            return Text;
        throw qav::EModuleError(QStringLiteral("Unknown Module"));
    }
    bool GetModulePCode(int, QByteArray&) override { return false; }
    int GetModuleId(const QString&) override { throw qav::EModuleError(QStringLiteral("Unknown Module")); }
    void SaveModuleText(int, const QString&) override {}
};

class NoDialogs : public qav::DialogService {
public:
    // Answers at once, so a script that opens a box cannot wait for a user.
    int MessageBox(const QString&, const QString&, int) override { return 2; }
};

void clickAll(QMenu* menu, int depth)
{
    // Depth starts at 0, so at most nine levels of menus are walked; a null menu simply ends the
    // walk.
    if (!menu || depth > 8)
        return;
    for (QAction* a : menu->actions()) {
        if (a->menu())
            clickAll(a->menu(), depth + 1);
        else
            a->trigger();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Must come before the QApplication, which picks its platform plugin when constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication app(*argc, *argv);
    // Static because the service is registered by address and is used long after this function
    // returns.
    static NoDialogs dialogs;
    qav::setDialogService(&dialogs);
    qav::setMessagePresenter([](const QString&) {});
    qav::RegisterStandardBuiltins();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    qav::TScriptRuntime rt;
    FuzzSource src;
    rt.Source = &src;
    const QString program = QStringLiteral(
        "FUNCTION MAIN\r\n{\r\n}\r\nFUNCTION MENU(Sender)\r\n{\r\n RESULT = GLOBALVARS.ITEMS;\r\n}\r\n");
    if (data[0] == 0) {
        src.Text = QStringLiteral("1\r\n") + program;
    } else {
        // The first line gives the place, counted from 1, where the program starts behind the
        // header: "AB" gives 3, and an empty header gives 1 as in the branch above.
        src.Text = QString::number(text.size() + 1) + QStringLiteral("\r\n") + text + program;
    }
    rt.GlobalVars->Add(new qav::TQAVVar(qav::ScriptValue(text), QStringLiteral("ITEMS")));
    {
        qav::TTemplateForm form(rt);
        // Set before the module runs, so that an endless loop in the script comes to an end.
        form.Interpreter()->StepLimit = 10000;
        auto* args = new qav::TQAVList(true, QStringLiteral("Arguments"), nullptr);
        args->Add(new qav::TQAVVar(qav::ScriptValue(QStringLiteral("1")), QStringLiteral("ModuleId")));
        // A module that fails still goes on to the menu part below.
        try {
            form.RunModule(args, nullptr);
        } catch (...) {
        }
        if (data[0] == 0) {
            // The parent owns the panel; the wrapper is a local of this block and goes before the
            // form its lambda refers to.
            auto* panel = new qav::TPanelWidget(form.ScrollClient);
            qav::TQAVPanel wrapper(panel, nullptr);
            wrapper.OnRunProc = [&form](const QString& n, qav::TQAVList* a, qav::ScriptValue& r) {
                form.RunScriptProc(n, a, r);
            };
            try {
                qav::PropertyBridge::Write(qav::PropTarget::Of(static_cast<qav::TQAVObject*>(&wrapper)),
                                           QStringLiteral("OnPopupMenu"), qav::ScriptValue("MENU"));
                wrapper.PopupMenuPopup();
                clickAll(wrapper.PopupMenu(), 0);
            } catch (...) {
            }
        }
    }
    // No event loop runs here, so objects left to deleteLater would pile up from input to input;
    // the form is already gone at this point.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
