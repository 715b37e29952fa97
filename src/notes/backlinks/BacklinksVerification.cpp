// The verification of links (which candidates the source bodies confirm) and the reading of note
// link addresses.
#include <unicode/uchar.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "notes/backlinks/BacklinksQuery.h"
#include "platform/PercentEncoding.h"
#include "platform/Unicode.h"

namespace ondrel {

namespace {

// An RFC 3986 reference, its parts percent-decoded. Only what the two link forms need.
struct LinkComponents {
  std::optional<std::string> scheme;
  std::optional<std::string> host;
  std::string path;
  std::optional<std::vector<std::pair<std::string, std::optional<std::string>>>> queryItems;
  bool hasFragment = false;
};

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Unreserved, reserved and well-formed percent escapes only.
bool hasOnlyReferenceCharacters(std::string_view text) {
  constexpr std::string_view kAllowed = "-._~:/?#[]@!$&'()*+,;=";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return false;
      if (!isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
      continue;
    }
    if (isAlpha(c) || isDigit(c) || kAllowed.find(c) != std::string_view::npos) continue;
    return false;
  }
  return true;
}

std::optional<LinkComponents> parseLink(std::string_view text) {
  if (!hasOnlyReferenceCharacters(text)) return std::nullopt;
  LinkComponents parts;
  std::string_view rest = text;
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    parts.hasFragment = true;
    rest = rest.substr(0, hash);
  }
  std::optional<std::string_view> query;
  if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
    query = rest.substr(mark + 1);
    rest = rest.substr(0, mark);
  }
  if (const auto colon = rest.find(':');
      colon != std::string_view::npos && colon > 0 && isAlpha(rest[0]) && rest.find('/') > colon) {
    const auto scheme = rest.substr(0, colon);
    if (std::all_of(scheme.begin(), scheme.end(), [](char c) {
          return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
        })) {
      parts.scheme = std::string(scheme);
      rest = rest.substr(colon + 1);
    }
  }
  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      authority = authority.substr(at + 1);
    }
    if (const auto colon = authority.rfind(':');
        colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
      const auto port = authority.substr(colon + 1);
      if (!std::all_of(port.begin(), port.end(), isDigit)) return std::nullopt;
      authority = authority.substr(0, colon);
    }
    auto host = platform::percentDecoded(authority);
    if (!host) return std::nullopt;
    parts.host = std::move(*host);
  }
  auto path = platform::percentDecoded(rest);
  if (!path) return std::nullopt;
  parts.path = std::move(*path);
  if (query) {
    parts.queryItems.emplace();
    std::size_t start = 0;
    while (start <= query->size()) {
      const auto end = std::min(query->find('&', start), query->size());
      const auto item = query->substr(start, end - start);
      const auto equals = item.find('=');
      auto name = platform::percentDecoded(item.substr(0, equals));
      if (!name) return std::nullopt;
      std::optional<std::string> value;
      if (equals != std::string_view::npos) {
        value = platform::percentDecoded(item.substr(equals + 1));
        if (!value) return std::nullopt;
      }
      parts.queryItems->emplace_back(std::move(*name), std::move(value));
      start = end + 1;
    }
  }
  return parts;
}

std::vector<std::string> pathPieces(const std::string& path) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    if (end > start) pieces.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

bool isNotePathLink(const LinkComponents& link) {
  if (link.host && !link.host->empty()) return false;
  const auto pieces = pathPieces(link.path);
  return pieces.size() == 2 && pieces[0] == "note" && !pieces[1].empty();
}

bool isShowNoteLink(const LinkComponents& link) {
  return link.host == std::optional<std::string>("showNote") && link.path.empty();
}

std::optional<std::string> lenientIdentifier(const LinkComponents& link) {
  if (link.scheme != std::optional<std::string>("applenotes") || link.hasFragment) return {};
  if (isNotePathLink(link)) return pathPieces(link.path).back();
  if (isShowNoteLink(link) && link.queryItems) {
    for (const auto& [name, value] : *link.queryItems) {
      if (name != "identifier") continue;
      if (value && !value->empty()) return *value;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<BacklinksQuery::NoteReference> strictReference(
    const LinkComponents& parts, std::optional<std::string> identifier) {
  if (!identifier || !parts.queryItems || parts.queryItems->size() != 1) return std::nullopt;
  const auto& [name, value] = parts.queryItems->front();
  if (isNotePathLink(parts)) {
    if (name != "ownerIdentifier" || !value || value->empty()) return std::nullopt;
    return BacklinksQuery::NoteReference{std::move(*identifier), *value};
  }
  if (isShowNoteLink(parts)) {
    if (name != "identifier" || value != identifier) return std::nullopt;
    return BacklinksQuery::NoteReference{std::move(*identifier), std::nullopt};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> BacklinksQuery::noteIdentifier(std::string_view link) {
  const auto parts = parseLink(link);
  if (!parts) return std::nullopt;
  return lenientIdentifier(*parts);
}

std::optional<BacklinksQuery::NoteReference> BacklinksQuery::noteReference(std::string_view link) {
  const auto parts = parseLink(link);
  if (!parts) return std::nullopt;
  return strictReference(*parts, lenientIdentifier(*parts));
}

void BacklinksQuery::addBody(
    Bodies& bodies, std::int64_t rowID, const NotesBytes& bytes,
    const std::map<std::int64_t, BacklinksSourceBodySnapshot>& previousBodies,
    const BodyDecoder& bodyMetadata) {
  if (bodies.snapshots.contains(rowID)) return;  // a repeated key keeps its first row
  ++bodies.bodyCount;
  bodies.bodyBytes += static_cast<std::int64_t>(bytes.size());
  const auto digest = platform::sha256(bytes);
  if (const auto kept = previousBodies.find(rowID);
      kept != previousBodies.end() && kept->second.digest == digest) {
    bodies.snapshots.emplace(rowID, kept->second);
    ++bodies.reusedBodyCount;
    return;
  }
  auto metadata = bodyMetadata(bytes);
  bodies.snapshots.emplace(
      rowID, BacklinksSourceBodySnapshot{
                 digest, metadata ? std::make_shared<const NotesDatabaseBacklinksBodyMetadata>(
                                        std::move(*metadata))
                                  : nullptr});
  ++bodies.parsedBodyCount;
}

namespace {

struct SourceMatch {
  const BacklinksQuery::CatalogNote* source = nullptr;
  int count = 0;
  bool isStale = false;
};

}  // namespace

BacklinksQuery::BuildOutput BacklinksQuery::verifyCandidates(
    std::string storeIdentifier, const std::vector<CatalogNote>& catalog,
    std::vector<Candidate> candidates, Bodies bodies,
    const std::map<std::int64_t, BacklinksSourceBodySnapshot>& previousBodies) {
  using Verification = Candidate::Verification;
  std::unordered_map<std::string, std::vector<const CatalogNote*>> byIdentifier;
  std::unordered_map<std::int64_t, const CatalogNote*> byKey;
  for (const auto& note : catalog) {
    byIdentifier[unicode::lowercased(note.metadata.deeplinkIdentifier)].push_back(&note);
    byKey.emplace(note.rowID, &note);
  }
  BuildOutput output;
  output.reusedBodyCount = bodies.reusedBodyCount;
  output.parsedBodyCount = bodies.parsedBodyCount;
  auto& snapshots = bodies.snapshots;
  std::unordered_set<std::int64_t> staleSources;
  std::unordered_set<std::int64_t> unverifiable(bodies.notesWithoutBody.begin(),
                                                bodies.notesWithoutBody.end());
  for (const auto rowID : bodies.notesWithoutBody) {
    const auto kept = previousBodies.find(rowID);
    if (!byKey.contains(rowID) || kept == previousBodies.end() || !kept->second.metadata) continue;
    snapshots.emplace(rowID, kept->second);
    staleSources.insert(rowID);
    ++output.retainedUnavailableBodyCount;
  }
  for (const auto& [rowID, snapshot] : snapshots) {
    const auto note = byKey.find(rowID);
    if (note == byKey.end()) continue;
    if (!snapshot.metadata) {
      unverifiable.insert(rowID);
      continue;
    }
    for (const auto& link : snapshot.metadata->hyperlinks) {
      const auto parts = parseLink(link);
      if (!parts || !parts->scheme || unicode::lowercased(*parts->scheme) != "applenotes") continue;
      candidates.push_back({rowID, Verification::bodyHyperlink, std::nullopt, link, true, false});
    }
  }
  output.candidateCount = static_cast<std::int64_t>(candidates.size());

  std::unordered_map<std::int64_t, std::unordered_set<std::int64_t>> unverifiedByTarget;
  std::unordered_map<std::int64_t, std::map<std::int64_t, SourceMatch>> matches;
  const auto markUnverified = [&](const std::vector<const CatalogNote*>& notes,
                                  std::int64_t source) {
    for (const auto* note : notes) unverifiedByTarget[note->rowID].insert(source);
  };
  for (const auto& candidate : candidates) {
    if (candidate.sourceIsDeleted) continue;
    const auto parts = parseLink(candidate.targetToken);
    const auto identifier = parts ? lenientIdentifier(*parts) : std::nullopt;
    const auto reference = parts ? strictReference(*parts, identifier) : std::nullopt;
    if (!reference) {
      if (!identifier) {
        unverifiable.insert(candidate.sourceRowID);
      } else if (const auto found = byIdentifier.find(unicode::lowercased(*identifier));
                 found != byIdentifier.end()) {
        markUnverified(found->second, candidate.sourceRowID);
      }
      continue;
    }
    const auto found = byIdentifier.find(unicode::lowercased(reference->identifier));
    if (found == byIdentifier.end()) continue;
    const std::vector<const CatalogNote*>* targets = &found->second;
    std::vector<const CatalogNote*> owned;
    if (reference->ownerIdentifier) {
      std::copy_if(
          targets->begin(), targets->end(), std::back_inserter(owned),
          [&](const CatalogNote* n) { return n->ownerIdentifier == reference->ownerIdentifier; });
      if (owned.empty()) {
        std::vector<const CatalogNote*> ownerless;
        std::copy_if(targets->begin(), targets->end(), std::back_inserter(ownerless),
                     [](const CatalogNote* n) { return !n->ownerIdentifier; });
        markUnverified(ownerless, candidate.sourceRowID);
        continue;
      }
      targets = &owned;
    }
    if (targets->size() != 1) {
      markUnverified(*targets, candidate.sourceRowID);
      continue;
    }
    const auto* target = targets->front();
    const auto source = byKey.find(candidate.sourceRowID);
    const auto body = snapshots.find(candidate.sourceRowID);
    const bool proven = candidate.sourceIsNote && source != byKey.end() &&
                        body != snapshots.end() && body->second.metadata &&
                        (candidate.verification == Verification::bodyHyperlink ||
                         (candidate.attachmentIdentifier &&
                          body->second.metadata->embeddedObjectIdentifiers.contains(
                              *candidate.attachmentIdentifier)));
    if (!proven) {
      unverifiedByTarget[target->rowID].insert(candidate.sourceRowID);
      continue;
    }
    auto& match = matches[target->rowID][candidate.sourceRowID];
    ++match.count;
    match.source = source->second;
    match.isStale = staleSources.contains(candidate.sourceRowID);
  }

  output.generation.storeIdentifier = std::move(storeIdentifier);
  for (const auto& note : catalog) {
    BacklinksResult result;
    result.target = note.metadata;
    if (const auto found = matches.find(note.rowID); found != matches.end()) {
      for (const auto& [rowID, match] : found->second) {
        result.sources.push_back({rowID, match.source->ownerIdentifier, match.source->metadata,
                                  match.count, match.isStale});
      }
      std::stable_sort(result.sources.begin(), result.sources.end(),
                       [](const BacklinkSourceReference& a, const BacklinkSourceReference& b) {
                         return unicode::localizedCaseInsensitiveCompare(a.source.title,
                                                                         b.source.title) < 0;
                       });
    }
    std::int64_t unverified = static_cast<std::int64_t>(unverifiable.size());
    if (const auto found = unverifiedByTarget.find(note.rowID); found != unverifiedByTarget.end()) {
      for (const auto source : found->second) {
        if (!unverifiable.contains(source)) ++unverified;
      }
    }
    result.coverage =
        unverified > 0 ? BacklinksCoverage::partial(unverified) : BacklinksCoverage::complete();
    output.generation.resultsByPrimaryKey.emplace(note.rowID, std::move(result));
  }
  output.generation.sourceBodiesByRowID = std::move(snapshots);
  return output;
}

}  // namespace ondrel
