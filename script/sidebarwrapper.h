#pragma once
// TQAVSideBar (type 13): fills the main window's side bar with the workplace's panels and
// links, restores the user's last layout from the settings file and saves it when freed.
#include "script/sidebar.h"
#include "script/wrappers.h"

#include <QPointer>

namespace qav {

class TQAVSideBar : public TQAVControl {
    Q_OBJECT
public:
    // defaults are ignored: the side bar keeps the main window's look.
    TQAVSideBar(TSideBar* bar, const TDefaultValues* defaults = nullptr);
    ~TQAVSideBar() override;

    // Keeps the upper-cased name; the main window's side bar is never renamed.
    void SetName(const QString& value) override;
    void Loaded() override;

    TSideBar* Bar() const { return FBar.data(); }
    void LoadSideBar();
    void RestoreLayout(const QString& path);
    void SaveLayout(const QString& path);
    void RefreshImages();
    void RebuildSideBar();

private:
    QPointer<TSideBar> FBar;
};

// The link_id of qav_links_default for the current user and workplace; -1 when none.
int GetDefaultLinkId();
// The side bar rebuilt from its store with the current default link (the shell's commands).
void RebuildSideBar(TSideBar& bar);
// The icon name of a link's command text: the word after an optional "!" word.
QString LinkIconName(const QString& linkStr);
// A value written in double quotes read without them; other values as they are.
QString UnquoteIniValue(const QString& value);

// Factory type 13: the main window's side bar (a clear error without one).
void RegisterSideBarComponentType();

} // namespace qav
