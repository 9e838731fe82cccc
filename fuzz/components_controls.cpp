// The standard controls over arbitrary input on the offscreen platform: the first byte picks
// the target. Even: the rest is an edit mask (up to the first newline) and the text typed into
// an edit with that mask; odd: the rest is a parameter text put into the icon combo, the icon
// list and the simple combo, with the empty item toggled around it and values written back.
#include "components/iconcombo.h"
#include "components/stdcontrols.h"

#include <QApplication>
#include <QKeyEvent>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: torn down among the exit handlers, Qt's platform objects crash.
    new QApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if ((data[0] & 1) == 0) {
        const qsizetype nl = text.indexOf(QLatin1Char('\n'));
        const QString mask = nl < 0 ? text : text.left(nl);
        const QString typed = nl < 0 ? QString() : text.mid(nl + 1).left(256);
        qav::TMaskEdit e;
        e.SetEditMask(mask);
        for (QChar c : typed) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(&e, &press);
        }
        (void)e.Text();
        e.SetText(typed);
        (void)e.Text();
        e.SetEditMask(QString());
        (void)e.Text();
        return 0;
    }
    qav::TIconComboBox combo;
    qav::TIconListBox list;
    qav::TSimpleComboBox simple;
    for (qav::TIconItems* it : {static_cast<qav::TIconItems*>(&combo), static_cast<qav::TIconItems*>(&list),
                                static_cast<qav::TIconItems*>(&simple)}) {
        const bool flip = (data[0] & 2) != 0;
        it->SetNoEmptyValue(flip);
        it->SetAsString(text);
        it->SetNoEmptyValue(!flip);
        it->SetValue(text.left(8));
        it->SetDisplayValue(text.right(8));
        it->SetNoEmptyValue(flip);
        (void)it->Value();
        (void)it->DisplayValue();
        (void)it->AsString();
    }
    return 0;
}
