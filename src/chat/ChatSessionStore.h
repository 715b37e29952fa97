#pragma once
// The saved conversations of the assistant panel: the list in display order (newest last activity
// first) and the history file "chat-sessions.json" that keeps it between runs, a compact JSON
// array of sessions (ChatSessionJSON.h).
//
// History is never lost: sessions are decoded one by one and one that cannot be read is skipped and
// logged (a copy of the file is kept aside first, because the next save no longer holds it); a file
// that cannot be read or is no array at all is moved aside under a timestamped name before anything
// is saved, and the store starts empty and says so (`loadReport`).
//
// A long history costs neither a decoded copy of every message nor a copy of the file: the main
// thread keeps a summary of each session (everything but its messages), and the history queue
// keeps where each session's record lies in the file it last wrote (held open, so a replaced path
// does not matter), or the record itself until it is written. `session` and `sessions` read and
// decode on demand (they wait for the queue). A change hands the one changed session to the queue,
// which encodes what changed in it and writes the records with an atomic replace, copying what did
// not change from the file it last wrote (a save after a turn builds no text of the whole chat or
// history); `drainIOQueue` waits for every queued write (at quit). Should another program write
// into the file, the sessions are taken as it then reads.
//
// Main thread only, except the queue.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/ChatSession.h"
#include "platform/async/Executor.h"

namespace ondrel {

class ChatSessionStore {
 public:
  struct LoadReport {
    std::size_t loadedCount = 0;
    std::size_t skippedCount = 0;
    // The whole file could not be read or decoded: it was moved to `setAsidePath`.
    bool startedEmptyAfterDamage = false;
    // Where the damaged file, or a copy of a file with skipped sessions, now lies.
    std::optional<std::filesystem::path> setAsidePath;
    bool operator==(const LoadReport&) const = default;
  };

  // A session without its messages, and what the list shows of them.
  struct Summary {
    ChatSession header;  // `messages` left empty
    std::string displayTitle;
    platform::WallTime lastActivityDate{};
    bool operator==(const Summary&) const = default;
  };

  using Now = std::function<platform::WallTime()>;

  // Loads the file at once (default: Application Support/Ondrel/chat-sessions.json).
  explicit ChatSessionStore(std::optional<std::filesystem::path> storageURL = std::nullopt,
                            Now now = nullptr);
  // Waits for the writes queued so far: a store's last save lands before its folder may go.
  ~ChatSessionStore();

  // The serial queue on which the history file is read and written, shared by every store.
  static const std::shared_ptr<platform::SerialExecutor>& ioQueue();
  // Returns once every write queued so far has finished.
  static void drainIOQueue();

  // Whole sessions, decoded from their records: for the history list and a session being opened.
  std::vector<ChatSession> sessions() const;
  std::size_t sessionCount() const { return sessions_.size(); }
  std::optional<ChatSession> session(std::string_view id) const;
  // Cheap, without the queue: what a turn reads of the open session.
  std::optional<Summary> summary(std::string_view id) const;
  void upsert(ChatSession session);
  // As `upsert(session)` for the session without its messages from `savedCount` on (an answer
  // that shows nothing yet is not saved). The messages are handed to the queue as they are, so a
  // list that shares them (ChatMessageList) is not copied on this thread, however long the chat.
  void upsert(ChatSession session, std::size_t savedCount);
  void deleteSession(std::string_view id);
  // The identifiers of the sessions whose last activity is before `cutoff`, removed.
  std::vector<std::string> removeSessions(platform::WallTime cutoff);
  std::vector<std::string> removeAll();
  // Size of the history file after every write queued so far; 0 when there is none.
  std::int64_t storageByteCount() const;

  const std::filesystem::path& storageURL() const { return storageURL_; }
  const LoadReport& loadReport() const { return loadReport_; }

  // Called after each change of the list.
  using Observer = std::function<void()>;
  void observe(Observer observer) { observers_.push_back(std::move(observer)); }

 private:
  struct Records;
  using Entry = std::shared_ptr<const Summary>;
  void load();
  // Hands the changed session (none: only removals) to the queue, with the list's order, and
  // writes the file unless saves are blocked.
  // Only the first `savedCount` messages of `changed` are saved.
  void save(std::shared_ptr<const ChatSession> changed = nullptr,
            std::size_t savedCount = std::numeric_limits<std::size_t>::max());
  void changed();

  std::filesystem::path storageURL_;
  Now now_;
  std::vector<Entry> sessions_;
  // Each session's record, or its place in the file, by identifier; used on the queue only.
  std::shared_ptr<Records> records_;
  LoadReport loadReport_;
  // Set when a damaged file could not be moved aside: saving would overwrite it.
  bool savesBlocked_ = false;
  std::vector<Observer> observers_;
};

}  // namespace ondrel
