/*
 * Turns the counts and lists of a finished batch into one paragraph for the user. BatchSummary
 * hands a cancelled batch to RolledBack; otherwise it starts with what was converted or kept and
 * appends clauses, each opened by "; ", for failures, untried pictures and missing memos. Both
 * paths shorten long lists the same way, and nothing here changes the outcome or touches the disk.
 */
#include "window/BatchSummary.h"

#include <cstddef>
#include <filesystem>

namespace conveyor::window {
namespace {

constexpr std::size_t kNamesShown = 5;

// Only 1 takes the singular, so zero reads "0 pictures".
std::string Pictures(int count) {
  return std::to_string(count) + (count == 1 ? " picture" : " pictures");
}

// Seven sources give five names and " and 2 more"; an empty list gives an empty text.
std::string NameList(const std::vector<std::string>& sources) {
  std::string text;
  for (std::size_t i = 0; i < sources.size() && i < kNamesShown; ++i) {
    if (i > 0) text += ", ";
    text += std::filesystem::path(sources[i]).filename().string();
  }
  if (sources.size() > kNamesShown)
    text += " and " + std::to_string(sources.size() - kNamesShown) + " more";
  return text;
}

std::string KeptList(const std::vector<FileKept>& files) {
  std::string text;
  for (std::size_t i = 0; i < files.size() && i < kNamesShown; ++i) {
    if (i > 0) text += ", ";
    text += std::filesystem::path(files[i].file).filename().string() + " (" + files[i].why + ")";
  }
  if (files.size() > kNamesShown)
    text += " and " + std::to_string(files.size() - kNamesShown) + " more";
  return text;
}

std::string RolledBack(const BatchOutcome& outcome) {
  if (outcome.notRemoved.empty())
    return "Stopped: the pictures this batch had converted into " + outcome.folder +
           " were removed; nothing of it was kept.";
  int kept = 0;
  // Files that are not pictures stay out of the picture total but are still counted and named as
  // left behind. With 3 pictures removed and 2 pictures and a memo left, the text says "3 of the 5
  // pictures" and then "3 files could not be removed".
  for (const FileKept& file : outcome.notRemoved) kept += file.picture ? 1 : 0;
  const int made = outcome.removedPictures + kept;
  if (outcome.removedPictures == 0 && made == kept)
    return "Stopped: nothing this batch had converted into " + outcome.folder +
           " could be removed; still there: " + KeptList(outcome.notRemoved) + ".";
  std::string text = "Stopped: " + std::to_string(outcome.removedPictures) + " of the " +
                     Pictures(made) + " this batch had converted into " + outcome.folder +
                     (outcome.removedPictures == 1 ? " was" : " were") + " removed; ";
  const std::size_t left = outcome.notRemoved.size();
  return text + std::to_string(left) + (left == 1 ? " file" : " files") +
         " could not be removed and " + (left == 1 ? "is" : "are") +
         " still there: " + KeptList(outcome.notRemoved) + ".";
}

}  // namespace

std::string BatchSummary(const BatchOutcome& outcome) {
  // Comes first, so a rolled-back batch gets none of the clauses below, whatever its other fields
  // hold.
  if (outcome.cancelled) return RolledBack(outcome);
  std::string text;
  if (!outcome.stoppedKeeping) {
    text = std::to_string(outcome.converted) + " of " + Pictures(outcome.entries) +
           " converted into " + outcome.folder;
  } else if (outcome.converted == 0) {
    text =
        "Stopped before any picture was converted: nothing of this batch is in " + outcome.folder;
  } else {
    text = "Stopped, keeping " + std::string(outcome.converted == 1 ? "the " : "all ") +
           Pictures(outcome.converted) + " converted so far (of " +
           std::to_string(outcome.entries) + ") in " + outcome.folder + ": " +
           NameList(outcome.kept);
    if (outcome.memosKept > 0)
      text += ", with " + std::to_string(outcome.memosKept) +
              (outcome.memosKept == 1 ? " sound memo" : " sound memos");
  }
  if (!outcome.notConverted.empty())
    text += "; " + std::to_string(outcome.notConverted.size()) +
            " not converted: " + NameList(outcome.notConverted);
  // Pictures neither converted nor failed: 43 entries with 10 converted and 2 failed leave 31 not
  // tried.
  const int untouched =
      outcome.entries - outcome.converted - static_cast<int>(outcome.notConverted.size());
  // At most one reason is given, the lost destination before the used-up numbers. With the numbers
  // used up, the count of untried pictures is not told.
  if (outcome.destinationGone)
    text += untouched > 0 ? "; " + std::to_string(untouched) +
                                " not tried (the destination could not be reached any more)"
                          : "; the destination could not be reached any more";
  else if (outcome.numbersExhausted)
    text += "; the folder has no free picture number left";
  else if (untouched > 0)
    text += "; " + std::to_string(untouched) + " not tried (the batch was stopped)";
  if (!outcome.withoutMemo.empty())
    text += "; without their sound memo: " + NameList(outcome.withoutMemo);
  // The clauses carry no full stop of their own; the single one is added here.
  return text + ".";
}

}  // namespace conveyor::window
