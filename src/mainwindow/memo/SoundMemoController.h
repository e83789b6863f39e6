#pragma once

#include <QObject>

#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace conveyor::app {
class QtMessageSink;
}

namespace conveyor::wayland {
class ExportedWindow;
}

namespace conveyor::mainwindow {

class MemoPlayer;
class SelectedFilesPanel;
class SoundMemoPanel;
class SoundPickSession;
class SourceBrowser;

// The Sound box's commands on the Selected Files List: Select Sound asks
// SoundPick for a memo (the window waits meanwhile, over `window`), Play
// Sound plays the caret row's memo, Delete Sound takes the selected rows'
// memos off.
class SoundMemoController : public QObject {
  Q_OBJECT
 public:
  SoundMemoController(QWidget* window, app::QtMessageSink& messages, SoundMemoPanel* panel,
                      SelectedFilesPanel* selection, SourceBrowser* browser);
  ~SoundMemoController() override;

  // The last step of Select Sound: the row gets the memo, stays selected.
  void Attach(int row, const std::string& soundPath);
  // The folder a memo was last picked from, as the profile keeps it.
  void SetSoundFolder(const std::string& folder) { soundFolder_ = folder; }
  // Where the next Select Sound would open SoundPick for `row`.
  std::string FolderFor(int row) const;

 signals:
  // SoundPick is asked, and has answered (or could not be asked).
  void pickStarted();
  void pickEnded();
  // A row's memo changed.
  void attached();
  // A sentence for the help line.
  void notice(const std::string& text);
  // A memo was picked from `folder`: for the profile.
  void soundFolderChanged(const std::string& folder);

 private:
  void Select();
  // Select Sound ended: `picked` (or nothing) for the row it was asked for.
  void Picked(const std::optional<std::string>& picked);
  void Play();

  QWidget* window_;
  app::QtMessageSink& messages_;
  SoundMemoPanel* panel_;
  SelectedFilesPanel* selection_;
  SourceBrowser* browser_;
  SoundPickSession* soundPick_;
  MemoPlayer* player_;
  std::unique_ptr<wayland::ExportedWindow> exported_;  // for SoundPick's dialog
  int row_ = -1;                                       // the row Select Sound asks for
  std::string soundFolder_;                            // where a memo was last picked from
  bool namesFocused_ = true;  // the File Name list had the focus last: Play does nothing
};

}  // namespace conveyor::mainwindow
