/*
 * Resolves a factory function from a separately loaded module at run time, and falls back to the
 * mount table when either the symbol or the object it returns is null.
 */
#include "cli/Cards.h"

#include "imaging/PrivateModule.h"

namespace conveyor::cli {

std::unique_ptr<drives::MediaSource> OpenMedia(bool udisks, bool& fromUDisks) {
  fromUDisks = false;
  if (udisks) {
    using Open = drives::MediaSource* (*)();
    const auto open = reinterpret_cast<Open>(imaging::PrivateModuleSymbol(
        CONVEYOR_UDISKS_INSTALLED, CONVEYOR_UDISKS_BUILT, "conveyor_udisks_media"));
    if (open != nullptr) {
      if (drives::MediaSource* media = open()) {
        fromUDisks = true;
        // The factory hands over a raw pointer; the unique_ptr owns it from here.
        return std::unique_ptr<drives::MediaSource>(media);
      }
    }
  }
  return std::make_unique<drives::MountTableMedia>();
}

}  // namespace conveyor::cli
