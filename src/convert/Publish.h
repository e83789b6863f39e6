#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

// Camera files appear under their final names only when complete, and never
// over a file that is already there: two batches writing into one folder at
// once each get their own numbers.
namespace conveyor::convert {

// A new empty file of ours inside `folder`, hidden and named so that no
// numbering ever counts it (".Krvi-XXXXXX.<extension>.part"), with the
// permissions a new file gets there. Nothing when it cannot be made.
std::optional<std::filesystem::path> MakeTemporaryIn(const std::filesystem::path& folder,
                                                     std::string_view extension);

// Gives `from` the name `to` unless `to` exists: 0, EEXIST when the name is
// taken (then `from` stays), or another errno. Uses renameat2 with
// RENAME_NOREPLACE; where the file system refuses that, link and unlink;
// where it has no links either (FAT), an exclusive create of `to` as a
// reservation and a rename over it.
int PublishNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes from `folder` the temporaries of ours (as MakeTemporaryIn names
// them) last changed more than `age` ago: what a killed run left behind.
// Anything else, and a temporary another run may still be writing, stays.
// The number removed.
int RemoveStaleTemporaries(const std::filesystem::path& folder,
                           std::chrono::seconds age = std::chrono::hours(24));

}  // namespace conveyor::convert
