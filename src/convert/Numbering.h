#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/Messages.h"
#include "files/SafeFiles.h"

namespace conveyor::convert {

inline constexpr std::string_view kDcfPrefix = "Krvi";
inline constexpr unsigned kMaxDcfNumber = 1000;

// "Krvi%04u.jpg" and the like: the first prefixLength characters of the
// prefix, the number with at least four digits, a dot and the extension.
std::string DcfName(std::string_view prefix, std::size_t prefixLength, unsigned number,
                    std::string_view extension);

// The lowest number from `start` up whose name with extension1 — and, when
// extension2 is not empty, whose name with extension2 — is taken by nothing
// in `folder` (files and folders alike). Names compare without regard to
// case, as on the FAT file systems of camera cards, whatever file system
// holds the folder. A folder that cannot be read gives `start`.
unsigned FindFreeNumber(const std::filesystem::path& folder, std::string_view prefix,
                        std::string_view extension1, std::string_view extension2,
                        std::size_t prefixLength, unsigned start);

// Makes the folder unless it exists: only its last level, or with `whole`
// every missing level (see files::MakeFolder). A failure is reported as
// message 608 with the system's error number, kept in `notMade` (may be
// null) and gives false. Access refused to the last level and "exists"
// count as success.
bool EnsureFolder(const std::filesystem::path& folder, app::MessageSink& messages,
                  bool whole = false, files::FolderNotMade* notMade = nullptr);

// Removes an empty folder; a failure is reported as message 607 with the
// system's error number and gives false.
bool RemoveFolder(const std::filesystem::path& folder, app::MessageSink& messages);

}  // namespace conveyor::convert
