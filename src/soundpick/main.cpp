// SoundPick: the WAVE file chooser Conveyor starts for Select Sound. It has
// no window of its own: it serves the shared record with its dialog and
// ends.
#include <QApplication>
#include <QWindow>
#include <cstdlib>
#include <cstring>

#include "picker/PickerShare.h"
#include "soundpick/SoundPickDialog.h"

using namespace conveyor;

int main(int argc, char** argv) {
  const bool display =
      std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
  if (!display && std::getenv("QT_QPA_PLATFORM") == nullptr) return 1;  // Conveyor sees a cancel
  QApplication::setApplicationName(QStringLiteral("SoundPick"));
  QApplication app(argc, argv);
  const bool served = picker::ServePickerShare([](picker::ShareBytes& record) {
    using picker::LoadText;
    namespace at = picker::offset;
    const auto text = [&](std::size_t offset) {
      return QString::fromStdString(LoadText(record, offset, picker::kTextField));
    };
    soundpick::SoundPickDialog dialog(
        QString::fromStdString(LoadText(record, at::kFolder, picker::kPathField)),
        {text(at::kOkText), text(at::kCancelText), text(at::kPlayText), text(at::kStopText)});
    // Above Conveyor's window, where the platform lets a foreign window own ours.
    const auto owner = static_cast<WId>(picker::LoadNumber(record, at::kOwner));
    if (owner != 0 && QGuiApplication::platformName() == QStringLiteral("xcb")) {
      dialog.winId();
      if (QWindow* parent = QWindow::fromWinId(owner))
        dialog.windowHandle()->setTransientParent(parent);
    }
    const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    picker::StoreText(record, at::kPath, picker::kPathField,
                      chosen ? dialog.selectedFiles().first().toStdString() : std::string());
    picker::StoreNumber(record, at::kResult, chosen ? 1 : 0);
    picker::StoreNumber(record, at::kError, 0);
  });
  return served ? 0 : 1;
}
