#include "convert/DcfSoundMemoWriter.h"

#include "sound/SoundMemo.h"
#include "sound/WaveReader.h"

namespace conveyor::convert {

int DcfSoundMemoWriter::Write(const std::filesystem::path& soundFile,
                              const std::filesystem::path& memo, unsigned number,
                              const std::tm& batchTime) {
  // The first step's result is not looked at: a failed conversion leaves no
  // file, so the second step fails and reports for both.
  sound::ConvertSoundMemo(soundFile, memo, 10);
  return sound::AddDcfSoundChunks(soundFile, sound::MakeDcfSoundInfo(batchTime, number));
}

bool AcceptSoundMemo(const std::filesystem::path& memo, app::MessageSink& messages) {
  const auto refuse = [&] {
    app::ReportMessage(messages, std::nullopt, app::message::kCannotRelate, std::nullopt,
                       app::BoxStyle::Ok, false, 0);
    return false;
  };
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
