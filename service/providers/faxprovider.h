#pragma once
// Faxes: routed rows whose DATA is a TIFF page file go out through the fax server object
// ("FaxServer.FaxServer", the spool backend here); TIFF files dropped into FaxFolder come in
// as IN rows of act type FAX, announced and then removed from the folder.
#include "service/providers/provider.h"
#include "service/providers/spbase.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace qav {

// A folder of the settings as the fax provider keeps it: a trailing "\" unless it ends with
// ":" or "\", a single letter as that drive's root; empty stays empty. Then mapped onto this
// machine (absolute, "/"-separated, ending with "/").
QString normalizeFaxFolder(const QString& folder);

class FaxProvider : public ServiceProvider {
public:
    explicit FaxProvider(const QString& settingsFile);
    ~FaxProvider() override;

    void setActive(bool on) override;
    bool active() const override { return m_base != nullptr; }
    SPBase* base() { return m_base.get(); }

    // Seam for tests: deletes a stored file (root ignores permissions).
    std::function<bool(const QString&)> removeFile;

    QString faxFolder() const;
    QString tmpFolder() const;
    QObject* server() const { return m_server.get(); }

    void scan();
    void send(const InterchangeRow& row, bool& accept);

private:
    void readSettings();
    void checkSettingsChanged();

    QString m_settingsFile;
    std::unique_ptr<QObject> m_server, m_tiff;
    std::unique_ptr<SPBase> m_base;
    mutable std::mutex m_lock;
    QString m_faxFolder, m_tmpFolder;
    QDateTime m_settingsTime;
    bool m_busy = false;
    // Stored files that could not be deleted (path, size, time): not stored again.
    QSet<QString> m_storedUndeleted;
};

} // namespace qav
