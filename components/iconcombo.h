#pragma once
// The selection controls of module forms: items with a visible text, a hidden value and (in
// the icon variants) an icon of the icon library, filled from a lookup dataset or from a
// parameter text of value=text pairs. An optional empty first item stands for no value.
#include "core/db/dataset.h"

#include <QComboBox>
#include <QListWidget>
#include <QMetaObject>
#include <QPointer>

namespace qav {



// The item logic the three controls share; the controls give it their item store.
class TIconItems {
public:
    virtual ~TIconItems();

    QString Value() const;
    void SetValue(const QString& v);
    virtual QString DisplayValue() const;
    void SetDisplayValue(const QString& v);
    QString AsString() const;
    void SetAsString(const QString& text);
    bool NoEmptyValue() const { return FNoEmptyValue; }
    void SetNoEmptyValue(bool v);
    bool Filled() const { return FFilled; }

    QString LookupId, LookupField, LookupIconField;

    // Icon controls only: the lookup dataset's source (each control connects beside others).
    TDataSource* LookupSource() const;
    void SetLookupSource(TDataSource* source);
    // Reads the lookup dataset's records into the items (when not filled and it has a dataset).
    void Fill();

protected:
    explicit TIconItems(bool noEmptyValue) : FNoEmptyValue(noEmptyValue) {}
    virtual QObject* Self() = 0;
    virtual int ItemCount() const = 0;
    virtual QString ItemText(int i) const = 0;
    virtual QString ItemValue(int i) const = 0;
    virtual void InsertItem(int i, const QString& text, const QString& value, const QString& icon) = 0;
    virtual void RemoveItem(int i) = 0;
    virtual void ClearItems() = 0;
    virtual int CurrentIndex() const = 0;
    virtual void SetCurrentIndex(int i) = 0;
    virtual bool HasIcons() const { return true; }
    // The simple combo: a value not in the list appends an item, texts go to the edit field.
    virtual void ValueNotFound(const QString& v);
    virtual void DisplayNotFound(const QString& v);
    int FindValue(const QString& v) const;
    int FindText(const QString& t) const;
    void StateChanged();
    bool FFilled = false;
    bool FNoEmptyValue;

private:
    QPointer<TDataSource> FSource;
    QMetaObject::Connection FStateLink;
};

#define QAV_ICON_ITEMS_PROPERTIES                                                              \
    Q_PROPERTY(QString Value READ Value WRITE SetValue)                                         \
    Q_PROPERTY(QString DisplayValue READ DisplayValue WRITE SetDisplayValue)                    \
    Q_PROPERTY(QString AsString READ AsString WRITE SetAsString)                                \
    Q_PROPERTY(QString LookupId MEMBER LookupId)                                                \
    Q_PROPERTY(QString LookupField MEMBER LookupField)                                          \
    Q_PROPERTY(QString LookupIconField MEMBER LookupIconField)                                  \
    Q_PROPERTY(bool NoEmptyValue READ NoEmptyValue WRITE SetNoEmptyValue)                       \
    Q_PROPERTY(int ItemHeight READ ItemHeight WRITE SetItemHeight)                              \
    Q_PROPERTY(int Style READ Style WRITE SetStyle)

// The item store of the two combo boxes: items with their values in the user role.
class TComboItems : public QComboBox, public TIconItems {
public:
    TComboItems(QWidget* parent, bool noEmptyValue) : QComboBox(parent), TIconItems(noEmptyValue) {}
protected:
    QObject* Self() override { return this; }
    int ItemCount() const override { return count(); }
    QString ItemText(int i) const override { return itemText(i); }
    QString ItemValue(int i) const override { return itemData(i).toString(); }
    void RemoveItem(int i) override { removeItem(i); }
    void ClearItems() override { clear(); }
    int CurrentIndex() const override { return currentIndex(); }
    void SetCurrentIndex(int i) override { setCurrentIndex(i); }
};

// A combo box whose items carry an icon and a value.
class TIconComboBox : public TComboItems {
    Q_OBJECT
    QAV_ICON_ITEMS_PROPERTIES
    Q_PROPERTY(QObject* LookupSource READ LookupSourceObject)
public:
    explicit TIconComboBox(QWidget* parent = nullptr);
    QObject* LookupSourceObject() const;
    int ItemHeight() const { return FItemHeight; }
    void SetItemHeight(int h);
    int Style() const { return FStyle; }
    void SetStyle(int s) { FStyle = s; }
Q_SIGNALS:
    void Changed();
protected:
    void InsertItem(int i, const QString& text, const QString& value, const QString& icon) override;
private:
    int FItemHeight = 16;
    int FStyle = 0;
};

// A list box whose items carry an icon and a value (no empty item by default).
class TIconListBox : public QListWidget, public TIconItems {
    Q_OBJECT
    QAV_ICON_ITEMS_PROPERTIES
    Q_PROPERTY(QObject* LookupSource READ LookupSourceObject)
public:
    explicit TIconListBox(QWidget* parent = nullptr);
    QObject* LookupSourceObject() const;
    int ItemHeight() const { return FItemHeight; }
    void SetItemHeight(int h) { FItemHeight = h > 0 ? h : FItemHeight; }
    int Style() const { return FStyle; }
    void SetStyle(int s) { FStyle = s; }
Q_SIGNALS:
    void Changed();
protected:
    QObject* Self() override { return this; }
    int ItemCount() const override { return count(); }
    QString ItemText(int i) const override { return item(i)->text(); }
    QString ItemValue(int i) const override { return item(i)->data(Qt::UserRole).toString(); }
    void InsertItem(int i, const QString& text, const QString& value, const QString& icon) override;
    void RemoveItem(int i) override { delete takeItem(i); }
    void ClearItems() override { clear(); }
    int CurrentIndex() const override { return currentRow(); }
    void SetCurrentIndex(int i) override { setCurrentRow(i); }
private:
    int FItemHeight = 16;
    int FStyle = 0;
};

// An editable combo box with its own value list; no lookup source and no icons.
class TSimpleComboBox : public TComboItems {
    Q_OBJECT
    QAV_ICON_ITEMS_PROPERTIES
public:
    explicit TSimpleComboBox(QWidget* parent = nullptr);
    int ItemHeight() const { return FItemHeight; }
    void SetItemHeight(int h) { FItemHeight = h > 0 ? h : FItemHeight; }
    int Style() const { return FStyle; }
    void SetStyle(int s) { FStyle = s; }
    QString DisplayValue() const override { return currentText(); }
Q_SIGNALS:
    void Changed();
protected:
    void InsertItem(int i, const QString& text, const QString& value, const QString&) override { insertItem(i, text, value); }
    bool HasIcons() const override { return false; }
    void ValueNotFound(const QString& v) override;
    void DisplayNotFound(const QString& v) override;
private:
    int FItemHeight = 16;
    int FStyle = 0;
};

#undef QAV_ICON_ITEMS_PROPERTIES

// The item role holding an item's icon index in the icon library (-1 none).
inline constexpr int kIconIndexRole = Qt::UserRole + 1;

} // namespace qav
