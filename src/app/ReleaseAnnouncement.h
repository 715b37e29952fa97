#pragma once
// The "what's new" announcement shipped with each release as `ReleaseAnnouncement.json`, and where
// the build keeps it.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

struct ReleaseAnnouncement {
  enum class Category { feature, fix, other };

  struct Highlight {
    Category category = Category::feature;
    std::string titleKey;
    std::string detailKey;
    bool operator==(const Highlight&) const = default;
  };

  std::string version;
  bool showOnUpdate = false;
  std::vector<Highlight> highlights;

  // A version, one to three highlights, and no empty key.
  bool isValid() const;

  // Decodes the file's JSON; none when a key is missing, a type is wrong or a category unknown.
  static std::optional<ReleaseAnnouncement> decode(std::string_view json);
  // The file's announcement when it reads, decodes, is valid and is for `runningVersion`.
  static std::optional<ReleaseAnnouncement> load(const std::filesystem::path& file,
                                                 const std::string& runningVersion);

  bool operator==(const ReleaseAnnouncement&) const = default;
};

inline constexpr std::array<ReleaseAnnouncement::Category, 3> kReleaseAnnouncementCategoryOrder{
    ReleaseAnnouncement::Category::feature, ReleaseAnnouncement::Category::fix,
    ReleaseAnnouncement::Category::other};

std::string_view rawValue(ReleaseAnnouncement::Category category);

// The folder of the build's resources: $ONDREL_RESOURCES_DIR when set, else "resources" beside
// the executable.
std::filesystem::path resourcesDirectory();
std::filesystem::path releaseAnnouncementFile();

}  // namespace ondrel
