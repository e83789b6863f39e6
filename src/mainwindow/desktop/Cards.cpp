/*
 * Connects the window to removable cards: it picks where media are found, words the question asked
 * when a card is chosen as destination, and ejects cards off the caller's thread. An eject runs on
 * a thread pool thread; its outcome comes back through a future watcher, whose finished handler
 * turns it into the ejected signal.
 */
#include "mainwindow/desktop/Cards.h"

#include <QtConcurrent/QtConcurrentRun>

#include "app/Settings.h"
#include "app/Strings.h"
#include "drives/udisks/UDisksMedia.h"

namespace conveyor::mainwindow {

std::shared_ptr<drives::MediaSource> OpenWindowMedia() {
  if (std::unique_ptr<drives::MediaSource> udisks = drives::OpenUDisksMedia()) return udisks;
  return std::make_shared<drives::MountTableMedia>();
}

app::Message CameraFolderQuestion(const drives::DcfProposal& proposal, const std::string& cardName,
                                  const std::string& chosen) {
  app::Message question;
  question.caption = app::LoadString(app::strings::kProductName);
  question.style = app::BoxStyle::OkCancel;
  const std::string folder = app::WithoutTrailingSeparator(chosen);
  // An empty proposed folder means no camera folder can be had: that choice is left out and
  // proposal.problem gives the reason in the text.
  if (proposal.folder.empty()) {
    question.text = folder + " is the card " + cardName +
                    ". A camera shows only the pictures in a camera folder (DCIM/100KORVI and "
                    "the like), and none can be had: " + proposal.problem + ".";
    question.choices = {{kIntoChosenFolder, "Write into " + folder + " all the same"},
                        {app::kIdCancel, "Cancel", true}};
    return question;
  }
  // Only the last two parts label the button: /media/card/DCIM/100KORVI gives "DCIM/100KORVI".
  const std::string shown =
      (proposal.folder.parent_path().filename() / proposal.folder.filename()).string();
  question.text = folder + " is the card " + cardName +
                  ". A camera shows only the pictures in a camera folder; write into " +
                  drives::ProposalSentence(proposal, cardName) + "?";
  question.detail = "Pictures written into " + folder + " itself stay on the card, but the "
                    "camera does not show them.";
  question.choices = {{kIntoCameraFolder, "Write into " + shown},
                      {kIntoChosenFolder, "Write into " + folder + " itself"},
                      {app::kIdCancel, "Cancel", true}};
  return question;
}

CardEjector::CardEjector(std::shared_ptr<drives::MediaSource> media, QObject* parent)
    : QObject(parent), media_(std::move(media)) {
  connect(&watcher_, &QFutureWatcher<drives::EjectOutcome>::finished, this, [this] {
    const drives::EjectOutcome outcome = watcher_.result();
    emit ejected(drives::EjectSentence(medium_, outcome),
                 outcome.kind == drives::EjectOutcome::kBusy ||
                     outcome.kind == drives::EjectOutcome::kFailed);
  });
}

// Blocks until a running eject ends, so the worker does not outlive this object.
CardEjector::~CardEjector() { watcher_.waitForFinished(); }

bool CardEjector::Eject(const drives::Medium& medium) {
  if (watcher_.isRunning()) return false;
  medium_ = medium;
  // The worker holds its own copy of the medium and a share in the source, so it touches no member
  // of this object.
  watcher_.setFuture(QtConcurrent::run(
      [media = media_, medium] { return drives::FlushAndEject(*media, medium); }));
  return true;
}

}  // namespace conveyor::mainwindow
