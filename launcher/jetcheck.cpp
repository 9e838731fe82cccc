/*
 * Checks that the SQLite library in this process is recent enough for the data layer, and words
 * the warning when it is not. The reader answers both engine file names from the loaded library
 * itself, versionAtLeast compares the numbers, and jetWarningText turns the outcome into a text,
 * where an empty one means no warning.
 */
#include "launcher/jetcheck.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>
#include <sqlite3.h>

namespace qav::launcher {

namespace {

class SqliteVersionReader : public VersionReader {
public:
    QString systemFolder() const override
    {
        // dladdr maps the address of a SQLite function back to the file that holds it, so the
        // folder is that of the library in use.
        Dl_info info {};
        if (dladdr(reinterpret_cast<void*>(&sqlite3_libversion_number), &info) == 0 || !info.dli_fname)
            return QString();
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
    }
    std::optional<FileVersion> fileVersion(const QString& path) const override
    {
        const QString name = QFileInfo(path).fileName().toLower();
        if (name == QLatin1String("msjet40.dll")) {
            const int v = sqlite3_libversion_number();
            // SQLite packs its version into one integer: 3037002 gives 3, 37 and 2.
            return FileVersion{quint16(v / 1000000), quint16(v / 1000 % 1000), quint16(v % 1000), 0};
        }
        if (name == QLatin1String("msjtes40.dll") && sqlite3_compileoption_used("ENABLE_COLUMN_METADATA"))
            return SqliteMetadataVersion;
        return std::nullopt;
    }
};

} // namespace

std::unique_ptr<VersionReader> sqliteVersionReader() { return std::make_unique<SqliteVersionReader>(); }

bool versionAtLeast(const std::optional<FileVersion>& have, const FileVersion& need)
{
    if (!have)
        return false;
    // The first differing number decides: 3.40.0 beats 3.37.0 at i = 1, whatever follows.
    for (int i = 0; i < 4; ++i)
        if ((*have)[i] != need[i])
            return (*have)[i] > need[i];
    return true;
}

QString jetWarningText(const VersionReader& reader, const QString& downloadAddress)
{
    const QString folder = reader.systemFolder().left(260);
    if (folder.isEmpty())
        return QString();
    const auto version = [&](const char* file) { return reader.fileVersion(QDir(folder).filePath(QLatin1String(file))); };
    if (versionAtLeast(version("msjet40.dll"), OldestSqlite) && versionAtLeast(version("msjtes40.dll"), SqliteMetadataVersion))
        return QString();
    const QString crlf = QStringLiteral("\r\n");
    return QStringLiteral("Внимание!") + crlf
           + QStringLiteral("Для нормальной работы Morvane CRM необходима версия Microsoft Jet не ниже 4.0 SP5.") + crlf
           + QStringLiteral("С текущей версией Microsoft Jet возможно возникновение ошибок.") + crlf
           + QStringLiteral("Скачать необходимую версию Microsoft Jet можно по адресу: ") + downloadAddress + crlf;
}

} // namespace qav::launcher
