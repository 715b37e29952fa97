#include "chat/ChatSessionStore.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <limits>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "ai/core/wire/JSONValue.h"
#include "chat/ChatSessionJSON.h"
#include "chat/ChatSessionSummaries.h"
#include "platform/Files.h"
#include "platform/Heap.h"
#include "platform/Logger.h"
#include "platform/async/UsableCores.h"

namespace ondrel {

namespace fs = std::filesystem;

namespace {

const platform::Logger& storeLogger() {
  static const platform::Logger instance("ChatSessionStore");
  return instance;
}

std::string timestamp(platform::WallTime time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

// "chat-sessions-<what>-<stamp>.json" beside the file, never one that exists.
fs::path asidePath(const fs::path& file, std::string_view what, platform::WallTime time) {
  const std::string base = file.stem().string() + "-" + std::string(what) + "-" + timestamp(time);
  fs::path candidate = file.parent_path() / (base + file.extension().string());
  std::error_code error;
  for (int n = 2; fs::exists(candidate, error); ++n) {
    candidate = file.parent_path() / (base + "-" + std::to_string(n) + file.extension().string());
  }
  return candidate;
}

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Moves `at` from a string's opening quote to its closing one: the first quote after it that an
// even number of backslashes goes before. False when the text ends first.
bool closingQuote(std::string_view text, std::size_t& at) {
  for (std::size_t from = at + 1;;) {
    const void* found = std::memchr(text.data() + from, '"', text.size() - from);
    if (found == nullptr) return false;
    const auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    std::size_t backslashes = 0;
    while (text[quote - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) {
      at = quote;
      return true;
    }
    from = quote + 1;
  }
}

// The text of each element of a top-level JSON array, found by its brackets and strings only, so
// that each session can be parsed (and fail) on its own; none when the text is no array.
std::optional<std::vector<std::string_view>> arrayElements(std::string_view text) {
  std::size_t at = 0;
  const auto skipSpace = [&] {
    while (at < text.size() && isJSONSpace(text[at])) ++at;
  };
  skipSpace();
  if (at == text.size() || text[at] != '[') return std::nullopt;
  ++at;
  std::vector<std::string_view> elements;
  skipSpace();
  if (at < text.size() && text[at] == ']') {
    ++at;
    skipSpace();
    if (at != text.size()) return std::nullopt;
    return elements;
  }
  while (true) {
    skipSpace();
    const std::size_t start = at;
    int depth = 0;
    for (; at < text.size(); ++at) {
      const char c = text[at];
      if (c == '"') {
        // A string is mostly plain text: its end is looked for with memchr, not byte by byte.
        if (!closingQuote(text, at)) return std::nullopt;
      } else if (c == '{' || c == '[')
        ++depth;
      else if (c == '}' || c == ']') {
        if (depth == 0) break;
        --depth;
      } else if (c == ',' && depth == 0)
        break;
    }
    if (at >= text.size() || depth != 0) return std::nullopt;
    std::size_t end = at;
    while (end > start && isJSONSpace(text[end - 1])) --end;
    if (end == start) return std::nullopt;
    elements.push_back(text.substr(start, end - start));
    if (text[at] == ',') {
      ++at;
      continue;
    }
    if (text[at] != ']') return std::nullopt;
    ++at;
    skipSpace();
    if (at != text.size()) return std::nullopt;
    return elements;
  }
}

// The session as saves write it, held for as long as the store lives: without the slack that
// building the text left.
std::string encodedRecord(const ChatSession& session) {
  std::string record = encodedChatSession(session).serialized();
  record.shrink_to_fit();
  return record;
}

using Decoded = std::expected<ChatSession, ChatMessageDecodingError>;

Decoded decodeElement(std::string_view element, const ChatSessionStore::Now& now) {
  auto value = parseJSON(element);
  if (!value) return std::unexpected(ChatMessageDecodingError{value.error().message});
  return decodeChatSession(*value, now);
}

// `work(index)` for every index below `count`, on a few threads when there are many: start-up
// waits for a large history.
template <typename Result, typename Work>
std::vector<Result> onFewThreads(std::size_t count, const Work& work) {
  std::vector<Result> results(count);
  std::atomic<std::size_t> next{0};
  const auto take = [&] {
    for (std::size_t index = next++; index < count; index = next++) results[index] = work(index);
  };
  const std::size_t threads =
      count < 64 ? 1 : std::clamp<std::size_t>(platform::usableCoreCount(), 1, 4);
  std::vector<std::jthread> helpers;
  for (std::size_t n = 1; n < threads; ++n) helpers.emplace_back(take);
  take();
  return results;
}

// Parses and decodes every element.
std::vector<Decoded> decodeElements(const std::vector<std::string_view>& elements,
                                    const ChatSessionStore::Now& now) {
  return onFewThreads<Decoded>(
      elements.size(), [&](std::size_t index) { return decodeElement(elements[index], now); });
}

// The session's messages are set aside while the rest is copied, and put back: they are not copied
// only to be dropped.
std::shared_ptr<const ChatSessionStore::Summary> summaryOf(ChatSession& session,
                                                           std::string displayTitle,
                                                           platform::WallTime lastActivityDate) {
  auto summary = std::make_shared<ChatSessionStore::Summary>();
  summary->displayTitle = std::move(displayTitle);
  summary->lastActivityDate = lastActivityDate;
  ChatMessageList messages = std::move(session.messages);
  session.messages.clear();
  summary->header = session;
  session.messages = std::move(messages);
  return summary;
}

std::shared_ptr<const ChatSessionStore::Summary> summaryOf(ChatSession& session) {
  return summaryOf(session, session.displayTitle(), session.lastActivityDate());
}

// The summary of `session` as saved with its first `count` messages only.
std::shared_ptr<const ChatSessionStore::Summary> summaryOf(ChatSession& session,
                                                           std::size_t count) {
  const auto& messages = session.messages;
  if (count >= messages.size()) return summaryOf(session);
  const auto end = messages.begin() + static_cast<std::ptrdiff_t>(count);
  // The title reads the first user message only.
  ChatSession titled;
  titled.generatedTitle = session.generatedTitle;
  auto firstUser = std::find_if(messages.begin(), end, [](const ChatMessage& message) {
    return message.role == ChatMessage::Role::user;
  });
  if (firstUser != end) titled.messages.push_back(*firstUser);
  platform::WallTime latest = session.createdAt;
  if (count > 0)
    latest =
        std::max_element(messages.begin(), end, [](const ChatMessage& a, const ChatMessage& b) {
          return a.createdAt < b.createdAt;
        })->createdAt;
  return summaryOf(session, titled.displayTitle(), latest);
}

// A session read at start-up, reduced on the thread that decoded it to what its summary needs:
// its messages are dropped there, so a long history's messages are never all in memory at once.
// The summary itself is made on the main thread, which looks through the summaries at every save:
// made there, they lie together in memory.
struct LoadedSession {
  std::optional<ChatMessageDecodingError> error;
  ChatSession header;  // `messages` left empty
  std::string displayTitle;
  platform::WallTime lastActivityDate{};
  // What `now` gave while the session was decoded (the defaults of missing dates), in order: the
  // record is decoded again with the same to find whether it is in the current form.
  std::vector<platform::WallTime> nowGave;
};

std::vector<LoadedSession> loadSessions(const std::vector<std::string_view>& elements,
                                        const ChatSessionStore::Now& now) {
  return onFewThreads<LoadedSession>(elements.size(), [&](std::size_t index) {
    LoadedSession result;
    Decoded decoded = decodeElement(elements[index], [&] {
      result.nowGave.push_back(now());
      return result.nowGave.back();
    });
    if (!decoded) {
      result.error = std::move(decoded.error());
      return result;
    }
    result.displayTitle = decoded->displayTitle();
    result.lastActivityDate = decoded->lastActivityDate();
    decoded->messages = ChatMessageList();
    result.header = std::move(*decoded);
    return result;
  });
}

// The summary of a session read at start-up; its header keeps its identifier.
std::shared_ptr<const ChatSessionStore::Summary> summaryOf(LoadedSession& loaded) {
  auto summary = std::make_shared<ChatSessionStore::Summary>();
  summary->header = loaded.header;
  summary->displayTitle = std::move(loaded.displayTitle);
  summary->lastActivityDate = loaded.lastActivityDate;
  return summary;
}

template <typename Entries>
void sortByLastActivity(Entries& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a->lastActivityDate > b->lastActivityDate;
  });
}

// `now` as it went while a session was first decoded, then as it goes.
ChatSessionStore::Now replaying(std::vector<platform::WallTime> gave,
                                const ChatSessionStore::Now& now) {
  return [gave = std::move(gave), next = std::size_t{0}, now]() mutable {
    return next < gave.size() ? gave[next++] : now();
  };
}

struct ReadResult {
  std::optional<std::string> data;  // none: no file
  std::optional<platform::OpenFile> file;
  std::optional<platform::FileError> error;
  // Each session read, with where its record lies in `data`.
  struct Loaded {
    std::string id;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::vector<platform::WallTime> nowGave;
  };
  std::vector<Loaded> loaded;
  // The summaries file, when it describes the history file as it is: then the history itself is
  // not read.
  struct Summaries {
    platform::OpenFile file;
    std::unique_ptr<std::string> text;
    std::vector<std::string_view> elements;  // of the sessions, in `text`
    std::vector<std::uint64_t> lengths;      // of the records
  };
  std::optional<Summaries> summaries;
};

std::optional<ReadResult::Summaries> readSummaries(const fs::path& history,
                                                   const platform::OpenFile& file) {
  auto opened = platform::Files::open(chatSessionSummariesPath(history));
  if (!opened) return std::nullopt;
  auto text = opened->readAll();
  if (!text) return std::nullopt;
  ReadResult::Summaries summaries{
      std::move(*opened), std::make_unique<std::string>(std::move(*text)), {}, {}};
  auto elements = arrayElements(*summaries.text);
  if (!elements || elements->empty()) return std::nullopt;
  auto head = decodeChatSessionSummariesHead(elements->front());
  if (!head || head->history != file.identity() || head->lengths.size() != elements->size() - 1)
    return std::nullopt;
  // The records lie one after another, separated by commas, in the array.
  std::uint64_t end = 1;
  for (std::uint64_t length : head->lengths) end += length + 1;
  if (head->lengths.empty() || end != file.size()) return std::nullopt;
  summaries.elements.assign(elements->begin() + 1, elements->end());
  summaries.lengths = std::move(head->lengths);
  return summaries;
}

// The history file as the store reads it at start-up: by its summaries when they describe it
// (`bySummaries`), else whole.
ReadResult readHistory(const fs::path& path, bool bySummaries) {
  ReadResult result;
  std::error_code error;
  // A save cut short by a crash leaves its temporary file; the history itself is whole.
  platform::Files::removeLeftoverTemporaryFiles(path);
  platform::Files::removeLeftoverTemporaryFiles(chatSessionSummariesPath(path));
  if (!fs::exists(fs::symlink_status(path, error))) return result;
  auto file = platform::Files::open(path);
  if (!file) {
    result.error = file.error();
    return result;
  }
  if (bySummaries) result.summaries = readSummaries(path, *file);
  if (result.summaries) {
    result.file = std::move(*file);
    return result;
  }
  auto content = file->readAll();
  if (content) {
    result.data = std::move(*content);
    result.file = std::move(*file);
  } else {
    result.error = content.error();
  }
  return result;
}

}  // namespace

// A written session costs its place in the file, not its text: the file stays open, so what was
// written is still there to read when the path has been replaced since, and a record is read back
// when a session is opened or the file is written again.
struct ChatSessionStore::Records {
  struct InFile {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };
  // In memory until a save has written it.
  using Record = std::variant<std::string, InFile>;
  std::unordered_map<std::string, Record> byID;
  // The file the `InFile` records lie in.
  std::optional<platform::OpenFile> file;
  // Where each message of the record this store encoded last lies in the record's text, with the
  // message's revision: the next save of that session (the open chat) takes the messages that
  // kept theirs from there. Only the last: a session read back has new revisions, so no other
  // session's pieces could be taken again. A long chat keeps one a message: 16 bytes, so a
  // record past 4 GiB keeps none (its next save encodes every message).
  struct Piece {
    std::uint64_t revision = 0;
    std::uint32_t offset = 0, length = 0;
  };
  std::string piecesOf;
  std::vector<Piece> pieces;
  // Each session's element of the summaries file (ChatSessionSummaries.h), in memory or in
  // `summariesFile`, written after the history. A session without one leaves the summaries out.
  std::unordered_map<std::string, Record> summaryByID;
  std::optional<platform::OpenFile> summariesFile;

  // Something wrote into the file itself: the offsets no longer hold, so each session still
  // there is taken as it now reads, and one no longer there is reported lost.
  void checkFile() {
    if (!file || file->unchanged()) return;
    storeLogger().error("The chat history file was changed by another program; reading it again");
    pieces.clear();  // the records are taken as the file now reads
    summaryByID.clear();
    summariesFile.reset();
    std::unordered_map<std::string, std::string> found;
    if (auto content = file->readAll(); content) {
      for (std::string_view element :
           arrayElements(*content).value_or(std::vector<std::string_view>{})) {
        auto value = parseJSON(element);
        const JSONValue* id = value ? value->member("id") : nullptr;
        if (id && id->isString()) found.insert_or_assign(*id->asString(), std::string(element));
      }
    }
    for (auto entry = byID.begin(); entry != byID.end();) {
      if (!std::holds_alternative<InFile>(entry->second)) {
        ++entry;
        continue;
      }
      if (auto text = found.find(entry->first); text != found.end()) {
        entry->second = std::move(text->second);
        ++entry;
      } else {
        storeLogger().error("A chat session is missing from the changed history file",
                            {platform::Logger::priv(entry->first)});
        entry = byID.erase(entry);
      }
    }
    file.reset();
  }

  bool anyInFile() const {
    return std::any_of(byID.begin(), byID.end(), [](const auto& entry) {
      return std::holds_alternative<InFile>(entry.second);
    });
  }

  // The record's text where it lies: in memory, or in `content`, the whole file as
  // `contentForRecords` read it.
  static std::optional<std::string_view> textIn(const Record& record,
                                                const std::optional<std::string>& content) {
    if (const auto* inMemory = std::get_if<std::string>(&record)) return *inMemory;
    if (!content) return std::nullopt;
    const auto& place = std::get<InFile>(record);
    return std::string_view(*content).substr(place.offset, place.length);
  }

  // One record's text, read from the file on its own when it lies there.
  std::optional<std::string> text(const std::string& id) const {
    auto record = byID.find(id);
    if (record == byID.end()) return std::nullopt;
    if (const auto* inMemory = std::get_if<std::string>(&record->second)) return *inMemory;
    const auto& place = std::get<InFile>(record->second);
    auto read = file->read(place.offset, place.length);
    if (!read) {
      storeLogger().error("Cannot read a chat session back:",
                          {platform::Logger::pub(read.error().message)});
      return std::nullopt;
    }
    return std::move(*read);
  }

  // A record, or the whole file, as pieces: text, and ranges of `file` copied from it when written,
  // so that a save needs no buffer of what it did not change. Ranges that follow each other are
  // joined, also across a comma: one byte between two ranges of the file is the comma between two
  // records, or two messages of one record (neither ends just before the other begins otherwise).
  struct Pieced {
    std::vector<std::variant<std::string, InFile>> parts;
    std::uint64_t size = 0;

    void append(std::string_view text) {
      if (text.empty()) return;
      if (parts.empty() || !std::holds_alternative<std::string>(parts.back()))
        parts.emplace_back(std::string());
      std::get<std::string>(parts.back()) += text;
      size += text.size();
    }
    void append(InFile range) {
      size += range.length;
      if (auto* last = parts.empty() ? nullptr : std::get_if<InFile>(&parts.back());
          last && last->offset + last->length == range.offset) {
        last->length += range.length;
        return;
      }
      if (parts.size() >= 2) {
        const auto* comma = std::get_if<std::string>(&parts.back());
        auto* before = std::get_if<InFile>(&parts[parts.size() - 2]);
        if (comma && *comma == "," && before &&
            before->offset + before->length + 1 == range.offset) {
          before->length += 1 + range.length;
          parts.pop_back();
          return;
        }
      }
      parts.emplace_back(range);
    }
    void append(const Pieced& other) {
      for (const auto& part : other.parts) {
        if (const auto* text = std::get_if<std::string>(&part))
          append(std::string_view(*text));
        else
          append(std::get<InFile>(part));
      }
    }
    bool writeTo(platform::FileWriter& out, const std::optional<platform::OpenFile>& from) const {
      for (const auto& part : parts) {
        if (const auto* text = std::get_if<std::string>(&part)) {
          if (!out.write(*text)) return false;
        } else if (const auto& range = std::get<InFile>(part);
                   !from || !out.copy(*from, range.offset, range.length)) {
          return false;
        }
      }
      return true;
    }
  };

  // The record of `session` as saves write it: the messages whose revision its last record holds
  // are taken from that record (`previous`, in memory or in the file), the others encoded.
  Pieced encode(const ChatSession& session, const Record* previous) {
    std::vector<Piece> last;
    if (previous && piecesOf == session.id) last = std::move(pieces);
    const std::string* previousText = previous ? std::get_if<std::string>(previous) : nullptr;
    const InFile* previousPlace = previous ? std::get_if<InFile>(previous) : nullptr;
    const std::uint64_t previousLength = previousText    ? previousText->size()
                                         : previousPlace ? previousPlace->length
                                                         : 0;
    // Messages mostly keep their place; those that moved are looked up by revision.
    std::unordered_map<std::uint64_t, std::size_t> byRevision;
    auto reusable = [&](std::size_t place, std::uint64_t revision) -> const Piece* {
      const Piece* piece = nullptr;
      if (place < last.size() && last[place].revision == revision) {
        piece = &last[place];
      } else {
        if (byRevision.empty())
          for (std::size_t i = 0; i < last.size(); ++i) byRevision.emplace(last[i].revision, i);
        if (auto found = byRevision.find(revision); found != byRevision.end())
          piece = &last[found->second];
      }
      return piece && std::uint64_t{piece->offset} + piece->length <= previousLength ? piece
                                                                                     : nullptr;
    };
    std::vector<Piece> placed;
    placed.reserve(session.messages.size());
    Pieced record;
    std::string encoded;
    writeChatSession(
        session, [&](std::string_view text) { record.append(text); },
        [&](std::size_t index) {
          const std::uint64_t offset = record.size;
          if (const Piece* piece = reusable(placed.size(), session.messages.revision(index))) {
            if (previousText)
              record.append(std::string_view(*previousText).substr(piece->offset, piece->length));
            else
              record.append(InFile{previousPlace->offset + piece->offset, piece->length});
          } else {
            encoded = encodedChatMessage(session.messages[index]).serialized();
            record.append(std::string_view(encoded));
          }
          placed.push_back({session.messages.revision(index), static_cast<std::uint32_t>(offset),
                            static_cast<std::uint32_t>(record.size - offset)});
        });
    if (record.size > std::numeric_limits<std::uint32_t>::max()) placed = {};
    piecesOf = session.id;
    pieces = std::move(placed);
    return record;
  }

  // The history file and its summaries as a start read them (`read.summaries`), the records and
  // the summaries being those of the sessions `ids`, in order.
  void takeSummaries(ReadResult& read, const std::vector<std::string>& ids) {
    auto& summaries = *read.summaries;
    const char* text = summaries.text->data();
    std::uint64_t offset = 1;
    for (std::size_t index = 0; index < ids.size(); ++index) {
      const std::uint64_t length = summaries.lengths[index];
      byID.insert_or_assign(ids[index], InFile{offset, length});
      offset += length + 1;
      const std::string_view element = summaries.elements[index];
      summaryByID.insert_or_assign(
          ids[index], InFile{static_cast<std::uint64_t>(element.data() - text), element.size()});
    }
    file = std::move(read.file);
    summariesFile = std::move(summaries.file);
  }

  // A record just written, in the order of the file.
  struct Placed {
    const std::string* id;
    InFile place;
  };
  // Writes the summaries of the history file just written (`file`, its records `placed`); removes
  // them when a session has none (they would describe another file).
  void saveSummaries(const fs::path& history, const std::vector<Placed>& placed) {
    const fs::path path = chatSessionSummariesPath(history);
    ChatSessionSummariesHead head{file->identity(), {}};
    head.lengths.reserve(placed.size());
    for (const auto& record : placed) head.lengths.push_back(record.place.length);
    Pieced bytes;
    bytes.append("[");
    bytes.append(encodedChatSessionSummariesHead(head));
    std::vector<std::pair<Record*, InFile>> places;
    places.reserve(placed.size());
    for (const auto& record : placed) {
      auto summary = summaryByID.find(*record.id);
      if (summary == summaryByID.end()) {
        std::error_code ignored;
        fs::remove(path, ignored);
        summariesFile.reset();
        return;
      }
      bytes.append(",");
      const std::uint64_t offset = bytes.size;
      if (const auto* text = std::get_if<std::string>(&summary->second))
        bytes.append(std::string_view(*text));
      else
        bytes.append(std::get<InFile>(summary->second));
      places.emplace_back(&summary->second, InFile{offset, bytes.size - offset});
    }
    bytes.append("]");
    // Not flushed: summaries a crash leaves empty or cut short are not read (the history is).
    auto written = platform::Files::atomicReplaceKeepingOpen(
        path, [&](platform::FileWriter& out) { return bytes.writeTo(out, summariesFile); }, 0600,
        platform::Files::Durability::unflushed);
    if (!written) return;  // they describe the history before: not used
    for (const auto& [summary, place] : places) *summary = place;
    summariesFile = std::move(*written);
  }

  // The whole file when records lie in it, read once for many records.
  std::expected<std::optional<std::string>, platform::FileError> contentForRecords() {
    checkFile();
    if (!anyInFile()) return std::optional<std::string>();
    auto content = file->readAll();
    if (!content) return std::unexpected(content.error());
    return std::optional<std::string>(std::move(*content));
  }
};

const std::shared_ptr<platform::SerialExecutor>& ChatSessionStore::ioQueue() {
  static const auto queue =
      std::make_shared<platform::SerialExecutor>("com.ondrel.ChatSessionStore.io");
  return queue;
}

void ChatSessionStore::drainIOQueue() {
  ioQueue()->sync([] {});
}

ChatSessionStore::ChatSessionStore(std::optional<fs::path> storageURL, Now now)
    : storageURL_(storageURL ? std::move(*storageURL)
                             : platform::Files::applicationSupportDirectory() / "Ondrel" /
                                   "chat-sessions.json"),
      now_(now ? std::move(now) : Now([] { return std::chrono::system_clock::now(); })),
      records_(std::make_shared<Records>()) {
  load();
}

ChatSessionStore::~ChatSessionStore() { drainIOQueue(); }

void ChatSessionStore::load() {
  const fs::path path = storageURL_;
  ReadResult read = ioQueue()->sync([&path] { return readHistory(path, true); });
  if (read.summaries) {
    std::vector<LoadedSession> loaded = loadSessions(read.summaries->elements, now_);
    if (std::none_of(loaded.begin(), loaded.end(), [](const auto& one) { return one.error; })) {
      auto ids = std::make_shared<std::vector<std::string>>();
      ids->reserve(loaded.size());
      sessions_.reserve(loaded.size());
      for (auto& session : loaded) {
        ids->push_back(session.header.id);
        sessions_.push_back(summaryOf(session));
      }
      ioQueue()->post([records = records_, read = std::make_shared<ReadResult>(std::move(read)),
                       ids] { records->takeSummaries(*read, *ids); });
      loadReport_.loadedCount = sessions_.size();
      sortByLastActivity(sessions_);
      return;
    }
    // A summary that cannot be read: the history is read as without them.
    read = ioQueue()->sync([&path] { return readHistory(path, false); });
  }
  if (!read.data && !read.error) return;

  std::string failure;
  std::optional<std::vector<std::string_view>> elements;
  if (read.error) {
    failure = read.error->message;
  } else if (!(elements = arrayElements(*read.data))) {
    auto document = parseJSON(*read.data);
    failure = document ? "The file holds no array" : document.error().message;
  }

  if (!elements) {
    // Nothing can be read: keep the file under another name so no save overwrites it.
    const fs::path aside = asidePath(path, "unreadable", now_());
    const bool moved = ioQueue()->sync([&] {
      std::error_code error;
      fs::rename(path, aside, error);
      return !error;
    });
    loadReport_.startedEmptyAfterDamage = true;
    storeLogger().error("Failed to load chat sessions:", {platform::Logger::pub(failure)});
    if (moved) {
      loadReport_.setAsidePath = aside;
      storeLogger().error("Moved the unreadable chat history aside",
                          {platform::Logger::pub(aside.filename().string()),
                           platform::Logger::priv(aside.string())});
    } else {
      savesBlocked_ = true;
      storeLogger().error("Cannot move the unreadable chat history aside; not saving over it",
                          {platform::Logger::priv(path.string())});
    }
    return;
  }

  std::vector<LoadedSession> loadedSessions = loadSessions(*elements, now_);
  sessions_.reserve(loadedSessions.size());
  for (std::size_t index = 0; index < loadedSessions.size(); ++index) {
    auto& loaded = loadedSessions[index];
    if (loaded.error) {
      ++loadReport_.skippedCount;
      storeLogger().error("Skipped a chat session that cannot be read",
                          {platform::Logger::pub(static_cast<std::int64_t>(index)),
                           platform::Logger::pub(loaded.error->message)});
      continue;
    }
    const std::string_view element = (*elements)[index];
    sessions_.push_back(summaryOf(loaded));
    read.loaded.push_back({std::move(loaded.header.id),
                           static_cast<std::uint64_t>(element.data() - read.data->data()),
                           element.size(), std::move(loaded.nowGave)});
  }
  // A record not in the current form stays in memory, to be written in it at the next save. Which
  // records those are is found on the queue, after start-up stops waiting, before anything else
  // there reads or writes the records: each is decoded again, as it first was, and encoded only
  // to be compared.
  // The summaries are made there too, and written when the records are all in that form and lie
  // as saves lay them: the next start then reads those instead.
  ioQueue()->post([records = records_, read = std::make_shared<ReadResult>(std::move(read)),
                   now = now_, path, whole = loadReport_.skippedCount == 0] {
    const std::string_view data = *read->data;
    struct Checked {
      std::optional<std::string> record;  // none: in the current form
      std::optional<std::string> summary;
    };
    auto checked = onFewThreads<Checked>(read->loaded.size(), [&](std::size_t index) {
      const auto& loaded = read->loaded[index];
      const std::string_view text = data.substr(loaded.offset, loaded.length);
      auto session = decodeElement(text, replaying(loaded.nowGave, now));
      if (!session) return Checked{};  // read as it was at start-up
      Checked result{encodedRecord(*session), chatSessionSummaryElement(*session)};
      if (*result.record == text) result.record.reset();
      return result;
    });
    bool laidAsSaved = whole && !read->loaded.empty();
    std::vector<Records::Placed> placed;
    placed.reserve(read->loaded.size());
    std::uint64_t next = 1;
    for (std::size_t index = 0; index < read->loaded.size(); ++index) {
      const auto& loaded = read->loaded[index];
      if (checked[index].summary)
        records->summaryByID.insert_or_assign(loaded.id, std::move(*checked[index].summary));
      laidAsSaved = laidAsSaved && !checked[index].record && loaded.offset == next;
      next = loaded.offset + loaded.length + 1;
      placed.push_back({&loaded.id, Records::InFile{loaded.offset, loaded.length}});
      if (checked[index].record)
        records->byID.insert_or_assign(loaded.id, std::move(*checked[index].record));
      else
        records->byID.insert_or_assign(loaded.id, Records::InFile{loaded.offset, loaded.length});
    }
    records->file = std::move(read->file);
    if (laidAsSaved && next == data.size()) records->saveSummaries(path, placed);
  });
  loadReport_.loadedCount = sessions_.size();
  if (loadReport_.skippedCount > 0) {
    // The next save writes only what could be read; the original stays beside it.
    const fs::path aside = asidePath(path, "partly-unreadable", now_());
    const bool copied = ioQueue()->sync([&] {
      std::error_code error;
      fs::copy_file(path, aside, error);
      return !error;
    });
    if (copied) {
      loadReport_.setAsidePath = aside;
    } else {
      savesBlocked_ = true;
      storeLogger().error("Cannot keep a copy of the chat history; not saving over it",
                          {platform::Logger::priv(path.string())});
    }
  }
  sortByLastActivity(sessions_);
}

std::vector<ChatSession> ChatSessionStore::sessions() const {
  std::vector<std::string> texts;
  texts.reserve(sessions_.size());
  ioQueue()->sync([&] {
    auto content = records_->contentForRecords();
    if (!content) {
      storeLogger().error("Cannot read the chat history back:",
                          {platform::Logger::pub(content.error().message)});
      return;
    }
    for (const auto& entry : sessions_) {
      auto record = records_->byID.find(entry->header.id);
      if (record == records_->byID.end()) continue;
      if (auto text = Records::textIn(record->second, *content)) texts.emplace_back(*text);
    }
  });
  const std::vector<std::string_view> elements(texts.begin(), texts.end());
  std::vector<ChatSession> result;
  result.reserve(elements.size());
  for (auto& decoded : decodeElements(elements, now_)) {
    if (decoded) result.push_back(std::move(*decoded));
  }
  return result;
}

std::optional<ChatSession> ChatSessionStore::session(std::string_view id) const {
  if (!summary(id)) return std::nullopt;
  const std::string key(id);
  auto text = ioQueue()->sync([&]() -> std::optional<std::string> {
    records_->checkFile();
    return records_->text(key);
  });
  if (!text) return std::nullopt;
  auto decoded = decodeElement(*text, now_);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::optional<ChatSessionStore::Summary> ChatSessionStore::summary(std::string_view id) const {
  for (const auto& entry : sessions_) {
    if (entry->header.id == id) return *entry;
  }
  return std::nullopt;
}

void ChatSessionStore::upsert(ChatSession session) {
  upsert(std::move(session), std::numeric_limits<std::size_t>::max());
}

void ChatSessionStore::upsert(ChatSession session, std::size_t savedCount) {
  savedCount = std::min(savedCount, session.messages.size());
  auto existing = std::find_if(sessions_.begin(), sessions_.end(),
                               [&](const Entry& entry) { return entry->header.id == session.id; });
  if (existing != sessions_.end()) sessions_.erase(existing);
  auto summary = summaryOf(session, savedCount);
  const platform::WallTime key = summary->lastActivityDate;
  auto place = std::find_if(sessions_.begin(), sessions_.end(),
                            [&](const Entry& entry) { return entry->lastActivityDate <= key; });
  sessions_.insert(place, std::move(summary));
  changed();
  save(std::make_shared<const ChatSession>(std::move(session)), savedCount);
}

void ChatSessionStore::deleteSession(std::string_view id) {
  const auto removed =
      std::erase_if(sessions_, [&](const Entry& entry) { return entry->header.id == id; });
  if (removed > 0) changed();
  save();
}

std::vector<std::string> ChatSessionStore::removeSessions(platform::WallTime cutoff) {
  std::vector<std::string> ids;
  for (const auto& entry : sessions_) {
    if (entry->lastActivityDate < cutoff) ids.push_back(entry->header.id);
  }
  if (ids.empty()) return ids;
  std::erase_if(sessions_, [&](const Entry& entry) {
    return std::find(ids.begin(), ids.end(), entry->header.id) != ids.end();
  });
  changed();
  save();
  return ids;
}

std::vector<std::string> ChatSessionStore::removeAll() {
  std::vector<std::string> ids;
  for (const auto& entry : sessions_) ids.push_back(entry->header.id);
  const bool hadSessions = !sessions_.empty();
  sessions_.clear();
  if (hadSessions) changed();
  save();
  return ids;
}

std::int64_t ChatSessionStore::storageByteCount() const {
  const fs::path path = storageURL_;
  return ioQueue()->sync([&path]() -> std::int64_t {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
  });
}

void ChatSessionStore::changed() {
  for (const auto& observer : observers_) observer();
}

void ChatSessionStore::save(std::shared_ptr<const ChatSession> changed, std::size_t savedCount) {
  std::vector<std::string> order;
  order.reserve(sessions_.size());
  for (const auto& entry : sessions_) order.push_back(entry->header.id);
  if (savesBlocked_) {
    storeLogger().error("Failed to persist chat sessions:",
                        {platform::Logger::pub("the unreadable file could not be kept")});
  }
  // The main thread only hands over the changed session; encoding and writing run on the queue.
  // The file is written from pieces: what did not change is copied from the last file, so a save
  // builds no text of the whole history, nor of the whole changed session.
  ioQueue()->post([records = records_, changed = std::move(changed), order = std::move(order),
                   path = storageURL_, blocked = savesBlocked_, savedCount]() mutable {
    // The messages left out are dropped from a copy made here, which lets go of the list shared
    // with the main thread at once: it would copy the messages itself to change them meanwhile.
    if (changed && savedCount < changed->messages.size()) {
      auto saved = std::make_shared<ChatSession>(*changed);
      changed.reset();
      saved->messages.erase(saved->messages.begin() + static_cast<std::ptrdiff_t>(savedCount),
                            saved->messages.end());
      changed = std::move(saved);
    }
    records->checkFile();
    std::optional<Records::Pieced> changedRecord;
    if (changed) {
      auto record = records->byID.find(changed->id);
      changedRecord =
          records->encode(*changed, record != records->byID.end() ? &record->second : nullptr);
      // Held until written; in memory as text if it cannot be.
      records->byID.insert_or_assign(changed->id, std::string());
      records->summaryByID.insert_or_assign(changed->id, chatSessionSummaryElement(*changed));
    }
    const auto keepInMemory = [&] {
      if (changed) records->byID.insert_or_assign(changed->id, encodedRecord(*changed));
    };
    if (records->byID.size() != order.size()) {
      const std::unordered_set<std::string> kept(order.begin(), order.end());
      std::erase_if(records->byID,
                    [&](const auto& record) { return !kept.contains(record.first); });
      std::erase_if(records->summaryByID,
                    [&](const auto& record) { return !kept.contains(record.first); });
      if (!kept.contains(records->piecesOf)) records->pieces.clear();
    }
    // The sessions stay in memory, so nothing is lost while the damaged file cannot be replaced.
    if (blocked) return keepInMemory();
    if (auto created = platform::Files::createDirectories(path.parent_path()); !created) {
      storeLogger().error("Failed to persist chat sessions:",
                          {platform::Logger::pub(created.error().message)});
      return keepInMemory();
    }
    Records::Pieced bytes;
    std::vector<std::pair<Records::Record*, Records::InFile>> places;
    places.reserve(order.size());
    std::vector<Records::Placed> placed;
    placed.reserve(order.size());
    bytes.append("[");
    for (const auto& id : order) {
      auto record = records->byID.find(id);
      if (record == records->byID.end()) continue;
      if (!places.empty()) bytes.append(",");
      const std::uint64_t offset = bytes.size;
      if (changed && id == changed->id)
        bytes.append(*changedRecord);
      else if (const auto* text = std::get_if<std::string>(&record->second))
        bytes.append(std::string_view(*text));
      else
        bytes.append(std::get<Records::InFile>(record->second));
      places.emplace_back(&record->second, Records::InFile{offset, bytes.size - offset});
      placed.push_back({&record->first, places.back().second});
    }
    bytes.append("]");
    auto written = platform::Files::atomicReplaceKeepingOpen(
        path, [&](platform::FileWriter& out) { return bytes.writeTo(out, records->file); }, 0600);
    if (!written) {
      storeLogger().error("Failed to persist chat sessions:",
                          {platform::Logger::pub(written.error().message)});
      return keepInMemory();
    }
    for (const auto& [record, place] : places) *record = place;
    records->file = std::move(*written);
    records->saveSummaries(path, placed);
    // The session handed over is as long as the chat, and freed here, after the turn has handed
    // its free memory back: so is this. Its blocks were made on the main thread; left in this
    // thread's cache they would pile up between the threads, turn after turn.
    changed.reset();
    platform::releaseThreadHeapCache();
    platform::releaseFreeHeap();
  });
}

}  // namespace ondrel
