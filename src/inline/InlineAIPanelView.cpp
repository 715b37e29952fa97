#include "inline/InlineAIPanelView.h"

#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "ui/Node.h"
#include "ui/markdown/MarkdownView.h"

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
                                     InlineAIPanelCallbacks callbacks, bool isRetryModelPickerPresented)
    : skill_(std::move(skill)),
      mode_(std::move(mode)),
      modelName_(std::move(modelName)),
      availableModelNames_(std::move(availableModelNames)),
      modelReasoningEfforts_(std::move(modelReasoningEfforts)),
      enabledActions_(std::move(enabledActions)),
      primaryActions_(std::move(primaryActions)),
      callbacks_(std::move(callbacks)),
      isRetryModelPickerPresented_(isRetryModelPickerPresented) {}

std::string InlineAIPanelView::loadingStatusText(const std::vector<std::string>& statuses,
                                                double seconds) {
  const auto step = [&](double length) { return static_cast<long long>(seconds / length); };
  std::string text = statuses.empty()
                         ? platform::localized("Generating")
                         : statuses[static_cast<std::size_t>(step(1.8) % static_cast<long long>(statuses.size()))];
  text.append(static_cast<std::size_t>(step(0.36) % 4), '.');
  return text;
}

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
    // Seconds between 1970 and 2001, the reference date of the status cycle.
    constexpr double kReferenceDateOffset = 978307200;
    Node status = TimelineView(std::chrono::nanoseconds(0), [](std::chrono::system_clock::time_point now) {
      const double seconds = std::chrono::duration<double>(now.time_since_epoch()).count() - kReferenceDateOffset;
      return Text(loadingStatusText({}, seconds))
          .foregroundStyle(Color::secondary())
          .lineLimit(1)
          .frame(FrameSpec{.minWidth = 92, .minHeight = 22, .maxHeight = 22, .alignment = Alignment::leading()})
          .id("inline-ai-loading");
    }).accessibilityLabel(platform::localized("Generating"));
    return HStack(VerticalAlignment::center, 8,
                  {std::move(status), Spacer(),
                   Button(platform::localized("Stop"), [stop] { if (stop) stop(); }).id("inline-ai-stop")});
  }
  if (const auto* streaming = mode_.as<InlineAIPanelMode::StreamingPlain>()) {
    return VStack(HorizontalAlignment::leading, 8,
                  {ScrollView(Axis::vertical,
                              VStack(HorizontalAlignment::leading, 0,
                                     {Text(streaming->text).id("inline-ai-streaming-text"),
                                      Spacer(0).id("inline-ai-streaming-bottom")})),
                   actionBar()});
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
    // A plain result is the model's own text: shown as the Markdown it usually is.
    shown = ui::markdown::MarkdownText(plain->text).id("inline-ai-plain");
  } else {
    shown = Text(std::get<InlineAIResultPreview::NoChange>(result.preview.presentation).message)
                .id("inline-ai-no-change");
  }
  if (std::holds_alternative<InlineAIResultPreview::NoChange>(result.preview.presentation)) {
    auto cancel = callbacks_.onCancel;
    return HStack(VerticalAlignment::center, 8,
                  {shown, Spacer(),
                   Button(platform::localized("Close"), [cancel] { if (cancel) cancel(); }).id("inline-ai-close")});
  }
  std::vector<Node> parts{ScrollView(Axis::vertical, shown)};
  if (result.writeBackUnavailableMessage) {
    parts.push_back(Text(*result.writeBackUnavailableMessage).font(Font::system(12)).id("inline-ai-write-back-message"));
  }
  parts.push_back(actionBar());
  return VStack(HorizontalAlignment::leading, 8, std::move(parts));
}

std::set<InlineAIAction> InlineAIPanelView::visiblePrimaryActions() const {
  using A = InlineAIAction;
  const auto* result = mode_.as<InlineAIPanelMode::Result>();
  if (!result) return {};
  std::vector<A> order;
  if (std::holds_alternative<InlineAIResultPreview::Diff>(result->preview.presentation)) {
    order = {A::insertBelow, A::replace};
  } else {
    const bool bothWrites = enabledActions_.contains(A::insertBelow) && enabledActions_.contains(A::replace) &&
                            primaryActions_.contains(A::insertBelow) && primaryActions_.contains(A::replace);
    order = bothWrites ? std::vector<A>{A::continueInChat, A::insertBelow, A::replace}
                       : std::vector<A>{A::continueInChat, A::copy, A::insertBelow, A::replace};
  }
  std::set<A> visible;
  for (auto action : order) {
    if (visible.size() == 3) break;
    if (primaryActions_.contains(action)) visible.insert(action);
  }
  return visible;
}

std::optional<std::string> InlineAIPanelView::copyableResultText() const {
  const auto* result = mode_.as<InlineAIPanelMode::Result>();
  if (!result) return std::nullopt;
  auto text = platform::trimmed(result->preview.replacementText);
  if (text.empty()) return std::nullopt;
  return text;
}

Node InlineAIPanelView::actionBar() const {
  using A = InlineAIAction;
  const auto c = callbacks_;
  if (mode_.as<InlineAIPanelMode::StreamingPlain>()) {
    return HStack(VerticalAlignment::center, 6,
                  {Spacer(0), Button(SystemImage("stop.fill"), [c] { if (c.onStop) c.onStop(); })
                                  .help(platform::localized("Stop response"))
                                  .accessibilityLabel(platform::localized("Stop response"))
                                  .id("inline-ai-stop")})
        .id("inline-ai-action-bar");
  }
  const auto* result = mode_.as<InlineAIPanelMode::Result>();
  const bool isPlain = result && std::holds_alternative<InlineAIResultPreview::Plain>(result->preview.presentation);
  const auto visible = visiblePrimaryActions();
  const auto copyable = copyableResultText();
  auto enabled = [&](A a) { return enabledActions_.contains(a); };
  auto shown = [&](A a) { return enabled(a) && visible.contains(a); };
  const bool noModels = availableModelNames_.empty();

  std::vector<Node> items;
  if (enabled(A::retry)) {
    items.push_back(Button(platform::localized("Retry"), [c] { if (c.onRetry) c.onRetry(); })
                        .disabled(noModels)
                        .id("inline-ai-more-retry"));
    if (!noModels) {
      items.push_back(Button(platform::localized("Retry with Model"),
                             [c] { if (c.onSetRetryModelPickerPresented) c.onSetRetryModelPickerPresented(true); })
                          .id("inline-ai-retry-with-model"));
    }
  }
  if (copyable) {
    if (enabled(A::retry)) items.push_back(Divider());
    if (enabled(A::copy)) {
      items.push_back(Button(platform::localized("Copy Result"), [c, t = *copyable] { if (c.onCopy) c.onCopy(t); })
                          .id("inline-ai-more-copy"));
    }
  }
  if (enabled(A::continueInChat)) {
    items.push_back(Button(platform::localized("Continue in Chat"), [c] { if (c.onChat) c.onChat(); })
                        .disabled(!result)
                        .id("inline-ai-more-chat"));
  }
  if (result && enabled(A::insertBelow)) {
    items.push_back(Button(platform::localized("Insert below"), [c] { if (c.onInsertBelow) c.onInsertBelow(); })
                        .id("inline-ai-more-insertBelow"));
  }
  if (isPlain && enabled(A::replace) && !visible.contains(A::replace)) {
    items.push_back(Button(platform::localized("Replace"), [c] { if (c.onReplace) c.onReplace(); })
                        .id("inline-ai-more-replace"));
  }

  std::vector<Node> row{
      Button(SystemImage("escape"), [c] { if (c.onCancel) c.onCancel(); })
          .help(platform::localized("Close"))
          .accessibilityLabel(platform::localized("Close"))
          .id("inline-ai-close"),
      Menu(SystemImage("ellipsis"), std::move(items))
          .help(platform::localized("More"))
          .accessibilityLabel(platform::localized("More"))
          .id("inline-ai-more"),
      Spacer(10)};
  if (result) {
    if (shown(A::continueInChat)) {
      row.push_back(Button(platform::localized("Chat"), [c] { if (c.onChat) c.onChat(); })
                        .accessibilityLabel(platform::localized("Continue in Chat"))
                        .id("inline-ai-continueInChat"));
    }
    if (shown(A::copy) && copyable) {
      row.push_back(Button(platform::localized("Copy"), [c, t = *copyable] { if (c.onCopy) c.onCopy(t); })
                        .id("inline-ai-copy"));
    }
    if (shown(A::insertBelow)) {
      row.push_back(Button(platform::localized("Insert below"), [c] { if (c.onInsertBelow) c.onInsertBelow(); })
                        .id("inline-ai-insertBelow"));
    }
    if (shown(A::replace)) {
      row.push_back(Button(platform::localized("Replace"), [c] { if (c.onReplace) c.onReplace(); })
                        .id("inline-ai-replace"));
    }
  } else if (enabled(A::retry)) {
    row.push_back(Button(platform::localized("Retry"), [c] { if (c.onRetry) c.onRetry(); })
                      .disabled(noModels)
                      .id("inline-ai-retry"));
  }
  return HStack(VerticalAlignment::center, 6, std::move(row)).id("inline-ai-action-bar");
}

Node InlineAIPanelView::modelPicker() const {
  const auto c = callbacks_;
  const bool known = availableModelNames_.empty() ||
                     std::find(availableModelNames_.begin(), availableModelNames_.end(), modelName_) !=
                         availableModelNames_.end();
  const std::string selected = known ? modelName_ : availableModelNames_.front();
  std::vector<Node> rows;
  for (const auto& model : availableModelNames_) {
    std::string title = model == selected ? "\u2713 " + model : model;
    if (auto it = modelReasoningEfforts_.find(model); it != modelReasoningEfforts_.end()) {
      title += " (" + it->second + ")";
    }
    rows.push_back(Button(title,
                          [c, model] {
                            // Copies: closing the picker may replace this view.
                            const auto close = c.onSetRetryModelPickerPresented;
                            const auto retry = c.onRetryWithModel;
                            const std::string chosen = model;
                            if (close) close(false);
                            if (retry) retry(chosen);
                          })
                       .id("inline-ai-retry-model-" + model));
  }
  return VStack(HorizontalAlignment::leading, 4, std::move(rows)).id("inline-ai-model-picker");
}

Node InlineAIPanelView::body(ViewContext&) const {
  std::vector<Node> parts{
      Text(skill_.displayTitle()).font(Font::system(13, FontWeight::semibold)).id("inline-ai-skill"), content()};
  if (isRetryModelPickerPresented_ && !availableModelNames_.empty()) parts.push_back(modelPicker());
  return VStack(HorizontalAlignment::leading, 10, std::move(parts))
      .padding(14)
      .frame(kSurfaceWidth, std::nullopt)
      .background(RoundedRectangle(14).fill(Glass::regular()).id("inline-ai-surface"))
      .padding(kSurfaceInset)
      .id("inline-ai-panel");
}

}  // namespace ondrel
