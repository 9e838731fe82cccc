#pragma once
// The program's command line: read once, secrets then wiped from the process's argument
// memory (what /proc/<pid>/cmdline and ps show).
#include <QStringList>

#include <initializer_list>

namespace qav {

// All arguments as texts (the locale's encoding), argv[0] included.
QStringList ReadArguments(int argc, char** argv);
// Overwrites the given arguments with zero bytes in place; indexes outside argv are skipped.
void WipeArguments(int argc, char** argv, std::initializer_list<int> indexes);

} // namespace qav
