#include "mainwindow/widgets/StatusLine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "mainwindow/widgets/Controls.h"
#include "mainwindow/widgets/Palettes.h"
#include "window/ControlIds.h"

namespace conveyor::mainwindow {

namespace ids = window::id;

StatusLine::StatusLine(QWidget* parent) : QWidget(parent) {
  help_ = HelpControl(ids::kHelpText, new QLabel(this));
  help_->setTextFormat(Qt::PlainText);
  help_->setWordWrap(true);
  help_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  help_->setAutoFillBackground(true);
  // Room for the longest help texts (two lines and a wrap) without the
  // window's height changing as the mouse moves.
  help_->setFixedHeight(3 * fontMetrics().lineSpacing() + 8);
  help_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  help_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Cream on a light desktop, a warm dark tint on a dark one.
  FollowPalette(help_, &HelpLinePalette);
  progress_ = HelpControl(ids::kProgress, new QProgressBar(this), QStringLiteral("Progress"));
  progress_->setTextVisible(false);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  // Hidden, it keeps its room: the help line does not widen and narrow.
  QSizePolicy keepRoom = progress_->sizePolicy();
  keepRoom.setRetainSizeWhenHidden(true);
  progress_->setSizePolicy(keepRoom);
  progress_->hide();
  // Whoever moves the bar (a capture, the list being filled) shows it.
  connect(progress_, &QProgressBar::valueChanged, this, &StatusLine::UpdateProgressShown);
  close_ = HelpControl(ids::kClose, new QPushButton(QStringLiteral("Close"), this));
  connect(close_, &QPushButton::clicked, this, &StatusLine::closeClicked);
  eject_ = HelpControl(ids::kEjectCard, new QPushButton(QStringLiteral("&Eject the card"), this));
  eject_->hide();
  connect(eject_, &QPushButton::clicked, this, &StatusLine::ejectClicked);

  auto* bottom = new QHBoxLayout(this);
  bottom->setContentsMargins(0, 0, 0, 0);
  bottom->addWidget(help_, 1);
  auto* right = new QVBoxLayout;
  right->addWidget(progress_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(eject_);
  buttons->addWidget(close_);
  right->addLayout(buttons);
  bottom->addLayout(right);
}

QString StatusLine::text() const { return help_->text(); }

void StatusLine::SetText(const QString& text) { help_->setText(text); }

void StatusLine::ShowCount(int done, int total) {
  // A range of (0, 0) would turn the bar into a busy indicator, so a total of 0 becomes an empty 0
  // to 100.
  progress_->setRange(0, total == 0 ? 100 : total);
  progress_->setValue(total == 0 ? 0 : done);
}

void StatusLine::ShowPercent(int percent) {
  // ShowCount may have left another maximum: after a total of 12, a value of 50 would be out of
  // range and ignored.
  progress_->setRange(0, 100);
  progress_->setValue(percent);
}

void StatusLine::SetMode(window::WindowMode mode) {
  mode_ = mode;
  UpdateProgressShown();
}

void StatusLine::UpdateProgressShown() {
  progress_->setVisible(window::ProgressShown(mode_, progress_->value() > progress_->minimum()));
}

bool StatusLine::closeEnabled() const { return close_->isEnabled(); }

void StatusLine::OfferEject(const QString& cardName) {
  eject_->setToolTip(QStringLiteral("Eject ") + cardName);
  eject_->setAccessibleName(QStringLiteral("Eject the card ") + cardName);
  eject_->setEnabled(true);
  eject_->show();
}

void StatusLine::WithdrawEject() { eject_->hide(); }

bool StatusLine::ejectOffered() const { return !eject_->isHidden(); }

}  // namespace conveyor::mainwindow
