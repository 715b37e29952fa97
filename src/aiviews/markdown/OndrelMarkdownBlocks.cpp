/*
 * Builds the nodes for the Markdown blocks that need a box or a bar of their own: code blocks,
 * quotes and tables. Quotes and tables are pure functions of their arguments, with the dark flag
 * passed in. A code block comes in two layers: a component that keeps state and reads the
 * environment, and a builder that turns a snapshot of both into nodes. Hover, focus and copy
 * events run the other way, through callbacks that write to the state, from which the next
 * snapshot is taken.
 */
#include "aiviews/markdown/internal/OndrelMarkdownBlocks.h"

#include <limits>

#include "aiviews/CopyMessageButton.h"
#include "platform/async/MainTimers.h"
#include "ui/Animation.h"
#include "ui/EquatableView.h"
#include "ui/Observable.h"
#include "ui/View.h"

namespace ondrel {
namespace {

using namespace ui;
using Style = OndrelMarkdownContentStyle;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Every style other than assistant takes the compact branch, so the inline preview and the
// quick-open preview share their sizes here.
bool isAssistant(Style style) { return style == Style::assistant; }
bool isDark(const ViewContext& context) {
  return context.environment().colorScheme == ColorScheme::dark;
}
// Only one size is set, to infinity, so the framed node takes the width it is offered while its
// height stays that of its content.
FrameSpec fillWidthLeading() {
  return FrameSpec{std::nullopt, std::nullopt, kInfinity,           std::nullopt,
                   std::nullopt, std::nullopt, Alignment::leading()};
}

// Held by shared_ptr so that the callbacks and the copy timer can refer to it weakly.
struct CodeBlockLocal : std::enable_shared_from_this<CodeBlockLocal> {
  Observable<bool> isCopied{false};
  Observable<bool> isHovered{false};
  Observable<bool> isCopyButtonFocused{false};
};

}  // namespace

// The table's grid is built with zero spacing, so these insets are the only gap between cells: two
// neighbouring assistant cells have 10 + 10 = 20 between their contents.
EdgeInsets markdownTableCellPadding(Style style) {
  double horizontal = isAssistant(style) ? 10 : 8;
  double vertical = isAssistant(style) ? 6 : 4;
  return EdgeInsets{vertical, horizontal, vertical, horizontal};
}

// Reads no environment or state itself; whatever varies between two drawings of the same code must
// arrive in `look`.
Node OndrelMarkdownCodeBlockNode(const markdown::CodeBlockConfiguration& configuration, Style style,
                                 const CodeBlockLook& look) {
  bool assistant = isAssistant(style);
  double radius = assistant ? 12 : 9;
  Node code =
      Text(configuration.code)
          .font(Font::system(assistant ? 12 : 11, FontWeight::regular, FontDesign::monospaced))
          .lineSpacing(3)
          .textSelection(true)
          .frame(fillWidthLeading())
          .padding(Edge::kVertical, assistant ? 10 : 8)
          .padding(Edge::kHorizontal, 10);
  Node scroller = ScrollView(Axis::horizontal, code).frame(fillWidthLeading());
  std::vector<Node> rows;
  if (assistant) {
    // The button is built even when not visible, at opacity 0, so the header keeps its layout and
    // the button can still take focus, which in turn shows it. VoiceOver keeps it shown without
    // hover.
    bool visible = look.isCopied || look.isHovered || look.isCopyButtonFocused || look.voiceOver;
    Node button = copyButtonNode(look.isCopied, visible, look.onCopy, look.copyIdentifier)
                      .opacity(visible ? 1 : 0)
                      .id("code.copy");
    if (look.onFocusChanged) {
      auto onFocus = look.onFocusChanged;
      // The getter returns the value captured at this build; a change goes out through the setter,
      // and the new value comes back with the next `look`.
      bool focused = look.isCopyButtonFocused;
      button = button.focusable(true).focused(
          Binding<bool>([focused] { return focused; }, [onFocus](bool v) { onFocus(v); }));
    }
    std::vector<Node> header;
    if (configuration.language && !configuration.language->empty())
      header.push_back(Text(*configuration.language)
                           .font(Font::system(10, FontWeight::medium))
                           .foregroundStyle(Color::secondary())
                           .lineLimit(1));
    // Pushes the button to the trailing edge, also when a missing or empty language leaves no
    // label before it.
    header.push_back(Spacer(0));
    header.push_back(button);
    rows.push_back(HStack(VerticalAlignment::center, 8, std::move(header))
                       .frame(std::nullopt, 32)
                       .padding(Edge::kLeading, 10)
                       .padding(Edge::kTrailing, 4)
                       .overlay(Divider().opacity(0.45), Alignment::bottom()));
  }
  rows.push_back(scroller);
  // A language of "swift" gives "Code block, swift"; an empty one is treated like none, so the
  // label never ends in a bare comma.
  std::string label = configuration.language && !configuration.language->empty()
                          ? "Code block, " + *configuration.language
                          : "Code block";
  Node block = VStack(HorizontalAlignment::center, 0, std::move(rows))
                   .frame(fillWidthLeading())
                   .background(Color::primary().withOpacity(look.dark ? 0.1 : 0.055),
                               Shape::roundedRectangle(radius, true))
                   .overlay(RoundedRectangle(radius, true)
                                .stroke(Color::primary().withOpacity(look.dark ? 0.12 : 0.08), 1))
                   .accessibilityElement(AccessibilityChildBehavior::contain)
                   .accessibilityLabel(label);
  if (look.onHover) {
    auto onHover = look.onHover;
    block = block.onHover([onHover](bool hovering) {
      withAnimation(Animation::easeOut(0.12), [&] { onHover(hovering); });
    });
  }
  return block;
}

namespace {
// A code block's body depends on nothing but these, the environment and its local state, so the
// host keeps it while a streamed answer grows elsewhere.
struct CodeBlockInputs {
  markdown::CodeBlockConfiguration configuration;
  Style style;
  // Decides whether the kept body still stands, so anything more the body comes to read from the
  // configuration must be compared here too, or a change in it would leave the old body showing.
  bool operator==(const CodeBlockInputs& o) const {
    return style == o.style && configuration.language == o.configuration.language &&
           configuration.code == o.configuration.code;
  }
};
}  // namespace

Node OndrelMarkdownCodeBlock(const markdown::CodeBlockConfiguration& configuration, Style style) {
  return valueComponent(CodeBlockInputs{configuration, style}, [](const CodeBlockInputs& inputs,
                                                                  ViewContext& context) {
    const auto& configuration = inputs.configuration;
    const auto style = inputs.style;
    auto local = context.local<CodeBlockLocal>();
    // The callbacks hold the state weakly and the code by value: they may run after this
    // evaluation, and must neither keep the state alive nor refer to `inputs`.
    std::weak_ptr<CodeBlockLocal> weak = local;
    std::string copied = configuration.code;
    CodeBlockLook look;
    look.dark = isDark(context);
    look.voiceOver = context.environment().accessibilityVoiceOverEnabled;
    look.isCopied = local->isCopied.get();
    look.isHovered = local->isHovered.get();
    look.isCopyButtonFocused = local->isCopyButtonFocused.get();
    look.onHover = [weak](bool hovering) {
      if (auto l = weak.lock()) l->isHovered.set(hovering);
    };
    look.onFocusChanged = [weak](bool focused) {
      withAnimation(Animation::easeOut(0.12), [&] {
        // Reports that repeat the current value are dropped, so the state is set only on a real
        // change of focus.
        if (auto l = weak.lock(); l && l->isCopyButtonFocused.peek() != focused)
          l->isCopyButtonFocused.set(focused);
      });
    };
    look.onCopy = [weak, copied] {
      // Copying comes before the lock, so the text reaches the pasteboard even if the block's
      // state is gone; only the copied mark is skipped then.
      copyPlainTextToGeneralPasteboard(copied);
      auto l = weak.lock();
      if (!l) return;
      withAnimation(Animation::easeOut(0.12), [&] { l->isCopied.set(true); });
      platform::afterDelayOnMain(weak, std::chrono::milliseconds(1200), [](CodeBlockLocal& state) {
        // Each click starts its own timer, so one may find the mark already cleared and has
        // nothing to animate.
        if (!state.isCopied.peek()) return;
        withAnimation(Animation::easeOut(0.16), [&] { state.isCopied.set(false); });
      }).detach();
    };
    return OndrelMarkdownCodeBlockNode(configuration, style, look);
  });
}

Node OndrelMarkdownBlockQuote(Node content, Style style, bool dark) {
  bool assistant = isAssistant(style);
  // Only the bar's width is set. Its height follows the row, which the vertical fixedSize below
  // holds to the height of the quoted text.
  Node bar = RoundedRectangle(1.5, true)
                 .fill(Color::primary().withOpacity(dark ? 0.32 : 0.2))
                 .frame(3, std::nullopt);
  return HStack(VerticalAlignment::top, assistant ? 10 : 8,
                {bar, content.foregroundStyle(Color::secondary()).frame(fillWidthLeading())})
      .fixedSize(false, true)
      .padding(Edge::kVertical, assistant ? 4 : 2)
      .accessibilityIdentifier("assistant.quote");
}

Node OndrelMarkdownTable(const markdown::TableConfiguration& configuration, Style style,
                         bool dark) {
  double radius = isAssistant(style) ? 10 : 8;
  // A divider goes before each body row, not after it, so none trails at the bottom: three body
  // rows give 1 + 3 * 2 = 7 entries, and a table without body rows is its header alone.
  std::vector<Node> rows{configuration.headerRow};
  for (const auto& row : configuration.rows) {
    rows.push_back(Divider());
    rows.push_back(row.row);
  }
  // Never narrower than its columns (the scroll view offers it no less), and as wide as the box
  // when they are narrower, so that the rules between the rows span the box.
  Node grid = Grid(std::move(rows), 0, 0);
  // The border is overlaid after the clip, with the same radius, so the clip cuts the cells at the
  // rounded corners but not the stroke.
  return ScrollView(Axis::horizontal, grid)
      .scrollContentFillsViewport()
      .frame(fillWidthLeading())
      .background(Color::primary().withOpacity(dark ? 0.06 : 0.025),
                  Shape::roundedRectangle(radius, true))
      .clipShape(Shape::roundedRectangle(radius, true))
      .overlay(
          RoundedRectangle(radius, true).stroke(Color::primary().withOpacity(dark ? 0.14 : 0.1), 1))
      .accessibilityIdentifier("assistant.table");
}

}  // namespace ondrel
