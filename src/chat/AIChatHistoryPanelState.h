#pragma once
// The model behind the chat-history list of the assistant panel: the search query, the saved
// sessions and those that match it grouped by day, the keyboard selection, the row to scroll to
// and the session open in the panel. Observable; main executor only. It reads and writes nothing
// on disk: sessions come from its callers.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat/ChatCalendar.h"
#include "chat/ChatSession.h"
#include "ui/Observable.h"

namespace ondrel {

class AIChatHistoryPanelState {
 public:
  struct SessionGroup {
    std::string title;  // localized "Today", "Yesterday" or "Earlier"
    std::vector<ChatSession> sessions;
    bool operator==(const SessionGroup&) const = default;
  };

  // `calendar` decides the day groups; the current system calendar by default.
  explicit AIChatHistoryPanelState(std::shared_ptr<const ChatCalendar> calendar = nullptr);
  AIChatHistoryPanelState(const AIChatHistoryPanelState&) = delete;
  AIChatHistoryPanelState& operator=(const AIChatHistoryPanelState&) = delete;

  ui::Observable<std::string> query;
  ui::Observable<std::vector<ChatSession>> allSessions;
  ui::Observable<std::vector<ChatSession>> sessions;
  ui::Observable<std::vector<SessionGroup>> groupedSessions{{}, ui::NotifyPolicy::everyAssignment};
  ui::Observable<std::optional<std::string>> selectedSessionID;
  ui::Observable<std::optional<std::string>> scrollTargetSessionID;
  ui::Observable<std::optional<std::string>> activeSessionID;
  // A presentation token renewed by every load; the search field takes the focus when it changes.
  ui::Observable<std::string> sessionID;
  ui::Observable<std::map<std::string, std::string>> searchTextBySessionID;

  void load(std::vector<ChatSession> sessions, std::optional<std::string> activeSessionID);
  void updateSessions(std::vector<ChatSession> sessions);
  void updateActiveSession(std::optional<std::string> id);
  void updateQuery(std::string text);
  void moveSelection(int offset);
  std::optional<ChatSession> selectedSession() const;

  // Today, Yesterday, Earlier by last activity, leaving out empty groups; order kept.
  std::vector<SessionGroup> makeGroups(const std::vector<ChatSession>& sessions) const;
  // The text a query is searched in: the title, then each message's texts.
  static std::string searchText(const ChatSession& session);

 private:
  void applyFilter();
  std::optional<std::string> defaultSelectionID() const;

  std::shared_ptr<const ChatCalendar> calendar_;
};

}  // namespace ondrel
