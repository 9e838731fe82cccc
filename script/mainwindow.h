#pragma once
// What the script layer needs of the client's main window, of the icon library, of the
// script datasets and of the data module's services. The shell, the components and the
// program implement these and hand them over at start-up; without them the window built-ins
// stay idle and the switches count as up.
#include "script/scriptvalue.h"
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QTabWidget;
class QWidget;

namespace qav {

class TQAVList;
class TQAVObject;
class TInterpretator;
class TDataSet;
class TDataSource;

class IMainWindow {
public:
    virtual ~IMainWindow() = default;
    // The window messages are posted to.
    virtual QWidget* Window() = 0;
    virtual QString Caption() = 0;
    // Opens a module form from its arguments (as a tab, inside parent, modal, hidden ...);
    // result receives the module's result object, which the caller then owns (may stay nullptr).
    virtual void OpenModule(TQAVList* args, int imageIndex, QWidget* parent, TQAVObject*& result) = 0;
    // Answers whether telephony is enabled.
    virtual bool PhoneCall(const QString& number) = 0;
    virtual void BringModuleToFront(QWidget* form) = 0;
    virtual QString StatusText(int panel) = 0;
    virtual void SetStatusText(int panel, const QString& text) = 0;
    virtual void RepaintStatusBar() = 0;
    // The page control of module tabs and the panel of the main module's form.
    virtual QTabWidget* PageControl() = 0;
    virtual QWidget* TreePanel() = 0;
    virtual void ShowHelp() = 0;
    virtual void ClearActiveOleControl() = 0;
    // The module-form cache ("Cache" switch down): marks the form's entry "=False" and
    // answers true when the form is cached (it is then hidden and detached, not freed).
    virtual bool ReleaseToCache(QWidget* form) = 0;
};

// The icon library's pictures by name (the data module's image list).
class IIconLibrary {
public:
    virtual ~IIconLibrary() = default;
    // A null pixmap when the name is unknown.
    virtual QPixmap IconBitmap(const QString& name) const = 0;
    virtual int IndexOf(const QString& name) const = 0;
    // The name of a small icon's index; empty outside the list.
    virtual QString NameOf(int index) const { Q_UNUSED(index); return QString(); }
    // The 32x32 index of a name (-1 when absent); libraries without large icons answer the small one.
    virtual int IndexOfLarge(const QString& name) { return IndexOf(name); }
};
IIconLibrary* CurrentIconLibrary();
// A glyph as buttons and menus show it: its bottom-left pixel's colour is transparent.
QPixmap TransparentGlyph(const QPixmap& picture);
void SetIconLibrary(IIconLibrary* library);

// A script dataset as LOCATE and the data-aware wrappers see it; the dataset wrappers
// implement it.
class IScriptDataset {
public:
    virtual ~IScriptDataset() = default;
    // The dataset behind the script name (nullptr once it is gone).
    virtual TDataSet* GetDataSet() { return nullptr; }
    // Its data source "ds_" + name: exists only while NeedCursor is True (else nullptr).
    virtual TDataSource* GetDataSource() { return nullptr; }
    virtual void SetNeedCursor(bool on) { Q_UNUSED(on); }
    // fields: one name or names joined by ";"; values one per field.
    virtual bool Locate(const QString& fields, const std::vector<ScriptValue>& values, bool partial, bool noCase) = 0;
};
// A memory dataset that the 1C link refills.
class IMemoryDataset : public virtual IScriptDataset {
public:
    virtual void Clear() = 0;
    virtual void AppendRow(const QStringList& fieldNames, const std::vector<ScriptValue>& values) = 0;
};

// The data module's services the module forms and their built-ins call. Unset hooks: the
// feature answers as if the service were off.
struct FormServices {
    // LOADCLASSMODULE's rights query: true when a row denies (role, workplace, class, type, object id).
    std::function<bool(const QString& roleId, int armId, const QString& cls, const QString& type, const QString& objectId)> ClassDenied;
    // The arguments of a class function (class.type and its parameter text); owned by the caller.
    std::function<TQAVList*(const QString& classType, const QString& params)> ClassFunctionArgs;
    std::function<int()> WorkplaceId;
    // The interpreter of the workplace body (module "ARM_BODY").
    std::function<TInterpretator*()> ArmBodyInterpreter;
    // Hands an exception caught in a slot to the application's handler (never rethrows).
    std::function<void(std::exception_ptr)> ApplicationException;
    // HUBRIXNOTIFY: false when the service link is not active. kind 0 message, 1 raw line, 2 event.
    std::function<bool(int kind, const QString& text)> HubrixSend;
    // The archive link (only called when GLOBALVARS.ELO is true).
    std::function<int()> EloConnect;
    std::function<QString(const QString& id)> EloListObject;
    std::function<int(const QString& folder, const QString& name, const QString& memo)> EloCreateObject;
    std::function<int(const QString& id)> EloOpenObject;
    std::function<int(const QString& id)> EloDeleteObject;
    // The 1C link.
    std::function<bool(IMemoryDataset& ds)> OneSGetGoods;
    std::function<bool(IMemoryDataset& ds)> OneSGetClients;
    std::function<double(const QString& code)> OneSGoodsDebt;
    std::function<double(const QString& code)> OneSClientsDebt;
    // SHELLEXECUTE: documents and addresses go to the desktop, programs start detached.
    std::function<bool(const QString& url)> OpenDocument;
    std::function<bool(const QString& program, const QStringList& args)> StartProgram;
};
FormServices& formServices();

// Runs an exception caught in a slot through the application's handler (the error box when
// none is installed); never lets it reach Qt's event loop.
void HandleSlotException(std::exception_ptr e);

} // namespace qav
