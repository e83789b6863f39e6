#pragma once

#include "convert/ConversionEngine.h"

namespace conveyor::convert {

// The batch's sound step: the memo becomes a plain 8 kHz memo, then the
// camera sound file with the batch's date and time and the picture number.
class DcfSoundMemoWriter : public SoundMemoWriter {
 public:
  int Write(int soundFile, const std::filesystem::path& memo, unsigned number,
            const std::tm& batchTime) override;
  std::string Problem() const override { return problem_; }

 private:
  std::string problem_;
};

// The check made before a sound is attached to a picture: a RIFF WAVE file
// in PCM; one with a copyright note only when the user agrees (620) to
// leave the note out. Refusals are reported as 619.
bool AcceptSoundMemo(const std::filesystem::path& memo, app::MessageSink& messages);

}  // namespace conveyor::convert
