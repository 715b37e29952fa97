/*
 * Decides whether the release announcement is due and remembers that it was shown. The constructor
 * compares the stored last launched version with the running one and may mark the running version
 * pending. shouldPresent reads that mark back, and markShown clears it and adds the version to the
 * shown list. Since this state lives in the defaults, an announcement not yet marked shown stays
 * pending for the next launch of the same version.
 */
#include "app/ReleaseAnnouncementState.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/UserDefaults.h"

namespace ondrel {

namespace {
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

std::vector<std::string> shownVersions(const platform::UserDefaults& defaults) {
  return defaults.stringArray(ReleaseAnnouncementState::kShownVersionsKey)
      .value_or(std::vector<std::string>{});
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}
}  // namespace

int compareVersionsNumerically(std::string_view left, std::string_view right) {
  std::size_t i = 0, j = 0;
  while (i < left.size() && j < right.size()) {
    if (isDigit(left[i]) && isDigit(right[j])) {
      std::size_t endI = i, endJ = j;
      while (endI < left.size() && isDigit(left[endI])) ++endI;
      while (endJ < right.size() && isDigit(right[endJ])) ++endJ;
      auto a = left.substr(i, endI - i);
      auto b = right.substr(j, endJ - j);
      // Leading zeros go, so "01" equals "1". For a run of zeros find_first_not_of returns npos,
      // which min cuts to the run's length, leaving an empty view.
      a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
      b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
      // Without leading zeros the longer run is the larger number, and runs of equal length order
      // correctly as text, so no conversion can overflow. For "1.10" against "1.9", "10" has two
      // digits to one and the result is 1.
      if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
      if (int c = a.compare(b); c != 0) return c < 0 ? -1 : 1;
      i = endI;
      j = endJ;
      continue;
    }
    if (left[i] != right[j]) return left[i] < right[j] ? -1 : 1;
    ++i;
    ++j;
  }
  // The shared parts are equal here, so leftover text wins: "1.2.0" ranks above "1.2".
  if (i < left.size()) return 1;
  if (j < right.size()) return -1;
  return 0;
}

ReleaseAnnouncementState::ReleaseAnnouncementState(std::shared_ptr<platform::UserDefaults> defaults,
                                                   std::string currentVersion,
                                                   std::optional<ReleaseAnnouncement> announcement)
    : defaults_(std::move(defaults)),
      currentVersion_(std::move(currentVersion)),
      announcement_(std::move(announcement)) {
  const auto previous = defaults_->stringValue(kLastLaunchedVersionKey);
  // Returning here keeps a pending mark left by an earlier launch of this version; past this point
  // the version has changed and an old mark is stale.
  if (previous == currentVersion_) return;
  defaults_->remove(kPendingVersionKey);
  if (previous && compareVersionsNumerically(currentVersion_, *previous) > 0 && announcement_ &&
      announcement_->isValid() && announcement_->version == currentVersion_ &&
      announcement_->showOnUpdate && !contains(shownVersions(*defaults_), currentVersion_)) {
    defaults_->set(kPendingVersionKey, currentVersion_);
  }
  defaults_->set(kLastLaunchedVersionKey, currentVersion_);
}

bool ReleaseAnnouncementState::shouldPresent() const {
  if (!announcement_ || !announcement_->isValid()) return false;
  if (announcement_->version != currentVersion_ || !announcement_->showOnUpdate) return false;
  // A missing mark also compares unequal to the version, so it means no.
  if (defaults_->stringValue(kPendingVersionKey) != currentVersion_) return false;
  return !contains(shownVersions(*defaults_), currentVersion_);
}

void ReleaseAnnouncementState::markShown() {
  if (!announcement_ || announcement_->version != currentVersion_) return;
  auto shown = shownVersions(*defaults_);
  if (!contains(shown, currentVersion_)) shown.push_back(currentVersion_);
  platform::DefaultsArray stored;
  for (auto& version : shown) stored.emplace_back(std::move(version));
  defaults_->set(kShownVersionsKey, std::move(stored));
  defaults_->remove(kPendingVersionKey);
}

}  // namespace ondrel
