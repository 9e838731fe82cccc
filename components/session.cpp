#include "components/session.h"

#include "components/bmplist.h"

namespace qav {

TDM::Step IconLibraryStep()
{
    return {QStringLiteral("IconLibrary"), [](TDM& dm) {
                delete dm.BmpList;
                dm.BmpList = nullptr;
                dm.BmpList = new TQAVBmpList;
            }};
}

TDM::Step IconLibraryDestroyStep()
{
    return {QStringLiteral("IconLibrary"), [](TDM& dm) {
                delete dm.BmpList;
                dm.BmpList = nullptr;
            }};
}

} // namespace qav
