#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "drives/Media.h"

// The folder a camera shows: DCIM/ on the card, then a folder named by
// three digits (100-999) and five letters, digits or "_" ("100KORVI"). A
// picture at the card's root or in DCIM/ itself is never shown.
namespace conveyor::drives {

inline constexpr std::string_view kDcfFolderSuffix = "KORVI";

// Whether `name` is a DCF folder's name; its number, else 0.
unsigned DcfFolderNumber(std::string_view name);

// The card `folder` is the root of, or the DCIM/ of: that medium, else null.
const Medium* CardOfDestination(const std::filesystem::path& folder,
                                const std::vector<Medium>& media);

// The DCF folder proposed for a card: the existing one with the highest
// number that holds our pictures (Krvi####.jpg), else an empty "<n>KORVI"
// of ours (made for a batch that wrote nothing), else a new "<n>KORVI" with
// the lowest number that no entry of DCIM/ uses.
struct DcfProposal {
  std::filesystem::path folder;  // empty with `problem`
  bool exists = false;           // else made on first use
  std::string problem;           // why none can be had, in words
};
DcfProposal ProposeDcfFolder(const std::filesystem::path& cardRoot);

// The proposal in words: "DCIM/100KORVI on CAMERA (SD, 1.9 GB), which
// holds our pictures" / "…, a new folder".
std::string ProposalSentence(const DcfProposal& proposal, const std::string& cardName);

// Makes the proposed folder (DCIM/ too when missing) through
// files::MakeFolder: no link of another user is followed. Empty on
// success, else why not.
std::string MakeDcfFolder(const DcfProposal& proposal);

}  // namespace conveyor::drives
