#include "assistant/conversation/navigator/AIAssistantConversationNavigator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "assistant/conversation/navigator/internal/ConversationNavigatorHoverReader.h"
#include "platform/Localization.h"
#include "platform/async/MainTimers.h"
#include "platform/async/Runtime.h"
#include "ui/Animation.h"
#include "ui/EquatableView.h"
#include "ui/Observable.h"
#include "ui/View.h"

namespace ondrel {

using namespace ui;
using Options = AIAssistantConversationNavigatorOptions;

namespace {

constexpr double kRowHeight = 12;
constexpr double kColumnWidth = 18;
constexpr double kPreviewWidth = 220;
constexpr double kPreviewTextWidth = kPreviewWidth - 28;
constexpr double kChromeHeight = 2 * 20 + 2 * 8;  // the chevrons and their gaps
constexpr const char* kCoordinateSpace = "AIAssistantConversationNavigator";
constexpr const char* kMarksSpace = "AIAssistantConversationNavigator.marks";

struct NavigatorLocal : std::enable_shared_from_this<NavigatorLocal> {
  Observable<std::optional<std::string>> hoveredStepID;
  Observable<std::optional<std::string>> previewedStepID;
  Observable<std::optional<double>> hoveredStepCenterY;
  Observable<bool> isNavigatorHovered{false};
  platform::Task<void> previewUpdate;
  // The rail's latest pick handler and steps: the marks, kept while the steps and their looks are
  // unchanged, call through it with the step at their place (a mark stands for the step at its
  // place in the steps it was last built or kept with, which are these).
  std::function<void(const AIAssistantConversationStep&)> onSelect;
  AIAssistantConversationStepList steps;
  // The marks a scrolling rail builds: from `marksStart`, what the rail shows and a quarter rail's
  // worth beyond each end, around the active one until the user scrolls the rail elsewhere. The
  // rest stand as room above and below them, so that a long chat's rail holds what it shows
  // rather than a mark for every message (the marks' buttons are built again on every new step,
  // since each one's label counts the steps).
  long marksStart = -1;  // -1: around the active mark
  // Built around the active mark, not yet scrolled to it: the rail's place reported meanwhile is
  // where it stood before, and moving the marks there would only build them twice.
  bool centring = false;
  std::optional<std::string> marksActive;
  Observable<std::uint64_t> marksGeneration{0};
  // Each mark as last built, in its two parts: the capsule it draws and the
  // button around it (its step, label, traits and handlers). A part whose looks did not change is
  // handed over again: a change of the active step or the rail's place builds only the marks it
  // changed, a new step (whose count every label shows) only the buttons, each around the capsule
  // it had, and the emphasis only the capsules and the buttons around them.
  struct BuiltMark {
    struct Capsule {
      bool user = false, active = false, hovered = false, emphasized = false, dark = false;
      bool operator==(const Capsule&) const = default;
    };
    struct Button {
      AIAssistantConversationStep step;
      bool active = false, hovered = false;
      std::size_t count = 0;  // of the steps, which the label shows
      bool operator==(const Button&) const = default;
    };
    Capsule capsuleLooks;
    Node capsule;
    Button buttonLooks;
    Node button;
  };
  // The marks of the steps from `builtFirst` on, in the order of their steps, whether they were
  // built emphasised, and the texts their buttons were built with (which change only with the
  // language).
  std::vector<BuiltMark> builtMarks;
  std::size_t builtFirst = 0;
  bool builtEmphasized = false;
  // The marks as they stood before the emphasis last came or went, kept until it is back: the
  // transcript scrolling to a sent question emphasises the rail for a moment in every turn, and
  // the marks of before, handed back whole where their looks still hold, are neither built nor
  // resolved again. Empty while the emphasis is what it was.
  struct MarksOfBefore {
    std::vector<BuiltMark> marks;
    std::size_t first = 0;
    bool emphasized = false;
  } marksOfBefore;
  struct MarkTexts {
    std::string userLabel, assistantLabel, hint;
    bool operator==(const MarkTexts&) const = default;
  } markTexts;
  // The capsules' fills by their looks (`markFillSlot`), made once and shared by the capsules
  // that look alike, rather than a style of their own in each capsule.
  std::array<OptionalShapeStyle, 16> markFills;
  ~NavigatorLocal() { previewUpdate.cancel(); }
};

std::optional<Animation> unlessReduced(bool reduceMotion, double duration) {
  if (reduceMotion) return std::nullopt;
  return Animation::easeOut(duration);
}

void schedulePreviewUpdate(const std::shared_ptr<NavigatorLocal>& local,
                           std::optional<std::string> target, bool reduceMotion) {
  local->previewUpdate.cancel();
  local->previewUpdate = platform::afterDelayOnMain(
      std::weak_ptr<NavigatorLocal>(local), std::chrono::milliseconds(70),
      [target, reduceMotion](NavigatorLocal& state) {
        withAnimation(unlessReduced(reduceMotion, 0.12),
                      [&] { state.previewedStepID.set(target); });
      });
}

ShapeStyle markColor(bool active, bool hovered, bool emphasized, bool dark) {
  if (active) return Color::primary().withOpacity(emphasized ? 0.72 : 0.62);
  if (hovered) return Color::primary().withOpacity(0.52);
  return Color::secondary().withOpacity(dark ? (emphasized ? 0.48 : 0.30)
                                             : (emphasized ? 0.38 : 0.24));
}

std::string markID(std::string_view stepID) {
  return std::string("navigator.mark.").append(stepID);
}

std::size_t markFillSlot(const NavigatorLocal::BuiltMark::Capsule& looks) {
  return (looks.active ? 8 : 0) | (looks.hovered ? 4 : 0) | (looks.emphasized ? 2 : 0) |
         (looks.dark ? 1 : 0);
}

// A mark's capsule, in the fill its looks have among `fills` (made there the first time): the
// button around it lays it out at the trailing edge of its row and in the middle of its height
// (`markFrame`).
Node markCapsule(const NavigatorLocal::BuiltMark::Capsule& looks,
                 std::array<OptionalShapeStyle, 16>& fills) {
  OptionalShapeStyle& fill = fills[markFillSlot(looks)];
  if (!fill) fill = markColor(looks.active, looks.hovered, looks.emphasized, looks.dark);
  return Capsule().fill(fill);
}

// The row a mark's button takes, with the capsule in it: the button, as large as the row, makes
// the whole row the mark's hit and hover region, and lays its capsule out itself (a frame around
// the capsule would be one more node a mark).
LabelFrame markFrame(const NavigatorLocal::BuiltMark::Capsule& looks) {
  bool user = looks.user;
  double width = looks.hovered      ? (user ? 11 : 17)
                 : looks.emphasized ? (user ? 8 : 15)
                                    : (user ? 5 : 13);
  double height = looks.active ? 1.5 : 1;
  double above = (kRowHeight - height) / 2;
  return {kColumnWidth, kRowHeight, Alignment::trailing(),
          EdgeInsets{above, kColumnWidth - width, above, 0}};
}

// The button around a mark's capsule: it picks the step and says which step it stands for (the
// column of marks tells the rail which one is hovered).
Node markButton(const NavigatorLocal::BuiltMark::Button& looks, std::size_t place,
                const NavigatorLocal::MarkTexts& texts, Node capsule, const LabelFrame& frame,
                const std::weak_ptr<NavigatorLocal>& weak) {
  const auto& step = looks.step;
  std::string label = platform::formatted(
      step.role == ChatMessage::Role::user ? texts.userLabel : texts.assistantLabel,
      {std::to_string(step.index + 1), std::to_string(looks.count)});
  auto pick = [weak, place = static_cast<std::uint32_t>(place)] {
    auto l = weak.lock();
    if (l && l->onSelect && place < l->steps.size()) l->onSelect(l->steps[place]);
  };
  Node mark = Button(std::move(capsule), std::move(pick), frame)
                  .accessibilityLabel(std::move(label))
                  .accessibilityHint(texts.hint)
                  .id(markID(step.id));
  if (looks.active) mark = mark.accessibilityAddTraits(AccessibilityTrait::kSelected);
  if (looks.hovered)
    mark = mark.onGeometryChange(kCoordinateSpace, [weak](Rect frame) {
      if (auto l = weak.lock()) l->hoveredStepCenterY.set(frame.midY());
    });
  return mark;
}

Node previewCard(const std::string& text, bool dark) {
  Node oneLine = Text(text).font(Font::system(13, FontWeight::medium)).lineLimit(1).fixedSize();
  Node twoLines = Text(text)
                      .font(Font::system(13, FontWeight::medium))
                      .lineLimit(2)
                      .truncationMode(TruncationMode::tail)
                      .frame(kPreviewTextWidth, std::nullopt, Alignment::leading());
  return ViewThatFits({oneLine, twoLines}, FitAxis::kHorizontal)
      .padding(EdgeInsets{12, 14, 12, 14})
      .background(Color::named("windowBackgroundColor").withOpacity(dark ? 0.96 : 0.94),
                  Shape::roundedRectangle(15, true))
      .overlay(RoundedRectangle(15, true).stroke(Color::primary().withOpacity(0.08), 1))
      .shadow(Shadow{10, 0, 4, Color::black().withOpacity(dark ? 0.24 : 0.10)})
      .accessibilityHidden(true)
      .accessibilityIdentifier("navigator.preview");
}

// The marks depend on nothing but these and the environment, so the host keeps them while the
// transcript around the rail changes (on every streamed delta).
struct MarksInputs {
  AIAssistantConversationStepList steps;
  std::optional<std::string> active, hoveredStep;
  bool emphasized = false;
  bool lazy = false;                // in the rail's scroll view
  std::size_t first = 0, last = 0;  // the marks built; room of their height for the others
  std::weak_ptr<NavigatorLocal> local;
  bool operator==(const MarksInputs& o) const {
    return steps == o.steps && active == o.active && hoveredStep == o.hoveredStep &&
           emphasized == o.emphasized && lazy == o.lazy && first == o.first && last == o.last &&
           !local.owner_before(o.local) && !o.local.owner_before(local);
  }
};

Node marksStack(MarksInputs inputs) {
  return valueComponent(std::move(inputs), [](const MarksInputs& in, ViewContext& context) {
    const auto& environment = context.environment();
    bool dark = environment.colorScheme == ColorScheme::dark;
    bool reduceMotion = environment.accessibilityReduceMotion;
    const auto& steps = in.steps;
    const auto& active = in.active;
    const auto& hoveredStep = in.hoveredStep;
    bool emphasized = in.emphasized;
    std::weak_ptr<NavigatorLocal> weak = in.local;
    // Looked up once for all the marks.
    NavigatorLocal::MarkTexts texts{platform::localized("User message %lld of %lld"),
                                    platform::localized("Assistant message %lld of %lld"),
                                    platform::localized("Jump to this message")};
    std::vector<Node> marks;
    auto local = weak.lock();
    std::vector<NavigatorLocal::BuiltMark> none;
    std::array<OptionalShapeStyle, 16> fills;  // without the rail's state, for these marks alone
    if (local && !(local->markTexts == texts)) {
      local->builtMarks.clear();
      local->marksOfBefore.marks.clear();
    }
    // The emphasis changed: the marks of before it last changed are those that may look the same.
    const bool emphasisChanged = local && local->builtEmphasized != emphasized;
    const bool backToBefore = emphasisChanged && !local->marksOfBefore.marks.empty() &&
                              local->marksOfBefore.emphasized == emphasized;
    std::vector<NavigatorLocal::BuiltMark>& kept = !local         ? none
                                                   : backToBefore ? local->marksOfBefore.marks
                                                                  : local->builtMarks;
    const std::size_t keptFirst = !local         ? 0
                                  : backToBefore ? local->marksOfBefore.first
                                                 : local->builtFirst;
    std::vector<NavigatorLocal::BuiltMark> built;
    const std::size_t end = std::min(in.last, steps.size());
    built.reserve(end > in.first ? end - in.first : 0);
    for (std::size_t i = in.first; i < end; ++i) {
      const auto& step = steps[i];
      bool isActive = active == step.id;
      bool isHovered = hoveredStep == step.id;
      NavigatorLocal::BuiltMark::Capsule capsuleLooks{step.role == ChatMessage::Role::user,
                                                      isActive, isHovered, emphasized, dark};
      NavigatorLocal::BuiltMark::Button buttonLooks{step, isActive, isHovered, steps.size()};
      // The mark this step had, where it stood among those built last.
      const NavigatorLocal::BuiltMark* was = nullptr;
      if (i >= keptFirst && i - keptFirst < kept.size() &&
          kept[i - keptFirst].buttonLooks.step.id == step.id)
        was = &kept[i - keptFirst];
      Node capsule = was && was->capsuleLooks == capsuleLooks
                         ? was->capsule
                         : markCapsule(capsuleLooks, local ? local->markFills : fills);
      Node button =
          was && was->buttonLooks == buttonLooks && was->capsule.shared() == capsule.shared()
              ? was->button
              : markButton(buttonLooks, i, texts, capsule, markFrame(capsuleLooks), weak);
      marks.push_back(button);
      if (local)
        built.push_back(
            {capsuleLooks, std::move(capsule), std::move(buttonLooks), std::move(button)});
    }
    // Only the marks built now are kept: a long chat's rail holds what it shows.
    if (local) {
      if (backToBefore) {
        local->marksOfBefore = {};
      } else if (emphasisChanged) {
        local->marksOfBefore = {std::move(local->builtMarks), local->builtFirst,
                                local->builtEmphasized};
      }
      local->builtMarks = std::move(built);
      local->builtFirst = in.first;
      local->builtEmphasized = emphasized;
      local->markTexts = std::move(texts);
    }
    // The marks' buttons take their plain style from the column: a button that sets a style
    // itself passes its own resolved inputs on to its capsule, a block of them for every mark.
    Node column = (in.lazy ? LazyVStack(HorizontalAlignment::center, 0, std::move(marks))
                           : VStack(HorizontalAlignment::center, 0, std::move(marks)))
                      .buttonStyle(ButtonStyleKind::plain);
    // The marks not built stand as room above and below those built, in one padding.
    const std::size_t above = std::min(in.first, steps.size());
    const std::size_t below = steps.size() - std::min(std::max(in.last, in.first), steps.size());
    if (above > 0 || below > 0)
      column = column.padding(EdgeInsets{static_cast<double>(above) * kRowHeight, 0,
                                         static_cast<double>(below) * kRowHeight, 0});
    // The column finds the mark under the pointer from its row, each row as high as a mark and as
    // wide as the column: one handler for the marks built, instead of one a mark (each with its
    // group of pointer fields and a copy of its step's id). The room of the others is no mark's.
    return column.onContinuousHover(
        [weak, steps, first = in.first, end, reduceMotion](HoverPhase phase) {
          auto l = weak.lock();
          if (!l) return;
          std::optional<std::string> id;
          const double row = std::floor(phase.location.y / kRowHeight);
          if (phase.isActive && row >= static_cast<double>(first) && row < static_cast<double>(end))
            id = steps[static_cast<std::size_t>(row)].id;
          if (id == l->hoveredStepID.peek()) return;
          withAnimation(unlessReduced(reduceMotion, 0.1), [&] {
            l->hoveredStepID.set(id);
            schedulePreviewUpdate(l, id, reduceMotion);
          });
        });
  });
}

Node rail(const Options& options, double height, ViewContext& context) {
  auto local = context.local<NavigatorLocal>();
  const auto& environment = context.environment();
  bool dark = environment.colorScheme == ColorScheme::dark;
  bool reduceMotion = environment.accessibilityReduceMotion;
  const AIAssistantConversationStepList& stepList = options.steps;
  const auto& steps = stepList;
  std::optional<std::string> active = options.activeStepID;
  if (!active && !steps.empty()) active = steps.back().id;
  bool hoveredRail = local->isNavigatorHovered.get();
  bool emphasized = hoveredRail || options.isScrollActive;
  auto hoveredStep = local->hoveredStepID.get();
  std::weak_ptr<NavigatorLocal> weak = local;

  // Where the active step stands, looked for from the end, where it mostly is (-1: not there).
  long activeIndex = -1;
  for (long i = static_cast<long>(steps.size()) - 1; active && i >= 0; --i)
    if (steps[static_cast<std::size_t>(i)].id == *active) {
      activeIndex = i;
      break;
    }
  auto target = [&](int direction) -> std::optional<AIAssistantConversationStep> {
    if (activeIndex < 0) return std::nullopt;
    auto position = activeIndex + direction;
    if (position < 0 || position >= static_cast<long>(steps.size())) return std::nullopt;
    return steps[position];
  };
  auto chevron = [&](int direction) {
    auto to = target(direction);
    std::string label = platform::localized(direction < 0 ? "Previous message" : "Next message");
    Node glyph = SystemImage(direction < 0 ? "chevron.up" : "chevron.down")
                     .font(Font::system(11, FontWeight::semibold))
                     .foregroundStyle(to ? Color::primary().withOpacity(0.62)
                                         : Color::secondary().withOpacity(0.48))
                     .frame(kColumnWidth, 20)
                     .offset(3, hoveredRail ? 0 : (direction < 0 ? 3 : -3));
    auto onSelect = options.onSelect;
    return Button(glyph,
                  [to, onSelect] {
                    if (to && onSelect) onSelect(*to);
                  })
        .buttonStyle(ButtonStyleKind::plain)
        .disabled(!to)
        .opacity(hoveredRail ? 1 : 0)
        .animation(unlessReduced(reduceMotion, 0.16), hoveredRail)
        .help(label)
        .accessibilityLabel(label)
        .id(direction < 0 ? "navigator.previous" : "navigator.next");
  };

  local->onSelect = options.onSelect;
  local->steps = stepList;
  bool fits =
      static_cast<double>(steps.size()) * kRowHeight <= std::max(height - kChromeHeight, 0.0);
  double available = std::max(height - kChromeHeight, 0.0);
  std::size_t first = 0, last = steps.size();
  long shown = static_cast<long>(available / kRowHeight) + 1;
  const long margin = std::max(shown / 4, 2L);  // marks built beyond each end of those shown
  if (!fits) {
    local->marksGeneration.get();
    if (active != local->marksActive) {
      local->marksActive = active;
      local->marksStart = -1;
    }
    if (local->marksStart < 0) {
      long index = activeIndex < 0 ? static_cast<long>(steps.size()) - 1 : activeIndex;
      // The first mark shown once the active one is centred: the rail stops at its ends.
      long top =
          std::clamp(index - shown / 2, 0L, std::max(static_cast<long>(steps.size()) - shown, 0L));
      local->marksStart = std::max(top - margin, 0L);
      local->centring = true;
    }
    first = std::min(static_cast<std::size_t>(local->marksStart), steps.size());
    last = std::min(first + static_cast<std::size_t>(shown + 2 * margin), steps.size());
  }
  Node marks = marksStack({stepList, active, hoveredStep, emphasized, !fits, first, last, weak});

  // The marks stand in a plain column while they fit; beyond that they scroll inside the rail,
  // which keeps the active one in the middle.
  Node marksArea;
  if (fits) {
    marksArea = std::move(marks);
  } else {
    marksArea = ScrollViewReader([&](const ScrollProxy& proxy) {
      // The marks around the active one are built first, then scrolled to.
      auto centre = [proxy, weak](const std::optional<std::string>& id) {
        auto l = weak.lock();
        if (!id || !l) return;
        l->marksStart = -1;
        l->marksGeneration.set(l->marksGeneration.peek() + 1);
        platform::postToMain([proxy, id, weak] {
          proxy.scrollTo(markID(*id), UnitPoint::center());
          if (auto l = weak.lock()) l->centring = false;
        });
      };
      // A scroll that nears the end of the marks built moves them to be around what it shows.
      Node reported = marks.onGeometryChange(kMarksSpace, [weak, shown, margin](Rect frame) {
        auto l = weak.lock();
        if (!l || l->marksStart < 0 || l->centring) return;
        long top = static_cast<long>(-frame.minY() / kRowHeight);
        long start = l->marksStart;
        if (top >= start + margin / 2 && top + shown <= start + shown + 2 * margin - margin / 2)
          return;
        l->marksStart = std::max(top - margin, 0L);
        l->marksGeneration.set(l->marksGeneration.peek() + 1);
      });
      return ScrollView(Axis::vertical, reported, false)
          .coordinateSpace(kMarksSpace)
          .frame(kColumnWidth, available)
          .id("navigator.marks")
          .onAppear(
              [centre, active] { platform::postToMain([centre, active] { centre(active); }); })
          .onChange(active, std::function<void(const std::optional<std::string>&)>(
                                [centre](const std::optional<std::string>& id) {
                                  platform::postToMain([centre, id] { centre(id); });
                                }));
    });
  }

  // The marks stand 8 points from each chevron.
  Node content = VStack(HorizontalAlignment::center, 8, {chevron(-1), marksArea, chevron(1)})
                     .contentShape(Shape::rectangle())
                     // A click between the marks stays with the rail and does nothing.
                     .onTapGesture([] {});
  std::vector<Node> columnLayers;
  if (options.tracksPointerHover)
    columnLayers.push_back(ConversationNavigatorHoverReader([weak, reduceMotion](bool hovering) {
                             auto l = weak.lock();
                             if (!l) return;
                             withAnimation(unlessReduced(reduceMotion, 0.12),
                                           [&] { l->isNavigatorHovered.set(hovering); });
                             if (hovering) return;
                             // Leaving the column takes the card away at once.
                             l->previewUpdate.cancel();
                             l->hoveredStepID.set(std::nullopt);
                             l->previewedStepID.set(std::nullopt);
                           }).frame(kColumnWidth, height));
  columnLayers.push_back(content);
  Node column = ZStack(Alignment::center(), std::move(columnLayers)).frame(kColumnWidth, height);

  Node preview;
  if (auto previewed = local->previewedStepID.get()) {
    auto it =
        std::find_if(steps.begin(), steps.end(), [&](const auto& s) { return s.id == *previewed; });
    if (it != steps.end() && options.previewText) {
      double centre = local->hoveredStepCenterY.get().value_or(height / 2);
      double y = std::min(std::max(height - 31, 31.0), std::max(centre, 31.0));
      // A box twice as tall as the centre's distance from the top puts the card's middle there.
      preview = previewCard(options.previewText(*it), dark)
                    .frame(kPreviewWidth, std::nullopt, Alignment::trailing())
                    .frame(std::nullopt, 2 * y, Alignment::center())
                    .transition(Transition::opacity())
                    .id("navigator.preview." + *previewed);
    }
  }
  return HStack(VerticalAlignment::top, 8,
                {ZStack(Alignment::top(),
                        {Rectangle().fill(Color::clear()).allowsHitTesting(false), preview})
                     .frame(kPreviewWidth, height, Alignment::top()),
                 column})
      .frame(246, height, Alignment::topTrailing())
      .coordinateSpace(kCoordinateSpace);
}

}  // namespace

Node AIAssistantConversationNavigator(Options options) {
  return GeometryReader([options](Size size) {
           return embed(std::make_shared<FunctionView>(
               [options, height = size.height](ViewContext& context) {
                 return rail(options, height, context);
               }));
         })
      .frame(246, std::nullopt);
}

}  // namespace ondrel
