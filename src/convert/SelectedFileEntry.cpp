/*
 * Turns a packed size into a row's prefix by exact match: 0x04000300, 1024 x 768, gets the
 * automatic one, and an unlisted size an empty view.
 */
#include "convert/SelectedFileEntry.h"

#include "app/Strings.h"

namespace conveyor::convert {

std::string_view SizePrefix(SizeTag tag) {
  switch (tag) {
    case 0x028001E0:
      return app::LoadString(app::strings::kPrefix640);
    case 0x04000300:
    case 0x050001E0:
    case 0x064004B0:
      return app::LoadString(app::strings::kPrefixAutomatic);
    case 0x04000180:
    case 0x050003C0:
    case 0x06400258:
    case 0x08000600:
      return app::LoadString(app::strings::kPrefixLarge);
    default:
      return {};
  }
}

}  // namespace conveyor::convert
