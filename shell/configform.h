#pragma once
// The settings dialog "Настройка": mailboxes, the archive, the service (its message switch and
// the user's service password), telephony, fax and the tree's node limit, kept in the shared
// settings file "Plexaro.ini" with the mail passwords protected.
#include <QDialog>
#include <QString>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace qav {

class IEloLink;
class IPhoneBinding;
class IServiceLink;

struct ConfigFormLinks {
    QString settingsFile;               // "Plexaro.ini"
    IPhoneBinding* phone = nullptr;
    IServiceLink* service = nullptr;
    IEloLink* elo = nullptr;
    QString* hubrixPassword = nullptr;  // the session's service password; " " is not set
    std::function<void()> loadLocalSettings; // the data module re-reads the file after OK
};

class TConfigForm : public QDialog {
    Q_OBJECT
public:
    explicit TConfigForm(const ConfigFormLinks& links, QWidget* parent = nullptr);
    ~TConfigForm() override;

    // The password controls by the service link's state (run when the dialog shows).
    void FormShow();
    // "Сменить" is enabled exactly when the first new password, trimmed, is not empty and both
    // edits hold the same text.
    void NewPasswordChange();
    void ChangeHubrixPassword();
    // "Ok": writes the pages into the settings file and closes with OK; stays open when the
    // file cannot be written.
    void bOkClick();

    static constexpr int MailRows = 3;
    QTabWidget* PageControl;
    QLineEdit* eSMTPHost;
    QLineEdit* eSMTPPort;
    QLineEdit* eRefreshInterval;
    QLineEdit* eMail[MailRows];
    QLineEdit* ePop3Host[MailRows];
    QLineEdit* ePop3Port[MailRows];
    QLineEdit* ePop3Login[MailRows];
    QLineEdit* ePop3Pass[MailRows];
    QCheckBox* cbHubrixEnable;
    QLabel* lHubrixOldPassw;
    QLabel* lHubrixNewPassw;
    QLabel* lHubrixNewPassw2;
    QLineEdit* eHubrixOldPassw;
    QLineEdit* eHubrixNewPassw;
    QLineEdit* eHubrixNewPassw2;
    QPushButton* bHubrixPassw;
    QLabel* lHubrixInfo;
    QWidget* TelephonySetup = nullptr; // the binding's page, or the "not installed" panel
    QWidget* EloPanel = nullptr;
    QButtonGroup* rgFax;
    QSpinBox* seCutNodes;
    QPushButton* bOk;
    QPushButton* bCancel;
    int HubrixPage = 2;

protected:
    void showEvent(QShowEvent* e) override;
    void done(int r) override;

private:
    // Closes the telephony setup (saved on OK) and lets the data module re-read the file.
    void FormDestroy(bool ok);
    void Load();
    ConfigFormLinks F;
    bool FTelephonySetup = false;
    bool FDestroyed = false;
};

} // namespace qav
