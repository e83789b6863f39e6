#pragma once

#include <QDialog>
#include <memory>
#include <string>

#include "app/Messages.h"

namespace Ui {
class AboutDialog;
class NewFolderDialog;
}  // namespace Ui

namespace conveyor::mainwindow {

// The About box: the product picture, name, version and our notice line,
// dark blue on the help line's cream.
class AboutDialog : public QDialog {
  Q_OBJECT
 public:
  explicit AboutDialog(QWidget* parent = nullptr);
  ~AboutDialog() override;

 private:
  std::unique_ptr<Ui::AboutDialog> ui_;
};

// Makes a folder under a parent folder. On Accepted, parentFolder() holds
// the folder made (or found already there), or is empty after a failure
// that was reported.
class NewFolderDialog : public QDialog {
  Q_OBJECT
 public:
  NewFolderDialog(const std::string& parentFolder, app::MessageSink& messages,
                  QWidget* parent = nullptr);
  ~NewFolderDialog() override;

  const std::string& parentFolder() const { return parentFolder_; }
  int nameLimit() const { return nameLimit_; }

 public slots:
  void OnOk();

 private:
  std::unique_ptr<Ui::NewFolderDialog> ui_;
  app::MessageSink& messages_;
  std::string parentFolder_;
  int nameLimit_ = 0;
};

// Where the destination chooser opens: `initial` when it is a folder, else
// the nearest folder above it that exists, else the user's Pictures folder,
// else home; empty when none of these exists.
std::string ChooserStartFolder(const std::string& initial);

// The destination chooser, opened on ChooserStartFolder(startFolder): 1 with
// the chosen folder (ending in "/") in `result`, 0 when the user cancelled.
int ChooseFolder(QWidget* owner, const std::string& title, const std::string& startFolder,
                 std::string& result);

}  // namespace conveyor::mainwindow
