#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace conveyor::test {

// A file of the small set kept with the tests (tests/data).
std::filesystem::path DataFile(std::string_view relative);

// The full corpus, when CONVEYOR_CORPUS_DIR names a folder; the sweeps over
// it are an extended run, skipped (with the reason) in a plain clone.
std::optional<std::filesystem::path> CorpusDir();

// Why a sweep was skipped, for GTEST_SKIP.
inline constexpr std::string_view kNoCorpus =
    "the full corpus is not here: set CONVEYOR_CORPUS_DIR to its folder to run this sweep";

// Regular files under `folder`, in a fixed order.
std::vector<std::filesystem::path> FilesUnder(const std::filesystem::path& folder);

}  // namespace conveyor::test

// Skips the running test unless the corpus is there; binds its folder to `name`.
#define CONVEYOR_CORPUS_OR_SKIP(name)                            \
  const auto name##Found = ::conveyor::test::CorpusDir();        \
  if (!name##Found) GTEST_SKIP() << ::conveyor::test::kNoCorpus; \
  const std::filesystem::path name = *name##Found
