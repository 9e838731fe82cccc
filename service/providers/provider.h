#pragma once
// What the service assembly needs of each provider: switching it on and off.
#include "core/plexaroini.h"

#include <QString>

#include <memory>

namespace qav {

class ServiceProvider {
public:
    virtual ~ServiceProvider() = default;
    // True starts the provider thread, false stops it and waits; throws with the reason when
    // the provider cannot start.
    virtual void setActive(bool on) = 0;
    virtual bool active() const = 0;
};

// The provider of a kind over the "Plexaro.ini" of the program folder.
std::unique_ptr<ServiceProvider> createProvider(SpKind kind, const QString& settingsFile);

// "Mail", "Schedule", "Fax", "Web": the word of the provider's error line.
QString providerTitle(SpKind kind);

} // namespace qav
