#include "mainwindow/preview/PreviewPanel.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "app/Messages.h"
#include "app/Strings.h"
#include "convert/FailureReason.h"
#include "mainwindow/preview/PreviewPane.h"
#include "mainwindow/widgets/Controls.h"
#include "window/ControlIds.h"

namespace conveyor::mainwindow {

namespace ids = window::id;

namespace {
constexpr int kSide = 200;  // the frame is square, as the pane inside it
}

PreviewPanel::PreviewPanel(QWidget* parent) : QWidget(parent) {
  check_ = HelpControl(ids::kPreviewCheck, new QCheckBox(QStringLiteral("Preview(&H):"), this));
  connect(check_, &QCheckBox::clicked, this, &PreviewPanel::toggled);
  frame_ = HelpControl(ids::kPreviewFrame, new QFrame(this), QStringLiteral("Preview"));
  frame_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  frame_->setFixedSize(kSide, kSide);
  auto* frameLayout = new QVBoxLayout(frame_);
  const int edge = frame_->frameWidth();
  frameLayout->setContentsMargins(edge, edge, edge, edge);
  pane_ = new PreviewPane(frame_);
  frameLayout->addWidget(pane_);
  pane_->hide();
  reason_ = new QLabel(frame_);
  reason_->setWordWrap(true);
  reason_->setAlignment(Qt::AlignCenter);
  reason_->setTextFormat(Qt::PlainText);
  reason_->setMargin(6);
  reason_->setAccessibleDescription(QStringLiteral("Why the picture is not shown"));
  frameLayout->addWidget(reason_);
  reason_->hide();
  pane_->setMouseTracking(true);
  connect(pane_, &PreviewPane::previewLoaded, this, &PreviewPanel::OnLoaded);
  size_ = HelpControl(ids::kPreviewSize, new QLabel(this));
  size_->setAlignment(Qt::AlignCenter);
  size_->setFixedWidth(kSide);  // the frame's left and right edges

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(check_);
  layout->addWidget(frame_);
  layout->addSpacing(5);  // the size text sits 5 pixels under the frame
  layout->addWidget(size_);
}

bool PreviewPanel::checked() const { return check_->isChecked(); }

void PreviewPanel::SetChecked(bool on) { check_->setChecked(on); }

void PreviewPanel::Load(const std::string& path) {
  emit loading();
  // The pane fills its frame (it may be hidden now, so ask the frame).
  pane_->LoadPreview(path, frame_->contentsRect().size());
}

void PreviewPanel::Hide() {
  reason_->hide();
  if (pane_->isHidden()) return;
  size_->hide();
  pane_->hide();
}

void PreviewPanel::OnLoaded(const PreviewResult& result) {
  if (result.code == 0) {
    size_->setText(QString::asprintf("%u X %u", static_cast<unsigned>(result.sourceWidth),
                                     static_cast<unsigned>(result.sourceHeight)) +
                   (result.pages > 1 ? QStringLiteral("  (page 1 of %1)").arg(result.pages)
                                     : QString()));
    reason_->hide();
    size_->show();
    pane_->show();
  } else {
    Hide();
    // Said here rather than in a box, so that arrowing through a list of
    // pictures never stops at one that cannot be shown.
    const std::string why = convert::FailureSentence(result.failure);
    const std::string_view failed = app::LoadString(app::message::kBitmapLoadError);
    reason_->setText(
        QString::fromUtf8(failed.data(), static_cast<qsizetype>(failed.size())) +
        QStringLiteral(" [%1]").arg(result.code) +
        (why.empty() ? QString() : QStringLiteral("\n\n") + QString::fromStdString(why)));
    reason_->show();
  }
  emit loaded(result);
}

}  // namespace conveyor::mainwindow
