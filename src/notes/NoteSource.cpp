#include "notes/NoteSource.h"

#include <cctype>
#include <nlohmann/json.hpp>
#include <vector>

#include "notes/NoteSearchResult.h"
#include "notes/NoteSourceJSON.h"
#include "notes/NotesUnicode.h"
#include "platform/CanonicalText.h"

namespace ondrel {
namespace {

constexpr double kReferenceDateOffset = 978307200.0;  // 2001-01-01 in Unix seconds

struct QueryItem {
  std::string name;
  std::optional<std::string> value;
};

struct URLParts {
  std::string scheme;
  std::optional<std::string> host;
  std::string path;
  std::vector<QueryItem> queryItems;
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

std::string lowercased(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Splits a URL into components without resolving it, as a URL parser that refuses spaces and
// control characters does.
std::optional<URLParts> splitURL(std::string_view url) {
  for (char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return std::nullopt;
  }
  URLParts parts;
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const auto scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return std::nullopt;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  parts.scheme = std::string(scheme);
  std::string_view rest = url.substr(colon + 1);
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::string_view query;
  bool hasQuery = false;
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    query = rest.substr(question + 1);
    hasQuery = true;
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      authority = authority.substr(at + 1);
    }
    if (const auto port = authority.rfind(':');
        port != std::string_view::npos && authority.find(']') == std::string_view::npos) {
      authority = authority.substr(0, port);
    }
    auto host = percentDecoded(authority);
    if (!host) return std::nullopt;
    parts.host = std::move(*host);
  }
  auto path = percentDecoded(rest);
  if (!path) return std::nullopt;
  parts.path = std::move(*path);
  if (hasQuery && !query.empty()) {
    std::size_t start = 0;
    while (start <= query.size()) {
      const auto end = std::min(query.find('&', start), query.size());
      const auto item = query.substr(start, end - start);
      QueryItem parsed;
      const auto equals = item.find('=');
      auto name = percentDecoded(item.substr(0, equals));
      if (!name) return std::nullopt;
      parsed.name = std::move(*name);
      if (equals != std::string_view::npos) {
        auto value = percentDecoded(item.substr(equals + 1));
        if (!value) return std::nullopt;
        parsed.value = std::move(*value);
      }
      parts.queryItems.push_back(std::move(parsed));
      start = end + 1;
    }
  }
  return parts;
}

bool hasNonEmptyItem(const std::vector<QueryItem>& items, std::string_view name) {
  for (const auto& item : items) {
    if (item.name == name && item.value && !item.value->empty()) return true;
  }
  return false;
}

bool datesEqual(const std::optional<platform::WallTime>& a,
                const std::optional<platform::WallTime>& b) {
  return a == b;
}

double referenceSeconds(platform::WallTime time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count() - kReferenceDateOffset;
}

platform::WallTime fromReferenceSeconds(double seconds) {
  return platform::WallTime(std::chrono::duration_cast<platform::WallTime::duration>(
      std::chrono::duration<double>(seconds + kReferenceDateOffset)));
}

}  // namespace

bool canonicallyEqual(std::string_view a, std::string_view b) {
  return platform::canonicallyEqual(a, b);
}

bool isAppleNotesOpenURL(std::string_view url) {
  const auto parts = splitURL(url);
  if (!parts || lowercased(parts->scheme) != "applenotes") return false;
  if (parts->host && lowercased(*parts->host) == "shownote") {
    return hasNonEmptyItem(parts->queryItems, "identifier");
  }
  if (!parts->path.starts_with("note/")) return false;
  return hasNonEmptyItem(parts->queryItems, "ownerIdentifier");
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
  source.createdAt.reset();
  source.modifiedAt.reset();
  if (json.contains("createdAt") && !json.at("createdAt").is_null())
    source.createdAt = fromReferenceSeconds(json.at("createdAt").get<double>());
  if (json.contains("modifiedAt") && !json.at("modifiedAt").is_null()) {
    source.modifiedAt = fromReferenceSeconds(json.at("modifiedAt").get<double>());
  }
  source.openURL = json.at("openURL").get<std::string>();
}

}  // namespace ondrel
