#pragma once

#include <QFutureWatcher>
#include <QObject>

#include <memory>
#include <string>
#include <vector>

#include "drives/Media.h"

#include "window/FolderListing.h"

namespace conveyor::mainwindow {

// What one listing found: the folder (the nearest that exists) with its
// names, and the drives.
struct FolderListed {
  window::FolderListing listing;
  std::vector<std::string> drives;
  // The removable media, mounted or not (when the lister was given a source).
  std::vector<drives::Medium> media;
  // Why the folder asked for could not be listed (empty when it was).
  std::string problem;
};

// Lists folders on a worker so that a big or slow folder never holds up the
// window; says what it found by signal. A newer request wins: the answer to
// an older one is dropped.
class FolderLister : public QObject {
  Q_OBJECT
 public:
  explicit FolderLister(QObject* parent = nullptr);
  ~FolderLister() override;

  // Lists `folder` (or the nearest existing one above it, else `home`) with
  // `pattern`.
  void List(const std::string& folder, const std::string& pattern, const std::string& home);
  // Waits for the listing on the worker, if any (its answer is dropped).
  void Wait();
  // Where each listing asks which removable media there are.
  void SetMedia(std::shared_ptr<drives::MediaSource> media) { media_ = std::move(media); }

 signals:
  void listed(const conveyor::mainwindow::FolderListed& result);

 private:
  struct Answer {
    int generation = 0;
    FolderListed result;
  };
  void OnDone();

  QFutureWatcher<Answer> watcher_;
  int generation_ = 0;
  std::shared_ptr<drives::MediaSource> media_;
};

}  // namespace conveyor::mainwindow

Q_DECLARE_METATYPE(conveyor::mainwindow::FolderListed)
