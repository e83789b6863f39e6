#pragma once

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <string>

#include "capture/CaptureRequest.h"

class QSocketNotifier;
class QTimer;

namespace conveyor::mainwindow {

// Serves `conveyor --capture` without ever blocking the window: each
// connection's line is read as its bytes come, and one that says nothing
// within capture::kRequestWait is closed. A whole request is handed on by
// signal; its receiver answers it (capture::Answer closes it).
class CaptureRequestServer : public QObject {
  Q_OBJECT
 public:
  CaptureRequestServer(const capture::CaptureListener& listener, QObject* parent = nullptr);
  ~CaptureRequestServer() override;

  // Connections still saying their line.
  std::size_t pending() const { return pending_.size(); }

 signals:
  void requested(int request);
  // A second start of the window asks this one to come to the front, with
  // the activation token the desktop gave it (empty without one).
  void showRequested(const QString& token);

 private:
  struct Pending;
  void OnListener();
  void OnReadable(int connection);
  void Drop(int connection);

  const capture::CaptureListener& listener_;
  QSocketNotifier* notifier_;
  std::map<int, std::unique_ptr<Pending>> pending_;
};

}  // namespace conveyor::mainwindow
