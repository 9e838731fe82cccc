#pragma once
// The telephony settings page shown inside the client's settings dialog: telephony on or off
// and the driver, kept in section [Telephony] of the shared settings file.
#include <QString>
#include <QWidget>

class QCheckBox;
class QGroupBox;
class QPushButton;
class QRadioButton;

namespace qav {

class TSetupForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int DriverCount = 7;
    // The drivers' keys in the page's order: Stub, SmartContact, OSITRON, Micrologica, TAPI,
    // ContaCT, Dialvex.
    static const char* const DriverKeys[DriverCount];

    // Reads the page from settingsFile. componentExists: a telephony component is running
    // (only then can "Configure" reach a driver).
    TSetupForm(const QString& settingsFile, bool componentExists, QWidget* parent = nullptr);

    // Each driver button is enabled exactly while telephony is checked.
    void cbEnableClick();
    // "Configure" serves the TAPI driver's line choice only.
    void rbDialvexClick();
    // Writes the seven driver keys and Enabled; false when the file cannot be written.
    bool Store();

    QCheckBox* cbEnable;
    QGroupBox* RadioGroup1;
    QRadioButton* Drivers[DriverCount];
    QPushButton* bConfig;

private:
    QString FFile;
    bool FComponent;
};

} // namespace qav
