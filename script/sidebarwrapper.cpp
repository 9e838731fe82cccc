/*
 * Fills a side bar from the database and keeps its layout in the settings ini file. Loaded runs
 * LoadSideBar, which reads the panels and links of the current workplace into the bar's store and
 * then tries the saved layout. Restored groups just get fresh image indexes; otherwise the bar is
 * rebuilt from the store with the user's default link. The destructor writes the layout back under
 * the same StoragePath. The bar is held through a QPointer, which goes null when the bar is
 * destroyed, so methods that touch it check that first.
 */
#include "script/sidebarwrapper.h"

#include "core/datamodule.h"
#include "core/db/directdb.h"
#include "core/inifile.h"
#include "core/textutils.h"
#include "script/componentfactory.h"
#include "script/interpreterr.h"
#include "script/mainwindow.h"

#include <QHash>

#include <memory>

namespace qav {

namespace {
const QString kVersionSection = QStringLiteral("MainFormStorage");

QString quoted(const QString& v)
{
    return QLatin1Char('"') + v + QLatin1Char('"');
}

// Turns a missing data module into a script error for the loading code. SaveLayout calls DM()
// itself and returns quietly instead, since it also runs from the destructor.
TDM& dataModule()
{
    TDM* dm = DM();
    if (!dm)
        RaiseInterpretError(QStringLiteral("Side bar: no data module"));
    return *dm;
}
} // namespace

// "!Run Chart 5" loses its mark and the word Run and gives "Chart"; "Chart 5" gives "Chart" at
// once. The pointer walks the string's own null-terminated data, so linkStr must stay unchanged
// meanwhile.
QString LinkIconName(const QString& linkStr)
{
    const QChar* p = linkStr.constData();
    SkipBlanks(p);
    if (*p == QLatin1Char('!')) {
        ++p;
        ReadWord(p); // the function of the target node
    }
    return ReadWord(p);
}

// Takes off one pair of quotes at most: a quoted ab has four characters and the middle two are
// returned. The size test keeps a lone quote, which both starts and ends with one, from counting
// as a pair.
QString UnquoteIniValue(const QString& value)
{
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        return value.mid(1, value.size() - 2);
    return value;
}

int GetDefaultLinkId()
{
    TDM& dm = dataModule();
    std::unique_ptr<TTranslateQuery> q(CreateTranslateQuery(nullptr));
    q->SQL().SetText(QStringLiteral("select link_id from qav_links_default where user_id = :USER_ID and arm_id = :ARM_ID"));
    TParameter* user = q->ParamByName(QStringLiteral("USER_ID"));
    user->SetDataType(ftString);
    user->SetAsString(dm.UserId);
    TParameter* arm = q->ParamByName(QStringLiteral("ARM_ID"));
    arm->SetDataType(ftInteger);
    arm->SetAsInteger(dm.ArmIdNumber());
    q->Open();
    // A row whose link_id is null counts as no default, just like a missing row.
    if (q->Eof() || q->Fields(0)->IsNull())
        return -1;
    return q->Fields(0)->AsInteger();
}

void RebuildSideBar(TSideBar& bar)
{
    bar.RebuildFromStore(GetDefaultLinkId());
}

// ---- TQAVSideBar ----

TQAVSideBar::TQAVSideBar(TSideBar* bar, const TDefaultValues*) : TQAVControl(bar, nullptr), FBar(bar) {}

// If the bar was destroyed before this wrapper, nothing is saved. Destructors are noexcept by
// default, so an exception from SaveLayout that got past the catch would end the program.
TQAVSideBar::~TQAVSideBar()
{
    try {
        if (FBar)
            SaveLayout(FBar->StoragePath);
    } catch (...) {
        // A layout that cannot be written must not stop the module's end.
    }
}

void TQAVSideBar::SetName(const QString& value)
{
    TQAVObject::SetName(value);
}

void TQAVSideBar::Loaded()
{
    TQAVControl::Loaded();
    LoadSideBar();
}

void TQAVSideBar::LoadSideBar()
{
    TSideBar* bar = FBar.data();
    if (!bar)
        RaiseInterpretError(QStringLiteral("Компонент ") + GetName() + QStringLiteral(" уже уничтожен"));
    TDM& dm = dataModule();
    std::unique_ptr<TTranslateQuery> q(CreateTranslateQuery(nullptr));
    q->SQL().SetText(QStringLiteral(
        "select p.panel_name, l.link_id, l.link_name, l.link_str "
        "from qav_panels p, qav_panels_arms pa, qav_panels_links pl, qav_links l "
        "where p.panel_id = pa.panel_id and pa.arm_id = :ARM_ID "
        "and pl.panel_id = p.panel_id and l.link_id = pl.link_id "
        "order by p.panel_name, l.link_name"));
    TParameter* arm = q->ParamByName(QStringLiteral("ARM_ID"));
    arm->SetDataType(ftInteger);
    arm->SetAsInteger(dm.ArmIdNumber());
    q->Open();
    IIconLibrary* lib = CurrentIconLibrary();
    QString category;
    bool first = true;
    // The sort order brings the rows of one panel together, so a change of name marks a new
    // category: rows A, A, B store A and B. The first flag is needed because category starts empty
    // and an opening panel with an empty name would otherwise not be stored.
    for (; !q->Eof(); q->Next()) {
        const QString panel = q->Fields(0)->AsString();
        if (first || panel != category) {
            bar->StoreCategories << panel;
            category = panel;
            first = false;
        }
        TSideBarStoredItem item;
        item.Category = category;
        item.Tag = q->Fields(1)->AsInteger();
        item.Caption = q->Fields(2)->AsString();
        item.Hint = q->Fields(3)->AsString();
        item.SmallImage = lib ? lib->IndexOf(LinkIconName(item.Hint)) : -1;
        item.LargeImage = item.SmallImage;
        bar->StoreItems.push_back(item);
    }
    q->Close();
    // The store must be filled before this point, because RebuildSideBar draws on it when no
    // layout was restored. An active group means there are groups to keep, and only their images
    // are looked up again.
    RestoreLayout(bar->StoragePath);
    if (bar->ActiveGroup() >= 0)
        RefreshImages();
    else
        RebuildSideBar();
}

namespace {
// The group and item sections of a layout: how many item sections each group has, and how
// many group sections there are. A damaged file's counts are capped by them.
struct LayoutSections {
    int groups = 0;
    QHash<int, int> items;
};

LayoutSections CountSections(const IniFile& ini, const QString& path)
{
    LayoutSections out;
    const QString prefix = path + QStringLiteral("\\Group");
    for (const QString& name : ini.sections()) {
        if (!name.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        // With the path Bar, the section "Bar\Group2\Item0" leaves "2\Item0", so items[2] grows by
        // one, while "Bar\Group2" leaves just "2" and counts as a group. "Bar\GroupX" fails the
        // number test and is skipped.
        const QString rest = name.mid(prefix.size());
        const qsizetype sep = rest.indexOf(QLatin1Char('\\'));
        bool ok = false;
        const int g = rest.left(sep < 0 ? rest.size() : sep).toInt(&ok);
        if (!ok || g < 0)
            continue;
        if (sep < 0)
            ++out.groups;
        else if (rest.mid(sep + 1).startsWith(QLatin1String("Item"), Qt::CaseInsensitive))
            ++out.items[g];
    }
    return out;
}
} // namespace

// Collects all groups in a local vector and hands them over in one SetGroups call, so an early
// return or an exception while reading leaves the bar as it was.
void TQAVSideBar::RestoreLayout(const QString& path)
{
    TSideBar* bar = FBar.data();
    if (!bar || path.isEmpty())
        return;
    IniFile ini(dataModule().SettingsIniFile);
    const LayoutSections present = CountSections(ini, path);
    // The smaller number wins: a GroupCount of 500 with 3 group sections gives 3. A missing, zero
    // or negative count leaves the bar untouched, and LoadSideBar then decides by the active
    // group.
    const int groups = qMin(ini.readInteger(path, QStringLiteral("GroupCount"), 0), present.groups);
    if (groups <= 0)
        return;
    std::vector<TSideBarGroup> restored;
    for (int i = 0; i < groups; ++i) {
        const QString gs = path + QStringLiteral("\\Group") + QString::number(i);
        // This reference points into the vector and holds only until the next emplace_back, so it
        // must not be kept beyond this pass.
        TSideBarGroup& grp = restored.emplace_back();
        grp.Caption = UnquoteIniValue(ini.readString(gs, QStringLiteral("Caption"), QStringLiteral("Group") + QString::number(i)));
        grp.IconType = ini.readInteger(gs, QStringLiteral("IconType"), 0);
        const int items = qMin(ini.readInteger(gs, QStringLiteral("ItemCount"), 0), present.items.value(i));
        for (int j = 0; j < items; ++j) {
            const QString is = gs + QStringLiteral("\\Item") + QString::number(j);
            TSideBarItem item;
            item.Caption = UnquoteIniValue(ini.readString(is, QStringLiteral("Caption"), QStringLiteral("Item") + QString::number(j)));
            item.CustomData = UnquoteIniValue(ini.readString(is, QStringLiteral("CustomData")));
            item.Hint = UnquoteIniValue(ini.readString(is, QStringLiteral("Hint")));
            item.IsDefault = ini.readBool(is, QStringLiteral("IsDefault"), false);
            item.LargeImage = ini.readInteger(is, QStringLiteral("LargeImage"), 0);
            item.SmallImage = ini.readInteger(is, QStringLiteral("SmallImage"), 0);
            item.Tag = ini.readInteger(is, QStringLiteral("Tag"), 0);
            grp.Items.push_back(item);
        }
    }
    bar->SetGroups(std::move(restored));
}

// Writes the keys that RestoreLayout reads, so names and nesting must change in both together.
// Sections of dropped groups are not removed here, but the counts hide them: after going from 5
// groups to 3, Group3 and Group4 may remain, yet restoring stops after Group2.
void TQAVSideBar::SaveLayout(const QString& path)
{
    TSideBar* bar = FBar.data();
    TDM* dm = DM();
    if (!bar || !dm || path.isEmpty())
        return;
    IniFile ini(dm->SettingsIniFile);
    const QString version = ProgramVersion();
    if (ini.readString(kVersionSection, QStringLiteral("Version")) != version)
        ini.writeString(kVersionSection, QStringLiteral("Version"), version);
    ini.writeInteger(path, QStringLiteral("GroupCount"), bar->GroupCount());
    for (int i = 0; i < bar->GroupCount(); ++i) {
        const TSideBarGroup& grp = bar->Group(i);
        const QString gs = path + QStringLiteral("\\Group") + QString::number(i);
        ini.writeString(gs, QStringLiteral("Caption"), grp.Caption);
        ini.writeInteger(gs, QStringLiteral("IconType"), grp.IconType);
        ini.writeInteger(gs, QStringLiteral("ItemCount"), int(grp.Items.size()));
        for (int j = 0; j < int(grp.Items.size()); ++j) {
            const TSideBarItem& it = grp.Items[size_t(j)];
            const QString is = gs + QStringLiteral("\\Item") + QString::number(j);
            ini.writeString(is, QStringLiteral("Caption"), quoted(it.Caption));
            ini.writeString(is, QStringLiteral("CustomData"), quoted(it.CustomData));
            ini.writeString(is, QStringLiteral("Hint"), quoted(it.Hint));
            ini.writeInteger(is, QStringLiteral("IsDefault"), it.IsDefault ? 1 : 0);
            ini.writeInteger(is, QStringLiteral("LargeImage"), it.LargeImage);
            ini.writeInteger(is, QStringLiteral("SmallImage"), it.SmallImage);
            ini.writeInteger(is, QStringLiteral("Tag"), it.Tag);
        }
    }
}

// Looks the icons up anew from each item's CustomData instead of relying on the indexes read from
// the file. Without an icon library both indexes become -1.
void TQAVSideBar::RefreshImages()
{
    TSideBar* bar = FBar.data();
    if (!bar)
        return;
    IIconLibrary* lib = CurrentIconLibrary();
    for (int g = 0; g < bar->GroupCount(); ++g)
        for (TSideBarItem& it : bar->Group(g).Items) {
            const QString icon = LinkIconName(it.CustomData);
            it.SmallImage = lib ? lib->IndexOf(icon) : -1;
            it.LargeImage = lib ? lib->IndexOfLarge(icon) : -1;
        }
    bar->Refresh();
}

void TQAVSideBar::RebuildSideBar()
{
    // The namespace must be spelled out: inside the class the member of the same name hides the
    // free function, and the call with an argument would not compile.
    if (TSideBar* bar = FBar.data())
        qav::RebuildSideBar(*bar);
}

void RegisterSideBarComponentType()
{
    // The maker ignores the form and owner it receives, because it wraps the main window's
    // existing bar instead of creating a control.
    RegisterComponentType(13, [](TTemplateForm&, QObject*) -> TQAVComponent* {
        TSideBar* bar = MainSideBar();
        if (!bar)
            RaiseInterpretError(QStringLiteral("The main window has no side bar"));
        return new TQAVSideBar(bar, nullptr);
    });
}

} // namespace qav
