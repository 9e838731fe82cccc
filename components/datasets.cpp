/*
 * Lets scripts drive datasets, their fields and query parameters through wrapper objects that
 * answer dotted member paths. A path is handled by its head: command words come first, then the
 * dataset's fields, then the inherited members, and a field or parameter is handed out as a new
 * unnamed handle. Dataset events reach script handlers through hooks that look up the handler name
 * when they fire. A query wrapper adds SQL text, parameters and a master link; the memory wrapper
 * keeps a separate source query and copies its rows into a table on activation. Names of other
 * objects may not resolve while a form loads, so some are stored and bound in Loaded, after the
 * owner has set OnFindObject.
 */
#include "components/datasets.h"

#include "core/datamodule.h"
#include "core/errorbox.h"
#include "core/paths.h"
#include "core/report/reportdataset.h"
#include "core/textutils.h"
#include "core/xml/xmldom.h"
#include "script/componentfactory.h"
#include "script/interpreterr.h"
#include "script/propbridge.h"

#include <QDir>
#include <QFile>
#include <QMetaProperty>
#include <QRegularExpression>

namespace qav {

namespace {

// HookEvents and UnhookEvents walk this list, so an event left out of it would not reach scripts.
// The order here has no effect on them, unlike the order of the table in HandlerName.
constexpr std::array<DataSetEvent, kDataSetEventCount> kEvents = {
    DataSetEvent::AfterCancel, DataSetEvent::AfterClose,   DataSetEvent::AfterDelete,  DataSetEvent::AfterEdit,
    DataSetEvent::AfterInsert, DataSetEvent::AfterOpen,    DataSetEvent::AfterPost,    DataSetEvent::AfterRefresh,
    DataSetEvent::AfterScroll, DataSetEvent::BeforeCancel, DataSetEvent::BeforeClose,  DataSetEvent::BeforeDelete,
    DataSetEvent::BeforeEdit,  DataSetEvent::BeforeInsert, DataSetEvent::BeforeOpen,   DataSetEvent::BeforePost,
    DataSetEvent::BeforeScroll, DataSetEvent::OnCalcFields, DataSetEvent::OnNewRecord};

[[noreturn]] void InvalidCast() { RaiseInterpretError(QStringLiteral("Invalid class typecast")); }

// A missing list, an index past the end and a null entry give a default-constructed value instead
// of an error, so callers need no check of their own.
ScriptValue ArgValue(TObjectList* args, std::size_t i)
{
    ScriptValue v;
    if (args && i < args->size() && (*args)[i])
        (*args)[i]->GetVarValue(v);
    return v;
}

// A property link that owns the temporary handle it reads from (a field or parameter handle
// followed by a property name in one member path).
class TOwningPropLink : public TQAVPropLink {
public:
    // The base class is initialised before FHeld, so held.get() is read while held still owns the
    // handle. The move into FHeld comes afterwards and leaves the address unchanged.
    TOwningPropLink(std::unique_ptr<TQAVObject> held, const QString& prop)
        : TQAVPropLink(held.get(), prop), FHeld(std::move(held)) {}

private:
    std::unique_ptr<TQAVObject> FHeld;
};

// The rest of a member path on a new unnamed handle; the handle goes with the answer.
TQAVObject* MemberOfTemporary(TQAVObject* handle, const QString& rest, TObjectList* args)
{
    // From here the handle is freed on each way out, exceptions included, unless it is released or
    // moved into the result.
    std::unique_ptr<TQAVObject> h(handle);
    if (rest.isEmpty())
        return h.release();
    // A single property name gives a link that takes the handle along. A plain link would point at
    // an object destroyed on return.
    if (!rest.contains(QLatin1Char('.')) && PropertyBridge::Has(h->PublishedMeta(), rest))
        return new TOwningPropLink(std::move(h), rest);
    TQAVObject* r = h->GetMember(rest, args);
    // GetMember may answer with the handle itself. Ownership then goes to the caller, as otherwise
    // the unique_ptr would destroy the object being returned.
    if (r == h.get())
        return h.release();
    // The handle is destroyed here, so a result of this kind must not refer back to it.
    return r;
}

// An empty script value and a script null both become a database null, so assigning an unset
// variable clears a field or parameter.
QVariant ToFieldVariant(const ScriptValue& v)
{
    if (v.isEmptyOrNull())
        return dbNull();
    return PropertyBridge::ToVariant(v);
}

// A database null comes back as a script Null, not as an empty value. The accessors return an
// empty value when the field or parameter itself is gone, so the two cases can be told apart.
ScriptValue FromFieldVariant(const QVariant& v)
{
    if (isNull(v))
        return ScriptValue::Null();
    return PropertyBridge::FromVariant(v);
}

// The field types of the XML element names.
struct XmlFieldClass {
    const char* element;
    int type;
    TFieldKind kind;
};
// SetXmlFields compares these names with the tag, case included. BinaryField and BytesField share
// one type, and AggregateField is the entry with a kind other than fkData.
constexpr XmlFieldClass kXmlFieldClasses[] = {
    {"ADTField", ftADT, fkData},           {"AggregateField", ftUnknown, fkAggregate},
    {"ArrayField", ftArray, fkData},       {"AutoIncField", ftAutoInc, fkData},
    {"BCDField", ftBCD, fkData},           {"BinaryField", ftBytes, fkData},
    {"BlobField", ftBlob, fkData},         {"BooleanField", ftBoolean, fkData},
    {"BytesField", ftBytes, fkData},       {"CurrencyField", ftCurrency, fkData},
    {"DataSetField", ftDataSet, fkData},   {"DateField", ftDate, fkData},
    {"DateTimeField", ftDateTime, fkData}, {"FloatField", ftFloat, fkData},
    {"FMTBCDField", ftFMTBcd, fkData},     {"GraphicField", ftGraphic, fkData},
    {"GuidField", ftGuid, fkData},         {"IDispatchField", ftIDispatch, fkData},
    {"IntegerField", ftInteger, fkData},   {"InterfaceField", ftInterface, fkData},
    {"LargeintField", ftLargeint, fkData}, {"MemoField", ftMemo, fkData},
    {"ReferenceField", ftReference, fkData}, {"SmallintField", ftSmallint, fkData},
    {"SQLTimeStampField", ftTimeStamp, fkData}, {"StringField", ftString, fkData},
    {"TimeField", ftTime, fkData},         {"VarBytesField", ftVarBytes, fkData},
    {"VariantField", ftVariant, fkData},   {"WideStringField", ftWideString, fkData},
    {"WordField", ftWord, fkData},
};

// The size a field starts with in SetXmlFields before its attributes are applied. Types not listed
// start with 0.
int DefaultSize(int type)
{
    switch (type) {
    case ftString: case ftWideString: case ftFixedChar: return 20;
    case ftBCD: case ftFMTBcd: return 4;
    case ftBytes: case ftVarBytes: return 16;
    default: return 0;
    }
}

// Accepts ASCII letters, digits and underscores with no digit in front: "Order_1" passes, while
// "Order No" and "2nd" do not. An empty name fails as well.
bool ValidComponentName(const QString& name)
{
    static const QRegularExpression rx(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return rx.match(name).hasMatch();
}

// Values inside a record of a text file: tabs and line breaks would split the record.
QString TextFileValue(QString s)
{
    for (QChar& c : s)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    return s;
}

// Saving and loading share this test, so a calculated, lookup or blob field is left out when
// writing and its column is ignored when reading.
bool Exported(const TField* f) { return !f->Calculated() && !f->Lookup() && !f->IsBlob(); }

// Controls of a dataset disabled for a scope.
struct ControlsOff {
    // The destructor turns the controls on again even when an exception leaves the scope. The
    // dataset is not owned and has to outlive the guard.
    TDataSet* ds;
    explicit ControlsOff(TDataSet* d) : ds(d) { ds->DisableControls(); }
    ~ControlsOff() { ds->EnableControls(); }
};

} // namespace

// ================================================================ fields and handles

TQAVFields::TQAVFields(TQAVDataset* owner) : TQAVObject(QStringLiteral("Fields")), FOwner(owner) {}

// On success the caller owns the new handle. When the dataset or the field is missing, the result
// is false and handle is null, so the caller can go on to other meanings of the name.
bool TQAVFields::FindField(const QString& name, TQAVObject*& handle)
{
    handle = nullptr;
    TDataSet* ds = FOwner->GetDataSet();
    TField* f = ds ? ds->FindField(name) : nullptr;
    if (!f)
        return false;
    auto* link = new TQAVFieldLink(f);
    link->OnFindObject = FOwner->OnFindObject;
    handle = link;
    return true;
}

// Works in two ways: with exactly one argument the argument is a field index and path is ignored,
// otherwise the head of path is a field name. An empty path without an index returns this object
// itself, not a new handle.
TQAVObject* TQAVFields::GetMember(const QString& path, TObjectList* args)
{
    TDataSet* ds = FOwner->GetDataSet();
    if (!ds)
        return nullptr;
    TField* f = nullptr;
    QString first, rest;
    if (args && args->size() == 1) {
        f = ds->Fields(int(ArgValue(args, 0).toInt()));
    } else {
        if (path.isEmpty())
            return this;
        SplitDottedName(path, rest, first);
        f = ds->FieldByName(first);
    }
    auto* link = new TQAVFieldLink(f);
    // The link needs the owner's lookup callback because SetLookupDataSet resolves a dataset by
    // name through it.
    link->OnFindObject = FOwner->OnFindObject;
    // After indexed access the rest is passed as empty, so the field handle itself is the answer.
    return MemberOfTemporary(link, args && args->size() == 1 ? QString() : rest, nullptr);
}

TQAVFieldLink::TQAVFieldLink(TField* field) : TQAVAlignmentControl(nullptr, nullptr), FField(field) {}

int TQAVFieldLink::GetAlignment() const { return FField ? FField->Alignment() : 0; }
void TQAVFieldLink::SetAlignment(int v)
{
    if (FField)
        FField->SetAlignment(v);
}

// Goes through the property bridge and asks for ordinals, so that the enumeration arrives in a
// form toInt can use. Without a field the answer is 0.
int TQAVFieldLink::GetFieldKind() const
{
    if (!FField)
        return 0;
    return PropertyBridge::Read(PropTarget::Of(FField.data()), QStringLiteral("FieldKind"),
                                PropertyBridge::ReadMode::Ordinals).toInt();
}

void TQAVFieldLink::SetFieldKind(int v)
{
    if (FField)
        PropertyBridge::Write(PropTarget::Of(FField.data()), QStringLiteral("FieldKind"), ScriptValue(qint64(v)));
}

int TQAVFieldLink::GetProviderFlags() const
{
    if (!FField)
        return 0;
    return PropertyBridge::Read(PropTarget::Of(FField.data()), QStringLiteral("ProviderFlags"),
                                PropertyBridge::ReadMode::Ordinals).toInt();
}

void TQAVFieldLink::SetProviderFlags(int v)
{
    if (FField)
        PropertyBridge::Write(PropTarget::Of(FField.data()), QStringLiteral("ProviderFlags"), ScriptValue(qint64(v)));
}

QString TQAVFieldLink::GetLookupDataSet() const
{
    // The lookup dataset's component name; "" when there is none.
    return FField && FField->LookupDataSet() ? FField->LookupDataSet()->Name() : QString();
}

// An empty or unknown name leaves the present lookup dataset in place. A name that resolves to
// something other than a dataset wrapper raises the typecast error.
void TQAVFieldLink::SetLookupDataSet(const QString& name)
{
    if (!FField || name.isEmpty() || !OnFindObject)
        return;
    TQAVObject* o = OnFindObject(UpperName(name));
    if (!o)
        return;
    TQAVObject* t = o->AsRef() ? o->AsRef()->Target.get() : o;
    auto* ds = dynamic_cast<TQAVDataset*>(t);
    FreeTemporary(o);
    if (!ds)
        InvalidCast();
    FField->SetLookupDataSet(ds->GetDataSet());
}

ScriptValue TQAVFieldLink::GetValue() const
{
    return FField ? FromFieldVariant(FField->Value()) : ScriptValue();
}

// Runs through ToFieldVariant, so an empty script value stores a database null. Without a field
// the assignment is ignored.
void TQAVFieldLink::SetValue(const ScriptValue& v)
{
    if (FField)
        FField->SetAsVariant(ToFieldVariant(v));
}

// ================================================================ dataset

struct TQAVDataset::Hook {
    // A guarded pointer: a hook still attached after its wrapper has been destroyed finds null
    // here and does nothing.
    QPointer<TQAVDataset> owner;
    DataSetEvent event;
    void operator()(TDataSet*) const
    {
        if (owner)
            owner->FireDataSetEvent(event);
    }
};

TQAVDataset::TQAVDataset(TDataSet* dataSet) : TQAVComponent(dataSet)
{
    FFields = std::make_unique<TQAVFields>(this);
    HookEvents();
}

// The hooks come off first, so that nothing done during the rest of the teardown calls back into
// this half-destroyed wrapper.
TQAVDataset::~TQAVDataset()
{
    UnhookEvents();
    FFields.reset();
    delete FDataSource.data();
    delete FReportDataSet.data();
}

void TQAVDataset::HookEvents()
{
    TDataSet* ds = GetDataSet();
    if (!ds)
        return;
    // A handler that is already set is left alone, so a script handler for that event will not run
    // through this wrapper.
    for (DataSetEvent e : kEvents)
        if (!ds->HasEvent(e))
            ds->SetEvent(e, Hook{this, e});
}

void TQAVDataset::UnhookEvents()
{
    TDataSet* ds = GetDataSet();
    if (!ds)
        return;
    for (DataSetEvent e : kEvents) {
        // target gives null when the event holds some other kind of callable. Together with the
        // owner check, this removes just the hooks installed by this wrapper.
        const Hook* h = ds->Event(e).target<Hook>();
        if (h && h->owner == this)
            ds->SetEvent(e, nullptr);
    }
}

// Null means the wrapped component is gone, which readers treat as a neutral value. A component
// that exists but is not a dataset raises an error instead.
TDataSet* TQAVDataset::GetDataSet()
{
    QObject* c = FComponent.data();
    if (!c)
        return nullptr;
    auto* ds = qobject_cast<TDataSet*>(c);
    if (!ds)
        InvalidCast();
    return ds;
}

// For operations that need a dataset: LiveComponent runs first, and callers use the result without
// testing it for null.
TDataSet* TQAVDataset::LiveDataSet()
{
    LiveComponent();
    return GetDataSet();
}

// Maps an event to the property holding its script handler name. The table is indexed by the
// enumerator's value, so its order has to follow the enum; an event inserted in one but not the
// other would shift the names after it. It returns a reference so that callers can test the name
// without copying it.
QString& TQAVDataset::HandlerName(DataSetEvent e)
{
    using D = TQAVDataset;
    static QString D::* const names[] = {
        &D::AfterCancel, &D::AfterClose,   &D::AfterDelete, &D::AfterEdit,    &D::AfterInsert,  &D::AfterOpen,
        &D::AfterPost,   &D::AfterRefresh, &D::AfterScroll, &D::BeforeCancel, &D::BeforeClose,  &D::BeforeDelete,
        &D::BeforeEdit,  &D::BeforeInsert, &D::BeforeOpen,  &D::BeforePost,   &D::BeforeScroll, &D::OnCalcFields,
        &D::OnNewRecord};
    return this->*names[int(e)];
}

void TQAVDataset::FireDataSetEvent(DataSetEvent e)
{
    // Asked for every record a copy or a load touches: an empty name costs no string copy.
    if (HandlerName(e).isEmpty())
        return;
    // The handler runs with its own copy of the name, so a script that changes this property
    // meanwhile does not alter the string in use.
    const QString name = HandlerName(e);
    ScriptValue r;
    FireEvent(Component(), name, r);
}

void TQAVDataset::SetDataSetActive(TDataSet* ds, bool on)
{
    // MonitorUserQuery runs just before a closed query is opened. Closing, opening an already open
    // dataset, and datasets that are not a TTranslateQuery skip it.
    if (on && !ds->Active())
        if (auto* q = qobject_cast<TTranslateQuery*>(ds))
            MonitorUserQuery(q, false);
    ds->SetActive(on);
}

bool TQAVDataset::GetActive()
{
    TDataSet* ds = GetDataSet();
    return ds && ds->Active();
}

void TQAVDataset::SetActive(bool on) { SetDataSetActive(LiveDataSet(), on); }

// Creates or removes the pair of helper objects that expose the dataset to controls and reports.
// For a dataset named Orders they are named ds_Orders and _Orders. The comparison at the start
// keeps a repeated true from creating a second pair and losing the first.
void TQAVDataset::SetNeedCursor(bool on)
{
    if (on == GetNeedCursor())
        return;
    if (on) {
        TDataSet* ds = LiveDataSet();
        // This source is created without an owner, so it is this class that deletes it, here or in
        // the destructor.
        auto* src = new TDataSource(nullptr);
        src->SetDataSet(ds);
        src->SetName(QStringLiteral("ds_") + ds->Name());
        FDataSource = src;
        auto* rep = new TfrDBDataSet(ds->Owner());
        rep->SetDataSet(ds);
        rep->SetName(QStringLiteral("_") + ds->Name());
        FReportDataSet = rep;
    } else {
        delete FDataSource.data();
        delete FReportDataSet.data();
    }
}

bool TQAVDataset::GetControlsEnabled()
{
    TDataSet* ds = GetDataSet();
    return !ds || !ds->ControlsDisabled();
}

// Enabling is passed on while the controls are in fact disabled, so a surplus true from a script
// has no effect.
void TQAVDataset::SetControlsEnabled(bool on)
{
    TDataSet* ds = LiveDataSet();
    if (on) {
        if (ds->ControlsDisabled())
            ds->EnableControls();
    } else {
        ds->DisableControls();
    }
}

QString TQAVDataset::GetFilter()
{
    TDataSet* ds = GetDataSet();
    return ds ? ds->Filter() : QString();
}

// Setting the text also switches filtering on, whatever the text is. A script needs no second step
// to make the filter apply.
void TQAVDataset::SetFilter(const QString& text)
{
    TDataSet* ds = LiveDataSet();
    ds->SetFilter(text);
    ds->SetFiltered(true);
}

// Resolves a name to a wrapper that outlives the call. An empty name, no callback or an unknown
// name gives null, while an object of the wrong kind raises an error.
TQAVDataset* TQAVDataset::FindScriptDataset(const QString& name) const
{
    if (name.isEmpty() || !OnFindObject)
        return nullptr;
    TQAVObject* o = OnFindObject(UpperName(name));
    if (!o)
        return nullptr;
    TQAVObject* t = o->AsRef() ? o->AsRef()->Target.get() : o;
    auto* ds = dynamic_cast<TQAVDataset*>(t);
    // The name has to be read before FreeTemporary, which may destroy the object. An unnamed
    // object is a temporary handle, so it is refused below rather than returned as a pointer to
    // something already freed.
    const bool temporary = o->GetName().isEmpty();
    FreeTemporary(o);
    if (!ds || temporary)
        InvalidCast();
    return ds;
}

bool TQAVDataset::Locate(const QString& fields, const std::vector<ScriptValue>& values, bool partial, bool noCase)
{
    TDataSet* ds = LiveDataSet();
    QVariantList l;
    for (const ScriptValue& v : values)
        l << ToFieldVariant(v);
    int options = (partial ? loPartialKey : 0) | (noCase ? loCaseInsensitive : 0);
    // One value is passed bare and several as a list: {5} is searched as 5, while {5, "A"} is
    // searched as the list (5, "A") against the named fields.
    return ds->Locate(fields, l.size() == 1 ? l[0] : QVariant(l), options);
}

// Command words win over field names, so a field called LAST or NEXT has to be reached through
// Fields. Commands return null because they have no value; questions such as EOF return a new
// value handle. Anything unrecognised goes to the base class.
TQAVObject* TQAVDataset::GetMember(const QString& path, TObjectList* args)
{
    QString first, rest;
    SplitDottedName(path, rest, first);
    static const QString kWords[] = {
        QStringLiteral("EDIT"),  QStringLiteral("CANCEL"),      QStringLiteral("POST"),   QStringLiteral("APPEND"),
        QStringLiteral("DELETE"), QStringLiteral("RECORDCOUNT"), QStringLiteral("FIRST"), QStringLiteral("LAST"),
        QStringLiteral("BOF"),   QStringLiteral("EOF"),         QStringLiteral("ISEMPTY"), QStringLiteral("NEXT"),
        QStringLiteral("PRIOR"), QStringLiteral("EMPTYTABLE"),  QStringLiteral("FIELDCOUNT")};
    int word = -1;
    // The position found here is the case number below, so the words and the cases must stay in
    // step: EDIT is 0, EMPTYTABLE is 13, and FIELDCOUNT, the last, falls to default. The
    // comparison is with upper-case words.
    for (int i = 0; i < int(std::size(kWords)); ++i)
        if (first == kWords[i]) {
            word = i;
            break;
        }
    if (word >= 0) {
        TDataSet* ds = LiveDataSet();
        switch (word) {
        case 0: ds->Edit(); return nullptr;
        case 1: ds->Cancel(); return nullptr;
        case 2: ds->Post(); return nullptr;
        case 3: ds->Append(); return nullptr;
        case 4: ds->Delete(); return nullptr;
        case 5: return new TQAVVar(ScriptValue(qint64(ds->RecordCount())));
        case 6: ds->First(); return nullptr;
        case 7: ds->Last(); return nullptr;
        case 8: return new TQAVVar(ScriptValue::Boolean(ds->Bof()));
        case 9: return new TQAVVar(ScriptValue::Boolean(ds->Eof()));
        case 10: return new TQAVVar(ScriptValue::Boolean(ds->IsEmpty()));
        case 11: ds->Next(); return nullptr;
        case 12: ds->Prior(); return nullptr;
        case 13:
            // Starts from the first record so that those before the cursor go as well. The loop
            // relies on Delete bringing the dataset closer to Eof.
            ds->First();
            while (!ds->Eof())
                ds->Delete();
            return nullptr;
        default: return new TQAVVar(ScriptValue(qint64(ds->FieldCount())));
        }
    }
    TQAVObject* handle = nullptr;
    if (!first.isEmpty() && FFields->FindField(first, handle))
        return MemberOfTemporary(handle, rest, args);
    // Arguments are handed to the base class just for the indexed form with one argument, as in
    // Fields(2). Other paths get none.
    if (first == QLatin1String("FIELDS") && args && args->size() == 1)
        return TQAVComponent::GetMember(path, args);
    return TQAVComponent::GetMember(path, nullptr);
}

// Sets a field property that refers to another component, given that component's name. Without a
// lookup callback the request is queued during loading and dropped otherwise. With a callback, an
// unknown name is ignored, but a component of the wrong class raises the typecast error.
void TQAVDataset::ApplyFieldObjectProp(TField* field, const QString& propName, const QString& value)
{
    if (value.isEmpty())
        return;
    if (!OnFindObject) {
        if (Loading)
            FPendingObjectProps.push_back({field, propName, value});
        return;
    }
    TQAVObject* o = OnFindObject(UpperName(value));
    if (!o)
        return;
    TQAVObject* t = o->AsRef() ? o->AsRef()->Target.get() : o;
    auto* comp = dynamic_cast<TQAVComponent*>(t);
    const bool temporary = o->GetName().isEmpty();
    FreeTemporary(o);
    if (!comp || temporary)
        InvalidCast();
    const QMetaProperty p = PropertyBridge::Find(field->metaObject(), propName);
    QObject* wrapped = comp->Component();
    if (!p.isValid() || !(p.metaType().flags() & QMetaType::PointerToQObject) || !wrapped)
        InvalidCast();
    // Comparing the classes before writing turns a wrong component into an error rather than a
    // null or foreign pointer in the property. No class information means no check here.
    const QMetaObject* want = p.metaType().metaObject();
    if (want && !want->cast(wrapped))
        InvalidCast();
    // The component is offered as a plain QObject pointer first, then as a TDataSet pointer if the
    // property refuses that. An error follows when both are refused.
    if (!p.write(field, QVariant::fromValue(wrapped)) && !p.write(field, QVariant::fromValue(qobject_cast<TDataSet*>(wrapped))))
        InvalidCast();
}

void TQAVDataset::Loaded()
{
    TQAVComponent::Loaded();
    std::vector<PendingObjectProp> pending;
    // The queue is emptied before it is worked through, so a request queued again during the loop
    // goes into the new list and does not disturb the iteration.
    pending.swap(FPendingObjectProps);
    for (const PendingObjectProp& p : pending)
        if (p.field)
            ApplyFieldObjectProp(p.field, p.propName, p.value);
}

// Rebuilds the fields from XML, where an element's tag chooses the field type and its attributes
// are property values. Setting the same text again does nothing, so existing fields and the
// handles to them survive. A text without a root element leaves just the first field.
void TQAVDataset::SetXmlFields(const QString& text)
{
    if (text == FXmlFields)
        return;
    FXmlFields = text;
    // Requests queued for the earlier text refer to fields that are about to be taken out, so they
    // must not be applied later.
    FPendingObjectProps.clear();
    TDataSet* ds = LiveDataSet();
    // Fields that go keep living with the dataset: handles and controls may still hold them.
    while (ds->FieldCount() > 1) {
        std::unique_ptr<TField> f = ds->TakeField(ds->Fields(ds->FieldCount() - 1));
        f.release()->setParent(ds);
    }
    RefPtr<TXmlDDocument> doc(new TXmlDDocument());
    doc->LoadXML(text);
    TXmlDElement* root = doc->GetDocumentElement();
    if (!root)
        return;
    for (TXmlDNode* n = root->GetFirstChild(); n; n = n->NextSibling()) {
        auto* e = dynamic_cast<TXmlDElement*>(n);
        if (!e)
            InvalidCast();
        const XmlFieldClass* cls = nullptr;
        for (const XmlFieldClass& c : kXmlFieldClasses)
            if (e->TagName() == QLatin1String(c.element)) {
                cls = &c;
                break;
            }
        if (!cls)
            throw EScriptError(QStringLiteral("XmlFields: Unknown field type (") + e->TagName() + QLatin1Char(')'));
        auto field = std::make_unique<TField>(ds, QString(), cls->type, DefaultSize(cls->type), cls->kind);
        if (TXmlDNamedNodeMap* attrs = e->Attributes())
            for (int i = 0; i < attrs->GetCount(); ++i) {
                auto* a = static_cast<TXmlDAttribute*>(attrs->GetItem(i));
                const QMetaProperty p = PropertyBridge::Find(field->metaObject(), a->Name());
                // Attributes whose type is an enumeration or an object pointer get a second try as
                // a component name when the plain write fails. For other types the error goes on
                // to the caller.
                const bool fallback = p.isValid() && (p.isEnumType() || (p.metaType().flags() & QMetaType::PointerToQObject));
                try {
                    PropertyBridge::Write(PropTarget::Of(field.get()), a->Name(), ScriptValue(a->GetNodeValue()));
                } catch (const EPropertyError&) {
                    if (!fallback)
                        throw;
                    ApplyFieldObjectProp(field.get(), a->Name(), a->GetNodeValue());
                } catch (const EVariantError&) {
                    if (!fallback)
                        throw;
                    ApplyFieldObjectProp(field.get(), a->Name(), a->GetNodeValue());
                }
            }
        // Attached after its attributes are set, because the field is created without a name. If
        // an attribute raises an error, this field is freed unattached, while those from earlier
        // elements stay in the dataset.
        ds->AttachField(std::move(field));
    }
}

// ================================================================ parameters

TQAVSQLParams::TQAVSQLParams(TADOQuery* query) : TQAVObject(QStringLiteral("Params")), FQuery(query) {}

// COUNT is taken as the inherited member before parameters are searched, so a parameter of that
// name cannot be reached by this path. Other names give a new handle on the parameter.
TQAVObject* TQAVSQLParams::GetMember(const QString& path, TObjectList* args)
{
    if (path.isEmpty())
        return this;
    QString first, rest;
    SplitDottedName(path, rest, first);
    if (first == QLatin1String("COUNT"))
        return TQAVObject::GetMember(path, args);
    if (!FQuery)
        return nullptr;
    TParameter* p = FQuery->Parameters().ParamByName(first);
    return MemberOfTemporary(new TQAVSQLParamLink(FQuery.data(), p->Index()), rest, args);
}

// The link keeps a position, not a pointer, and looks it up on each use. If the list has shrunk or
// the query is gone, the answer is null. If the list was rebuilt, the link refers to whichever
// parameter now stands at that position.
TParameter* TQAVSQLParamLink::Param() const
{
    if (!FQuery || FIndex < 0 || FIndex >= FQuery->Parameters().Count())
        return nullptr;
    return FQuery->Parameters().Items(FIndex);
}

ScriptValue TQAVSQLParamLink::GetValue() const
{
    TParameter* p = Param();
    return p ? FromFieldVariant(p->Value()) : ScriptValue();
}

void TQAVSQLParamLink::SetValue(const ScriptValue& v)
{
    if (TParameter* p = Param())
        p->SetValue(ToFieldVariant(v));
}

int TQAVSQLParamLink::GetDataType() const
{
    TParameter* p = Param();
    // Keeps the low seven bits, so a stored 129 (0x81) is reported as 1.
    return p ? (p->DataType() & 0x7F) : 0;
}

void TQAVSQLParamLink::SetDataType(int t)
{
    if (TParameter* p = Param())
        p->SetDataType(t);
}

int TQAVSQLParamLink::GetSize() const
{
    TParameter* p = Param();
    return p ? p->Size() : 0;
}

void TQAVSQLParamLink::SetSize(int s)
{
    if (TParameter* p = Param())
        p->SetSize(s);
}

QString TQAVSQLParamLink::GetAsBlob() const
{
    TParameter* p = Param();
    return p ? p->AsString() : QString();
}

// Stores the string as it is, without the conversion in ToFieldVariant that SetValue applies.
void TQAVSQLParamLink::SetAsBlob(const QString& s)
{
    if (TParameter* p = Param())
        p->SetValue(QVariant(s));
}

// ================================================================ query dataset

TQAVQueryDataset::TQAVQueryDataset(TDataSet* dataSet, TTranslateQuery* statementQuery)
    : TQAVDataset(dataSet), FQuery(statementQuery)
{
    // The parameters belong to the statement query, which need not be the wrapped dataset: a
    // memory dataset wraps a table and has its query beside it.
    FParams = std::make_unique<TQAVSQLParams>(statementQuery);
}

TQAVQueryDataset::~TQAVQueryDataset() { FParams.reset(); }

// When a callback is set, its output replaces the text completely, so FSQL holds the expanded form
// and not what the script assigned.
void TQAVQueryDataset::SetSQL(const QString& text)
{
    QString t = text;
    if (OnExpandText) {
        QString expanded;
        OnExpandText(text, expanded);
        t = expanded;
    }
    AssignSQL(t);
}

void TQAVQueryDataset::AssignSQL(const QString& text)
{
    FSQL = text;
    // Closed before the text changes, so an open result is not left behind with SQL that did not
    // produce it. The dataset is not reopened here.
    if (GetActive())
        SetActive(false);
    if (TTranslateQuery* q = FQuery.data()) {
        q->SQL().SetText(text);
        q->SetTag(0); // translate the new text again
    }
}

namespace {
// The parameter dump with the values of password-like parameters hidden, as the log shows them.
QString MaskedParamDump(const TParameters& params)
{
    TParameters copy;
    for (int i = 0; i < params.Count(); ++i) {
        const TParameter* p = params.Items(i);
        TParameter* c = copy.AddParameter();
        c->Assign(*p);
        if (p->Name().contains(QLatin1String("PASSWORD"), Qt::CaseInsensitive) && !p->IsNull())
            c->SetValue(QVariant(QStringLiteral("***")));
    }
    return FormatParamDump(copy);
}
} // namespace

// Runs the statement in a transaction and reports the outcome as a boolean; failures from the
// database calls do not reach the script as exceptions.
bool TQAVQueryDataset::ExecSQL()
{
    TTranslateQuery* q = FQuery.data();
    if (!q)
        return false;
    try {
        MonitorUserQuery(q, true);
        BeginTrans();
    } catch (...) {
        // No transaction was begun successfully at this point, so there is nothing to roll back
        // and nothing is logged.
        return false;
    }
    try {
        q->ExecSQL();
        // The commit is inside the try block, so a failing commit takes the same path of rollback,
        // report and false as a failing statement.
        CommitTrans();
        return true;
    } catch (const std::exception& e) {
        // A rollback that fails is swallowed so that the first error is still the one reported and
        // the function still returns false.
        try {
            RollbackTrans();
        } catch (...) {
        }
        // Details are logged and shown in a debug build; otherwise the false result is the sole
        // sign of failure.
        if (ProgramDebugBuild()) {
            const QString message = QString::fromUtf8(e.what());
            if (TDM* dm = DM()) {
                dm->WriteLog(QStringLiteral("ErrorMessage:") + message);
                dm->WriteLog(QStringLiteral("Error in query [") + q->Name() + QStringLiteral("] :") + q->SQL().Text());
                dm->WriteLog(MaskedParamDump(q->Parameters()));
            }
            ShowMessage(message);
        }
        return false;
    }
}

void TQAVQueryDataset::SetMasterSource(const QString& name)
{
    if (name == FMasterSource)
        return;
    FMasterSource = name;
    // While loading, the name is just stored, since the master may not exist yet. Loaded does the
    // binding then.
    if (!Loading)
        BindMaster(name, true);
}

// Works on the wrapped dataset and not on FQuery, so for a memory dataset, whose component is a
// table, it does nothing. With clearWhenUnresolved, an empty or unknown name detaches the present
// master; during loading such a name leaves the link untouched.
void TQAVQueryDataset::BindMaster(const QString& name, bool clearWhenUnresolved)
{
    TTranslateQuery* q = qobject_cast<TTranslateQuery*>(GetDataSet());
    if (!q)
        return;
    TQAVDataset* master = FindScriptDataset(name);
    if (!master) {
        if (clearWhenUnresolved)
            q->SetMasterSource(nullptr);
        return;
    }
    q->SetMasterSource(master->GetDataSource());
}

void TQAVQueryDataset::Loaded()
{
    TQAVDataset::Loaded();
    if (!FMasterSource.isEmpty())
        BindMaster(FMasterSource, false);
}

TQAVObject* TQAVQueryDataset::GetMember(const QString& path, TObjectList* args)
{
    QString first, rest;
    SplitDottedName(path, rest, first);
    // Tested ahead of the dataset's own words and fields, so a field named EXECSQL cannot hide the
    // command.
    if (first == QLatin1String("EXECSQL"))
        return new TQAVVar(ScriptValue::Boolean(ExecSQL()));
    return TQAVDataset::GetMember(path, args);
}

// ================================================================ memory dataset

TQAVMemoryDataset::TQAVMemoryDataset(TMemTable* table)
    : TQAVQueryDataset(table, CreateTranslateQuery(nullptr)), FSource(GetQuery())
{
}

TQAVMemoryDataset::~TQAVMemoryDataset() = default;

TMemTable* TQAVMemoryDataset::LiveTable()
{
    LiveComponent();
    auto* t = Table();
    if (!t)
        InvalidCast();
    return t;
}

// Quiet means that firing the event would run no handler: none is attached, or the hook is this
// wrapper's and has no script name. A foreign handler counts as not quiet, because what it does
// cannot be judged from here.
bool TQAVDataset::EventIsQuiet(DataSetEvent e)
{
    TDataSet* ds = GetDataSet();
    if (!ds || !ds->HasEvent(e))
        return true;
    const Hook* h = ds->Event(e).target<Hook>();
    return h && h->owner == this && HandlerName(e).isEmpty();
}

// Decides whether the rows can be moved in one step. That is allowed just when no event,
// validation or change handler would notice the difference and the controls are disabled. A new
// per-record event has to be added to the list, or its handler would be skipped.
bool TQAVMemoryDataset::CopiesQuietly(const TDataSet& table, const TDataSet& source,
                                      const QVector<QPair<TField*, const TField*>>& pairs)
{
    // The events Append, setting the values, Post and the source's Next fire per record.
    static constexpr DataSetEvent perRecord[] = {
        DataSetEvent::BeforeInsert, DataSetEvent::BeforeScroll, DataSetEvent::OnCalcFields, DataSetEvent::OnNewRecord,
        DataSetEvent::AfterInsert,  DataSetEvent::AfterScroll,  DataSetEvent::BeforePost,   DataSetEvent::AfterPost};
    for (DataSetEvent e : perRecord)
        if (!EventIsQuiet(e))
            return false;
    if (source.HasEvent(DataSetEvent::BeforeScroll) || source.HasEvent(DataSetEvent::AfterScroll))
        return false;
    for (const auto& [to, from] : pairs)
        if (to->OnValidate || to->OnChange)
            return false;
    return table.ControlsDisabled();
}

// Without SQL this acts as a plain table. With SQL, activation opens the source query, builds the
// fields if no XML describes them, copies the rows, and closes the source again. AfterOpen fires
// once the table is filled.
void TQAVMemoryDataset::SetActive(bool on)
{
    TTranslateQuery* src = FSource.get();
    if (src->SQL().Text().trimmed().isEmpty()) {
        TQAVDataset::SetActive(on);
        return;
    }
    TMemTable* t = LiveTable();
    if (!on) {
        SetDataSetActive(src, false);
        t->Close();
        return;
    }
    if (t->Active())
        return;
    SetDataSetActive(src, true);
    struct CloseSource {
        TTranslateQuery* q;
        ~CloseSource()
        {
            // This destructor also runs while an exception is passing through, and one leaving a
            // destructor would end the program, so a failing Close is swallowed.
            try {
                q->Close();
            } catch (...) {
            }
        }
    } closeSource{src};
    // Fields described by XML are kept. Otherwise everything except field 0 is dropped and rebuilt
    // from the query's result, so a changed SQL text gives a changed structure.
    if (FXmlFields.isEmpty()) {
        while (t->FieldCount() > 1)
            t->RemoveField(t->Fields(t->FieldCount() - 1));
        const QVector<TFieldDef> defs = src->FieldDefs();
        for (const TFieldDef& d : defs) {
            int type = d.DataType;
            if (type == ftWideString || type == ftBCD)
                type = ftString;
            // The column name also becomes the object name below, so a result column such as
            // "Order No" stops the activation here and needs an alias.
            if (!ValidComponentName(d.Name))
                throw DbError(QStringLiteral("'%1' is not a valid component name").arg(d.Name));
            TField* f = t->AddField(d.Name, type == ftAutoInc ? ftInteger : type, d.Size);
            f->setObjectName(d.Name);
        }
    }
    const QString savedAfterOpen = AfterOpen;
    // With the name cleared, the hook finds nothing to run when the table opens empty. The handler
    // is fired by hand at the end, when the rows are there.
    AfterOpen.clear();
    // Has to come before the call to CopiesQuietly, which demands disabled controls; otherwise the
    // copy would go record by record.
    t->DisableControls();
    try {
        t->Open();
        QVector<QPair<TField*, const TField*>> pairs;
        // Starts after field 0 and takes data fields that have a column of the same name in the
        // query. A field without a match is left out of the copy.
        for (int i = 1; i < t->FieldCount(); ++i) {
            TField* tf = t->Fields(i);
            if (tf->FieldKind() != fkData)
                continue;
            if (TField* qf = src->FindField(tf->FieldName()))
                pairs.push_back({tf, qf});
        }
        if (CopiesQuietly(*t, *src, pairs)) {
            // Nothing would run for the records one by one: they go in as one change.
            t->TakeRecordsFrom(*src, pairs);
        } else {
            // The vector is sized once and refilled for each record, and the values go in together
            // through SetFieldValues.
            QVector<QPair<TField*, QVariant>> values(pairs.size());
            while (!src->Eof()) {
                t->Append();
                for (int k = 0; k < pairs.size(); ++k)
                    values[k] = {pairs[k].first, pairs[k].second->Value()};
                t->SetFieldValues(values);
                t->Post();
                src->Next();
            }
        }
        t->First();
    } catch (...) {
        // A copy that fails part-way leaves no half-filled table behind.
        AfterOpen = savedAfterOpen;
        try {
            // A record still being inserted or edited is cancelled before the close, so that the
            // half-copied row is not left pending.
            if (t->State() == dsInsert || t->State() == dsEdit)
                t->Cancel();
            t->Close();
        } catch (...) {
        }
        t->EnableControls();
        throw;
    }
    t->EnableControls();
    // Restored before the event is fired, since FireDataSetEvent reads the name again and would
    // find it empty.
    AfterOpen = savedAfterOpen;
    FireDataSetEvent(DataSetEvent::AfterOpen);
}

// Writes the structure as one group per field, a bar followed by type number, quoted name and
// size. A field of type 3 named CODE with size 20 gives |3,"CODE",20, and a size of 0 is left out.
// SetShortDesc reads this form back.
QString TQAVMemoryDataset::GetShortDesc()
{
    TMemTable* t = Table();
    if (!t)
        return QString();
    QString out;
    for (TField* f : t->FieldList()) {
        out += QLatin1Char('|') + QString::number(f->DataType()) + QStringLiteral(",\"") + f->FieldName() + QLatin1Char('"');
        if (f->Size() > 0)
            out += QLatin1Char(',') + QString::number(f->Size());
    }
    return out;
}

// Replaces the whole structure with the one described. An empty text leaves the table without
// fields.
void TQAVMemoryDataset::SetShortDesc(const QString& text)
{
    TMemTable* t = LiveTable();
    ControlsOff off(t);
    t->ClearFields();
    t->ClearFieldDefs();
    if (text.isEmpty())
        return;
    // The leading bar is optional in the input but the loop below expects it. The copy in s must
    // stay unchanged while p points into it.
    QString s = text.startsWith(QLatin1Char('|')) ? text : QLatin1Char('|') + text;
    const QChar* p = s.constData();
    SkipBlanks(p);
    auto readIdent = [&p]() {
        QString w;
        while (!p->isNull() && IsIdentChar(*p))
            w += *p++;
        return w;
    };
    auto toInt = [](const QString& w, int def) {
        bool ok = false;
        const int n = w.toInt(&ok);
        return ok ? n : def;
    };
    while (*p == QLatin1Char('|')) {
        ++p;
        if (p->isNull())
            break;
        SkipBlanks(p);
        // A type that is not a number is read as ftString, whereas a number outside the known
        // range becomes ftUnknown further down.
        int type = toInt(readIdent(), ftString);
        if (!p->isNull())
            ++p; // the comma
        const QString name = ReadWord(p);
        SkipBlanks(p);
        // Marks a missing or unreadable size, which becomes 0 when the field is added: 3,"CODE"
        // gives type 3, size 0.
        int size = -1;
        if (*p == QLatin1Char(',')) {
            ++p;
            SkipBlanks(p);
            size = toInt(readIdent(), -1);
        }
        if (type < 0 || type >= kFieldTypeCount)
            type = ftUnknown;
        // An ftAutoInc field is added as an integer and gets its real type right afterwards, so
        // GetShortDesc can report the type that was asked for.
        TField* f = t->AddField(name, type == ftAutoInc ? ftInteger : type, size != -1 ? size : 0);
        if (type == ftAutoInc)
            f->setDataType(ftAutoInc);
    }
}

int TQAVMemoryDataset::GetCurRec()
{
    TMemTable* t = Table();
    return t ? t->CurrentRecordIndex() : -1;
}

void TQAVMemoryDataset::SetCurRec(int n) { LiveTable()->SetCurrentRecordIndex(n); }

QString TQAVMemoryDataset::GetSortedField()
{
    TMemTable* t = Table();
    return t ? t->SortedField() : QString();
}

void TQAVMemoryDataset::SetSortedField(const QString& name) { LiveTable()->SetSortedField(name); }

QString TQAVMemoryDataset::TextFileName(TObjectList* args) const
{
    return args && !args->empty() ? ArgValue(args, 0).toString() : QString();
}

// An empty name falls back to one built from the component name, such as ExportFromOrders.txt for
// Orders. Saving and loading share this, so both without an argument use the same file.
QString TQAVMemoryDataset::TextFilePath(const QString& fileName) const
{
    return mapPath(fileName.isEmpty() ? QStringLiteral("ExportFrom") + GetName() + QStringLiteral(".txt") : fileName);
}

// Writes a header line of field names and then one tab-separated line per record, as UTF-8. A
// closed table returns before the file is opened, so an existing file is not emptied.
void TQAVMemoryDataset::SaveToTextFile(const QString& fileName)
{
    TMemTable* t = LiveTable();
    if (!t->Active())
        return;
    QList<TField*> fields;
    for (TField* f : t->FieldList())
        if (Exported(f))
            fields << f;
    const QString path = TextFilePath(fileName);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw DbError(QStringLiteral("Cannot create file \"%1\". %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    ControlsOff off(t);
    // The walk through the records moves the cursor, so the position is remembered here and
    // restored if the bookmark is still valid.
    const TBookmark mark = t->GetBookmark();
    QStringList names;
    for (TField* f : fields)
        names << TextFileValue(f->FieldName());
    QString out = names.join(QLatin1Char('\t')) + QStringLiteral("\r\n");
    t->First();
    while (!t->Eof()) {
        QStringList values;
        for (TField* f : fields)
            values << TextFileValue(f->Text());
        out += values.join(QLatin1Char('\t')) + QStringLiteral("\r\n");
        t->Next();
    }
    if (mark && t->BookmarkValid(mark))
        t->GotoBookmark(mark);
    if (file.write(out.toUtf8()) < 0)
        throw DbError(QStringLiteral("Cannot write file \"%1\". %2").arg(QDir::toNativeSeparators(path), file.errorString()));
}

// Replaces the table's rows with those of a file in the form SaveToTextFile writes, matching
// columns by the names in the first line. A file that cannot be opened, or is empty, leaves the
// present rows alone, because the table is cleared after those checks.
void TQAVMemoryDataset::LoadFromTextFile(const QString& fileName)
{
    TMemTable* t = LiveTable();
    const QString path = TextFilePath(fileName);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw DbError(QStringLiteral("Cannot open file \"%1\". %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    const QString text = QString::fromUtf8(file.readAll());
    if (text.isEmpty())
        return;
    QStringList lines = text.split(QStringLiteral("\n"));
    // Lines may end in CR LF or LF alone. "A\r\nB\r\n" splits into "A\r", "B\r" and "", which
    // become "A" and "B" once the CR and the one empty last part are removed.
    for (QString& l : lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    ControlsOff off(t);
    // Closing and reopening is what discards the old rows, as in Clear.
    t->Close();
    t->Open();
    QVector<TField*> columns;
    if (!lines.isEmpty())
        for (const QString& name : lines.first().split(QLatin1Char('\t'))) {
            TField* f = t->FindField(name);
            // An unknown or unexported column keeps a null entry, so the values after it still
            // line up with their own fields.
            columns << (f && Exported(f) ? f : nullptr);
        }
    for (int i = 1; i < lines.size(); ++i) {
        t->Append();
        const QStringList values = lines[i].split(QLatin1Char('\t'));
        try {
            for (int k = 0; k < values.size() && k < columns.size(); ++k)
                if (columns[k] && !values[k].isEmpty())
                    columns[k]->SetText(values[k]);
            t->Post();
        } catch (const std::exception& e) {
            t->Cancel();
            throw DbError(QStringLiteral("%1 (line %2)").arg(QString::fromUtf8(e.what())).arg(i + 1));
        }
    }
    t->First();
}

// Leaves the table open and empty, even if it was closed before.
void TQAVMemoryDataset::Clear()
{
    TMemTable* t = LiveTable();
    ControlsOff off(t);
    t->Close();
    t->Open();
}

// Names and values are paired by position, and the surplus of the longer list is ignored. The
// table must already be open, as nothing here opens it.
void TQAVMemoryDataset::AppendRow(const QStringList& fieldNames, const std::vector<ScriptValue>& values)
{
    TMemTable* t = LiveTable();
    t->Append();
    try {
        for (int i = 0; i < fieldNames.size() && i < int(values.size()); ++i)
            t->FieldByName(fieldNames[i])->SetAsVariant(ToFieldVariant(values[std::size_t(i)]));
        t->Post();
    } catch (...) {
        // The unfinished record is dropped before the error goes on, so the table does not stay in
        // insert state for the next caller.
        t->Cancel();
        throw;
    }
}

// The text file commands are recognised before the query and dataset words, and so also before
// fields of the same name.
TQAVObject* TQAVMemoryDataset::GetMember(const QString& path, TObjectList* args)
{
    QString first, rest;
    SplitDottedName(path, rest, first);
    if (first == QLatin1String("SAVETOTEXTFILE")) {
        SaveToTextFile(TextFileName(args));
        return nullptr;
    }
    if (first == QLatin1String("LOADFROMTEXTFILE")) {
        LoadFromTextFile(TextFileName(args));
        return nullptr;
    }
    if (first == QLatin1String("MOVECURRECORDTO"))
        return nullptr;
    return TQAVQueryDataset::GetMember(path, args);
}

// ================================================================ factory

void RegisterDatasetComponentTypes()
{
    RegisterComponentType(100, [](TTemplateForm&, QObject* owner) -> TQAVComponent* {
        TTranslateQuery* q = CreateTranslateQuery(owner);
        // The same object serves as wrapped dataset and as statement query, so opening it and
        // running ExecSQL work on one SQL text.
        return new TQAVQueryDataset(q, q);
    });
    // The table is the wrapped component here; the wrapper creates its source query itself,
    // without an owner.
    RegisterComponentType(101, [](TTemplateForm&, QObject* owner) -> TQAVComponent* {
        return new TQAVMemoryDataset(new TMemTable(owner));
    });
}

} // namespace qav
