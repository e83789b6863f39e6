/*
 * Takes connections from the listener and reads one request from each without blocking the window.
 * A connection stays in pending_, with its notifier, deadline and partial text, until the request
 * is complete, is refused or runs out of time. The server closes the descriptor itself except for
 * a capture request, where the receiver of `requested` takes it over and must answer on it.
 */
#include "mainwindow/capture/CaptureRequestServer.h"

#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>

namespace conveyor::mainwindow {

struct CaptureRequestServer::Pending {
  std::unique_ptr<QSocketNotifier> readable;
  std::unique_ptr<QTimer> deadline;
  // Kept between reads, since a request may arrive in pieces.
  std::string received;
};

CaptureRequestServer::CaptureRequestServer(const capture::CaptureListener& listener,
                                           QObject* parent)
    : QObject(parent),
      listener_(listener),
      notifier_(new QSocketNotifier(listener.fd(), QSocketNotifier::Read, this)) {
  connect(notifier_, &QSocketNotifier::activated, this, &CaptureRequestServer::OnListener);
}

CaptureRequestServer::~CaptureRequestServer() {
  for (const auto& [connection, pending] : pending_) ::close(connection);
}

void CaptureRequestServer::OnListener() {
  // One activation may stand for several waiting peers, so it accepts until none is left.
  for (int connection; (connection = listener_.AcceptPeer()) >= 0;) {
    auto pending = std::make_unique<Pending>();
    pending->readable = std::make_unique<QSocketNotifier>(connection, QSocketNotifier::Read);
    connect(pending->readable.get(), &QSocketNotifier::activated, this,
            [this, connection] { OnReadable(connection); });
    pending->deadline = std::make_unique<QTimer>();
    pending->deadline->setSingleShot(true);
    connect(pending->deadline.get(), &QTimer::timeout, this, [this, connection] {
      // Drop comes before close, so the notifier is off while its descriptor is still open.
      Drop(connection);
      ::close(connection);
    });
    pending->deadline->start(capture::kRequestWait);
    // Stored before the direct call below, because OnReadable looks the connection up here.
    pending_[connection] = std::move(pending);
    OnReadable(connection);  // the line may be there already
  }
}

void CaptureRequestServer::OnReadable(int connection) {
  const auto it = pending_.find(connection);
  if (it == pending_.end()) return;
  switch (capture::ReadRequest(connection, it->second->received)) {
    case capture::RequestRead::kMore:
      return;
    case capture::RequestRead::kRefused:
      Drop(connection);
      ::close(connection);
      return;
    case capture::RequestRead::kCapture:
      // Once dropped, the connection is no longer in pending_, so neither the deadline nor the
      // destructor closes it under the receiver.
      Drop(connection);
      emit requested(connection);
      return;
    case capture::RequestRead::kShow: {
      // Taken before Drop, which erases the received text.
      const QString token = QString::fromStdString(capture::ShowToken(it->second->received));
      Drop(connection);
      ::close(connection);
      emit showRequested(token);
      return;
    }
  }
}

void CaptureRequestServer::Drop(int connection) {
  const auto it = pending_.find(connection);
  if (it == pending_.end()) return;
  // Not deleted from inside its own signal: later, by the event loop.
  it->second->readable->setEnabled(false);
  // release gives up ownership, so that erasing the entry does not delete the notifier at once.
  it->second->readable.release()->deleteLater();
  it->second->deadline->stop();
  it->second->deadline.release()->deleteLater();
  pending_.erase(it);
}

}  // namespace conveyor::mainwindow
