/*
 * Looks up a symbol in a shared module, trying the installed place beside the running program
 * first, then the build's copy when the program runs from the build tree.
 */
#include "files/PrivateModule.h"

#include <dlfcn.h>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace conveyor::files {

void* PrivateModuleSymbol(const char* installedFromBin, const char* built, const char* symbol) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path installed =
      error ? std::filesystem::path() : self.parent_path() / installedFromBin;
  const bool inBuildTree =
      !error && self.string().starts_with(std::string_view(CONVEYOR_BUILD_DIR "/"));
  const std::filesystem::path fromBuild =
      inBuildTree ? std::filesystem::path(built) : std::filesystem::path();
  for (const std::filesystem::path& candidate : {installed, fromBuild}) {
    if (candidate.empty()) continue;
    // RTLD_NOW makes an unresolved symbol fail here, so the next candidate gets its turn. The
    // module whose symbol is returned stays open.
    if (void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      if (void* found = ::dlsym(module, symbol)) return found;
      ::dlclose(module);
    }
  }
  return nullptr;
}

}  // namespace conveyor::files
