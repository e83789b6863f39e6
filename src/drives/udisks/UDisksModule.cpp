// The module's one entry point, conveyor_udisks_media(), is defined beside
// the source it makes (UDisksMedia.cpp); this file only makes the module
// keep it.
#include "drives/udisks/UDisksMedia.h"

extern "C" __attribute__((visibility("default"), used)) void* conveyor_udisks_entry() {
  return reinterpret_cast<void*>(&conveyor_udisks_media);
}
