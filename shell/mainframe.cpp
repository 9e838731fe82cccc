/*
 * Builds the client's main window, restores and stores its layout, and runs the session's start-up
 * and shutdown through hooks. The constructor creates the fixed widgets and, for a connected
 * session, goes on to FormCreate, which reads the stored layout. FirstIdle comes later: it runs
 * Startup, which fills the two left hosts with collapsible panels and starts the main module, and
 * then removes the splash. Closing asks the tabs first, then writes panel states and layout. Two
 * flags govern writing: m_stored is set once a layout was read and cleared once it is written,
 * m_noStore bars writing for good.
 */
#include "shell/mainframe.h"

#include "components/bmplist.h"
#include "core/datamodule.h"
#include "core/inifile.h"
#include "core/localconsts.h"
#include "core/versiontext.h"
#include "shell/hhcomp.h"
#include "shell/mainbars.h"
#include "shell/mvpanel.h"
#include "shell/navigatelist.h"
#include "shell/shellwindows.h"
#include "script/sidebar.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace qav {

namespace {

const QString kStorage = QStringLiteral("MainFormStorage");

QWidget* namedPanel(const QString& name, QWidget* parent)
{
    auto* w = new QWidget(parent);
    w->setObjectName(name);
    return w;
}

} // namespace

TMainFrame::TMainFrame(const MainFrameSession& session, QWidget* parent)
    : QMainWindow(parent), m_session(session), m_history(std::make_unique<TNavigateList>())
{
    setObjectName(QStringLiteral("MainForm"));
    resize(1000, 700);
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPointSize(8);
    setFont(f);

    // Left panels, splitters and the page control.
    m_splitter1 = new QSplitter(Qt::Horizontal, this);
    m_splitter1->setObjectName(QStringLiteral("Splitter1"));
    m_pTreeView = namedPanel(QStringLiteral("pTreeView"), m_splitter1);
    // With collapsing switched off further down, this minimum lets the user narrow the panel to
    // one pixel but not drag it away altogether.
    m_pTreeView->setMinimumWidth(1);
    m_splitter2 = new QSplitter(Qt::Horizontal, m_splitter1);
    m_splitter2->setObjectName(QStringLiteral("Splitter2"));
    m_pMVBar = namedPanel(QStringLiteral("pMVBar"), m_splitter2);
    m_pMVBar->setMinimumWidth(1);
    m_sideBar = new TSideBar(m_pMVBar);
    SetMainSideBar(m_sideBar); // the workplace module's side bar component fills it
    // The data module is looked up at each call, so the side bar may ask before there is one and
    // then gets an empty pixmap. The same answer covers an index below 0 or past the end of the
    // chosen list.
    m_sideBar->Images = [](int index, bool large) {
        TQAVBmpList* bmp = DM() ? DM()->BmpList : nullptr;
        const TImageList* list = bmp ? (large ? &bmp->LargeImages : &bmp->Images) : nullptr;
        if (!list || index < 0 || index >= list->Count())
            return QPixmap();
        // A large picture scaled from its small one carries no mask: show the masked small one scaled.
        if (large && !list->HasMask(index) && index < bmp->Images.Count() && bmp->Images.HasMask(index))
            return QPixmap::fromImage(bmp->Images.Masked(index).scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        return list->Pixmap(index);
    };
    m_sideBar->hide(); // until the first idle moment
    m_pageControl = new QTabWidget(m_splitter2);
    m_pageControl->setObjectName(QStringLiteral("PageControl"));
    m_pageControl->setDocumentMode(true);
    m_pageControl->tabBar()->setMouseTracking(true); // hot-track
    for (QSplitter* s : {m_splitter1, m_splitter2}) {
        s->setChildrenCollapsible(false); // minimum size 1, no snap
        s->setOpaqueResize(true);
        s->setHandleWidth(3);
    }
    m_splitter1->setStretchFactor(0, 0);
    m_splitter1->setStretchFactor(1, 1);
    m_splitter2->setStretchFactor(0, 0);
    m_splitter2->setStretchFactor(1, 1);
    m_splitter1->setSizes({230, 770});
    m_splitter2->setSizes({130, 640});
    setCentralWidget(m_splitter1);

    m_lvDefault = new QListWidget(this);
    m_lvDefault->setObjectName(QStringLiteral("lvDefault"));
    m_lvDefault->hide();

    // Status bar: three sections of 300, 50, 50; section 1 takes the width less 420.
    m_statusBar = new QWidget(this);
    m_statusBar->setObjectName(QStringLiteral("StatusBar"));
    auto* sl = new QHBoxLayout(m_statusBar);
    sl->setContentsMargins(2, 1, 2, 1);
    sl->setSpacing(2);
    for (int i = 0; i < 3; ++i) {
        m_status[i] = new QLabel(m_statusBar);
        m_status[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        m_status[i]->setFrameShape(QFrame::StyledPanel);
        m_status[i]->setFrameShadow(QFrame::Sunken);
        sl->addWidget(m_status[i]);
    }
    sl->addStretch(1);
    m_status[1]->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_status[0]->setFixedWidth(300);
    m_status[2]->setFixedWidth(50);
    m_status[2]->setMinimumWidth(50);
    m_statusBar->setFixedHeight(20);
    setStatusBar(nullptr);
    auto* bottom = new QToolBar(this);
    // QMainWindow::saveState and restoreState match tool bars by object name, so a renamed host
    // would no longer find its entry in layouts already stored.
    bottom->setObjectName(QStringLiteral("StatusBarHost"));
    bottom->setMovable(false);
    bottom->setFloatable(false);
    // QMainWindow offers each tool bar's toggle action in its pop-up. Hiding this one leaves the
    // entry added in createPopupMenu as the one for the status bar.
    bottom->toggleViewAction()->setVisible(false);
    // addWidget makes the tool bar the parent of m_statusBar. Showing and hiding therefore goes to
    // m_statusBar->parentWidget(); hiding only the inner widget would leave the tool bar in place.
    bottom->addWidget(m_statusBar);
    addToolBar(Qt::BottomToolBarArea, bottom);

    m_bars = new TMainBars(this, m_session.debugBuild);
    m_help = new THHComp(this);
    m_help->setHelpFile(QStringLiteral("qav.chm"));

    m_sbTimer = new QTimer(this);
    m_sbTimer->setObjectName(QStringLiteral("tSbDblClckPreventer"));
    m_sbTimer->setInterval(1000);
    m_bannerTimer = new QTimer(this);
    m_bannerTimer->setObjectName(QStringLiteral("BannerTimer"));
    m_bannerTimer->setInterval(600000);

    connect(m_bars->action(QStringLiteral("miFileExit")), &QAction::triggered, this, &QWidget::close);
    connect(m_bars->action(QStringLiteral("miHelpHelp")), &QAction::triggered, this, [this] {
        int key = 112;
        m_help->FormKeyDown(this, key, {});
    });
    // One handler serves the four actions and reads the three checked states afresh, so the hook
    // gets the complete set at each toggle. miDebugDisabled is not passed on itself; its toggle
    // just reports the other three again.
    for (const char* n : {"miDebugCache", "miDebugMode", "miDebugOnErrors", "miDebugDisabled"})
        connect(m_bars->action(QLatin1String(n)), &QAction::toggled, this, [this] {
            if (ApplySwitches)
                ApplySwitches(m_bars->action(QStringLiteral("miDebugCache"))->isChecked(),
                              m_bars->action(QStringLiteral("miDebugMode"))->isChecked(),
                              m_bars->action(QStringLiteral("miDebugOnErrors"))->isChecked());
        });
    // Qt also signals a change when the last tab goes; the count is 0 then and the action is
    // disabled.
    connect(m_pageControl, &QTabWidget::currentChanged, this, [this] {
        m_bars->action(QStringLiteral("miFileCloseTab"))->setEnabled(m_pageControl->count() > 0);
    });

    // Without a connection nothing is loaded, so m_stored stays false and SaveStorage writes
    // nothing over the user's stored layout. The two extra pop-up actions and the parking panel
    // stay null.
    if (m_session.connected)
        FormCreate();
    // A hidden window gets its resize event only when it is shown, so the section width is set
    // here once by hand, after a stored size has been applied.
    layoutStatusBar();
}

TMainFrame::~TMainFrame()
{
    // Covers a window destroyed without being closed. After a normal close m_stored is already
    // false and this does nothing. The child widgets still exist here, since Qt deletes them in
    // the base destructors.
    SaveStorage();
}

// The storage comes first so that the later steps see the restored window. The caption is the bare
// file name of the configuration path and the user: "C:\conf\main.ini" with user "anna" gives
// "main.ini [anna]". Backslashes are turned round beforehand because QFileInfo takes them as
// separators on Windows only.
void TMainFrame::FormCreate()
{
    // 1: the switches ("Debug OFF" down, "Cache" by the build) are set by the bars.
    // 2: storage.
    LoadStorage();
    // 3: the toolbar pop-up's two extra entries.
    m_statusBarToggle = new QAction(lc::TbStatusBar, this);
    m_statusBarToggle->setObjectName(QStringLiteral("StatusBarToggle"));
    m_statusBarToggle->setCheckable(true);
    m_statusBarToggle->setChecked(m_statusBar->isVisibleTo(this) || !m_statusBar->isHidden());
    // The signal is triggered, not toggled: it fires for the user's click but not for setChecked,
    // so createPopupMenu can refresh the tick without moving the bar.
    connect(m_statusBarToggle, &QAction::triggered, this, [this](bool on) { m_statusBar->parentWidget()->setVisible(on); });
    m_customizeItem = new QAction(lc::TbCustomize, this);
    m_customizeItem->setObjectName(QStringLiteral("CustomizeItem"));
    // 5: the caption.
    setWindowTitle(QFileInfo(QString(m_session.configurationIniFile).replace(QLatin1Char('\\'), QLatin1Char('/')))
                       .fileName()
                   + QStringLiteral(" [") + m_session.userName + QLatin1Char(']'));
    // 6: telephony; 7: optional menus.
    if (InitTelephony)
        InitTelephony();
    ApplyOptionalMenus();
    // 8: the parking panel for cached forms.
    m_parking = namedPanel(QStringLiteral("ParkingPanel"), this);
    m_parking->hide();
    // 10: the default list view in the page control.
    m_lvDefault->setParent(m_pageControl);
    m_lvDefault->hide();
}

void TMainFrame::ApplyOptionalMenus()
{
    m_bars->ShowMenuCategory(m_session.telephonyEnabled, QStringLiteral("mTelephony"), QStringLiteral("Telephony"));
    m_bars->ShowMenuCategory(m_session.eloEnabled, QStringLiteral("mElo"), QStringLiteral("ELO"));
    m_bars->ShowMenuCategory(m_session.debugBuild, QStringLiteral("mDesign"), QString());
}

// An empty settings path returns before m_stored is set, which also switches off SaveStorage. The
// tool bars and splitters must exist already, because the values are applied to them directly.
void TMainFrame::LoadStorage()
{
    if (m_session.settingsIniFile.isEmpty())
        return;
    m_sideBar->StoragePath = QStringLiteral("SideBar"); // its layout lives in the same settings file
    IniFile ini(m_session.settingsIniFile);
    // Fills the program-wide registry in which the panels made by Startup look themselves up, so
    // it has to run before them.
    LoadPanelStates(ini);
    m_bars->LoadStoredStates(ini);
    // Every value is read on its own: garbage gives that value's default, the rest is kept.
    bool ok = false;
    // The form is x,y,width,height. "100,50,1000,700" is applied; "100,50,1000" has three parts
    // and "100,,1000,700" an unreadable one, so both leave the default size. Width must lie above
    // 50 and height above 43, both below 20000; x and y may be negative, as on a screen to the
    // left.
    const QStringList g = ini.readString(kStorage, QStringLiteral("Placement")).split(QLatin1Char(','));
    if (g.size() == 4) {
        int v[4];
        bool all = true;
        for (int i = 0; i < 4; ++i) {
            v[i] = g[i].trimmed().toInt(&ok);
            all = all && ok;
        }
        if (all && v[2] > 50 && v[3] > 43 && v[2] < 20000 && v[3] < 20000)
            setGeometry(v[0], v[1], v[2], v[3]);
    }
    // Maximising follows setGeometry, so the placement just set remains the size the window
    // returns to.
    const int state = ini.readString(kStorage, QStringLiteral("WindowState")).toInt(&ok);
    if (ok && state == 2)
        setWindowState(Qt::WindowMaximized);
    // The second pane gets what is left: 200 in a splitter 900 wide gives 200 and 700. The lower
    // bound of 1 keeps that pane from a zero or negative size when the splitter is narrower than
    // the stored width.
    const int sw = ini.readString(kStorage, QStringLiteral("dxSideBar.Width")).toInt(&ok);
    if (ok && sw > 0 && sw < 5000)
        m_splitter2->setSizes({sw, std::max(1, m_splitter2->width() - sw)});
    const int tw = ini.readString(kStorage, QStringLiteral("pTreeView.Width")).toInt(&ok);
    if (ok && tw > 0 && tw < 5000)
        m_splitter1->setSizes({tw, std::max(1, m_splitter1->width() - tw)});
    const QString sv = ini.readString(kStorage, QStringLiteral("StatusBar.Visible"));
    if (sv == QLatin1String("0") || sv == QLatin1String("1"))
        m_statusBar->parentWidget()->setVisible(sv == QLatin1String("1"));
    // A bar layout also records which tool bars were shown, StatusBarHost among them. It is
    // restored last, so where it can be read it overrides the visibility set just above.
    const QByteArray layout = QByteArray::fromBase64(ini.readString(kStorage, QStringLiteral("BarLayout")).toLatin1());
    if (!layout.isEmpty())
        restoreState(layout); // a layout Qt does not read back is ignored by Qt itself
    m_stored = true;
}

// Both flags are needed: clearing m_stored stops SaveStorage, while closeEvent tests m_noStore
// before writing the panel states.
void TMainFrame::StopStoring()
{
    m_noStore = true;
    m_stored = false;
}

void TMainFrame::SaveStorage()
{
    if (!m_stored || m_noStore || m_session.settingsIniFile.isEmpty())
        return;
    IniFile ini(m_session.settingsIniFile);
    // normalGeometry is the unmaximised placement even while the window is maximised, so the size
    // to return to is kept.
    const QRect g = normalGeometry();
    bool ok = ini.writeString(kStorage, QStringLiteral("Placement"),
                              QStringLiteral("%1,%2,%3,%4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height()));
    // The call stands left of && here and below, so a failed write does not keep the later values
    // from being written.
    ok = ini.writeString(kStorage, QStringLiteral("WindowState"), isMaximized() ? QStringLiteral("2") : QStringLiteral("0"))
        && ok;
    ok = m_bars->SaveStoredStates(ini) && ok;
    ok = ini.writeString(kStorage, QStringLiteral("dxSideBar.Width"), QString::number(m_splitter2->sizes().value(0))) && ok;
    ok = ini.writeString(kStorage, QStringLiteral("pTreeView.Width"), QString::number(m_splitter1->sizes().value(0))) && ok;
    // isHidden asks for the bar's own state. isVisible would also be false whenever the window
    // itself is not on screen, as it can be during destruction.
    ok = ini.writeString(kStorage, QStringLiteral("StatusBar.Visible"),
                         m_statusBar->parentWidget()->isHidden() ? QStringLiteral("0") : QStringLiteral("1"))
        && ok;
    ok = ini.writeString(kStorage, QStringLiteral("BarLayout"), QString::fromLatin1(saveState().toBase64())) && ok;
    ok = ini.writeString(kStorage, QStringLiteral("Version"), VersionText()) && ok;
    if (!ok)
        qWarning("The window layout could not be written to %s", qPrintable(m_session.settingsIniFile));
    // Cleared after a failed write too, so the destructor does not try a second time.
    m_stored = false;
}

void TMainFrame::FirstIdle()
{
    // Noted before Startup, because the close queued below may run inside it and the splash would
    // then count as not shown.
    const bool splashShown = m_splash && m_splash->isVisible();
    // Queued, so the splash stays up while Startup works but goes as soon as Startup lets events
    // run, for instance in a message box.
    if (m_splash)
        QMetaObject::invokeMethod(m_splash, "close", Qt::QueuedConnection);
    Startup();
    // The splash fades out and goes, also after a script error in the main module.
    if (auto* splash = qobject_cast<TSplashForm*>(m_splash.data()); splash && splashShown) {
        // Brings the splash back for the fade if the queued close has already hidden it.
        splash->show();
        splash->FadeOut();
    }
    if (m_splash) {
        m_splash->close();
        m_splash->deleteLater();
    }
    if (QWidget* next = m_pageControl->nextInFocusChain(); next && next->focusPolicy() != Qt::NoFocus)
        next->setFocus();
}

void TMainFrame::Startup()
{
    if (!m_session.connected || m_startedUp)
        return;
    // Set before the hooks run, so a call that comes back here from one of them returns at once.
    m_startedUp = true;
    SetStatusText(2, VersionText());
    // The hook can be assigned only after construction, so switch states set while the bars were
    // built have not reached it yet.
    if (ApplySwitches)
        ApplySwitches(m_bars->action(QStringLiteral("miDebugCache"))->isChecked(),
                      m_bars->action(QStringLiteral("miDebugMode"))->isChecked(),
                      m_bars->action(QStringLiteral("miDebugOnErrors"))->isChecked());
    auto makePanel = [&](const QString& name, QWidget* host) {
        auto* p = new TMvPanel(host);
        p->setObjectName(name);
        p->setCaption(QString());
        p->setCaptionHeight(7);
        p->setCaptAlign(alRight);
        p->setAlign(alClient);
        // The registry key contains the object name and the size restore tests the alignment, so
        // both must be set before this call.
        p->RestoreState();
        p->show();
        return p;
    };
    m_sideBarPanel = makePanel(QStringLiteral("pMVSideBar"), m_pMVBar);
    // setParent hides a widget, hence the show below. The 7 taken off the width is the caption
    // strip on the panel's right edge: 130 leaves 123 for the bar.
    m_sideBar->setParent(m_sideBarPanel);
    m_sideBar->setGeometry(0, 0, m_sideBarPanel->width() - 7, m_sideBarPanel->height());
    m_sideBar->show();
    m_treePanel = makePanel(QStringLiteral("pMVTreeView"), m_pTreeView);
    if (RunMainModuleIn)
        RunMainModuleIn(m_treePanel);
    m_bars->action(QStringLiteral("miHubrixFree"))->setChecked(true);
    if (ActivateServiceLink)
        ActivateServiceLink();
    if (ClickStartLink)
        ClickStartLink();
}

void TMainFrame::closeEvent(QCloseEvent* e)
{
    // The tabs close one by one; one that refuses keeps the window open.
    m_closing = true;
    // Without a hook the tabs count as agreeing. closing() is true just while this query runs.
    const bool all = CloseTabsQuery ? CloseTabsQuery() : true;
    m_closing = false;
    // A refusal leaves before the timer and the service link are stopped, so the window goes on
    // working.
    if (!all) {
        e->ignore();
        return;
    }
    m_sbTimer->stop();
    if (DeactivateServiceLink)
        DeactivateServiceLink();
    // Panel states are written here and not in SaveStorage, so destruction without a close stores
    // the layout alone.
    if (!m_session.settingsIniFile.isEmpty() && !m_noStore) {
        IniFile ini(m_session.settingsIniFile);
        if (!SavePanelStates(ini))
            qWarning("The panel states could not be written to %s", qPrintable(m_session.settingsIniFile));
    }
    SaveStorage();
    e->accept();
}

QMenu* TMainFrame::createPopupMenu()
{
    // QMainWindow returns null when it has nothing to list. The caller owns the menu, while the
    // two actions added here belong to the frame and survive it.
    QMenu* m = QMainWindow::createPopupMenu();
    if (!m)
        m = new QMenu(this);
    if (m_customizeItem) {
        m->addSeparator();
        m->addAction(m_customizeItem);
    }
    if (m_statusBarToggle) {
        // Read again for each menu, since the stored layout may have shown or hidden the bar since
        // the action was made.
        m_statusBarToggle->setChecked(!m_statusBar->parentWidget()->isHidden());
        m->addSeparator();
        m->addAction(m_statusBarToggle);
    }
    return m;
}

void TMainFrame::resizeEvent(QResizeEvent* e)
{
    QMainWindow::resizeEvent(e);
    layoutStatusBar();
}

void TMainFrame::layoutStatusBar()
{
    // Section 1 gets the bar's width less 420, never a negative width.
    m_status[1]->setMinimumWidth(0);
    // A window 1000 wide allows section 1 up to 580; at 420 or less it gets 0.
    m_status[1]->setMaximumWidth(std::max(0, width() - 420));
}

// The range check serves both text methods: an unknown section reads as an empty string and a text
// written to it is dropped.
QLabel* TMainFrame::statusSection(int section) const
{
    return section >= 0 && section < 3 ? m_status[section] : nullptr;
}

QString TMainFrame::StatusText(int section) const
{
    const QLabel* l = statusSection(section);
    return l ? l->text() : QString();
}

void TMainFrame::SetStatusText(int section, const QString& text)
{
    if (QLabel* l = statusSection(section))
        l->setText(text);
}

} // namespace qav
