// SoundPick: the WAVE file chooser Conveyor starts for Select Sound. It has
// no window of its own: it serves the shared record with its dialog and
// ends.
#include <QApplication>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "app/DesktopId.h"
#include "picker/PickerShare.h"
#include "soundpick/SoundPickDialog.h"
#include "wayland/Activation.h"
#include "wayland/XdgForeign.h"

using namespace conveyor;

namespace {
std::string_view Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}
}  // namespace

int main(int argc, char** argv) {
  const bool display =
      std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
  if (!display && std::getenv("QT_QPA_PLATFORM") == nullptr) return 1;  // Conveyor sees a cancel
  QApplication::setApplicationName(QStringLiteral("SoundPick"));
  // Qt takes the startup id out of the environment as it starts.
  const std::string startupId(Variable(wayland::kStartupIdVariable));
  QApplication app(argc, argv);
  wayland::AdoptLaunchTime(startupId);
  // Part of Conveyor: its app_id names Conveyor's desktop entry, so docks
  // and task lists show Conveyor's icon for it.
  QApplication::setDesktopFileName(QString::fromLatin1(
      conveyor::app::kDesktopId.data(), static_cast<qsizetype>(conveyor::app::kDesktopId.size())));
  const bool served = picker::ServePickerShare([&startupId](picker::ShareBytes& record) {
    using picker::LoadText;
    namespace at = picker::offset;
    const auto text = [&](std::size_t offset) {
      return QString::fromStdString(LoadText(record, offset, picker::kTextField));
    };
    soundpick::SoundPickDialog dialog(
        QString::fromStdString(LoadText(record, at::kFolder, picker::kPathField)),
        {text(at::kOkText), text(at::kCancelText), text(at::kPlayText), text(at::kStopText)});
    // Above Conveyor's window, where the platform lets a foreign window own
    // ours: on X11 by its id, on Wayland by the handle its compositor gave.
    const auto owner = static_cast<WId>(picker::LoadNumber(record, at::kOwner));
    if (owner != 0 && QGuiApplication::platformName() == QStringLiteral("xcb")) {
      dialog.winId();
      if (QWindow* parent = QWindow::fromWinId(owner))
        dialog.windowHandle()->setTransientParent(parent);
    }
    dialog.winId();
    wayland::MarkStartupId(dialog.windowHandle(), startupId);
    std::unique_ptr<wayland::ForeignParent> foreignParent;
    const std::string_view parentWindow = Variable(wayland::kParentWindowVariable);
    if (parentWindow.starts_with("wayland:"))
      // Linked once the dialog has its toplevel, that is once it shows.
      QTimer::singleShot(0, &dialog, [&] {
        foreignParent =
            wayland::ForeignParent::Set(dialog.windowHandle(), std::string(parentWindow.substr(8)));
      });
    const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.chosen().isEmpty();
    picker::StoreText(record, at::kPath, picker::kPathField,
                      chosen ? dialog.chosen().toStdString() : std::string());
    picker::StoreNumber(record, at::kResult, chosen ? 1 : 0);
    picker::StoreNumber(record, at::kError, 0);
  });
  return served ? 0 : 1;
}
