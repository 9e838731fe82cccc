/*
 * Builds the data module steps that replace or remove its icon library. The current-library
 * pointer is detached before the old object is deleted, so it does not dangle.
 */
#include "components/session.h"

#include "components/bmplist.h"

namespace qav {

TDM::Step IconLibraryStep()
{
    return {QStringLiteral("IconLibrary"), [](TDM& dm) {
                if (CurrentIconLibrary() == dm.BmpList)
                    SetIconLibrary(nullptr);
                delete dm.BmpList;
                // Cleared before the new library is built: if its constructor raises, the data
                // module is left with null and not with a deleted object.
                dm.BmpList = nullptr;
                dm.BmpList = new TQAVBmpList;
                SetIconLibrary(dm.BmpList);
            }};
}

TDM::Step IconLibraryDestroyStep()
{
    return {QStringLiteral("IconLibrary"), [](TDM& dm) {
                if (CurrentIconLibrary() == dm.BmpList)
                    SetIconLibrary(nullptr);
                delete dm.BmpList;
                dm.BmpList = nullptr;
            }};
}

} // namespace qav
