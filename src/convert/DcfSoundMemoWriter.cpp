#include "convert/DcfSoundMemoWriter.h"

#include "sound/CompressedSound.h"
#include "sound/SoundMemo.h"
#include "sound/WaveReader.h"

namespace conveyor::convert {

int DcfSoundMemoWriter::Write(int soundFile, const std::filesystem::path& memo, unsigned number,
                              const std::tm& batchTime) {
  // Both steps in memory, one write into the file: a failure of either
  // leaves the file empty, and the batch reports for both.
  problem_.clear();
  if (sound::WriteCameraSound(soundFile, memo, sound::kCameraMemoSeconds,
                              sound::MakeDcfSoundInfo(batchTime, number)) == 0)
    return 0;
  // The memo is read again only to say why: it has failed already.
  problem_ = sound::MemoProblem(memo).value_or(kMemoNotWritten);
  return 2;
}

bool AcceptSoundMemo(const std::filesystem::path& memo, app::MessageSink& messages) {
  const auto refuse = [&] {
    app::ReportMessage(messages, std::nullopt, app::message::kCannotRelate, std::nullopt,
                       app::BoxStyle::Ok, false, 0);
    return false;
  };
  // A compressed memo is taken when its kept seconds decode.
  if (const auto kind = sound::SignatureOfFile(memo); sound::DecodedByModule(kind))
    return sound::MemoProblem(memo) ? refuse() : true;
  if (sound::ProbeSoundFileKind(memo) != sound::SoundFileKind::RiffWave) return refuse();
  const auto verdict = sound::ProbeSoundFormat(memo);
  if (verdict == sound::SoundFormatVerdict::NotPcm) return refuse();
  if (verdict == sound::SoundFormatVerdict::HasCopyright &&
      app::ReportMessage(messages, std::nullopt, app::message::kDeleteCopyright, std::nullopt,
                         app::BoxStyle::YesNo, false, 0) != app::kIdYes)
    return refuse();
  return true;
}

}  // namespace conveyor::convert
