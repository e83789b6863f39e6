#pragma once

#include <QWidget>

#include <QFutureWatcher>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drives/Media.h"
#include "window/Places.h"

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QToolButton;
class QSpacerItem;
class QSplitter;

namespace conveyor::mainwindow {

class FileNameListView;
class FolderLister;
class FolderWatcher;
struct FolderListed;

// The source browser: the folder column (path, sub-folders, drives) and the
// file-name column (names, files type). The convert page shows the names
// first; the capture page the folders first, without a files type. It lists
// its folders on a worker and watches the one shown. Above the folders, a
// path field (type or paste a folder, Enter goes there) and the places menu
// (home, pictures, drives, the folders used last).
class SourceBrowser : public QWidget {
  Q_OBJECT
 public:
  explicit SourceBrowser(QWidget* parent = nullptr);

  void SetPage(int page);
  // Lists `folder` (empty: the current one) with pattern(); listed follows.
  // Returns the engine's listing command.
  std::string List(const std::string& folder);
  // Waits for a listing under way (its answer is dropped).
  void WaitForListing();
  // Shows what a listing found.
  void ShowListing(const FolderListed& result, bool singleSelection);
  // The engine's listing command (shown in debug mode).
  void ShowCommand(const std::string& command);
  void SetFilesTypes(const std::vector<std::string>& entries, int index);
  int filesTypeIndex() const;
  std::string filesTypeText() const;
  const std::string& folder() const { return folder_; }
  // What the folder is listed with on this page: the chosen type's
  // pattern, or the capture page's, ending in ';'.
  std::string pattern() const;
  // WAVE files are chosen on the convert page: one name at a time, no preview.
  bool waveMode() const;

  // The File Name list's state (FileNameListView::kNormal, kLocked, kCapturePage).
  void SetNamesState(int state);
  int nameCount() const;
  int selectedNameCount() const;
  // The paths of the selected names, or of all.
  std::vector<std::string> NamePaths(bool all) const;
  // The picture the preview shows for this list: the caret's, when selected.
  std::optional<std::string> previewPath() const;
  void ClearNames();
  void FocusNames();
  // A capture just made: added at the end and selected.
  void AppendName(const std::string& name);
  void KeepFirstName();
  // The folders used last, most recent first (the profile's RecentFolders).
  void SetRecentFolders(std::vector<std::string> folders);
  const std::vector<std::string>& recentFolders() const { return recent_; }
  // What the path field holds (the folder shown unless being edited).
  QString pathText() const;
  QMenu* placesMenu() const { return placesMenu_; }
  // The File Name and Folder columns, in the page's order (the user moves
  // the handle between them).
  QSplitter* columns() const { return columns_; }
  // The two columns' widths, the File Name column's first whatever the page.
  std::vector<int> ColumnWidths() const;
  void SetColumnWidths(int names, int folders);
  // Where the Drive list and the places learn the removable media, and
  // which mounts one not mounted yet when it is chosen.
  void SetMedia(std::shared_ptr<drives::MediaSource> media);
  // The Drive list's entries as shown.
  const std::vector<window::Drive>& driveEntries() const { return driveEntries_; }
  // Goes to drive entry `index`, mounting its medium first when it is not.
  void ChooseDrive(int index);

 signals:
  // A listing is in. `problem` says why the folder asked for could not be
  // listed; `moved` whether another folder shows now.
  void listed(const std::string& problem, bool moved);
  // The folder shown changed on disk.
  void folderChanged();
  // The user opened a folder or chose a drive.
  void folderRequested(const std::string& folder);
  void filesTypeChosen(int index);
  void nameSelectionChanged();
  void namesFocused();
  // Enter or a double click on a file: add the selected names.
  void namesChosen();
  // A typed path or a place that cannot be opened, in words.
  void pathProblem(const std::string& problem);
  // The recent folders changed: the profile's line for them.
  void recentFoldersChanged(const std::string& line);

 private:
  void OnFolderActivated(QListWidgetItem* item);
  void OnListed(const FolderListed& result);
  void OnPathEntered();
  // Goes to `folder` when it can be opened, else says why.
  void GoTo(const std::string& folder);
  // Mounts medium `index` of the last listing, then goes to it.
  void MountMedium(int index, const std::string& label);
  void RebuildPlaces();
  bool eventFilter(QObject* watched, QEvent* event) override;

  QSplitter* columns_ = nullptr;
  QWidget* folderColumn_ = nullptr;
  QWidget* nameColumn_ = nullptr;
  QSpacerItem* nameTop_ = nullptr;  // lines the names up with the folders on the capture page
  QLabel* folderLabel_ = nullptr;
  QLineEdit* path_ = nullptr;
  QToolButton* places_ = nullptr;
  QMenu* placesMenu_ = nullptr;
  QListWidget* folders_ = nullptr;
  QComboBox* drives_ = nullptr;
  QLabel* fileNameLabel_ = nullptr;
  FileNameListView* names_ = nullptr;
  QComboBox* filesType_ = nullptr;
  QListWidget* standardFiles_ = nullptr;  // the engine's own list (debug mode)
  QLineEdit* command_ = nullptr;          // the engine's command (debug mode)
  FolderLister* lister_;
  FolderWatcher* watcher_;
  int page_ = 0;
  std::string current_;  // listed last, or asked for first
  std::string folder_;
  std::vector<std::string> drivePaths_;
  std::vector<drives::Medium> media_;
  std::vector<window::Drive> driveEntries_;
  std::shared_ptr<drives::MediaSource> mediaSource_;
  QFutureWatcher<std::pair<std::string, std::string>> mounting_;  // mount point, or why not
  std::string mountingName_;
  std::vector<std::string> recent_;
  std::string pictures_;
  bool goneToOnPurpose_ = false;  // the next listing was asked for by path or place
};

}  // namespace conveyor::mainwindow
