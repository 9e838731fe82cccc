/*
 * Keeps a list of texts with hidden values, filled either from a pair text or from a lookup
 * dataset, and maps between the selection and its value. The shared logic reaches the items only
 * through virtual store methods that each control supplies. A lookup source drives it by state:
 * browsing fills the list once, closing empties it. FFilled ties this together, since values are
 * neither searched nor reported until it is set.
 */
#include "components/iconcombo.h"

#include "core/db/dataset.h"
#include "core/textutils.h"
#include "script/mainwindow.h"

#include <QLineEdit>

namespace qav {

namespace {
const QChar kPairMark(127);
}

// TIconItems is the later base of each control, so this runs while the QObject part still exists.
// Without the disconnect, the lambda could be called on a destroyed TIconItems.
TIconItems::~TIconItems()
{
    // Only this control's own link goes: other controls on the same source keep theirs.
    QObject::disconnect(FStateLink);
}

TDataSource* TIconItems::LookupSource() const { return FSource.data(); }

int TIconItems::FindValue(const QString& v) const
{
    // The first match wins and case is ignored, so with values "a" and "A" the lower index is
    // returned. An empty string finds the empty item.
    for (int i = 0; i < ItemCount(); ++i)
        if (ItemValue(i).compare(v, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

int TIconItems::FindText(const QString& t) const
{
    for (int i = 0; i < ItemCount(); ++i)
        if (ItemText(i).compare(t, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QString TIconItems::Value() const
{
    const int i = CurrentIndex();
    return FFilled && i >= 0 && i < ItemCount() ? ItemValue(i) : QString();
}

void TIconItems::SetValue(const QString& v)
{
    const int i = FFilled ? FindValue(v) : -1;
    if (i >= 0)
        SetCurrentIndex(i);
    else
        ValueNotFound(v);
}

// An unknown value selects the first item, which is the empty one if the list has it. Before
// filling, the request is dropped.
void TIconItems::ValueNotFound(const QString&)
{
    if (FFilled && ItemCount() > 0)
        SetCurrentIndex(0);
}

QString TIconItems::DisplayValue() const
{
    const int i = CurrentIndex();
    return i >= 0 && i < ItemCount() ? ItemText(i) : QString();
}

void TIconItems::SetDisplayValue(const QString& v)
{
    const int i = FFilled ? FindText(v) : -1;
    if (i >= 0)
        SetCurrentIndex(i);
    else
        DisplayNotFound(v);
}

void TIconItems::DisplayNotFound(const QString&)
{
    if (FFilled && ItemCount() > 0)
        SetCurrentIndex(0);
}

QString TIconItems::AsString() const
{
    QString s;
    for (int i = 0; i < ItemCount(); ++i)
        s += kPairMark + ItemValue(i) + QLatin1Char('=') + ItemText(i);
    return s;
}

void TIconItems::SetAsString(const QString& text)
{
    ClearItems();
    if (!FNoEmptyValue) {
        InsertItem(0, QString(), QString(), QString());
        SetCurrentIndex(0);
    }
    QList<ParamPair> pairs;
    ParseParamList(pairs, text, true);
    // The pair's name becomes the hidden value and its value the visible text: 1=Red shows Red and
    // yields 1.
    for (const ParamPair& p : pairs)
        InsertItem(ItemCount(), p.value, p.name, QString());
    if (ItemCount() > 0)
        SetCurrentIndex(0);
    FFilled = true;
}

void TIconItems::SetNoEmptyValue(bool v)
{
    if (v == FNoEmptyValue)
        return;
    FNoEmptyValue = v;
    if (!FFilled)
        return;
    // Read before the list changes, because inserting or removing can move the selection. Removal
    // turns 3 into 2 and keeps 0 at 0; insertion turns 1 into 2 and -1 into 0.
    const int cur = CurrentIndex();
    if (v) {
        if (ItemCount() > 0) {
            RemoveItem(0);
            if (ItemCount() > 0)
                SetCurrentIndex(std::max(0, cur - 1));
        }
    } else {
        InsertItem(0, QString(), QString(), QString());
        SetCurrentIndex(cur < 0 ? 0 : cur + 1);
    }
}

void TIconItems::SetLookupSource(TDataSource* source)
{
    QObject::disconnect(FStateLink);
    FStateLink = {};
    FSource = source;
    if (!source)
        return;
    FStateLink = QObject::connect(source, &TDataSource::StateChange, Self(), [this] { StateChanged(); });
    // Reset before the call below, so that a source already in browse state fills the list at
    // once.
    FFilled = false;
    StateChanged();
}

void TIconItems::StateChanged()
{
    if (!FSource)
        return;
    // Edit and insert states change nothing, and the return to browse finds FFilled set, so
    // posting a record doesn't reload the items.
    const TDataSetState st = FSource->State();
    if (st == dsInactive) {
        if (FFilled) {
            ClearItems();
            FFilled = false;
        }
    } else if (st == dsBrowse && !FFilled) {
        Fill();
    }
}

void TIconItems::Fill()
{
    TDataSet* ds = FSource ? FSource->DataSet() : nullptr;
    if (FFilled || !ds)
        return;
    ClearItems();
    if (!FNoEmptyValue) {
        InsertItem(0, QString(), QString(), QString());
        SetCurrentIndex(0);
    }
    // Filled first: opening the dataset reports its new state back here.
    FFilled = true;
    if (ds->Active())
        ds->First();
    else
        ds->Open();
    // Looked up only once the dataset is open. LookupId and LookupField must name existing fields;
    // just the icon field may be left empty. The loop leaves the dataset at its end.
    TField* idField = ds->FieldByName(LookupId);
    TField* textField = ds->FieldByName(LookupField);
    TField* iconField = LookupIconField.isEmpty() ? nullptr : ds->FieldByName(LookupIconField);
    while (!ds->Eof()) {
        InsertItem(ItemCount(), textField->AsString(), idField->AsString(), iconField ? iconField->AsString() : QString());
        ds->Next();
    }
    if (ItemCount() > 0)
        SetCurrentIndex(0);
}

// ---- the controls ----

namespace {
// The icon of that name and its index in the icon library (-1 and no icon when unknown).
QIcon iconOf(const QString& name, int& index)
{
    IIconLibrary* lib = name.isEmpty() ? nullptr : CurrentIconLibrary();
    index = lib ? lib->IndexOf(name) : -1;
    if (index < 0)
        return QIcon();
    const QPixmap pm = lib->IconBitmap(name);
    return pm.isNull() ? QIcon() : QIcon(pm);
}
} // namespace

TIconComboBox::TIconComboBox(QWidget* parent) : TComboItems(parent, false)
{
    setEditable(false);
    connect(this, &QComboBox::currentIndexChanged, this, &TIconComboBox::Changed);
}

QObject* TIconComboBox::LookupSourceObject() const { return LookupSource(); }

void TIconComboBox::SetItemHeight(int h)
{
    if (h > 0) {
        FItemHeight = h;
        setIconSize(QSize(h, h));
    }
}

void TIconComboBox::InsertItem(int i, const QString& text, const QString& value, const QString& icon)
{
    int index = -1;
    insertItem(i, iconOf(icon, index), text, value);
    setItemData(i, index, kIconIndexRole);
}

TIconListBox::TIconListBox(QWidget* parent) : QListWidget(parent), TIconItems(true)
{
    connect(this, &QListWidget::currentRowChanged, this, &TIconListBox::Changed);
}

QObject* TIconListBox::LookupSourceObject() const { return LookupSource(); }

void TIconListBox::InsertItem(int i, const QString& text, const QString& value, const QString& icon)
{
    int index = -1;
    // Both roles are set before insertion, so the item is complete when the list takes ownership
    // of it.
    auto* it = new QListWidgetItem(iconOf(icon, index), text);
    it->setData(Qt::UserRole, value);
    it->setData(kIconIndexRole, index);
    insertItem(i, it);
}

TSimpleComboBox::TSimpleComboBox(QWidget* parent) : TComboItems(parent, false)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    connect(this, &QComboBox::currentIndexChanged, this, &TSimpleComboBox::Changed);
    connect(this, &QComboBox::editTextChanged, this, &TSimpleComboBox::Changed);
}

void TSimpleComboBox::ValueNotFound(const QString& v)
{
    // Taken before addItem, which can change the edit text of an empty list. Typed text Blue with
    // value 7 becomes the item Blue/7, and FFilled must be set for Value to return 7.
    const QString text = currentText();
    FFilled = true;
    addItem(text, v);
    setCurrentIndex(count() - 1);
}

void TSimpleComboBox::DisplayNotFound(const QString& v)
{
    // Clearing the index also clears the edit text, so the text has to be set afterwards.
    setCurrentIndex(-1);
    setEditText(v);
}

} // namespace qav
