/*
 * Shows the service's settings in a three-page dialog and hands the edited values back. The
 * constructor builds the pages and buttons, then fill() loads the controls from a copy of the
 * running settings. Edits reach changed(), which enables the Apply button, and fill() and apply()
 * disable it. apply() takes a fresh copy of the settings, overwrites what the controls cover and
 * passes the whole to the service; save() runs apply() first and then writes the service's
 * settings to the file. fill() and apply() must stay mirror images: a control missing from one of
 * them loses its value.
 */
#include "service/optionsform.h"

#include "core/datamodule.h"
#include "service/consoleboxes.h"
#include "service/hubrixservice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <climits>
#include <cmath>

namespace qav {

namespace {

// Compared exactly, so it relies on the driver name being upper case; the same text is an item of
// the driver list.
const QString kOracle = QStringLiteral("ORACLE");

// Made without a parent: the layout that takes the label gives it one. The object name is set only
// when one is passed.
QLabel* label(const QString& text, const char* name = nullptr)
{
    auto* l = new QLabel(text);
    if (name)
        l->setObjectName(QLatin1String(name));
    return l;
}

} // namespace

// fill() appends the program version to this.
QString TfrmOptions::captionPrefix() { return QStringLiteral("Настройки") + QString(26, u' ') + QStringLiteral("HB ver. "); }

// The order matters: pages first, then the buttons, then fill(), which needs the controls of both.
TfrmOptions::TfrmOptions(HubrixService& service, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint), m_service(service)
{
    setObjectName(QStringLiteral("frmOptions"));
    // The dialog deletes itself when closed, so it must be created with new, and a pointer to it
    // is dead after close().
    setAttribute(Qt::WA_DeleteOnClose);
    // Not modal: the console stays usable while the dialog is open.
    setModal(false);
    auto* top = new QVBoxLayout(this);
    m_pages = new QTabWidget(this);
    m_pages->setObjectName(QStringLiteral("PageControl1"));
    m_pages->addTab(buildDatabasePage(), QStringLiteral("База данных"));
    m_pages->addTab(buildGeneralPage(), QStringLiteral("Общие"));
    m_pages->addTab(buildAutoStartPage(), QStringLiteral("Автозапуск"));
    top->addWidget(m_pages);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    // Push buttons in a dialog are auto-default unless told otherwise, and a focused one would
    // take the Enter key. Switching that off leaves Enter to bOk, the default button.
    auto button = [&](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    QPushButton* bSave = button("bSave", QStringLiteral("Сохранить"));
    QPushButton* bOk = button("bOk", QStringLiteral("OK"));
    bOk->setDefault(true);
    m_accept = button("bAccept", QStringLiteral("Применить"));
    QPushButton* bCancel = button("bCancel", QStringLiteral("Отменить"));
    top->addLayout(buttons);
    auto* status = new QStatusBar(this);
    status->setObjectName(QStringLiteral("StatusBar1"));
    status->setSizeGripEnabled(false);
    top->addWidget(status);

    // The dialog stays open after saving, and the result of save() is not used here.
    connect(bSave, &QPushButton::clicked, this, &TfrmOptions::save);
    // Puts the values into the running settings and closes, without writing the file.
    connect(bOk, &QPushButton::clicked, this, [this] {
        apply();
        close();
    });
    connect(m_accept, &QPushButton::clicked, this, &TfrmOptions::apply);
    // Drops the edits made since the last apply; what was applied before stays in force.
    connect(bCancel, &QPushButton::clicked, this, &QDialog::close);

    // Runs after the signals are connected, so loading the values counts as editing until its last
    // line disables the Apply button again.
    fill();
    // The dialog takes the size its layout asks for and the user cannot change it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

// Builds one block of connection fields and stores the controls in g. The lambda below keeps a
// reference to g, so g must live as long as the controls; m_db and m_sec do. The prefix keeps the
// object names of the two blocks apart: "vd" gives vdUserName, "vs" gives vsUserName.
QWidget* TfrmOptions::dbGroup(const QString& caption, const char* prefix, const char* labelName, DbGroup& g)
{
    auto* box = new QGroupBox(caption);
    auto* form = new QFormLayout(box);
    const QString p = QLatin1String(prefix);
    g.userName = new QLineEdit;
    g.userName->setObjectName(p + QStringLiteral("UserName"));
    g.password = new QLineEdit;
    g.password->setObjectName(p + QStringLiteral("Password"));
    // Hides the characters on the screen only; text() still returns the password as typed.
    g.password->setEchoMode(QLineEdit::Password);
    g.driverName = new QComboBox;
    g.driverName->setObjectName(p + QStringLiteral("DriverName"));
    // Names outside the list may be typed too.
    g.driverName->setEditable(true);
    // Added before the signal is connected, so the first item becoming current does not count as
    // an edit.
    g.driverName->addItems({QStringLiteral("ACCESS"), QStringLiteral("MSSQL"), QStringLiteral("ORACLE")});
    // Typed names are upper case, as the service compares them.
    connect(g.driverName, &QComboBox::editTextChanged, this, [this, &g](const QString& t) {
        // Typing "mssql" lands here with lower case. setText() fires this signal again with
        // "MSSQL", and that inner call does the relabelling, so the outer one just returns.
        // Upper-case text does not enter the branch, which ends the recursion.
        if (t != t.toUpper()) {
            QLineEdit* e = g.driverName->lineEdit();
            // setText() moves the cursor to the end; restoring it lets the user go on typing in
            // the middle of a name.
            const int pos = e->cursorPosition();
            e->setText(t.toUpper());
            e->setCursorPosition(pos);
            return;
        }
        relabel(g);
        changed();
    });
    g.serverName = new QLineEdit;
    g.serverName->setObjectName(p + QStringLiteral("ServerName"));
    g.serverName->setMinimumWidth(320);
    g.serverLabel = label(QStringLiteral("Строка соединения"), labelName);
    form->addRow(label(QStringLiteral("Имя пользователя")), g.userName);
    form->addRow(label(QStringLiteral("Пароль")), g.password);
    form->addRow(label(QStringLiteral("Тип базы")), g.driverName);
    form->addRow(g.serverLabel, g.serverName);
    // The driver name is not in this list because its own handler calls changed().
    for (QLineEdit* e : {g.userName, g.password, g.serverName})
        connect(e, &QLineEdit::textChanged, this, &TfrmOptions::changed);
    return box;
}

// Works for text in upper case, which the edit handler and fill() both see to.
void TfrmOptions::relabel(DbGroup& g)
{
    // Only the label: the value is still the whole connection string.
    g.serverLabel->setText(g.driverName->currentText() == kOracle ? QStringLiteral("Имя Сервера")
                                                                   : QStringLiteral("Строка соединения"));
}

// Both blocks come from dbGroup() and differ in caption, name prefix and the DbGroup they fill.
QWidget* TfrmOptions::buildDatabasePage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tsDatabase"));
    auto* l = new QVBoxLayout(page);
    l->addWidget(dbGroup(QStringLiteral(" Основная База "), "vd", "Label4", m_db));
    l->addWidget(dbGroup(QStringLiteral(" База Security "), "vs", "Label8", m_sec));
    l->addStretch();
    return page;
}

// A value set outside the range is pulled to the nearest bound. A scan interval of 20 from the
// settings shows as 50 and is stored as 50 by the next apply().
QSpinBox* TfrmOptions::spin(const char* name, int min, int max)
{
    auto* s = new QSpinBox;
    s->setObjectName(QLatin1String(name));
    // Set before the connection: a minimum above 0 moves the initial value, and that is not an
    // edit.
    s->setRange(min, max);
    connect(s, &QSpinBox::valueChanged, this, &TfrmOptions::changed);
    return s;
}

// Returns a container with the line edit and its browse button, and hands the line edit out
// through edit. Disabling the container disables both. With folder set the button picks a
// directory, otherwise a file.
QWidget* TfrmOptions::pathEdit(QLineEdit*& edit, const char* name, bool folder)
{
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    edit = new QLineEdit;
    edit->setObjectName(QLatin1String(name));
    auto* browse = new QToolButton;
    browse->setObjectName(QLatin1String(name) + QStringLiteral("Button"));
    browse->setText(QStringLiteral("..."));
    h->addWidget(edit);
    h->addWidget(browse);
    connect(edit, &QLineEdit::textChanged, this, &TfrmOptions::changed);
    // The click comes long after this call has returned, so the lambda gets its own copy of the
    // pointer.
    QLineEdit* e = edit;
    connect(browse, &QToolButton::clicked, this, [this, e, folder] {
        // Folder dialogs may create folders; the program's dialog takes existing files only.
        const QString chosen = folder
            ? QFileDialog::getExistingDirectory(this, QString(), e->text())
            : QFileDialog::getOpenFileName(this, QString(), e->text(),
                                           QStringLiteral("Executable files (*.exe *.bat *.cmd);;All files (*)"));
        // A cancelled dialog returns an empty string, and the old path stays. A chosen one goes
        // through setText(), so it counts as an edit like typing does.
        if (!chosen.isEmpty())
            e->setText(chosen);
    });
    return w;
}

QWidget* TfrmOptions::buildGeneralPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tsGeneral"));
    auto* cols = new QHBoxLayout(page);
    auto* left = new QFormLayout;
    m_serverName = new QLineEdit;
    m_serverName->setObjectName(QStringLiteral("vServerName"));
    connect(m_serverName, &QLineEdit::textChanged, this, &TfrmOptions::changed);
    // The bounds of a usable TCP port number; 0 is left out.
    m_listenPort = spin("vListenPort", 1, 65535);
    m_timeOut = spin("vTimeOut", 50, INT_MAX);
    m_noResponse = spin("vNoResponseTimeout", 1, INT_MAX);
    // Seconds on the screen, milliseconds in memory: whole seconds that fit.
    m_ping = spin("vPingInterval", 1, INT_MAX / 1000);
    m_scan = spin("vMessageScanTimer", 50, INT_MAX);
    m_inbound = spin("vMAXINBOUNDLEN", 100, INT_MAX);
    m_maxUsers = spin("vMaxUsers", 10, INT_MAX);
    m_maxGroups = spin("vMaxGroups", 1, INT_MAX);
    left->addRow(label(QStringLiteral("Имя сервера")), m_serverName);
    left->addRow(label(QStringLiteral("Порт")), m_listenPort);
    left->addRow(label(QStringLiteral("Тайм-аут, мс")), m_timeOut);
    left->addRow(label(QStringLiteral("Время бездействия, с")), m_noResponse);
    left->addRow(label(QStringLiteral("Пинг, с")), m_ping);
    left->addRow(label(QStringLiteral("Интревал сканирования, мс")), m_scan);
    left->addRow(label(QStringLiteral("Длина входного буфера")), m_inbound);
    left->addRow(label(QStringLiteral("Макс. количество пользоватей")), m_maxUsers);
    left->addRow(label(QStringLiteral("Макс. количество груп")), m_maxGroups);
    left->addRow(label(QStringLiteral("Каталог обновления")), pathEdit(m_updateDir, "vUpdateDIR", true));

    auto* right = new QVBoxLayout;
    auto* levels = new QFormLayout;
    m_logLevel = new QComboBox;
    m_logLevel->setObjectName(QStringLiteral("vLogDetailLevel"));
    // The position in the list is the level itself, so the items must stay in this order without
    // gaps: fill() selects by level and apply() reads the index back.
    m_logLevel->addItems({QStringLiteral("0 = None"), QStringLiteral("1 = Fatal Error"), QStringLiteral("2 = Error"),
                          QStringLiteral("3 = Normal"), QStringLiteral("4 = Debug"), QStringLiteral("5 = Trace")});
    // Connected after the items are added, since the first one moves the index from -1 to 0.
    connect(m_logLevel, &QComboBox::currentIndexChanged, this, &TfrmOptions::changed);
    levels->addRow(label(QStringLiteral("Уровень детализации")), m_logLevel);
    // Shown as designed, never filled nor read: the language is the file's.
    auto* language = new QComboBox;
    language->setObjectName(QStringLiteral("vLanguage"));
    language->addItems({QStringLiteral("RUS"), QStringLiteral("ENG"), QStringLiteral("DEU")});
    language->setCurrentIndex(-1);
    language->setEnabled(false);
    QLabel* languageLabel = label(QStringLiteral("Язык Хабрикса"));
    languageLabel->setEnabled(false);
    levels->addRow(languageLabel, language);
    right->addLayout(levels);
    // toggled also fires when the code changes the box, so setChecked() in fill() reaches
    // changed() as well.
    auto check = [this](const char* name, const QString& text) {
        auto* c = new QCheckBox(text);
        c->setObjectName(QLatin1String(name));
        connect(c, &QCheckBox::toggled, this, &TfrmOptions::changed);
        return c;
    };
    m_scheduleRules = check("vDefaultScheduleRules", QStringLiteral("SCHEDULE правила по-умолчанию"));
    m_1cRules = check("vDefault1CRules", QStringLiteral("1С правила по-умолчанию"));
    right->addWidget(m_scheduleRules);
    right->addWidget(m_1cRules);
    auto* services = new QGroupBox(QStringLiteral(" Автозапуск сервисов "));
    services->setObjectName(QStringLiteral("gbServices"));
    auto* sl = new QVBoxLayout(services);
    m_mail = check("vMail", QStringLiteral("Почта"));
    m_schedule = check("vSchedule", QStringLiteral("Напоминание"));
    m_fax = check("vFax", QStringLiteral("Факс"));
    m_web = check("vWeb", QStringLiteral("Web"));
    // The group box holds these four only for display; each is loaded and stored on its own.
    for (QCheckBox* c : {m_mail, m_schedule, m_fax, m_web})
        sl->addWidget(c);
    right->addWidget(services);
    right->addStretch();
    cols->addLayout(left);
    cols->addLayout(right);
    return page;
}

QWidget* TfrmOptions::buildAutoStartPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tsAutoStart"));
    auto* l = new QVBoxLayout(page);
    m_autoStart = new QCheckBox(QStringLiteral("Запускать при старте клиентское приложение"));
    m_autoStart->setObjectName(QStringLiteral("vAutoStartSVXManager"));
    // clicked fires for the user but not for setChecked(), which is why fill() calls
    // autoStartClicked() itself.
    connect(m_autoStart, &QCheckBox::clicked, this, &TfrmOptions::autoStartClicked);
    l->addWidget(m_autoStart);
    auto* form = new QFormLayout;
    QLabel* l22 = label(QStringLiteral("Приложение"), "Label22");
    QLabel* l23 = label(QStringLiteral("Рабочий каталог"), "Label23");
    QLabel* l24 = label(QStringLiteral("Строка параметров"), "Label24");
    // The file variant of pathEdit(); the working directory below uses the folder variant.
    QWidget* name = pathEdit(m_programName, "vProgramName", false);
    QWidget* path = pathEdit(m_programPath, "vProgramPath", true);
    m_parameters = new QLineEdit;
    m_parameters->setObjectName(QStringLiteral("vParameters"));
    connect(m_parameters, &QLineEdit::textChanged, this, &TfrmOptions::changed);
    form->addRow(l22, name);
    form->addRow(l23, path);
    form->addRow(l24, m_parameters);
    l->addLayout(form);
    l->addStretch();
    // name and path are the containers from pathEdit(), so greying them takes the browse buttons
    // along.
    m_programFields = {l22, l23, l24, name, path, m_parameters};
    return page;
}

// Loads the controls from one copy of the settings. The setters fire the change signals, so the
// Apply button must be disabled last.
void TfrmOptions::fill()
{
    m_pages->setCurrentIndex(0);
    setWindowTitle(captionPrefix() + ProgramVersion() + QStringLiteral(" (ADO)"));
    const HubrixSettings s = m_service.settings();
    // Pairs each block of controls with its part of the settings; d points into s, which outlives
    // the loop.
    for (auto [g, d] : {std::pair{&m_db, &s.database}, std::pair{&m_sec, &s.security}}) {
        g->userName->setText(d->userName);
        g->password->setText(d->password);
        // The settings may hold the name in any case, while relabel() compares upper case.
        g->driverName->setEditText(d->driverName.toUpper());
        g->serverName->setText(d->serverName);
        // Called directly because the edit signal does not come when the text is already the same.
        relabel(*g);
    }
    m_serverName->setText(s.serverName);
    m_listenPort->setValue(s.listenPort);
    m_timeOut->setValue(s.timeOut);
    m_noResponse->setValue(s.noResponseTimeout);
    // Rounds to the nearest second: 1499 gives 1 and 1500 gives 2. 400 gives 0, which the spin box
    // raises to its minimum of 1. apply() stores whole seconds, so 1500 comes back as 2000.
    m_ping->setValue(int(std::lround(s.pingInterval / 1000.0)));
    m_scan->setValue(s.messageScanTimer);
    m_inbound->setValue(s.maxInboundLen);
    m_maxUsers->setValue(s.maxUsers);
    m_maxGroups->setValue(s.maxGroups);
    m_updateDir->setText(s.updateDir);
    m_logLevel->setCurrentIndex(s.logDetailLevel);
    m_scheduleRules->setChecked(s.defaultScheduleRules);
    m_1cRules->setChecked(s.default1CRules);
    m_mail->setChecked(s.mail);
    m_schedule->setChecked(s.schedule);
    m_fax->setChecked(s.fax);
    m_web->setChecked(s.web);
    m_autoStart->setChecked(s.autoStartSVXManager);
    m_programName->setText(s.programName);
    m_programPath->setText(s.programPath);
    m_parameters->setText(s.parameters);
    // Brings the greyed state in line with the box just set. It calls changed(), so it has to
    // precede the next line.
    autoStartClicked();
    m_accept->setEnabled(false);
}

void TfrmOptions::autoStartClicked()
{
    // Greyed fields keep their values and still apply.
    for (QWidget* w : m_programFields)
        w->setEnabled(m_autoStart->isChecked());
    changed();
}

// The null check covers signals that arrive while the pages are being built, before the button
// exists.
void TfrmOptions::changed()
{
    if (m_accept)
        m_accept->setEnabled(true);
}

void TfrmOptions::apply()
{
    // Disabled until the next edit enables it again.
    m_accept->setEnabled(false);
    // Starts from the running settings, not an empty object, so that values without a control here
    // keep what they have.
    HubrixSettings s = m_service.settings();
    for (auto [g, d] : {std::pair{&m_db, &s.database}, std::pair{&m_sec, &s.security}}) {
        d->userName = g->userName->text();
        d->password = g->password->text();
        // For an editable box this is the text in its line, so a typed name counts as well as a
        // picked one.
        d->driverName = g->driverName->currentText();
        d->serverName = g->serverName->text();
    }
    s.serverName = m_serverName->text();
    s.listenPort = m_listenPort->value();
    s.timeOut = m_timeOut->value();
    s.noResponseTimeout = m_noResponse->value();
    // The spin box stops at INT_MAX / 1000 = 2147483, and 2147483 * 1000 = 2147483000 still fits
    // an int.
    s.pingInterval = m_ping->value() * 1000;
    s.messageScanTimer = m_scan->value();
    s.maxInboundLen = m_inbound->value();
    s.maxUsers = m_maxUsers->value();
    s.maxGroups = m_maxGroups->value();
    s.updateDir = m_updateDir->text();
    // With no item selected the index is -1, which is stored as level 0.
    s.logDetailLevel = qMax(0, m_logLevel->currentIndex());
    s.defaultScheduleRules = m_scheduleRules->isChecked();
    s.default1CRules = m_1cRules->isChecked();
    s.mail = m_mail->isChecked();
    s.schedule = m_schedule->isChecked();
    s.fax = m_fax->isChecked();
    s.web = m_web->isChecked();
    s.autoStartSVXManager = m_autoStart->isChecked();
    s.programName = m_programName->text();
    s.programPath = m_programPath->text();
    s.parameters = m_parameters->text();
    // applied() goes out only when the service reports success, so listeners refresh against
    // settings already in force.
    if (m_service.applySettings(s))
        Q_EMIT applied();
}

bool TfrmOptions::save()
{
    // Comes first, because the file is written from the service's settings below and not from the
    // controls.
    apply();
    BoxPresenter& boxes = consoleBoxes();
    QString fileName = m_service.settingsFileName();
    // An existing file is replaced without a question; the box appears only when there is none.
    if (!QFileInfo::exists(fileName)) {
        if (!boxes.askText(QStringLiteral("Сохрание файла..."), QStringLiteral("Файл не существует. Создать?"), fileName)
            || fileName.trimmed().isEmpty()) {
            // A refusal or a blank name ends here with nothing written. The settings applied above
            // remain in force.
            boxes.message(QStringLiteral("Hubrix"), QStringLiteral("Операция прервана"), BoxIcon::Error);
            return false;
        }
    }
    QString error;
    // Reads the settings anew, after apply() has run.
    if (!saveSettings(m_service.settings(), fileName, &error)) {
        // The text as the administrators know it, Latin "a" included.
        boxes.message(QStringLiteral("Hubrix"), QStringLiteral("Ошибка записи ini-фaйла %1 (%2)").arg(fileName, error),
                      BoxIcon::Error);
        return false;
    }
    boxes.message(QStringLiteral("Hubrix"), QStringLiteral("ini-файл записан успешно"), BoxIcon::Information);
    return true;
}

} // namespace qav
