/*
 * Runs the list of files to convert: buttons, keys and drops lead to changes of the rows in
 * files_, and Show then makes the list reread them with a chosen selection. The list's model reads
 * files_ by reference, so a change here is followed by a Show, and rows to keep selected are read
 * from the list beforehand. Show raises no selectionChanged, so removing, moving and undoing
 * announce themselves with their own signals. The size box maps radio buttons to size tags and
 * tells a user's choice from its own updates.
 */
#include "mainwindow/selection/SelectedFilesPanel.h"

#include <QAction>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/Strings.h"
#include "app/gui/Texts.h"
#include "mainwindow/selection/SelectedFilesListView.h"
#include "mainwindow/widgets/Controls.h"
#include "window/ControlIds.h"

namespace conveyor::mainwindow {

namespace ids = window::id;

SelectedFilesPanel::SelectedFilesPanel(QWidget* parent) : QWidget(parent) {
  auto* addAll = HelpControl(ids::kAddAll, new QPushButton(QStringLiteral(">>"), this),
                             QStringLiteral("Add all"));
  auto* addSelected = HelpControl(ids::kAddSelected, new QPushButton(QStringLiteral("->"), this),
                                  QStringLiteral("Add selected"));
  auto* removeSelected =
      HelpControl(ids::kRemoveSelected, new QPushButton(QStringLiteral("<-"), this),
                  QStringLiteral("Remove selected"));
  auto* removeAll = HelpControl(ids::kRemoveAll, new QPushButton(QStringLiteral("<<"), this),
                                QStringLiteral("Remove all"));
  for (QPushButton* b : {addAll, addSelected, removeSelected, removeAll}) b->setFixedWidth(48);
  connect(addAll, &QPushButton::clicked, this, [this] { emit addRequested(true); });
  connect(addSelected, &QPushButton::clicked, this, [this] { emit addRequested(false); });
  connect(removeSelected, &QPushButton::clicked, this, &SelectedFilesPanel::RemoveSelected);
  connect(removeAll, &QPushButton::clicked, this, &SelectedFilesPanel::RemoveAll);

  auto* label = HelpControl(ids::kSelectedLabel,
                            new QLabel(QStringLiteral("Selected Files List(&S):"), this));
  list_ = HelpControl(ids::kSelectedList, new SelectedFilesListView(files_, this),
                      QStringLiteral("Selected Files List"));
  // Alt+S in the label moves the focus to the list.
  label->setBuddy(list_);
  connect(list_, &SelectedFilesListView::itemSelectionChanged, this,
          &SelectedFilesPanel::selectionChanged);
  connect(list_, &SelectedFilesListView::focused, this, &SelectedFilesPanel::focused);
  connect(list_, &SelectedFilesListView::filesDropped, this, &SelectedFilesPanel::pathsDropped);
  // Delete does what "<-" does, when it may.
  connect(list_, &SelectedFilesListView::deletePressed, this, [this, removeSelected] {
    // The key does not pass through the button, so the button's enabled state is asked here.
    if (removeSelected->isEnabled()) RemoveSelected();
  });
  // Ctrl+Z wherever the focus is on the page, and in the list's menu.
  undo_ = new QAction(QStringLiteral("Undo"), list_);
  undo_->setObjectName(QStringLiteral("undo"));
  undo_->setShortcut(QKeySequence::Undo);
  undo_->setShortcutContext(Qt::WindowShortcut);
  // Stays off until SetUndoEnabled(true), which also keeps Undo() from acting.
  undo_->setEnabled(false);
  list_->addAction(undo_);
  list_->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(undo_, &QAction::triggered, this, &SelectedFilesPanel::Undo);
  auto* sortLabel = HelpControl(ids::kSortLabel, new QLabel(QStringLiteral("Sort"), this));
  auto* moveUp = HelpControl(ids::kMoveUp, new PictureButton(QStringLiteral("MOVEU"), this),
                             QStringLiteral("Move up"));
  auto* moveDown = HelpControl(ids::kMoveDown, new PictureButton(QStringLiteral("MOVED"), this),
                               QStringLiteral("Move down"));
  connect(moveUp, &QAbstractButton::clicked, this, [this] { MoveSelected(-1); });
  connect(moveDown, &QAbstractButton::clicked, this, [this] { MoveSelected(+1); });

  auto* transfer = new QVBoxLayout;
  transfer->addStretch(1);
  for (QPushButton* b : {addAll, addSelected, removeSelected, removeAll}) transfer->addWidget(b);
  transfer->addStretch(1);
  auto* sort = new QHBoxLayout;
  sort->addWidget(sortLabel);
  sort->addWidget(moveUp);
  sort->addWidget(moveDown);
  sort->addStretch(1);
  auto* column = new QVBoxLayout;
  column->addWidget(label);
  column->addWidget(list_, 1);
  column->addLayout(sort);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(transfer);
  layout->addLayout(column, 1);
}

SelectedFilesPanel::Added SelectedFilesPanel::Add(const std::vector<std::string>& paths,
                                                  convert::SizeTag sizeTag) {
  // Read before the rows change: Show resets the model, which would lose the selection.
  const std::vector<int> keep = list_->SelectedRows();
  files_.BeginAdding();
  const int total = static_cast<int>(paths.size());
  Added added;
  int done = 0;
  for (const std::string& path : paths) {
    // Sent before the path is tried, so the count is of paths begun. Three paths give (1, 3), (2,
    // 3), (3, 3) and the closing (0, 0); if the second finds the list full, (3, 3) is left out.
    emit adding(++done, total);
    const auto result = files_.Add(path, sizeTag);
    if (result == window::SelectedFiles::AddResult::Full) {
      added.full = true;
      break;
    }
    // Other results are passed over uncounted, so rows can be less than the number of paths given.
    if (result == window::SelectedFiles::AddResult::Added) ++added.rows;
  }
  Show(keep);
  emit adding(0, 0);
  return added;
}

void SelectedFilesPanel::RemoveSelected() {
  files_.Remove(list_->SelectedRows());
  Show({});
  emit removed();
}

void SelectedFilesPanel::RemoveAll() {
  files_.Clear();
  Show({});
  emit removed();
}

void SelectedFilesPanel::MoveSelected(int delta) {
  const std::vector<int> rows = list_->SelectedRows();
  // Moves one row at a time; with none or several selected nothing happens.
  if (rows.size() != 1) return;
  const int moved = files_.Move(rows[0], delta);
  if (moved < 0) return;
  Show({moved}, moved);
  // The this-> is needed because the local moved hides the signal of that name.
  emit this->moved();
}

void SelectedFilesPanel::ApplySizeTag(convert::SizeTag sizeTag) {
  const std::vector<int> rows = list_->SelectedRows();
  files_.ApplySizeTag(rows, sizeTag);
  // The caret row is read while the arguments are built, before Show resets the model.
  Show(rows, list_->currentRow());
}

void SelectedFilesPanel::AttachSound(int row, const std::string& soundPath) {
  if (row < 0 || row >= files_.size()) return;
  files_.AttachSound(row, soundPath);
  Show({row}, row);
}

void SelectedFilesPanel::DetachSelectedSounds() {
  files_.DetachSounds(list_->SelectedRows());
  Show({});
}

void SelectedFilesPanel::Undo() {
  // Undo can also be called directly, so the action's state is checked here and not left to the
  // menu and shortcut.
  if (!undo_->isEnabled()) return;
  const std::optional<std::vector<int>> concerned = files_.Undo();
  if (!concerned) return;
  // The caret goes to the first row concerned: {2, 5} selects both and puts it on row 2. An empty
  // list of rows selects nothing and passes -1.
  Show(*concerned, concerned->empty() ? -1 : concerned->front());
  emit undone();
}

void SelectedFilesPanel::SetUndoEnabled(bool enabled) { undo_->setEnabled(enabled); }

void SelectedFilesPanel::MarkConverted(const std::string& folder,
                                       const std::vector<window::ConvertedRow>& pictures) {
  files_.MarkConverted(folder, pictures);
  Show(list_->SelectedRows(), list_->currentRow());
}

void SelectedFilesPanel::SetDimmed(bool dimmed) {
  files_.SetDimmed(dimmed);
  // Clearing an already clear list skips the rebuild; dimming again does not.
  if (!dimmed && !list_->Grey()) return;  // nothing was dimmed
  list_->SetGrey(dimmed);
  // SetGrey announces the text colour alone; the rebuild brings the changed sound marks too.
  Show(list_->SelectedRows(), list_->currentRow());
}

void SelectedFilesPanel::Show(const std::vector<int>& selected, int current) {
  list_->Show(selected, current);
}

window::ConvertPageInputs SelectedFilesPanel::ruleInputs() const {
  window::ConvertPageInputs in;
  in.rows = files_.size();
  in.selectedRows = list_->SelectedRows();
  // Kept in step with selectedRows: the mark at a position belongs to the row at that position.
  for (const int row : in.selectedRows) in.selectedMarks.push_back(files_.row(row).mark);
  in.canUndo = files_.canUndo();
  return in;
}

std::vector<convert::SizeTag> SelectedFilesPanel::selectedSizes() const {
  std::vector<convert::SizeTag> sizes;
  for (const int row : list_->SelectedRows()) sizes.push_back(files_.row(row).sizeTag);
  return sizes;
}

std::vector<int> SelectedFilesPanel::selectedRows() const { return list_->SelectedRows(); }

int SelectedFilesPanel::currentRow() const { return list_->currentRow(); }

std::optional<std::string> SelectedFilesPanel::previewPath() const {
  const int row = list_->currentRow();
  // The caret can rest on a row that is not selected, as after Ctrl+click takes it out, and is -1
  // with no caret; neither gives a picture.
  if (row < 0 || row >= files_.size() || !list_->IsSelected(row) || files_.path(row).empty())
    return std::nullopt;
  return files_.path(row);
}

void SelectedFilesPanel::ClearSelection() { list_->clearSelection(); }

void SelectedFilesPanel::FocusList() { list_->setFocus(); }

// A scroll area paints its rows on the viewport, so that is what has to be updated.
void SelectedFilesPanel::RepaintRows() { list_->viewport()->update(); }

ImageSizeBox::ImageSizeBox(QWidget* parent)
    : QGroupBox(QStringLiteral("Image Size"), parent), buttons_(new QButtonGroup(this)) {
  TagControl(this, ids::kSizeGroup);
  setMouseTracking(true);
  auto* layout = new QVBoxLayout(this);
  const struct {
    int id;
    int text;
    convert::SizeTag tag;
  } kSizes[] = {{ids::kSize640, 250, convert::kTag640x480},
                {ids::kSizeAutomatic, 256, convert::kTagAutomatic},
                {ids::kSize2048, 258, convert::kTag2048x1536}};
  for (const auto& size : kSizes) {
    auto* button = HelpControl(size.id, new QRadioButton(app::LoadText(size.text), this));
    layout->addWidget(button);
    // The control id doubles as the group id, which Show matches against.
    buttons_->addButton(button, size.id);
    // Any way of checking a size button applies its size; the window's own
    // re-checking does not.
    connect(button, &QRadioButton::toggled, this, [this, tag = size.tag](bool on) {
      // Switching sizes toggles two buttons; the one going off is ignored, so chosen goes out
      // once.
      if (on && !showing_) emit chosen(tag);
    });
  }
}

void ImageSizeBox::Show(int checkedId) {
  // setChecked emits toggled at once, within the loop, so the flag must cover it whole.
  showing_ = true;
  // An exclusive group refuses to uncheck its checked button; with that off, an id matching no
  // button leaves none checked.
  buttons_->setExclusive(false);
  for (QAbstractButton* b : buttons_->buttons()) b->setChecked(buttons_->id(b) == checkedId);
  buttons_->setExclusive(true);
  showing_ = false;
}

convert::SizeTag ImageSizeBox::ShowFor(const std::vector<convert::SizeTag>& selected,
                                       convert::SizeTag current) {
  const window::SizeButtons size = window::ComputeSizeButtons(selected, current);
  Show(size.checked);
  return size.currentSize;
}

}  // namespace conveyor::mainwindow
