#include "mainwindow/browser/SourceBrowser.h"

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
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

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

constexpr int kNameRole = Qt::UserRole;  // a folder's name as its bytes

std::string Home() {
  const char* home = std::getenv("HOME");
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
  folderLabel_->setBuddy(folders_);
  connect(folders_, &QListWidget::itemActivated, this, &SourceBrowser::OnFolderActivated);
  auto* driveLabel = HelpControl(ids::kDriveLabel, new QLabel(QStringLiteral("Drive(&D):"), this));
  drives_ = HelpControl(ids::kDriveList, new QComboBox(this), QStringLiteral("Drive"));
  driveLabel->setBuddy(drives_);
  connect(drives_, &QComboBox::activated, this, [this](int index) {
    if (index >= 0 && index < static_cast<int>(drivePaths_.size()))
      emit folderRequested(drivePaths_[static_cast<std::size_t>(index)]);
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
  connect(filesType_, &QComboBox::activated, this, &SourceBrowser::filesTypeChosen);
  standardFiles_ =
      HelpControl(ids::kStandardFileList, new QListWidget(this), QStringLiteral("Files"));
  command_ = HelpControl(ids::kFileNameEdit, new QLineEdit(this), QStringLiteral("Command"));
  command_->setReadOnly(true);

  folderColumn_ = new QWidget(this);
  auto* folderLayout = new QVBoxLayout(folderColumn_);
  folderLayout->setContentsMargins(0, 0, 0, 0);
  folderLayout->addWidget(folderLabel_);
  folderLayout->addWidget(folders_, 1);
  folderLayout->addWidget(driveLabel);
  folderLayout->addWidget(drives_);

  nameColumn_ = new QWidget(this);
  auto* nameLayout = new QVBoxLayout(nameColumn_);
  nameLayout->setContentsMargins(0, 0, 0, 0);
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
  columns_ = new QHBoxLayout;
  columns_->addWidget(nameColumn_, 1);
  columns_->addWidget(folderColumn_, 1);
  outer->addLayout(columns_, 1);
  RebuildPlaces();
}

void SourceBrowser::SetPage(int page) {
  page_ = page;
  // The two columns change places; the widgets in them stay.
  columns_->removeWidget(nameColumn_);
  columns_->insertWidget(page == 0 ? 0 : 1, nameColumn_, 1);
  const int top =
      page == 0 ? 0 : folderLabel_->sizeHint().height() + nameColumn_->layout()->spacing();
  nameTop_->changeSize(0, top, QSizePolicy::Minimum, QSizePolicy::Fixed);
  nameColumn_->layout()->invalidate();
  names_->SetListState(page == 0 ? FileNameListView::kNormal : FileNameListView::kCapturePage);
}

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
  if (result.listing.folder == folder_) {
    keep = names_->Names(true);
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
    item->setData(kNameRole, QByteArray::fromStdString(name));
    item->setIcon(
        style()->standardIcon(name == ".." ? QStyle::SP_FileDialogToParent : QStyle::SP_DirIcon));
  }
  if (result.drives != drivePaths_) {
    drivePaths_ = result.drives;
    drives_->clear();
    for (const std::string& d : drivePaths_) drives_->addItem(Decoded(d));
    RebuildPlaces();
  }
  const std::string drive = window::DriveOf(folder_, drivePaths_);
  const auto it = std::find(drivePaths_.begin(), drivePaths_.end(), drive);
  drives_->setCurrentIndex(it == drivePaths_.end() ? -1
                                                   : static_cast<int>(it - drivePaths_.begin()));

  names_->SetNames(result.listing.files, folder_);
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
  // An index outside the list leaves it without a selection.
  filesType_->setCurrentIndex(index >= 0 && index < filesType_->count() ? index : -1);
}

int SourceBrowser::filesTypeIndex() const { return filesType_->currentIndex(); }

std::string SourceBrowser::filesTypeText() const {
  return filesType_->currentIndex() < 0 ? std::string() : filesType_->currentText().toStdString();
}

std::string SourceBrowser::pattern() const {
  std::string pattern = page_ != 0 ? std::string(window::kCapturePattern)
                                   : window::PatternOfDescription(filesTypeText());
  if (pattern.empty() || pattern.back() != ';') pattern += ';';
  return pattern;
}

bool SourceBrowser::waveMode() const {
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
  recent_ = window::ParseRecentFolders(window::FormatRecentFolders(folders));
  RebuildPlaces();
}

QString SourceBrowser::pathText() const { return path_->text(); }

void SourceBrowser::OnPathEntered() {
  const QByteArray typed = path_->text().toUtf8();
  const std::string folder = window::ResolveTypedPath(
      std::string_view(typed.constData(), static_cast<std::size_t>(typed.size())), folder_, Home());
  if (folder.empty()) {
    path_->setText(Decoded(folder_));
    return;
  }
  GoTo(folder);
}

void SourceBrowser::GoTo(const std::string& folder) {
  if (const std::string problem = window::FolderProblem(folder); !problem.empty()) {
    emit pathProblem(problem);
    return;
  }
  path_->setModified(false);  // the listing may show its folder now
  goneToOnPurpose_ = true;
  emit folderRequested(folder);
}

void SourceBrowser::RebuildPlaces() {
  placesMenu_->clear();
  window::Place::Kind previous = window::Place::kHome;
  for (const window::Place& place : window::PlacesFor(Home(), pictures_, drivePaths_, recent_)) {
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
  if (name == "..") {
    const std::size_t slash = folder_.rfind('/');
    emit folderRequested(slash == 0 || slash == std::string::npos ? "/" : folder_.substr(0, slash));
  } else {
    emit folderRequested(window::JoinPath(folder_, name));
  }
}

}  // namespace conveyor::mainwindow
