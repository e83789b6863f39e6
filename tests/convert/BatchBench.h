#pragma once

#include <filesystem>
#include <vector>

#include "app/Settings.h"
#include "convert/ConversionEngine.h"
#include "convert/SelectedFileEntry.h"
#include "support/TempDir.h"

namespace conveyor::convert {

// A batch into "out" of a temporary folder, with the user interface and the
// sound memo writer a test gives it.
template <class Ui, class SoundWriter>
struct BatchBench {
  test::TempDir dir;
  std::filesystem::path out = dir / "out";
  app::AppSettings settings;
  ConversionEngine engine;
  Ui ui;
  SoundWriter sound;
  std::vector<SelectedFileEntry> entries;

  BatchBench() {
    settings.TwainPath = settings.PathSave = out.string() + "/";
    engine.SetSoundMemoWriter(&sound);
  }
  BatchResult Run() { return engine.ConvertFiles(entries, settings, ui); }
};

}  // namespace conveyor::convert
