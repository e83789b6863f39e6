// Stands in for SoundPick in the link's tests: what it does comes from
// PICKER_HELPER (inherited, as SoundPick gets no arguments).
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "picker/PickerShare.h"

int main() {
  using namespace conveyor::picker;
  const char* how = std::getenv("PICKER_HELPER");
  const std::string mode = how != nullptr ? how : "";
  if (mode == "silent") return 0;
  if (mode == "hang") {
    ::pause();
    return 0;
  }
  if (mode == "slow") ::usleep(400 * 1000);  // a person taking their time, then cancelling
  const bool served = ServePickerShare([&](ShareBytes& record) {
    if (mode == "echo") {  // what the exchange put in our environment
      const char* given = std::getenv("PICKER_GIVEN");
      StoreText(record, offset::kPath, kPathField, given != nullptr ? given : "(unset)");
      StoreNumber(record, offset::kResult, 1);
      return;
    }
    if (mode != "choose") return;
    // Proves it read the record: the chosen file lies in the initial folder.
    StoreText(record, offset::kPath, kPathField,
              LoadText(record, offset::kFolder, kPathField) + "/chosen.wav");
    StoreNumber(record, offset::kResult, 1);
  });
  return served ? 0 : 3;
}
