#pragma once
// The file routines behind the script's file built-ins. Names are written as on Windows
// (backslashes, ".\" for the program folder, drive letters) and mapped with mapPath; other
// relative names count from the current directory.
#include <QString>

namespace qav {

// The size in bytes; -1 when the file does not exist or is a directory. 64-bit, so that
// files beyond 2 GB keep their size.
qint64 FileSize(const QString& name);
// The modification date and time as a date-time value; 0 when there is no such file.
double FileDate(const QString& name);
// True for an existing file (not a directory).
bool FileExist(const QString& name);
// The private temporary directory with a trailing separator; empty when it cannot be made.
QString TempDir();

// Deletes every file (not directories) that the name or mask (* and ? in the last part,
// matched without regard to case, "*.*" meaning every file) names; stops at the first file
// that cannot be deleted and answers false with the reason in error.
bool FileDelete(const QString& mask, QString* error = nullptr);

// Copies source over destination. The copy is written beside the destination first and
// takes the destination's name only once it is complete, so a failed copy never costs the
// old destination. clear: the files matching destination (as FileDelete) go as well, but
// only after the copy succeeded. Answers false with the reason in error.
bool FileCopy(const QString& source, const QString& destination, bool clear,
              QString* error = nullptr);

// Moves source to destination, replacing it: a rename, or across file systems a copy as
// FileCopy does followed by deleting the source, which stays when the copy failed.
// clear as for FileCopy.
bool FileRename(const QString& source, const QString& destination, bool clear,
                QString* error = nullptr);

} // namespace qav
