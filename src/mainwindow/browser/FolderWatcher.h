#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <string>

class QSocketNotifier;

namespace conveyor::mainwindow {

// Notices change under the source browser: files added to or removed from
// the folder shown, the folder itself going, a card mounted or removed.
// Bursts (a copy of 200 photos) come out as one `changed` a moment later.
class FolderWatcher : public QObject {
  Q_OBJECT
 public:
  explicit FolderWatcher(QObject* parent = nullptr,
                         std::chrono::milliseconds settle = std::chrono::milliseconds(300));
  ~FolderWatcher() override;

  // Watches `folder` (and no other).
  void Watch(const std::string& folder);

 signals:
  void changed();

 private:
  QFileSystemWatcher watcher_;
  QTimer settle_;
  int mounts_ = -1;
  QSocketNotifier* mountNotifier_ = nullptr;
};

}  // namespace conveyor::mainwindow
