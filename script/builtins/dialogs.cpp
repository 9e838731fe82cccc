/*
 * Shows message boxes through a replaceable service and translates the script's names for box
 * flags, results and colours to and from numbers. A flag name becomes a number, the service behind
 * dialogService() shows the box and returns a result code, and MessageBoxResultName turns that
 * code back into a name. The installed service and the title are kept in function-local statics
 * without a lock. With no service installed, a Qt message box is used.
 */
#include "script/builtins/dialogs.h"

#include "core/formatsettings.h"

#include <QApplication>
#include <QMessageBox>

#include <iterator>

namespace qav {

namespace {

struct NameCode {
    const char* name;
    int code;
};

// The low four bits choose the buttons and the bits of 0x70 the icon, so one of each can be added:
// MB_YESNO and MB_ICONQUESTION make 4 + 32 = 36, which MessageBox splits again with its two masks.
const NameCode kFlagNames[] = {
    {"MB_OK", 0},           {"MB_OKCANCEL", 1},      {"MB_ABORTRETRYIGNORE", 2},
    {"MB_YESNOCANCEL", 3},  {"MB_YESNO", 4},         {"MB_RETRYCANCEL", 5},
    {"MB_ICONSTOP", 16},    {"MB_ICONQUESTION", 32}, {"MB_ICONEXCLAMATION", 48},
    {"MB_ICONINFORMATION", 64},
};

// The position gives the code, counted from 1, so the order must match the codes MessageBox
// returns: IDYES is sixth and has code 6.
const char* const kResultNames[] = {"IDOK", "IDCANCEL", "IDABORT", "IDRETRY", "IDIGNORE", "IDYES", "IDNO"};

// A top byte of FF marks a system colour, with its index in the low bits: clWindow is 0xFF000005.
// As an int such a value is negative.
constexpr int kSystemColor = int(0xFF000000u);

// Plain colours hold red in the lowest byte and blue in the third, the reverse of QRgb: clRed is
// 0x0000FF. Swap the two before handing a value to QColor.
const NameCode kColorNames[] = {
    {"clBlack", 0x000000},       {"clMaroon", 0x000080},      {"clGreen", 0x008000},
    {"clOlive", 0x008080},       {"clNavy", 0x800000},        {"clPurple", 0x800080},
    {"clTeal", 0x808000},        {"clGray", 0x808080},        {"clSilver", 0xC0C0C0},
    {"clRed", 0x0000FF},         {"clLime", 0x00FF00},        {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},        {"clFuchsia", 0xFF00FF},     {"clAqua", 0xFFFF00},
    {"clWhite", 0xFFFFFF},       {"clMoneyGreen", 0xC0DCC0},  {"clSkyBlue", 0xF0CAA6},
    {"clCream", 0xF0FBFF},       {"clMedGray", 0xA4A0A0},
    {"clScrollBar", kSystemColor | 0},          {"clBackground", kSystemColor | 1},
    {"clActiveCaption", kSystemColor | 2},      {"clInactiveCaption", kSystemColor | 3},
    {"clMenu", kSystemColor | 4},               {"clWindow", kSystemColor | 5},
    {"clWindowFrame", kSystemColor | 6},        {"clMenuText", kSystemColor | 7},
    {"clWindowText", kSystemColor | 8},         {"clCaptionText", kSystemColor | 9},
    {"clActiveBorder", kSystemColor | 10},      {"clInactiveBorder", kSystemColor | 11},
    {"clAppWorkSpace", kSystemColor | 12},      {"clHighlight", kSystemColor | 13},
    {"clHighlightText", kSystemColor | 14},     {"clBtnFace", kSystemColor | 15},
    {"clBtnShadow", kSystemColor | 16},         {"clGrayText", kSystemColor | 17},
    {"clBtnText", kSystemColor | 18},           {"clInactiveCaptionText", kSystemColor | 19},
    {"clBtnHighlight", kSystemColor | 20},      {"cl3DDkShadow", kSystemColor | 21},
    {"cl3DLight", kSystemColor | 22},           {"clInfoText", kSystemColor | 23},
    {"clInfoBk", kSystemColor | 24},            {"clHotLight", kSystemColor | 26},
    {"clGradientActiveCaption", kSystemColor | 27}, {"clGradientInactiveCaption", kSystemColor | 28},
    {"clMenuHighlight", kSystemColor | 29},     {"clMenuBar", kSystemColor | 30},
    {"clNone", 0x1FFFFFFF},      {"clDefault", 0x20000000},
};

class DefaultDialogs : public DialogService {
public:
    int MessageBox(const QString& text, const QString& caption, int flags) override
    {
        // The cast gives null without an application object as well as for one without widgets,
        // and QMessageBox needs a QApplication. Callers must therefore expect 2 even when the
        // flags ask for no Cancel button.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            return 2; // no windows to show it in: as if the box were cancelled
        QMessageBox box;
        box.setWindowTitle(caption);
        box.setText(text);
        switch (flags & 0x70) {
        case 16: box.setIcon(QMessageBox::Critical); break;
        case 32: box.setIcon(QMessageBox::Question); break;
        case 48: box.setIcon(QMessageBox::Warning); break;
        case 64: box.setIcon(QMessageBox::Information); break;
        default: break;
        }
        // Pairs Qt's button with the script's result code. The list built from it serves twice: to
        // set up the box and to translate the button pressed.
        struct Button {
            QMessageBox::StandardButton button;
            int code;
        };
        QList<Button> buttons;
        switch (flags & 0x0F) {
        case 1: buttons = {{QMessageBox::Ok, 1}, {QMessageBox::Cancel, 2}}; break;
        case 2: buttons = {{QMessageBox::Abort, 3}, {QMessageBox::Retry, 4}, {QMessageBox::Ignore, 5}}; break;
        case 3: buttons = {{QMessageBox::Yes, 6}, {QMessageBox::No, 7}, {QMessageBox::Cancel, 2}}; break;
        case 4: buttons = {{QMessageBox::Yes, 6}, {QMessageBox::No, 7}}; break;
        case 5: buttons = {{QMessageBox::Retry, 4}, {QMessageBox::Cancel, 2}}; break;
        // Also taken for the unassigned values 6 to 15, so the list is never empty and first()
        // below is valid.
        default: buttons = {{QMessageBox::Ok, 1}}; break;
        }
        QMessageBox::StandardButtons set;
        for (const Button& b : buttons)
            set |= b.button;
        box.setStandardButtons(set);
        // The first entry of each list is the one Enter presses, so the order within the lists
        // matters.
        box.setDefaultButton(buttons.first().button);
        // exec() returns Qt's own button value, not a script code, hence the lookup.
        const int pressed = box.exec();
        for (const Button& b : buttons)
            if (pressed == b.button)
                return b.code;
        return 2; // closed by the window's close button
    }
};

// Returns a reference to the pointer so that setDialogService can assign through it. Null means
// that the default service is in use.
DialogService*& current()
{
    static DialogService* service = nullptr;
    return service;
}

} // namespace

// Takes a single name, in any case. Unknown names give -1, since 0 is already MB_OK.
int MessageBoxFlagsFromName(const QString& name)
{
    for (const NameCode& f : kFlagNames)
        if (name.compare(QLatin1String(f.name), Qt::CaseInsensitive) == 0)
            return f.code;
    return -1;
}

// Codes outside 1 to 7 give "ERROR".
QString MessageBoxResultName(int code)
{
    if (code >= 1 && code <= int(std::size(kResultNames)))
        return QLatin1String(kResultNames[code - 1]);
    return QStringLiteral("ERROR");
}

// def is returned only for an empty name; a text that is neither a known name nor a number raises
// EConvertError. Numbers may be decimal or hexadecimal: "255", "$FF" and "0xFF" are the same.
int ColorFromName(const QString& name, int def)
{
    if (name.isEmpty())
        return def;
    for (const NameCode& c : kColorNames)
        if (name.compare(QLatin1String(c.name), Qt::CaseInsensitive) == 0)
            return c.code;
    const QString t = name.trimmed();
    bool ok = false;
    qint64 v = 0;
    if (t.startsWith(QLatin1Char('$')))
        v = t.mid(1).toLongLong(&ok, 16);
    else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toLongLong(&ok, 16);
    else
        v = t.toLongLong(&ok, 10);
    // The range spans signed and unsigned 32-bit values, so a system colour can be written either
    // way: $FF000005 is 4278190085 here and becomes -16777211 below, the same int as clWindow.
    if (!ok || v < INT_MIN || v > qint64(UINT_MAX))
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(name));
    return int(quint32(v));
}

// Looks up the service on each call, so a newly installed one takes effect at once. A reference
// kept by a caller would still point to the former one.
DialogService& dialogService()
{
    static DefaultDialogs fallback;
    DialogService* s = current();
    return s ? *s : fallback;
}

// Doesn't take ownership: the service must live for as long as it is installed. The former pointer
// is returned so that the caller can put it back; null restores the default.
DialogService* setDialogService(DialogService* service)
{
    DialogService* old = current();
    current() = service;
    return old;
}

namespace {
QString& boxTitle()
{
    static QString t;
    return t;
}
} // namespace

// An empty title brings back the application's own name in MessageBoxCaption.
void SetMessageBoxTitle(const QString& title)
{
    boxTitle() = title;
}

// The title that was set wins, then the display name of a GUI application, then the plain
// application name. Title "Demo" and caption "Error" give "Demo - Error"; the dash stays even if
// the caption is empty.
QString MessageBoxCaption(const QString& caption)
{
    QString title = QCoreApplication::applicationName();
    if (!boxTitle().isEmpty())
        title = boxTitle();
    else if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        title = app->applicationDisplayName();
    return title + QStringLiteral(" - ") + caption;
}

} // namespace qav
