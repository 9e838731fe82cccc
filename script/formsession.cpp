/*
 * Builds a pair of session steps that set up and tear down what module forms share: the default
 * look of controls and a table of service callbacks. The work sits in the lambdas, so it happens
 * when a step is run, not when it is built. The callbacks keep a pointer to the data module, which
 * must therefore live until the second step has cleared them.
 */
#include "script/formsession.h"

#include "core/db/directdb.h"
#include "script/mainwindow.h"
#include "script/moduletexts.h"
#include "script/scriptruntime.h"
#include "script/session.h"
#include "script/templateform.h"

namespace qav {

TDM::Step DefaultValuesStep()
{
    return {QStringLiteral("DefaultValues"), [](TDM& dm) {
                // Frees the values of an earlier run, so the step can be repeated.
                delete dm.DefaultValues;
                dm.DefaultValues = new TDefaultValues;
                QString iniName;
                if (TQAVList* g = SessionGlobalVars(dm))
                    if (TQAVObject* o = g->FindLocal(QStringLiteral("CONFIGURATIONINIFILENAME"))) {
                        ScriptValue v;
                        o->GetVarValue(v);
                        iniName = v.toString();
                    }
                // Without the global list or the variable the name stays empty and the load is
                // still called. It comes before Assign so that the forms' shared defaults receive
                // the loaded values.
                dm.DefaultValues->LoadFromIni(iniName);
                TTemplateForm::SharedDefaults().Assign(*dm.DefaultValues);

                TDM* p = &dm;
                FormServices& s = formServices();
                s.WorkplaceId = [p] { return p->ArmIdNumber(); };
                s.ApplicationException = [](std::exception_ptr e) { ApplicationException(e); };
                s.ClassDenied = [p](const QString& role, int arm, const QString& cls, const QString& type, const QString& obj) {
                    TTranslateQuery* q = p->ClassRoleQuery;
                    // Without a query the class counts as not denied.
                    if (!q)
                        return false;
                    q->Close();
                    q->ParamByName(QStringLiteral("ROLE_ID"))->SetAsInteger(role.toInt());
                    q->ParamByName(QStringLiteral("ARM_ID"))->SetAsInteger(arm);
                    q->ParamByName(QStringLiteral("CLASS_NAME"))->SetAsString(cls);
                    q->ParamByName(QStringLiteral("TYPE_NAME"))->SetAsString(type);
                    q->ParamByName(QStringLiteral("OBJECT_ID"))->SetAsString(obj);
                    q->Open();
                    // A returned row means denied; the answer is taken before Close() ends the
                    // result.
                    const bool denied = !q->Eof();
                    q->Close();
                    return denied;
                };
                s.ClassFunctionArgs = [p](const QString& classType, const QString& params) -> TQAVList* {
                    // The module source and database type are read at each call, so a later change
                    // of either is seen; without a source the result is null.
                    TAdoModuleSource* src = SessionModuleSource();
                    return src ? src->GetClassFunctionArgs(classType, params, p->DatabaseType) : nullptr;
                };
            }};
}

TDM::Step DefaultValuesDestroyStep()
{
    return {QStringLiteral("DefaultValues"), [](TDM& dm) {
                delete dm.DefaultValues;
                // Nulled so that a repeated destroy, or a new DefaultValuesStep, does not delete
                // the object twice.
                dm.DefaultValues = nullptr;
                TTemplateForm::SharedDefaults() = TDefaultValues();
                formServices() = FormServices();
            }};
}

} // namespace qav
