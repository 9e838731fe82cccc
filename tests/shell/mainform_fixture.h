/*
 * Builds a main window on top of the script fixture and runs a main module whose text the test
 * supplies. SetUp replaces the dialog service, installs an argument builder for class functions
 * and adds the role variable. Start comes after that, because it creates the window and runs the
 * module at once. TearDown takes the window down first and the services after it. Args is
 * independent of the fixture and builds the argument list for opening a module.
 */
#pragma once
// The main window over the in-memory module table, with message boxes answered by the test.
#include "script/script_fixture.h"

#include "script/builtins/dialogs.h"
#include "script/mainwindow.h"
#include "script/templateform.h"
#include "shell/mainform.h"

#include <QCoreApplication>

namespace qav::test {

class MainFormTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        RegisterStandardBuiltins();
        // The replaced service is kept for TearDown, since the global would otherwise point at a
        // member of a destroyed fixture.
        previous = setDialogService(&dialogs);
        // The class string is split at its first dot: "A.B.C" gives MdlClass A and MdlType B.C,
        // and a string without a dot gives an empty MdlType.
        formServices().ClassFunctionArgs = [](const QString& ct, const QString&) -> TQAVList* {
            auto* a = new TQAVList(true, QStringLiteral("Arguments"), nullptr);
            a->Add(new TQAVVar(ScriptValue(QStringLiteral("2")), QStringLiteral("ModuleId")));
            a->Add(new TQAVVar(ScriptValue(QStringLiteral("Controls")), QStringLiteral("FuncName")));
            a->Add(new TQAVVar(ScriptValue(ct.section(QLatin1Char('.'), 0, 0)), QStringLiteral("MdlClass")));
            a->Add(new TQAVVar(ScriptValue(ct.section(QLatin1Char('.'), 1)), QStringLiteral("MdlType")));
            return a;
        };
        rt->GlobalVars->Add(new TQAVVar(ScriptValue("1"), QStringLiteral("ROLEID")));
    }
    void TearDown() override
    {
        // The window goes while the dialogs, form services and runtime are still in place, in case
        // its destruction calls them.
        main.reset();
        // deleteLater only posts an event, so objects released that way would otherwise live on
        // into the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        formServices() = FormServices();
        setDialogService(previous);
        ScriptTest::TearDown();
    }
    void Start(const QString& body, const QString& header = QString())
    {
        src.Texts[0] = ModuleText(body, header);
        main = std::make_unique<TMainForm>(*rt, QStringLiteral("C:\\conf\\Operator"), QStringLiteral("IVANOV"), QStringLiteral("1.0.0"));
        main->RunMainModule();
    }
    // Outside a running event loop the first call can leave deferred deletes waiting; naming that
    // event type in the second call carries them out.
    void Pump() { QCoreApplication::sendPostedEvents(); QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    AnswerDialogs dialogs;
    DialogService* previous = nullptr;
    std::unique_ptr<TMainForm> main;
};

// Module arguments as the tree builds them.
inline TQAVList* Args(int moduleId, const QString& menuId, const QString& name, const QString& open = QString(),
               const QString& objectId = QString(), const QString& fullName = QString())
{
    auto* a = new TQAVList(true, QStringLiteral("Arguments"), nullptr);
    a->Add(new TQAVVar(ScriptValue(QString::number(moduleId)), QStringLiteral("ModuleId")));
    a->Add(new TQAVVar(ScriptValue(menuId), QStringLiteral("MenuID")));
    a->Add(new TQAVVar(ScriptValue(name), QStringLiteral("FuncName")));
    // An empty optional value is left out altogether, so a lookup by its name finds nothing
    // instead of an empty variable.
    if (!fullName.isEmpty())
        a->Add(new TQAVVar(ScriptValue(fullName), QStringLiteral("FuncFullName")));
    // FuncParam is added in every case and holds at least HelpId, so code that reads it need not
    // expect it to be absent.
    auto* fp = new TQAVList(true, QStringLiteral("FuncParam"), nullptr);
    if (!open.isEmpty())
        fp->Add(new TQAVVar(ScriptValue(open), QStringLiteral("MDLOpen")));
    if (!objectId.isEmpty())
        fp->Add(new TQAVVar(ScriptValue(objectId), QStringLiteral("OBJECT_ID")));
    fp->Add(new TQAVVar(ScriptValue(QStringLiteral("77")), QStringLiteral("HelpId")));
    a->Add(fp);
    return a;
}

} // namespace qav::test
