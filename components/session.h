#pragma once
// The icon library's part of the client session, as steps for the data module.
#include "core/datamodule.h"

namespace qav {

TDM::Step IconLibraryStep();        // OpenSession: "IconLibrary" loads the small icons
TDM::Step IconLibraryDestroyStep(); // DataModuleDestroy: "IconLibrary"

} // namespace qav
