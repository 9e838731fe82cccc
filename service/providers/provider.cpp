/*
 * Turns a provider kind into its title or into a new provider object, so that callers can work
 * with ServiceProvider alone.
 */
#include "service/providers/provider.h"

#include "service/providers/faxprovider.h"
#include "service/providers/mailprovider.h"
#include "service/providers/reminderprovider.h"
#include "service/providers/webprovider.h"

#include <stdexcept>

namespace qav {

QString providerTitle(SpKind kind)
{
    switch (kind) {
    case SpKind::Mail: return QStringLiteral("Mail");
    case SpKind::Schedule: return QStringLiteral("Schedule");
    case SpKind::Fax: return QStringLiteral("Fax");
    case SpKind::Web: return QStringLiteral("Web");
    }
    // Reached for a value without a case above; the title is then empty and nothing is thrown.
    return QString();
}

std::unique_ptr<ServiceProvider> createProvider(SpKind kind, const QString& settingsFile)
{
    switch (kind) {
    case SpKind::Schedule: return std::make_unique<ReminderProvider>(settingsFile);
    case SpKind::Web: return std::make_unique<WebProvider>(settingsFile);
    case SpKind::Fax: return std::make_unique<FaxProvider>(settingsFile);
    case SpKind::Mail: return std::make_unique<MailProvider>(settingsFile);
    }
    // Throws for a kind without a case, so callers need not test the returned pointer for null.
    throw std::runtime_error("unknown provider");
}

} // namespace qav
