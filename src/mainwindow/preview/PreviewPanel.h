#pragma once

#include <QWidget>

#include <string>

class QCheckBox;
class QFrame;
class QLabel;

namespace conveyor::mainwindow {

class PreviewPane;
struct PreviewResult;

// The Preview box, the square frame with the picture, and the picture's
// stored size under it.
class PreviewPanel : public QWidget {
  Q_OBJECT
 public:
  explicit PreviewPanel(QWidget* parent = nullptr);

  bool checked() const;
  void SetChecked(bool on);
  // Loads `path` for the frame: loading, then loaded.
  void Load(const std::string& path);
  void Hide();
  PreviewPane* pane() const { return pane_; }

 signals:
  // The user (un)checked Preview.
  void toggled(bool on);
  void loading();
  // A load ended: shown, or refused (the frame then says why).
  void loaded(const conveyor::mainwindow::PreviewResult& result);

 private:
  void OnLoaded(const PreviewResult& result);

  QCheckBox* check_;
  QFrame* frame_;
  PreviewPane* pane_;
  QLabel* size_;
  QLabel* reason_;  // in the frame when a picture cannot be shown
};

}  // namespace conveyor::mainwindow
