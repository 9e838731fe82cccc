#pragma once
// The module forms' part of the client session: the default look of new controls and the
// data module's services that module forms and their built-ins call.
#include "core/datamodule.h"

namespace qav {

// OpenSession, after InitGlobalVars: "DefaultValues" loads the look of new controls from the
// configuration's INI file (GLOBALVARS.ConfigurationIniFilename) and points the services of
// the module forms at the data module.
TDM::Step DefaultValuesStep();
// DataModuleDestroy: "DefaultValues" frees them and clears the services.
TDM::Step DefaultValuesDestroyStep();

} // namespace qav
