#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "pictures/StillDecoders.h"

namespace conveyor::pictures {

// A JPEG XL picture (libjxl), its headers read: nothing and `code` when
// they cannot be read or announce more than is decoded.
std::unique_ptr<StillSource> OpenJxl(std::span<const std::uint8_t> file, int* code);

// Threads one JPEG XL picture is decoded on: a batch decodes several
// pictures at once, each on a few.
inline constexpr unsigned kJxlThreads = 4;
// More extra channels than this (alpha, depth, spot colours: each a whole
// plane of floats to libjxl) and a picture is not decoded.
inline constexpr std::uint32_t kJxlMaxExtraChannels = 4;

}  // namespace conveyor::pictures
