#pragma once
// The component factory's registry: a module header's TYPE number names a maker that creates
// the wrapped control and its wrapper. Each wrapper library registers its types when it is
// linked in (the panel here; the standard controls, datasets, grids ... in their libraries).
#include <QObject>
#include <functional>

namespace qav {

class TQAVComponent;
class TTemplateForm;

// Makes the wrapper (and the object it wraps) for a form; owner owns datasets (types 100, 101).
using ComponentMaker = std::function<TQAVComponent*(TTemplateForm& form, QObject* owner)>;

void RegisterComponentType(int type, ComponentMaker maker);
// An empty maker when the type is not registered.
ComponentMaker FindComponentMaker(int type);
// The types this library makes itself (the panel, the module tree and node handle, the side bar).
void RegisterScriptComponentTypes();

} // namespace qav
