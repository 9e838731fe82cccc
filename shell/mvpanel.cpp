/*
 * Implements collapsible panels with a caption bar, the scroll box that arranges them in rows, and
 * a registry that keeps their states between runs. A click on the caption toggles its panel: the
 * panel is hidden and its bar moves into the panel's parent as a strip, or the reverse. The new
 * state goes to the registry under module name, module state and object name, and a surrounding
 * scroll box lays itself out again. A panel counts as loading until RestoreState is called, and a
 * scroll box with a visible loading panel places nothing. One shared flag marks a running layout
 * so that the resizes it causes do not start another.
 */
#include "shell/mvpanel.h"

#include "core/inifile.h"
#include "core/textutils.h"

#include <QEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

namespace qav {

namespace {

// Width of each of the three key parts. Longer names are cut, so two names alike in their first 30
// characters share one state.
constexpr int kKeyPart = 30;
const QString kSeparator = QStringLiteral("&rz&");
const QString kSection = QStringLiteral("PanelStates");

// Colours are the class library's integers: blue in the high byte, red in the low one.
QColor fromTColor(int c)
{
    // The low byte is red: 0x0E1010 gives red 0x10, green 0x10 and blue 0x0E. The highest byte is
    // dropped.
    const unsigned u = unsigned(c);
    return QColor(int(u & 0xFF), int((u >> 8) & 0xFF), int((u >> 16) & 0xFF));
}

constexpr int clActiveCaption = int(0x80000002u);
constexpr int clInactiveCaption = int(0x80000003u);

QString keyPart(const QString& s)
{
    // "abc" becomes "abc" and 27 blanks. After the cut the padding count lies between 0 and 30.
    const QString t = s.left(kKeyPart);
    return t + QString(kKeyPart - t.size(), QLatin1Char(' '));
}

// Shared by all scroll boxes: while one lays out, Rearrange returns at once in each of them, and
// resized panels do not ask for a new layout.
bool g_layoutRunning = false;

// Restores the former value on leaving the scope, so the early return in layoutOnce clears the
// mark too.
struct LayoutMark {
    bool previous;
    LayoutMark() : previous(g_layoutRunning) { g_layoutRunning = true; }
    ~LayoutMark() { g_layoutRunning = previous; }
};

// The toggle glyphs, 13 by 13: a triangle pointing up (minimised: click to expand) or down,
// grey for read-only panels.
QPixmap glyphPixmap(bool up, bool readOnly)
{
    QPixmap pm(13, 13);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    if (up) {
        path.moveTo(2, 9);
        path.lineTo(11, 9);
        path.lineTo(6.5, 3);
    } else {
        path.moveTo(2, 4);
        path.lineTo(11, 4);
        path.lineTo(6.5, 10);
    }
    path.closeSubpath();
    p.fillPath(path, readOnly ? QColor(0x98, 0x97, 0x97) : QColor(0x10, 0x10, 0x0E));
    return pm;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Saved states

QString TPanelStates::makeKey(const QString& module, const QString& state, const QString& panel)
{
    // Lookup, Store and the loader build their keys here, so names that differ only in case meet.
    // The fixed widths let SavePanelStates cut the key apart again.
    return UpperName(keyPart(module) + keyPart(state) + keyPart(panel));
}

bool TPanelStates::Lookup(const QString& module, const QString& state, const QString& panel, TPanelState& s) const
{
    // On a miss the caller's s is left untouched.
    const auto it = m_states.find(makeKey(module, state, panel));
    if (it == m_states.end())
        return false;
    s = it->second;
    return true;
}

void TPanelStates::Store(const QString& module, const QString& state, const QString& panel, const TPanelState& s)
{
    m_states[makeKey(module, state, panel)] = s;
}

// Created on first use and kept to the end of the program. LoadPanelStates empties it before
// filling it from the file.
TPanelStates& PanelStateRegistry()
{
    static TPanelStates registry;
    return registry;
}

void LoadPanelStates(IniFile& file)
{
    TPanelStates& reg = PanelStateRegistry();
    reg.clear();
    for (const QString& key : file.keys(kSection)) {
        // The value is T or F, then width and height in ten columns each. "T185       41" gives
        // minimised, 185 from column 1 and 41 from column 11. Trimming takes only outer blanks, so
        // the columns hold. A missing value reads as X and is skipped; an unreadable number keeps
        // the default of TPanelState.
        QString value = UpperName(file.readString(kSection, key, QStringLiteral("X")).trimmed());
        if (value.isEmpty())
            value = QStringLiteral("X");
        const QChar f = value[0];
        if (f != QLatin1Char('T') && f != QLatin1Char('F'))
            continue;
        TPanelState s;
        s.minimized = f == QLatin1Char('T');
        if (value.size() > 1) {
            bool ok = false;
            const int w = value.mid(1, 10).trimmed().toInt(&ok);
            if (ok)
                s.width = w;
            const int h = value.mid(11, 10).trimmed().toInt(&ok);
            if (ok)
                s.height = h;
        }
        // Upper-casing turns the separator into "&RZ&", hence the split without regard to case.
        // Empty parts are kept so that a panel without a module name still has its own name in
        // third place; parts that are absent read as empty.
        const QStringList parts = UpperName(key.trimmed()).split(kSeparator, Qt::KeepEmptyParts, Qt::CaseInsensitive);
        const QString module = parts.value(0), state = parts.value(1), panel = parts.value(2);
        reg.storeKey(TPanelStates::makeKey(module, state, panel), s);
    }
}

bool SavePanelStates(IniFile& file)
{
    bool ok = true;
    // Every section of the name goes: a second one, unreachable while the first stood, would
    // otherwise come back as the states of the next run.
    for (int guard = 0; ok && file.sectionExists(kSection) && guard < 1000; ++guard)
        ok = file.eraseSection(kSection);
    // Only minimised panels are written. One that is missing from the file is not found at the
    // next start and keeps the state it was built with.
    for (const auto& [key, s] : PanelStateRegistry().states()) {
        if (!s.minimized)
            continue;
        // Cuts the 90-character key at 0, 30 and 60 and drops the padding, giving the form the
        // loader splits.
        const QString name = key.mid(0, kKeyPart).trimmed() + kSeparator + key.mid(kKeyPart, kKeyPart).trimmed()
            + kSeparator + key.mid(2 * kKeyPart, kKeyPart).trimmed();
        // Padding to ten keeps the height at column 11, where the loader expects it.
        const QString value = QStringLiteral("T") + QString::number(s.width).leftJustified(10, QLatin1Char(' '))
            + QString::number(s.height).leftJustified(10, QLatin1Char(' '));
        ok = file.writeString(kSection, name, value) && ok;
    }
    return ok;
}

// ---------------------------------------------------------------------------------------
// Caption bar

TCaptPanel::TCaptPanel(TMvPanel* panel) : QFrame(panel), m_panel(panel), m_mainParent(panel)
{
    setObjectName(QStringLiteral("CaptPanel"));
    setCursor(Qt::PointingHandCursor);
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Raised);
    setLineWidth(1);
    m_glyph = new QLabel(this);
    m_glyph->setGeometry(3, 1, 13, 13);
    // Both labels let the mouse through, so a click on the glyph or the text reaches the bar's own
    // mousePressEvent.
    m_glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_caption = new QLabel(this);
    m_caption->move(20, 1);
    m_caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    f.setBold(true);
    m_caption->setFont(f);
}

bool TCaptPanel::vertical() const
{
    return m_panel && (m_panel->captAlign() == alLeft || m_panel->captAlign() == alRight);
}

// Besides switching the state this takes the font colour from the panel again, which is why the
// colour setters call it with the state unchanged.
void TCaptPanel::setActive(bool a)
{
    m_active = a;
    if (m_panel) {
        QPalette pal = m_caption->palette();
        pal.setColor(QPalette::WindowText, m_panel->fontColor(a));
        m_caption->setPalette(pal);
    }
    update();
}

void TCaptPanel::paintEvent(QPaintEvent* e)
{
    // The caption background: the active ("down") or passive ("up") picture of its direction.
    QPainter p(this);
    const QRect r = rect();
    // The gradient runs across the narrow side: left to right in a vertical bar, top to bottom in
    // a horizontal one.
    QLinearGradient g(r.topLeft(), vertical() ? r.topRight() : r.bottomLeft());
    if (m_active) {
        g.setColorAt(0, QColor(0xF4, 0xF6, 0xFA));
        g.setColorAt(1, QColor(0xC8, 0xD3, 0xE6));
    } else {
        g.setColorAt(0, QColor(0xEC, 0xEC, 0xEC));
        g.setColorAt(1, QColor(0xD2, 0xD2, 0xD2));
    }
    p.fillRect(r, g);
    // The painter must end first, because the base class opens its own on the same widget; its
    // frame then lies over the gradient.
    p.end();
    QFrame::paintEvent(e);
}

void TCaptPanel::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && m_panel)
        m_panel->ToggleMinimized();
    e->accept();
}

bool TCaptPanel::event(QEvent* e)
{
    // ToggleMinimized causes this through setParent. It gives only a first position; layoutBar
    // sets the full geometry afterwards.
    if (e->type() == QEvent::ParentChange && m_panel) {
        // Into its panel: the caption side at 0,0; out of it: the panel's place.
        if (parentWidget() == m_panel.data())
            move(0, 0);
        else
            move(m_panel->pos());
    }
    return QFrame::event(e);
}

bool TCaptPanel::eventFilter(QObject* o, QEvent* e)
{
    return QFrame::eventFilter(o, e);
}

// ---------------------------------------------------------------------------------------
// Panel

TMvPanel::TMvPanel(QWidget* parent)
    : QFrame(parent),
      m_fontPasColor(0x989797),
      m_fontActColor(0x0E1010),
      m_actColor(clActiveCaption),
      m_pasColor(clInactiveCaption)
{
    setFrameShape(QFrame::NoFrame);
    m_bar = new TCaptPanel(this);
    m_bar->setActive(true);
    updateGlyph();
    resize(185, 41);
    layoutBar();
    // A parent change during the base constructor does not reach this class's event(), so the
    // first parent is watched by hand.
    watchParent(parent);
    if (TMvScroll::ofContent(parent))
        m_align = alNone;
}

// While minimised, the bar is a child of the panel's parent, and Qt would not delete it with the
// panel; it is deleted here. If that parent has already destroyed it, m_bar is null.
TMvPanel::~TMvPanel()
{
    // A bar standing in the parent for a minimised panel stays with that parent.
    if (m_bar && m_bar->parentWidget() != this)
        m_bar->setParent(nullptr), delete m_bar.data();
}

QColor TMvPanel::fontColor(bool active) const
{
    return fromTColor(active ? m_fontActColor : m_fontPasColor);
}

TMvScroll* TMvPanel::scrollParent() const
{
    return TMvScroll::ofContent(parentWidget());
}

void TMvPanel::setLeft(int v)
{
    // In a scroll box the position belongs to the layout, so a set value is ignored there.
    if (!scrollParent())
        move(v, y());
}

void TMvPanel::setTop(int v)
{
    if (!scrollParent())
        move(x(), v);
}

void TMvPanel::setPanelWidth(int v)
{
    resize(std::max(0, v), height());
    // The strip of a minimised panel is a separate widget and has to be given the new width as
    // well.
    if (m_minimized && m_bar)
        m_bar->resize(width(), m_bar->height());
}

void TMvPanel::setPanelHeight(int v)
{
    // m_maxHeight is the height of the expanded panel. A minimised one only remembers it, and
    // place() applies it after expansion in a scroll box.
    m_maxHeight = v;
    if (!m_minimized)
        resize(width(), std::max(0, v));
}

void TMvPanel::setStack(int v)
{
    // Above 0 the panel shares a row with its neighbours and this number is its weight in dividing
    // the spare width; 0 or less gives it a row of its own.
    m_stack = v;
    relayoutScroll("stack");
}

void TMvPanel::setGroupNo(int v)
{
    m_groupNo = v;
    relayoutScroll("group");
}

void TMvPanel::setOrder(int v)
{
    m_order = v;
    relayoutScroll("order");
}

void TMvPanel::setIsMinimized(bool v)
{
    // Acting only on a real change is what ends the calls between linked row neighbours: one
    // already in the new state does not pass it on.
    if (v != m_minimized)
        ToggleMinimized();
}

QString TMvPanel::caption() const
{
    return m_bar ? m_bar->caption()->text() : QString();
}

void TMvPanel::setCaption(const QString& c)
{
    if (!m_bar)
        return;
    m_bar->caption()->setText(c);
    m_bar->caption()->adjustSize();
}

void TMvPanel::setCaptionHeight(int v)
{
    m_captionHeight = std::max(0, v);
    layoutBar();
}

void TMvPanel::setCaptionFontPasColor(int c)
{
    m_fontPasColor = c;
    if (m_bar)
        m_bar->setActive(m_bar->active());
}

void TMvPanel::setCaptionFontActColor(int c)
{
    m_fontActColor = c;
    if (m_bar)
        m_bar->setActive(m_bar->active());
}

void TMvPanel::setReadOnly(bool r)
{
    m_readOnly = r;
    updateGlyph();
}

void TMvPanel::setModuleName(const QString& n)
{
    m_moduleName = n;
    // During loading the name is only kept, so RestoreState can look up once with the complete
    // key. Later each change of name or state looks up at once.
    if (!m_loading)
        applyState();
}

void TMvPanel::setModuleState(const QString& s)
{
    m_moduleState = s;
    if (!m_loading)
        applyState();
}

void TMvPanel::setAllowDragging(bool v)
{
    m_allowDragging = v;
    // Without tracking, Qt sends moves only while a button is down, and the cursor could not
    // change over the grip.
    setMouseTracking(v);
    update();
}

void TMvPanel::setRowLinks(TMvPanel* prev, TMvPanel* next)
{
    m_prevInRow = prev;
    m_nextInRow = next;
}

void TMvPanel::setAlign(int a)
{
    if (a < alNone || a > alCustom)
        a = alNone;
    // The first request is remembered so that event() can work out the alignment again when the
    // parent changes.
    if (m_firstAlign < 0)
        m_firstAlign = a;
    // In a plain QScrollArea the parent is the content widget and its parent the viewport, so the
    // area itself is found two levels above the parent. The requested value counts only outside
    // both kinds of scroll box.
    QWidget* p = parentWidget();
    if (TMvScroll::ofContent(p))
        m_align = alNone;
    else if (p && qobject_cast<QScrollArea*>(p->parentWidget() ? p->parentWidget()->parentWidget() : nullptr))
        m_align = alTop; // inside a plain scroll box
    else
        m_align = a;
    applyAlignInParent();
}

void TMvPanel::setCaptAlign(int a)
{
    if (a != alTop && a != alBottom && a != alLeft && a != alRight)
        a = alTop;
    m_captAlign = a;
    if (m_bar) {
        m_bar->setFrameShadow(horizontalBar() ? QFrame::Raised : QFrame::Plain);
        m_bar->setFrameShape(horizontalBar() ? QFrame::Panel : QFrame::NoFrame);
    }
    updateGlyph();
    layoutBar();
}

void TMvPanel::updateGlyph()
{
    if (!m_bar)
        return;
    if (!horizontalBar()) {
        m_bar->glyph()->hide(); // a vertical bar has no glyph
        return;
    }
    m_bar->glyph()->show();
    m_bar->glyph()->setPixmap(glyphPixmap(m_minimized, m_readOnly));
}

void TMvPanel::layoutBar()
{
    if (!m_bar)
        return;
    // A minimised strip is 2 thicker than the caption: height 7 gives 9. applyAlignInParent adds
    // the same 2.
    const int extra = m_minimized ? 2 : 0;
    const int ch = m_captionHeight + extra;
    // The hidden panel keeps its geometry, and the strip takes its position and length from it.
    if (m_bar->parentWidget() != this) {
        // Standing in for the minimised panel in the parent.
        if (horizontalBar())
            m_bar->setGeometry(x(), y(), width(), ch);
        else
            m_bar->setGeometry(x(), y(), ch, height());
        return;
    }
    // The body's aligned children share what the caption bar leaves.
    const int shown = m_bar->isHidden() ? 0 : ch;
    switch (m_captAlign) {
    case alBottom: m_bar->setGeometry(0, height() - ch, width(), ch), setContentsMargins(0, 0, 0, shown); break;
    case alLeft: m_bar->setGeometry(0, 0, ch, height()), setContentsMargins(shown, 0, 0, 0); break;
    case alRight: m_bar->setGeometry(width() - ch, 0, ch, height()), setContentsMargins(0, 0, shown, 0); break;
    default: m_bar->setGeometry(0, 0, width(), ch), setContentsMargins(0, shown, 0, 0); break;
    }
    m_bar->raise();
}

void TMvPanel::applyAlignInParent()
{
    // The panel follows its parent's client area by its alignment (alone among siblings: a
    // module form's own layout places panels beside others).
    QWidget* p = parentWidget();
    // Nothing is done while place() is setting the geometry or inside a TMvScroll, where the
    // layout decides.
    if (!p || m_placing || m_align == alNone || m_align == alCustom || scrollParent())
        return;
    const QRect r = p->contentsRect();
    QRect g = geometry();
    switch (m_align) {
    case alTop: g = QRect(r.left(), r.top(), r.width(), g.height()); break;
    case alBottom: g = QRect(r.left(), r.bottom() - g.height() + 1, r.width(), g.height()); break;
    case alLeft: g = QRect(r.left(), r.top(), g.width(), r.height()); break;
    // QRect::right() is the last pixel inside, hence the 1: in a parent 200 wide a panel of 50
    // starts at 199 - 50 + 1 = 150. The bottom case works alike.
    case alRight: g = QRect(r.right() - g.width() + 1, r.top(), g.width(), r.height()); break;
    case alClient: g = r; break;
    default: break;
    }
    // The strip goes to the aligned edge itself, while the hidden panel gets its full geometry so
    // that it expands in the right place.
    if (m_minimized && m_bar && m_bar->parentWidget() == p) {
        const int ch = m_captionHeight + 2;
        if (horizontalBar())
            m_bar->setGeometry(g.left(), m_align == alBottom ? r.bottom() - ch + 1 : g.top(), g.width(), ch);
        else
            m_bar->setGeometry(m_align == alRight ? r.right() - ch + 1 : g.left(), g.top(), ch, g.height());
        setGeometry(g);
        return;
    }
    setGeometry(g);
}

void TMvPanel::watchParent(QWidget* parent)
{
    // The filter comes off the former parent first; otherwise its resizes would keep arriving
    // here. Qt does not tell a child that its parent was resized, so the filter is how the
    // alignment follows.
    if (m_watchedParent)
        m_watchedParent->removeEventFilter(this);
    m_watchedParent = parent;
    if (parent)
        parent->installEventFilter(this);
}

bool TMvPanel::eventFilter(QObject* o, QEvent* e)
{
    if (o == m_watchedParent && e->type() == QEvent::Resize)
        applyAlignInParent();
    return QFrame::eventFilter(o, e);
}

void TMvPanel::relayoutScroll(const char* reason)
{
    // Does nothing outside a TMvScroll. The reason names the trigger for the reader; Rearrange
    // does not evaluate it.
    if (TMvScroll* s = scrollParent())
        s->Rearrange(QString::fromLatin1(reason));
}

void TMvPanel::applyState()
{
    TPanelState saved;
    TPanelStates& reg = PanelStateRegistry();
    // An unknown key is stored with the panel's present state, and passing m_minimized on at the
    // end then toggles nothing.
    const bool found = reg.Lookup(m_moduleName, m_moduleState, objectName(), saved);
    if (found)
        m_state = saved;
    else
        reg.Store(m_moduleName, m_moduleState, objectName(), TPanelState{m_minimized, m_maxHeight, width()});
    // A client-aligned panel without a module name fills its host, so the saved size is given to
    // the host: width 230 makes the host 230 wide. Values of 10 or less are ignored. This precedes
    // the toggle, which replaces alClient when it minimises.
    if (found && m_moduleName.isEmpty() && m_align == alClient && parentWidget()) {
        QWidget* p = parentWidget();
        if (saved.width > 10)
            p->resize(saved.width, p->height());
        if (saved.height > 10)
            p->resize(p->width(), saved.height);
    }
    setIsMinimized(found ? saved.minimized : m_minimized);
}

void TMvPanel::RestoreState()
{
    // Ends loading, so names and alignment should be set before. From here on toggles are recorded
    // and the scroll box may place the panel.
    m_loading = false;
    applyState();
}

void TMvPanel::ToggleMinimized()
{
    if (!m_minEnabled || !m_bar)
        return;
    m_minimized = !m_minimized;
    m_state.minimized = m_minimized;
    // Nothing is recorded during loading, when the names that form the key may still be
    // incomplete.
    if (!m_loading)
        PanelStateRegistry().Store(m_moduleName, m_moduleState, objectName(),
                                   TPanelState{m_minimized, m_maxHeight, width()});
    QWidget* parent = parentWidget();
    if (m_minimized) {
        m_bar->setFrameShape(QFrame::Panel);
        m_bar->setFrameShadow(QFrame::Raised);
        // Kept for the way back. A strip cannot fill the client area, so a client-aligned panel is
        // aligned to its caption side while minimised.
        m_alignBeforeMin = m_align;
        if (m_align == alClient)
            m_align = m_captAlign;
        hide();
        if (parent) {
            // setParent hides the bar, so its visibility has to be set after it, here and when
            // expanding.
            m_bar->setParent(parent);
            m_bar->setVisible(m_captionVisible);
        }
        m_bar->setActive(false);
    } else {
        m_bar->setFrameShadow(horizontalBar() ? QFrame::Raised : QFrame::Plain);
        m_bar->setFrameShape(horizontalBar() ? QFrame::Panel : QFrame::NoFrame);
        m_bar->setActive(true);
        m_bar->setParent(this);
        m_bar->setVisible(m_captionVisible);
        setVisible(m_captionVisible);
        // Must be restored before applyAlignInParent below, or the expanded panel would still be
        // laid out as a strip.
        m_align = m_alignBeforeMin;
    }
    updateGlyph();
    layoutBar();
    applyAlignInParent();
    relayoutScroll("toggle");
    // A stacked row collapses and expands as a whole.
    if (m_nextInRow)
        m_nextInRow->setIsMinimized(m_minimized);
    // Each neighbour passes the change on in its own toggle, so it reaches both ends of the row.
    if (m_prevInRow)
        m_prevInRow->setIsMinimized(m_minimized);
}

void TMvPanel::setCaptionVisible(bool v)
{
    if (!m_bar)
        return;
    if (v != m_captionVisible) {
        // This hides more than the caption: an expanded panel disappears as a whole, and
        // layoutOnce leaves it out until it is visible again.
        m_captionVisible = v;
        m_bar->setVisible(v);
        if (!m_minimized)
            setVisible(v);
        relayoutScroll("visible");
    }
    // Puts the bar back where the state wants it, in the parent when minimised and in the panel
    // when expanded.
    if (v && m_minimized && parentWidget() && m_bar->parentWidget() != parentWidget())
        m_bar->setParent(parentWidget()), m_bar->show();
    else if (v && !m_minimized && m_bar->parentWidget() != this)
        m_bar->setParent(this), m_bar->show();
    layoutBar();
}

void TMvPanel::place(int left, int top, int w)
{
    // The mark keeps resizeEvent from asking for another layout. A minimised panel keeps its
    // hidden height; an expanded one gets m_maxHeight.
    m_placing = true;
    setGeometry(left, top, std::max(0, w), m_minimized ? height() : m_maxHeight);
    m_placing = false;
    layoutBar();
}

int TMvPanel::placedBottom() const
{
    // For a minimised panel the visible strip counts, not the hidden body. A strip 22 high at y 1
    // ends at pixel 22, so the result is 23.
    if (m_minimized && m_bar && m_bar->parentWidget() != this)
        return m_bar->geometry().bottom() + 1;
    return geometry().bottom() + 1;
}

void TMvPanel::resizeEvent(QResizeEvent* e)
{
    QFrame::resizeEvent(e);
    layoutBar();
    // A drag of the grip asks for its layout once, on release, and not at each step.
    if (!m_placing && !m_gripping && !TMvScroll::layoutRunning())
        relayoutScroll("resize");
}

bool TMvPanel::event(QEvent* e)
{
    if (e->type() == QEvent::ParentChange) {
        QWidget* p = parentWidget();
        watchParent(p);
        // A negative value means setAlign has not been called yet, and the alignment is left
        // alone.
        if (m_firstAlign >= 0) {
            if (TMvScroll::ofContent(p))
                m_align = alNone;
            else if (p && qobject_cast<QScrollArea*>(p->parentWidget() ? p->parentWidget()->parentWidget() : nullptr))
                m_align = m_firstAlign == alClient ? alClient : m_captAlign;
            else
                m_align = m_firstAlign;
        }
        // The strip moves along with its minimised panel; otherwise it would stay behind in the
        // old parent.
        if (m_minimized && m_bar && p && m_bar->parentWidget() != this)
            m_bar->setParent(p), m_bar->setVisible(m_captionVisible);
        relayoutScroll("parent");
        applyAlignInParent();
    }
    return QFrame::event(e);
}

void TMvPanel::paintEvent(QPaintEvent* e)
{
    QFrame::paintEvent(e);
    if (!m_allowDragging)
        return;
    QPainter p(this);
    QStyleOption opt;
    opt.initFrom(this);
    opt.rect = QRect(width() - 13, height() - 13, 13, 13);
    style()->drawControl(QStyle::CE_SizeGrip, &opt, &p, this);
}

void TMvPanel::mousePressEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    if (m_allowDragging && e->button() == Qt::LeftButton && pos.x() >= width() - 10 && pos.y() >= height() - 10) {
        m_gripping = true;
        // Global coordinates are used because the drag changes the panel's size. Each move is
        // measured from this start, so rounding does not add up.
        m_gripStart = e->globalPosition().toPoint();
        m_gripSize = size();
        grabMouse(Qt::SizeFDiagCursor);
        e->accept();
        return;
    }
    QFrame::mousePressEvent(e);
}

void TMvPanel::mouseMoveEvent(QMouseEvent* e)
{
    if (m_gripping) {
        const QPoint d = e->globalPosition().toPoint() - m_gripStart;
        // In a scroll box the layout owns the width and the drag changes only the height: 100
        // pulled down by 30 gives 130. Elsewhere both change, and m_maxHeight follows.
        if (scrollParent())
            setPanelHeight(std::max(minimumHeight(), m_gripSize.height() + d.y()));
        else
            resize(std::max(minimumWidth(), m_gripSize.width() + d.x()),
                   std::max(minimumHeight(), m_gripSize.height() + d.y())),
                m_maxHeight = height();
        return;
    }
    if (m_allowDragging) {
        const QPoint pos = e->position().toPoint();
        setCursor(pos.x() >= width() - 10 && pos.y() >= height() - 10 ? Qt::SizeFDiagCursor : Qt::ArrowCursor);
    }
    QFrame::mouseMoveEvent(e);
}

void TMvPanel::mouseReleaseEvent(QMouseEvent* e)
{
    if (m_gripping) {
        m_gripping = false;
        releaseMouse();
        // m_gripping is cleared first; the rows below now move to the final height.
        relayoutScroll("grip");
        return;
    }
    QFrame::mouseReleaseEvent(e);
}

// ---------------------------------------------------------------------------------------
// Scroll box

namespace {
// Marks the content widget of a TMvScroll and leads back to its owner; panels find out through it
// whether a scroll box places them.
class ScrollContent : public QWidget {
public:
    explicit ScrollContent(TMvScroll* owner) : QWidget(nullptr), owner(owner) {}
    TMvScroll* owner;
};
} // namespace

TMvScroll::TMvScroll(QWidget* parent) : QScrollArea(parent)
{
    auto* c = new ScrollContent(this);
    c->setObjectName(QStringLiteral("MvScrollContent"));
    setWidget(c);
    // layoutOnce sizes the content itself, so the scroll area must not stretch it.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setBackgroundRole(QPalette::Button); // clBtnFace
    c->setBackgroundRole(QPalette::Button);
    c->setAutoFillBackground(true);
}

TMvScroll* TMvScroll::ofContent(QWidget* w)
{
    // dynamic_cast works without Q_OBJECT on the local class and gives null for a null or foreign
    // widget.
    auto* c = dynamic_cast<ScrollContent*>(w);
    return c ? c->owner : nullptr;
}

bool TMvScroll::layoutRunning()
{
    return g_layoutRunning;
}

void TMvScroll::EndUpdate()
{
    // Requests made while locked are dropped, not queued, so a single layout here makes up for
    // them. There is no count: one call unlocks.
    m_locked = false;
    Rearrange(QStringLiteral("EndUpdate"));
}

void TMvScroll::resizeEvent(QResizeEvent* e)
{
    QScrollArea::resizeEvent(e);
    // Qt also reports viewport resizes here, for instance when the vertical bar comes or goes. The
    // box itself keeps its size then, and no new layout starts.
    if (size() != m_lastSize) {
        m_lastSize = size();
        Rearrange(QStringLiteral("resize"));
    }
}

void TMvScroll::Rearrange(const QString&)
{
    if (m_locked || g_layoutRunning)
        return;
    // A change of the vertical bar lays out once more; never more than once per call.
    if (layoutOnce())
        layoutOnce();
}

bool TMvScroll::layoutOnce()
{
    LayoutMark mark;
    QWidget* box = content();
    QList<TMvPanel*> panels;
    const QObjectList kids = box->children();
    QHash<TMvPanel*, int> index;
    for (int i = 0; i < kids.size(); ++i) {
        auto* p = qobject_cast<TMvPanel*>(kids[i]);
        if (!p || !p->captionVisible())
            continue;
        // One loading panel calls the whole layout off. Nothing has been moved at this point,
        // because panels are placed only after this collection.
        if (p->loading())
            return false;
        panels << p;
        index[p] = i;
    }
    auto sortKey = [&](TMvPanel* p) {
        // Padding to ten columns makes text order equal numeric order from 0 up: 2 sorts before 10
        // because a blank sorts before a digit. Equal order and stack fall back to the place among
        // the children.
        return QStringLiteral("%1%2%3").arg(p->order(), 10).arg(p->stack(), 10).arg(index[p], 10);
    };
    std::stable_sort(panels.begin(), panels.end(),
                     [&](TMvPanel* a, TMvPanel* b) { return sortKey(a) < sortKey(b); });

    // The widest row: a panel of its own row needs its minimum width, a stacked run the sum
    // of its members' minimum widths plus one each.
    int need = 0;
    for (int i = 0; i < panels.size();) {
        TMvPanel* p = panels[i];
        if (p->stack() <= 0) {
            need = std::max(need, p->minimumWidth());
            ++i;
            continue;
        }
        // Two stacked panels with minimum widths 60 and 80 need 61 + 81 = 142. The run ends at
        // another group or at a panel with a row of its own.
        int sum = 0;
        int j = i;
        while (j < panels.size() && panels[j]->stack() > 0 && panels[j]->groupNo() == p->groupNo())
            sum += panels[j]->minimumWidth() + 1, ++j;
        need = std::max(need, sum);
        i = j;
    }
    m_need = need;
    // A box 300 wide ends its rows at 296, or at 278 with the vertical bar. If the minimum widths
    // need more, the edge moves out and the content scrolls sideways.
    int right = width() - (m_vbar ? 22 : 4);
    right = std::max(right, need + 2);
    m_rightEdge = right;

    const int originLeft = 0, originTop = 0;
    // y is the top of the current row, lowest the end of everything placed so far, and remaining
    // the minimum width not yet handed out.
    int y = originTop, x = originLeft + 2, lowest = 0, remaining = need;
    int shareTotal = 0; // of the stacked row in progress; 0 when none
    bool stackedRowInGroup = false;
    TMvPanel* prevInRow = nullptr;
    for (int i = 0; i < panels.size(); ++i) {
        TMvPanel* p = panels[i];
        p->setRowLinks(nullptr, nullptr);
        // A group starts below all earlier ones. The group number is not part of the sort key, so
        // the order values must keep a group's panels together, or it splits into several blocks.
        if (i == 0 || p->groupNo() != panels[i - 1]->groupNo()) {
            x = originLeft + 2;
            y = lowest;
            remaining = need;
            shareTotal = 0;
            stackedRowInGroup = false;
            prevInRow = nullptr;
        }
        if (p->stack() > 0) {
            if (shareTotal == 0) {
                for (int j = i; j < panels.size() && panels[j]->stack() > 0 && panels[j]->groupNo() == p->groupNo(); ++j)
                    shareTotal += panels[j]->stack();
                prevInRow = nullptr;
            }
            if (prevInRow) {
                // The earlier back link is passed in again, so a middle panel ends up with both
                // neighbours.
                prevInRow->setRowLinks(prevInRow->prevInRow(), p);
                p->setRowLinks(prevInRow, nullptr);
            }
            // The spare width is divided by weight. With right 296, x 2, remaining 142, minimums
            // 60 and 80 and weights of 1, the share is 152 / 2 = 76 and the first width 60 + 76 -
            // 1 = 135. The second starts at 138.
            const double share = double(right - x - remaining) / double(shareTotal) * double(p->stack());
            int w = p->minimumWidth() + int(std::nearbyint(share)) - 1;
            remaining -= p->minimumWidth();
            shareTotal -= p->stack();
            // The last panel of the row takes all that is left, 296 - 138 = 158 in that example,
            // so rounding leaves no gap at the edge.
            if (shareTotal <= 0) {
                shareTotal = 0;
                w = right - x;
            }
            p->place(x, y + 1, w);
            lowest = std::max(lowest, p->placedBottom() + 2);
            x += w + 1;
            prevInRow = shareTotal == 0 ? nullptr : p;
            stackedRowInGroup = true;
        } else {
            // A panel with its own row after a stacked one in the same group starts below the
            // tallest of them.
            if (stackedRowInGroup) {
                x = originLeft + 2;
                y = lowest;
                remaining = need;
                stackedRowInGroup = false;
            }
            prevInRow = nullptr;
            shareTotal = 0;
            p->place(originLeft + 2, y + 1, right - x);
            y = p->placedBottom() + 2;
            lowest = std::max(lowest, y);
        }
    }

    // Vertical extent and the bar; the horizontal range.
    int extent = 0;
    // Strips of minimised panels are children of the content and count here, while their hidden
    // bodies do not.
    for (QObject* o : box->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && !w->isHidden())
            extent = std::max(extent, w->geometry().bottom() + 1);
    }
    bool again = false;
    int vrange;
    // A change of the vertical bar changes the usable width, so the result asks Rearrange for a
    // second pass.
    if (extent > height()) {
        vrange = extent;
        if (!m_vbar) {
            m_vbar = true;
            again = true;
        }
    } else {
        vrange = height();
        if (m_vbar) {
            m_vbar = false;
            again = true;
        }
    }
    setVerticalScrollBarPolicy(m_vbar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    const int hrange = need + 4;
    if (hrange >= right)
        vrange = extent + 20;
    // The content is at least as large as the viewport, so its background fills the box.
    box->resize(std::max(hrange, viewport()->width()), std::max(vrange, viewport()->height()));

    // The last panel may stretch to the box's bottom.
    if (!panels.isEmpty()) {
        TMvPanel* last = panels.last();
        if (!last->isMinimized() && last->allowResize()) {
            // The position in the box is the content position less the scroll offset. At 100 in a
            // box 400 high, 300 are left and the panel gets 290; with less room than its minimum
            // height, or when scrolled out below, it gets that minimum.
            const int top = last->y() - verticalScrollBar()->value();
            int h;
            if (top < height()) {
                const int room = height() - top;
                h = room < last->minimumHeight() ? last->minimumHeight() : room - 10;
            } else {
                h = last->minimumHeight();
            }
            // m_maxHeight is not changed, so the next layout starts again from the panel's own
            // height. The layout mark is still set, so this resize asks for no new pass.
            last->resize(last->width(), std::max(0, h));
        }
    }
    return again;
}

} // namespace qav
