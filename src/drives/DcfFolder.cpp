/*
 * Finds or proposes the numbered folder under DCIM that a card's pictures go into, and makes it on
 * request. The card root is opened once and its entries are read relative to that descriptor,
 * first the root, then DCIM, then each candidate folder. The outcome travels in a DcfProposal,
 * where an empty folder means that problem holds the reason; the sentence and the making of the
 * folder both start from that test. Proposing writes nothing to the card, so MakeDcfFolder has to
 * run before a new folder can be used.
 */
#include "drives/DcfFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <set>

#include "convert/Numbering.h"
#include "files/SafeFiles.h"

namespace conveyor::drives {
namespace {

namespace fs = std::filesystem;

// Compares byte by byte without regard to case. The casts matter because std::tolower is undefined
// for a negative char, which a non-ASCII byte may be.
bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Names in `folder`, read without following a link named by it.
std::vector<std::pair<std::string, unsigned char>> Entries(int at, const std::string& name,
                                                           int& error) {
  // `error` becomes 0 only after the listing was read, so an empty result with 0 is an empty
  // folder, while an empty result with an errno is one that could not be opened.
  std::vector<std::pair<std::string, unsigned char>> entries;
  const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return entries;
  }
  // From here the stream owns the descriptor and closedir closes it. When fdopendir fails the
  // descriptor is still ours, and errno is saved before close can change it.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    error = errno;
    ::close(fd);
    return entries;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view n = entry->d_name;
    if (n == "." || n == "..") continue;
    unsigned char type = entry->d_type;
    // Some file systems leave d_type unknown, so the entry is asked for its type without following
    // a link. If that fails too, it stays DT_UNKNOWN, which ProposeDcfFolder does not take for a
    // folder.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    entries.emplace_back(entry->d_name, type);
  }
  ::closedir(dir);
  error = 0;
  return entries;
}

bool IsOurPictureName(std::string_view name) {
  // Krvi####.jpg, any case, as the camera's own file system compares them.
  if (name.size() != 12) return false;
  // Twelve characters split as 4 + 4 + 4: "Krvi0001.jpg" is prefix "Krvi", digits "0001" and
  // ".jpg".
  if (!SameLetters(name.substr(0, 4), convert::kDcfPrefix)) return false;
  for (const char c : name.substr(4, 4))
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  return SameLetters(name.substr(8), ".jpg");
}

}  // namespace

unsigned DcfFolderNumber(std::string_view name) {
  if (name.size() != 8) return 0;
  for (const char c : name.substr(0, 3))
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return 0;
  for (const char c : name.substr(3))
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_') return 0;
  // stoul cannot throw here, as the three characters were checked to be digits. "100KORVI" gives
  // 100; "099KORVI" gives 99 and so 0, which callers read as no DCF folder.
  const unsigned number = static_cast<unsigned>(std::stoul(std::string(name.substr(0, 3))));
  return number >= 100 ? number : 0;
}

const Medium* CardOfDestination(const fs::path& folder, const std::vector<Medium>& media) {
  fs::path path = folder.lexically_normal();
  // "/media/CAMERA/" has an empty last name; without this step it would equal neither the root nor
  // a DCIM below it.
  if (path.filename().empty()) path = path.parent_path();  // a trailing "/"
  // The result points into `media`, so it is valid no longer than that vector is left unchanged. A
  // deeper folder such as DCIM/100KORVI gives null even though it lies on the card.
  const Medium* medium = MediumHolding(path, media);
  if (medium == nullptr) return nullptr;
  const fs::path root = fs::path(medium->mountPoint).lexically_normal();
  if (path == root) return medium;
  if (path.parent_path() == root && SameLetters(path.filename().string(), "DCIM")) return medium;
  return nullptr;
}

DcfProposal ProposeDcfFolder(const fs::path& cardRoot) {
  DcfProposal proposal;
  const int root = ::open(cardRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    proposal.problem = "the card " + cardRoot.string() + " cannot be opened: " +
                       files::Describe(errno);
    return proposal;
  }
  // The camera's DCIM, whatever case the card's file system shows it in.
  int error = 0;
  std::string dcim = "DCIM";
  bool dcimIsFolder = false, dcimThere = false;
  for (const auto& [name, type] : Entries(root, ".", error)) {
    if (!SameLetters(name, "DCIM")) continue;
    dcim = name;
    dcimThere = true;
    dcimIsFolder = type == DT_DIR;
  }
  if (dcimThere && !dcimIsFolder) {
    ::close(root);
    proposal.problem = (cardRoot / dcim).string() +
                       " is a file (or a link), not a folder: no camera folder can be made "
                       "inside it";
    return proposal;
  }
  std::set<unsigned> used;
  unsigned ours = 0, emptyOurs = 0;
  std::string oursName, emptyName;
  if (dcimThere) {
    const int dcimFd = ::openat(root, dcim.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    for (const auto& [name, type] : Entries(root, dcim, error)) {
      const unsigned number = DcfFolderNumber(name);
      if (number == 0) continue;
      // The number counts as used even when the entry is a file, so a new folder never shares its
      // number with one.
      used.insert(number);
      // A number below the best one found cannot win. The listing comes in no fixed order, so this
      // holds whether 101 or 103 is met first.
      if (type != DT_DIR || number < ours || dcimFd < 0) continue;
      int inner = 0;
      const auto files = Entries(dcimFd, name, inner);
      if (std::any_of(files.begin(), files.end(),
                      [](const auto& file) { return IsOurPictureName(file.first); })) {
        ours = number;
        oursName = name;
      } else if (inner == 0 && files.empty() && SameLetters(name.substr(3), kDcfFolderSuffix) &&
                 (emptyOurs == 0 || number < emptyOurs)) {
        // Ours, made for a batch that wrote nothing: taken again rather
        // than a second one made beside it.
        emptyOurs = number;
        emptyName = name;
      }
    }
    if (dcimFd >= 0) ::close(dcimFd);
    if (error != 0) {
      ::close(root);
      proposal.problem = (cardRoot / dcim).string() + " cannot be read: " + files::Describe(error);
      return proposal;
    }
  }
  ::close(root);
  // A folder with our pictures wins over an empty one, whatever their numbers.
  if (ours != 0 || emptyOurs != 0) {
    proposal.folder = cardRoot / dcim / (ours != 0 ? oursName : emptyName);
    proposal.exists = true;
    return proposal;
  }
  // With 100ABCDE and 102ABCDE present, 101KORVI is proposed; without a DCIM nothing is used and
  // it is DCIM/100KORVI.
  for (unsigned number = 100; number <= 999; ++number) {
    if (used.count(number) != 0) continue;
    proposal.folder = cardRoot / dcim / (std::to_string(number) + std::string(kDcfFolderSuffix));
    return proposal;
  }
  proposal.problem = "every camera folder number from 100 to 999 is used in " +
                     (cardRoot / dcim).string() + ", none by our pictures";
  return proposal;
}

std::string ProposalSentence(const DcfProposal& proposal, const std::string& cardName) {
  if (proposal.folder.empty()) return "No camera folder on " + cardName + ": " + proposal.problem + ".";
  const fs::path shown = proposal.folder.parent_path().filename() / proposal.folder.filename();
  return shown.string() + " on " + cardName +
         (proposal.exists ? ", the camera folder that holds our pictures"
                          : ", a new camera folder (made now)");
}

std::string MakeDcfFolder(const DcfProposal& proposal) {
  if (proposal.folder.empty()) return proposal.problem;
  // Called for a folder that exists as well. On failure the message names the level MakeFolder
  // reports, which need not be the last one.
  const auto made = files::MakeFolder(proposal.folder, true);
  if (made) return {};
  const files::FolderNotMade& why = made.error();
  return why.level.string() + " could not be made: " + files::Describe(why.error);
}

}  // namespace conveyor::drives
