#pragma once
// Message boxes of the script built-ins, the names scripts give their flags and answers,
// and the colour names of the control defaults.
#include <QString>

namespace qav {

// MB_OK 0 ... MB_ICONINFORMATION 64 (any case); any other name -1.
int MessageBoxFlagsFromName(const QString& name);
// 1 IDOK ... 7 IDNO; any other code "ERROR".
QString MessageBoxResultName(int code);

// A colour constant name (clRed, clBtnFace, clNone, ... any case) or a number (decimal or
// "$" hexadecimal) as the colour value the controls' settings use (0x00BBGGRR, system colours
// with the high byte 0xFF); def when name is empty. Raises EConvertError for anything else.
int ColorFromName(const QString& name, int def);

// Where message boxes go. The application's default shows a QMessageBox; tests put their
// own in its place.
class DialogService {
public:
    virtual ~DialogService() = default;
    // flags: the MB_ buttons value ORed with an MB_ICON value. Answers the button's code
    // (1 IDOK, 2 IDCANCEL, 3 IDABORT, 4 IDRETRY, 5 IDIGNORE, 6 IDYES, 7 IDNO).
    virtual int MessageBox(const QString& text, const QString& caption, int flags) = 0;
};

DialogService& dialogService();
// Replaces the service (nullptr: the default again); answers the previous one, not owned.
DialogService* setDialogService(DialogService* service);

// The caption of a script's message box: the application title, " - " and the caption.
QString MessageBoxCaption(const QString& caption);
// The application title message boxes use in place of the display name (the client clears
// the display name so that window managers show its window captions unchanged).
void SetMessageBoxTitle(const QString& title);

} // namespace qav
