#pragma once
// The program's version text, shown by the splash, the about box, the status bar and the
// script variable ProgramVersion, and kept as the mark of stored window settings.
#include <QString>

namespace qav {

// The file version followed by ".ADO" and ".Lite"; an empty file version gives ".ADO.Lite".
QString versionTextFrom(const QString& fileVersion);
// The build's version in four numbers ("1.0.0" from CMake becomes "1.0.0.0").
QString fileVersion();
// versionTextFrom(fileVersion()).
const QString& VersionText();
// Whether the programs were built as debug builds (CMake's QAV_DEBUG_BUILD).
bool DebugBuildFlag();

} // namespace qav
