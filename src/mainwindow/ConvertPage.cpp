/*
 * Builds the convert page from its panels and turns their signals into list edits, settings
 * changes and preview loads. The source names and the selected files are two lists that share one
 * preview pane, so focusing one normally clears the other's selection. Handlers that alter the
 * inputs of the control rules emit changed(), and Update() collects those inputs, hands them to
 * the caller's rules and brings the sizes and preview into line. While held_ is set, the focus,
 * selection and drop handlers return early, so side effects of disabling controls don't disturb
 * the lists.
 */
#include "mainwindow/ConvertPage.h"

#include <QHBoxLayout>
#include <QSplitter>
#include <QVBoxLayout>

#include "mainwindow/browser/FileNameListView.h"
#include "mainwindow/browser/SourceBrowser.h"
#include "mainwindow/memo/SoundMemoController.h"
#include "mainwindow/memo/SoundMemoPanel.h"
#include "mainwindow/preview/PreviewPanel.h"
#include "mainwindow/selection/SelectedFilesPanel.h"
#include "mainwindow/widgets/Controls.h"
#include "window/ControlIds.h"

namespace conveyor::mainwindow {

namespace ids = window::id;

ConvertPage::ConvertPage(SourceBrowser* browser, app::AppSettings& settings,
                         app::QtMessageSink& messages, QWidget* window)
    : QWidget(window),
      browser_(browser),
      settings_(settings),
      messages_(messages),
      selection_(new SelectedFilesPanel(this)),
      sizes_(new ImageSizeBox(this)) {
  auto* memo = new SoundMemoPanel(this);
  preview_ = new PreviewPanel(this);
  memo_ = new SoundMemoController(window, messages_, memo, selection_, browser_);
  auto* convert = HelpControl(ids::kConvert, new PictureButton(QStringLiteral("UPEXE"), this),
                              QStringLiteral("Convert"));
  // Found by the object name TagControl gives, so the panel must already have built and tagged its
  // button. The namesChosen handler reads its enabled state.
  addSelected_ = selection_->findChild<QWidget*>(ControlName(ids::kAddSelected));
  auto* side = new QWidget(this);
  auto* options = new QVBoxLayout;
  options->addWidget(sizes_);
  options->addWidget(memo);
  options->addStretch(1);
  auto* view = new QVBoxLayout;
  view->addWidget(preview_);
  view->addStretch(1);
  view->addWidget(convert, 0, Qt::AlignRight);
  auto* sideRow = new QHBoxLayout(side);
  sideRow->setContentsMargins(0, 0, 0, 0);
  sideRow->addLayout(options);
  sideRow->addLayout(view);
  columns_ = new QSplitter(Qt::Horizontal, this);
  columns_->setObjectName(QStringLiteral("convertColumns"));
  columns_->setChildrenCollapsible(false);
  // The source browser comes first (the window puts it here).
  columns_->addWidget(selection_);
  columns_->addWidget(side);
  // QSplitter keeps a stretch factor in the widget's own size policy, so these stay with
  // selection_ and side when the browser is later inserted before them.
  columns_->setStretchFactor(0, 1);
  columns_->setStretchFactor(1, 0);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(columns_);

  connect(browser_, &SourceBrowser::nameSelectionChanged, this,
          &ConvertPage::OnNameSelectionChanged);
  // In wave mode the selected rows survive this focus change; otherwise the two lists would
  // compete for the preview.
  connect(browser_, &SourceBrowser::namesFocused, this, [this] {
    if (held_) return;  // the focus moved because controls were disabled
    emit changed();
    if (!browser_->waveMode() && settings_.TabPage == 0) selection_->ClearSelection();
  });
  // Choosing names directly obeys the same rules as the Add button, by asking whether that button
  // is enabled.
  connect(browser_, &SourceBrowser::namesChosen, this, [this] {
    if (addSelected_->isEnabled()) AddNames(false);
  });
  connect(selection_, &SelectedFilesPanel::addRequested, this, &ConvertPage::AddNames);
  connect(selection_, &SelectedFilesPanel::removed, this, [this] {
    browser_->ClearNames();
    emit changed();
  });
  connect(selection_, &SelectedFilesPanel::moved, this, &ConvertPage::changed);
  connect(selection_, &SelectedFilesPanel::undone, this, &ConvertPage::changed);
  connect(selection_, &SelectedFilesPanel::selectionChanged, this, [this] {
    if (held_) return;
    emit changed();
    if (preview_->checked() && settings_.TabPage == 0) RefreshPreview();
  });
  connect(selection_, &SelectedFilesPanel::focused, this, [this] {
    if (held_) return;
    if (!browser_->waveMode()) browser_->ClearNames();
    emit changed();
  });
  // A drop passes no button the rules could disable, so the hold and the page are checked here.
  connect(selection_, &SelectedFilesPanel::pathsDropped, this,
          [this](const std::vector<std::string>& paths) {
            if (held_ || settings_.TabPage != 0) return;
            AddPaths(paths);
            emit changed();
          });
  // The size goes to the selected rows and also becomes the default that AddPaths() gives to later
  // additions.
  connect(sizes_, &ImageSizeBox::chosen, this, [this](convert::SizeTag sizeTag) {
    selection_->ApplySizeTag(sizeTag);
    settings_.JpegSize = static_cast<int>(sizeTag);
    emit changed();
  });
  // Only bit 0 of the setting records the check box; the other bits are kept. Checking it while
  // another page shows takes the else branch and clears the bit too.
  connect(preview_, &PreviewPanel::toggled, this, [this](bool on) {
    if (on && settings_.TabPage == 0) {
      settings_.CehckViewMode |= 1;
      RefreshPreview();
    } else {
      settings_.CehckViewMode &= ~1;
      HidePreviewUnlessSelection();
    }
  });
  connect(convert, &QAbstractButton::clicked, this, &ConvertPage::convertClicked);
}

void ConvertPage::ShowHeld() {
  browser_->SetNamesState(FileNameListView::kLocked);
  selection_->SetDimmed(true);
}

// Lifts the look ShowHeld() gave both lists before the rules run. The mode is read once at the
// top, so the rules and the preview step see the same value.
void ConvertPage::Update(const std::function<void(const window::ConvertPageInputs&)>& applyRules) {
  const bool wave = browser_->waveMode();
  browser_->SetNamesState(FileNameListView::kNormal);
  selection_->SetDimmed(false);

  const std::vector<convert::SizeTag> sizes = selection_->selectedSizes();
  // The selection panel fills in its own part, then the browser's counts and mode complete it;
  // applyRules needs the whole set.
  window::ConvertPageInputs in = selection_->ruleInputs();
  in.sourceNames = browser_->nameCount();
  in.sourceSelected = browser_->selectedNameCount();
  in.waveMode = wave;
  applyRules(in);
  // ShowFor() gets the selected rows' sizes and the current default, and what it returns becomes
  // the new default.
  settings_.JpegSize =
      static_cast<int>(sizes_->ShowFor(sizes, static_cast<convert::SizeTag>(settings_.JpegSize)));
  HidePreviewUnlessSelection();
  if (wave) preview_->SetChecked(false);  // and disabled by the rules
}

void ConvertPage::OnNameSelectionChanged() {
  if (held_) return;
  emit changed();
  if (browser_->waveMode())
    browser_->KeepFirstName();
  else if (settings_.TabPage == 0 && preview_->checked())
    RefreshPreview();
}

// The paths are taken before ClearNames(), since clearing first would lose the selection they may
// come from.
void ConvertPage::AddNames(bool all) {
  AddPaths(browser_->NamePaths(all));
  browser_->ClearNames();
  emit changed();
}

// The noun follows the number chosen and the verb the number added: 1, 3 and 500 give "1 of the 3
// files chosen was added; the list holds at most 500 entries." Zero added takes "were".
std::string ConvertPage::ListFullDetail(int added, int chosen, int limit) {
  const std::string files = chosen == 1 ? " file" : " files";
  const std::string was = added == 1 ? " was" : " were";
  return std::to_string(added) + " of the " + std::to_string(chosen) + files + " chosen" + was +
         " added; the list holds at most " + std::to_string(limit) + " entries.";
}

// Emits no changed() itself, so callers do that afterwards. A full list still reports how many
// rows went in.
void ConvertPage::AddPaths(const std::vector<std::string>& paths) {
  const auto added = selection_->Add(paths, static_cast<convert::SizeTag>(settings_.JpegSize));
  if (!added.full) return;
  // The system's text says the list is full; a partial add is said too.
  app::Message full = app::MakeMessage(std::nullopt, app::message::kListFull, std::nullopt,
                                       app::BoxStyle::Ok, false, 0);
  full.detail = ListFullDetail(added.rows, static_cast<int>(paths.size()),
                               static_cast<int>(convert::kMaxListEntries));
  messages_.Show(full);
}

// With no path from either list nothing is loaded and the pane is left as it was; hiding it is
// HidePreviewUnlessSelection()'s job.
void ConvertPage::RefreshPreview() {
  // The focus stays where the user put it: the load runs on a worker and
  // holds none of the lists.
  if (const auto path = browser_->previewPath(); path && !browser_->waveMode())
    preview_->Load(*path);
  // When both lists have a selection this one wins: its load supersedes.
  if (const auto path = selection_->previewPath()) preview_->Load(*path);
}

// A selection in either list is enough to keep the picture, but only while the box is checked.
void ConvertPage::HidePreviewUnlessSelection() {
  if (preview_->checked() &&
      (browser_->selectedNameCount() > 0 || !selection_->selectedRows().empty()))
    return;
  preview_->Hide();
}

}  // namespace conveyor::mainwindow
