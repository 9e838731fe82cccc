#pragma once
// The program folder, Windows-style paths from scripts and settings, and the per-user
// private temporary directory.
#include <QString>

namespace qav {

// The program folder: $QAV_HOME when set; else the executable's directory when it holds
// iniName (the program's settings file); else $XDG_CONFIG_HOME/qav, created on demand.
// An empty iniName skips the executable check.
QString programFolder(const QString& iniName = QString());

// A file in the program folder.
QString programFile(const QString& name, const QString& iniName = QString());

// Maps a path written for Windows onto this machine: backslashes become slashes,
// ".\" and "..\" at the start are taken from the program folder, and a drive letter
// "X:" maps to $QAV_DRIVE_X when set, else to the root.
QString mapPath(const QString& path, const QString& iniName = QString());

// A private directory (mode 0700, owned by this user) under the system temporary
// directory; created on first use. Empty when it cannot be made safely.
QString privateTempDir();

// Reduces a name that came from outside (an attachment, a configuration name) to a plain
// file name: no directories, no "." or "..", no control characters. Never empty.
QString safeBaseName(const QString& name);

} // namespace qav
