#pragma once
// The check of the database engine before a client on the Jet provider starts. The Jet
// provider selects SQLite here: "msjet40.dll" stands for the libsqlite3 the client loads and
// "msjtes40.dll" for its column metadata, which the write-back of edited rows needs.
#include <QString>

#include <array>
#include <memory>
#include <optional>

namespace qav::launcher {

using FileVersion = std::array<quint16, 4>; // major, minor, release, build

// Reads the version of a library file; the system folder is where the libraries are looked
// up, empty when it is not known (then the check passes).
class VersionReader {
public:
    virtual ~VersionReader() = default;
    virtual QString systemFolder() const = 0;
    virtual std::optional<FileVersion> fileVersion(const QString& path) const = 0;
};

// The oldest SQLite the data layer supports (it counts changes with sqlite3_total_changes64).
constexpr FileVersion OldestSqlite = {3, 37, 0, 0};
// Present when the library reports the column metadata; none otherwise.
constexpr FileVersion SqliteMetadataVersion = {1, 0, 0, 0};

// The reader for this machine: the loaded libsqlite3 for both names.
std::unique_ptr<VersionReader> sqliteVersionReader();

// False when the file has no version; otherwise the four numbers compared in order.
bool versionAtLeast(const std::optional<FileVersion>& have, const FileVersion& need);

// The warning text, empty when the installed engine is recent enough. msjtes40.dll is only
// looked at after msjet40.dll passed.
QString jetWarningText(const VersionReader& reader, const QString& downloadAddress);

} // namespace qav::launcher
