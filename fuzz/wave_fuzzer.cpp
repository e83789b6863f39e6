// The WAVE chunk finder and the INFO search over arbitrary bytes: what the
// finder reports lies inside the buffer.
#include <cstdint>
#include <span>

#include "sound/WaveReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  if (const auto chunks = conveyor::sound::FindWaveChunks(file)) {
    if (chunks->dataOffset > size || chunks->dataLength > size - chunks->dataOffset)
      __builtin_trap();
  }
  conveyor::sound::FindInfoSubchunk(file, {'I', 'C', 'O', 'P'});
  return 0;
}
