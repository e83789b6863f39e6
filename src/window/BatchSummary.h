#pragma once

#include <string>
#include <vector>

namespace conveyor::window {

// How a batch ended, as the window tells it afterwards.
struct BatchOutcome {
  int entries = 0;                // pictures in the batch
  int converted = 0;              // pictures written and kept
  bool cancelled = false;         // stopped and rolled back
  bool numbersExhausted = false;  // the folder had no free number left
  std::string folder;
  std::vector<std::string> notConverted;  // sources
  std::vector<std::string> withoutMemo;   // sources whose memo was left out
  bool stoppedKeeping = false;            // stopped, keeping what was written
  std::vector<std::string> kept;          // the camera files kept, in order
  int memosKept = 0;                      // sound memos beside them
};

// One short paragraph: "38 of 43 pictures converted into /card/DCIM; 5 not
// converted: a.jpg, b.jpg, …". Names are the sources' file names; a long
// list ends with how many more there are. A batch stopped keeping its
// pictures names the camera files it kept.
std::string BatchSummary(const BatchOutcome& outcome);

}  // namespace conveyor::window
