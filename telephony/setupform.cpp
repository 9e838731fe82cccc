/*
 * Lays out the settings page at fixed positions, fills it from the settings file in the
 * constructor and writes it back only in Store. The two slots in between just decide which
 * controls are enabled.
 */
#include "telephony/setupform.h"

#include "core/inifile.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

namespace qav {

namespace {
const QString kSection = QStringLiteral("Telephony");
}

// The position matters: it is the index into Drivers and the button's id, and rbDialvexClick
// relies on "TAPI" being number 4.
const char* const TSetupForm::DriverKeys[DriverCount] = {"Stub", "SmartContact", "OSITRON", "Micrologica",
                                                         "TAPI", "ContaCT", "Dialvex"};

TSetupForm::TSetupForm(const QString& settingsFile, bool componentExists, QWidget* parent)
    : QWidget(parent), FFile(settingsFile), FComponent(componentExists)
{
    setObjectName(QStringLiteral("SetupForm"));
    setWindowTitle(QStringLiteral("SetupForm"));
    resize(688, 446);
    cbEnable = new QCheckBox(QStringLiteral("Enable Telephony"), this);
    cbEnable->setObjectName(QStringLiteral("cbEnable"));
    cbEnable->setGeometry(16, 16, 257, 17);
    RadioGroup1 = new QGroupBox(QStringLiteral("Driver"), this);
    RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
    RadioGroup1->setGeometry(16, 48, 273, 201);
    // The buttons stand on the page itself (the group only draws the frame): one exclusive set.
    auto* group = new QButtonGroup(this);
    for (int i = 0; i < DriverCount; ++i) {
        auto* r = new QRadioButton(QLatin1String(DriverKeys[i]), this);
        r->setObjectName(QStringLiteral("rb") + QLatin1String(DriverKeys[i]));
        // The rows run from 72 to 216, so the last one ends at 233, inside the frame's lower edge
        // at 249.
        r->setGeometry(32, 72 + 24 * i, 241, 17);
        r->raise();
        group->addButton(r, i);
        Drivers[i] = r;
        connect(r, &QRadioButton::clicked, this, &TSetupForm::rbDialvexClick);
    }
    bConfig = new QPushButton(QStringLiteral("Configure"), this);
    bConfig->setObjectName(QStringLiteral("bConfig"));
    bConfig->setGeometry(136, 160, 75, 25);
    bConfig->raise();
    connect(cbEnable, &QCheckBox::toggled, this, &TSetupForm::cbEnableClick);

    IniFile ini(FFile);
    cbEnable->setChecked(ini.readBool(kSection, QStringLiteral("Enabled"), false));
    // Without any keys Stub is chosen. Checking a button unchecks the one before, so with only
    // TAPI stored as true, Stub is set first and then gives way; of several true keys the last
    // wins.
    for (int i = 0; i < DriverCount; ++i)
        Drivers[i]->setChecked(ini.readBool(kSection, QLatin1String(DriverKeys[i]), i == 0));
    // Needed because toggled is not emitted when the stored value is false, the box's initial
    // state.
    cbEnableClick();
}

void TSetupForm::cbEnableClick()
{
    const bool on = cbEnable->isChecked();
    for (QRadioButton* r : Drivers)
        r->setEnabled(on);
    bConfig->setEnabled(on && FComponent);
}

void TSetupForm::rbDialvexClick()
{
    // Runs for a user's click on any of the seven buttons, not for setChecked, which emits no
    // clicked signal.
    bConfig->setEnabled(Drivers[4]->isChecked());
}

bool TSetupForm::Store()
{
    IniFile ini(FFile);
    bool ok = true;
    for (int i = 0; i < DriverCount; ++i)
        ok = ini.writeBool(kSection, QLatin1String(DriverKeys[i]), Drivers[i]->isChecked()) && ok;
    return ini.writeBool(kSection, QStringLiteral("Enabled"), cbEnable->isChecked()) && ok;
}

} // namespace qav
