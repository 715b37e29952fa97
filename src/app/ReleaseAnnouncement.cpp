/*
 * Turns the announcement JSON into a checked ReleaseAnnouncement and says where that JSON sits.
 * load reads the file and hands the text to decode, which settles shape and types, and then
 * applies isValid and the version match. Each rejection comes back as an empty optional without a
 * reason, so a caller can't tell a missing file from a malformed one. Category names go through
 * rawValue in both directions, which keeps parsing and naming in step.
 */
#include "app/ReleaseAnnouncement.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "panels/BundleIconCache.h"
#include "platform/desktop/Workspace.h"

namespace ondrel {

namespace {
// Searches the ordered category list for the one whose rawValue equals the text, so a new category
// must be added to that list as well as to rawValue before it is accepted. The match is exact:
// "Fix" finds nothing.
std::optional<ReleaseAnnouncement::Category> categoryFromRawValue(std::string_view text) {
  for (auto category : kReleaseAnnouncementCategoryOrder) {
    if (rawValue(category) == text) return category;
  }
  return std::nullopt;
}
}  // namespace

std::string_view rawValue(ReleaseAnnouncement::Category category) {
  switch (category) {
    case ReleaseAnnouncement::Category::feature:
      return "feature";
    case ReleaseAnnouncement::Category::fix:
      return "fix";
    case ReleaseAnnouncement::Category::other:
      return "other";
  }
  return {};
}

bool ReleaseAnnouncement::isValid() const {
  if (version.empty() || highlights.empty() || highlights.size() > 3) return false;
  for (const auto& highlight : highlights) {
    if (highlight.titleKey.empty() || highlight.detailKey.empty()) return false;
  }
  return true;
}

std::optional<ReleaseAnnouncement> ReleaseAnnouncement::decode(std::string_view json) {
  // With exceptions turned off, malformed text yields a discarded value, which is not an object
  // and so fails the next test.
  const auto root = nlohmann::json::parse(json, nullptr, false);
  if (!root.is_object()) return std::nullopt;
  const auto version = root.find("version");
  const auto showOnUpdate = root.find("showOnUpdate");
  const auto highlights = root.find("highlights");
  if (version == root.end() || !version->is_string() || showOnUpdate == root.end() ||
      !showOnUpdate->is_boolean() || highlights == root.end() || !highlights->is_array()) {
    return std::nullopt;
  }
  ReleaseAnnouncement announcement;
  announcement.version = version->get<std::string>();
  announcement.showOnUpdate = showOnUpdate->get<bool>();
  for (const auto& element : *highlights) {
    if (!element.is_object()) return std::nullopt;
    const auto category = element.find("category");
    const auto titleKey = element.find("titleKey");
    const auto detailKey = element.find("detailKey");
    if (category == element.end() || !category->is_string() || titleKey == element.end() ||
        !titleKey->is_string() || detailKey == element.end() || !detailKey->is_string()) {
      return std::nullopt;
    }
    auto parsed = categoryFromRawValue(category->get<std::string>());
    // One unknown category rejects the whole announcement, not just its highlight.
    if (!parsed) return std::nullopt;
    announcement.highlights.push_back(
        {*parsed, titleKey->get<std::string>(), detailKey->get<std::string>()});
  }
  return announcement;
}

std::optional<ReleaseAnnouncement> ReleaseAnnouncement::load(const std::filesystem::path& file,
                                                             const std::string& runningVersion) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return std::nullopt;
  std::ostringstream contents;
  contents << stream.rdbuf();
  if (stream.bad()) return std::nullopt;
  auto announcement = decode(contents.str());
  // The versions are compared as plain text, so a file for "1.2" is refused when "1.2.0" is
  // running.
  if (!announcement || !announcement->isValid() || announcement->version != runningVersion) {
    return std::nullopt;
  }
  return announcement;
}

std::filesystem::path resourcesDirectory() { return BundleIconCache::resourcesDirectory(); }

std::filesystem::path releaseAnnouncementFile() {
  return resourcesDirectory() / "ReleaseAnnouncement.json";
}

}  // namespace ondrel
