#pragma once
// The console's settings dialog: three pages over the running settings. Applying replaces the
// running settings as a whole; only Save writes Hubrix.ini (in one replacement of the file).
#include "service/settings.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace qav {

class HubrixService;

class TfrmOptions : public QDialog {
    Q_OBJECT
public:
    explicit TfrmOptions(HubrixService& service, QWidget* parent = nullptr);

    // The caption before the version.
    static QString captionPrefix();

    // bAccept: the controls into the running settings.
    void apply();
    // bSave: apply, then write the file with its boxes; true when it was written.
    bool save();

    QPushButton* acceptButton() const { return m_accept; }

Q_SIGNALS:
    // New settings are running (the console refreshes what depends on them).
    void applied();

private:
    struct DbGroup {
        QLineEdit* userName = nullptr;
        QLineEdit* password = nullptr;
        QComboBox* driverName = nullptr;
        QLineEdit* serverName = nullptr;
        QLabel* serverLabel = nullptr;
    };
    QWidget* buildDatabasePage();
    QWidget* buildGeneralPage();
    QWidget* buildAutoStartPage();
    QWidget* dbGroup(const QString& caption, const char* prefix, const char* labelName, DbGroup& g);
    QSpinBox* spin(const char* name, int min, int max);
    QWidget* pathEdit(QLineEdit*& edit, const char* name, bool folder);
    void fill();
    void autoStartClicked();
    void changed();
    static void relabel(DbGroup& g);

    HubrixService& m_service;
    QTabWidget* m_pages = nullptr;
    DbGroup m_db, m_sec;
    QLineEdit* m_serverName = nullptr;
    QSpinBox* m_listenPort = nullptr;
    QSpinBox* m_timeOut = nullptr;
    QSpinBox* m_noResponse = nullptr;
    QSpinBox* m_ping = nullptr;
    QSpinBox* m_scan = nullptr;
    QSpinBox* m_inbound = nullptr;
    QSpinBox* m_maxUsers = nullptr;
    QSpinBox* m_maxGroups = nullptr;
    QLineEdit* m_updateDir = nullptr;
    QComboBox* m_logLevel = nullptr;
    QCheckBox* m_scheduleRules = nullptr;
    QCheckBox* m_1cRules = nullptr;
    QCheckBox* m_mail = nullptr;
    QCheckBox* m_schedule = nullptr;
    QCheckBox* m_fax = nullptr;
    QCheckBox* m_web = nullptr;
    QCheckBox* m_autoStart = nullptr;
    QLineEdit* m_programName = nullptr;
    QLineEdit* m_programPath = nullptr;
    QLineEdit* m_parameters = nullptr;
    QList<QWidget*> m_programFields; // the three fields with their labels and buttons
    QPushButton* m_accept = nullptr;
};

} // namespace qav
