/*
 * Polls the settings and the window's place on a timer and writes them to the profile when they
 * differ from what was last known saved. saved_ and placesChanged_ record what is still unwritten:
 * OnTick tests them and a successful SaveNow brings them up to date. Settings and places share one
 * write, so a change in either sends both.
 */
#include "mainwindow/settings/ProfileKeeper.h"

#include <utility>

#include "app/IniProfile.h"

namespace conveyor::mainwindow {

namespace {
constexpr const char* kPlaces = "Window";
}

ProfileKeeper::ProfileKeeper(std::filesystem::path profile,
                             std::function<app::AppSettings()> current,
                             std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent), profile_(std::move(profile)), current_(std::move(current)) {
  // What is in the profile now counts as saved: an untouched window writes
  // nothing until it closes.
  saved_ = current_();
  connect(&timer_, &QTimer::timeout, this, &ProfileKeeper::OnTick);
  timer_.start(interval);
}

void ProfileKeeper::OnTick() {
  if (where_) {
    const auto [screen, place] = where_();
    if (!screen.empty()) SetPlace(screen, place);
  }
  if (current_() != saved_ || placesChanged_) SaveNow(true);
}

std::optional<std::string> ProfileKeeper::SaveNow(bool always) {
  const app::AppSettings settings = current_();
  if (!always && saved_ && settings == *saved_ && !placesChanged_) return std::nullopt;
  app::IniProfile profile = app::IniProfile::Load(profile_);
  app::SaveSettings(profile, settings);
  for (const auto& [screen, place] : places_) profile.SetString(kPlaces, screen, place);
  refused_ = profile.refusedKeys();
  // On failure saved_ and placesChanged_ stay untouched, so the next tick tries the write again.
  if (auto why = profile.SaveOrSayWhy(profile_)) return why;
  saved_ = settings;
  placesChanged_ = false;
  return std::nullopt;
}

std::optional<std::string> ProfileKeeper::Place(const std::string& screenKey) const {
  // Places held in memory come first, as they may be newer than the file.
  if (const auto it = places_.find(screenKey); it != places_.end()) return it->second;
  const std::string place = app::IniProfile::Load(profile_).GetString(kPlaces, screenKey, "");
  if (place.empty()) return std::nullopt;
  return place;
}

void ProfileKeeper::SetPlace(const std::string& screenKey, const std::string& place) {
  // A place reported again unchanged sets no flag, so a window at rest does not cause a write on
  // each tick.
  if (places_[screenKey] == place) return;
  places_[screenKey] = place;
  placesChanged_ = true;
}

}  // namespace conveyor::mainwindow
