#pragma once

#include <string>
#include <vector>

namespace conveyor::window {

// A file the roll-back of a stopped batch could not remove, and why.
struct FileKept {
  std::string file;
  std::string why;
  bool picture = true;
};

// How a batch ended, as the window tells it afterwards.
struct BatchOutcome {
  int entries = 0;                // pictures in the batch
  int converted = 0;              // pictures written and kept
  bool cancelled = false;         // stopped and rolled back
  bool numbersExhausted = false;  // the folder had no free number left
  std::string folder = {};
  std::vector<std::string> notConverted = {};  // sources
  std::vector<std::string> withoutMemo = {};   // sources whose memo was left out
  bool destinationGone = false;                // the folder could not be reached any more
  int removedPictures = 0;                     // by the roll-back of a stopped batch
  std::vector<FileKept> notRemoved = {};       // what that roll-back left, and why
  bool stoppedKeeping = false;                 // stopped, keeping what was written
  std::vector<std::string> kept = {};          // the camera files kept, in order
  int memosKept = 0;                           // sound memos beside them
};

// One short paragraph: "38 of 43 pictures converted into /card/DCIM; 5 not
// converted: a.jpg, b.jpg, …". Names are the sources' file names; a long
// list ends with how many more there are. A stopped batch says what it
// removed and names what it could not remove, with why; one stopped
// keeping its pictures names the camera files it kept.
std::string BatchSummary(const BatchOutcome& outcome);

}  // namespace conveyor::window
