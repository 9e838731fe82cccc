/*
 * Script reads and writes of a dataset, its fields and its parameters arrive here as published
 * properties and are passed on to the wrapped database objects. The dataset wrapper keeps the
 * handler names and the field collection. The query wrapper adds statement text, a master link and
 * parameters, and the memory table wrapper builds on that with a source query of its own. Links to
 * the wrapped objects are guarded pointers, because those objects can be freed while a script
 * still holds the wrapper. Field properties that name other objects wait in a queue until Loaded.
 */
#pragma once
// Script datasets: the script face of a query (module component type 100) and of a memory
// table (type 101), their field collection and field handles, and the query's parameters.
// Other wrappers reach the dataset behind a script name through IScriptDataset.
#include "core/db/directdb.h"
#include "core/db/memtable.h"
#include "core/report/reportdataset.h"
#include "script/mainwindow.h"
#include "script/wrappers.h"

#include <QDateTime>
#include <QPointer>
#include <array>
#include <memory>

namespace qav {

class TQAVDataset;

// The script object "Fields": fields by name or by index.
class TQAVFields : public TQAVObject {
    Q_GADGET
public:
    // The collection keeps a plain pointer to its owner. That holds because the dataset wrapper
    // owns the collection through FFields, so the collection goes when the wrapper goes.
    explicit TQAVFields(TQAVDataset* owner);
    TQAVObject* GetMember(const QString& path, TObjectList* args) override;
    // A new handle (the caller frees it) when the dataset has the field.
    bool FindField(const QString& name, TQAVObject*& handle);
    // A gadget has no virtual metaObject(), so this pair supplies what a property access needs:
    // the meta-object and the address of the instance. Both must come from the same class, since
    // the generated property code casts the address back to exactly that type. A subclass that
    // publishes properties of its own has to override both.
    const QMetaObject* PublishedMeta() const override { return &staticMetaObject; }
    void* PublishedGadget() override { return this; }

private:
    TQAVDataset* FOwner;
};

// An unnamed handle on one field; reads nothing and writes nowhere once the field is gone.
class TQAVFieldLink : public TQAVAlignmentControl {
    Q_OBJECT
    Q_PROPERTY(QString ConstraintErrorMessage READ GetConstraintErrorMessage WRITE SetConstraintErrorMessage)
    Q_PROPERTY(QString CustomConstraint READ GetCustomConstraint WRITE SetCustomConstraint)
    Q_PROPERTY(QString DefaultExpression READ GetDefaultExpression WRITE SetDefaultExpression)
    Q_PROPERTY(QString DisplayLabel READ GetDisplayLabel WRITE SetDisplayLabel)
    Q_PROPERTY(QString EditMask READ GetEditMask WRITE SetEditMask)
    Q_PROPERTY(QString ImportedConstraint READ GetImportedConstraint WRITE SetImportedConstraint)
    Q_PROPERTY(QString KeyFields READ GetKeyFields WRITE SetKeyFields)
    Q_PROPERTY(QString LookupKeyFields READ GetLookupKeyFields WRITE SetLookupKeyFields)
    Q_PROPERTY(QString LookupResultField READ GetLookupResultField WRITE SetLookupResultField)
    Q_PROPERTY(QString Origin READ GetOrigin WRITE SetOrigin)
    Q_PROPERTY(QString FieldName READ GetFieldName WRITE SetFieldName)
    Q_PROPERTY(int DisplayWidth READ GetDisplayWidth WRITE SetDisplayWidth)
    Q_PROPERTY(int Index READ GetIndex WRITE SetIndex)
    Q_PROPERTY(int Size READ GetSize WRITE SetSize)
    Q_PROPERTY(int FieldKind READ GetFieldKind WRITE SetFieldKind)
    Q_PROPERTY(int ProviderFlags READ GetProviderFlags WRITE SetProviderFlags)
    Q_PROPERTY(bool LookupCache READ GetLookupCache WRITE SetLookupCache)
    Q_PROPERTY(bool ReadOnly READ GetReadOnly WRITE SetReadOnly)
    Q_PROPERTY(bool Required READ GetRequired WRITE SetRequired)
    Q_PROPERTY(QString LookupDataSet READ GetLookupDataSet WRITE SetLookupDataSet)
    Q_PROPERTY(qav::ScriptValue Value READ GetValue WRITE SetValue)
    Q_PROPERTY(qint64 AsInteger READ GetAsInteger WRITE SetAsInteger)
    Q_PROPERTY(QDateTime AsDateTime READ GetAsDateTime WRITE SetAsDateTime)
    Q_PROPERTY(double AsFloat READ GetAsFloat WRITE SetAsFloat)
    Q_PROPERTY(QString AsString READ GetAsString WRITE SetAsString)
    Q_PROPERTY(int DataType READ GetDataType WRITE SetDataType)
    Q_PROPERTY(int Tag READ GetFieldTag WRITE SetFieldTag)
public:
    explicit TQAVFieldLink(TField* field);
    // Returns nullptr once the field has been destroyed, so test the result at each use and don't
    // keep it.
    TField* Field() const { return FField.data(); }
    int GetKind() override { return kindValue; }
    // A handle is a value: assigning it copies the field's value, never makes a reference.
    bool IsComponent() const override { return false; }

protected:
    int GetAlignment() const override;
    void SetAlignment(int v) override;

private:
    // The common path of the inline getters: it calls f only while the field lives and otherwise
    // returns def. R has to be spelled out at the call, because it can't be deduced from a lambda
    // or from a default argument. Without an explicit def a lost field reads as an empty string, 0
    // or false.
    template <class R, class F> R read(F f, R def = R()) const { return FField ? f(FField.data()) : def; }
    QString GetConstraintErrorMessage() const { return read<QString>([](TField* f) { return f->ConstraintErrorMessage(); }); }
    // The inline setters share this pattern: once the field is gone the assignment is dropped
    // without an error, so a script that still holds the handle carries on.
    void SetConstraintErrorMessage(const QString& v) { if (FField) FField->SetConstraintErrorMessage(v); }
    QString GetCustomConstraint() const { return read<QString>([](TField* f) { return f->CustomConstraint(); }); }
    void SetCustomConstraint(const QString& v) { if (FField) FField->SetCustomConstraint(v); }
    QString GetDefaultExpression() const { return read<QString>([](TField* f) { return f->DefaultExpression(); }); }
    void SetDefaultExpression(const QString& v) { if (FField) FField->SetDefaultExpression(v); }
    QString GetDisplayLabel() const { return read<QString>([](TField* f) { return f->DisplayLabel(); }); }
    void SetDisplayLabel(const QString& v) { if (FField) FField->SetDisplayLabel(v); }
    QString GetEditMask() const { return read<QString>([](TField* f) { return f->EditMask(); }); }
    void SetEditMask(const QString& v) { if (FField) FField->SetEditMask(v); }
    QString GetImportedConstraint() const { return read<QString>([](TField* f) { return f->ImportedConstraint(); }); }
    void SetImportedConstraint(const QString& v) { if (FField) FField->SetImportedConstraint(v); }
    QString GetKeyFields() const { return read<QString>([](TField* f) { return f->KeyFields(); }); }
    void SetKeyFields(const QString& v) { if (FField) FField->SetKeyFields(v); }
    QString GetLookupKeyFields() const { return read<QString>([](TField* f) { return f->LookupKeyFields(); }); }
    void SetLookupKeyFields(const QString& v) { if (FField) FField->SetLookupKeyFields(v); }
    QString GetLookupResultField() const { return read<QString>([](TField* f) { return f->LookupResultField(); }); }
    void SetLookupResultField(const QString& v) { if (FField) FField->SetLookupResultField(v); }
    QString GetOrigin() const { return read<QString>([](TField* f) { return f->Origin(); }); }
    void SetOrigin(const QString& v) { if (FField) FField->SetOrigin(v); }
    QString GetFieldName() const { return read<QString>([](TField* f) { return f->FieldName(); }); }
    void SetFieldName(const QString& v) { if (FField) FField->SetFieldName(v); }
    int GetDisplayWidth() const { return read<int>([](TField* f) { return f->DisplayWidth(); }); }
    void SetDisplayWidth(int v) { if (FField) FField->SetDisplayWidth(v); }
    // A lost field gives -1 here and not the usual 0, because 0 is the index of a real field.
    int GetIndex() const { return read<int>([](TField* f) { return f->Index(); }, -1); }
    void SetIndex(int v) { if (FField) FField->SetIndex(v); }
    int GetSize() const { return read<int>([](TField* f) { return f->Size(); }); }
    void SetSize(int v) { if (FField) FField->SetSize(v); }
    int GetFieldKind() const;
    void SetFieldKind(int v);
    int GetProviderFlags() const;
    void SetProviderFlags(int v);
    bool GetLookupCache() const { return read<bool>([](TField* f) { return f->LookupCache(); }); }
    void SetLookupCache(bool v) { if (FField) FField->SetLookupCache(v); }
    bool GetReadOnly() const { return read<bool>([](TField* f) { return f->ReadOnly(); }); }
    void SetReadOnly(bool v) { if (FField) FField->SetReadOnly(v); }
    bool GetRequired() const { return read<bool>([](TField* f) { return f->Required(); }); }
    void SetRequired(bool v) { if (FField) FField->SetRequired(v); }
    QString GetLookupDataSet() const;
    void SetLookupDataSet(const QString& name);
    ScriptValue GetValue() const;
    void SetValue(const ScriptValue& v);
    // Goes through the 64-bit accessors in both directions, so a value such as 3000000000, which
    // doesn't fit a 32-bit int, passes unchanged.
    qint64 GetAsInteger() const { return read<qint64>([](TField* f) { return f->AsLargeInt(); }); }
    void SetAsInteger(qint64 v) { if (FField) FField->SetAsLargeInt(v); }
    QDateTime GetAsDateTime() const { return read<QDateTime>([](TField* f) { return f->AsDateTime(); }); }
    void SetAsDateTime(const QDateTime& v) { if (FField) FField->SetAsDateTime(v); }
    double GetAsFloat() const { return read<double>([](TField* f) { return f->AsFloat(); }); }
    void SetAsFloat(double v) { if (FField) FField->SetAsFloat(v); }
    QString GetAsString() const { return read<QString>([](TField* f) { return f->AsString(); }); }
    void SetAsString(const QString& v) { if (FField) FField->SetAsString(v); }
    int GetDataType() const { return read<int>([](TField* f) { return f->DataType(); }); }
    // The assignment is accepted and has no effect; the type that GetDataType reports stays that
    // of the field.
    void SetDataType(int) {}
    int GetFieldTag() const { return read<int>([](TField* f) { return int(f->Tag()); }); }
    void SetFieldTag(int v) { if (FField) FField->SetTag(v); }

    // Qt clears this pointer when the field is destroyed, and the tests in read and in the setters
    // depend on that. A plain pointer would pass those tests and then be used after the field was
    // freed.
    QPointer<TField> FField;
};

// Wraps one dataset that it doesn't keep alive. Value and Active share one accessor pair, so
// assigning either opens or closes the dataset. The event properties are plain MEMBER strings: an
// assignment stores the handler's name and runs no other code. Fields has no setter, so a script
// can't replace the collection. IScriptDataset is a virtual base so that a subclass can add
// another interface that virtually derives from it and still hold a single copy.
class TQAVDataset : public TQAVComponent, public virtual IScriptDataset {
    Q_OBJECT
    Q_PROPERTY(bool NeedCursor READ GetNeedCursor WRITE SetNeedCursor)
    Q_PROPERTY(bool Value READ GetActive WRITE SetActive)
    Q_PROPERTY(bool Active READ GetActive WRITE SetActive)
    Q_PROPERTY(qav::TQAVObject* Fields READ GetFieldsObject)
    Q_PROPERTY(bool ControlsEnabled READ GetControlsEnabled WRITE SetControlsEnabled)
    Q_PROPERTY(QString XmlFields READ GetXmlFields WRITE SetXmlFields)
    Q_PROPERTY(QString Filter READ GetFilter WRITE SetFilter)
    Q_PROPERTY(QString AfterCancel MEMBER AfterCancel)
    Q_PROPERTY(QString AfterClose MEMBER AfterClose)
    Q_PROPERTY(QString AfterDelete MEMBER AfterDelete)
    Q_PROPERTY(QString AfterEdit MEMBER AfterEdit)
    Q_PROPERTY(QString AfterInsert MEMBER AfterInsert)
    Q_PROPERTY(QString AfterOpen MEMBER AfterOpen)
    Q_PROPERTY(QString AfterPost MEMBER AfterPost)
    Q_PROPERTY(QString AfterRefresh MEMBER AfterRefresh)
    Q_PROPERTY(QString AfterScroll MEMBER AfterScroll)
    Q_PROPERTY(QString BeforeCancel MEMBER BeforeCancel)
    Q_PROPERTY(QString BeforeClose MEMBER BeforeClose)
    Q_PROPERTY(QString BeforeDelete MEMBER BeforeDelete)
    Q_PROPERTY(QString BeforeEdit MEMBER BeforeEdit)
    Q_PROPERTY(QString BeforeInsert MEMBER BeforeInsert)
    Q_PROPERTY(QString BeforeOpen MEMBER BeforeOpen)
    Q_PROPERTY(QString BeforePost MEMBER BeforePost)
    Q_PROPERTY(QString BeforeScroll MEMBER BeforeScroll)
    Q_PROPERTY(QString OnCalcFields MEMBER OnCalcFields)
    Q_PROPERTY(QString OnNewRecord MEMBER OnNewRecord)
public:
    explicit TQAVDataset(TDataSet* dataSet);
    ~TQAVDataset() override;

    // The wrapped dataset; nullptr once its owner freed it.
    TDataSet* GetDataSet() override;
    // Gives nullptr while there is no data source, which is the same condition under which
    // GetNeedCursor is false.
    TDataSource* GetDataSource() override { return FDataSource.data(); }
    TfrDBDataSet* ReportDataSet() const { return FReportDataSet.data(); }
    TQAVObject* GetMember(const QString& path, TObjectList* args) override;
    bool Locate(const QString& fields, const std::vector<ScriptValue>& values, bool partial, bool noCase) override;

    // There is no separate flag: the existence of the data source is the answer. If the source is
    // destroyed from elsewhere, the property turns false by itself.
    bool GetNeedCursor() const { return bool(FDataSource); }
    void SetNeedCursor(bool on) override;
    bool GetActive();
    // Virtual because the Active and Value properties are declared in this class, yet a write to
    // them has to reach the memory table's own version.
    virtual void SetActive(bool on);
    // The wrapper keeps ownership of the result. This differs from the handles that
    // TQAVFields::FindField gives out, which the caller frees.
    TQAVObject* GetFieldsObject() { return FFields.get(); }
    bool GetControlsEnabled();
    void SetControlsEnabled(bool on);
    // Returns the stored text and doesn't rebuild it from the live fields, so a change made
    // through a field handle isn't read back from here.
    QString GetXmlFields() const { return FXmlFields; }
    void SetXmlFields(const QString& text);
    QString GetFilter();
    void SetFilter(const QString& text);
    // The object resolver's answer for a script name as a script dataset (references
    // followed); nullptr when the name resolves to nothing. Other objects: invalid cast.
    TQAVDataset* FindScriptDataset(const QString& name) const;

    // Runs the handler of the event with "Sender" = the dataset's name.
    void FireDataSetEvent(DataSetEvent e);
    // Opens or closes a dataset; a translating query shows the SQL monitor before it opens.
    static void SetDataSetActive(TDataSet* ds, bool on);

    // Each string is published under its own name by a MEMBER property above, so the two lists
    // have to be changed together. AfterRefresh has no Before counterpart.
    QString AfterCancel, AfterClose, AfterDelete, AfterEdit, AfterInsert, AfterOpen, AfterPost, AfterRefresh,
        AfterScroll, BeforeCancel, BeforeClose, BeforeDelete, BeforeEdit, BeforeInsert, BeforeOpen, BeforePost,
        BeforeScroll, OnCalcFields, OnNewRecord;

protected:
    TDataSet* LiveDataSet();
    QString& HandlerName(DataSetEvent e);
    // True when the dataset's event would run nothing: unassigned, or ours without a handler name.
    bool EventIsQuiet(DataSetEvent e);
    // The arguments are the same three things that PendingObjectProp stores, so a queued entry
    // holds all that is needed to make this call later.
    void ApplyFieldObjectProp(TField* field, const QString& propName, const QString& value);
    QString FXmlFields;

public:
    // Header XmlFields are applied before the form's resolver exists: the object names they
    // give are resolved here, once every header component has been made.
    void Loaded() override;

private:
    // One field property whose value is the name of an object that can't be looked up yet. The
    // field is held by a guarded pointer because it may be freed between the moment the entry is
    // queued and the call of Loaded.
    struct PendingObjectProp {
        QPointer<TField> field;
        QString propName, value;
    };
    std::vector<PendingObjectProp> FPendingObjectProps;
    struct Hook;
    // The dataset has a lifetime of its own and may outlive this wrapper. Event handlers that
    // refer to the wrapper therefore have to be taken off before it dies, or the next dataset
    // event would call into a destroyed object.
    void HookEvents();
    void UnhookEvents();

    std::unique_ptr<TQAVFields> FFields;
    // The two guarded pointers below only observe. Unlike FFields, they free nothing when the
    // wrapper is destroyed, so these objects need an explicit delete or a QObject parent.
    QPointer<TDataSource> FDataSource;
    QPointer<TfrDBDataSet> FReportDataSet;
};

// The query's parameters ("Params"): a parameter by name.
class TQAVSQLParams : public TQAVObject {
    Q_GADGET
    Q_PROPERTY(int Count READ GetCount)
public:
    explicit TQAVSQLParams(TADOQuery* query);
    TQAVObject* GetMember(const QString& path, TObjectList* args) override;
    // Asks the query at each call, so the number follows the current statement; it is 0 once the
    // query is gone.
    int GetCount() const { return FQuery ? FQuery->Parameters().Count() : 0; }
    const QMetaObject* PublishedMeta() const override { return &staticMetaObject; }
    void* PublishedGadget() override { return this; }

private:
    QPointer<TADOQuery> FQuery;
};

// An unnamed handle on one parameter (by position: a new statement text makes new ones).
class TQAVSQLParamLink : public TQAVObject {
    Q_GADGET
    Q_PROPERTY(qav::ScriptValue Value READ GetValue WRITE SetValue)
    Q_PROPERTY(int DataType READ GetDataType WRITE SetDataType)
    Q_PROPERTY(int Size READ GetSize WRITE SetSize)
    Q_PROPERTY(QString AsBlob READ GetAsBlob WRITE SetAsBlob)
public:
    // Keeps the position and not a parameter pointer, because a new statement replaces the
    // parameter objects. A handle made with index 1 goes on meaning index 1, even if the new
    // statement has another name there. The index isn't checked here, and a later statement may
    // have fewer parameters.
    TQAVSQLParamLink(TADOQuery* query, int index) : FQuery(query), FIndex(index) {}
    int GetKind() override { return kindValue; }
    const QMetaObject* PublishedMeta() const override { return &staticMetaObject; }
    void* PublishedGadget() override { return this; }

private:
    TParameter* Param() const;
    ScriptValue GetValue() const;
    void SetValue(const ScriptValue& v);
    int GetDataType() const;
    void SetDataType(int t);
    int GetSize() const;
    void SetSize(int s);
    QString GetAsBlob() const;
    void SetAsBlob(const QString& s);

    QPointer<TADOQuery> FQuery;
    int FIndex;
};

// Separates the dataset that a script browses from the query that carries the statement. The
// inherited members work on the first, while SQL and Params belong to the second. For a plain
// query both are the same object; for a memory table they are two.
class TQAVQueryDataset : public TQAVDataset {
    Q_OBJECT
    Q_PROPERTY(QString SQL READ GetSQL WRITE SetSQL)
    Q_PROPERTY(QString MasterSource READ GetMasterSource WRITE SetMasterSource)
    Q_PROPERTY(qav::TQAVObject* Params READ GetParamsObject)
public:
    // statementQuery: the query that holds the statement and its parameters (the dataset
    // itself for a query, the source query for a memory table).
    TQAVQueryDataset(TDataSet* dataSet, TTranslateQuery* statementQuery);
    ~TQAVQueryDataset() override;

    TTranslateQuery* GetQuery() const { return FQuery.data(); }
    TQAVObject* GetMember(const QString& path, TObjectList* args) override;
    // Has to include the base class's Loaded, since that is where the queued object names of the
    // fields are resolved.
    void Loaded() override;
    // Gives the text kept by this wrapper, not the text held by the query object.
    QString GetSQL() const { return FSQL; }
    void SetSQL(const QString& text);
    void AssignSQL(const QString& text);
    QString GetMasterSource() const { return FMasterSource; }
    void SetMasterSource(const QString& name);
    TQAVObject* GetParamsObject() { return FParams.get(); }
    // The statement in its own transaction; false (never an exception) when it fails.
    bool ExecSQL();

private:
    // While a header is being applied the name may not resolve yet. The flag lets the caller say
    // whether such a miss also clears the link.
    void BindMaster(const QString& name, bool clearWhenUnresolved);

    QPointer<TTranslateQuery> FQuery;
    std::unique_ptr<TQAVSQLParams> FParams;
    QString FSQL, FMasterSource;
};

// Adds row storage to the query wrapper: the table is the dataset that scripts see, and a separate
// query owned here supplies the statement and its parameters. The QObject base has to stay first
// in the list, as moc requires.
class TQAVMemoryDataset : public TQAVQueryDataset, public IMemoryDataset {
    Q_OBJECT
    Q_PROPERTY(QString ShortDesc READ GetShortDesc WRITE SetShortDesc)
    Q_PROPERTY(int CurRec READ GetCurRec WRITE SetCurRec)
    Q_PROPERTY(QString SortOptions READ GetSortOptions WRITE SetSortOptions)
    Q_PROPERTY(QString SortedField READ GetSortedField WRITE SetSortedField)
public:
    explicit TQAVMemoryDataset(TMemTable* table);
    ~TQAVMemoryDataset() override;

    // The cast gives nullptr both when the component is gone and when it isn't a memory table, so
    // one null test covers both.
    TMemTable* Table() const { return qobject_cast<TMemTable*>(FComponent.data()); }
    TQAVObject* GetMember(const QString& path, TObjectList* args) override;
    void SetActive(bool on) override;
    QString GetShortDesc();
    void SetShortDesc(const QString& text);
    int GetCurRec();
    void SetCurRec(int n);
    // Nothing is stored for this property: an assigned text is ignored, and reading always gives
    // an empty string.
    QString GetSortOptions() const { return QString(); }
    void SetSortOptions(const QString&) {}
    QString GetSortedField();
    void SetSortedField(const QString& name);
    // fileName empty: "ExportFrom" + name + ".txt" in the current directory.
    void SaveToTextFile(const QString& fileName);
    void LoadFromTextFile(const QString& fileName);

    void Clear() override;
    // Names and values come in separate lists, so the caller has to keep them in the same order
    // and of equal length.
    void AppendRow(const QStringList& fieldNames, const std::vector<ScriptValue>& values) override;

private:
    TMemTable* LiveTable();
    // True when copying the source's rows one record at a time would run no handler and
    // reach no control, so that they can be appended in one go.
    bool CopiesQuietly(const TDataSet& table, const TDataSet& source, const QVector<QPair<TField*, const TField*>>& pairs);
    // File names are handled in two steps, first from the script's arguments to a name and then
    // from the name to a path. With no name given, a table named Items is saved as
    // ExportFromItems.txt.
    QString TextFileName(TObjectList* args) const;
    QString TextFilePath(const QString& fileName) const;
    // Destroyed before the base class's members, so the guarded query pointers there, including
    // the one in FParams, are already null when the base is torn down. The base constructor also
    // runs before this member exists, so the query must be created first and handed over
    // afterwards.
    std::unique_ptr<TTranslateQuery> FSource;
};

// Registers module component types 100 (query) and 101 (memory table) with the factory.
void RegisterDatasetComponentTypes();

} // namespace qav
