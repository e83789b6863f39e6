#pragma once

#include <QFutureWatcher>
#include <QObject>

#include <memory>
#include <optional>
#include <string>

#include "app/Messages.h"
#include "drives/DcfFolder.h"
#include "drives/Media.h"

namespace conveyor::mainwindow {

// The window's removable media: UDisks2 where it runs, else the mount table.
std::shared_ptr<drives::MediaSource> OpenWindowMedia();

// The answers to the camera-folder question.
inline constexpr int kIntoCameraFolder = app::kIdYes;
inline constexpr int kIntoChosenFolder = app::kIdNo;
// Asked when the folder chosen is a card (its top or its DCIM): write into
// the card's camera folder (the default), into the folder chosen, or not.
// Without a camera folder to be had, the question says why and offers the
// folder chosen or Cancel.
app::Message CameraFolderQuestion(const drives::DcfProposal& proposal, const std::string& cardName,
                                  const std::string& chosen);

// Ejects a card on a worker (flush, unmount, power off) and says how it went.
class CardEjector : public QObject {
  Q_OBJECT
 public:
  explicit CardEjector(std::shared_ptr<drives::MediaSource> media, QObject* parent = nullptr);
  ~CardEjector() override;
  // False while an eject is under way.
  bool Eject(const drives::Medium& medium);
  bool running() const { return watcher_.isRunning(); }

 signals:
  // `sentence` for the help line; `again` when trying again may help (a
  // card in use, a refusal), so Eject stays offered.
  void ejected(const std::string& sentence, bool again);

 private:
  std::shared_ptr<drives::MediaSource> media_;
  drives::Medium medium_;
  QFutureWatcher<drives::EjectOutcome> watcher_;
};

}  // namespace conveyor::mainwindow
