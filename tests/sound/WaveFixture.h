#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace conveyor::test {

using Bytes = std::vector<std::uint8_t>;

inline void Le32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void Le16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// A chunk: id, size field (the body's length unless given), body, pad byte.
inline Bytes Chunk(const std::string& id, const Bytes& body,
                   std::optional<std::uint32_t> size = {}) {
  Bytes b(id.begin(), id.end());
  Le32(b, size.value_or(static_cast<std::uint32_t>(body.size())));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2) b.push_back(0);
  return b;
}

inline Bytes Fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                 std::uint16_t bits) {
  Bytes b;
  Le16(b, tag);
  Le16(b, channels);
  Le32(b, rate);
  Le32(b, rate * channels * (bits / 8u));
  Le16(b, static_cast<std::uint16_t>(channels * (bits / 8u)));
  Le16(b, bits);
  return Chunk("fmt ", b);
}

// The extensible layout's "fmt " chunk (tag 0xFFFE), its sub-format the
// standard GUID of `subTag` (1 PCM, 3 floating point).
inline Bytes ExtensibleFmt(std::uint16_t subTag, std::uint16_t channels, std::uint32_t rate,
                           std::uint16_t bits) {
  Bytes b = Fmt(0xFFFE, channels, rate, bits);
  b.erase(b.begin(), b.begin() + 8);  // the body again, for a longer chunk
  Le16(b, 22);                        // cbSize
  Le16(b, bits);                      // valid bits
  Le32(b, 0);                         // channel mask
  Le16(b, subTag);
  for (const std::uint8_t g :
       {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
    b.push_back(g);
  return Chunk("fmt ", b);
}

inline Bytes List(const std::string& type, const std::vector<Bytes>& chunks) {
  Bytes body(type.begin(), type.end());
  for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
  return Chunk("LIST", body);
}

// "RIFF" size "WAVE" and the chunks; the size says the truth plus `extra`.
inline Bytes Riff(const std::vector<Bytes>& chunks, int extra = 0, const std::string& form = "WAVE",
                  const std::string& magic = "RIFF") {
  Bytes body(form.begin(), form.end());
  for (const auto& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes b(magic.begin(), magic.end());
  Le32(b, static_cast<std::uint32_t>(static_cast<int>(body.size()) + extra));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// A PCM WAVE file of 8- or 16-bit samples (16-bit given as signed values).
inline Bytes Pcm(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits,
                 const std::vector<int>& samples) {
  Bytes data;
  for (int s : samples) {
    if (bits == 8)
      data.push_back(static_cast<std::uint8_t>(s));
    else
      Le16(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(s)));
  }
  return Riff({Fmt(1, channels, rate, bits), Chunk("data", data)});
}

}  // namespace conveyor::test
