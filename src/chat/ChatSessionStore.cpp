#include "chat/ChatSessionStore.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <system_error>
#include <thread>

#include "ai/core/wire/JSONValue.h"
#include "chat/ChatSessionJSON.h"
#include "platform/Files.h"
#include "platform/Logger.h"

namespace ondrel {

namespace fs = std::filesystem;

namespace {

const platform::Logger& logger() {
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
    bool inString = false;
    for (; at < text.size(); ++at) {
      const char c = text[at];
      if (inString) {
        if (c == '\\')
          ++at;
        else if (c == '"')
          inString = false;
        continue;
      }
      if (c == '"')
        inString = true;
      else if (c == '{' || c == '[')
        ++depth;
      else if (c == '}' || c == ']') {
        if (depth == 0) break;
        --depth;
      } else if (c == ',' && depth == 0)
        break;
    }
    if (at >= text.size() || inString || depth != 0) return std::nullopt;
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

using Decoded = std::expected<ChatSession, ChatMessageDecodingError>;

// Parses and decodes every element; a large history on a few threads, since start-up waits for it.
std::vector<Decoded> decodeElements(const std::vector<std::string_view>& elements,
                                    const ChatSessionStore::Now& now) {
  std::vector<Decoded> results(elements.size(), std::unexpected(ChatMessageDecodingError{}));
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t index = next++; index < elements.size(); index = next++) {
      auto value = parseJSON(elements[index]);
      results[index] =
          value ? decodeChatSession(*value, now)
                : Decoded(std::unexpected(ChatMessageDecodingError{value.error().message}));
    }
  };
  const unsigned threads =
      elements.size() < 64 ? 1u : std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::jthread> helpers;
  for (unsigned n = 1; n < threads; ++n) helpers.emplace_back(work);
  work();
  return results;
}

struct ReadResult {
  std::optional<std::string> data;  // none: no file
  std::optional<platform::FileError> error;
};

}  // namespace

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
      now_(now ? std::move(now) : Now([] { return std::chrono::system_clock::now(); })) {
  load();
}

void ChatSessionStore::load() {
  const fs::path path = storageURL_;
  ReadResult read = ioQueue()->sync([&path] {
    ReadResult result;
    std::error_code error;
    // A save cut short by a crash leaves its temporary file; the history itself is whole.
    const std::string temporaryPrefix = "." + path.filename().string() + ".tmp-";
    for (fs::directory_iterator entry(path.parent_path(), error), end; !error && entry != end;
         entry.increment(error)) {
      std::error_code ignored;
      if (entry->path().filename().string().starts_with(temporaryPrefix))
        fs::remove(entry->path(), ignored);
    }
    error.clear();
    if (!fs::exists(fs::symlink_status(path, error))) return result;
    auto content = platform::Files::readAll(path);
    if (content)
      result.data = std::move(*content);
    else
      result.error = content.error();
    return result;
  });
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
    logger().error("Failed to load chat sessions:", {platform::Logger::pub(failure)});
    if (moved) {
      loadReport_.setAsidePath = aside;
      logger().error("Moved the unreadable chat history aside",
                     {platform::Logger::pub(aside.filename().string()),
                      platform::Logger::priv(aside.string())});
    } else {
      savesBlocked_ = true;
      logger().error("Cannot move the unreadable chat history aside; not saving over it",
                     {platform::Logger::priv(path.string())});
    }
    return;
  }

  std::vector<Decoded> decodedSessions = decodeElements(*elements, now_);
  sessions_.reserve(decodedSessions.size());
  for (std::size_t index = 0; index < decodedSessions.size(); ++index) {
    auto& decoded = decodedSessions[index];
    if (!decoded) {
      ++loadReport_.skippedCount;
      logger().error("Skipped a chat session that cannot be read",
                     {platform::Logger::pub(static_cast<std::int64_t>(index)),
                      platform::Logger::pub(decoded.error().message)});
      continue;
    }
    sessions_.push_back(std::make_shared<const ChatSession>(std::move(*decoded)));
  }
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
      logger().error("Cannot keep a copy of the chat history; not saving over it",
                     {platform::Logger::priv(path.string())});
    }
  }
  std::stable_sort(sessions_.begin(), sessions_.end(), [](const Entry& a, const Entry& b) {
    return a->lastActivityDate() > b->lastActivityDate();
  });
}

std::vector<ChatSession> ChatSessionStore::sessions() const {
  std::vector<ChatSession> result;
  result.reserve(sessions_.size());
  for (const auto& entry : sessions_) result.push_back(*entry);
  return result;
}

std::optional<ChatSession> ChatSessionStore::session(std::string_view id) const {
  for (const auto& entry : sessions_) {
    if (entry->id == id) return *entry;
  }
  return std::nullopt;
}

void ChatSessionStore::upsert(ChatSession session) {
  auto existing = std::find_if(sessions_.begin(), sessions_.end(),
                               [&](const Entry& entry) { return entry->id == session.id; });
  if (existing != sessions_.end()) sessions_.erase(existing);
  const platform::WallTime key = session.lastActivityDate();
  auto place = std::find_if(sessions_.begin(), sessions_.end(),
                            [&](const Entry& entry) { return entry->lastActivityDate() <= key; });
  sessions_.insert(place, std::make_shared<const ChatSession>(std::move(session)));
  changed();
  save();
}

void ChatSessionStore::deleteSession(std::string_view id) {
  const auto removed =
      std::erase_if(sessions_, [&](const Entry& entry) { return entry->id == id; });
  if (removed > 0) changed();
  save();
}

std::vector<std::string> ChatSessionStore::removeSessions(platform::WallTime cutoff) {
  std::vector<std::string> ids;
  for (const auto& entry : sessions_) {
    if (entry->lastActivityDate() < cutoff) ids.push_back(entry->id);
  }
  if (ids.empty()) return ids;
  std::erase_if(sessions_, [&](const Entry& entry) {
    return std::find(ids.begin(), ids.end(), entry->id) != ids.end();
  });
  changed();
  save();
  return ids;
}

std::vector<std::string> ChatSessionStore::removeAll() {
  std::vector<std::string> ids;
  for (const auto& entry : sessions_) ids.push_back(entry->id);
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

void ChatSessionStore::save() {
  if (savesBlocked_) {
    logger().error("Failed to persist chat sessions:",
                   {platform::Logger::pub("the unreadable file could not be kept")});
    return;
  }
  // The main thread only copies the shared entries; encoding and writing run on the queue.
  ioQueue()->post([snapshot = sessions_, path = storageURL_] {
    std::error_code error;
    if (auto created = platform::Files::createDirectories(path.parent_path()); !created) {
      logger().error("Failed to persist chat sessions:",
                     {platform::Logger::pub(created.error().message)});
      return;
    }
    JSONValue::Array array;
    array.reserve(snapshot.size());
    for (const auto& entry : snapshot) array.push_back(encodedChatSession(*entry));
    const std::string bytes = JSONValue(std::move(array)).serialized();
    if (auto written = platform::Files::atomicReplace(path, bytes, 0600); !written) {
      logger().error("Failed to persist chat sessions:",
                     {platform::Logger::pub(written.error().message)});
    }
  });
}

}  // namespace ondrel
