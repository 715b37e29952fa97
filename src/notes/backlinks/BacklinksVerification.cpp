// The verification of links (which candidates the source bodies confirm) and the reading of note
// link addresses.
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "notes/backlinks/BacklinksQuery.h"
#include "notes/internal/ParallelChunks.h"
#include "platform/PercentEncoding.h"
#include "platform/TextTrimming.h"
#include "platform/Unicode.h"

namespace ondrel {

namespace {

// An RFC 3986 reference, its parts percent-decoded. Only what the two link forms need; the parts
// are views of the text or of its reader's buffer.
struct LinkComponents {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> host;
  std::string_view path;
  bool hasQuery = false;
  std::vector<std::pair<std::string_view, std::optional<std::string_view>>> queryItems;
  bool hasFragment = false;
};

// A note reference as views of the link's parts.
struct ReferenceView {
  std::string_view identifier;
  std::optional<std::string_view> ownerIdentifier;
};

constexpr bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The unreserved and reserved characters, by byte: a table, since every character of every link
// is looked up.
constexpr std::array<bool, 256> kReferenceCharacters = [] {
  std::array<bool, 256> allowed{};
  for (int c = 0; c < 256; ++c) {
    allowed[static_cast<std::size_t>(c)] =
        isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c));
  }
  for (const char c : std::string_view("-._~:/?#[]@!$&'()*+,;="))
    allowed[static_cast<unsigned char>(c)] = true;
  return allowed;
}();

// Unreserved, reserved and well-formed percent escapes only.
bool hasOnlyReferenceCharacters(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return false;
      if (!isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
      continue;
    }
    if (!kReferenceCharacters[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

// Reads link addresses, each into views valid until its next read: a build reads all of its links
// with one reader, which then allocates only for a link with percent escapes.
class LinkReader {
 public:
  const LinkComponents* read(std::string_view text) {
    if (!hasOnlyReferenceCharacters(text)) return nullptr;
    // Decoded parts are never longer than the text: the buffer is never moved while in use.
    buffer_.clear();
    buffer_.reserve(text.size());
    auto& parts = parts_;
    parts.scheme.reset();
    parts.host.reset();
    parts.path = {};
    parts.hasQuery = false;
    parts.queryItems.clear();
    parts.hasFragment = false;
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
    if (const auto colon = rest.find(':'); colon != std::string_view::npos && colon > 0 &&
                                           isAlpha(rest[0]) && rest.find('/') > colon) {
      const auto scheme = rest.substr(0, colon);
      if (std::all_of(scheme.begin(), scheme.end(), [](char c) {
            return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
          })) {
        parts.scheme = scheme;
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
        if (!std::all_of(port.begin(), port.end(), isDigit)) return nullptr;
        authority = authority.substr(0, colon);
      }
      parts.host = decoded(authority);
      if (!parts.host) return nullptr;
    }
    const auto path = decoded(rest);
    if (!path) return nullptr;
    parts.path = *path;
    if (query) {
      parts.hasQuery = true;
      std::size_t start = 0;
      while (start <= query->size()) {
        const auto end = std::min(query->find('&', start), query->size());
        const auto item = query->substr(start, end - start);
        const auto equals = item.find('=');
        const auto name = decoded(item.substr(0, equals));
        if (!name) return nullptr;
        std::optional<std::string_view> value;
        if (equals != std::string_view::npos) {
          value = decoded(item.substr(equals + 1));
          if (!value) return nullptr;
        }
        parts.queryItems.emplace_back(*name, value);
        start = end + 1;
      }
    }
    return &parts;
  }

 private:
  // The part itself when it has no escape, else its decoded form in the buffer.
  std::optional<std::string_view> decoded(std::string_view part) {
    if (part.find('%') == std::string_view::npos) return part;
    const auto text = platform::percentDecoded(part);
    if (!text) return std::nullopt;
    const auto at = buffer_.size();
    buffer_ += *text;
    return std::string_view(buffer_).substr(at);
  }

  std::string buffer_;
  LinkComponents parts_;
};

// The second of the path's non-empty pieces when there are exactly two and the first is "note".
std::optional<std::string_view> notePathIdentifier(std::string_view path) {
  std::string_view pieces[2];
  std::size_t count = 0;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    if (end > start) {
      if (count == 2) return std::nullopt;
      pieces[count++] = path.substr(start, end - start);
    }
    start = end + 1;
  }
  if (count != 2 || pieces[0] != "note") return std::nullopt;
  return pieces[1];
}

bool isNotePathLink(const LinkComponents& link) {
  if (link.host && !link.host->empty()) return false;
  return notePathIdentifier(link.path).has_value();
}

bool isShowNoteLink(const LinkComponents& link) {
  return link.host && *link.host == "showNote" && link.path.empty();
}

std::optional<std::string_view> lenientIdentifier(const LinkComponents& link) {
  if (!link.scheme || *link.scheme != "applenotes" || link.hasFragment) return {};
  if (isNotePathLink(link)) return notePathIdentifier(link.path);
  if (isShowNoteLink(link) && link.hasQuery) {
    for (const auto& [name, value] : link.queryItems) {
      if (name != "identifier") continue;
      if (value && !value->empty()) return *value;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<ReferenceView> strictReference(const LinkComponents& parts,
                                             std::optional<std::string_view> identifier) {
  if (!identifier || !parts.hasQuery || parts.queryItems.size() != 1) return std::nullopt;
  const auto& [name, value] = parts.queryItems.front();
  if (isNotePathLink(parts)) {
    if (name != "ownerIdentifier" || !value || value->empty()) return std::nullopt;
    return ReferenceView{*identifier, *value};
  }
  if (isShowNoteLink(parts)) {
    if (name != "identifier" || value != identifier) return std::nullopt;
    return ReferenceView{*identifier, std::nullopt};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> BacklinksQuery::noteIdentifier(std::string_view link) {
  LinkReader reader;
  const auto* parts = reader.read(link);
  if (parts == nullptr) return std::nullopt;
  const auto identifier = lenientIdentifier(*parts);
  if (!identifier) return std::nullopt;
  return std::string(*identifier);
}

std::optional<BacklinksQuery::NoteReference> BacklinksQuery::noteReference(std::string_view link) {
  LinkReader reader;
  const auto* parts = reader.read(link);
  if (parts == nullptr) return std::nullopt;
  const auto reference = strictReference(*parts, lenientIdentifier(*parts));
  if (!reference) return std::nullopt;
  return NoteReference{std::string(reference->identifier),
                       reference->ownerIdentifier
                           ? std::optional<std::string>(*reference->ownerIdentifier)
                           : std::nullopt};
}

namespace {

using Snapshots = std::map<std::int64_t, BacklinksSourceBodySnapshot>;
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// Links (or notes whose body links are read) judged by one thread at a time.
constexpr std::size_t kLinksPerChunk = 4096;

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return platform::lowercasedASCII(x) == platform::lowercasedASCII(y);
         });
}

// The lower-cased form of an identifier: the text itself when it is already lower-case ASCII (a
// store's identifiers nearly always are one case or the other), else lower-cased into `buffer`.
std::string_view lowercasedInto(std::string_view text, std::string& buffer) {
  bool ascii = true;
  bool upper = false;
  for (const char c : text) {
    if ((c & 0x80) != 0) ascii = false;
    if (c >= 'A' && c <= 'Z') upper = true;
  }
  if (ascii && !upper) return text;
  if (ascii) {
    buffer.assign(text);
    for (char& c : buffer) c = platform::lowercasedASCII(c);
  } else {
    buffer = unicode::lowercased(text);
  }
  return buffer;
}

// The catalog by row and by lower-cased identifier, as positions in the catalog; its notes are
// each named once (the catalog query keeps the first row of a repeated key).
class CatalogIndex {
 public:
  explicit CatalogIndex(const std::vector<BacklinksQuery::CatalogNote>& catalog)
      : next_(catalog.size(), kNone) {
    byKey_.reserve(catalog.size());
    for (std::uint32_t i = 0; i < catalog.size(); ++i) byKey_.push_back({catalog[i].rowID, i});
    // Stable, so that a repeated key finds its first note.
    std::stable_sort(byKey_.begin(), byKey_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t capacity = 16;
    while (capacity < catalog.size() * 2) capacity *= 2;
    slots_.assign(capacity, Slot{});
    std::vector<std::uint32_t> last;
    std::string buffer;
    for (std::uint32_t i = 0; i < catalog.size(); ++i) {
      const std::string_view identifier = catalog[i].metadata->deeplinkIdentifier;
      std::string_view key = lowercasedInto(identifier, buffer);
      const auto hash = std::hash<std::string_view>{}(key);
      auto& slot = slots_[slotOf(key, hash)];
      if (slot.head == kNone) {
        if (key.data() != identifier.data()) key = lowered_.emplace_back(key);
        slot = {hash, key, i, static_cast<std::uint32_t>(last.size())};
        last.push_back(i);
      } else {
        next_[last[slot.group]] = i;
        last[slot.group] = i;
      }
    }
  }

  // The position of the note with that row, or kNone.
  std::uint32_t position(std::int64_t rowID) const {
    const auto found =
        std::lower_bound(byKey_.begin(), byKey_.end(), rowID,
                         [](const auto& entry, std::int64_t key) { return entry.first < key; });
    return found != byKey_.end() && found->first == rowID ? found->second : kNone;
  }
  const std::vector<std::pair<std::int64_t, std::uint32_t>>& byKey() const { return byKey_; }

  // The positions of the notes with that identifier, ignoring case, in catalog order.
  // `buffer` holds the lower-cased identifier when it must be made.
  void withIdentifier(std::string_view identifier, std::string& buffer,
                      std::vector<std::uint32_t>& positions) const {
    positions.clear();
    const auto key = lowercasedInto(identifier, buffer);
    const auto& slot = slots_[slotOf(key, std::hash<std::string_view>{}(key))];
    for (auto i = slot.head; i != kNone; i = next_[i]) positions.push_back(i);
  }

 private:
  // One identifier's notes: the identifier, lower-cased and in the slot itself (a lookup reads
  // the slot's line, then the text it compares), its first note, and the identifier's number.
  struct Slot {
    std::size_t hash = 0;
    std::string_view key;
    std::uint32_t head = kNone;
    std::uint32_t group = kNone;
  };

  // The identifier's slot, or the empty one where it would go. An open table of twice as many
  // slots as notes: a lookup reads one or two neighbouring slots, not a chain of nodes.
  std::size_t slotOf(std::string_view key, std::size_t hash) const {
    const auto mask = slots_.size() - 1;
    for (auto at = hash & mask;; at = (at + 1) & mask) {
      const auto& slot = slots_[at];
      if (slot.head == kNone || (slot.hash == hash && slot.key == key)) return at;
    }
  }

  std::vector<std::pair<std::int64_t, std::uint32_t>> byKey_;  // by row, then position
  std::deque<std::string> lowered_;  // the keys that are not the catalog's own text
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> next_;  // the next note with the same identifier
};

// What the candidates proved: each a confirmed link from a source note to a target, or a target
// that a source may link to unconfirmed; both by the target's catalog position.
struct Findings {
  struct Link {
    std::uint32_t target;
    std::int64_t sourceRowID;
    std::uint32_t source;
    bool operator<(const Link& other) const {
      return std::tie(target, sourceRowID) < std::tie(other.target, other.sourceRowID);
    }
  };
  std::vector<Link> proven;
  std::vector<std::pair<std::uint32_t, std::int64_t>> unverified;
  std::unordered_set<std::int64_t> unverifiable;  // sources whose links cannot be read
};

// The per-source facts a candidate is judged by, by catalog position.
struct SourceFacts {
  std::vector<const BacklinksSourceBodySnapshot*> body;
  std::vector<char> isStale;
};

class Judge {
 public:
  Judge(const std::vector<BacklinksQuery::CatalogNote>& catalog, const CatalogIndex& index,
        const SourceFacts& sources, Findings& findings)
      : catalog_(catalog), index_(index), sources_(sources), findings_(findings) {}

  // One candidate link, from its source row (`source`, its catalog position or kNone) to the
  // note its address names: an attachment's (the identifier the source body must embed, if it
  // has one) or, without `attachment`, a link in the source body's text.
  void judge(std::int64_t sourceRowID, std::uint32_t source, bool sourceIsNote,
             const std::optional<std::string>* attachment, const LinkComponents* parts) {
    const auto identifier = parts ? lenientIdentifier(*parts) : std::nullopt;
    const auto reference = parts ? strictReference(*parts, identifier) : std::nullopt;
    if (!reference) {
      if (!identifier) {
        findings_.unverifiable.insert(sourceRowID);
      } else {
        index_.withIdentifier(*identifier, buffer_, targets_);
        markUnverified(targets_, sourceRowID);
      }
      return;
    }
    index_.withIdentifier(reference->identifier, buffer_, targets_);
    if (targets_.empty()) return;
    if (reference->ownerIdentifier) {
      owned_.clear();
      for (const auto i : targets_) {
        if (catalog_[i].ownerIdentifier == reference->ownerIdentifier) owned_.push_back(i);
      }
      if (owned_.empty()) {
        for (const auto i : targets_) {
          if (!catalog_[i].ownerIdentifier) findings_.unverified.push_back({i, sourceRowID});
        }
        return;
      }
      targets_.swap(owned_);
    }
    if (targets_.size() != 1) {
      markUnverified(targets_, sourceRowID);
      return;
    }
    const auto target = targets_.front();
    const auto* body = source != kNone ? sources_.body[source] : nullptr;
    const bool proven =
        sourceIsNote && body != nullptr && body->metadata &&
        (attachment == nullptr ||
         (*attachment && body->metadata->embeddedObjectIdentifiers.contains(**attachment)));
    if (!proven) {
      findings_.unverified.push_back({target, sourceRowID});
      return;
    }
    findings_.proven.push_back({target, sourceRowID, source});
  }

 private:
  void markUnverified(const std::vector<std::uint32_t>& targets, std::int64_t sourceRowID) {
    for (const auto i : targets) findings_.unverified.push_back({i, sourceRowID});
  }

  const std::vector<BacklinksQuery::CatalogNote>& catalog_;
  const CatalogIndex& index_;
  const SourceFacts& sources_;
  Findings& findings_;
  std::string buffer_;
  std::vector<std::uint32_t> targets_;
  std::vector<std::uint32_t> owned_;
};

// Every source's body facts by catalog position: both the catalog's keys and the snapshots are in
// row order, so one walk pairs them.
SourceFacts sourceFacts(const CatalogIndex& index, std::size_t notes, const Snapshots& snapshots,
                        const std::unordered_set<std::int64_t>& staleSources) {
  SourceFacts facts{std::vector<const BacklinksSourceBodySnapshot*>(notes, nullptr),
                    std::vector<char>(notes, 0)};
  auto snapshot = snapshots.begin();
  for (const auto& [rowID, position] : index.byKey()) {
    while (snapshot != snapshots.end() && snapshot->first < rowID) ++snapshot;
    if (snapshot != snapshots.end() && snapshot->first == rowID && !facts.body[position]) {
      facts.body[position] = &snapshot->second;
    }
  }
  for (const auto rowID : staleSources) {
    if (const auto position = index.position(rowID); position != kNone) facts.isStale[position] = 1;
  }
  return facts;
}

// The catalog's results from the findings, each note's sources by title. The map's entries are
// made first, in key order; their sources are then filled in chunks on several threads, each
// entry by one thread.
void assembleResults(std::vector<BacklinksQuery::CatalogNote>& catalog, const SourceFacts& sources,
                     Findings& findings, std::map<std::int64_t, BacklinksResult>& results) {
  std::sort(findings.proven.begin(), findings.proven.end());
  std::sort(findings.unverified.begin(), findings.unverified.end());
  findings.unverified.erase(std::unique(findings.unverified.begin(), findings.unverified.end()),
                            findings.unverified.end());
  // Each note's entry and where its links and unverified sources begin.
  struct Placed {
    BacklinksResult* result = nullptr;
    std::uint32_t links = 0;
    std::uint32_t unverified = 0;
  };
  std::vector<Placed> placed(catalog.size() + 1);
  {
    std::size_t link = 0;
    std::size_t unverified = 0;
    for (std::uint32_t i = 0; i <= catalog.size(); ++i) {
      while (link < findings.proven.size() && findings.proven[link].target < i) ++link;
      while (unverified < findings.unverified.size() && findings.unverified[unverified].first < i)
        ++unverified;
      placed[i].links = static_cast<std::uint32_t>(link);
      placed[i].unverified = static_cast<std::uint32_t>(unverified);
      if (i == catalog.size()) break;
      const auto before = results.size();
      const auto at = results.emplace_hint(results.end(), catalog[i].rowID, BacklinksResult{});
      if (results.size() != before) placed[i].result = &at->second;
    }
  }
  const auto unverifiable = static_cast<std::int64_t>(findings.unverifiable.size());
  const std::size_t chunks = (catalog.size() + kLinksPerChunk - 1) / kLinksPerChunk;
  notes::internal::forEachChunk(chunks, [&](std::size_t chunk) {
    const auto end = std::min<std::size_t>(catalog.size(), (chunk + 1) * kLinksPerChunk);
    for (auto i = chunk * kLinksPerChunk; i < end; ++i) {
      if (placed[i].result == nullptr) continue;
      auto& result = *placed[i].result;
      const auto last = findings.proven.begin() + placed[i + 1].links;
      auto link = findings.proven.begin() + placed[i].links;
      if (link != last) result.sources.reserve(static_cast<std::size_t>(last - link));
      while (link != last) {
        const auto first = link;
        while (link != last && link->sourceRowID == first->sourceRowID) ++link;
        const auto& source = catalog[first->source];
        result.sources.push_back({first->sourceRowID, source.ownerIdentifier,
                                  SharedBacklinkNoteMetadata(source.metadata),
                                  static_cast<int>(link - first),
                                  sources.isStale[first->source] != 0});
      }
      if (result.sources.size() > 1) {
        std::stable_sort(result.sources.begin(), result.sources.end(),
                         [](const BacklinkSourceReference& a, const BacklinkSourceReference& b) {
                           return unicode::localizedCaseInsensitiveCompare(a.source->title,
                                                                           b.source->title) < 0;
                         });
      }
      std::int64_t count = unverifiable;
      for (auto u = placed[i].unverified; u < placed[i + 1].unverified; ++u) {
        if (!findings.unverifiable.contains(findings.unverified[u].second)) ++count;
      }
      result.coverage =
          count > 0 ? BacklinksCoverage::partial(count) : BacklinksCoverage::complete();
    }
  });
  // Every link holds its source's names by now: a target's own are copied from a note that is a
  // source, and taken over from one that is not.
  for (std::uint32_t i = 0; i < catalog.size(); ++i) {
    if (placed[i].result == nullptr) continue;
    auto& names = catalog[i].metadata;
    if (names.use_count() == 1) {
      placed[i].result->target = std::move(*names);
    } else {
      placed[i].result->target = *names;
    }
  }
}

}  // namespace

BacklinksQuery::BuildOutput BacklinksQuery::verifyCandidates(std::string storeIdentifier,
                                                             std::vector<CatalogNote> catalog,
                                                             std::vector<Candidate> candidates,
                                                             Bodies bodies,
                                                             const Snapshots& previousBodies) {
  CatalogIndex index(catalog);
  BuildOutput output;
  output.reusedBodyCount = bodies.reusedBodyCount;
  output.parsedBodyCount = bodies.parsedBodyCount;
  auto& snapshots = bodies.snapshots;
  Findings findings;
  findings.unverifiable.insert(bodies.notesWithoutBody.begin(), bodies.notesWithoutBody.end());
  std::unordered_set<std::int64_t> staleSources;
  for (const auto rowID : bodies.notesWithoutBody) {
    const auto kept = previousBodies.find(rowID);
    if (index.position(rowID) == kNone || kept == previousBodies.end() || !kept->second.metadata)
      continue;
    snapshots.emplace(rowID, kept->second);
    staleSources.insert(rowID);
    ++output.retainedUnavailableBodyCount;
  }
  const auto sources = sourceFacts(index, catalog.size(), snapshots, staleSources);
  // The stored links and the links in the bodies' text, judged in chunks on several threads,
  // each chunk into findings of its own.
  const auto& byKey = index.byKey();
  const std::size_t candidateChunks = (candidates.size() + kLinksPerChunk - 1) / kLinksPerChunk;
  const std::size_t bodyChunks = (byKey.size() + kLinksPerChunk - 1) / kLinksPerChunk;
  std::vector<Findings> found(candidateChunks + bodyChunks);
  std::vector<std::int64_t> bodyLinks(bodyChunks, 0);
  notes::internal::forEachChunk(found.size(), [&](std::size_t chunk) {
    Judge judge(catalog, index, sources, found[chunk]);
    LinkReader links;
    if (chunk < candidateChunks) {
      const auto end = std::min(candidates.size(), (chunk + 1) * kLinksPerChunk);
      for (auto i = chunk * kLinksPerChunk; i < end; ++i) {
        const auto& candidate = candidates[i];
        if (candidate.sourceIsDeleted) continue;
        const bool byAttachment = candidate.verification == Candidate::Verification::attachment;
        judge.judge(candidate.sourceRowID, index.position(candidate.sourceRowID),
                    candidate.sourceIsNote,
                    byAttachment ? &candidate.attachmentIdentifier : nullptr,
                    links.read(candidate.targetToken));
      }
      return;
    }
    const auto part = chunk - candidateChunks;
    const auto end = std::min(byKey.size(), (part + 1) * kLinksPerChunk);
    for (auto i = part * kLinksPerChunk; i < end; ++i) {
      const auto [rowID, position] = byKey[i];
      const auto* body = sources.body[position];
      if (body == nullptr) continue;
      if (!body->metadata) {
        found[chunk].unverifiable.insert(rowID);
        continue;
      }
      for (const auto& link : body->metadata->hyperlinks) {
        const auto* parts = links.read(link);
        if (!parts || !parts->scheme || !equalsIgnoringASCIICase(*parts->scheme, "applenotes"))
          continue;
        ++bodyLinks[part];
        judge.judge(rowID, position, true, nullptr, parts);
      }
    }
  });
  auto candidateCount = static_cast<std::int64_t>(candidates.size());
  for (const auto count : bodyLinks) candidateCount += count;
  for (auto& part : found) {
    findings.proven.insert(findings.proven.end(), part.proven.begin(), part.proven.end());
    findings.unverified.insert(findings.unverified.end(), part.unverified.begin(),
                               part.unverified.end());
    findings.unverifiable.insert(part.unverifiable.begin(), part.unverifiable.end());
  }
  output.candidateCount = candidateCount;
  output.generation.storeIdentifier = std::move(storeIdentifier);
  assembleResults(catalog, sources, findings, output.generation.resultsByPrimaryKey);
  output.generation.sourceBodiesByRowID = std::move(snapshots);
  return output;
}

}  // namespace ondrel
