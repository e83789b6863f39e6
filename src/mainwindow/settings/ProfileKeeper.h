#pragma once

#include <QObject>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Settings.h"

namespace conveyor::mainwindow {

// Keeps the window's settings in its profile: written soon after one
// changes (changes within a short while are written together) and once
// more at the end, so that nothing is lost whatever ends the window — a
// crashed session included. Each write goes over the profile as it is then,
// so lines and keys others wrote stay. Also keeps the window's place on the
// screen, one per screen size.
class ProfileKeeper : public QObject {
  Q_OBJECT
 public:
  ProfileKeeper(std::filesystem::path profile, std::function<app::AppSettings()> current,
                std::chrono::milliseconds interval = std::chrono::seconds(2),
                QObject* parent = nullptr);

  // Writes the settings now (when they changed, or `always`); why it could
  // not, or nothing.
  std::optional<std::string> SaveNow(bool always = false);
  // Keys SaveSettings refused in the last write (a value with a line break).
  const std::vector<std::string>& refusedKeys() const { return refused_; }

  // The window's place on a screen of `screenKey` ("1024x600"), as the
  // profile holds it.
  std::optional<std::string> Place(const std::string& screenKey) const;
  void SetPlace(const std::string& screenKey, const std::string& place);
  // Where the window is now (screen key and place), read with the settings.
  void FollowPlace(std::function<std::pair<std::string, std::string>()> where) {
    where_ = std::move(where);
  }

 private:
  void OnTick();

  std::filesystem::path profile_;
  std::function<app::AppSettings()> current_;
  std::function<std::pair<std::string, std::string>()> where_;
  std::optional<app::AppSettings> saved_;
  std::map<std::string, std::string> places_;
  bool placesChanged_ = false;
  std::vector<std::string> refused_;
  QTimer timer_;
};

}  // namespace conveyor::mainwindow
