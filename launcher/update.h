#pragma once
// Brings the launcher's folder up to date from the service's update directory: every file
// whose time (to the second) or size differs is copied, through all subfolders; nothing is
// deleted locally.
#include <QString>

#include <functional>

namespace qav::launcher {

class ProgramUpdate {
public:
    using StatusFn = std::function<void(const QString&)>;

    // localRoot is the launcher's folder; every file written lies inside it.
    explicit ProgramUpdate(QString localRoot, StatusFn status = {});

    // source is a directory of this machine (the service's update directory after mapPath);
    // subFolder is relative ("" or ending with "/"). False after the first failed copy;
    // the walk then copies nothing more.
    bool update(const QString& source, const QString& subFolder = QString());
    // One file of source + subFolder, given its time stamp (seconds) and size.
    bool updateFile(const QString& source, const QString& subFolder, const QString& name, qint64 sourceTime,
                    qint64 sourceSize);

    // A name the walk takes: not hidden, no separators or control characters.
    static bool acceptableName(const QString& name);

private:
    void status(const QString& text) const
    {
        if (m_status)
            m_status(text);
    }
    // Copies beside the target and renames over it, so the old file stays whole on failure.
    bool replaceFile(const QString& from, const QString& to);

    QString m_root;
    QString m_canonicalRoot;
    QString m_checkedDir; // the local folder last made and found inside the root
    StatusFn m_status;
};

// The update directory named by the service ("\\server\share\dir\", ".\upd\") as a path here.
QString updateSourcePath(const QString& updateDir);

} // namespace qav::launcher
