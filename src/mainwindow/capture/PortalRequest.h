#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <functional>

namespace conveyor::mainwindow {

// One request to the desktop portal (org.freedesktop.portal.Desktop): the
// method call, and the Response signal the portal answers on later, on a
// path made from our bus name and a token of ours.
class PortalRequest : public QObject {
  Q_OBJECT
 public:
  struct Answer {
    uint response = 2;  // 0 done, 1 cancelled by the user, 2 otherwise ended
    QVariantMap results;
    QString error;      // set when there is no Response: the call failed, or no answer in time
    QString errorName;  // the bus's name for that failure, when the call failed
  };
  using Done = std::function<void(const Answer& answer)>;

  // Calls `method` of `interface` with `arguments`, whose last is the
  // options map the handle token goes into. `done` hears the answer once,
  // from the event loop; `timeout` zero waits as long as it takes (the
  // portal may be asking the user).
  PortalRequest(const QString& interface, const QString& method, QVariantList arguments,
                std::chrono::milliseconds timeout, Done done, QObject* parent = nullptr);
  ~PortalRequest() override;

  // "The desktop's <what>" opens each sentence about the portal's answers;
  // `without` is what an ended request leaves the user without.
  static QString Refusal(const QString& what, const Answer& answer, const QString& without);
  // The call failed because nothing serves it: no portal, or a portal
  // without that interface (its backend is missing).
  static bool Unserved(const QString& errorName);

 private slots:
  void OnResponse(uint response, const QVariantMap& results);

 private:
  void Listen(const QString& handle);
  void StopListening();
  void Finish(const Answer& answer);

  QString handle_;
  QTimer timeout_;
  Done done_;
};

}  // namespace conveyor::mainwindow
