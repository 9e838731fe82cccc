#pragma once
// The launcher's window: finds the services, logs the user in with GETINFO, updates the
// program files and starts the client once per chosen workplace.
#include "launcher/jetcheck.h"
#include "launcher/launchrecords.h"
#include "launcher/presenter.h"

#include <QDialog>

#include <memory>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStatusBar;
class QToolButton;

namespace qav::launcher {


// The launcher's own settings in Qavl.ini beside the program.
struct LauncherSettings {
    QString discoveryAddress = QStringLiteral("255.255.255.255");
    quint16 discoveryPort = 10241;
    quint16 hubrixPort = 10241;
    QString jetDownloadAddress;
    static LauncherSettings read(const QString& iniFile);
};

class TQAVLMainForm : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* Title = "Morvane CRM";

    // presenter and reader default to real boxes and the loaded SQLite.
    explicit TQAVLMainForm(std::unique_ptr<LauncherPresenter> presenter = {},
                           std::unique_ptr<VersionReader> reader = {}, QWidget* parent = nullptr);
    ~TQAVLMainForm() override;

    QString iniFileName() const { return m_ini; }
    const LaunchTail& launchTail() const { return m_tail; }
    const std::vector<DataRec>& records() const { return m_records; }
    QString statusText() const;

    // The handlers, as the controls call them.
    void discover();
    void eHostListSelect();
    void label4Click();
    void bConnectClick();
    void bLaunchClick();

    QLineEdit* eName = nullptr;
    QLineEdit* ePassword = nullptr;
    QComboBox* eHostList = nullptr;
    QToolButton* BitBtn1 = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* eHost = nullptr;
    QPushButton* bConnect = nullptr;
    QPushButton* bCancel = nullptr;
    QPushButton* bLaunch = nullptr;
    QListWidget* clbArms = nullptr;
    QStatusBar* StatusBar = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void formCreate();
    void restoreStorage();
    void saveStorage();
    void setStatus(const QString& text);
    void clearRecords();
    void connectionError(const QString& why);
    void message(int icon, const QString& text);

    std::unique_ptr<LauncherPresenter> m_presenter;
    std::unique_ptr<VersionReader> m_reader;
    QString m_folder;
    QString m_ini;
    LauncherSettings m_settings;
    QStringList m_servers;
    std::vector<DataRec> m_records;
    LaunchTail m_tail;
    bool m_busy = false;
    bool m_storageOn = false;
    int m_panelHeight = 0;
};

} // namespace qav::launcher
