#pragma once

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "app/Settings.h"
#include "app/gui/QtMessageSink.h"
#include "window/ControlRules.h"

class QSplitter;

namespace conveyor::mainwindow {

class ImageSizeBox;
class PreviewPanel;
class SelectedFilesPanel;
class SoundMemoController;
class SourceBrowser;

// The convert page: the Selected Files List with its commands, the Image
// Size and Sound boxes, the preview and Convert, beside the source browser
// (which the window moves between its pages). It keeps the two lists in
// step: names added, selections and focus, sizes, and which list's picture
// the preview shows. It reads and writes the window's settings.
class ConvertPage : public QWidget {
  Q_OBJECT
 public:
  // `window`: the main window, which SoundPick's dialog is placed over.
  ConvertPage(SourceBrowser* browser, app::AppSettings& settings, app::QtMessageSink& messages,
              QWidget* window);

  SelectedFilesPanel* selection() const { return selection_; }
  PreviewPanel* preview() const { return preview_; }
  SoundMemoController* memo() const { return memo_; }
  // The page's columns: the source browser (when the window has put it
  // here), the Selected Files List, and the size, sound and preview column,
  // which keeps its width as the window grows.
  QSplitter* columns() const { return columns_; }

  // While SoundPick or a batch holds the window, what the lists do changes
  // nothing, and they show held.
  void SetHeld(bool held) { held_ = held; }
  void ShowHeld();
  // The page while idle: `applyRules` gets what the rules read of the
  // lists; the size buttons and the preview follow.
  void Update(const std::function<void(const window::ConvertPageInputs&)>& applyRules);
  void HidePreviewUnlessSelection();

 signals:
  // Something changed that the window's enabled states depend on.
  void changed();
  void convertClicked();

 private:
  void AddNames(bool all);
  void AddPaths(const std::vector<std::string>& paths);
  // Said under "the list is full": how many of the names chosen went in.
  static std::string ListFullDetail(int added, int chosen, int limit);
  void OnNameSelectionChanged();
  // Loads the File Name list's caret picture (not WAVE files), then the
  // Selected Files List's, which supersedes it.
  void RefreshPreview();

  SourceBrowser* browser_;
  app::AppSettings& settings_;
  app::QtMessageSink& messages_;
  SelectedFilesPanel* selection_;
  ImageSizeBox* sizes_;
  PreviewPanel* preview_;
  SoundMemoController* memo_;
  QWidget* addSelected_;
  QSplitter* columns_;  // "->": Enter on the names adds only when it may
  bool held_ = false;
};

}  // namespace conveyor::mainwindow
