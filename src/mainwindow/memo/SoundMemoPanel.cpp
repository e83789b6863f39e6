/*
 * Builds the three buttons of the Sound box and passes their clicks on as signals; what a click
 * does is up to whoever connects to them. The middle button both starts and stops a sound, and
 * emits the same playClicked either way.
 */
#include "mainwindow/memo/SoundMemoPanel.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "app/Strings.h"
#include "app/gui/Texts.h"
#include "mainwindow/widgets/Controls.h"
#include "window/ControlIds.h"

namespace conveyor::mainwindow {

namespace ids = window::id;

namespace {

// SoundMemoController gives the same two texts to SoundPick; change the numbers in both places.
constexpr int kPlayText = 516;
constexpr int kStopText = 517;

}  // namespace

SoundMemoPanel::SoundMemoPanel(QWidget* parent) : QGroupBox(QStringLiteral("Sound"), parent) {
  TagControl(this, ids::kSoundGroup);
  setMouseTracking(true);
  select_ = HelpControl(ids::kSelectSound, new QPushButton(QStringLiteral("Select Sound"), this));
  play_ = HelpControl(ids::kPlaySound, new QPushButton(app::LoadText(kPlayText), this));
  delete_ = HelpControl(ids::kDeleteSound, new QPushButton(QStringLiteral("Delete Sound"), this));
  auto* layout = new QVBoxLayout(this);
  for (QPushButton* b : {select_, play_, delete_}) layout->addWidget(b);
  connect(select_, &QPushButton::clicked, this, &SoundMemoPanel::selectClicked);
  connect(play_, &QPushButton::clicked, this, &SoundMemoPanel::playClicked);
  connect(delete_, &QPushButton::clicked, this, &SoundMemoPanel::deleteClicked);
}

// Changes the caption alone; whether a sound plays is MemoPlayer's to know.
void SoundMemoPanel::SetPlaying(bool playing) {
  play_->setText(app::LoadText(playing ? kStopText : kPlayText));
}

void SoundMemoPanel::DisableAll() {
  for (QPushButton* b : {select_, play_, delete_}) b->setEnabled(false);
}

}  // namespace conveyor::mainwindow
