#pragma once
// Module forms for the component tests: a module whose MAIN runs a script body, opened in a
// new form of the runtime, kept alive by the caller's list.
#include "script/script_fixture.h"
#include "script/templateform.h"

#include <memory>
#include <vector>

namespace qav::test {

// Stores the module under id in src (header and the MAIN body, then further functions) and
// runs it in a new form appended to forms.
inline TTemplateForm& OpenModuleForm(MemorySource& src, TScriptRuntime& rt,
                                     std::vector<std::unique_ptr<TTemplateForm>>& forms, int id,
                                     const QString& header, const QString& body, const QString& functions)
{
    const QString program = QStringLiteral("FUNCTION MAIN\r\n{\r\n") + body + QStringLiteral("\r\n}\r\n") + functions;
    src.Texts[id] = ModuleText(program, header);
    forms.push_back(std::make_unique<TTemplateForm>(rt));
    auto* a = new TQAVList(true, QStringLiteral("Arguments"), nullptr);
    a->Add(new TQAVVar(ScriptValue(QString::number(id)), QStringLiteral("ModuleId")));
    forms.back()->RunModule(a, nullptr);
    return *forms.back();
}

} // namespace qav::test
