/*
 * Finds the tests' input files: the small set under a folder fixed at build time, the corpus
 * through the environment at run time.
 */
#include "support/TestData.h"

#include <algorithm>
#include <cstdlib>

namespace conveyor::test {

namespace fs = std::filesystem;

fs::path DataFile(std::string_view relative) { return fs::path(CONVEYOR_TEST_DATA_DIR) / relative; }

std::optional<fs::path> CorpusDir() {
  const char* value = std::getenv("CONVEYOR_CORPUS_DIR");
  // Unset, empty and not a folder all count as no corpus.
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::error_code error;
  if (!fs::is_directory(value, error)) return std::nullopt;
  return fs::path(value);
}

std::vector<fs::path> FilesUnder(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path());
  // Directory iteration has no specified order.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace conveyor::test
