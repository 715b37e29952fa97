/*
 * Gives the backlinks records their behaviour: sharing a note's names, counting sources, wording
 * errors and finding one note's result in a finished generation. The lookup takes a store URI
 * apart, rebuilds it from the generation's own store identifier and the parsed key, and reads the
 * map only when both spellings agree. Its failures leave as BacklinksQueryError, whose kind
 * separates an unreadable identifier from a note this generation does not hold.
 */
#include "notes/backlinks/BacklinkRecords.h"

#include <algorithm>
#include <charconv>

#include "platform/Localization.h"
#include "platform/TextTrimming.h"

namespace ondrel {

SharedBacklinkNoteMetadata::SharedBacklinkNoteMetadata() {
  // One empty record serves every default instance, so default construction allocates only the
  // first time.
  static const auto kNoNames = std::make_shared<const BacklinkNoteMetadata>();
  metadata_ = kNoNames;
}

SharedBacklinkNoteMetadata::SharedBacklinkNoteMetadata(BacklinkNoteMetadata metadata)
    : metadata_(std::make_shared<const BacklinkNoteMetadata>(std::move(metadata))) {}

SharedBacklinkNoteMetadata::SharedBacklinkNoteMetadata(std::string title, std::string folderPath,
                                                       std::string deeplinkIdentifier)
    : SharedBacklinkNoteMetadata(BacklinkNoteMetadata{std::move(title), std::move(folderPath),
                                                      std::move(deeplinkIdentifier)}) {}

SharedBacklinkNoteMetadata::SharedBacklinkNoteMetadata(
    std::shared_ptr<const BacklinkNoteMetadata> shared)
    : metadata_(std::move(shared)) {
  // The accessors dereference without a check, so a null pointer is replaced by the shared empty
  // names.
  if (!metadata_) *this = SharedBacklinkNoteMetadata();
}

std::int64_t BacklinksCoverage::unverifiedSourceCount() const {
  if (const auto* partial = std::get_if<Partial>(&value)) return partial->unverifiedSourceCount;
  if (const auto* stale = std::get_if<Stale>(&value)) return stale->unverifiedSourceCount;
  return 0;
}

std::optional<std::int64_t> BacklinksResult::launcherBadgeCount() const {
  if (coverage.isStale()) return std::nullopt;
  // Three sources of which one is stale give 2; if all are stale the answer is nullopt, not 0.
  const auto count = std::count_if(sources.begin(), sources.end(),
                                   [](const BacklinkSourceReference& s) { return !s.isStale; });
  if (count == 0) return std::nullopt;
  return static_cast<std::int64_t>(count);
}

std::string_view BacklinksQueryError::englishDescription(Case kind) {
  switch (kind) {
    case Case::currentNoteUnavailable:
      return "Ondrel could not find the current note in the Apple Notes database.";
    case Case::unsupportedSchema:
      return "This Apple Notes database version does not support backlinks yet.";
  }
  return {};
}

BacklinksQueryError::BacklinksQueryError(Case kind)
    : UserFacingError(platform::localized(englishDescription(kind))), kind_(kind) {}

std::string BacklinksQueryError::errorDescription() const { return what(); }

BacklinksResult BacklinksGeneration::result(std::string_view noteIdentifier) const {
  using Case = BacklinksQueryError::Case;
  constexpr std::string_view kMarker = "/ICNote/p";
  const std::string trimmed = platform::trimmed(noteIdentifier);
  // The last marker counts, so the key is whatever follows it to the end.
  const auto at = trimmed.rfind(kMarker);
  if (at == std::string::npos) throw BacklinksQueryError(Case::unsupportedSchema);
  const std::string_view digits = std::string_view(trimmed).substr(at + kMarker.size());
  // from_chars would accept a leading minus, so anything but plain digits is refused first.
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    throw BacklinksQueryError(Case::unsupportedSchema);
  }
  std::int64_t key = 0;
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), key);
  // Digits alone can still overflow: 9223372036854775808 is one past the largest int64 and ends
  // here.
  if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) {
    throw BacklinksQueryError(Case::unsupportedSchema);
  }
  const std::string rebuilt =
      "x-coredata://" + storeIdentifier + std::string(kMarker) + std::to_string(key);
  // Compares with the untrimmed argument: "p007" parses to 7 and is rebuilt as "p7", so it does
  // not match.
  if (rebuilt != noteIdentifier) throw BacklinksQueryError(Case::currentNoteUnavailable);
  const auto found = resultsByPrimaryKey.find(key);
  if (found == resultsByPrimaryKey.end()) throw BacklinksQueryError(Case::currentNoteUnavailable);
  return found->second;
}

}  // namespace ondrel
