/*
 * Runs the launcher's window: it finds services on the network, logs in to one, lists the
 * workplaces it offers and starts the chosen ones. The constructor builds the controls, restores
 * the stored settings and performs a first discovery, which fills the server list. Connecting
 * sends name and password through exchangeGetInfo and fills clbArms and m_records in step;
 * launching then reads the records by row number together with the tail kept from the login.
 * discover() waits in a nested event loop, and m_busy keeps a second discovery from starting
 * meanwhile. The connection and the starts block the window instead, so status texts are painted
 * at once.
 */
#include "launcher/mainform.h"

#include "core/inifile.h"
#include "core/net/linesocket.h"
#include "core/paths.h"
#include "launcher/jetcheck.h"
#include "launcher/presenter.h"
#include "launcher/update.h"
#include "launcher/warnform.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QNetworkDatagram>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUdpSocket>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>

namespace qav::launcher {

namespace {

const QString IniName = QStringLiteral("Qavl.ini");
const QString Defaults = QStringLiteral("Defaults");
// More replies than any network holds services; keeps a flood from holding the window.
constexpr int MaxDiscoveryReplies = 1000;
constexpr int ConnectTimeoutMs = 20000;
constexpr int StartIntervalMs = 1000;

// Values outside 1 to 65535 give the default: 70000 would otherwise wrap to 4464 in 16 bits.
quint16 portSetting(const IniFile& ini, const char* section, quint16 def)
{
    const int v = ini.readInteger(QLatin1String(section), QStringLiteral("Port"), def);
    return v > 0 && v < 65536 ? quint16(v) : def;
}

// The address to connect to: a dotted address as it is, a name through the resolver.
bool resolveHost(const QString& host, QString* address, QString* error)
{
    const QString h = host.trimmed();
    QHostAddress a;
    // setAddress also accepts IPv6 text, hence the protocol test; such an address falls through to
    // the lookup below, where only IPv4 results count.
    if (a.setAddress(h) && a.protocol() == QAbstractSocket::IPv4Protocol) {
        *address = a.toString();
        return true;
    }
    // The lookup blocks the caller until the resolver has answered.
    const QHostInfo info = QHostInfo::fromName(h);
    for (const QHostAddress& r : info.addresses()) {
        if (r.protocol() == QAbstractSocket::IPv4Protocol) {
            *address = r.toString();
            return true;
        }
    }
    *error = info.error() != QHostInfo::NoError ? info.errorString() : QStringLiteral("Host not found");
    return false;
}

// The system's error number of a failed start. QProcess reports the child's failed exec only
// as text ("execv: Permission denied"), so the number is found back from that text.
int startErrorNumber(const QString& message)
{
    // In "execv: Permission denied" the last ": " is at 5, so the text from 7 on is compared with
    // the system's own messages.
    const QString reason = message.mid(message.lastIndexOf(QLatin1String(": ")) + 2);
    for (int e = 1; e < 256; ++e)
        if (reason == QString::fromLocal8Bit(strerror(e)))
            return e;
    // With no message matching, errno serves, which the caller cleared before the start; EIO
    // stands in when it is still 0, so the result is not zero.
    return errno ? errno : EIO;
}

} // namespace

LauncherSettings LauncherSettings::read(const QString& iniFile)
{
    const IniFile ini(iniFile);
    // A fresh object supplies the defaults, so a key absent from the file leaves the built-in
    // value.
    LauncherSettings s;
    s.discoveryAddress = ini.readString(QStringLiteral("Discovery"), QStringLiteral("Address"), s.discoveryAddress).trimmed();
    s.discoveryPort = portSetting(ini, "Discovery", s.discoveryPort);
    s.hubrixPort = portSetting(ini, "Hubrix", s.hubrixPort);
    s.jetDownloadAddress = ini.readString(QStringLiteral("Jet"), QStringLiteral("DownloadAddress"));
    return s;
}

// A null presenter or reader is replaced by the standard one. m_ini is built from m_folder and
// m_settings from m_ini, so the class must declare these members in that order. The body ends with
// a discovery, so construction waits for network replies.
TQAVLMainForm::TQAVLMainForm(std::unique_ptr<LauncherPresenter> presenter, std::unique_ptr<VersionReader> reader,
                             QWidget* parent)
    : QDialog(parent)
    , m_presenter(presenter ? std::move(presenter) : std::make_unique<BoxPresenter>())
    , m_reader(reader ? std::move(reader) : sqliteVersionReader())
    , m_folder(programFolder(IniName))
    , m_ini(QDir(m_folder).filePath(IniName))
    , m_settings(LauncherSettings::read(m_ini))
{
    QDir().mkpath(m_folder);
    buildControls();
    formCreate();
}

TQAVLMainForm::~TQAVLMainForm()
{
    // The child widgets still exist here; QWidget's destructor deletes them only afterwards, so
    // their texts can be read.
    saveStorage();
}

void TQAVLMainForm::buildControls()
{
    setObjectName(QStringLiteral("QAVLMainForm"));
    setWindowTitle(QLatin1String(Title));
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget(this);
    auto* grid = new QGridLayout(body);
    auto* nameLabel = new QLabel(QStringLiteral("User Name"), body);
    eName = new QLineEdit(body);
    eName->setObjectName(QStringLiteral("eName"));
    eName->setToolTip(QStringLiteral("Enter user name"));
    nameLabel->setBuddy(eName);
    auto* passwordLabel = new QLabel(QStringLiteral("Password"), body);
    ePassword = new QLineEdit(body);
    ePassword->setObjectName(QStringLiteral("ePassword"));
    ePassword->setToolTip(QStringLiteral("Enter password"));
    ePassword->setEchoMode(QLineEdit::Password);
    passwordLabel->setBuddy(ePassword);
    grid->addWidget(nameLabel, 0, 0);
    grid->addWidget(eName, 0, 1);
    grid->addWidget(passwordLabel, 1, 0);
    grid->addWidget(ePassword, 1, 1);

    Panel1 = new QFrame(body);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto* panel = new QGridLayout(Panel1);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setVerticalSpacing(3);
    Label4 = new QLabel(QStringLiteral("Host"), Panel1);
    Label4->setObjectName(QStringLiteral("Label4"));
    // QLabel has no clicked signal, so eventFilter catches the mouse press.
    Label4->installEventFilter(this);
    eHostList = new QComboBox(Panel1);
    eHostList->setObjectName(QStringLiteral("eHostList"));
    eHostList->setToolTip(QStringLiteral("Select Hubrix from this list."));
    eHostList->setMinimumWidth(200);
    BitBtn1 = new QToolButton(Panel1);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setToolTip(QStringLiteral("Refresh Hubrix list"));
    BitBtn1->setText(QStringLiteral("↻"));
    eHost = new QLineEdit(Panel1);
    eHost->setObjectName(QStringLiteral("eHost"));
    eHost->setToolTip(QStringLiteral("Enter Host IP"));
    auto* listRow = new QHBoxLayout;
    listRow->addWidget(eHostList, 1);
    listRow->addWidget(BitBtn1);
    panel->addWidget(Label4, 0, 0);
    panel->addLayout(listRow, 0, 1);
    panel->addWidget(eHost, 1, 1);
    // The height is tracked by hand: list row, the spacing of 3 set above, and host row.
    // label4Click must add and subtract the same amounts.
    m_panelHeight = eHostList->sizeHint().height() + 3 + eHost->sizeHint().height();
    Panel1->setFixedHeight(m_panelHeight);
    grid->addWidget(Panel1, 2, 0, 1, 2);

    clbArms = new QListWidget(body);
    clbArms->setObjectName(QStringLiteral("clbArms"));
    clbArms->setToolTip(QStringLiteral("Highlight one configuration or check multiply configurations"));
    grid->addWidget(clbArms, 3, 0, 1, 2);

    auto* buttons = new QHBoxLayout;
    bConnect = new QPushButton(QStringLiteral("Connect"), body);
    bConnect->setObjectName(QStringLiteral("bConnect"));
    bConnect->setToolTip(QStringLiteral("Connect or reconnect to security center"));
    // Enter connects at first; bConnectClick hands the default over to Launch.
    bConnect->setDefault(true);
    bLaunch = new QPushButton(QStringLiteral("Launch"), body);
    bLaunch->setObjectName(QStringLiteral("bLaunch"));
    bLaunch->setToolTip(QStringLiteral("Launch selected configurations"));
    bLaunch->setEnabled(false);
    bCancel = new QPushButton(QStringLiteral("Cancel"), body);
    bCancel->setObjectName(QStringLiteral("bCancel"));
    bCancel->setToolTip(QStringLiteral("Close program"));
    buttons->addStretch(1);
    buttons->addWidget(bConnect);
    buttons->addWidget(bLaunch);
    buttons->addWidget(bCancel);
    grid->addLayout(buttons, 4, 0, 1, 2);
    top->addWidget(body, 1);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(false);
    top->addWidget(StatusBar);
    resize(380, 330);

    connect(BitBtn1, &QToolButton::clicked, this, [this] { discover(); });
    // activated fires only on a user's choice, not when discover() fills the list or sets its
    // index, so a typed host is not overwritten by that.
    connect(eHostList, &QComboBox::activated, this, [this] { eHostListSelect(); });
    connect(bConnect, &QPushButton::clicked, this, [this] { bConnectClick(); });
    connect(bLaunch, &QPushButton::clicked, this, [this] { bLaunchClick(); });
    connect(bCancel, &QPushButton::clicked, this, &QDialog::close);
    connect(clbArms, &QListWidget::itemDoubleClicked, this, [this] { bLaunchClick(); });
}

void TQAVLMainForm::formCreate()
{
    m_busy = false;
    restoreStorage();
    // While this is off, label4Click needs no Ctrl key. Its call below therefore hides the host
    // edit, which starts out shown, and runs the first discovery.
    m_storageOn = false;
    if (eName->text().trimmed().isEmpty())
        eName->setText(QStringLiteral("demo"));
    label4Click();
    // Tested after the discovery on purpose: an empty stored host is first filled from the first
    // service found, and the local address is used only if none answered.
    if (eHost->text().trimmed().isEmpty())
        eHost->setText(QStringLiteral("127.0.0.1"));
    saveStorage();
    m_storageOn = true;
    if (eHostList->currentIndex() >= 0) {
        const QString address = serverAddress(eHostList->currentText());
        if (!address.isEmpty())
            eHost->setText(address);
    }
}

void TQAVLMainForm::restoreStorage()
{
    const IniFile ini(m_ini);
    eName->setText(ini.readString(Defaults, QStringLiteral("eName_Text")));
    eHost->setText(ini.readString(Defaults, QStringLiteral("eHost_Text")));
    const int w = ini.readInteger(Defaults, QStringLiteral("Width"), 0);
    const int h = ini.readInteger(Defaults, QStringLiteral("Height"), 0);
    // Without a stored size the one from buildControls stays, and the position is not read either.
    if (w > 0 && h > 0) {
        resize(w, h);
        move(ini.readInteger(Defaults, QStringLiteral("Left"), x()), ini.readInteger(Defaults, QStringLiteral("Top"), y()));
    }
    // 2 is the value saveStorage writes for a maximised window. Size and position are set first,
    // so that they remain the normal geometry to return to.
    if (ini.readInteger(Defaults, QStringLiteral("WindowState"), 0) == 2)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void TQAVLMainForm::saveStorage()
{
    IniFile ini(m_ini);
    // The password is never stored.
    ini.writeString(Defaults, QStringLiteral("eName_Text"), eName->text());
    ini.writeString(Defaults, QStringLiteral("eHost_Text"), eHost->text());
    ini.writeInteger(Defaults, QStringLiteral("FormVersion"), 0);
    const bool maximized = windowState() & Qt::WindowMaximized;
    ini.writeInteger(Defaults, QStringLiteral("WindowState"), maximized ? 2 : 0);
    // A maximised window stores its normal geometry; otherwise the full-screen size would come
    // back as the normal one.
    const QRect g = maximized ? normalGeometry() : geometry();
    ini.writeInteger(Defaults, QStringLiteral("Left"), g.x());
    ini.writeInteger(Defaults, QStringLiteral("Top"), g.y());
    ini.writeInteger(Defaults, QStringLiteral("Width"), g.width());
    ini.writeInteger(Defaults, QStringLiteral("Height"), g.height());
}

QString TQAVLMainForm::statusText() const { return StatusBar->currentMessage(); }

void TQAVLMainForm::setStatus(const QString& text)
{
    StatusBar->showMessage(text);
    // Painted at once, because callers go on to block on the network or sleep without returning to
    // the event loop.
    StatusBar->repaint();
}

void TQAVLMainForm::message(int icon, const QString& text)
{
    m_presenter->message(this, LauncherPresenter::Icon(icon), QLatin1String(Title), text);
}

bool TQAVLMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Label4 && event->type() == QEvent::MouseButtonPress) {
        label4Click();
        // The press is consumed here, so the label does not handle it as well.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Sends one request and collects the replies until the network stays silent for a whole
// DiscoveryTimeoutMs, so each reply extends the wait. The server list is rebuilt from scratch, and
// the host edit is filled only if it was empty.
void TQAVLMainForm::discover()
{
    if (m_busy)
        return;
    m_busy = true;
    BitBtn1->setEnabled(false);
    eHostList->setEnabled(false);
    // Editable for the time of the search, so that progress can be shown as edit text without
    // becoming an item.
    eHostList->setEditable(true);
    eHostList->clear();
    eHostList->setEditText(QString());

    QTimer progress;
    // 2000 / 30 gives a tick every 66 ms; each adds "---" while the wait loop below runs.
    progress.setInterval(DiscoveryTimeoutMs / 30);
    connect(&progress, &QTimer::timeout, this, [this] { eHostList->setEditText(eHostList->currentText() + QStringLiteral("---")); });
    progress.start();

    QUdpSocket socket;
    // Port 0 lets the system pick a free port, to which the services reply.
    socket.bind(QHostAddress(QHostAddress::AnyIPv4), 0);
    socket.writeDatagram(QByteArray(DiscoveryWord), QHostAddress(m_settings.discoveryAddress), m_settings.discoveryPort);
    m_servers.clear();
    DiscoveryList list;
    // isHidden rather than isVisible: during construction the window is not shown yet, so
    // isVisible would be false even for an edit that is meant to show.
    const bool hostVisible = !eHost->isHidden();
    const QString host = eHost->text();
    for (int n = 0; n < MaxDiscoveryReplies; ++n) {
        // The window repaints and the progress ticks while we wait; input waits for the end.
        if (!socket.hasPendingDatagrams()) {
            QEventLoop wait;
            // The timer is bound to the loop object, so one still pending when a reply ends the
            // wait goes away with it.
            QTimer::singleShot(DiscoveryTimeoutMs, &wait, &QEventLoop::quit);
            connect(&socket, &QUdpSocket::readyRead, &wait, &QEventLoop::quit);
            wait.exec(QEventLoop::ExcludeUserInputEvents);
        }
        // Still nothing after the wait means the timeout ended it, not a reply.
        if (!socket.hasPendingDatagrams())
            break;
        const QByteArray datagram = socket.receiveDatagram().data();
        if (datagram.isEmpty())
            break;
        const qsizetype before = list.items.size();
        list.add(datagram, hostVisible, host);
        // add() ignores datagrams that are not discovery replies, so only a grown list brings a
        // new item.
        if (list.items.size() > before) {
            // The first item added to an empty combo box becomes current and overwrites the edit
            // text, so the progress text is kept and put back.
            const QString text = eHostList->currentText();
            eHostList->addItem(list.items.last());
            eHostList->setEditText(text);
        }
    }
    // Must be set before eHostListSelect below, which looks the address up here.
    m_servers = list.servers;

    eHostList->setEditText(QString());
    progress.stop();
    eHostList->setEditable(false);
    const int selected = list.selection(eHost->text());
    eHostList->setCurrentIndex(selected);
    // A host that was already given stays as it is; only the selection in the list follows it.
    if (eHost->text().trimmed().isEmpty() && selected >= 0)
        eHostListSelect();
    eHostList->setEnabled(true);
    BitBtn1->setEnabled(true);
    m_busy = false;
}

void TQAVLMainForm::eHostListSelect()
{
    // Goes by index, because the item text may be the bare name, while m_servers holds the address
    // in the same order.
    const int i = eHostList->currentIndex();
    if (i < 0 || i >= m_servers.size())
        return;
    const QString address = serverAddress(m_servers[i]);
    if (!address.isEmpty())
        eHost->setText(address);
}

void TQAVLMainForm::label4Click()
{
    if (m_busy)
        return;
    // Once start-up is over, only a click with Ctrl held shows or hides the host edit.
    if (m_storageOn && !(QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier))
        return;
    const bool show = eHost->isHidden();
    eHost->setHidden(!show);
    // With a list row of 25 and a host row of 24 the panel has 52; hiding takes off 27 and leaves
    // 25.
    const int delta = eHost->sizeHint().height() + 3;
    m_panelHeight += show ? delta : -delta;
    Panel1->setFixedHeight(m_panelHeight);
    // The items show addresses only while the host edit is shown, so the list has to be built
    // again.
    discover();
}

void TQAVLMainForm::clearRecords()
{
    // Both go together: row i of the list belongs to m_records[i], which bLaunchClick relies on.
    clbArms->clear();
    m_records.clear();
}

void TQAVLMainForm::connectionError(const QString& why)
{
    setStatus(QString());
    const QString crlf = QStringLiteral("\r\n");
    message(int(LauncherPresenter::Icon::None),
            QStringLiteral("Error connecting to %1 (%2).").arg(eHostList->currentText(), eHost->text()) + crlf
                + QStringLiteral("Please, make shure this Hubrix is up, running and accesible from your computer.") + crlf
                + QStringLiteral("Try to refresh Host's list then select it again.") + crlf + crlf
                + QStringLiteral(" (") + why + QLatin1Char(')'));
}

void TQAVLMainForm::bConnectClick()
{
    clearRecords();
    setStatus(QStringLiteral("Connecting..."));
    QString address, why;
    LineSocket socket;
    // The connection is tried only after the name was resolved. An empty why therefore tells that
    // the socket failed, and its own error text is used.
    if (!resolveHost(eHost->text(), &address, &why)
        || !socket.connectTo(address, m_settings.hubrixPort, QString(), ConnectTimeoutMs)) {
        connectionError(why.isEmpty() ? socket.errorString() : why);
    } else {
        setStatus(QStringLiteral("Authorizing ..."));
        GetInfoHooks hooks;
        hooks.setStatus = [this](const QString& t) { setStatus(t); };
        hooks.status = [this] { return statusText(); };
        // Runs in the middle of the exchange, as soon as the service has named a directory and
        // before the records are read.
        hooks.update = [this](const QString& dir) {
            ProgramUpdate(m_folder, [this](const QString& t) { setStatus(t); }).update(updateSourcePath(dir));
        };
        const GetInfoResult r = exchangeGetInfo(socket, eName->text(), ePassword->text(), hooks);
        // After a later error the records read before it are still listed; the message box follows
        // below.
        if (r.outcome == GetInfoResult::Ok || r.outcome == GetInfoResult::LaterError) {
            // Shows the password as the clients will receive it, a single blank if none was typed.
            ePassword->setText(r.password);
            m_tail = r.tail;
            for (const DataRec& rec : r.records) {
                m_records.push_back(rec);
                auto* item = new QListWidgetItem(rec.caption, clbArms);
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                item->setCheckState(Qt::Unchecked);
            }
        }
        // A failed send gets no box, since exchangeGetInfo has already put its error in the status
        // bar.
        if (r.outcome == GetInfoResult::Ok)
            bLaunch->setEnabled(clbArms->count() > 0);
        else if (r.outcome != GetInfoResult::SendFailed)
            message(int(LauncherPresenter::Icon::Error), r.boxText);
        socket.close();
    }
    clbArms->setFocus();
    // Enter goes to Launch from now on, whatever the outcome was.
    bConnect->setDefault(false);
    bLaunch->setDefault(true);
}

void TQAVLMainForm::bLaunchClick()
{
    QList<int> order;
    for (int i = 0; i < clbArms->count(); ++i)
        if (clbArms->item(i)->checkState() == Qt::Checked)
            order << i;
    // The highlighted row counts only when nothing is checked; check marks take precedence.
    if (order.isEmpty() && clbArms->currentItem() && clbArms->currentItem()->isSelected())
        order << clbArms->currentRow();
    if (order.isEmpty()) {
        message(int(LauncherPresenter::Icon::Information),
                QStringLiteral("No selection has been made. Highlight one of items or check multiply items to launch."));
        return;
    }
    bool failed = false;
    for (int k = 0; k < order.size(); ++k) {
        const DataRec& rec = m_records[size_t(order[k])];
        const QString path = resolveProgram(m_folder, rec.program);
        if (path.isEmpty()) {
            failed = true;
            setStatus(QStringLiteral("Application not found: ") + rec.program);
            // A missing program does not stop the others; the failure only keeps the window open
            // at the end.
            continue;
        }
        // The engine is checked once, before the first start. If the warning applies, the launcher
        // closes after showing it and starts nothing.
        if (k == 0 && commandLineText(rec, m_tail, k).toUpper().contains(QLatin1String("MICROSOFT.JET"))) {
            TWarnForm warn(*m_reader, m_settings.jetDownloadAddress, this);
            if (warn.warning()) {
                m_presenter->warning(this, warn);
                close();
                return;
            }
        }
        QProcess process;
        process.setProgram(path);
        process.setArguments(commandArguments(rec, m_tail, k));
        // The client inherits the launcher's current directory, which need not be the folder its
        // program lies in.
        process.setWorkingDirectory(QDir::currentPath());
        // Cleared so that startErrorNumber cannot fall back on a number left by an earlier call.
        errno = 0;
        // Detached, so the client goes on running after the launcher has closed.
        if (!process.startDetached()) {
            failed = true;
            setStatus(QStringLiteral("Error code: %1").arg(startErrorNumber(process.errorString())));
        }
        // Pauses between two starts, but not after the last one.
        if (k + 1 < order.size())
            QThread::msleep(StartIntervalMs);
    }
    // After any failure the window stays open, so that the status text can be read.
    if (!failed)
        close();
}

} // namespace qav::launcher
