/*
 * Keeps one process-wide table from type number to maker. Registering a number again replaces its
 * maker, and an unknown number yields an empty std::function, which a caller has to test before
 * calling it.
 */
#include "script/componentfactory.h"

#include "script/sidebarwrapper.h"
#include "script/templateform.h"
#include "script/treewrappers.h"
#include "script/wrappers.h"

#include <QHash>

namespace qav {

namespace {
QHash<int, ComponentMaker>& registry()
{
    // Built on first use, so registration from another unit's static initialisation finds it
    // ready.
    static QHash<int, ComponentMaker> r;
    return r;
}
} // namespace

void RegisterComponentType(int type, ComponentMaker maker)
{
    registry().insert(type, std::move(maker));
}

ComponentMaker FindComponentMaker(int type)
{
    return registry().value(type);
}

void RegisterScriptComponentTypes()
{
    // A panel: no full repaint, empty caption, no outer bevel; keeps the platform's look.
    RegisterComponentType(16, [](TTemplateForm& form, QObject*) -> TQAVComponent* {
        auto* p = new TPanelWidget(form.ScrollClient);
        p->BevelOuter = 0;
        p->UpdateFrame();
        return new TQAVPanel(p, nullptr);
    });
    RegisterTreeComponentTypes();
    RegisterSideBarComponentType();
}

} // namespace qav
