#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "app/Messages.h"

namespace conveyor::app {

// Messages as modal boxes over `owner`: caption string 102, the buttons of
// the box style, no icon. Must be used on the user-interface thread.
class QtMessageSink : public MessageSink {
 public:
  explicit QtMessageSink(QWidget* owner) : owner_(owner) {}
  int Show(const Message& message) override;
  // Answers an open box as its escape button would (Cancel, No, OK).
  void CancelOpen();

 private:
  QPointer<QWidget> owner_;
  QPointer<QMessageBox> open_;
};

}  // namespace conveyor::app
