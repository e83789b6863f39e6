#pragma once

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace conveyor::mainwindow {

class PortalRequest;

// The capture hot key through the desktop's GlobalShortcuts portal, where
// the desktop has one: it asks the user once to confirm (or change) the
// key, then tells us of every press, whichever window has the focus.
class PortalShortcut : public QObject {
  Q_OBJECT
 public:
  explicit PortalShortcut(QObject* parent = nullptr);
  ~PortalShortcut() override;

  // Asks for `hotkey` (a function key's code, 0x70 F1 … 0x7B F12) with the
  // modifier bits ALT 1, CTRL 2, SHIFT 4. One of the signals below answers.
  void Bind(int hotkey, int modifiers, const QString& parentWindow);
  // Lets the key go.
  void Release();
  // Whether the desktop has the shortcuts portal; `done` hears it later.
  void Probe(std::function<void(bool offered)> done);

  // The key as the shortcuts portal writes it: "CTRL+SHIFT+F7".
  static QString Trigger(int hotkey, int modifiers);

 signals:
  // Bound; `trigger` is the key in the desktop's words.
  void bound(const QString& trigger);
  // The desktop has no GlobalShortcuts portal.
  void unavailable();
  void failed(const QString& why);
  void pressed();

 private slots:
  void OnActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                   const QVariantMap& options);

 private:
  // The portal's version asked for: its answer, or the error that it has none.
  QDBusPendingCallWatcher* AskVersion();
  void CreateSession(int hotkey, int modifiers, const QString& parentWindow);
  void BindTo(const QString& session, int hotkey, int modifiers, const QString& parentWindow);

  PortalRequest* request_ = nullptr;
  QString session_;
  unsigned attempt_ = 0;  // answers to an earlier Bind are ignored
};

}  // namespace conveyor::mainwindow
