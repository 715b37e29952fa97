/*
 * Builds the whole inline AI panel from a snapshot of one run. `body` asks `rows` for the parts of
 * the current mode, stacks them, fixes the width where the mode has one and lays the stack on
 * glass; `rows` ends with `actionBar` for a streaming answer, an error or a result that changes
 * something. The view never alters the run itself: its controls call the callbacks, and the owner
 * makes a new view with new data. What must outlive a view, such as whether the streaming card
 * follows the text, is kept in context-local state and reached weakly from handlers.
 */
#include "inline/InlineAIPanelView.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "aiviews/ActivityIndicators.h"
#include "aiviews/markdown/OndrelMarkdownContent.h"
#include "aiviews/markdown/OrderedListNormalizer.h"
#include "aiviews/pickers/ModelPickerPanelPresenter.h"
#include "inline/InlineAIRequest.h"
#include "inline/internal/InlineAIPanelButtons.h"
#include "inline/internal/InlineAIPanelGlass.h"
#include "panels/BundleIconCache.h"
#include "panels/InitialFocusResetter.h"
#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "platform/async/Runtime.h"
#include "ui/Node.h"

namespace ondrel {

using namespace ui;

// The switch has no default branch, so a compiler can warn when a new action is added without a
// name.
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
  // Reached only by a value that is none of the enumerators above.
  return "copy";
}

// A null `defaults` is replaced by the standard store here, because `modelPicker` dereferences the
// member without a check.
InlineAIPanelView::InlineAIPanelView(Skill skill, InlineAIPanelMode mode, std::string modelName,
                                     std::vector<std::string> availableModelNames,
                                     std::map<std::string, std::string> modelReasoningEfforts,
                                     std::set<InlineAIAction> enabledActions,
                                     std::set<InlineAIAction> primaryActions,
                                     InlineAIPanelCallbacks callbacks,
                                     bool isRetryModelPickerPresented,
                                     std::shared_ptr<platform::UserDefaults> defaults,
                                     std::uint64_t focusParkingResetID)
    : skill_(std::move(skill)),
      mode_(std::move(mode)),
      modelName_(std::move(modelName)),
      availableModelNames_(std::move(availableModelNames)),
      modelReasoningEfforts_(std::move(modelReasoningEfforts)),
      enabledActions_(std::move(enabledActions)),
      primaryActions_(std::move(primaryActions)),
      callbacks_(std::move(callbacks)),
      isRetryModelPickerPresented_(isRetryModelPickerPresented),
      defaults_(defaults ? std::move(defaults) : platform::UserDefaults::standard()),
      focusParkingResetID_(focusParkingResetID) {}

// Status and dots are counted separately from the same time. With three statuses at 4.0 seconds,
// 4.0 / 1.8 gives step 2 and so the third status, while 4.0 / 0.36 gives step 11, and 11 % 4 adds
// three dots. A new status does not restart the dots.
std::string InlineAIPanelView::loadingStatusText(const std::vector<std::string>& statuses,
                                                 double seconds) {
  // Counts the whole steps of `length` seconds that have passed. `seconds` must not be negative,
  // since a negative remainder would turn into a huge index or dot count.
  const auto step = [&](double length) { return static_cast<long long>(seconds / length); };
  // The check for an empty list also keeps the remainder below from dividing by zero.
  std::string text =
      statuses.empty()
          ? platform::localized("Generating")
          : statuses[static_cast<std::size_t>(step(1.8) % static_cast<long long>(statuses.size()))];
  text.append(static_cast<std::size_t>(step(0.36) % 4), '.');
  return text;
}

// Room for the widest status with all three dots, rounded up, and at least 92 points. With dots of
// 9.2 and a widest status of 100.3 the sum is 111.5, so the result is 112; with 60 it would be 72
// and the minimum applies.
double InlineAIPanelView::loadingStatusTextWidth(const std::vector<std::string>& statuses,
                                                 const Font& font) {
  // The fallback word counts only when it can be shown, that is when there are no statuses.
  double widest = statuses.empty() ? font.width(platform::localized("Generating")) : 0;
  for (const auto& status : statuses) widest = std::max(widest, font.width(status));
  return std::max(92.0, std::ceil(font.width("...") + widest + 2));
}

namespace {

namespace Follow = InlineAIStreamingScrollFollowBehavior;

constexpr double kCornerRadius = 30;
// Names the node at the end of the answer that the card scrolls to; the id set on the caret and
// the one passed to `scrollTo` must stay the same.
constexpr const char* kStreamingBottomID = "inline-ai-streaming-bottom";
// The streaming card's scroll view names its frame so that its content reports where it sits.
constexpr const char* kStreamingCardSpace = "inline-ai-streaming-card";

// The colours of the panel's own parts, by appearance.
struct Palette {
  // `paletteFor` fills these fields by position, so a new or moved field has to be matched in both
  // of its returns.
  ShapeStyle text, chipFill, cardFill, cardStroke, insertedBackground, deletedText, deletedStrike;
};

Palette paletteFor(ColorScheme scheme) {
  const ShapeStyle accent = Color::named("controlAccentColor");
  if (scheme == ColorScheme::dark) {
    return {Color::white().withOpacity(0.97),  Color::white().withOpacity(0.1),
            Color::white().withOpacity(0.11),  Color::white().withOpacity(0.12),
            accent.withOpacity(0.06),          Color::white().withOpacity(0.72),
            Color::named("tertiaryLabelColor")};
  }
  return {Color::named("labelColor"),
          Color::white().withOpacity(0.54),
          Color::named("textBackgroundColor").withOpacity(0.88),
          Color::black().withOpacity(0.08),
          accent.withOpacity(0.16),
          Color::named("secondaryLabelColor"),
          Color::named("secondaryLabelColor")};
}

// As a maximum width it lets a node take all the width it is offered.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A template image of the bundle, or the system symbol when the artwork is missing.
Node templateIcon(const char* resource, const char* symbol, bool frameTheSymbol) {
  // The cache is asked only whether the artwork can be had; the node then names the resource
  // itself. As a template it takes the chip's text colour.
  if (BundleIconCache::shared().image(resource, true)) {
    return Image(resource)
        .renderingModeTemplate()
        .resizable()
        .aspectRatio(ImageScaling::fit)
        .frame(15, 15);
  }
  // With a frame the symbol takes the same 15-point square as the artwork; without one it keeps
  // its natural size.
  Node fallback = SystemImage(symbol).font(Font::system(14, FontWeight::medium));
  return frameTheSymbol ? fallback.frame(15, 15) : fallback;
}

// The capsule every chip sits in; tooltip and accessibility label are the skill's title.
Node chipCapsule(Node content, const std::string& title, const Palette& palette) {
  // The children are hidden from accessibility, so the chip is announced once by its full title
  // even when the visible title is cut off or absent. The height is set before the background so
  // that the capsule fills all 28 points.
  return std::move(content)
      .foregroundStyle(palette.text)
      .padding(EdgeInsets{0, 9, 0, 9})
      .frame(std::nullopt, 28)
      .background(ShapeNode(Shape::capsule()).fill(palette.chipFill))
      .help(title)
      .accessibilityElement(AccessibilityChildBehavior::ignore)
      .accessibilityLabel(title);
}

}  // namespace

// Rounded up, because a frame a fraction too narrow would cut off a title that should fit. A title
// of 83.2 points gets 84 under a limit of 150, and one of 310 gets 150. The font has to match the
// one `skillChip` draws with.
double InlineAIPanelView::skillChipTitleWidth(const std::string& title, double maxWidth) {
  return std::min(maxWidth, std::ceil(Font::system(12, FontWeight::semibold).width(title)));
}

namespace {

// The skill being applied: the hat and the title, as wide as the title up to `maxTitleWidth`
// (cut off at the tail beyond it).
Node skillChip(const Skill& skill, double maxTitleWidth, const Palette& palette) {
  // The full title is kept for the tooltip and the accessibility label, whatever the limit leaves
  // visible.
  const std::string title = skill.displayTitle();
  Node label = Text(title)
                   .font(Font::system(12, FontWeight::semibold))
                   .lineLimit(1)
                   .truncationMode(TruncationMode::tail)
                   .frame(InlineAIPanelView::skillChipTitleWidth(title, maxTitleWidth),
                          std::nullopt, Alignment::leading())
                   .id("inline-ai-skill-title");
  return chipCapsule(
             HStack(VerticalAlignment::center, 7,
                    {templateIcon("magic_hat_cute_re", "sparkles", false), std::move(label)}),
             title, palette)
      .id("inline-ai-skill-chip");
}

// The smallest form of the chip: the wand alone.
Node skillIconChip(const Skill& skill, const Palette& palette) {
  // Takes the least room of the chips, so the no-change row offers it last.
  return chipCapsule(templateIcon("menu_actions_wand", ui::symbol("wand.and.stars"), true),
                     skill.displayTitle(), palette)
      .id("inline-ai-skill-icon-chip");
}

// A thin accent bar at the end of the streaming answer that fades to 0.15 and back, once a second,
// for as long as it is shown.
struct CaretState {
  Observable<bool> isDimmed{false};
};

class InlineAIStreamingCaret final : public View {
 public:
  Node body(ViewContext& context) const override {
    auto local = context.local<CaretState>();
    // The appear handler holds the state weakly and does nothing if the caret's state is already
    // gone.
    std::weak_ptr<CaretState> weak = local;
    return RoundedRectangle(1, true)
        .fill(Color::named("controlAccentColor"))
        .frame(2, 12)
        .opacity(local->isDimmed.get() ? 0.15 : 0.9)
        .id("inline-ai-caret")
        .onAppear([weak] {
          auto state = weak.lock();
          if (!state) return;
          // The flag is set once and never cleared: the animation itself runs back and forth
          // between 0.9 and 0.15, half a second each way.
          withAnimation(Animation::easeInOut(0.5).repeatForever(true),
                        [&] { state->isDimmed.set(true); });
        });
  }
};

// The loading status: one status after another, each for 1.8 s, followed by dots that step every
// 0.36 s, read from the wall clock on every frame; the frame never changes its width, so nothing
// shifts as the dots grow or the statuses change.
Node InlineAILoadingStatusText(std::vector<std::string> statuses, std::string accessibilityLabel,
                               Font font) {
  // Measured before the list is moved into the closure below, and with the font the text is drawn
  // in; otherwise the width would not fit the statuses.
  const double width = InlineAIPanelView::loadingStatusTextWidth(statuses, font);
  // Only the inner text is rebuilt as time passes. The frame and the accessibility label stay
  // fixed, so the element has one steady name instead of one that changes with the dots.
  return TimelineView(
             std::chrono::nanoseconds(0),
             [statuses = std::move(statuses), font](std::chrono::system_clock::time_point now) {
               return Text(
                          InlineAIPanelView::loadingStatusText(statuses, referenceDateSeconds(now)))
                   .font(font)
                   .foregroundStyle(Color::secondary())
                   .lineLimit(1)
                   .id("inline-ai-loading-text");
             })
      .frame(width, 22, Alignment::leading())
      .accessibilityLabel(std::move(accessibilityLabel))
      .id("inline-ai-loading");
}

// The rounded, scrolling card that holds the streaming answer and the finished result: its
// scrolled content, then the scroll view in the card's frame (at most 198 points high).
Node cardContent(Node scrolled) {
  // The padding is part of the content and scrolls with it, so the height the streaming card
  // measures includes 22 points of padding. The frame then stretches a short text to the card's
  // full width, at the leading edge.
  return std::move(scrolled)
      .padding(EdgeInsets{11, 12, 11, 12})
      .frame(FrameSpec{.maxWidth = std::numeric_limits<double>::infinity(),
                       .alignment = Alignment::leading()})
      .id("inline-ai-card-content");
}

// Fill and stroke are added after the height limit, so they follow the outline of the card and not
// the longer content scrolled inside it.
Node cardChrome(Node scroll, const Palette& palette) {
  const Shape card = Shape::roundedRectangle(9, true);
  return std::move(scroll)
      .frame(FrameSpec{.maxHeight = 198})
      .background(ShapeNode(card).fill(palette.cardFill))
      .overlay(ShapeNode(card).stroke(palette.cardStroke, 1))
      .accessibilityLabel(platform::localized("Inline AI"));
}

}  // namespace

// How the streaming card follows the answer: the follow flag and the last scroll phase, kept from
// render to render, with the card's last geometry (the rule compares the old with the new).
struct InlineAIStreamingFollowState {
  // Starts raised so that the first text of a run is followed. These are plain values, not
  // observables, because the scroll and text handlers read them and no body does.
  bool isFollowingStreamingOutput = true;
  Follow::Phase streamingScrollPhase = Follow::Phase::idle;
  // The last geometry handed to the follow rule; it becomes the old side of the next comparison.
  Follow::Geometry geometry;
  double contentMinY = 0;  // the content's top in the scroll view's frame (minus the offset)
  double contentHeight = 0;
  double viewportHeight = 0;

  // Called by both geometry handlers after each has stored its own measure, so the rule sees the
  // latest known values of the content and the viewport together.
  void geometryChanged() {
    // The first value is how far down the content the visible part reaches. With a 198-point
    // viewport and content scrolled by 100, the top is at -100 and the result is 198 + 100 = 298;
    // content 298 high is then at its end.
    const Follow::Geometry now{viewportHeight - contentMinY, contentHeight};
    // A report that changes nothing must not reach the rule, which would otherwise compare a
    // geometry with itself and lose the last real change.
    if (now == geometry) return;
    const Follow::Geometry before = geometry;
    geometry = now;
    isFollowingStreamingOutput = Follow::followAfterGeometryChange(
        isFollowingStreamingOutput, streamingScrollPhase, before, now);
  }
};

namespace {

// The follow rule has its own phase type, so the scroll view's phases are translated one to one; a
// value outside the list counts as idle.
Follow::Phase followPhase(ScrollPhase phase) {
  switch (phase) {
    case ScrollPhase::idle:
      return Follow::Phase::idle;
    case ScrollPhase::tracking:
      return Follow::Phase::tracking;
    case ScrollPhase::interacting:
      return Follow::Phase::interacting;
    case ScrollPhase::decelerating:
      return Follow::Phase::decelerating;
    case ScrollPhase::animating:
      return Follow::Phase::animating;
  }
  return Follow::Phase::idle;
}

// The answer as it streams, rendered as Markdown, with the caret at its end. While the follow flag
// is up every new text scrolls the caret to the card's bottom edge; the user scrolling away from
// the end lowers it, and scrolling back to the end raises it again.
Node streamingCard(const std::string& text, const Palette& palette,
                   const std::shared_ptr<InlineAIStreamingFollowState>& follow) {
  // The handlers below are stored in the node tree and hold the state weakly, so they neither
  // prolong its life nor touch it once it is gone.
  std::weak_ptr<InlineAIStreamingFollowState> weak = follow;
  // The reader supplies the proxy through which the text handler can scroll to a node by its id.
  return ScrollViewReader([&](const ScrollProxy& proxy) {
    Node answer =
        OndrelMarkdownContent::make(text, OndrelMarkdownContentStyle::inlineAIPreview, true)
            .foregroundStyle(palette.text)
            .frame(FrameSpec{.maxWidth = std::numeric_limits<double>::infinity(),
                             .alignment = Alignment::leading()})
            .id("inline-ai-streaming-text");
    // The caret is the last child and carries the bottom id, so scrolling to it also brings the
    // end of the answer into view.
    Node content = cardContent(
        VStack(HorizontalAlignment::leading, 6,
               {std::move(answer),
                embed(std::make_shared<InlineAIStreamingCaret>()).id(kStreamingBottomID)}));
    // Measured in the scroll view's named space, where the top of the content moves to negative
    // values as it scrolls up. In the content's own space the offset would not show.
    content = content.onGeometryChange(kStreamingCardSpace, [weak](Rect frame) {
      auto state = weak.lock();
      if (!state) return;
      state->contentMinY = frame.minY();
      state->contentHeight = frame.height();
      state->geometryChanged();
    });
    // The scroll view must carry the name the content measures against. Its own handler uses only
    // the height, which is the height of the visible part.
    Node scroll =
        ScrollView(Axis::vertical, std::move(content), true)
            .coordinateSpace(kStreamingCardSpace)
            .onGeometryChange("",
                              [weak](Rect frame) {
                                auto state = weak.lock();
                                if (!state) return;
                                state->viewportHeight = frame.height();
                                state->geometryChanged();
                              })
            .onScrollPhaseChange([weak](ScrollPhase, ScrollPhase now) {
              auto state = weak.lock();
              if (!state) return;
              // The phase is stored first because the rule judges by the new one, and later
              // geometry changes read it to tell scrolling by the user from growth of the text.
              state->streamingScrollPhase = followPhase(now);
              state->isFollowingStreamingOutput = Follow::followAfterPhaseChange(
                  state->isFollowingStreamingOutput, state->streamingScrollPhase, state->geometry);
            })
            .id("inline-ai-streaming-card");
    return cardChrome(std::move(scroll), palette)
        .onChange(text, std::function<void(const std::string&)>([weak, proxy](const std::string&) {
                    auto state = weak.lock();
                    // The flag is read when the text changes, not when the scroll runs: a scroll
                    // already posted goes ahead even if the flag is lowered in between.
                    if (!state || !state->isFollowingStreamingOutput) return;
                    // On the next turn, once the new text is laid out.
                    platform::postToMain([proxy] {
                      // A jump without animation, so that no scroll is still under way when the
                      // next piece of text arrives.
                      withAnimation(std::nullopt, [&] {
                        proxy.scrollTo(kStreamingBottomID, UnitPoint::bottom());
                      });
                    });
                  }));
  });
}

}  // namespace

// Joins all segments, in order, into a single text, so the old and new wording wrap together as
// one paragraph. Replacing "red" with "blue" shows "red" struck through and "blue" in the accent
// colour, if the segments come in that order.
Node InlineAIPanelView::diff(const InlineAIResultPreview::Diff& diff, ColorScheme scheme) const {
  const Palette palette = paletteFor(scheme);
  std::vector<TextRun> runs;
  for (const auto& segment : diff.segments) {
    TextRun run = TextRun::plain(segment.text);
    // The colour of unchanged text; the branches below override it for inserted and deleted
    // segments.
    run.foreground = palette.text;
    if (segment.kind == InlineAIDiffSegment::Kind::inserted) {
      run.foreground = Color::named("controlAccentColor");
      run.background = palette.insertedBackground;
    } else if (segment.kind == InlineAIDiffSegment::Kind::deleted) {
      run.foreground = palette.deletedText;
      run.strikethrough = true;
      run.strikethroughColor = palette.deletedStrike;
    }
    runs.push_back(std::move(run));
  }
  // The explanation stays out of the panel: the diff speaks for itself.
  return Text(std::move(runs))
      .font(Font::system(12))
      .lineSpacing(3)
      .id("inline-ai-diff")
      .frame(FrameSpec{.maxWidth = kInfinity, .alignment = Alignment::leading()});
}

// No value means the surface takes its natural width. The controller agrees with this by dropping
// its minimum window width while loading; streaming, errors and results with changes share one
// width, so the panel does not change width between them.
std::optional<double> InlineAIPanelView::surfaceWidth(const InlineAIPanelMode& mode) {
  if (mode.as<InlineAIPanelMode::Loading>()) return std::nullopt;
  if (const auto* result = mode.as<InlineAIPanelMode::Result>();
      result &&
      std::holds_alternative<InlineAIResultPreview::NoChange>(result->preview.presentation)) {
    return kNoChangeSurfaceWidth;
  }
  return kSurfaceWidth;
}

// Each mode returns from its own branch, and the code after the branches relies on the mode being
// a result. Loading and no-change give a single row with its own button; the others end with the
// action bar. `follow` is used by the streaming branch alone.
std::vector<Node> InlineAIPanelView::rows(
    const std::shared_ptr<InlineAIStreamingFollowState>& follow, ColorScheme scheme) const {
  const Palette palette = paletteFor(scheme);
  if (mode_.as<InlineAIPanelMode::Loading>()) {
    // The chip's title is limited to 150 points here, against 260 in the stacked layouts, because
    // it shares its line with the status and the stop button.
    auto stop = callbacks_.onStop;
    return {HStack(VerticalAlignment::center, 10,
                   {skillChip(skill_, 150, palette),
                    InlineAILoadingStatusText(defaultThinkingStatusMessages(),
                                              platform::localized("Generating"), Font::system(13)),
                    InlineAIIconButton({.systemImage = "stop.fill",
                                        .iconWeight = FontWeight::medium,
                                        .showsActivity = true,
                                        .help = platform::localized("Stop response"),
                                        .action = stop,
                                        .id = "inline-ai-stop"})})
                .frame(std::nullopt, 30)
                .id("inline-ai-loading-row")};
  }
  // The new text goes into the card on each render, while `follow` carries the scroll state over
  // from the render before.
  if (const auto* streaming = mode_.as<InlineAIPanelMode::StreamingPlain>()) {
    return {
        VStack(HorizontalAlignment::leading, 10,
               {skillChip(skill_, 260, palette), streamingCard(streaming->text, palette, follow)}),
        actionBar()};
  }
  if (const auto* error = mode_.as<InlineAIPanelMode::Error>()) {
    // Without models a retry cannot run and the action bar disables its button, so the hint asks
    // for a model instead of suggesting another try.
    const std::string hint = availableModelNames_.empty()
                                 ? platform::localized("Choose a model to use Inline AI.")
                                 : platform::localized("Try again, or retry with another model.");
    // Fixed vertically but not horizontally: the lines wrap at the panel's width and keep their
    // full height. Only the error's own message is cut, after two lines, so a long one cannot
    // stretch the panel.
    Node texts =
        VStack(HorizontalAlignment::leading, 5,
               {Text(platform::localized("Couldn\u2019t generate a result."))
                    .font(Font::system(12, FontWeight::semibold))
                    .foregroundStyle(Color::primary())
                    .id("inline-ai-error-title"),
                Text(hint)
                    .font(Font::system(12))
                    .foregroundStyle(Color::secondary())
                    .id("inline-ai-error-hint"),
                Text(error->message)
                    .font(Font::system(12))
                    .foregroundStyle(Color::secondary().withOpacity(0.85))
                    .lineLimit(2)
                    .id("inline-ai-error")})
            .fixedSize(false, true)
            .frame(FrameSpec{
                .maxWidth = kInfinity, .minHeight = 58, .alignment = Alignment::topLeading()});
    return {VStack(HorizontalAlignment::leading, 12,
                   {skillChip(skill_, 260, palette), std::move(texts)})
                .id("inline-ai-error-block"),
            actionBar()};
  }
  // Dereferenced without a check, because loading, streaming and error have returned above. A new
  // mode needs its own branch before this line.
  const auto& result = *mode_.as<InlineAIPanelMode::Result>();
  if (const auto* same =
          std::get_if<InlineAIResultPreview::NoChange>(&result.preview.presentation)) {
    // There is nothing to write back, so the only button dismisses the panel through the cancel
    // callback.
    auto cancel = callbacks_.onCancel;
    // The chips are tried in order and the first that fits is used: title up to 120 points, up to
    // 72, then the icon alone. The button has the highest layout priority and the message the
    // next, so a long message shrinks the chip before anything else gives way.
    return {HStack(VerticalAlignment::center, 10,
                   {ViewThatFits({skillChip(skill_, 120, palette), skillChip(skill_, 72, palette),
                                  skillIconChip(skill_, palette)},
                                 FitAxis::kHorizontal),
                    Text(same->message)
                        .font(Font::system(12, FontWeight::semibold))
                        .foregroundStyle(palette.text)
                        .lineLimit(1)
                        .fixedSize(true, false)
                        .layoutPriority(1)
                        .id("inline-ai-no-change"),
                    Spacer(0),
                    InlineAITextButton({.title = platform::localized("Got it"),
                                        .systemImage = "checkmark",
                                        .isPrimary = true,
                                        .minWidth = 88,
                                        .action = cancel,
                                        .id = "inline-ai-got-it"})
                        .fixedSize()
                        .layoutPriority(2)})
                .frame(std::nullopt, 34)
                .id("inline-ai-no-change-row")};
  }
  Node shown;
  // The no-change case has returned, so whatever is not a diff is plain text; `std::get` below
  // would throw for any further kind.
  if (const auto* d = std::get_if<InlineAIResultPreview::Diff>(&result.preview.presentation)) {
    shown = diff(*d, scheme);
  } else {
    // A standalone result is the model's own Markdown; bullets written after a numbered item
    // belong to that item.
    shown = OndrelMarkdownContent::make(
                nestBulletsUnderOrderedItems(
                    std::get<InlineAIResultPreview::Plain>(result.preview.presentation).text),
                OndrelMarkdownContentStyle::inlineAIPreview, false)
                .foregroundStyle(palette.text)
                .frame(FrameSpec{.maxWidth = kInfinity, .alignment = Alignment::leading()})
                .id("inline-ai-plain");
  }
  // Looks like the streaming card but has none of its follow handlers, since the text no longer
  // grows.
  std::vector<Node> parts{
      VStack(HorizontalAlignment::leading, 10,
             {skillChip(skill_, 260, palette),
              cardChrome(ScrollView(Axis::vertical, cardContent(std::move(shown)), true)
                             .id("inline-ai-result-card"),
                         palette)})};
  // Pushed between the card and the action bar, so the reason stands right above the buttons it
  // concerns. Symbol and message are combined into one accessibility element.
  if (result.writeBackUnavailableMessage) {
    const ShapeStyle orange = Color::named("systemOrangeColor");
    parts.push_back(HStack(VerticalAlignment::top, 7,
                           {SystemImage("exclamationmark.triangle.fill")
                                .font(Font::system(11, FontWeight::semibold))
                                .foregroundStyle(orange),
                            Text(*result.writeBackUnavailableMessage)
                                .font(Font::system(11))
                                .foregroundStyle(orange)
                                .fixedSize(false, true)
                                .id("inline-ai-write-back-message")})
                        .accessibilityElement(AccessibilityChildBehavior::combine)
                        .id("inline-ai-write-back-notice"));
  }
  parts.push_back(actionBar());
  return parts;
}

// Chooses at most three actions for the button row, by order of preference. The set does not keep
// that order; `actionBar` decides where each button stands. Outside the result mode it is empty.
std::set<InlineAIAction> InlineAIPanelView::visiblePrimaryActions() const {
  using A = InlineAIAction;
  const auto* result = mode_.as<InlineAIPanelMode::Result>();
  if (!result) return {};
  std::vector<A> order;
  // A diff offers only the two write actions as buttons; chat and copy stay in the More menu when
  // they are enabled.
  if (std::holds_alternative<InlineAIResultPreview::Diff>(result->preview.presentation)) {
    order = {A::insertBelow, A::replace};
  } else {
    // When both write actions are enabled and primary, they and chat fill the three places and
    // copy is left to the menu. If `replace` is not primary, the second list applies and gives
    // chat, copy and insert below.
    const bool bothWrites =
        enabledActions_.contains(A::insertBelow) && enabledActions_.contains(A::replace) &&
        primaryActions_.contains(A::insertBelow) && primaryActions_.contains(A::replace);
    order = bothWrites ? std::vector<A>{A::continueInChat, A::insertBelow, A::replace}
                       : std::vector<A>{A::continueInChat, A::copy, A::insertBelow, A::replace};
  }
  std::set<A> visible;
  for (auto action : order) {
    // The limit counts primary actions whether or not they are enabled; `actionBar` checks that
    // separately before it draws a button.
    if (visible.size() == 3) break;
    if (primaryActions_.contains(action)) visible.insert(action);
  }
  return visible;
}

// Gives the trimmed text, or nothing when there is no result or it is blank. `actionBar` leaves
// out both copy controls in that case, so the copy callback never gets an empty text from here.
std::optional<std::string> InlineAIPanelView::copyableResultText() const {
  const auto* result = mode_.as<InlineAIPanelMode::Result>();
  if (!result) return std::nullopt;
  auto text = platform::trimmed(result->preview.replacementText);
  if (text.empty()) return std::nullopt;
  return text;
}

namespace {

// A More menu item's label: its symbol and its title, as the menu shows them.
Node menuItemLabel(const char* title, const char* symbol) {
  return HStack({SystemImage(symbol), Text(platform::localized(title))});
}

}  // namespace

Node InlineAIPanelView::actionBar() const {
  using A = InlineAIAction;
  // A copy for the handlers to capture: they may still be called after this view has been
  // replaced, and must not refer to it.
  const auto c = callbacks_;
  // Exactly 34 points high and as wide as the panel's stack.
  const auto bar = [](std::vector<Node> items) {
    // The first frame takes the full width so that spacers can push buttons to the far side; the
    // second fixes the height alone.
    return HStack(VerticalAlignment::center, 8, std::move(items))
        .frame(FrameSpec{.maxWidth = kInfinity})
        .frame(std::nullopt, 34)
        .id("inline-ai-action-bar");
  };
  // Nothing can be copied or written back yet, so the bar holds only the stop button, which the
  // spacer pushes to the trailing edge.
  if (mode_.as<InlineAIPanelMode::StreamingPlain>()) {
    return bar({Spacer(0), InlineAIIconButton({.systemImage = "stop.fill",
                                               .iconWeight = FontWeight::medium,
                                               .showsActivity = true,
                                               .help = platform::localized("Stop response"),
                                               .action = c.onStop,
                                               .id = "inline-ai-stop"})});
  }
  // Null here means the error mode, since streaming has returned and loading rows have no action
  // bar.
  const auto* result = mode_.as<InlineAIPanelMode::Result>();
  const bool isPlain =
      result && std::holds_alternative<InlineAIResultPreview::Plain>(result->preview.presentation);
  const auto visible = visiblePrimaryActions();
  const auto copyable = copyableResultText();
  // Whether the run allows the action at all. The More menu goes by this, so an action can be in
  // the menu and in the row at once.
  auto enabled = [&](A a) { return enabledActions_.contains(a); };
  // Whether the action also won a place among the row's buttons.
  auto shown = [&](A a) { return enabled(a) && visible.contains(a); };
  const bool noModels = availableModelNames_.empty();

  std::vector<Node> items;
  // Without models the plain retry stays in the menu but is disabled, while the item that opens
  // the picker is left out because it would have nothing to offer.
  if (enabled(A::retry)) {
    items.push_back(Button(menuItemLabel("Retry", ui::symbol("arrow.clockwise")),
                           [c] {
                             if (c.onRetry) c.onRetry();
                           })
                        .disabled(noModels)
                        .id("inline-ai-more-retry"));
    if (!noModels) {
      // Starts no run. It asks the owner to raise the presented flag, and the next view then shows
      // the picker attached to the More button.
      items.push_back(Button(menuItemLabel("Retry with Model", ui::symbol("cpu")), [c] {
                        if (c.onSetRetryModelPickerPresented)
                          c.onSetRetryModelPickerPresented(true);
                      }).id("inline-ai-retry-with-model"));
    }
  }
  if (copyable) {
    // The divider separates copying from the retry items, so it is added only when those stand
    // above it.
    if (enabled(A::retry)) items.push_back(Divider());
    if (enabled(A::copy)) {
      // The handler takes its own copy of the text, so it copies what was shown when the menu was
      // built.
      items.push_back(Button(menuItemLabel("Copy Result", "doc.on.doc"), [c, t = *copyable] {
                        if (c.onCopy) c.onCopy(t);
                      }).id("inline-ai-more-copy"));
    }
  }
  if (enabled(A::continueInChat)) {
    // Kept but disabled after an error, whereas the write actions below are left out without a
    // result.
    items.push_back(Button(menuItemLabel("Continue in Chat", ui::symbol("message")),
                           [c] {
                             if (c.onChat) c.onChat();
                           })
                        .disabled(!result)
                        .id("inline-ai-more-chat"));
  }
  if (result && enabled(A::insertBelow)) {
    items.push_back(Button(menuItemLabel("Insert below", ui::symbol("text.insert")), [c] {
                      if (c.onInsertBelow) c.onInsertBelow();
                    }).id("inline-ai-more-insertBelow"));
  }
  // The menu offers replacing only for a plain result whose row has no Replace button, for example
  // when the action is enabled but not primary.
  if (isPlain && enabled(A::replace) && !visible.contains(A::replace)) {
    items.push_back(Button(menuItemLabel("Replace", ui::symbol("checkmark")), [c] {
                      if (c.onReplace) c.onReplace();
                    }).id("inline-ai-more-replace"));
  }

  // Close and More start the row in every mode that reaches this point, and the spacer moves the
  // buttons that follow to the trailing side. The picker sits in the background of the More
  // button, which makes that button its anchor; without models an empty node takes its place.
  std::vector<Node> row{InlineAIFlatIconButton("escape", 10.5, platform::localized("Close"),
                                               c.onCancel, "inline-ai-close"),
                        // Plain, without the menu indicator: exactly as large as its label.
                        Menu(InlineAIFlatIconLabel("ellipsis", 12), std::move(items))
                            .buttonStyle(ButtonStyleKind::plain)
                            .help(platform::localized("More"))
                            .accessibilityLabel(platform::localized("More"))
                            .id("inline-ai-more")
                            .frame(34, 30)
                            .background(availableModelNames_.empty() ? Node() : modelPicker()),
                        Spacer(10)};
  if (result) {
    if (shown(A::continueInChat)) {
      row.push_back(
          InlineAITextButton({.title = platform::localized("Chat"),
                              .systemImage = "message",
                              .minWidth = 76,
                              .accessibilityLabel = platform::localized("Continue in Chat"),
                              .action = c.onChat,
                              .id = "inline-ai-continueInChat"}));
    }
    // Needs text as well as the action, so a blank result has no Copy button even when copying is
    // enabled.
    if (shown(A::copy) && copyable) {
      auto copy = c.onCopy;
      row.push_back(InlineAITextButton({.title = platform::localized("Copy"),
                                        .systemImage = "doc.on.doc",
                                        .minWidth = 76,
                                        .action =
                                            [copy, t = *copyable] {
                                              if (copy) copy(t);
                                            },
                                        .id = "inline-ai-copy"}));
    }
    if (shown(A::insertBelow)) {
      // At most one write button is accented: Insert below is primary only when no Replace button
      // stands beside it.
      row.push_back(InlineAITextButton({.title = platform::localized("Insert below"),
                                        .systemImage = "text.insert",
                                        .isPrimary = !shown(A::replace),
                                        .minWidth = 112,
                                        .action = c.onInsertBelow,
                                        .id = "inline-ai-insertBelow"}));
    }
    if (shown(A::replace)) {
      row.push_back(InlineAITextButton({.title = platform::localized("Replace"),
                                        .systemImage = "checkmark",
                                        .isPrimary = true,
                                        .minWidth = 88,
                                        .action = c.onReplace,
                                        .id = "inline-ai-replace"}));
    }
  } else if (enabled(A::retry)) {
    // After an error the row's only text button is Retry. With a result, retrying is found in the
    // More menu instead.
    row.push_back(InlineAITextButton({.title = platform::localized("Retry"),
                                      .systemImage = "arrow.clockwise",
                                      .isDisabled = noModels,
                                      .minWidth = 84,
                                      .action = c.onRetry,
                                      .id = "inline-ai-retry"}));
  }
  return bar(std::move(row));
}

Node InlineAIPanelView::modelPicker() const {
  const auto c = callbacks_;
  // An empty list counts as known, which keeps `front()` below from being called on it. Otherwise
  // a model name that is no longer available selects the first one: "c" with the list "a", "b"
  // shows "a".
  const bool known = availableModelNames_.empty() ||
                     std::find(availableModelNames_.begin(), availableModelNames_.end(),
                               modelName_) != availableModelNames_.end();
  ModelPickerPanelPresenter presenter;
  // The view is made anew whenever the flag changes, so this render's value is the current one.
  const bool presented = isRetryModelPickerPresented_;
  // Reading gives the value of this render, and writing only passes the request to the owner. The
  // change shows once the owner has rendered a new view with the new flag.
  presenter.isPresented = ui::Binding<bool>([presented] { return presented; },
                                            [c](bool value) {
                                              if (c.onSetRetryModelPickerPresented)
                                                c.onSetRetryModelPickerPresented(value);
                                            });
  presenter.sections = ModelPickerSection::sections(availableModelNames_, *defaults_);
  presenter.selectedModel = known ? modelName_ : availableModelNames_.front();
  presenter.reasoningEfforts = modelReasoningEfforts_;
  presenter.defaultReasoningEffort = "medium";
  // The picker works with typed values, the callbacks with plain strings, so both are unwrapped
  // here.
  presenter.onSetReasoningEffort = [c](const ModelIdentifier& model,
                                       const ReasoningEffortText& effort) {
    if (c.onSetModelReasoningEffort) c.onSetModelReasoningEffort(model.value, effort.value);
  };
  presenter.onSelect = [c](const std::string& model) {
    // Copies: closing the picker may replace this view.
    const auto close = c.onSetRetryModelPickerPresented;
    const auto retry = c.onRetryWithModel;
    const std::string chosen = model;
    // Closing comes first, so that the controller's flag is already down when the retry handler
    // runs and a view made by it does not present the picker again.
    if (close) close(false);
    if (retry) retry(chosen);
  };
  presenter.defaults = defaults_;
  return presenter.node();
}

Node InlineAIPanelView::body(ViewContext& context) const {
  // Fetched in every mode, not only while streaming, so that the change handler below has the
  // state at hand when a stream begins.
  auto follow = context.local<InlineAIStreamingFollowState>();
  const ColorScheme scheme = context.environment().colorScheme;
  std::vector<Node> parts = rows(follow, scheme);
  const bool isStreaming = mode_.as<InlineAIPanelMode::StreamingPlain>() != nullptr;
  std::weak_ptr<InlineAIStreamingFollowState> weak = follow;
  // The 14-point padding is added before the fixed width, so that width is the whole surface
  // including its margins.
  Node surface = VStack(HorizontalAlignment::leading, 11, std::move(parts)).padding(14);
  // The loading line takes its own width; every other mode has a fixed one.
  if (auto width = surfaceWidth(mode_)) {
    surface = surface.frame(*width, std::nullopt, Alignment::leading());
  }
  // The inset is added outside the glass and leaves a margin around the surface. The controller
  // subtracts it twice from the fitted size and shifts the window by it, so both must use the same
  // constant.
  return InlineAIGlassSurfaceModifier(surface.id("inline-ai-surface"), kCornerRadius)
      .background(InitialFocusResetter::node(std::to_string(focusParkingResetID_)))
      .padding(kSurfaceInset)
      // Every streaming run starts by following, whatever the user did in the run before.
      .onChange(isStreaming, std::function<void(const bool&)>([weak](const bool& streaming) {
                  auto state = weak.lock();
                  // The end of a stream changes nothing here. The first run needs no reset either,
                  // as the state starts out with these same values.
                  if (!state || !streaming) return;
                  state->isFollowingStreamingOutput = true;
                  // The phase is reset with the flag, because a card that went away in the middle
                  // of a scroll may never have reported idle.
                  state->streamingScrollPhase = Follow::Phase::idle;
                }))
      .accessibilityElement(AccessibilityChildBehavior::contain)
      .accessibilityLabel(platform::localized("Inline AI"))
      .id("inline-ai-panel");
}

}  // namespace ondrel
