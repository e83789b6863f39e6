#include "mainwindow/browser/FolderLister.h"

#include <QtConcurrent/QtConcurrentRun>

namespace conveyor::mainwindow {

FolderLister::FolderLister(QObject* parent) : QObject(parent) {
  connect(&watcher_, &QFutureWatcher<Answer>::finished, this, &FolderLister::OnDone);
}

FolderLister::~FolderLister() { watcher_.waitForFinished(); }

void FolderLister::List(const std::string& folder, const std::string& pattern,
                        const std::string& home) {
  const int generation = ++generation_;
  watcher_.setFuture(QtConcurrent::run([generation, folder, pattern, home] {
    Answer answer;
    answer.generation = generation;
    answer.result.listing =
        window::ListFolder(window::NearestExistingFolder(folder, home), pattern);
    answer.result.drives = window::ListDrives();
    return answer;
  }));
}

void FolderLister::Wait() { watcher_.waitForFinished(); }

void FolderLister::OnDone() {
  const Answer answer = watcher_.result();
  if (answer.generation != generation_) return;
  emit listed(answer.result);
}

}  // namespace conveyor::mainwindow
