#pragma once
// Captioned panels that a user collapses to their caption bar, the scroll box that lays them
// out in rows by group, order and share, and the registry of which panels users minimised
// (kept per module, module state and panel name in the main window's settings file).
#include "script/alignlayout.h"

#include <QColor>
#include <QFrame>
#include <QPointer>
#include <QScrollArea>
#include <QString>

#include <map>

class QLabel;

namespace qav {

class IniFile;
class TMvPanel;
class TMvScroll;

struct TPanelState {
    bool minimized = false;
    int width = 0;
    int height = 0;
    bool operator==(const TPanelState& o) const
    {
        return minimized == o.minimized && width == o.width && height == o.height;
    }
};

// Saved states by key: module name, module state and panel name, each padded with blanks or
// cut to 30 characters, joined without separator, upper-cased.
class TPanelStates {
public:
    static QString makeKey(const QString& module, const QString& state, const QString& panel);
    bool Lookup(const QString& module, const QString& state, const QString& panel, TPanelState& s) const;
    void Store(const QString& module, const QString& state, const QString& panel, const TPanelState& s);
    void clear() { m_states.clear(); }
    int count() const { return int(m_states.size()); }
    const std::map<QString, TPanelState>& states() const { return m_states; }
    // For the loader: a key already built.
    void storeKey(const QString& key, const TPanelState& s) { m_states[key] = s; }

private:
    std::map<QString, TPanelState> m_states;
};

TPanelStates& PanelStateRegistry();
// Section "PanelStates": key module "&rz&" state "&rz&" panel, value "T"/"F" + width and
// height each left-aligned in 10 characters. Only minimised states are written.
void LoadPanelStates(IniFile& file);
bool SavePanelStates(IniFile& file);

// The caption bar: background, toggle glyph and caption; a click toggles its panel.
class TCaptPanel : public QFrame {
    Q_OBJECT
public:
    explicit TCaptPanel(TMvPanel* panel);
    TMvPanel* panel() const { return m_panel; }
    QWidget* mainParent() const { return m_mainParent; }
    QLabel* glyph() const { return m_glyph; }
    QLabel* caption() const { return m_caption; }
    bool active() const { return m_active; }
    void setActive(bool a);
    bool vertical() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    bool event(QEvent*) override;
    bool eventFilter(QObject*, QEvent*) override;

private:
    QPointer<TMvPanel> m_panel;
    QPointer<QWidget> m_mainParent;
    QLabel* m_glyph;
    QLabel* m_caption;
    bool m_active = true;
};

class TMvPanel : public QFrame {
    Q_OBJECT
    Q_PROPERTY(int Left READ left WRITE setLeft)
    Q_PROPERTY(int Top READ top WRITE setTop)
    Q_PROPERTY(int Width READ panelWidth WRITE setPanelWidth)
    Q_PROPERTY(int Height READ panelHeight WRITE setPanelHeight)
    Q_PROPERTY(int _Stack READ stack WRITE setStack)
    Q_PROPERTY(int _GroupNo READ groupNo WRITE setGroupNo)
    Q_PROPERTY(int _Order READ order WRITE setOrder)
    Q_PROPERTY(bool _IsMinimized READ isMinimized WRITE setIsMinimized)
    Q_PROPERTY(bool _IsMinEnabled READ isMinEnabled WRITE setIsMinEnabled)
    Q_PROPERTY(bool Visible READ captionVisible WRITE setCaptionVisible)
    Q_PROPERTY(QString Caption READ caption WRITE setCaption)
    Q_PROPERTY(int CaptionHeight READ captionHeight WRITE setCaptionHeight)
    Q_PROPERTY(int CaptionFontPasColor READ captionFontPasColor WRITE setCaptionFontPasColor)
    Q_PROPERTY(int CaptionFontActColor READ captionFontActColor WRITE setCaptionFontActColor)
    Q_PROPERTY(int CaptionActColor READ captionActColor WRITE setCaptionActColor)
    Q_PROPERTY(int CaptionPasColor READ captionPasColor WRITE setCaptionPasColor)
    Q_PROPERTY(int Align READ align WRITE setAlign)
    Q_PROPERTY(bool ReadOnly READ readOnly WRITE setReadOnly)
    Q_PROPERTY(QString ModuleName READ moduleName WRITE setModuleName)
    Q_PROPERTY(QString ModuleState READ moduleState WRITE setModuleState)
    Q_PROPERTY(QString MVScrollList READ mvScrollList WRITE setMvScrollList)
    Q_PROPERTY(int CaptAlign READ captAlign WRITE setCaptAlign)
    Q_PROPERTY(int MaxHeight READ maxHeight)
    Q_PROPERTY(bool AllowResize READ allowResize WRITE setAllowResize)
    Q_PROPERTY(bool AllowDragging READ allowDragging WRITE setAllowDragging)
public:
    explicit TMvPanel(QWidget* parent = nullptr);
    ~TMvPanel() override;

    int left() const { return x(); }
    int top() const { return y(); }
    void setLeft(int v);
    void setTop(int v);
    int panelWidth() const { return width(); }
    void setPanelWidth(int v);
    int panelHeight() const { return m_minimized ? m_maxHeight : height(); }
    void setPanelHeight(int v);
    int stack() const { return m_stack; }
    void setStack(int v);
    int groupNo() const { return m_groupNo; }
    void setGroupNo(int v);
    int order() const { return m_order; }
    void setOrder(int v);
    bool isMinimized() const { return m_minimized; }
    void setIsMinimized(bool v);
    bool isMinEnabled() const { return m_minEnabled; }
    void setIsMinEnabled(bool v) { m_minEnabled = v; }
    bool captionVisible() const { return m_captionVisible; }
    void setCaptionVisible(bool v);
    QString caption() const;
    void setCaption(const QString& c);
    int captionHeight() const { return m_captionHeight; }
    void setCaptionHeight(int v);
    int captionFontPasColor() const { return m_fontPasColor; }
    void setCaptionFontPasColor(int c);
    int captionFontActColor() const { return m_fontActColor; }
    void setCaptionFontActColor(int c);
    int captionActColor() const { return m_actColor; }
    void setCaptionActColor(int c) { m_actColor = c; update(); }
    int captionPasColor() const { return m_pasColor; }
    void setCaptionPasColor(int c) { m_pasColor = c; update(); }
    int align() const { return m_align; }
    void setAlign(int a);
    bool readOnly() const { return m_readOnly; }
    void setReadOnly(bool r);
    QString moduleName() const { return m_moduleName; }
    void setModuleName(const QString& n);
    QString moduleState() const { return m_moduleState; }
    void setModuleState(const QString& s);
    QString mvScrollList() const { return m_mvScrollList; }
    void setMvScrollList(const QString& s) { m_mvScrollList = s; }
    int captAlign() const { return m_captAlign; }
    void setCaptAlign(int a);
    int maxHeight() const { return m_maxHeight; }
    bool allowResize() const { return m_allowResize; }
    void setAllowResize(bool v) { m_allowResize = v; }
    bool allowDragging() const { return m_allowDragging; }
    void setAllowDragging(bool v);

    TCaptPanel* captionBar() const { return m_bar; }
    bool loading() const { return m_loading; }
    const TPanelState& state() const { return m_state; }
    TMvPanel* nextInRow() const { return m_nextInRow; }
    TMvPanel* prevInRow() const { return m_prevInRow; }
    void setRowLinks(TMvPanel* prev, TMvPanel* next);

    void RestoreState();
    void ToggleMinimized();
    // The scroll box this panel lays out in, or null.
    TMvScroll* scrollParent() const;
    // Placement by the scroll box: the panel, or its caption bar while minimised.
    void place(int left, int top, int width);
    int placedBottom() const;
    // Called by the caption bar when it is destroyed outside the panel.
    void barDestroyed() { m_bar = nullptr; }
    QColor fontColor(bool active) const;

protected:
    void resizeEvent(QResizeEvent*) override;
    bool event(QEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    bool eventFilter(QObject*, QEvent*) override;

private:
    void applyState();
    void layoutBar();
    void applyAlignInParent();
    void updateGlyph();
    void relayoutScroll(const char* reason);
    void watchParent(QWidget* parent);
    bool horizontalBar() const { return m_captAlign != alLeft && m_captAlign != alRight; }

    QPointer<TCaptPanel> m_bar;
    QPointer<QWidget> m_watchedParent;
    QPointer<TMvPanel> m_nextInRow, m_prevInRow;
    TPanelState m_state;
    bool m_minimized = false;
    bool m_loading = true;
    bool m_minEnabled = true;
    bool m_captionVisible = true;
    bool m_readOnly = false;
    bool m_allowResize = false;
    bool m_allowDragging = false;
    bool m_placing = false;
    int m_stack = 0, m_groupNo = 0, m_order = 0;
    int m_captionHeight = 15;
    int m_maxHeight = 60;
    int m_align = alNone;
    int m_firstAlign = -1;
    int m_alignBeforeMin = alNone;
    int m_captAlign = alTop;
    int m_fontPasColor, m_fontActColor, m_actColor, m_pasColor;
    QString m_moduleName, m_moduleState, m_mvScrollList;
    // Size grip.
    bool m_gripping = false;
    QPoint m_gripStart;
    QSize m_gripSize;
};

// The scroll box: panels in rows by group, order and share.
class TMvScroll : public QScrollArea {
    Q_OBJECT
public:
    explicit TMvScroll(QWidget* parent = nullptr);
    // Where panels go: they are children of this widget.
    QWidget* content() const { return widget(); }
    void Rearrange(const QString& reason);
    void EndUpdate();
    bool locked() const { return m_locked; }
    bool verticalBarShown() const { return m_vbar; }
    // The right edge of the last layout, for tests and the size grip.
    int lastRightEdge() const { return m_rightEdge; }
    int lastNeed() const { return m_need; }
    static bool layoutRunning();
    static TMvScroll* ofContent(QWidget* w);

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    bool layoutOnce();
    bool m_locked = true;
    bool m_vbar = false;
    int m_rightEdge = 0;
    int m_need = 0;
    QSize m_lastSize;
};

} // namespace qav
