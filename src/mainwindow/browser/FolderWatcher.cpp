#include "mainwindow/browser/FolderWatcher.h"

#include <QFile>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace conveyor::mainwindow {

FolderWatcher::FolderWatcher(QObject* parent, std::chrono::milliseconds settle) : QObject(parent) {
  settle_.setSingleShot(true);
  settle_.setInterval(settle);
  connect(&settle_, &QTimer::timeout, this, &FolderWatcher::changed);
  const auto soon = [this] { settle_.start(); };
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, soon);
  // The kernel marks the mount table exceptional when a mount comes or goes.
  mounts_ = ::open("/proc/self/mounts", O_RDONLY | O_CLOEXEC);
  if (mounts_ >= 0) {
    mountNotifier_ = new QSocketNotifier(mounts_, QSocketNotifier::Exception, this);
    connect(mountNotifier_, &QSocketNotifier::activated, this, [this, soon] {
      // Read to the end, or the mark stays and the notifier fires again.
      char buffer[4096];
      ::lseek(mounts_, 0, SEEK_SET);
      while (::read(mounts_, buffer, sizeof buffer) > 0) {
      }
      soon();
    });
  }
}

FolderWatcher::~FolderWatcher() {
  delete mountNotifier_;
  if (mounts_ >= 0) ::close(mounts_);
}

void FolderWatcher::Watch(const std::string& folder) {
  const QString path = QFile::decodeName(QByteArray::fromStdString(folder));
  const QStringList watched = watcher_.directories();
  if (watched.size() == 1 && watched.front() == path) return;
  if (!watched.isEmpty()) watcher_.removePaths(watched);
  if (!folder.empty()) watcher_.addPath(path);
}

}  // namespace conveyor::mainwindow
