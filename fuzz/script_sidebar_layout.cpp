// A side bar layout from any settings text: restoring it never hangs and never makes more
// groups or items than the file has sections for.
#include "fuzz/fuzztemp.h"
#include "core/datamodule.h"
#include "core/inifile.h"
#include "core/paths.h"
#include "script/sidebarwrapper.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
QString layoutFile()
{
    return fuzzScratchPath(QStringLiteral("fuzz_script_sidebar_layout.ini"));
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: torn down among the exit handlers, Qt's platform objects crash.
    new QApplication(*argc, *argv);
    auto* dm = new qav::TDM;
    dm->SettingsIniFile = layoutFile();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    const QString name = layoutFile();
    {
        QFile f(name);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), qsizetype(size));
    }
    qav::TSideBar bar;
    qav::TQAVSideBar wrapper(&bar);
    wrapper.RestoreLayout(QStringLiteral("SideBar"));
    const qav::IniFile ini(name);
    const int sections = int(ini.sections().size());
    int items = 0;
    for (int g = 0; g < bar.GroupCount(); ++g)
        items += int(bar.Group(g).Items.size());
    if (bar.GroupCount() + items > sections)
        __builtin_trap();
    bar.StoragePath.clear(); // nothing saved when the wrapper goes
    return 0;
}
