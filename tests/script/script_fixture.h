#pragma once
// A runtime over an in-memory module table, and helpers that run script snippets.
#include "core/errorbox.h"
#include "script/builtin.h"
#include "script/builtins/dialogs.h"
#include "script/interpretator.h"
#include "script/scriptruntime.h"
#include <QMap>
#include <gtest/gtest.h>
#include <memory>

namespace qav::test {

// A module text: the header length line, the header and the program part.
inline QString ModuleText(const QString& program, const QString& header = QString())
{
    return QString::number(header.size() + 1) + QStringLiteral("\r\n") + header + program;
}

class MemorySource : public IModuleSource {
public:
    QMap<int, QString> Texts;
    QMap<int, QByteArray> PCode;
    QMap<QString, int> Ids; // upper-case call names
    int TextReads = 0;
    QString GetModuleText(int id) override
    {
        ++TextReads;
        if (!Texts.contains(id))
            throw EModuleError(QStringLiteral("Unknown Module"));
        return Texts.value(id);
    }
    bool GetModulePCode(int id, QByteArray& s) override
    {
        if (!PCode.contains(id))
            return false;
        s = PCode.value(id);
        return true;
    }
    int GetModuleId(const QString& name) override
    {
        const QString u = name.toUpper();
        if (!Ids.contains(u))
            throw EModuleError(QStringLiteral("Unknown Module"));
        return Ids.value(u);
    }
    void SaveModuleText(int id, const QString& text) override { Texts[id] = text; }
};

// Message boxes answered by the test (6: Yes), their texts recorded.
class AnswerDialogs : public DialogService {
public:
    int answer = 6;
    QStringList texts;
    int MessageBox(const QString& text, const QString&, int) override
    {
        texts << text;
        return answer;
    }
};

// Outcome of a run: RESULT's value, or the error's code, line and text.
struct Outcome {
    bool ok = false;
    ScriptValue value;
    int code = -2;
    int line = -1;
    QString message;
    QString kind; // "script", "user", "variant", "module", "other"
};

class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rt = std::make_unique<TScriptRuntime>();
        rt->Source = &src;
        previousPresenter = setMessagePresenter([this](const QString& m) { messages << m; });
        rt->Print = [this](const QString& m) { printed << m; };
    }
    void TearDown() override
    {
        interp.reset();
        rt.reset();
        setMessagePresenter(previousPresenter);
    }

    // Files program as module id (with an optional call name) and returns it.
    void AddModule(int id, const QString& program, const QString& callName = QString(), const QString& header = QString())
    {
        src.Texts[id] = ModuleText(program, header);
        if (!callName.isEmpty())
            src.Ids[callName.toUpper()] = id;
    }

    TInterpretator& Interp(int moduleId = 1)
    {
        if (!interp) {
            interp = std::make_unique<TInterpretator>(*rt);
            interp->ModuleId = moduleId;
        }
        return *interp;
    }

    Outcome Call(const QString& func, int moduleId = 1, TQAVList* args = nullptr)
    {
        Outcome o;
        try {
            std::unique_ptr<TQAVVar> r(Interp(moduleId).CallFunction(func, moduleId, args));
            o.ok = true;
            o.value = r->Value();
        } catch (const EInterpretException& e) {
            o.kind = QStringLiteral("script");
            o.code = e.Code;
            o.line = e.Line;
            o.message = e.Message();
        } catch (const UserException& e) {
            o.kind = QStringLiteral("user");
            o.message = e.Message();
        } catch (const EVariantError& e) {
            o.kind = QStringLiteral("variant");
            o.message = e.Message();
        } catch (const EModuleError& e) {
            o.kind = QStringLiteral("module");
            o.message = e.Message();
        } catch (const std::exception& e) {
            o.kind = QStringLiteral("other");
            o.message = QString::fromUtf8(e.what());
        }
        return o;
    }

    // Runs a program text as module 1 and calls MAIN.
    Outcome Run(const QString& program)
    {
        // A new interpreter, so that the module cache lets go of the previous program.
        const qint64 limit = interp ? interp->StepLimit : -1;
        interp.reset();
        Interp().StepLimit = limit;
        AddModule(1, program);
        return Call(QStringLiteral("MAIN"));
    }

    MemorySource src;
    std::unique_ptr<TScriptRuntime> rt;
    std::unique_ptr<TInterpretator> interp;
    QStringList messages;
    MessagePresenter previousPresenter;
    QStringList printed;
};

// Registers a built-in for one test and puts back what was registered before (with the
// form compiled expressions run it by).
class BuiltinOverride {
public:
    BuiltinOverride(const char* keyword, BuiltinFn fn, const BuiltinForm* form = nullptr)
        : FCode(TFuncInfo::KeywordCode(QString::fromLatin1(keyword))), FOld(FindBuiltin(FCode)), FWord(keyword)
    {
        if (const BuiltinForm* old = FindBuiltinForm(FCode)) {
            FOldForm = *old;
            FHadForm = true;
        }
        RegisterBuiltin(QString::fromLatin1(keyword), fn, form);
    }
    ~BuiltinOverride()
    {
        RegisterBuiltin(QString::fromLatin1(FWord), FOld, FHadForm ? &FOldForm : nullptr);
    }
private:
    std::uint8_t FCode;
    BuiltinFn FOld;
    const char* FWord;
    BuiltinForm FOldForm;
    bool FHadForm = false;
};

// The value as a test sees it: type letter and text, e.g. "I:3", "S:A1", "F:3.5", "N:", "E:".
inline std::string Shown(const ScriptValue& v)
{
    const char* t = "?";
    switch (v.type()) {
    case ScriptValue::Type::Empty: t = "E"; break;
    case ScriptValue::Type::Null: t = "N"; break;
    case ScriptValue::Type::Integer: t = "I"; break;
    case ScriptValue::Type::Float: t = "F"; break;
    case ScriptValue::Type::String: t = "S"; break;
    case ScriptValue::Type::Date: t = "D"; break;
    case ScriptValue::Type::Boolean: t = "B"; break;
    case ScriptValue::Type::Object: t = "O"; break;
    }
    return std::string(t) + ":" + v.toString().toStdString();
}

} // namespace qav::test
