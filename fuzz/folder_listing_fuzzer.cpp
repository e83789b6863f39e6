// The source browser's text parsers over arbitrary bytes: pattern lists,
// the "*"/"?" matcher (against a plain dynamic-programming matcher), mount
// tables with their octal escapes, and the "Files Type" filter.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/Settings.h"
#include "window/FolderListing.h"

namespace {

namespace window = conveyor::window;

// Folds ASCII letters only, whatever the locale; bytes above 0x7F pass through unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The obvious quadratic matcher: table[i][j] says name[i..] matches pattern[j..].
bool Reference(std::string_view name, std::string_view pattern) {
  std::vector<std::vector<char>> table(name.size() + 1, std::vector<char>(pattern.size() + 1, 0));
  table[name.size()][pattern.size()] = 1;
  // Both indices run downwards because a cell reads row i + 1 or column j + 1. The row past the
  // name's end is visited, so that a trailing "*" can match nothing; the column past the pattern's
  // end keeps its zeros but for the corner set above, as a used-up pattern matches only a used-up
  // name.
  for (std::size_t i = name.size() + 1; i-- > 0;)
    for (std::size_t j = pattern.size(); j-- > 0;) {
      // A star either stands for nothing (j + 1) or takes one character and stays (i + 1). For
      // "ab" against "a*", table[2][1] is 1 from the corner, which makes table[1][1] and then
      // table[0][0] 1.
      if (pattern[j] == '*')
        table[i][j] = table[i][j + 1] || (i < name.size() && table[i + 1][j]);
      else if (i < name.size() && (pattern[j] == '?' || Lower(pattern[j]) == Lower(name[i])))
        table[i][j] = table[i + 1][j + 1];
    }
  return table[0][0] != 0;
}

bool EndsWithNoCase(std::string_view text, std::string_view tail) {
  // Without this the index below would wrap for a text shorter than the tail.
  if (text.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i)
    if (Lower(text[text.size() - tail.size() + i]) != Lower(tail[i])) return false;
  return true;
}

// Adds two rules to the plain matcher: "*.*" takes names without a dot too, and a pattern ending
// in ".jpg" also takes names ending in ".jpeg".
bool ExpectedMatch(std::string_view name, std::string_view pattern) {
  if (pattern == "*.*" || Reference(name, pattern)) return true;
  if (!EndsWithNoCase(pattern, ".jpg") || !EndsWithNoCase(name, ".jpeg")) return false;
  // Drops the "e": "photo.jpeg" gives "photo.jp" plus "g". The suffix test above guarantees the
  // length this needs.
  std::string shortened(name.substr(0, name.size() - 2));
  shortened += name.back();
  return Reference(shortened, pattern);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  for (const std::string& part : window::SplitPatterns(input)) {
    if (part.empty() || part.find(';') != std::string::npos || part.front() == ' ' ||
        part.back() == ' ' || input.find(part) == std::string_view::npos)
      __builtin_trap();
  }

  // "name<newline>pattern": the matcher against the reference, and a name
  // always matches itself and "*".
  const std::size_t split = input.find('\n');
  const std::string_view name = input.substr(0, std::min(split, input.size()));
  const std::string_view pattern =
      split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);
  // Bounds the reference's table to 257 by 257 cells.
  if (name.size() <= 256 && pattern.size() <= 256) {
    if (window::MatchesPattern(name, pattern) != ExpectedMatch(name, pattern)) __builtin_trap();
    if (!window::MatchesPattern(name, name) || !window::MatchesPattern(name, "*")) __builtin_trap();
    const std::vector<std::string> patterns = window::SplitPatterns(pattern);
    const bool any = std::any_of(patterns.begin(), patterns.end(),
                                 [&](const std::string& p) { return ExpectedMatch(name, p); });
    if (window::MatchesAnyPattern(name, patterns) != any) __builtin_trap();
  }
  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // A strict order cannot put two names each before the other, here names that differ at most in
  // case.
  if (window::NameLess(name, upper) && window::NameLess(upper, name)) __builtin_trap();

  // The mount table: "/" first, then absolute, distinct, sorted mount points.
  const std::vector<std::string> drives = window::DrivesFromMountTable(input);
  if (drives.empty() || drives.front() != "/") __builtin_trap();
  for (std::size_t i = 1; i < drives.size(); ++i) {
    if (drives[i].empty() || drives[i].front() != '/') __builtin_trap();
    // Starts at the third entry, since "/" holds the front whatever the order says.
    if (i > 1 && window::NameLess(drives[i], drives[i - 1])) __builtin_trap();
    if (std::count(drives.begin(), drives.end(), drives[i]) != 1) __builtin_trap();
    // Compares lengths, not texts, because the path with "/x" may itself be a mount point in the
    // table.
    const std::string drive = window::DriveOf(drives[i] + "/x", drives);
    if (drive.size() < drives[i].size()) __builtin_trap();  // the longest mount point wins
  }

  // The filter: the odd fields, none empty, none holding a separator.
  const std::vector<std::string> descriptions = window::FilterDescriptions(input);
  if (descriptions != conveyor::app::FilterDescriptions(input)) __builtin_trap();
  const auto bars = static_cast<std::size_t>(std::count(input.begin(), input.end(), '|'));
  // Descriptions alternate with patterns: three bars make four fields, hence at most 3 / 2 + 1 = 2
  // descriptions.
  if (descriptions.size() > bars / 2 + 1) __builtin_trap();
  for (const std::string& description : descriptions) {
    if (description.empty() || description.find('|') != std::string::npos) __builtin_trap();
    const std::string inner = window::PatternOfDescription(description);
    if (inner.size() >= description.size() || description.find(inner) == std::string::npos)
      __builtin_trap();
  }
  return 0;
}
