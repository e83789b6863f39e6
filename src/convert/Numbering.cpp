/*
 * Names the numbered camera files, finds the first number free in a folder, and makes or removes
 * the folders involved. DcfName is the one place that spells a name, so the search compares
 * exactly what will be written. The folder functions report their own failures to the message
 * sink, so a caller needs only the result.
 */
#include "convert/Numbering.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unordered_set>

#include "app/Settings.h"

namespace conveyor::convert {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The characters pass as unsigned char because tolower is undefined for negative values, which
  // bytes of UTF-8 names would give where char is signed.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

}  // namespace

// Four digits are a minimum, not a limit: 7 gives "Krvi0007.jpg" and 12345 gives "Krvi12345.jpg".
// A prefixLength beyond the prefix simply takes all of it.
std::string DcfName(std::string_view prefix, std::size_t prefixLength, unsigned number,
                    std::string_view extension) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04u", number);
  return std::string(prefix.substr(0, prefixLength)) + digits + "." + std::string(extension);
}

// The answer holds for the moment of the listing; another program may take the name afterwards,
// which PublishNoReplace then reports as EEXIST. No upper bound is applied here, so a caller with
// a highest number must check the result.
unsigned FindFreeNumber(const std::filesystem::path& folder, std::string_view prefix,
                        std::string_view extension1, std::string_view extension2,
                        std::size_t prefixLength, unsigned start) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return start;
  // One listing, then lookups: the same answers as a search per name.
  std::unordered_set<std::string> taken;
  while (const dirent* entry = ::readdir(dir)) taken.insert(Lower(entry->d_name));
  ::closedir(dir);
  auto isTaken = [&](unsigned n, std::string_view extension) {
    return taken.count(Lower(DcfName(prefix, prefixLength, n, extension))) != 0;
  };
  // A number counts as free only when both names are. From 1, with Krvi0001.jpg and Krvi0002.wav
  // present and the extensions jpg and wav, 1 fails on the first name, 2 on the second, and 3 is
  // returned.
  unsigned n = start;
  while (isTaken(n, extension1) || (!extension2.empty() && isTaken(n, extension2))) ++n;
  return n;
}

bool EnsureFolder(const std::filesystem::path& folder, app::MessageSink& messages, bool whole,
                  files::FolderNotMade* notMade) {
  // A trailing separator would survive lexically_normal and make the comparison with the failed
  // level below come out unequal.
  const std::string path = app::WithoutTrailingSeparator(folder.string());
  if (path == "/" || path.empty()) return true;
  const auto made = files::MakeFolder(path, whole);
  if (made) return true;
  const files::FolderNotMade& why = made.error();
  // The folder itself there as something else, or refused: it exists, and
  // opening it says why it cannot be written into.
  if (why.level == std::filesystem::path(path).lexically_normal() &&
      (why.error == EACCES || why.error == ENOTDIR || why.error == ELOOP ||
       why.error == files::kLinkOfAnotherUser))
    return true;
  // Filled only on a reported failure; on success the caller's value stays untouched.
  if (notMade != nullptr) *notMade = why;
  // The report carries a system number: a link of another user's is refused as access.
  app::ReportMessage(messages, std::nullopt, app::message::kCreateError, std::nullopt,
                     app::BoxStyle::Ok, true, why.error > 0 ? why.error : EACCES);
  return false;
}

// rmdir refuses a folder that still holds something, so leftover files are never deleted with it.
// A folder already gone counts as a failure too.
bool RemoveFolder(const std::filesystem::path& folder, app::MessageSink& messages) {
  const std::string path = app::WithoutTrailingSeparator(folder.string());
  if (::rmdir(path.c_str()) == 0) return true;
  app::ReportMessage(messages, std::nullopt, app::message::kTempFolderNotDeleted, std::nullopt,
                     app::BoxStyle::Ok, true, errno);
  return false;
}

}  // namespace conveyor::convert
