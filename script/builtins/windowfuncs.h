#pragma once
// The built-ins that reach module forms, the main window, the shell and the links to other
// subsystems; registered with the standard built-ins.
#include <QString>

class QWidget;

namespace qav {

class TInterpretator;

void RegisterWindowBuiltins();

// The first interpreter with a live module form running that module title (exact), inside
// parent when one is given; nullptr when none.
TInterpretator* FindInterpreter(const TInterpretator& any, const QString& title, QWidget* parent);

} // namespace qav
