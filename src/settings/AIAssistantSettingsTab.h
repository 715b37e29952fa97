#pragma once
// The Assistant tab of the AI settings: which model each AI feature uses ("Model uses"), the
// composer's send key, the custom instructions (at most 8000 user-perceived characters), how many
// earlier messages go along as context when a saved conversation is continued, and how long saved
// chats are kept, with the summary of the saved chats and the clearing of the whole history after
// a confirmation.
//
// Every control writes the user defaults at once; the readers (composer, assistant, chat history)
// read them when they act. The retention is applied through `SettingsHost::applySettings` when
// it changes and each time the tab appears. Main executor only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/Node.h"
#include "ui/View.h"

namespace ondrel {

class SettingsHost;

inline constexpr std::size_t kCustomInstructionsCharacterLimit = 8000;

// The first 8000 user-perceived characters of `text` (the text itself when it is shorter).
std::string cutCustomInstructions(const std::string& text);
// The context slider: the position of the first level holding `limit` messages (0 when none
// does), and the message count a position stores (rounded halves away from zero, clamped 0 to 4).
double contextHistoryLevelPosition(std::int64_t limit);
std::int64_t contextHistoryMessageLimit(double position);
std::string contextHistoryDescription(std::int64_t limit);
// The footer under the send-key toggle for the stored shortcut's raw value.
std::string sendShortcutFooter(const std::string& storedShortcut);
// A byte count as the system's file-style formatter writes it ("Zero KB", "512 bytes", "12 KB",
// "1.2 MB"), decimal units, the number in the locale's digits (the current locale for "").
std::string fileByteCountText(std::int64_t bytes, const std::string& localeID = "");

// A menu picker in a settings row: its title at the leading end, the picker at the trailing end.
ui::Node aiSettingsPickerRow(const std::string& title, ui::Binding<std::string> selection,
                             std::vector<ui::PickerOption> options, const std::string& identifier);

class AIAssistantSettingsTab final : public ui::View {
 public:
  explicit AIAssistantSettingsTab(std::shared_ptr<SettingsHost> controller)
      : controller_(std::move(controller)) {}
  ui::Node body(ui::ViewContext& context) const override;

 private:
  std::shared_ptr<SettingsHost> controller_;
};

}  // namespace ondrel
