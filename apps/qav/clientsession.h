#pragma once
// The client's session as the data module runs it: the core's steps and those of the higher
// libraries, in the data module's order.
namespace qav {
class TDM;
// Installs the creation, opening, local-settings and destruction steps into dm.
void InstallClientSession(TDM& dm);
} // namespace qav
