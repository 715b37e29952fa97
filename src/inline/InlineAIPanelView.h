#pragma once
// The view of one inline AI run on the panel's glass surface: the skill's title, then by mode a
// loading line with a stop button, the answer streaming as Markdown into a card with a caret at
// its end, the finished result (a word-level diff, rendered Markdown or a no-change message) or an
// error, and the action row with its retry-with-model menu.
//
// Holds no run logic: every control calls one of the closures it was given. Its only state is
// how the streaming card follows the answer, kept in the host from render to render (the
// controller replaces the root view of one long-lived host). Main executor only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "inline/InlineAIResultPreview.h"
#include "inline/InlineAISkill.h"
#include "platform/UserDefaults.h"
#include "ui/Font.h"
#include "ui/View.h"

namespace ondrel {

struct InlineAIStreamingFollowState;

enum class InlineAIAction { copy, continueInChat, replace, insertBelow, retry };
const char* rawValue(InlineAIAction action);

struct InlineAIPanelMode {
  struct Loading {
    bool operator==(const Loading&) const = default;
  };
  struct StreamingPlain {
    std::string text;
    bool operator==(const StreamingPlain&) const = default;
  };
  struct Result {
    InlineAIResultPreview preview;
    std::optional<std::string> writeBackUnavailableMessage;
    bool operator==(const Result&) const = default;
  };
  struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
  };
  std::variant<Loading, StreamingPlain, Result, Error> value;
  bool operator==(const InlineAIPanelMode&) const = default;

  static InlineAIPanelMode loading() { return {Loading{}}; }
  static InlineAIPanelMode streamingPlain(std::string text) {
    return {StreamingPlain{std::move(text)}};
  }
  static InlineAIPanelMode result(InlineAIResultPreview preview,
                                  std::optional<std::string> message = std::nullopt) {
    return {Result{std::move(preview), std::move(message)}};
  }
  static InlineAIPanelMode error(std::string message) { return {Error{std::move(message)}}; }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&value);
  }
};

struct InlineAIPanelCallbacks {
  std::function<void()> onStop;
  std::function<void()> onCancel;
  std::function<void()> onReplace;
  std::function<void()> onInsertBelow;
  std::function<void(std::string)> onCopy;
  std::function<void()> onChat;
  std::function<void()> onRetry;
  std::function<void(std::string)> onRetryWithModel;
  std::function<void(std::string, std::string)> onSetModelReasoningEffort;
  // Opens or closes the retry model picker (the panel keeps the flag).
  std::function<void(bool)> onSetRetryModelPickerPresented;
};

class InlineAIPanelView final : public ui::View {
 public:
  // The transparent margin around the visible surface (room for its shadow).
  static constexpr double kSurfaceInset = 40;
  // The visible surface's width, by mode (the loading line takes its own).
  static constexpr double kSurfaceWidth = 430;
  static constexpr double kNoChangeSurfaceWidth = 318;

  InlineAIPanelView(Skill skill, InlineAIPanelMode mode, std::string modelName,
                    std::vector<std::string> availableModelNames,
                    std::map<std::string, std::string> modelReasoningEfforts,
                    std::set<InlineAIAction> enabledActions,
                    std::set<InlineAIAction> primaryActions, InlineAIPanelCallbacks callbacks,
                    bool isRetryModelPickerPresented = false,
                    std::shared_ptr<platform::UserDefaults> defaults = nullptr,
                    std::uint64_t focusParkingResetID = 0);
  ui::Node body(ui::ViewContext& context) const override;

  // The loading line at `seconds` since 2001-01-01: each status for 1.8 s in turn ("Generating"
  // when there are none), followed by zero to three dots stepping every 0.36 s.
  static std::string loadingStatusText(const std::vector<std::string>& statuses, double seconds);
  // The fixed width of the loading status: the widest status ("Generating" when there are none)
  // with three dots and 2 points to spare, at least 92 points.
  static double loadingStatusTextWidth(const std::vector<std::string>& statuses,
                                       const ui::Font& font);

  // The surface's fixed width in `mode`; none while loading.
  static std::optional<double> surfaceWidth(const InlineAIPanelMode& mode);
  // The width of the skill chip's title: as measured, rounded up, at most `maxWidth`.
  static double skillChipTitleWidth(const std::string& title, double maxWidth);

  // The result actions that get a button of their own (at most three), by the presentation.
  std::set<InlineAIAction> visiblePrimaryActions() const;
  // The result's text trimmed; absent when blank and outside the result mode.
  std::optional<std::string> copyableResultText() const;

 private:
  // The rows of the surface for the current mode, top to bottom.
  std::vector<ui::Node> rows(const std::shared_ptr<InlineAIStreamingFollowState>& follow,
                             ui::ColorScheme scheme) const;
  ui::Node actionBar() const;
  ui::Node diff(const InlineAIResultPreview::Diff& diff, ui::ColorScheme scheme) const;
  // The retry picker's anchor: the assistant's model picker panels, shown beside the More menu
  // while the picker is presented.
  ui::Node modelPicker() const;

  Skill skill_;
  InlineAIPanelMode mode_;
  std::string modelName_;
  std::vector<std::string> availableModelNames_;
  std::map<std::string, std::string> modelReasoningEfforts_;
  std::set<InlineAIAction> enabledActions_;
  std::set<InlineAIAction> primaryActions_;
  InlineAIPanelCallbacks callbacks_;
  bool isRetryModelPickerPresented_ = false;
  // Where the retry picker reads model names and catalogue details; the standard store when null.
  std::shared_ptr<platform::UserDefaults> defaults_;
  // A new value parks the keyboard focus again, so no control of the panel keeps a focus ring.
  std::uint64_t focusParkingResetID_ = 0;
};

}  // namespace ondrel
