// The record SoundPick and Conveyor share, over arbitrary bytes laid out as
// the record (no shared memory): every field read stays inside its field,
// and storing a text touches its own field only, never half a character.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "picker/PickerShare.h"

namespace {

namespace picker = conveyor::picker;
namespace at = conveyor::picker::offset;

struct Field {
  std::size_t at, size;
};
constexpr Field kTexts[] = {
    {at::kPath, picker::kPathField},     {at::kFolder, picker::kPathField},
    {at::kOkText, picker::kTextField},   {at::kCancelText, picker::kTextField},
    {at::kPlayText, picker::kTextField}, {at::kStopText, picker::kTextField},
};
constexpr std::size_t kNumbers[] = {at::kOwner, at::kMode, at::kError, at::kResult};

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  picker::ShareBytes record{};
  const std::size_t recordBytes = std::min(size, picker::kShareSize);
  std::copy_n(data, recordBytes, record.begin());
  const std::string_view rest(reinterpret_cast<const char*>(data) + recordBytes,
                              size - recordBytes);

  // Reading: what SoundPick takes from the record, and Conveyor's result.
  for (const std::size_t number : kNumbers) {
    std::uint32_t expected = 0;
    for (int i = 3; i >= 0; --i)
      expected = expected << 8 | record[number + static_cast<std::size_t>(i)];
    if (picker::LoadNumber(record, number) != expected) __builtin_trap();
  }
  for (const Field& field : kTexts) {
    const std::string text = picker::LoadText(record, field.at, field.size);
    if (text.size() >= field.size || text.find('\0') != std::string::npos ||
        std::memcmp(text.data(), record.data() + field.at, text.size()) != 0)
      __builtin_trap();
    // A text read back is stored unchanged (it already fits its field).
    picker::ShareBytes copy = record;
    picker::StoreText(copy, field.at, field.size, text);
    if (picker::LoadText(copy, field.at, field.size) != text) __builtin_trap();
  }

  // Writing: the dialog's answer from the rest of the input, into a private
  // copy, then back into the record as ServePickerShare copies it.
  if (rest.empty()) return 0;
  const Field& field = kTexts[static_cast<unsigned char>(rest.front()) % std::size(kTexts)];
  const std::string_view answer = rest.substr(1);
  picker::ShareBytes copy = record;
  picker::StoreText(copy, field.at, field.size, answer);
  for (std::size_t i = 0; i < picker::kShareSize; ++i)
    if ((i < field.at || i >= field.at + field.size) && copy[i] != record[i]) __builtin_trap();
  std::size_t stored = 0;
  while (stored < field.size && copy[field.at + stored] != 0) ++stored;
  if (std::any_of(copy.begin() + static_cast<std::ptrdiff_t>(field.at + stored),
                  copy.begin() + static_cast<std::ptrdiff_t>(field.at + field.size),
                  [](std::uint8_t b) { return b != 0; }) &&
      answer.find('\0') == std::string_view::npos)
    __builtin_trap();  // the field is zero-filled after the text
  const std::string loaded = picker::LoadText(copy, field.at, field.size);
  if (loaded.size() >= field.size || answer.substr(0, loaded.size()) != loaded) __builtin_trap();
  // A cut text ends at a character boundary.
  if (answer.find('\0') == std::string_view::npos && !loaded.empty() &&
      loaded.size() < answer.size() && IsContinuation(answer[loaded.size()]))
    __builtin_trap();

  picker::StoreNumber(copy, at::kResult, picker::LoadNumber(record, at::kMode) ^ 1u);
  picker::ShareBytes shared = record;
  std::copy_n(copy.begin() + at::kPath, picker::kPathField, shared.begin() + at::kPath);
  picker::StoreNumber(shared, at::kResult, picker::LoadNumber(copy, at::kResult));
  picker::StoreNumber(shared, at::kError, picker::LoadNumber(copy, at::kError));
  if (picker::LoadNumber(shared, at::kResult) != (picker::LoadNumber(record, at::kMode) ^ 1u) ||
      picker::LoadText(shared, at::kPath, picker::kPathField) !=
          picker::LoadText(copy, at::kPath, picker::kPathField) ||
      picker::LoadText(shared, at::kFolder, picker::kPathField) !=
          picker::LoadText(record, at::kFolder, picker::kPathField))
    __builtin_trap();
  return 0;
}
