/*
 * Decides whether a URL may open Apple Notes, compares cited notes and search results, and
 * converts cited notes to and from JSON. Text fields compare canonically, while the URL compares
 * byte for byte. Both JSON directions share one date rule: Unix time is shifted to seconds since
 * 2001, and an absent date stays absent. nlohmann::json finds the conversion pair by
 * argument-dependent lookup, so both must stay in the namespace of the type they convert.
 */
#include "notes/NoteSource.h"

#include <cctype>
#include <nlohmann/json.hpp>
#include <vector>

#include "notes/NoteSearchResult.h"
#include "notes/NoteSourceJSON.h"
#include "platform/CanonicalText.h"
#include "platform/PercentEncoding.h"
#include "platform/TextTrimming.h"
#include "platform/URL.h"
#include "platform/Unicode.h"
#include "platform/async/TimeConversion.h"

namespace ondrel {
namespace {

constexpr double kReferenceDateOffset = 978307200.0;  // 2001-01-01 in Unix seconds

// One non-empty match is enough, so an empty duplicate before it does not matter. The name is
// case-sensitive, and an item without a value counts like an empty one.
bool hasNonEmptyItem(const std::vector<platform::URLQueryItem>& items, std::string_view name) {
  for (const auto& item : items) {
    if (item.name == name && item.value && !item.value->empty()) return true;
  }
  return false;
}

bool datesEqual(const std::optional<platform::WallTime>& a,
                const std::optional<platform::WallTime>& b) {
  return a == b;
}

// Dates before 2001 come out negative.
double referenceSeconds(platform::WallTime time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count() - kReferenceDateOffset;
}

}  // namespace

bool canonicallyEqual(std::string_view a, std::string_view b) {
  return platform::canonicallyEqual(a, b);
}

bool isAppleNotesOpenURL(std::string_view url) {
  constexpr std::string_view kScheme = "applenotes:";
  if (platform::lowercasedASCII(url.substr(0, kScheme.size())) != kScheme) return false;
  if (auto parsed = platform::URL::parse(url)) {
    auto items = parsed->queryItems();
    return items && platform::lowercasedASCII(parsed->host()) == "shownote" &&
           hasNonEmptyItem(*items, "identifier");
  }
  // "applenotes:note/…?ownerIdentifier=…" has no authority, which the URL parser does not take:
  // only its path and query matter, read with the same decoding.
  std::string_view rest = url.substr(kScheme.size());
  if (rest.starts_with("//")) return false;
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be negative
  // and count as a control.
  for (char c : rest) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
  }
  // The fragment is cut first, so a question mark after # does not start a query.
  rest = rest.substr(0, rest.find('#'));
  const auto question = rest.find('?');
  auto path = platform::percentDecoded(rest.substr(0, question));
  if (!path || !path->starts_with("note/")) return false;
  auto items = platform::decodedQueryItems(
      question == std::string_view::npos ? std::string_view() : rest.substr(question + 1));
  return items && hasNonEmptyItem(*items, "ownerIdentifier");
}

bool NoteSource::hasAppleNotesOpenURL() const { return isAppleNotesOpenURL(openURL); }

bool NoteSource::operator==(const NoteSource& other) const {
  return canonicallyEqual(id, other.id) && canonicallyEqual(title, other.title) &&
         canonicallyEqual(folderPath, other.folderPath) && datesEqual(createdAt, other.createdAt) &&
         datesEqual(modifiedAt, other.modifiedAt) && openURL == other.openURL;
}

bool NoteSearchResult::operator==(const NoteSearchResult& other) const {
  return canonicallyEqual(id, other.id) && canonicallyEqual(title, other.title) &&
         canonicallyEqual(folderPath, other.folderPath) && datesEqual(createdAt, other.createdAt) &&
         datesEqual(modifiedAt, other.modifiedAt) && canonicallyEqual(snippet, other.snippet) &&
         openURL == other.openURL;
}

std::string NoteSearchResult::folderName() const {
  // The separator is five bytes in UTF-8, spaces included, and all of it is skipped. A path that
  // ends in it gives an empty name.
  const auto position = folderPath.rfind(kNotesPathSeparator);
  if (position == std::string::npos) return folderPath;
  return folderPath.substr(position + kNotesPathSeparator.size());
}

void to_json(nlohmann::json& json, const NoteSource& source) {
  json = nlohmann::json::object();
  json["id"] = source.id;
  json["title"] = source.title;
  json["folderPath"] = source.folderPath;
  if (source.createdAt) json["createdAt"] = referenceSeconds(*source.createdAt);
  if (source.modifiedAt) json["modifiedAt"] = referenceSeconds(*source.modifiedAt);
  json["openURL"] = source.openURL;
}

void from_json(const nlohmann::json& json, NoteSource& source) {
  source.id = json.at("id").get<std::string>();
  source.title = json.at("title").get<std::string>();
  source.folderPath = json.at("folderPath").get<std::string>();
  // Cleared first so that a reused object keeps no old date when the key is missing or null.
  source.createdAt.reset();
  source.modifiedAt.reset();
  if (json.contains("createdAt") && !json.at("createdAt").is_null())
    source.createdAt = platform::wallTimeFromReferenceSeconds(json.at("createdAt").get<double>());
  if (json.contains("modifiedAt") && !json.at("modifiedAt").is_null()) {
    source.modifiedAt = platform::wallTimeFromReferenceSeconds(json.at("modifiedAt").get<double>());
  }
  source.openURL = json.at("openURL").get<std::string>();
}

}  // namespace ondrel
