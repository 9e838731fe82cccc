#pragma once
// The dataset base: fields, states, navigation, editing, bookmarks, Locate/Lookup, the
// client-side filter, master-detail links, the controls counter, the dataset's events and
// the change notification that data-aware controls share (through TDataSource).
//
// Records live in memory (a client-side cursor): a dataset that reads from the database
// fetches every row when it opens; subclasses write changes back in InternalPost/InternalDelete.
// Rows read from an engine stay packed in its fetch blocks (RowStore) until they are edited.
#include "core/db/ado.h"
#include "core/db/rowstore.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVector>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace qav {

class TDataSet;
class TDataSource;

enum TDataSetState {
    dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue, dsOldValue,
    dsCurValue, dsBlockRead, dsInternalCalc, dsOpening
};
// The field enumerations carry their value names, so that published field properties read
// and write them by name ("fkLookup", "taRightJustify", "[pfInUpdate,pfInWhere]").
namespace dbenums {
Q_NAMESPACE
enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
Q_ENUM_NS(TFieldKind)
enum TProviderFlag { pfInUpdate = 1, pfInWhere = 2, pfInKey = 4, pfHidden = 8 };
Q_DECLARE_FLAGS(TProviderFlags, TProviderFlag)
Q_FLAG_NS(TProviderFlags)
enum TAlignment { taLeftJustify, taRightJustify, taCenter };
Q_ENUM_NS(TAlignment)
} // namespace dbenums
using namespace dbenums;
enum TLocateOption { loCaseInsensitive = 1, loPartialKey = 2 };
enum TFilterOption { foCaseInsensitive = 1, foNoPartialCompare = 2 };
// What a change notification says (the class library's data events).
enum TDataEvent {
    deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange, deUpdateRecord,
    deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange, deFocusControl
};
// The dataset's events, in their fixed order.
enum class DataSetEvent {
    AfterCancel, AfterClose, AfterDelete, AfterEdit, AfterInsert, AfterOpen, AfterPost, AfterRefresh,
    AfterScroll, BeforeCancel, BeforeClose, BeforeDelete, BeforeEdit, BeforeInsert, BeforeOpen,
    BeforePost, BeforeScroll, OnCalcFields, OnNewRecord
};
constexpr int kDataSetEventCount = 19;
// "AfterCancel" .. "OnNewRecord".
QString dataSetEventName(DataSetEvent e);

using TBookmark = qint64;  // 0: none
using DataSetNotify = std::function<void(TDataSet*)>;

// A field definition: what the engine (or the program) says a column is.
struct TFieldDef {
    QString Name;
    int DataType = ftUnknown;
    int Size = 0;
    bool Required = false;
    bool ReadOnly = false;
    bool AutoIncrement = false;
    QString BaseTable, BaseColumn;
    bool Key = false;
};

class TField : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Name READ objectName WRITE setObjectName)
    Q_PROPERTY(QString FieldName READ FieldName WRITE SetFieldName)
    Q_PROPERTY(int Size READ Size WRITE SetSize)
    Q_PROPERTY(int DataType READ DataType)
    Q_PROPERTY(qav::dbenums::TFieldKind FieldKind READ FieldKind WRITE SetFieldKind)
    Q_PROPERTY(qav::dbenums::TAlignment Alignment READ AlignmentProp WRITE SetAlignmentProp)
    Q_PROPERTY(qav::dbenums::TProviderFlags ProviderFlags READ ProviderFlagsProp WRITE SetProviderFlagsProp)
    Q_PROPERTY(int Index READ Index WRITE SetIndex)
    Q_PROPERTY(int Tag READ TagProp WRITE SetTagProp)
    Q_PROPERTY(QString DisplayLabel READ DisplayLabel WRITE SetDisplayLabel)
    Q_PROPERTY(int DisplayWidth READ DisplayWidth WRITE SetDisplayWidth)
    Q_PROPERTY(QString DisplayFormat READ DisplayFormat WRITE SetDisplayFormat)
    Q_PROPERTY(QString EditMask READ EditMask WRITE SetEditMask)
    Q_PROPERTY(bool Visible READ Visible WRITE SetVisible)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(bool Required READ Required WRITE SetRequired)
    Q_PROPERTY(QString KeyFields READ KeyFields WRITE SetKeyFields)
    Q_PROPERTY(qav::TDataSet* LookupDataSet READ LookupDataSet WRITE SetLookupDataSet)
    Q_PROPERTY(QString LookupKeyFields READ LookupKeyFields WRITE SetLookupKeyFields)
    Q_PROPERTY(QString LookupResultField READ LookupResultField WRITE SetLookupResultField)
    Q_PROPERTY(bool LookupCache READ LookupCache WRITE SetLookupCache)
    Q_PROPERTY(QString Origin READ Origin WRITE SetOrigin)
    Q_PROPERTY(QString DefaultExpression READ DefaultExpression WRITE SetDefaultExpression)
    Q_PROPERTY(QString CustomConstraint READ CustomConstraint WRITE SetCustomConstraint)
    Q_PROPERTY(QString ConstraintErrorMessage READ ConstraintErrorMessage WRITE SetConstraintErrorMessage)
    Q_PROPERTY(QString ImportedConstraint READ ImportedConstraint WRITE SetImportedConstraint)
    // Held for the controls and reports (numeric presentation and ranges).
    Q_PROPERTY(int Precision MEMBER Precision)
    Q_PROPERTY(bool Currency MEMBER Currency)
    Q_PROPERTY(double MinValue MEMBER MinValue)
    Q_PROPERTY(double MaxValue MEMBER MaxValue)
    Q_PROPERTY(QString DisplayValues MEMBER DisplayValues)
public:
    int Precision = 15;
    bool Currency = false;
    double MinValue = 0, MaxValue = 0;
    QString DisplayValues;
    TAlignment AlignmentProp() const { return TAlignment(m_alignment); }
    void SetAlignmentProp(TAlignment a) { m_alignment = int(a); }
    TProviderFlags ProviderFlagsProp() const { return TProviderFlags(m_providerFlags); }
    void SetProviderFlagsProp(TProviderFlags f) { m_providerFlags = int(f); }
    int TagProp() const { return int(m_tag); }
    void SetTagProp(int t) { m_tag = t; }

    TField(TDataSet* dataSet, const QString& name, int dataType, int size = 0, TFieldKind kind = fkData);

    TDataSet* DataSet() const { return m_dataSet; }
    QString FieldName() const { return m_name; }
    void SetFieldName(const QString& n) { m_name = n; }
    int DataType() const { return m_dataType; }
    int Size() const { return m_size; }
    void SetSize(int s) { m_size = s; }
    TFieldKind FieldKind() const { return m_kind; }
    void SetFieldKind(TFieldKind k) { m_kind = k; }
    int Index() const;
    void SetIndex(int i);
    bool IsBlob() const { return isBlobType(m_dataType); }
    bool Calculated() const { return m_kind == fkCalculated || m_kind == fkInternalCalc; }
    bool Lookup() const { return m_kind == fkLookup; }

    // Presentation and constraints (held for the controls and the metadata builder).
    QString DisplayLabel() const { return m_displayLabel.isEmpty() ? m_name : m_displayLabel; }
    void SetDisplayLabel(const QString& s) { m_displayLabel = s; }
    QString DisplayName() const { return DisplayLabel(); }
    int DisplayWidth() const;
    void SetDisplayWidth(int w) { m_displayWidth = w; }
    bool Visible() const { return m_visible; }
    void SetVisible(bool v) { m_visible = v; }
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool r) { m_readOnly = r; }
    bool Required() const { return m_required; }
    void SetRequired(bool r) { m_required = r; }
    int ProviderFlags() const { return m_providerFlags; }
    void SetProviderFlags(int f) { m_providerFlags = f; }
    int Alignment() const { return m_alignment; }
    void SetAlignment(int a) { m_alignment = a; }
    qintptr Tag() const { return m_tag; }
    void SetTag(qintptr t) { m_tag = t; }
    QString Origin() const { return m_origin; }
    void SetOrigin(const QString& o) { m_origin = o; }
    QString DisplayFormat() const { return m_displayFormat; }
    void SetDisplayFormat(const QString& f) { m_displayFormat = f; }
    QString EditMask() const { return m_editMask; }
    void SetEditMask(const QString& m) { m_editMask = m; }
    QString DefaultExpression() const { return m_defaultExpression; }
    void SetDefaultExpression(const QString& e) { m_defaultExpression = e; }
    QString CustomConstraint() const { return m_customConstraint; }
    void SetCustomConstraint(const QString& c) { m_customConstraint = c; }
    QString ConstraintErrorMessage() const { return m_constraintErrorMessage; }
    void SetConstraintErrorMessage(const QString& m) { m_constraintErrorMessage = m; }
    QString ImportedConstraint() const { return m_importedConstraint; }
    void SetImportedConstraint(const QString& c) { m_importedConstraint = c; }
    // Lookup fields: the value of LookupResultField in LookupDataSet's record whose
    // LookupKeyFields equal this dataset's KeyFields.
    QString KeyFields() const { return m_keyFields; }
    void SetKeyFields(const QString& k) { m_keyFields = k; }
    TDataSet* LookupDataSet() const { return m_lookupDataSet; }
    void SetLookupDataSet(TDataSet* ds) { m_lookupDataSet = ds; }
    QString LookupKeyFields() const { return m_lookupKeyFields; }
    void SetLookupKeyFields(const QString& k) { m_lookupKeyFields = k; }
    QString LookupResultField() const { return m_lookupResultField; }
    void SetLookupResultField(const QString& r) { m_lookupResultField = r; }
    bool LookupCache() const { return m_lookupCache; }
    void SetLookupCache(bool on) { m_lookupCache = on; }

    // Engine facts about the column.
    bool IsAutoIncrement() const { return m_autoInc; }
    QString BaseTable() const { return m_baseTable; }
    QString BaseColumn() const { return m_baseColumn; }
    bool IsKey() const { return m_key; }

    // Values of the active record.
    QVariant Value() const;
    void SetValue(const QVariant& v);
    QVariant AsVariant() const { return Value(); }
    void SetAsVariant(const QVariant& v) { SetValue(v); }
    QVariant OldValue() const;
    // IsNull and the number reads give what the conversions of Value() give; a number of a
    // record still in its fetch block is read from its cell, without a QVariant.
    bool IsNull() const;
    void Clear() { SetValue(dbNull()); }
    QString AsString() const;
    void SetAsString(const QString& s);
    int AsInteger() const { return int(AsLargeInt()); }
    void SetAsInteger(int n) { SetValue(QVariant(qint64(n))); }
    qint64 AsLargeInt() const;
    void SetAsLargeInt(qint64 n) { SetValue(QVariant(n)); }
    double AsFloat() const;
    void SetAsFloat(double d) { SetValue(QVariant(d)); }
    QDateTime AsDateTime() const { return variantToDateTime(Value()); }
    void SetAsDateTime(const QDateTime& d) { SetValue(QVariant(d)); }
    bool AsBoolean() const;
    void SetAsBoolean(bool b) { SetValue(QVariant(b)); }
    QByteArray AsBytes() const;
    // Display text (grids, reports) and edit text (editors); SetText parses edit text.
    QString DisplayText() const;
    QString Text() const;
    void SetText(const QString& s);
    // Blob content to and from streams and files.
    void SaveToStream(QIODevice& stream) const;
    void SaveToFile(const QString& fileName) const;
    void LoadFromFile(const QString& fileName);

    // Hooks the class library's field events stand for.
    std::function<void(TField*, QString& text, bool displayText)> OnGetText;
    std::function<void(TField*, const QString& text)> OnSetText;
    std::function<void(TField*)> OnChange;
    std::function<void(TField*)> OnValidate;

    // --- for the dataset ---
    int slot() const { return m_slot; }
    void setSlot(int s) { m_slot = s; }
    void applyDef(const TFieldDef& d);
    void setDataType(int t) { m_dataType = t; }

private:
    QString formatValue(bool display) const;

    TDataSet* m_dataSet;
    QString m_name;
    int m_dataType;
    int m_size;
    TFieldKind m_kind;
    QString m_displayLabel, m_origin, m_displayFormat, m_editMask, m_defaultExpression, m_customConstraint,
        m_constraintErrorMessage, m_importedConstraint, m_keyFields, m_lookupKeyFields, m_lookupResultField;
    int m_displayWidth = -1;
    bool m_visible = true, m_readOnly = false, m_required = false, m_lookupCache = false;
    int m_providerFlags = pfInUpdate | pfInWhere;
    int m_alignment = 0;
    qintptr m_tag = 0;
    QPointer<TDataSet> m_lookupDataSet;
    bool m_autoInc = false, m_key = false;
    QString m_baseTable, m_baseColumn;
    int m_slot = -1;
};

// A dataset's data source: several controls (and detail datasets) share one; it forwards the
// dataset's change notifications to all of them.
class TDataSource : public QObject {
    Q_OBJECT
public:
    explicit TDataSource(QObject* owner = nullptr) : QObject(owner) {}
    ~TDataSource() override;
    QString Name() const { return objectName(); }
    void SetName(const QString& n) { setObjectName(n); }
    TDataSet* DataSet() const { return m_dataSet; }
    void SetDataSet(TDataSet* ds);
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool on);
    TDataSetState State() const;

Q_SIGNALS:
    // event: a TDataEvent; field: the changed field for deFieldChange, else nullptr.
    void DataEvent(int event, qav::TField* field);
    void StateChange();
    void DataChange(qav::TField* field);

private:
    void forward(int event, qav::TField* field);
    QPointer<TDataSet> m_dataSet;
    QMetaObject::Connection m_link;
    bool m_enabled = true;
};

class TDataSet : public TComponent {
    Q_OBJECT
public:
    explicit TDataSet(QObject* owner = nullptr);
    ~TDataSet() override;

    // --- fields ---
    int FieldCount() const { return int(m_fields.size()); }
    TField* Fields(int index) const;  // raises "List index out of bounds (n)"
    TField* FindField(const QString& name) const;
    TField* FieldByName(const QString& name) const;  // raises "<dataset>: Field '<name>' not found"
    QList<TField*> FieldList() const;
    QVariant FieldValues(const QString& names) const;  // one value, or a list for "A;B"
    // A persistent field, made before the dataset opens (kept over Close).
    TField* AddField(const QString& name, int dataType, int size = 0, TFieldKind kind = fkData);
    void RemoveField(TField* f);
    // Takes a field out of the list without freeing it (the caller keeps it alive).
    std::unique_ptr<TField> TakeField(TField* f);
    // Adds a field made by the caller (whose data set is this one) at the end of the list.
    TField* AttachField(std::unique_ptr<TField> f);
    void ClearFieldDefs() { m_fieldDefs.clear(); }
    void ClearFields();
    bool DefaultFields() const { return m_defaultFields; }
    const QVector<TFieldDef>& FieldDefs() const { return m_fieldDefs; }
    // Persistent fields from the field definitions (as a memory table builds its own).
    void CreateFieldsFromDefs();

    // --- state ---
    bool Active() const { return m_state != dsInactive; }
    virtual void SetActive(bool on);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    TDataSetState State() const { return m_state; }
    bool Modified() const { return m_modified; }
    bool CanModify() const { return !m_readOnly && canModify(); }
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool r) { m_readOnly = r; }

    // --- navigation ---
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance);
    bool Bof() const { return m_bof; }
    bool Eof() const { return m_eof; }
    bool IsEmpty() const;
    int RecordCount() const;  // records that pass the filter
    int RecNo() const;        // 1-based, 0 when there is no record (or while inserting)
    void SetRecNo(int recNo);
    void Refresh();

    // --- editing ---
    void Edit();
    void Insert();
    void Append();
    void Post();
    void Cancel();
    void Delete();
    void CheckBrowseMode();
    void ClearFields_();  // clears every field of the record being edited

    // --- bookmarks ---
    TBookmark GetBookmark() const;
    void GotoBookmark(TBookmark b);  // raises "Record not found"
    bool BookmarkValid(TBookmark b) const;
    int CompareBookmarks(TBookmark a, TBookmark b) const;
    void FreeBookmark(TBookmark) {}

    // --- searching ---
    // keyFields: names separated by ";"; values: one value or a QVariantList.
    bool Locate(const QString& keyFields, const QVariant& keyValues, int options = 0);
    QVariant Lookup(const QString& keyFields, const QVariant& keyValues, const QString& resultFields);

    // --- filter (evaluated here, never sent to the database) ---
    QString Filter() const { return m_filter; }
    void SetFilter(const QString& text);  // raises on a malformed expression
    bool Filtered() const { return m_filtered; }
    void SetFiltered(bool on);
    int FilterOptions() const { return m_filterOptions; }
    void SetFilterOptions(int o);
    std::function<bool(TDataSet*)> OnFilterRecord;

    // --- master and detail ---
    TDataSource* DataSource() const { return m_masterSource; }
    void SetDataSource(TDataSource* master);
    TDataSource* MasterSource() const { return DataSource(); }
    void SetMasterSource(TDataSource* master) { SetDataSource(master); }
    QString MasterFields() const { return m_masterFields; }
    void SetMasterFields(const QString& names);

    // --- order ---
    // Keeps the records ordered by these fields (";"-separated; empty: as read or appended).
    QString SortFields() const { return m_sortFields; }
    void SetSortFields(const QString& names);
    // The current record's position among the visible records, read and set directly
    // (no scrolling events, no notification), as a memory table's CurRec is.
    int CurrentRecordIndex() const { return m_cur; }
    void SetCurrentRecordIndex(int position);

    // --- controls ---
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return m_disableCount > 0; }

    // --- events ---
    void SetEvent(DataSetEvent e, DataSetNotify handler) { m_events[size_t(e)] = std::move(handler); }
    const DataSetNotify& Event(DataSetEvent e) const { return m_events[size_t(e)]; }
    bool HasEvent(DataSetEvent e) const { return bool(m_events[size_t(e)]); }

    // --- record access for views (by position among the visible records, 0-based) ---
    QVariant RecordValue(int position, int fieldIndex) const;
    TBookmark RecordBookmark(int position) const;

    // --- for fields and subclasses ---
    QVariant fieldValue(const TField* f) const;
    // The active record's cell of the field when the record is still packed and the cell
    // holds Null, a bool or a number; kind None otherwise (fieldValue reads it).
    RowStore::Scalar storedScalar(const TField* f) const
    {
        const Row* r = activeRow();
        if (!r || !r->packed) return {};
        const int slot = f->slot();
        const int col = slot >= 0 && slot < m_packedColumn.size() ? m_packedColumn[slot] : -1;
        return col >= 0 ? m_store->scalar(r->packed, col) : RowStore::Scalar();
    }
    void setFieldValue(TField* f, const QVariant& v);
    // Sets several fields of the record in edit, as SetValue on each in turn would, but works
    // out the calculated fields once at the end rather than after every field (a bulk copy).
    void SetFieldValues(const QVector<QPair<TField*, QVariant>>& values);
    // Appends copies of source's records, from its current one to its last, with the same
    // records, values, checks and errors as Append, setting each pair's field (this dataset's
    // field, source's field) and Post would, but as one change: the per-record events and
    // notifications are left out and the cursor ends on the last appended record (the source's
    // does not move). For a caller that made sure none of the events Append and Post fire
    // would run anything; a failing record stops the copy with the records before it kept.
    void AppendRecordsFrom(const TDataSet& source, const QVector<QPair<TField*, const TField*>>& fields);
    // The same, for an empty dataset and a source whose records are all still packed and need
    // no conversion: the dataset takes over the source's fetch blocks instead of copying the
    // values, and the source is left open without records (its caller closes it). Otherwise
    // as AppendRecordsFrom.
    void TakeRecordsFrom(TDataSet& source, const QVector<QPair<TField*, const TField*>>& fields);
    QVariant oldFieldValue(const TField* f) const;
    void DetachConnection();

Q_SIGNALS:
    // The multicast change notification (see TDataSource).
    void DataEvent(int event, qav::TField* field);

protected:
    struct Row {
        QVector<QVariant> v;
        QVector<QVariant> orig;  // values as read (empty until the row is changed)
        TBookmark id = 0;
        bool inserted = false;
        // A row as read, still in its fetch block (v empty); edited and posted rows own v.
        const char* packed = nullptr;
    };
    // Subclasses: fill defs and rows (data columns in def order); raise on failure.
    virtual void InternalOpen(QVector<TFieldDef>& defs, std::vector<QVector<QVariant>>& rows);
    // Subclasses reading from an engine: fill defs and a store of the rows (columns in def
    // order) and answer true; false (the default) leaves the rows to InternalOpen.
    virtual bool InternalFetch(QVector<TFieldDef>& defs, std::unique_ptr<RowStore>& store)
    {
        Q_UNUSED(defs); Q_UNUSED(store);
        return false;
    }
    virtual void InternalClose() {}
    // Writes a posted record back (values in field-slot order); may update values (ids).
    virtual void InternalPost(Row& row, bool inserting) { Q_UNUSED(row); Q_UNUSED(inserting); }
    virtual void InternalDelete(const Row& row) { Q_UNUSED(row); }
    virtual bool canModify() const { return true; }
    // Computes the record's own calculated fields (before OnCalcFields runs).
    virtual void InternalCalcFields(Row& row) { Q_UNUSED(row); }
    // The slot of a field in a record.
    static int slotOf(const TField* f) { return f->slot(); }
    // A calculated field whose value is the record's number (its bookmark), given by the
    // dataset itself, for packed records too.
    void SetRecordNumberField(TField* f) { m_recNoField = f; }
    // The master's current record changed.
    virtual void MasterChanged();
    virtual void MasterDisabled() {}
    void DoEvent(DataSetEvent e)
    {
        if (const DataSetNotify& h = m_events[size_t(e)]) h(this);
    }
    void Notify(int event, TField* field = nullptr)
    {
        // Disabled controls still count the state changes they miss.
        if (m_disableCount > 0 || m_dataEventHeard.load(std::memory_order_relaxed)) notify(event, field);
    }
    void connectNotify(const QMetaMethod& signal) override;
    // MasterFields as the master binding computes it (no filter check).
    void storeMasterFields(const QString& names) { m_masterFields = names; }
    void SetState(TDataSetState s);
    // Re-reads the rows (after a parameter change); keeps the fields; goes to the first record.
    void Requery();
    void CheckActive() const;
    // Builds the fields from defs and fills the records (used by InternalOpen callers).
    void LoadRows(QVector<TFieldDef> defs, std::vector<QVector<QVariant>>&& rows, std::unique_ptr<RowStore> store = nullptr);
    const Row* activeRow() const
    {
        if (m_calcRow) return m_calcRow;
        if (m_state == dsEdit || m_state == dsInsert) return &m_edit;
        if (m_cur >= 0 && m_cur < m_view.size()) return &m_rows[size_t(m_view[m_cur])];
        return nullptr;
    }
    // A record's stored value in a slot (Null past its end), packed or not.
    QVariant rawValue(const Row& r, int slot) const;
    // The record's values in slot order (a packed row unpacked).
    QVector<QVariant> rowValues(const Row& r) const;
    // A stored value as the field gives it (date-times are kept as engine text until read).
    static QVariant cell(const TField* f, QVariant raw);
    QVector<TFieldDef> m_fieldDefs;

public:
    struct FilterNode;  // the parsed filter (dataset.cpp)

private:
    friend class TField;
    void notify(int event, TField* field);
    void BeginInsert(bool atEnd);
    void openCursor();
    void closeCursor();
    void rebuildView();
    bool passesFilter(const Row& r);
    void calcRow(Row& r);
    void storeFieldValue(TField* f, const QVariant& value, bool calc);
    int findRow(const QStringList& keys, const QVariantList& values, int options, bool visibleOnly) const;
    void scrollTo(int pos, bool eofSide);
    bool hasCalcFields() const;
    void masterEvent(int event);
    QVariantList keyValueList(const QString& keyFields, const QVariant& keyValues) const;
    int rowIndexOf(TBookmark b) const;
    void sortRows();
    void readRows(QVector<TFieldDef>& defs, std::vector<QVector<QVariant>>& rows, std::unique_ptr<RowStore>& store);
    bool canTakeRecords(const TDataSet& source, const QVector<QPair<TField*, const TField*>>& fields) const;
    void endAppend(bool any);
    bool isRecordNumberSlot(int slot) const;
    QString m_sortFields;

    std::vector<std::unique_ptr<TField>> m_fields;
    bool m_defaultFields = false;
    TDataSetState m_state = dsInactive;
    std::vector<Row> m_rows;    // every record, in order
    std::unique_ptr<RowStore> m_store;  // the fetch blocks packed rows live in
    QVector<int> m_packedColumn;        // per slot, the store column a packed row reads (-1: none)
    QVector<int> m_view;        // indices into m_rows of the records that pass the filter
    int m_cur = -1;             // position in m_view
    bool m_bof = true, m_eof = true;
    Row m_edit;                 // the record being edited or inserted
    int m_insertPos = -1;       // position in m_view where an inserted record goes
    bool m_modified = false;
    const Row* m_calcRow = nullptr;
    TBookmark m_nextId = 1;
    bool m_readOnly = false;
    QString m_filter;
    std::shared_ptr<FilterNode> m_filterTree;
    bool m_filtered = false;
    int m_filterOptions = 0;
    QPointer<TDataSource> m_masterSource;
    QMetaObject::Connection m_masterLink;
    QString m_masterFields;
    int m_disableCount = 0;
    bool m_stateChangedWhileDisabled = false;
    // Set once anything connects to DataEvent (and never cleared): a dataset that only code
    // reads, shown by no control, then skips the signal on every move.
    std::atomic<bool> m_dataEventHeard{false};
    std::array<DataSetNotify, kDataSetEventCount> m_events;
    QPointer<TField> m_recNoField;
};

} // namespace qav
