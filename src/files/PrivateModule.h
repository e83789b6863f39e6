#pragma once

namespace conveyor::files {

// A symbol of one of our private modules, loaded on first use and kept for
// the process: from where the module is installed relative to the program,
// or, for a program of the build tree (the tests), from where the build put
// it. An installed program never loads code from a build folder. Null when
// the module or the symbol is missing.
void* PrivateModuleSymbol(const char* installedFromBin, const char* built, const char* symbol);

}  // namespace conveyor::files
