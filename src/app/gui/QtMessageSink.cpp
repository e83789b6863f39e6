/*
 * Turns a message into a modal box and the user's reaction into an answer number. Show has two
 * paths: a message with choices gets a button for each and returns the pressed one's answer, while
 * one without gets the standard buttons of its style. While the box's own event loop runs, open_
 * points to it, so CancelOpen, called from within that loop, can end the box and let Show return.
 */
#include "app/gui/QtMessageSink.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

#include <utility>
#include <vector>

namespace conveyor::app {

int QtMessageSink::Show(const Message& message) {
  QMessageBox box(owner_);
  box.setWindowTitle(QString::fromStdString(message.caption));
  box.setText(QString::fromStdString(message.text));
  box.setIcon(QMessageBox::NoIcon);
  box.setTextFormat(Qt::PlainText);
  if (!message.detail.empty()) box.setInformativeText(QString::fromStdString(message.detail));
  // A short text made a box too narrow for its title: the product's name
  // was cut in the title bar. The box is at least as wide as its title and
  // the title bar's buttons.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    // For a title 120 pixels wide and an average character of 7, the width is 120 + 56 + 96 = 272.
    const int titleWidth = box.fontMetrics().horizontalAdvance(box.windowTitle()) +
                           8 * box.fontMetrics().averageCharWidth() + 96;
    // The spacer has no height and takes a new last row across the columns, so it widens the box
    // without moving its contents.
    grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  if (!message.choices.empty()) {
    std::vector<std::pair<QAbstractButton*, int>> answers;
    // Without a choice marked as escape the last one serves; with several marked, the last marked
    // wins.
    int escape = message.choices.back().answer;
    QAbstractButton* escapeButton = nullptr;
    for (const Choice& choice : message.choices) {
      answers.emplace_back(
          box.addButton(QString::fromStdString(choice.label), QMessageBox::ActionRole),
          choice.answer);
      if (choice.escape) {
        escape = choice.answer;
        escapeButton = answers.back().first;
      }
    }
    box.setDefaultButton(static_cast<QPushButton*>(answers.front().first));
    box.setEscapeButton(escapeButton != nullptr ? escapeButton : answers.back().first);
    box.setAccessibleName(QString::fromStdString(message.caption));
    open_ = &box;
    box.exec();
    open_ = nullptr;
    // What exec returns does not identify a button added by label, so the clicked one is looked up
    // by its pointer.
    for (const auto& [button, answer] : answers)
      if (box.clickedButton() == button) return answer;
    return escape;
  }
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
  open_ = &box;
  const int pressed = box.exec();
  open_ = nullptr;
  switch (pressed) {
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

void QtMessageSink::CancelOpen() {
  if (open_.isNull()) return;
  // A box built from choices has an escape button set and neither Cancel nor No; clicking it lets
  // Show find it as the clicked button.
  if (QAbstractButton* escape = open_->escapeButton();
      escape != nullptr && open_->button(QMessageBox::Cancel) == nullptr &&
      open_->button(QMessageBox::No) == nullptr)
    return escape->click();
  if (QAbstractButton* cancel = open_->button(QMessageBox::Cancel))
    cancel->click();
  else if (QAbstractButton* no = open_->button(QMessageBox::No))
    no->click();
  else
    open_->done(QMessageBox::Ok);
}

}  // namespace conveyor::app
