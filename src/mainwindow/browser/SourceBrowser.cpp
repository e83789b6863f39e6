/*
 * Runs the folder browser: a path line with a menu of places above two columns, one with file
 * names and one with folders and drives. List hands a folder to the worker and returns at once;
 * the answer arrives in OnListed, which either keeps the folder on screen or lets ShowListing
 * refill the widgets. The user's moves only emit folderRequested, so nothing changes until List is
 * called from outside. current_ is the folder to list again, while folder_ is the one whose names
 * are on screen, and full paths are built from folder_.
 */
#include "mainwindow/browser/SourceBrowser.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QEvent>
#include <QFileSystemModel>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSpacerItem>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "app/Settings.h"
#include "mainwindow/browser/FileNameListView.h"
#include "mainwindow/browser/FolderLister.h"
#include "mainwindow/browser/FolderWatcher.h"
#include "mainwindow/widgets/Controls.h"
#include "window/ControlIds.h"
#include "window/FolderListing.h"
#include "window/Places.h"

namespace conveyor::mainwindow {

namespace ids = window::id;

namespace {

QString Decoded(const std::string& bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The decoded text of an item cannot always be turned back into the name on disk, so the bytes
// travel with the item.
constexpr int kNameRole = Qt::UserRole;  // a folder's name as its bytes
// Narrower, a column shows too little of any name to choose by.
constexpr int kLeastColumn = 90;

std::string Home() {
  const char* home = std::getenv("HOME");
  // An unset, empty or relative HOME gives the root, so callers can count on an absolute path.
  return home != nullptr && *home == '/' ? home : "/";
}

}  // namespace

SourceBrowser::SourceBrowser(QWidget* parent)
    : QWidget(parent), lister_(new FolderLister(this)), watcher_(new FolderWatcher(this)) {
  connect(lister_, &FolderLister::listed, this, &SourceBrowser::OnListed);
  connect(watcher_, &FolderWatcher::changed, this, &SourceBrowser::folderChanged);
  folderLabel_ = HelpControl(ids::kFolderLabel, new QLabel(QStringLiteral("Folder(&F):"), this));
  path_ = HelpControl(ids::kFolderPath, new QLineEdit(this), QStringLiteral("Path"));
  path_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  // eventFilter needs this to see the path line lose the focus.
  path_->installEventFilter(this);
  // Folders complete as they are typed; files are never offered.
  auto* completer = new QCompleter(path_);
  auto* folderModel = new QFileSystemModel(completer);
  folderModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  folderModel->setRootPath(QString());
  completer->setModel(folderModel);
  path_->setCompleter(completer);
  connect(path_, &QLineEdit::returnPressed, this, &SourceBrowser::OnPathEntered);
  places_ = HelpControl(ids::kPlaces, new QToolButton(this), QStringLiteral("Places"));
  places_->setText(QStringLiteral("Places"));
  places_->setPopupMode(QToolButton::InstantPopup);
  placesMenu_ = new QMenu(places_);
  places_->setMenu(placesMenu_);
  pictures_ = app::CurrentEnvironment().picturesFolder.string();
  folders_ = HelpControl(ids::kFolderList, new QListWidget(this), QStringLiteral("Folder"));
  // A long name keeps its start and its end; the whole of it is its tooltip.
  folders_->setTextElideMode(Qt::ElideMiddle);
  folderLabel_->setBuddy(folders_);
  connect(folders_, &QListWidget::itemActivated, this, &SourceBrowser::OnFolderActivated);
  auto* driveLabel = HelpControl(ids::kDriveLabel, new QLabel(QStringLiteral("Drive(&D):"), this));
  drives_ = HelpControl(ids::kDriveList, new QComboBox(this), QStringLiteral("Drive"));
  driveLabel->setBuddy(drives_);
  // activated comes from the user's choice only, so the setCurrentIndex call in ShowListing does
  // not ask for a folder.
  connect(drives_, &QComboBox::activated, this, &SourceBrowser::ChooseDrive);
  // Runs on the window's thread once Mount has returned on the worker. An empty mount point means
  // failure, with the reason in the second half of the pair; otherwise the browser goes to the new
  // folder as if its path had been typed.
  connect(&mounting_, &QFutureWatcher<std::pair<std::string, std::string>>::finished, this, [this] {
    const auto [mountPoint, why] = mounting_.result();
    if (mountPoint.empty()) {
      emit pathProblem(mountingName_ + " could not be mounted: " + why + ".");
      return;
    }
    GoTo(mountPoint);
  });

  fileNameLabel_ =
      HelpControl(ids::kFileNameLabel, new QLabel(QStringLiteral("File Name(&N):"), this));
  names_ = HelpControl(ids::kFileNameList, new FileNameListView(this), QStringLiteral("File Name"));
  fileNameLabel_->setBuddy(names_);
  connect(names_, &FileNameListView::itemSelectionChanged, this,
          &SourceBrowser::nameSelectionChanged);
  connect(names_, &FileNameListView::focused, this, &SourceBrowser::namesFocused);
  connect(names_, &FileNameListView::namesChosen, this, &SourceBrowser::namesChosen);
  auto* filesTypeLabel =
      HelpControl(ids::kFilesTypeLabel, new QLabel(QStringLiteral("Files Type(&T):"), this));
  filesType_ = HelpControl(ids::kFilesTypeList, new QComboBox(this), QStringLiteral("Files Type"));
  filesTypeLabel->setBuddy(filesType_);
  // Sized for a name of the list, not its longest: the Pictures type's list
  // of patterns would widen the window past a small screen. The drop-down
  // shows each name whole.
  filesType_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  filesType_->setMinimumContentsLength(40);
  connect(filesType_, &QComboBox::activated, this, &SourceBrowser::filesTypeChosen);
  standardFiles_ =
      HelpControl(ids::kStandardFileList, new QListWidget(this), QStringLiteral("Files"));
  command_ = HelpControl(ids::kFileNameEdit, new QLineEdit(this), QStringLiteral("Command"));
  command_->setReadOnly(true);

  folderColumn_ = new QWidget(this);
  auto* folderLayout = new QVBoxLayout(folderColumn_);
  folderLayout->setContentsMargins(0, 0, 0, 0);
  folderColumn_->setMinimumWidth(kLeastColumn);
  folderLayout->addWidget(folderLabel_);
  folderLayout->addWidget(folders_, 1);
  folderLayout->addWidget(driveLabel);
  folderLayout->addWidget(drives_);

  nameColumn_ = new QWidget(this);
  auto* nameLayout = new QVBoxLayout(nameColumn_);
  nameLayout->setContentsMargins(0, 0, 0, 0);
  nameColumn_->setMinimumWidth(kLeastColumn);
  nameTop_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
  nameLayout->addSpacerItem(nameTop_);
  nameLayout->addWidget(fileNameLabel_);
  nameLayout->addWidget(names_, 1);
  nameLayout->addWidget(standardFiles_, 1);
  nameLayout->addWidget(filesTypeLabel);
  nameLayout->addWidget(filesType_);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(command_);
  // The path spans both columns: the Folder column alone is too narrow
  // for one on a small screen.
  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(path_, 1);
  pathRow->addWidget(places_);
  outer->addLayout(pathRow);
  columns_ = new QSplitter(Qt::Horizontal, this);
  columns_->setObjectName(QStringLiteral("browserColumns"));
  columns_->setChildrenCollapsible(false);
  columns_->addWidget(nameColumn_);
  columns_->addWidget(folderColumn_);
  outer->addWidget(columns_, 1);
  // Comes last because it needs the menu and the Pictures folder set above. No drives are known
  // yet; ShowListing builds the menu again when they are.
  RebuildPlaces();
}

std::vector<int> SourceBrowser::ColumnWidths() const {
  const QList<int> sizes = columns_->sizes();
  // The splitter holds exactly two columns, so the other one is at 1 - names. With the folders
  // first and sizes 150 and 250, names is 1 and the result is {250, 150}: names first, whatever
  // the order on screen.
  const int names = columns_->indexOf(nameColumn_);
  return {sizes.value(names), sizes.value(1 - names)};
}

void SourceBrowser::SetColumnWidths(int names, int folders) {
  columns_->setSizes(columns_->indexOf(nameColumn_) == 0 ? QList<int>{names, folders}
                                                         : QList<int>{folders, names});
}

void SourceBrowser::SetPage(int page) {
  page_ = page;
  // The two columns change places; the widgets in them stay.
  const std::vector<int> widths = ColumnWidths();
  // Inserting a widget the splitter already holds moves it. The widths were read before this,
  // because the move can change the sizes.
  columns_->insertWidget(page == 0 ? 0 : 1, nameColumn_);
  // Before the first layout the widths can be zero; putting those back would squeeze the columns,
  // so they are left to the splitter.
  if (widths[0] > 0 && widths[1] > 0) SetColumnWidths(widths[0], widths[1]);
  // On pages other than 0 the names start lower, by the height of one label and one gap.
  const int top =
      page == 0 ? 0 : folderLabel_->sizeHint().height() + nameColumn_->layout()->spacing();
  nameTop_->changeSize(0, top, QSizePolicy::Minimum, QSizePolicy::Fixed);
  // A layout does not notice that a spacer changed its size until it is invalidated.
  nameColumn_->layout()->invalidate();
  names_->SetListState(page == 0 ? FileNameListView::kNormal : FileNameListView::kCapturePage);
}

// Starts a listing and returns the command text at once, without waiting for the worker. An empty
// folder means the current one again; the command then holds the pattern alone, though the lister
// still gets current_.
std::string SourceBrowser::List(const std::string& folder) {
  if (current_.empty()) current_ = folder;  // until the first listing is in
  const std::string pattern = this->pattern();
  const std::string command = folder.empty() ? pattern : window::JoinPath(folder, pattern);
  ShowCommand(command);
  lister_->List(folder.empty() ? current_ : folder, pattern, Home());
  return command;
}

void SourceBrowser::WaitForListing() { lister_->Wait(); }

void SourceBrowser::OnListed(const FolderListed& result) {
  // Stay where we were; a folder that cannot be opened shows nothing.
  if (!result.problem.empty() && !current_.empty() && current_ != result.listing.folder &&
      folder_ == current_) {
    emit listed(result.problem, false);
    return;
  }
  // Only current_ moves here. ShowListing still needs the old folder_ to tell a refresh from a
  // change of folder.
  current_ = result.listing.folder;
  watcher_->Watch(current_);
  ShowListing(result, waveMode());
  // A folder counts as used when it was asked for by its path or a place,
  // or shows pictures on the convert page; the folders only passed through
  // on the way stay out of the list.
  const bool used =
      std::exchange(goneToOnPurpose_, false) || (page_ == 0 && !result.listing.files.empty());
  if (used && result.problem.empty() && (recent_.empty() || recent_.front() != current_)) {
    const std::vector<std::string> before = recent_;
    recent_ = window::WithRecentFolder(recent_, current_);
    // The new list can equal the old one, and then neither the menu nor the listeners need to hear
    // of it.
    if (recent_ != before) {
      RebuildPlaces();
      emit recentFoldersChanged(window::FormatRecentFolders(recent_));
    }
  }
  emit listed(result.problem, true);
}

void SourceBrowser::ShowListing(const FolderListed& result, bool singleSelection) {
  // The same folder again (it changed on disk): the names chosen stay chosen.
  std::vector<std::string> keep;
  std::optional<std::string> caret;
  // Selection and caret have to be read before SetNames below, which resets the model and loses
  // both.
  if (result.listing.folder == folder_) {
    keep = names_->Names(true);
    // The caret is taken from the index and not from CaretName, which would give nothing for a
    // caret on an unselected row.
    const QModelIndex current = names_->currentIndex();
    if (current.isValid()) caret = names_->names()->name(current.row());
  }
  folder_ = result.listing.folder;
  // Not while the user types in it: what was typed stays.
  if (!(path_->hasFocus() && path_->isModified())) path_->setText(Decoded(folder_));
  path_->setToolTip(Decoded(folder_));
  folders_->clear();
  for (const std::string& name : result.listing.subfolders) {
    auto* item = new QListWidgetItem(Decoded(name), folders_);
    item->setToolTip(item->text());
    item->setData(kNameRole, QByteArray::fromStdString(name));
    item->setIcon(
        style()->standardIcon(name == ".." ? QStyle::SP_FileDialogToParent : QStyle::SP_DirIcon));
  }
  const std::vector<window::Drive> entries = window::DrivesWithMedia(result.drives, result.media);
  // The box is rebuilt only when its entries differ, so a refresh of the folder does not disturb
  // it. driveEntries_ and media_ are replaced together because an entry's medium is an index into
  // media_, and the rows of the box follow driveEntries_ one for one.
  if (entries != driveEntries_) {
    drivePaths_ = result.drives;
    media_ = result.media;
    driveEntries_ = entries;
    drives_->clear();
    for (const window::Drive& d : driveEntries_) {
      drives_->addItem(style()->standardIcon(d.medium >= 0 ? QStyle::SP_DriveFDIcon
                                                           : QStyle::SP_DriveHDIcon),
                       Decoded(d.label));
      if (d.folder.empty()) drives_->setItemData(drives_->count() - 1, QStringLiteral("not mounted yet"), Qt::ToolTipRole);
      else drives_->setItemData(drives_->count() - 1, Decoded(d.folder), Qt::ToolTipRole);
    }
    // A card's name is longer than a path's last part: the open list is as
    // wide as its longest entry, the closed one keeps its place.
    int widest = 0;
    for (int i = 0; i < drives_->count(); ++i)
      widest = std::max(widest, drives_->fontMetrics().horizontalAdvance(drives_->itemText(i)));
    // The menu-like rows add a check column and margins around the icon.
    drives_->view()->setMinimumWidth(widest + 2 * drives_->iconSize().width() +
                                     3 * style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    RebuildPlaces();
  }
  std::vector<std::string> mounted;
  // Each entry adds one element, even an unmounted medium with its empty folder, so a position in
  // this vector is also a row of the box.
  for (const window::Drive& d : driveEntries_) mounted.push_back(d.folder);
  const std::string drive = window::DriveOf(folder_, mounted);
  // An empty answer must not be searched for: it would match the first unmounted medium. With
  // mounted as "/", "" and "/media/card", the answer "/media/card" selects row 2, and an empty
  // answer selects nothing.
  const auto it = drive.empty() ? mounted.end() : std::find(mounted.begin(), mounted.end(), drive);
  drives_->setCurrentIndex(it == mounted.end() ? -1 : static_cast<int>(it - mounted.begin()));

  names_->SetNames(result.listing.files, folder_);
  // Both calls are quiet, so nameSelectionChanged does not fire for a refill; the listed signal at
  // the end of OnListed is what tells of it.
  if (!keep.empty() || caret) names_->Reselect(keep, caret);
  if (standardFiles_->isVisible()) {
    standardFiles_->clear();
    for (const std::string& n : result.listing.files) standardFiles_->addItem(Decoded(n));
  }
  names_->setSelectionMode(singleSelection ? QAbstractItemView::SingleSelection
                                           : QAbstractItemView::ExtendedSelection);
}

void SourceBrowser::ShowCommand(const std::string& command) { command_->setText(Decoded(command)); }

void SourceBrowser::SetFilesTypes(const std::vector<std::string>& entries, int index) {
  filesType_->clear();
  for (const std::string& entry : entries) filesType_->addItem(Decoded(entry));
  // The box is narrower than its longest name; its drop-down is not.
  QAbstractItemView* list = filesType_->view();
  list->setMinimumWidth(list->sizeHintForColumn(0) + 2 * list->frameWidth() +
                        list->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  // An index outside the list leaves it without a selection.
  filesType_->setCurrentIndex(index >= 0 && index < filesType_->count() ? index : -1);
}

int SourceBrowser::filesTypeIndex() const { return filesType_->currentIndex(); }

std::string SourceBrowser::filesTypeText() const {
  // No selection gives an empty text, which is also what pattern and waveMode then work with.
  return filesType_->currentIndex() < 0 ? std::string() : filesType_->currentText().toStdString();
}

std::string SourceBrowser::pattern() const {
  std::string pattern = page_ != 0 ? std::string(window::kCapturePattern)
                                   : window::PatternOfDescription(filesTypeText());
  // The pattern ends in a semicolon in every case: "*.bmp;*.jpg" becomes "*.bmp;*.jpg;", one that
  // already ends in it stays as it is, and an empty one becomes ";".
  if (pattern.empty() || pattern.back() != ';') pattern += ';';
  return pattern;
}

bool SourceBrowser::waveMode() const {
  // ShowListing gets this as its singleSelection, so these two types let the user pick one name at
  // a time, and only on page 0.
  return page_ == 0 && (filesTypeText() == window::kWaveDescription ||
                        filesTypeText() == window::kSoundDescription);
}

void SourceBrowser::SetNamesState(int state) { names_->SetListState(state); }

int SourceBrowser::nameCount() const { return names_->count(); }

int SourceBrowser::selectedNameCount() const { return names_->selectedCount(); }

std::vector<std::string> SourceBrowser::NamePaths(bool all) const {
  std::vector<std::string> paths;
  for (const std::string& name : names_->Names(!all))
    if (!name.empty()) paths.push_back(window::JoinPath(folder_, name));
  return paths;
}

std::optional<std::string> SourceBrowser::previewPath() const {
  const std::optional<std::string> caret = names_->CaretName();
  if (!caret || caret->empty()) return std::nullopt;
  return window::JoinPath(folder_, *caret);
}

void SourceBrowser::ClearNames() { names_->clearSelection(); }

void SourceBrowser::FocusNames() { names_->setFocus(); }

void SourceBrowser::AppendName(const std::string& name) { names_->AppendSelected(name); }

void SourceBrowser::KeepFirstName() { names_->KeepFirstSelected(); }

void SourceBrowser::SetRecentFolders(std::vector<std::string> folders) {
  // Written out and parsed again, so the list passes through the same rules as one read from its
  // text form. recentFoldersChanged is not emitted, since the caller already has the list.
  recent_ = window::ParseRecentFolders(window::FormatRecentFolders(folders));
  RebuildPlaces();
}

QString SourceBrowser::pathText() const { return path_->text(); }

void SourceBrowser::OnPathEntered() {
  const QByteArray typed = path_->text().toUtf8();
  // The view points into typed, which therefore has to live until the call returns. The folder on
  // screen and the home folder are passed along as the bases for what was typed.
  const std::string folder = window::ResolveTypedPath(
      std::string_view(typed.constData(), static_cast<std::size_t>(typed.size())), folder_, Home());
  // Nothing usable was typed: the line goes back to the folder on screen and no request is sent.
  if (folder.empty()) {
    path_->setText(Decoded(folder_));
    return;
  }
  GoTo(folder);
}

void SourceBrowser::GoTo(const std::string& folder) {
  // The folder is checked before anything changes, so after a refusal the typed text and its
  // modified mark stay and the user can correct it.
  if (const std::string problem = window::FolderProblem(folder); !problem.empty()) {
    emit pathProblem(problem);
    return;
  }
  path_->setModified(false);  // the listing may show its folder now
  // Set before the signal, because a directly connected slot runs inside the emit. OnListed reads
  // the mark to count this folder as used.
  goneToOnPurpose_ = true;
  emit folderRequested(folder);
}

void SourceBrowser::SetMedia(std::shared_ptr<drives::MediaSource> media) {
  // Both keep a share of the source: the lister asks it which media there are, and MountMedium
  // uses it to mount one.
  mediaSource_ = media;
  lister_->SetMedia(std::move(media));
}

void SourceBrowser::ChooseDrive(int index) {
  // The index comes from the box and is used on driveEntries_, so -1 or a row past the end has to
  // be refused.
  if (index < 0 || index >= static_cast<int>(driveEntries_.size())) return;
  const window::Drive& entry = driveEntries_[static_cast<std::size_t>(index)];
  if (!entry.folder.empty()) {
    // Emitted directly and not through GoTo, so choosing a drive does not by itself make it a
    // recent folder.
    emit folderRequested(entry.folder);
    return;
  }
  MountMedium(entry.medium, entry.label);
}

void SourceBrowser::MountMedium(int index, const std::string& label) {
  // Not mounted yet: mounted now, as a file manager does; the system asks
  // the user when it must, so the window waits on a worker.
  if (mediaSource_ == nullptr || index < 0 || index >= static_cast<int>(media_.size()) ||
      mounting_.isRunning())
    return;
  // Copied, because a listing that arrives while the worker is mounting may replace media_.
  const drives::Medium medium = media_[static_cast<std::size_t>(index)];
  // The finished handler names the medium with this text. It cannot change under a running mount,
  // since a second request returns above until the first is done.
  mountingName_ = label;
  mounting_.setFuture(QtConcurrent::run([source = mediaSource_, medium] {
    std::string why;
    std::string mountPoint = source->Mount(medium, why);
    return std::make_pair(mountPoint, why);
  }));
}

void SourceBrowser::RebuildPlaces() {
  // Clearing deletes the actions the menu owns, and their connections go with them, so no old
  // place can be triggered afterwards.
  placesMenu_->clear();
  // Starting from kHome keeps a separator from appearing above a leading Home entry; after that, a
  // change of kind draws one, except before Pictures.
  window::Place::Kind previous = window::Place::kHome;
  for (const window::Place& place : window::PlacesForDrives(Home(), pictures_, driveEntries_, recent_)) {
    if (place.kind != previous && place.kind != window::Place::kPictures)
      placesMenu_->addSeparator();
    previous = place.kind;
    QAction* action = placesMenu_->addAction(Decoded(place.label));
    if (place.kind == window::Place::kHome)
      action->setIcon(style()->standardIcon(QStyle::SP_DirHomeIcon));
    else if (place.kind == window::Place::kDrive)
      action->setIcon(style()->standardIcon(QStyle::SP_DriveHDIcon));
    else
      action->setIcon(style()->standardIcon(QStyle::SP_DirIcon));
    const std::string folder = place.folder;
    // Comes after the choice by kind so that a removable medium replaces the icon set there.
    if (place.medium >= 0) action->setIcon(style()->standardIcon(QStyle::SP_DriveFDIcon));
    if (folder.empty()) {  // a medium not mounted yet
      const int medium = place.medium;
      const std::string label = place.label;
      // The number captured is an index into media_. It stays right because ShowListing rebuilds
      // this menu whenever it replaces media_.
      connect(action, &QAction::triggered, this,
              [this, medium, label] { MountMedium(medium, label); });
      continue;
    }
    connect(action, &QAction::triggered, this, [this, folder] { GoTo(folder); });
  }
}

bool SourceBrowser::eventFilter(QObject* watched, QEvent* event) {
  // Left without Enter (the completion's pop-up aside): back to the folder shown.
  if (watched == path_ && event->type() == QEvent::FocusOut &&
      static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
    path_->setText(Decoded(folder_));
  return QWidget::eventFilter(watched, event);
}

void SourceBrowser::OnFolderActivated(QListWidgetItem* item) {
  if (item == nullptr) return;
  const std::string name = item->data(kNameRole).toByteArray().toStdString();
  // The parent is found by cutting the text at the last slash: "/a/b" gives "/a". For "/a" and for
  // "/" itself the slash is at 0, and the answer is "/" instead of an empty path.
  if (name == "..") {
    const std::size_t slash = folder_.rfind('/');
    emit folderRequested(slash == 0 || slash == std::string::npos ? "/" : folder_.substr(0, slash));
  } else {
    emit folderRequested(window::JoinPath(folder_, name));
  }
}

}  // namespace conveyor::mainwindow
