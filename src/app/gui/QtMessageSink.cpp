#include "app/gui/QtMessageSink.h"

#include <QMessageBox>

namespace conveyor::app {

int QtMessageSink::Show(const Message& message) {
  QMessageBox box(owner_);
  box.setWindowTitle(QString::fromStdString(message.caption));
  box.setText(QString::fromStdString(message.text));
  box.setIcon(QMessageBox::NoIcon);
  box.setTextFormat(Qt::PlainText);
  switch (message.style) {
    case BoxStyle::OkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      box.setDefaultButton(QMessageBox::Ok);
      break;
    case BoxStyle::YesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton(QMessageBox::Yes);
      break;
    case BoxStyle::Ok:
      box.setStandardButtons(QMessageBox::Ok);
      break;
  }
  box.setAccessibleName(QString::fromStdString(message.caption));
  switch (box.exec()) {
    case QMessageBox::Yes:
      return kIdYes;
    case QMessageBox::No:
      return kIdNo;
    case QMessageBox::Cancel:
      return kIdCancel;
    default:
      return message.style == BoxStyle::YesNo ? kIdNo : kIdOk;
  }
}

}  // namespace conveyor::app
