#pragma once

#include <QGroupBox>

class QPushButton;

namespace conveyor::mainwindow {

// The Sound box: Select Sound, Play Sound (Stop Sound while playing) and
// Delete Sound for the selected row.
class SoundMemoPanel : public QGroupBox {
  Q_OBJECT
 public:
  explicit SoundMemoPanel(QWidget* parent = nullptr);
  void SetPlaying(bool playing);
  void DisableAll();

 signals:
  void selectClicked();
  void playClicked();
  void deleteClicked();

 private:
  QPushButton* select_;
  QPushButton* play_;
  QPushButton* delete_;
};

}  // namespace conveyor::mainwindow
