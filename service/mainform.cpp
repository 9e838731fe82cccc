/*
 * Builds the console's main window, a tree of counters and provider states beside a log view, and
 * passes the operator's commands to the HubrixService it holds by reference. Updates begin with
 * startView(), which builds the tray menu, reads the provider states and starts two timers that
 * poll the service for counters and log lines. Tree nodes are addressed by fixed numbers
 * throughout. Closing the window merely hides it until m_mayClose is set, which the quit, shutdown
 * and end-of-session paths do before they call close().
 */
#include "service/mainform.h"

#include "core/errorbox.h"
#include "service/aboutform.h"
#include "service/consolelists.h"
#include "service/hubrixservice.h"
#include "service/optionsform.h"

#include <QAction>
#include <QCloseEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qav {

namespace {

// Absolute index, text as designed, parent index (-1: a top node).
struct NodeDef {
    const char* text;
    int parent;
};
// The position in this table is the node number, so a row added in the middle shifts the numbers
// written out in providerNode(), nodeMenu() and refreshTree(). A parent has to stand before its
// children, because buildTree() looks it up among the nodes already made: 4 is the parent of 5 and
// 6.
const NodeDef kNodes[TMorvaneHubrixMainForm::NodeCount] = {
    {"Статистика", -1},
    {"Входящие события : ", 0}, {"Исходящие события : ", 0}, {"Сообщения : ", 0},
    {"Почта : ", 0}, {"Входящая : ", 4}, {"Исходящая : ", 4},
    {"Напоминания : ", 0}, {"Входящие : ", 7}, {"Исходящие : ", 7},
    {"Факс : ", 0}, {"Входящий : ", 10}, {"Исходящий : ", 10},
    {"1C : ", 0}, {"Входящие :", 13}, {"Исходящие : ", 13},
    {"Интернет : ", 0}, {"Входящие : ", 16}, {"Исходящие : ", 16},
    {"Активные пользователи : ", 0},
    {"Очереди", -1}, {"Очередь повторных сообщений : ", 20}, {"Очередь плохих сообщений : ", 20},
    {"Сервиса", -1},
    {"Почтовый сервис : ", 23}, {"Сервис напоминаний : ", 23}, {"Факсовый сервис : ", 23}, {"Сервис 1С : ", 23},
    {"Интернет-сервис : ", 23},
};

// The designed text up to and including its first ":".
QString prefix(const QString& designed)
{
    // Cutting at the colon drops the trailing space that some rows have and others lack, so
    // callers can add their own. A text without a colon, such as "Статистика", comes back whole.
    const qsizetype colon = designed.indexOf(u':');
    return colon < 0 ? designed : designed.left(colon + 1);
}

} // namespace

TMorvaneHubrixMainForm::TMorvaneHubrixMainForm(HubrixService& service, QWidget* parent)
    : QMainWindow(parent), m_service(service)
{
    setObjectName(QStringLiteral("MorvaneHubrixMainForm"));
    setWindowTitle(QStringLiteral("Morvane Hubrix"));
    auto* split = new QSplitter(this);
    split->setObjectName(QStringLiteral("RxSplitter1"));
    auto* panel1 = new QWidget(split);
    panel1->setObjectName(QStringLiteral("Panel1"));
    auto* l1 = new QVBoxLayout(panel1);
    l1->setContentsMargins(0, 0, 0, 0);
    m_tree = new QTreeWidget(panel1);
    m_tree->setObjectName(QStringLiteral("TreeView1"));
    m_tree->header()->hide();
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    l1->addWidget(m_tree);
    auto* panel2 = new QWidget(split);
    panel2->setObjectName(QStringLiteral("Panel2"));
    auto* l2 = new QVBoxLayout(panel2);
    l2->setContentsMargins(0, 0, 0, 0);
    m_log = new QPlainTextEdit(panel2);
    m_log->setObjectName(QStringLiteral("RichEdit1"));
    m_log->setReadOnly(true);
    // A console open for weeks keeps the newest lines only.
    m_log->setMaximumBlockCount(LogLineLimit);
    // Replaces the editor's built-in menu with the single clear command, which empties this view
    // and nothing else.
    m_log->setContextMenuPolicy(Qt::CustomContextMenu);
    l2->addWidget(m_log);
    split->addWidget(panel1);
    split->addWidget(panel2);
    split->setSizes({233, 500});
    panel1->setMinimumWidth(233);
    setCentralWidget(split);

    auto* pmRichEdit = new QMenu(this);
    pmRichEdit->setObjectName(QStringLiteral("pmRichEdit"));
    QAction* clear = pmRichEdit->addAction(QStringLiteral(" Clear Log window"));
    clear->setObjectName(QStringLiteral("pmRichEditClear"));
    connect(clear, &QAction::triggered, m_log, &QPlainTextEdit::clear);
    connect(m_log, &QWidget::customContextMenuRequested, this,
            [this, pmRichEdit](const QPoint& p) { pmRichEdit->popup(m_log->mapToGlobal(p)); });

    buildTree();
    buildMenus();
    // A node's menu: its command, a separator and "&Close" (which only closes the menu).
    auto makeMenu = [this](const char* name, const char* item, const QString& text, void (TMorvaneHubrixMainForm::*slot)()) {
        auto* menu = new QMenu(this);
        menu->setObjectName(QLatin1String(name));
        QAction* a = menu->addAction(text);
        a->setObjectName(QLatin1String(item));
        connect(a, &QAction::triggered, this, slot);
        menu->addSeparator();
        menu->addAction(QStringLiteral("&Close"))->setObjectName(QLatin1String(name) + QStringLiteral("Close"));
        return menu;
    };
    // Both menus are shared by several nodes and their commands take no argument, so they depend
    // on the node number that nodeMenu() remembers before the menu pops up.
    m_serviceMenu = makeMenu("pmService", "pmServiceToggle", QStringLiteral("&Toggle Active/Inactive"),
                             &TMorvaneHubrixMainForm::toggleRememberedProvider);
    m_queueMenu = makeMenu("pmQueue", "pmQueueManage", QStringLiteral("&Open queue manager"),
                           &TMorvaneHubrixMainForm::manageRememberedQueue);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        QTreeWidgetItem* item = m_tree->itemAt(p);
        if (!item)
            return;
        m_tree->setCurrentItem(item); // a right click selects
        // The position in m_nodes is the node number nodeMenu() expects. The point is relative to
        // the viewport, as itemAt() takes it, so the viewport also has to map it to the screen.
        if (QMenu* menu = nodeMenu(int(m_nodes.indexOf(item))))
            menu->popup(m_tree->viewport()->mapToGlobal(p));
    });
    // Both timers are only prepared here and stay idle until startView().
    m_treeTimer = new QTimer(this);
    m_treeTimer->setObjectName(QStringLiteral("TreeTimer"));
    m_treeTimer->setInterval(10000);
    connect(m_treeTimer, &QTimer::timeout, this, &TMorvaneHubrixMainForm::refreshTree);
    // The log moves into the view at most once a second.
    m_logTimer = new QTimer(this);
    m_logTimer->setInterval(1000);
    connect(m_logTimer, &QTimer::timeout, this, &TMorvaneHubrixMainForm::transferLog);
    resize(760, 520);
}

TMorvaneHubrixMainForm::~TMorvaneHubrixMainForm() = default;

void TMorvaneHubrixMainForm::buildTree()
{
    for (int i = 0; i < NodeCount; ++i) {
        const QString text = QString::fromUtf8(kNodes[i].text);
        // The designed text is kept apart from the item because setCounter() and setProviderNode()
        // rebuild the label from it on each update, so an old value is replaced and not added to.
        m_designed << text;
        QTreeWidgetItem* item = kNodes[i].parent < 0 ? new QTreeWidgetItem(m_tree) : new QTreeWidgetItem(m_nodes[kNodes[i].parent]);
        item->setText(0, text);
        m_nodes << item;
    }
}

void TMorvaneHubrixMainForm::buildMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    auto add = [](QMenu* m, const char* name, const QString& text) {
        QAction* a = m->addAction(text);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    QMenu* file = bar->addMenu(QStringLiteral("&Файл"));
    file->setObjectName(QStringLiteral("miFile"));
    m_launchItem = add(file, "smiLaunchClient", QStringLiteral("&Launch Sarovin Manager..."));
    connect(m_launchItem, &QAction::triggered, this, [this] { launchClient(); });
    file->addSeparator();
    const struct {
        SpKind kind;
        const char* name;
        const char* text;
    } items[] = {{SpKind::Mail, "smiMail", "&Почта"},
                 {SpKind::Schedule, "smiSchedule", "&Напоминание"},
                 {SpKind::Fax, "smiFax", "&Факс"},
                 {SpKind::Web, "smiWeb", "&Интернет"}};
    for (const auto& it : items) {
        QAction* a = add(file, it.name, QString::fromUtf8(it.text));
        a->setCheckable(true);
        // The lambda outlives the local items array, so it takes its own copy of the kind.
        const SpKind kind = it.kind;
        // triggered follows a user's choice and not setChecked(), so startView() and
        // switchProvider() can correct the check mark without switching the provider again.
        connect(a, &QAction::triggered, this, [this, kind](bool on) { switchProvider(kind, on); });
        m_providerItems[int(it.kind)] = a;
    }
    file->addSeparator();
    QAction* quit = add(file, "smiShutdown", QStringLiteral("&Выход"));
    connect(quit, &QAction::triggered, this, [this] {
        // This path closes whatever the number of logged-in clients; requestShutdown() is the one
        // that checks it.
        m_mayClose = true;
        close();
    });
    QMenu* edit = bar->addMenu(QStringLiteral("&Сервис"));
    edit->setObjectName(QStringLiteral("miEdit"));
    connect(add(edit, "smiUserList", QStringLiteral("&Список пользователей...")), &QAction::triggered, this,
            &TMorvaneHubrixMainForm::showUserList);
    connect(add(edit, "smiQueueManager", QStringLiteral("&Просмотр очереди плохих сообщений...")), &QAction::triggered,
            this, &TMorvaneHubrixMainForm::showBadMessages);
    edit->addSeparator();
    connect(add(edit, "Options1", QStringLiteral("&Настройка...")), &QAction::triggered, this,
            &TMorvaneHubrixMainForm::showOptions);
    QMenu* help = bar->addMenu(QStringLiteral("&Помощь"));
    help->setObjectName(QStringLiteral("miHelp"));
    QAction* about = add(help, "smiAbout", QStringLiteral("&О Программе..."));
    connect(about, &QAction::triggered, this, &TMorvaneHubrixMainForm::showAbout);
}

QTreeWidgetItem* TMorvaneHubrixMainForm::node(int index) const
{
    return index >= 0 && index < m_nodes.size() ? m_nodes[index] : nullptr;
}

QString TMorvaneHubrixMainForm::nodeText(int index) const
{
    const QTreeWidgetItem* n = node(index);
    return n ? n->text(0) : QString();
}

QAction* TMorvaneHubrixMainForm::providerItem(SpKind kind) const { return m_providerItems[int(kind)]; }

int TMorvaneHubrixMainForm::providerNode(SpKind kind)
{
    // Node 27, the 1C service, belongs to none of these kinds, and nodeMenu() gives it no menu
    // either.
    switch (kind) {
    case SpKind::Mail: return 24;
    case SpKind::Schedule: return 25;
    case SpKind::Fax: return 26;
    case SpKind::Web: return 28;
    }
    return 24;
}

void TMorvaneHubrixMainForm::setCounter(int index, qint64 value)
{
    m_nodes[index]->setText(0, prefix(m_designed[index]) + u' ' + QString::number(value));
}

void TMorvaneHubrixMainForm::setProviderNode(SpKind kind, bool active)
{
    const int i = providerNode(kind);
    m_nodes[i]->setText(0, prefix(m_designed[i]) + (active ? QStringLiteral(" Активен") : QStringLiteral(" Неактивен")));
}

void TMorvaneHubrixMainForm::buildTrayMenu()
{
    // The captions are copied once, when the menu is built, so the service has to be running by
    // then for its own language to appear.
    const LanguageTable lang = m_service.language();
    m_trayMenu = new QMenu(this);
    m_trayMenu->setObjectName(QStringLiteral("BcBarPopupMenu1"));
    auto add = [this](const char* name, const QString& text) {
        QAction* a = m_trayMenu->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    QAction* open = add("pmiOpenHubrix", lang.openConsoleCaption);
    connect(open, &QAction::triggered, this, [this] {
        show();
        raise();
        activateWindow();
        Q_EMIT openRequested();
    });
    connect(add("N8", QStringLiteral("&Настройка...")), &QAction::triggered, this, &TMorvaneHubrixMainForm::showOptions);
    m_trayMenu->addSeparator();
    m_trayLaunchItem = add("LaunchSarovinManager1", lang.launchClientCaption);
    connect(m_trayLaunchItem, &QAction::triggered, this, [this] { launchClient(); });
    QAction* shut = add("pmiShutdown", lang.shutdownCaption);
    connect(shut, &QAction::triggered, this, [this] { requestShutdown(); });
    m_trayMenu->addSeparator();
    QAction* about = add("About1", lang.aboutCaption);
    connect(about, &QAction::triggered, this, &TMorvaneHubrixMainForm::showAbout);
    m_launchItem->setText(lang.launchClientCaption);
    if (m_service.settings().programName.isEmpty())
        m_trayLaunchItem->setEnabled(false);
    // These signals come from session threads. With this as the context object the automatic
    // connection queues them, so the handlers touch the widgets in the console's own thread.
    // startView() builds the menu only once, which keeps the connections from doubling.
    connect(&m_service, &HubrixService::launchClientEnabledChanged, this,
            &TMorvaneHubrixMainForm::setLaunchClientEnabled);
    connect(&m_service, &HubrixService::closeRequested, this, [this] { requestShutdown(); });
}

TAboutForm* TMorvaneHubrixMainForm::showAbout()
{
    // A new one per command, owned by the console, not blocking it.
    auto* f = new TAboutForm(m_service.language(), this);
    f->show();
    return f;
}

TfrmOptions* TMorvaneHubrixMainForm::showOptions()
{
    // One dialog is made at the first call, and later calls bring the same one to the front.
    if (!m_options) {
        m_options = new TfrmOptions(m_service, this);
        connect(m_options, &TfrmOptions::applied, this, [this] {
            // The new settings may have set or emptied the program name, on which the tray's
            // launch item depends as well as on nobody being logged in.
            setLaunchClientEnabled(m_service.mainUserCount() == 0);
            Q_EMIT settingsApplied();
        });
    }
    m_options->show();
    m_options->raise();
    m_options->activateWindow();
    return m_options;
}

TUserList* TMorvaneHubrixMainForm::showUserList()
{
    auto* f = new TUserList(m_service, this);
    f->show();
    return f;
}

TMsgList* TMorvaneHubrixMainForm::showBadMessages()
{
    auto* f = new TMsgList(m_service.language(), this);
    f->fill(m_service);
    f->show();
    return f;
}

QMenu* TMorvaneHubrixMainForm::nodeMenu(int index)
{
    rememberNode(index);
    if (index == 21 || index == 22)
        return m_queueMenu;
    if (index == 24 || index == 25 || index == 26 || index == 28)
        return m_serviceMenu;
    return nullptr;
}

void TMorvaneHubrixMainForm::manageRememberedQueue()
{
    // Taking the number and resetting it to 0 makes one click good for one command. 0 is the
    // statistics heading, which matches neither a queue nor a provider.
    const int index = m_clickedNode;
    m_clickedNode = 0;
    if (index == 22)
        showBadMessages();
}

bool TMorvaneHubrixMainForm::launchClient()
{
    // One copy serves the check, the launch and the error text, so settings applied in between
    // cannot mix two programs.
    const HubrixSettings s = m_service.settings();
    if (s.programName.isEmpty()) {
        m_service.writeLog(4, QStringLiteral("Client program not started: [Client] ProgramName is empty"));
        return false;
    }
    if (m_service.mainUserCount() > 0) {
        m_service.writeLog(4, QStringLiteral("Client program not started: a client program is logged in"));
        return false;
    }
    if (launchClientProgram(s.programName, s.programPath, s.parameters))
        return true;
    m_service.writeLog(2, QStringLiteral("Error: can't execute \"%1 %2\" (%3)")
                              .arg(s.programPath, s.programName, s.parameters));
    return false;
}

bool TMorvaneHubrixMainForm::requestShutdown()
{
    // closeEvent() runs inside close() and reads this flag, so it has to be set first. On refusal
    // it is taken back before the message appears; left set, the window's next ordinary close
    // would be final instead of hiding it. Debug mode skips the client check.
    m_mayClose = true;
    if (m_service.debugMode() || m_service.mainUserCount() == 0)
        return close();
    m_mayClose = false;
    ShowMessage(m_service.language().cantShutDownText);
    return false;
}

void TMorvaneHubrixMainForm::endOfSession(bool trayProgram)
{
    m_service.writeLog(4, QStringLiteral("Windows shutdown detected!"));
    // Without trayProgram only the log line is written. With it the window closes at once, clients
    // logged in or not.
    if (!trayProgram)
        return;
    m_service.writeLog(4, QStringLiteral("        Application will be terminated!"));
    m_mayClose = true;
    close();
}

void TMorvaneHubrixMainForm::setLaunchClientEnabled(bool on)
{
    if (m_trayLaunchItem)
        m_trayLaunchItem->setEnabled(on && !m_service.settings().programName.isEmpty());
}

void TMorvaneHubrixMainForm::startView()
{
    if (!m_trayMenu)
        buildTrayMenu();
    for (SpKind k : {SpKind::Mail, SpKind::Schedule, SpKind::Fax, SpKind::Web}) {
        const bool on = m_service.providerActive(k);
        m_providerItems[int(k)]->setChecked(on);
        setProviderNode(k, on);
    }
    m_tree->expandAll();
    // Filling the view here saves waiting 10 seconds for the first counters and one second for the
    // first log lines.
    refreshTree();
    transferLog();
    m_treeTimer->start();
    m_logTimer->start();
}

void TMorvaneHubrixMainForm::refreshTree()
{
    int c[15] = {};
    if (!m_service.statistics(c)) {
        m_treeTimer->stop(); // the service is stopping
        return;
    }
    // Each row names a node and one or two indexes into c, with -1 for no second. Node 4 shows the
    // mail total c[3] + c[4], its children 5 and 6 the parts: counters of 7 and 5 give the labels
    // 12, 7 and 5.
    const struct {
        int node, a, b;
    } counters[] = {{1, 0, -1},  {2, 1, -1},  {3, 2, -1},  {4, 3, 4},   {5, 3, -1},   {6, 4, -1},
                    {7, 5, 6},   {8, 5, -1},  {9, 6, -1},  {10, 7, 8},  {11, 7, -1},  {12, 8, -1},
                    {13, 11, 12}, {14, 11, -1}, {15, 12, -1}, {16, 13, 14}, {17, 13, -1}, {18, 14, -1},
                    {22, 10, -1}};
    // The first value is widened before the addition, so two large int counters cannot overflow
    // the sum.
    for (const auto& x : counters)
        setCounter(x.node, qint64(c[x.a]) + (x.b >= 0 ? c[x.b] : 0));
    setCounter(19, m_service.mainUserCount());
    setCounter(21, m_service.retryQueueLength());
}

void TMorvaneHubrixMainForm::transferLog()
{
    // Runs from a timer: nothing may leave it towards the event loop.
    try {
        const QStringList lines = m_service.takeNewLogLines();
        // The batch goes in with one call. An empty one is skipped, as appending it would add a
        // blank line.
        if (!lines.isEmpty())
            m_log->appendPlainText(lines.join(u'\n'));
    } catch (const std::exception& e) {
        m_service.writeLog(2, QStringLiteral("Error in IdleHandler (%1)").arg(QString::fromUtf8(e.what())));
    }
}

void TMorvaneHubrixMainForm::switchProvider(SpKind kind, bool on)
{
    // Stays false when switching off and also when the provider fails to start. The click has
    // already flipped the check mark, so it is then set back to the real state together with the
    // tree label.
    bool active = false;
    if (on) {
        active = m_service.setProviderActive(kind, true);
    } else {
        m_service.setProviderActive(kind, false);
    }
    m_providerItems[int(kind)]->setChecked(active);
    setProviderNode(kind, active);
}

void TMorvaneHubrixMainForm::toggleRememberedProvider()
{
    const int index = m_clickedNode;
    m_clickedNode = 0;
    // The new state is the opposite of what the service reports now, not of what the label last
    // showed. With the number at 0 no kind matches and nothing is switched.
    for (SpKind k : {SpKind::Mail, SpKind::Schedule, SpKind::Fax, SpKind::Web})
        if (providerNode(k) == index)
            switchProvider(k, !m_service.providerActive(k));
}

void TMorvaneHubrixMainForm::closeEvent(QCloseEvent* e)
{
    if (m_mayClose) {
        e->accept();
        Q_EMIT closedForGood();
        return;
    }
    // Refusing the event and hiding keeps the window and its timers going, so the tray can bring
    // it back with the log and counters up to date.
    e->ignore();
    hide();
}

} // namespace qav
