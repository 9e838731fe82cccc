// Built-ins over module forms, the main window, the shell and the service links.
#include "script/builtins/windowfuncs.h"

#include "core/paths.h"
#include "script/builtin.h"
#include "script/builtins/dialogs.h"
#include "script/componentfactory.h"
#include "script/mainwindow.h"
#include "script/scriptruntime.h"
#include "script/templateform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <memory>

namespace qav {

namespace {

// Only looks at the current token; the argument reader called next moves on from the separator.
bool atComma(TInterpretator& in) { return in.TokenIs(QLatin1Char(',')); }

ScriptValue argValue(TInterpretator& in) { return in.TakeValue(in.ParseExpression()); }

// For built-ins used as statements: steps past the closing parenthesis and insists on the
// semicolon.
void endStatement(TInterpretator& in)
{
    in.NextToken();
    in.ExpectSemicolon();
}

// The object a name argument names, a reference followed, as a T; nullptr when it names
// nothing or something else. found tells whether the name named anything.
template <typename T>
T* namedAs(TInterpretator& in, const QString& name, bool* found = nullptr)
{
    // Members are looked up by their upper-case name, so scripts may write them in any case.
    TQAVObject* o = in.Scope()->GetMember(UpperName(name), nullptr);
    if (found)
        *found = o != nullptr;
    TQAVObject* t = o && o->AsRef() ? o->AsRef()->Target.get() : o;
    T* typed = dynamic_cast<T*>(t);
    if (o && o->GetName().isEmpty())
        typed = nullptr; // a temporary (a property's value) is no component; it is freed below
    FreeTemporary(o);
    return typed;
}

// The control a container argument names (a reference is followed); nullptr for none.
QWidget* containerOf(TInterpretator& in, const QString& name, bool mustExist)
{
    // While skipping, the scope is not consulted, so a name in a branch that is not taken raises
    // no error.
    if (name.isEmpty() || in.Skipping())
        return nullptr;
    bool found = false;
    auto* c = namedAs<TQAVControl>(in, name, &found);
    // The error is for a name that names nothing; a name of something other than a control just
    // gives nullptr.
    if (!found && mustExist)
        in.Error(4);
    return c ? c->LiveControl() : nullptr;
}

// An optional identifier argument behind a ","; empty when there is none.
QString optionalIdentifier(TInterpretator& in)
{
    return atComma(in) ? IdentifierArgument(in) : QString();
}

TQAVObject* nullResult() { return NewResult(ScriptValue::Null()); }

TTemplateForm* formOf(TInterpretator& in) { return TTemplateForm::OfInterpreter(&in); }

// Values by position, as new unnamed variables of an argument list that owns nothing.
struct ValueArgs {
    // Declared before list, so that list is destroyed first and does not outlast the variables it
    // points to. Each variable has its own allocation, which keeps its address valid while the
    // vector grows.
    std::vector<std::unique_ptr<TQAVVar>> vars;
    TQAVList list{false, QString(), nullptr};
    void Add(const ScriptValue& v)
    {
        vars.push_back(std::make_unique<TQAVVar>(v));
        list.AddPositional(vars.back().get());
    }
};

// While skipping, the expressions are still parsed to move past them, but their values are
// dropped.
void readValueArgs(TInterpretator& in, ValueArgs& args)
{
    while (atComma(in)) {
        const ScriptValue v = argValue(in);
        if (!in.Skipping())
            args.Add(v);
    }
}

// Calls func in target's interpreter, or answers Null when there is no target. args only lends its
// variables, so the caller keeps it alive until the call returns.
TQAVObject* callIn(TInterpretator* target, const QString& func, ValueArgs& args)
{
    if (!target)
        return nullResult();
    TTemplateForm* f = TTemplateForm::OfInterpreter(target);
    QPointer<TTemplateForm> keep(f);
    // With no values a null list is passed instead of an empty one.
    return target->CallFunction(func, -1, args.list.PositionalCount() ? &args.list : nullptr);
}

// ARM_BODY, spelled exactly so, is answered by a service hook and ignores the container; other
// names are searched among the open forms by title.
TInterpretator* moduleInterpreter(TInterpretator& in, const QString& module, QWidget* container)
{
    if (module == QLatin1String("ARM_BODY")) {
        const auto& body = formServices().ArmBodyInterpreter;
        return body ? body() : nullptr;
    }
    return FindInterpreter(in, module, container);
}

// ---- module forms ----

TQAVObject* biLoadClassModule(TInterpretator& in)
{
    // Takes a class and type, optional parameters and an optional container. The arguments are
    // parsed in full before the Skipping test, so a skipped call still moves past its text. Then
    // the role's right to the class is checked, and only after that is the module opened.
    OpenParen(in);
    const ScriptValue classType = argValue(in);
    ScriptValue params;
    QString container;
    if (atComma(in)) {
        params = argValue(in);
        container = optionalIdentifier(in);
    }
    RequireClose(in);
    if (in.Skipping())
        return nullptr;
    QWidget* parent = containerOf(in, container, true);
    const QString ct = classType.toString();
    // Only the first dot divides: "Order.Edit" gives class "ORDER" and type "Edit", while "Order"
    // alone leaves the type empty. Only the class is upper-cased.
    const int dot = ct.indexOf(QLatin1Char('.'));
    const QString cls = UpperName((dot < 0 ? ct : ct.left(dot)).trimmed());
    const QString type = dot < 0 ? QString() : ct.mid(dot + 1);
    const QString p = params.toString();
    QString objectId;
    {
        const QString key = QStringLiteral("OBJECT_ID=");
        // Parameters are key=value pieces separated by character 127. The key counts only at the
        // start or right behind a separator, so a longer key that ends in OBJECT_ID is not
        // mistaken for it.
        qsizetype at = p.startsWith(key, Qt::CaseInsensitive) ? 0 : p.indexOf(QChar(127) + key, 0, Qt::CaseInsensitive);
        if (at >= 0) {
            // Moves at to the value: 10 characters for the key, 11 when the match began with the
            // separator. The value runs to the next separator or to the end of the text.
            at += p.at(at) == QChar(127) ? key.size() + 1 : key.size();
            const qsizetype end = p.indexOf(QChar(127), at);
            objectId = p.mid(at, end < 0 ? -1 : end - at).trimmed();
        }
    }
    // Stands when there are no global variables or no ROLEID among them.
    QString roleId = QStringLiteral("-1");
    if (TQAVList* g = TQAVList::GlobalVars())
        if (TQAVObject* r = g->FindLocal(QStringLiteral("ROLEID"))) {
            ScriptValue v;
            r->GetVarValue(v);
            roleId = v.toString().trimmed();
        }
    // The role must read as a whole number before it is handed to the check below; an empty ROLEID
    // fails too.
    bool numeric = false;
    roleId.toLongLong(&numeric);
    if (!numeric)
        InterpretErrorMsg(-1, QStringLiteral("GLOBALVARS.ROLEID is not a number: ") + roleId, &in);
    const FormServices& s = formServices();
    const int arm = s.WorkplaceId ? s.WorkplaceId() : 0;
    // The check takes part only when its hook is set. A call without an object id passes the text
    // NULL in its place.
    if (s.ClassDenied && s.ClassDenied(roleId, arm, cls, type, objectId.isEmpty() ? QStringLiteral("NULL") : objectId)) {
        dialogService().MessageBox(QStringLiteral("Данная функция вам запрещена.\r\nОбратитесь к администратору системы. \r\n\r\n(Функция:") +
                                       cls + QLatin1Char('.') + type + QStringLiteral(" Роль:") + roleId + QLatin1Char(')'),
                                   MessageBoxCaption(QString()), 48);
        return nullResult();
    }
    IMainWindow* mw = in.Runtime().MainWindow;
    if (!mw || !s.ClassFunctionArgs)
        return nullResult();
    // The hook gets the class text as the script wrote it, not the parts split off above.
    TQAVList* args = s.ClassFunctionArgs(ct, p);
    TQAVObject* result = nullptr;
    mw->OpenModule(args, -1, parent, result);
    // OpenModule hands the module's answer back through result; a module that leaves it unset
    // gives the script Null.
    return result ? result : nullResult();
}

TQAVObject* biCloseModules(TInterpretator& in)
{
    // Asks the forms lying directly in the container whether they may close, and closes those that
    // agree. The optional second name is a variable that receives the module result.
    OpenParen(in);
    const QString container = IdentifierArgument(in);
    const QString resultName = optionalIdentifier(in);
    RequireClose(in);
    if (in.Skipping())
        return nullptr;
    // A container that cannot be found is no error: there is nothing to close and the answer is
    // True.
    QWidget* w = containerOf(in, container, false);
    bool answer = true;
    if (w) {
        // A copy of the list, because closing a form takes it out of the container's children
        // during the loop.
        const QObjectList kids = w->children();
        // From the last child to the first; Qt keeps raised widgets at the end, so the topmost
        // form is asked first.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
            auto* f = qobject_cast<TTemplateForm*>(*it);
            if (!f || f->Closed())
                continue;
            answer = f->CloseQuery();
            if (!resultName.isEmpty())
                if (TQAVObject* r = in.Scope()->GetMember(UpperName(resultName), nullptr)) {
                    // Read while the form is still there, before it may be released below. With
                    // several forms the variable ends up with the value of the last one written.
                    r->SetVarValue(f->GetModuleResult());
                    FreeTemporary(r);
                }
            if (answer) {
                if (IMainWindow* mw = in.Runtime().MainWindow)
                    mw->ClearActiveOleControl();
                if (f->FormClose())
                    f->Release();
                else {
                    // A form that is not to be freed is hidden and detached, so that destroying
                    // the container does not destroy it as well.
                    f->hide();
                    f->setParent(nullptr);
                }
            }
        }
    }
    return NewResult(ScriptValue::Boolean(answer));
}

TQAVObject* biIsModuleLoaded(TInterpretator& in)
{
    OpenParen(in);
    const ScriptValue module = argValue(in);
    const QString container = optionalIdentifier(in);
    RequireClose(in);
    if (in.Skipping())
        return nullptr;
    // Without a container, a form with this title counts under whatever parent it has.
    return NewResult(ScriptValue::Boolean(FindInterpreter(in, module.toString(), containerOf(in, container, false)) != nullptr));
}

TQAVObject* biExternalFunc(TInterpretator& in)
{
    OpenParen(in);
    const ScriptValue module = argValue(in);
    if (!atComma(in))
        in.Error(12);
    const ScriptValue func = argValue(in);
    // The container takes the third place, so values for the function start with the fourth
    // argument.
    const QString container = optionalIdentifier(in);
    ValueArgs args;
    readValueArgs(in, args);
    RequireClose(in);
    if (in.Skipping())
        return nullptr;
    // The function runs in the other module's interpreter, while its values were computed here in
    // the caller's scope. A module that is not open gives Null.
    return callIn(moduleInterpreter(in, module.toString(), containerOf(in, container, false)), func.toString(), args);
}

TQAVObject* biExternalVarByName(TInterpretator& in)
{
    OpenParen(in);
    const ScriptValue module = argValue(in);
    if (!atComma(in))
        in.Error(12);
    const ScriptValue var = argValue(in);
    const QString container = optionalIdentifier(in);
    RequireClose(in);
    if (in.Skipping())
        return nullptr;
    TInterpretator* target = moduleInterpreter(in, module.toString(), containerOf(in, container, false));
    // Searches the other module's own scope, not that of a function it may be running. The
    // variable found is answered itself, not as a new result holding its value.
    TQAVObject* o = target ? target->ModuleScope()->GetMember(UpperName(var.toString()), nullptr) : nullptr;
    return o ? o : nullResult();
}

TQAVObject* biGetHandle(TInterpretator& in)
{
    if (in.Skipping())
        return nullptr;
    TTemplateForm* f = formOf(in);
    // A script that runs without a form gets 0.
    return NewResult(ScriptValue(qint64(f ? f->Handle() : 0)));
}

TQAVObject* biExternalFuncHandle(TInterpretator& in)
{
    // Calls the function that the form behind the handle names in OnRefresh, with the remaining
    // arguments as its values.
    OpenParen(in);
    const ScriptValue handle = argValue(in);
    ValueArgs args;
    readValueArgs(in, args);
    RequireClose(in);
    if (in.Skipping())
        return nullptr;
    bool ok = false;
    // The handle is read back from its text. Text that is not a number ends like an unknown
    // handle, with Null and no error.
    const qint64 h = handle.toString().toLongLong(&ok);
    TTemplateForm* f = ok ? TTemplateForm::FromHandle(h) : nullptr;
    if (!f || f->OnRefresh.isEmpty())
        return nullResult();
    return callIn(f->Interpreter(), f->OnRefresh, args);
}

TQAVObject* biSetBlinking(TInterpretator& in)
{
    OpenParen(in);
    const ScriptValue handle = argValue(in);
    // Without a second argument blinking is switched off.
    ScriptValue on = ScriptValue::Boolean(false);
    if (atComma(in))
        on = argValue(in);
    RequireClose(in);
    if (in.Skipping())
        return nullptr;
    bool ok = false;
    const qint64 h = handle.toString().toLongLong(&ok);
    if (TTemplateForm* f = ok ? TTemplateForm::FromHandle(h) : nullptr)
        f->SetBlinking(on.toBool());
    return nullResult();
}

// ---- main window and shell ----

TQAVObject* biProcessMessages(TInterpretator& in)
{
    in.NextToken();
    in.ExpectSemicolon();
    if (in.Skipping())
        return nullptr;
    // Paints the form at once without running an event loop here, so clicks and timers do not
    // break into the script.
    if (TTemplateForm* f = formOf(in))
        f->repaint();
    if (IMainWindow* mw = in.Runtime().MainWindow)
        mw->RepaintStatusBar();
    return nullptr;
}

TQAVObject* biBringToFront(TInterpretator& in)
{
    in.NextToken();
    in.ExpectSemicolon();
    if (in.Skipping())
        return nullptr;
    // Needs both a main window and a form of its own; otherwise the statement does nothing.
    if (IMainWindow* mw = in.Runtime().MainWindow)
        if (TTemplateForm* f = formOf(in))
            mw->BringModuleToFront(f);
    return nullptr;
}

TQAVObject* biLockWindow(TInterpretator& in)
{
    OpenParen(in);
    const ScriptValue lock = argValue(in);
    const QString control = optionalIdentifier(in);
    RequireClose(in);
    endStatement(in);
    if (in.Skipping())
        return nullptr;
    if (lock.toBool()) {
        // Without a usable control name the script's own form is taken. The lock goes to the
        // top-level window around it, not to the control alone.
        QWidget* w = containerOf(in, control, false);
        if (!w)
            w = formOf(in);
        LockWindow(w ? w->window() : nullptr);
    } else {
        // Unlocking takes no window, so a control name given with it is parsed but has no effect.
        UnlockWindow();
    }
    return nullptr;
}

TQAVObject* biStatusBarText(TInterpretator& in)
{
    OpenParen(in);
    const ScriptValue text = argValue(in);
    RequireClose(in);
    if (in.Skipping())
        return nullptr;
    IMainWindow* mw = in.Runtime().MainWindow;
    if (!mw)
        return NewResult(ScriptValue(QString()));
    // Read before the new text is set, so that a script can put the old one back later.
    const QString old = mw->StatusText(1);
    mw->SetStatusText(1, text.toString());
    return NewResult(ScriptValue(old));
}

TQAVObject* biShellExecute(TInterpretator& in)
{
    OpenParen(in);
    const ScriptValue file = argValue(in);
    ScriptValue params;
    if (atComma(in))
        params = argValue(in);
    RequireClose(in);
    endStatement(in);
    if (in.Skipping())
        return nullptr;
    const QString f = file.toString().trimmed();
    if (f.isEmpty())
        return nullptr;
    const FormServices& s = formServices();
    const QUrl url(f);
    // "mailto:" text has a scheme of six letters and is opened as an address; "C:\docs" has a
    // scheme of one letter and goes on to mapPath.
    if (url.isValid() && url.scheme().size() > 1) { // an address, not a drive letter
        if (s.OpenDocument) s.OpenDocument(f);
        else QDesktopServices::openUrl(url);
        return nullptr;
    }
    const QString path = mapPath(f);
    const QFileInfo fi(path);
    // Only an executable file is started with the parameters; other paths are opened as documents
    // and the parameters are dropped.
    if (fi.isFile() && fi.isExecutable()) {
        // Split at blanks outside double quotes: -n "a b" gives two arguments, -n and a b.
        const QStringList args = QProcess::splitCommand(params.toString());
        if (s.StartProgram) s.StartProgram(path, args);
        else QProcess::startDetached(path, args);
    } else if (s.OpenDocument) {
        s.OpenDocument(path);
    } else {
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
    return nullptr;
}

TQAVObject* biPhoneCall(TInterpretator& in)
{
    OpenParen(in);
    // Kept as an object instead of taken as a value, because WriteResult below needs it together
    // with the answer.
    TQAVObject* first = in.ParseExpression();
    RequireClose(in);
    if (in.Skipping())
        return nullptr;
    const QString number = PeekValue(first).toString();
    IMainWindow* mw = in.Runtime().MainWindow;
    // Without a main window no call is made and the answer is False.
    const bool answer = mw ? mw->PhoneCall(number) : false;
    return WriteResult(in, first, ScriptValue::Boolean(answer));
}

TQAVObject* biHubrixNotify(TInterpretator& in)
{
    OpenParen(in);
    const QString text = argValue(in).toString();
    RequireClose(in);
    if (in.Skipping())
        return nullptr;
    const auto& send = formServices().HubrixSend;
    if (!send)
        return NewResult(ScriptValue::Boolean(false));
    // Skips blanks from i, then takes letters, digits and underscores, leaving i behind the word.
    // The word is empty when something else stands there.
    auto wordAt = [&](qsizetype& i) {
        while (i < text.size() && text.at(i) == QLatin1Char(' ')) ++i;
        const qsizetype start = i;
        while (i < text.size() && (text.at(i).isLetterOrNumber() || text.at(i) == QLatin1Char('_'))) ++i;
        return text.mid(start, i - start);
    };
    qsizetype i = 0;
    const QString first = wordAt(i);
    // The second word is read with a copy, so i stays just behind the first one for the
    // SENDMESSAGE case.
    qsizetype j = i;
    const QString second = wordAt(j);
    bool sent;
    // "SendMessage hello" sends "hello" with code 0. Otherwise a second word ADMIN sends the whole
    // text with code 1, and the rest goes whole with code 2. This test comes first, so
    // "SendMessage admin" is code 0 with the text "admin".
    if (first.compare(QLatin1String("SENDMESSAGE"), Qt::CaseInsensitive) == 0) {
        while (i < text.size() && text.at(i) == QLatin1Char(' ')) ++i;
        sent = send(0, text.mid(i));
    } else if (second.compare(QLatin1String("ADMIN"), Qt::CaseInsensitive) == 0) {
        sent = send(1, text);
    } else {
        sent = send(2, text);
    }
    return NewResult(ScriptValue::Boolean(sent));
}

// ---- archive and 1C links ----

bool eloOn()
{
    // Looked up anew on every call, so a script can switch the archive on or off while running. A
    // missing ELO means off.
    TQAVList* g = TQAVList::GlobalVars();
    TQAVObject* e = g ? g->FindLocal(QStringLiteral("ELO")) : nullptr;
    if (!e)
        return false;
    ScriptValue v;
    e->GetVarValue(v);
    // A value that does not convert to a boolean counts as off instead of ending the script.
    try {
        return v.toBool();
    } catch (...) {
        return false;
    }
}

TQAVObject* biEloConnect(TInterpretator& in)
{
    if (in.Skipping())
        return nullptr;
    const auto& f = formServices().EloConnect;
    // The hook's number is answered as it is; -1000 stands for an archive that is off or has no
    // hook.
    return NewResult(ScriptValue(qint64(eloOn() && f ? f() : -1000)));
}

// R built-ins of the archive over one text argument.
template <typename Fn>
TQAVObject* eloOne(TInterpretator& in, Fn call)
{
    // Shared path of the list, open and delete built-ins: one argument, and call runs only while
    // eloOn says so. When it is off, an empty text is written as the result, the same answer the
    // callers give for an unset hook.
    OpenParen(in);
    TQAVObject* first = in.ParseExpression();
    RequireClose(in);
    if (in.Skipping())
        return nullptr;
    const QString id = PeekValue(first).toString();
    return WriteResult(in, first, eloOn() ? call(id) : ScriptValue(QString()));
}

TQAVObject* biEloListObject(TInterpretator& in)
{
    return eloOne(in, [](const QString& id) {
        const auto& f = formServices().EloListObject;
        return ScriptValue(f ? f(id) : QString());
    });
}

TQAVObject* biEloOpenObject(TInterpretator& in)
{
    return eloOne(in, [](const QString& id) {
        const auto& f = formServices().EloOpenObject;
        // The number is turned into text, so that the result is text whether or not there is a
        // hook.
        return f ? ScriptValue(QString::number(f(id))) : ScriptValue(QString());
    });
}

TQAVObject* biEloDeleteObject(TInterpretator& in)
{
    return eloOne(in, [](const QString& id) {
        const auto& f = formServices().EloDeleteObject;
        return f ? ScriptValue(QString::number(f(id))) : ScriptValue(QString());
    });
}

TQAVObject* biEloCreateObject(TInterpretator& in)
{
    OpenParen(in);
    TQAVObject* first = in.ParseExpression();
    if (!atComma(in))
        in.Error(29);
    const ScriptValue name = argValue(in);
    // Stays unset when the third argument is left out, and the hook then gets its text form.
    ScriptValue memo;
    if (atComma(in))
        memo = argValue(in);
    RequireClose(in);
    if (in.Skipping())
        return nullptr;
    const auto& f = formServices().EloCreateObject;
    const QString folder = PeekValue(first).toString();
    // Unlike opening and deleting, a successful call answers a number and not its text; only the
    // fallback is an empty text.
    return WriteResult(in, first, eloOn() && f ? ScriptValue(qint64(f(folder, name.toString(), memo.toString()))) : ScriptValue(QString()));
}

// Callers dereference the result without a test, so a name that is no memory dataset has to end in
// the script error here.
IMemoryDataset* memoryDataset(TInterpretator& in, const QString& name)
{
    auto* ds = namedAs<IMemoryDataset>(in, name);
    if (!ds)
        InterpretErrorMsg(-1, QStringLiteral("Invalid class typecast"), &in);
    return ds;
}

template <bool Goods>
TQAVObject* biOneSGet(TInterpretator& in)
{
    OpenParen(in);
    const QString name = IdentifierArgument(in);
    RequireClose(in);
    if (in.Skipping())
        return nullptr;
    // Resolved before the hook is looked at, so a wrong dataset name is an error even where no
    // hook is set.
    IMemoryDataset* ds = memoryDataset(in, name);
    const auto& f = Goods ? formServices().OneSGetGoods : formServices().OneSGetClients;
    return NewResult(ScriptValue::Boolean(f ? f(*ds) : false));
}

template <bool Goods>
TQAVObject* biOneSDebt(TInterpretator& in)
{
    OpenParen(in);
    TQAVObject* first = in.ParseExpression();
    RequireClose(in);
    if (in.Skipping())
        return nullptr;
    // Tested only behind the Skipping return, so a missing argument is an error only when the call
    // really runs.
    if (!first)
        in.Error(0);
    const QString code = PeekValue(first).toString();
    const auto& f = Goods ? formServices().OneSGoodsDebt : formServices().OneSClientsDebt;
    // Without a hook the debt is 0.
    return WriteResult(in, first, ScriptValue(f ? f(code) : 0.0));
}

// ---- components and datasets ----

TQAVObject* biCreateComponent(TInterpretator& in)
{
    // Reads key=value pairs, sorts TYPE and NAME to the front, settles the name and the list the
    // object goes into, and then makes a plain variable or has the factory build a component.
    OpenParen(in);
    std::vector<TIniLexem> items;
    while (true) {
        in.NextToken();
        if (in.TokenKind() != lkIdentifier)
            in.Error(0);
        const QString key = in.TokenText();
        in.NextToken();
        if (!in.TokenIs(QLatin1Char('=')))
            in.Error(3);
        const ScriptValue v = argValue(in);
        // While skipping, the pair is kept with an empty text, since its value has not been
        // computed.
        items.emplace_back(key, 0, in.Skipping() ? QString() : v.toString());
        if (!atComma(in))
            break;
    }
    RequireClose(in);
    if (in.Skipping())
        return nullptr;
    std::vector<TIniLexem> entries;
    // Moves the first entry with this key from items to entries. A second one with the same key
    // stays among the rest.
    auto take = [&](const char* key) {
        for (auto it = items.begin(); it != items.end(); ++it)
            if (it->Name.compare(QLatin1String(key), Qt::CaseInsensitive) == 0) {
                entries.push_back(*it);
                items.erase(it);
                // Leaves at once, because erase has made the iterator invalid.
                return true;
            }
        return false;
    };
    // The order of these two calls puts TYPE at index 0 and NAME at index 1, which the code below
    // relies on.
    const bool hasType = take("TYPE");
    const bool hasName = take("NAME");
    for (auto& e : items)
        entries.push_back(e);
    // Has to come before entries is indexed: without TYPE, NAME would sit at index 0.
    if (!hasType)
        in.Error(22);
    QString name = hasName ? entries[1].Value.trimmed() : QString();
    TQAVList* target = in.ModuleScope();
    if (!name.isEmpty()) {
        if (TQAVObject* o = in.ModuleScope()->GetMember(UpperName(name), nullptr)) {
            // Freed before the error is raised, because control does not come back here
            // afterwards.
            FreeTemporary(o);
            in.Error(24);
        }
        if (name.startsWith(QLatin1String("GLOBALVARS."), Qt::CaseInsensitive)) {
            // The prefix has 11 characters: "GLOBALVARS.Total" becomes "Total" and goes into the
            // global list instead of the module's.
            name = name.mid(11);
            target = TQAVList::GlobalVars();
            if (!target)
                InterpretErrorMsg(-1, QStringLiteral("CREATECOMPONENT: no GLOBALVARS"), &in);
        }
        // Catches a prefix with nothing behind it and dots left in the name; the message shows the
        // name as the script wrote it.
        if (name.isEmpty() || name.contains(QLatin1Char('.')))
            InterpretErrorMsg(-1, QStringLiteral("CREATECOMPONENT: wrong component name ") + entries[1].Value, &in);
    } else {
        // Without a name the first free one of Dynamic1, Dynamic2 and so on is taken.
        for (int n = 1;; ++n) {
            name = QStringLiteral("Dynamic") + QString::number(n);
            if (target->IndexOf(UpperName(name)) < 0)
                break;
        }
    }
    // The factory must see the final name, without the prefix or newly made up, and see it at
    // index 1.
    if (hasName)
        entries[1].Value = name;
    else
        entries.insert(entries.begin() + 1, TIniLexem(QStringLiteral("NAME"), 0, name));
    bool ok = false;
    const int type = entries[0].Value.trimmed().toInt(&ok);
    // Type 0 is a plain variable that starts as Null and needs no factory.
    if (ok && type == 0) {
        auto* v = new TQAVVar(ScriptValue::Null(), name);
        if (target->Add(v) < 0) {
            // A refused variable still belongs to this function, so it is deleted here; the script
            // gets Null.
            delete v;
            return nullResult();
        }
        return v;
    }
    if (!in.Factory)
        return nullResult();
    // Set only after NAME is in place, so the count includes it: TYPE, NAME and one property make
    // 3.
    entries[0].Count = int(entries.size());
    // A module's component is owned by the script's form, a global one by the application object,
    // so that it is not tied to this form.
    QObject* owner = target == in.ModuleScope() ? static_cast<QObject*>(formOf(in)) : static_cast<QObject*>(QCoreApplication::instance());
    TQAVObject* made = in.Factory(entries, 0, false, owner);
    if (!made)
        return nullResult();
    if (auto* c = dynamic_cast<TQAVComponent*>(made))
        c->Dynamic = true;
    if (target->Add(made) < 0) {
        // Deleted first, since the error leaves the function. Unlike a refused variable, a refused
        // component stops the script.
        delete made;
        in.Error(24);
    }
    return made;
}

TQAVObject* biLocate(TInterpretator& in)
{
    // Takes a dataset, one or more field=value pairs joined by a backslash, and two optional flags
    // for partial and case-insensitive matching.
    OpenParen(in);
    const QString name = IdentifierArgument(in);
    if (in.TokenKind() != lkOperator || !atComma(in))
        in.Error(0);
    QStringList fields;
    std::vector<ScriptValue> values;
    do {
        in.NextToken();
        if (in.TokenKind() != lkIdentifier)
            in.Error(0);
        // The name and its value are added in the same round, so that both lists keep matching
        // positions.
        fields << in.TokenText();
        in.NextToken();
        if (!in.TokenIs(QLatin1Char('=')))
            in.Error(3);
        values.push_back(argValue(in));
    } while (in.TokenIs(QLatin1Char('\\')));
    bool partial = false, noCase = false;
    ScriptValue p, c;
    if (atComma(in)) {
        p = argValue(in);
        if (atComma(in))
            c = argValue(in);
    }
    RequireClose(in);
    if (in.Skipping())
        return nullptr;
    // A flag that is left out, empty or Null means False and is not converted.
    partial = !p.isEmptyOrNull() && p.toBool();
    noCase = !c.isEmptyOrNull() && c.toBool();
    auto* ds = namedAs<IScriptDataset>(in, name);
    if (!ds)
        InterpretErrorMsg(-1, QStringLiteral("Invalid class typecast"), &in);
    if (fields.isEmpty())
        in.Error(12);
    // For A=1\B=2 the dataset gets the field list "A;B" and two values in the same order.
    return NewResult(ScriptValue::Boolean(ds->Locate(fields.join(QLatin1Char(';')), values, partial, noCase)));
}

} // namespace

// Answers the first interpreter, in the runtime's order, whose form has exactly this title, case
// included. Interpreters without a form and closed forms are passed over, since a closed form may
// still exist for a while. A null parent accepts forms under any parent.
TInterpretator* FindInterpreter(const TInterpretator& any, const QString& title, QWidget* parent)
{
    for (TInterpretator* i : any.Runtime().Interpreters) {
        TTemplateForm* f = TTemplateForm::OfInterpreter(i);
        if (!f || f->Closed())
            continue;
        if (f->GetModuleTitle() == title && (!parent || f->parentWidget() == parent))
            return i;
    }
    return nullptr;
}

void RegisterWindowBuiltins()
{
    // One row for each word a script can write; a new built-in of this group needs its row here to
    // be found. The template rows share one function body and differ only in the service hook it
    // picks.
    static const struct {
        const char* word;
        BuiltinFn fn;
    } table[] = {
        {"LOADCLASSMODULE", biLoadClassModule}, {"CLOSEMODULES", biCloseModules},
        {"ISMODULELOADED", biIsModuleLoaded},   {"EXTERNALFUNC", biExternalFunc},
        {"EXTERNALVARBYNAME", biExternalVarByName}, {"GETHANDLE", biGetHandle},
        {"EXTERNALFUNCHANDLE", biExternalFuncHandle}, {"SETBLINKING", biSetBlinking},
        {"PROCESSMESSAGES", biProcessMessages}, {"BRINGTOFRONT", biBringToFront},
        {"LOCKWINDOW", biLockWindow},           {"STATUSBARTEXT", biStatusBarText},
        {"SHELLEXECUTE", biShellExecute},       {"PHONECALL", biPhoneCall},
        {"HUBRIXNOTIFY", biHubrixNotify},       {"ELOCONNECT", biEloConnect},
        {"ELOLISTOBJECT", biEloListObject},     {"ELOCREATEOBJECT", biEloCreateObject},
        {"ELOOPENOBJECT", biEloOpenObject},     {"ELODELETEOBJECT", biEloDeleteObject},
        {"ONESGETGOODS", biOneSGet<true>},      {"ONESGETCLIENTS", biOneSGet<false>},
        {"ONESGOODSDEBT", biOneSDebt<true>},    {"ONESCLIENTSDEBT", biOneSDebt<false>},
        {"CREATECOMPONENT", biCreateComponent}, {"LOCATE", biLocate},
    };
    for (const auto& e : table)
        RegisterBuiltin(QString::fromLatin1(e.word), e.fn);
    // The factory types of this library go with the built-ins that create components.
    RegisterScriptComponentTypes();
}

} // namespace qav
