#include "inline/InlineAIPanelView.h"

#include "platform/Localization.h"
#include "ui/Node.h"

namespace ondrel {

using namespace ui;

const char* rawValue(InlineAIAction action) {
  switch (action) {
    case InlineAIAction::copy:
      return "copy";
    case InlineAIAction::continueInChat:
      return "continueInChat";
    case InlineAIAction::replace:
      return "replace";
    case InlineAIAction::insertBelow:
      return "insertBelow";
    case InlineAIAction::retry:
      return "retry";
  }
  return "copy";
}

InlineAIPanelView::InlineAIPanelView(Skill skill, InlineAIPanelMode mode, std::string modelName,
                                     std::vector<std::string> availableModelNames,
                                     std::map<std::string, std::string> modelReasoningEfforts,
                                     std::set<InlineAIAction> enabledActions,
                                     std::set<InlineAIAction> primaryActions,
                                     InlineAIPanelCallbacks callbacks)
    : skill_(std::move(skill)),
      mode_(std::move(mode)),
      modelName_(std::move(modelName)),
      availableModelNames_(std::move(availableModelNames)),
      modelReasoningEfforts_(std::move(modelReasoningEfforts)),
      enabledActions_(std::move(enabledActions)),
      primaryActions_(std::move(primaryActions)),
      callbacks_(std::move(callbacks)) {}

Node InlineAIPanelView::diff(const InlineAIResultPreview::Diff& diff) const {
  std::vector<TextRun> runs;
  for (const auto& segment : diff.segments) {
    TextRun run = TextRun::plain(segment.text);
    if (segment.kind == InlineAIDiffSegment::Kind::inserted) {
      run.foreground = Color::named("green");
      run.background = Color::named("green").withOpacity(0.14);
    } else if (segment.kind == InlineAIDiffSegment::Kind::deleted) {
      run.foreground = Color::red();
      run.strikethrough = true;
    }
    runs.push_back(std::move(run));
  }
  std::vector<Node> parts{Text(std::move(runs)).id("inline-ai-diff")};
  if (diff.explanation) {
    parts.push_back(Text(*diff.explanation).font(Font::system(12)).id("inline-ai-explanation"));
  }
  return VStack(HorizontalAlignment::leading, 8, std::move(parts));
}

Node InlineAIPanelView::content() const {
  auto stop = callbacks_.onStop;
  if (mode_.as<InlineAIPanelMode::Loading>()) {
    return HStack(VerticalAlignment::center, 8,
                  {ProgressView(), Text(platform::localized("Thinking…")).id("inline-ai-loading"), Spacer(),
                   Button(platform::localized("Stop"), [stop] { if (stop) stop(); }).id("inline-ai-stop")});
  }
  if (const auto* streaming = mode_.as<InlineAIPanelMode::StreamingPlain>()) {
    return VStack(HorizontalAlignment::leading, 8,
                  {ScrollView(Axis::vertical,
                              VStack(HorizontalAlignment::leading, 0,
                                     {Text(streaming->text).id("inline-ai-streaming-text"),
                                      Spacer(0).id("inline-ai-streaming-bottom")})),
                   Button(platform::localized("Stop"), [stop] { if (stop) stop(); }).id("inline-ai-stop")});
  }
  if (const auto* error = mode_.as<InlineAIPanelMode::Error>()) {
    return VStack(HorizontalAlignment::leading, 8,
                  {Text(error->message).id("inline-ai-error"), actionBar()});
  }
  const auto& result = *mode_.as<InlineAIPanelMode::Result>();
  Node shown;
  if (const auto* d = std::get_if<InlineAIResultPreview::Diff>(&result.preview.presentation)) {
    shown = diff(*d);
  } else if (const auto* plain = std::get_if<InlineAIResultPreview::Plain>(&result.preview.presentation)) {
    shown = Text(plain->text).id("inline-ai-plain");
  } else {
    shown = Text(std::get<InlineAIResultPreview::NoChange>(result.preview.presentation).message)
                .id("inline-ai-no-change");
  }
  std::vector<Node> parts{ScrollView(Axis::vertical, shown)};
  if (result.writeBackUnavailableMessage) {
    parts.push_back(Text(*result.writeBackUnavailableMessage).font(Font::system(12)).id("inline-ai-write-back-message"));
  }
  parts.push_back(actionBar());
  return VStack(HorizontalAlignment::leading, 8, std::move(parts));
}

Node InlineAIPanelView::actionBar() const {
  const auto* result = mode_.as<InlineAIPanelMode::Result>();
  const std::string replacement = result ? result->preview.replacementText : std::string();
  const bool hasText = !replacement.empty();
  auto enabled = [&](InlineAIAction a) { return enabledActions_.contains(a); };
  std::vector<Node> buttons;
  auto add = [&](InlineAIAction action, std::string title, std::function<void()> act) {
    if (!enabled(action)) return;
    buttons.push_back(Button(std::move(title), std::move(act))
                          .disabled(!hasText && action != InlineAIAction::retry)
                          .id(std::string("inline-ai-") + rawValue(action)));
  };
  const auto c = callbacks_;
  if (result) {
    add(InlineAIAction::replace, platform::localized("Replace"), [c] { if (c.onReplace) c.onReplace(); });
    add(InlineAIAction::insertBelow, platform::localized("Insert Below"),
        [c] { if (c.onInsertBelow) c.onInsertBelow(); });
    add(InlineAIAction::copy, platform::localized("Copy"),
        [c, replacement] { if (c.onCopy) c.onCopy(replacement); });
    add(InlineAIAction::continueInChat, platform::localized("Continue in Chat"),
        [c] { if (c.onChat) c.onChat(); });
  }
  add(InlineAIAction::retry, platform::localized("Retry"), [c] { if (c.onRetry) c.onRetry(); });
  if (enabled(InlineAIAction::retry) && !availableModelNames_.empty()) {
    std::vector<Node> items;
    for (const auto& model : availableModelNames_) {
      std::string title = model;
      if (auto it = modelReasoningEfforts_.find(model); it != modelReasoningEfforts_.end()) {
        title += " (" + it->second + ")";
      }
      items.push_back(Button(title, [c, model] { if (c.onRetryWithModel) c.onRetryWithModel(model); })
                          .id("inline-ai-retry-model-" + model));
    }
    buttons.push_back(Menu(Text(platform::localized("Retry with Model")), std::move(items))
                          .id("inline-ai-retry-with-model"));
  }
  buttons.push_back(Spacer());
  buttons.push_back(Button(platform::localized("Close"), [c] { if (c.onCancel) c.onCancel(); })
                        .id("inline-ai-close"));
  return HStack(VerticalAlignment::center, 6, std::move(buttons)).id("inline-ai-action-bar");
}

Node InlineAIPanelView::body(ViewContext&) const {
  return VStack(HorizontalAlignment::leading, 10,
                {Text(skill_.displayTitle()).font(Font::system(13, FontWeight::semibold)).id("inline-ai-skill"),
                 content()})
      .padding(14)
      .frame(kSurfaceWidth, std::nullopt)
      .background(RoundedRectangle(14).fill(Glass::regular()).id("inline-ai-surface"))
      .padding(kSurfaceInset)
      .id("inline-ai-panel");
}

}  // namespace ondrel
