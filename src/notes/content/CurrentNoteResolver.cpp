#include "notes/content/CurrentNoteResolver.h"

#include <charconv>

#include "platform/TextTrimming.h"
#include "platform/URL.h"

namespace ondrel {

namespace {
constexpr std::string_view kNotePathMarker = "/ICNote/p";
}

std::shared_ptr<CurrentNoteResolver> CurrentNoteResolver::create(
    MetadataProvider metadataProvider) {
  return std::shared_ptr<CurrentNoteResolver>(new CurrentNoteResolver(std::move(metadataProvider)));
}

CurrentNoteResolver::CurrentNoteResolver(MetadataProvider metadataProvider)
    : metadataProvider_(std::move(metadataProvider)) {}

platform::Task<std::optional<CurrentNoteResolution>> CurrentNoteResolver::resolve(
    bool forceRefresh) {
  auto self = shared_from_this();
  if (!forceRefresh && cached_) co_return cached_;
  if (!inFlight_) {
    // The check and the creation happen on the main executor without a suspension between them,
    // so every caller meanwhile joins this one request.
    const auto token = nextToken_++;
    inFlight_ = platform::spawnOnMain(
        [self, token, revision = revision_] { return self->request(token, revision); });
    inFlightID_ = token;
  }
  auto task = *inFlight_;
  co_return co_await task.value();
}

platform::Task<std::optional<CurrentNoteResolution>> CurrentNoteResolver::request(
    std::uint64_t token, std::int64_t revision) {
  auto self = shared_from_this();
  std::optional<NotesNoteMetadata> metadata;
  try {
    // Shared wait: an invalidation cancels this request, but the answer already asked for is
    // still awaited and then judged against the new revision.
    auto provider = metadataProvider_();
    metadata = co_await provider.value();
  } catch (...) {
    finish(token);
    throw;
  }
  if (revision_ == revision && metadata && isCoreDataNoteID(metadata->id)) {
    cached_ = CurrentNoteResolution{metadata->id, revision};
    finish(token);
    co_return cached_;
  }
  // Notes just said this note is not (or no longer) the selected one: a cached answer of the same
  // revision would contradict it.
  if (revision_ == revision) cached_.reset();
  finish(token);
  co_return std::nullopt;
}

void CurrentNoteResolver::finish(std::uint64_t token) {
  if (inFlightID_ == token) {
    inFlight_.reset();
    inFlightID_.reset();
  }
}

platform::Task<bool> CurrentNoteResolver::confirm(std::string noteID, std::int64_t revision) {
  auto self = shared_from_this();
  if (revision != revision_) co_return false;
  std::optional<NotesNoteMetadata> metadata;
  try {
    auto provider = metadataProvider_();
    metadata = co_await provider.value();
  } catch (...) {
    co_return false;
  }
  if (metadata && revision_ == revision && isCoreDataNoteID(metadata->id) &&
      metadata->id == noteID) {
    cached_ = CurrentNoteResolution{noteID, revision};
    co_return true;
  }
  co_return false;
}

void CurrentNoteResolver::invalidate() {
  ++revision_;
  cached_.reset();
  if (inFlight_) inFlight_->cancel();
  inFlight_.reset();
  inFlightID_.reset();
}

bool CurrentNoteResolver::isCoreDataNoteID(std::string_view identity) {
  const std::string trimmed = platform::trimmed(identity);
  const auto marker = trimmed.rfind(kNotePathMarker);
  if (marker == std::string::npos) return false;
  const std::string_view key = std::string_view(trimmed).substr(marker + kNotePathMarker.size());
  if (key.empty()) return false;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
  if (error != std::errc() || end != key.data() + key.size() || key.front() == '-' ||
      key.front() == '+')
    return false;
  // The scheme is compared exactly: URL parsing lower-cases it.
  if (!identity.starts_with("x-coredata:")) return false;
  const auto url = platform::URL::parse(identity);
  if (!url || url->scheme() != "x-coredata" || url->host().empty()) return false;
  if (url->path() != std::string(kNotePathMarker) + std::to_string(value)) return false;
  return !url->query() && !url->fragment();
}

}  // namespace ondrel
