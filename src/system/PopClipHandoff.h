#pragma once
// The PopClip hand-off: PopClip writes the selected text into "<UUID>.txt" in the hand-off folder
// and signals the UUID through the URL "ondrel://skills?handoff=<UUID>" or a distributed
// notification. Requests are queued once per UUID per run; the store reads the file once and
// deletes it.
//
// The file is found by the parsed UUID alone and opened without following links; only a regular
// file of at most `kMaximumBytes`, checked on the open descriptor, is read, and never more than
// that. A folder planted under the file's name is reported, never removed, and the hand-off folder
// must be the user's own, writable by nobody else.
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>

namespace ondrel {

// A UUID in canonical upper-case form (36 characters).
struct PopClipHandoffRequest {
  std::string id;
  auto operator<=>(const PopClipHandoffRequest&) const = default;
};

// Text of 36 characters, hexadecimal digits of either case with hyphens at the usual places; the
// canonical upper-case form.
std::optional<std::string> parseUUID(std::string_view text);

struct OndrelExternalURLRequest {
  PopClipHandoffRequest popClipSkills;
  auto operator<=>(const OndrelExternalURLRequest&) const = default;

  static std::optional<OndrelExternalURLRequest> fromURL(
      std::string_view url, const std::optional<std::string>& bundleIdentifier);
};

std::string popClipHandoffNotificationName(const std::optional<std::string>& bundleIdentifier);

class ExternalHandoffQueue {
 public:
  // A request seen before in this run (also one already handled) is dropped.
  void enqueue(const OndrelExternalURLRequest& request);
  std::optional<OndrelExternalURLRequest> popFirst();
  std::size_t count() const { return requests_.size(); }

 private:
  std::deque<OndrelExternalURLRequest> requests_;
  std::set<OndrelExternalURLRequest> receivedRequests_;
};

enum class PopClipHandoffError {
  missingFile = 1,
  emptySelection,
  selectionTooLarge,
  invalidPath,
  invalidText
};
const std::error_category& popClipHandoffCategory();
std::error_code make_error_code(PopClipHandoffError error);

class PopClipHandoffStore {
 public:
  static constexpr std::uintmax_t kMaximumBytes = 1'000'000;
  static constexpr std::string_view kDefaultBundleIdentifier = "com.ondrel.Ondrel";

  explicit PopClipHandoffStore(std::string bundleIdentifier)
      : bundleIdentifier(std::move(bundleIdentifier)) {}
  const std::string bundleIdentifier;

  std::filesystem::path handoffDirectory() const;
  std::expected<std::filesystem::path, std::error_code> handoffFileURL(
      const PopClipHandoffRequest& request) const;
  // The text as handed over (untrimmed); the file is gone afterwards unless it was missing.
  std::expected<std::string, std::error_code> readText(const PopClipHandoffRequest& request) const;
};

}  // namespace ondrel

template <>
struct std::is_error_code_enum<ondrel::PopClipHandoffError> : std::true_type {};
