/*
 * Lists a folder on a worker thread and hands the result back by signal on the thread of this
 * object. Each List call takes a new number and sends it along with the work; OnDone compares it
 * with the latest one before it emits.
 */
#include "mainwindow/browser/FolderLister.h"

#include <QtConcurrent/QtConcurrentRun>

#include <dirent.h>

#include <cerrno>
#include <system_error>

namespace conveyor::mainwindow {

FolderLister::FolderLister(QObject* parent) : QObject(parent) {
  connect(&watcher_, &QFutureWatcher<Answer>::finished, this, &FolderLister::OnDone);
}

FolderLister::~FolderLister() { watcher_.waitForFinished(); }

void FolderLister::List(const std::string& folder, const std::string& pattern,
                        const std::string& home) {
  const int generation = ++generation_;
  // The worker gets copies of all it needs and touches no member, so a later List or SetMedia
  // cannot race with it.
  watcher_.setFuture(QtConcurrent::run([generation, folder, pattern, home, media = media_] {
    Answer answer;
    answer.generation = generation;
    const std::string shown = window::NearestExistingFolder(folder, home);
    // An unreadable folder lists as empty: say why instead.
    if (DIR* opened = ::opendir(shown.c_str()); opened != nullptr)
      ::closedir(opened);
    else
      answer.result.problem = "The folder " + shown +
                              " cannot be opened: " + std::generic_category().message(errno) + ".";
    answer.result.listing = window::ListFolder(shown, pattern);
    answer.result.drives = window::ListDrives();
    if (media) answer.result.media = media->List();
    return answer;
  }));
}

void FolderLister::Wait() { watcher_.waitForFinished(); }

void FolderLister::OnDone() {
  const Answer answer = watcher_.result();
  // After two quick calls generation_ is 2, so an answer numbered 1 stops here.
  if (answer.generation != generation_) return;
  emit listed(answer.result);
}

}  // namespace conveyor::mainwindow
