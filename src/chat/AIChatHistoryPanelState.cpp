/*
 * Keeps the list, its day groups, the selection and the scroll target in step with the saved
 * sessions and the query. Loading, updating sessions and changing the query each store their input
 * first, then call applyFilter to derive the listed sessions and groups, and only then choose a
 * selection, because that choice looks at the filtered list. Search texts are built when a query
 * first needs them and kept until the saved sessions are replaced.
 */
#include "chat/AIChatHistoryPanelState.h"

#include <algorithm>

#include "chat/internal/TextSearch.h"
#include "platform/Crypto.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/async/Runtime.h"

namespace ondrel {

namespace {

// An absent id is in no list, so callers can pass an unset selection or open session directly.
bool contains(const std::vector<ChatSession>& list, const std::optional<std::string>& id) {
  return id && std::any_of(list.begin(), list.end(),
                           [&](const ChatSession& session) { return session.id == *id; });
}

std::string join(const std::vector<std::string>& parts) {
  std::string result;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) result += '\n';
    result += parts[i];
  }
  return result;
}

}  // namespace

AIChatHistoryPanelState::AIChatHistoryPanelState(std::shared_ptr<const ChatCalendar> calendar)
    : sessionID(platform::uuidV4String()),
      calendar_(calendar ? std::move(calendar) : ChatCalendar::current()) {}

// Reasoning summaries and web sources are left out, so a query cannot find a session through them.
// The line breaks between the parts keep a one-line query from matching across two of them.
std::string AIChatHistoryPanelState::searchText(const ChatSession& session) {
  std::vector<std::string> messageTexts;
  for (const auto& message : session.messages) {
    std::vector<std::string> parts{message.text};
    if (message.turnInput) {
      const auto& input = *message.turnInput;
      for (const auto& instruction : input.taskInstructions) {
        parts.push_back(instruction.name);
        parts.push_back(instruction.content);
      }
      for (const auto& reference : input.referenceContext) {
        if (reference.title) parts.push_back(*reference.title);
        parts.push_back(reference.content);
      }
      // The request often repeats the message text; it is added only when it differs, so the same
      // words are not listed twice.
      if (input.request != message.text) parts.push_back(input.request);
    }
    messageTexts.push_back(join(parts));
  }
  return session.displayTitle() + "\n" + join(messageTexts);
}

// A query of blanks only counts as no query and lists everything. The stored query keeps its
// blanks; just the comparison uses the trimmed text.
void AIChatHistoryPanelState::applyFilter() {
  std::string trimmed = platform::trimmed(query.peek());
  if (trimmed.empty()) {
    sessions.set(allSessions.peek());
  } else {
    // Works on a copy of the cache and stores it back once after the loop. Entries are keyed by
    // session id alone and would go stale when a session's content changes, which is why load and
    // updateSessions empty the cache before filtering.
    auto cache = searchTextBySessionID.peek();
    std::vector<ChatSession> kept;
    for (const auto& session : allSessions.peek()) {
      auto found = cache.find(session.id);
      if (found == cache.end()) found = cache.emplace(session.id, searchText(session)).first;
      // The trimmed query must occur as one run, with its accents: "paris plans" does not find
      // "Paris trip plans", nor "cafe" the title "Café menu".
      if (findCaseInsensitive(found->second, trimmed, DiacriticHandling::significant))
        kept.push_back(session);
    }
    searchTextBySessionID.set(std::move(cache));
    sessions.set(std::move(kept));
  }
  // Groups are built from the filtered list, so this must follow the update of `sessions`.
  groupedSessions.set(makeGroups(sessions.peek()));
}

std::vector<AIChatHistoryPanelState::SessionGroup> AIChatHistoryPanelState::makeGroups(
    const std::vector<ChatSession>& list) const {
  // One reading of the clock serves the whole list, so sessions cannot be judged against different
  // days if midnight passes meanwhile.
  platform::WallTime now = platform::Runtime::clock().wallNow();
  std::vector<ChatSession> today, yesterday, earlier;
  for (const auto& session : list) {
    platform::WallTime last = session.lastActivityDate();
    if (calendar_->isInToday(last, now))
      today.push_back(session);
    else if (calendar_->isInYesterday(last, now))
      yesterday.push_back(session);
    else
      earlier.push_back(session);
  }
  std::vector<SessionGroup> groups;
  if (!today.empty()) groups.push_back({platform::localized("Today"), std::move(today)});
  if (!yesterday.empty())
    groups.push_back({platform::localized("Yesterday"), std::move(yesterday)});
  if (!earlier.empty()) groups.push_back({platform::localized("Earlier"), std::move(earlier)});
  return groups;
}

// Prefers the open session if the filter lists it, then the first row; an empty list gives no
// selection.
std::optional<std::string> AIChatHistoryPanelState::defaultSelectionID() const {
  const auto& listed = sessions.peek();
  if (contains(listed, activeSessionID.peek())) return activeSessionID.peek();
  if (listed.empty()) return std::nullopt;
  return listed.front().id;
}

// The query is cleared before filtering so that the whole history is listed, and the open session
// is set before the default selection is worked out. The token comes last: whoever reacts to it
// finds the scroll target already in place.
void AIChatHistoryPanelState::load(std::vector<ChatSession> saved,
                                   std::optional<std::string> activeID) {
  query.set("");
  allSessions.set(std::move(saved));
  searchTextBySessionID.set({});
  activeSessionID.set(std::move(activeID));
  applyFilter();
  selectedSessionID.set(defaultSelectionID());
  scrollTargetSessionID.set(selectedSessionID.peek());
  sessionID.set(platform::uuidV4String());
}

// Keeps the query. A selection that is still listed stays put together with its scroll target;
// otherwise the default is selected and the target cleared, so the list does not jump after a
// deletion.
void AIChatHistoryPanelState::updateSessions(std::vector<ChatSession> saved) {
  allSessions.set(std::move(saved));
  searchTextBySessionID.set({});
  applyFilter();
  if (contains(sessions.peek(), selectedSessionID.peek())) return;
  selectedSessionID.set(defaultSelectionID());
  scrollTargetSessionID.set(std::nullopt);
}

// Selection and scrolling follow only if the session is listed. A cleared id, or a session hidden
// by the query, changes the active id alone.
void AIChatHistoryPanelState::updateActiveSession(std::optional<std::string> id) {
  activeSessionID.set(id);
  if (!id) return;
  if (contains(sessions.peek(), id)) {
    selectedSessionID.set(id);
    scrollTargetSessionID.set(id);
  }
}

void AIChatHistoryPanelState::updateQuery(std::string text) {
  query.set(std::move(text));
  applyFilter();
  selectedSessionID.set(defaultSelectionID());
  scrollTargetSessionID.set(selectedSessionID.peek());
}

void AIChatHistoryPanelState::moveSelection(int offset) {
  const auto& listed = sessions.peek();
  if (listed.empty()) {
    selectedSessionID.set(std::nullopt);
    scrollTargetSessionID.set(std::nullopt);
    return;
  }
  // The count is signed so that a negative offset stays negative in the remainder below.
  auto count = static_cast<long>(listed.size());
  // No selection, or one that is not listed, counts as the first row, so an offset of 1 then
  // selects the second.
  long current = 0;
  if (const auto& selected = selectedSessionID.peek()) {
    auto found = std::find_if(listed.begin(), listed.end(),
                              [&](const ChatSession& session) { return session.id == *selected; });
    if (found != listed.end()) current = found - listed.begin();
  }
  // Wraps at both ends; the remainder is kept non-negative for offsets of any size.
  long next = ((current + offset) % count + count) % count;
  // With three rows, row 0 and offset -1, the remainder is -1, adding 3 gives 2, and the last row
  // is chosen.
  std::string id = listed[static_cast<std::size_t>(next)].id;
  selectedSessionID.set(id);
  scrollTargetSessionID.set(id);
}

// Searches the filtered list only, so a selected id that the query hides yields no session.
std::optional<ChatSession> AIChatHistoryPanelState::selectedSession() const {
  const auto& selected = selectedSessionID.peek();
  if (!selected) return std::nullopt;
  for (const auto& session : sessions.peek())
    if (session.id == *selected) return session;
  return std::nullopt;
}

}  // namespace ondrel
