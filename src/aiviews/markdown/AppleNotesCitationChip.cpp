/*
 * Draws links to notes as capsule chips, or leaves them as bare labels. The citation renderer
 * looks a link's URL up in its map and hands a match to a chip view, which keeps hover and focus
 * in a local object and draws itself from them; the plain-node form takes its highlight from the
 * caller. Both share the label, the help text and the cursor handling, but open the note by
 * different routes: the view through the environment's action, the nodes through the shared
 * workspace.
 */
#include "aiviews/markdown/AppleNotesCitationChip.h"

#include <chrono>
#include <ctime>

#include "platform/TextTrimming.h"
#include "platform/desktop/Cursor.h"
#include "platform/desktop/Workspace.h"
#include "ui/Animation.h"
#include "ui/Observable.h"
#include "ui/View.h"

namespace ondrel {
namespace {

using namespace ui;

struct ChipLocal {
  Observable<bool> isHovered{false};
  Observable<bool> isFocused{false};
};

// Uses the local time zone and fixed English month names. `tm_mon` counts from 0 and `tm_year`
// from 1900, so 2, 5 and 125 give "Mar 5, 2025".
std::string formattedDate(platform::WallTime time) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // `to_time_t` takes a time point in the system clock's own duration, hence the cast.
  std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(time));
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return std::string(kMonths[parts.tm_mon]) + " " + std::to_string(parts.tm_mday) + ", " +
         std::to_string(parts.tm_year + 1900);
}

}  // namespace

std::string noteSourceSubtitle(const NoteSource& source) {
  std::string out = platform::trimmed(source.folderPath);
  if (source.modifiedAt) {
    // The dot goes in only after a folder that is not blank: "Work" gives "Work · Mar 5, 2025", a
    // blank folder just the date.
    if (!out.empty()) out += " \u00B7 ";
    out += formattedDate(*source.modifiedAt);
  }
  return out;
}

std::string noteSourceHelpText(const NoteSource& source) {
  std::string subtitle = noteSourceSubtitle(source);
  return subtitle.empty() ? source.title : source.title + "\n" + subtitle;
}

namespace {

Node chipLabel(const NoteSource& source, bool dark, bool highlighted) {
  // The highlight strengthens the fill from 0.09 to 0.16 on dark and from 0.05 to 0.09 on light.
  double fill = highlighted ? (dark ? 0.16 : 0.09) : (dark ? 0.09 : 0.05);
  double border = highlighted ? 0.55 : 0.3;
  Node icon = SystemImage("note.text")
                  .font(Font::system(10, FontWeight::medium))
                  .frame(12, 12)
                  .accessibilityHidden(true);
  Node title = Text(source.title)
                   .font(Font::system(12, FontWeight::medium))
                   .foregroundStyle(Color::primary().withOpacity(0.9))
                   .lineLimit(1)
                   .truncationMode(TruncationMode::tail)
                   .frame(FrameSpec{std::nullopt, std::nullopt, 200, std::nullopt, std::nullopt,
                                    std::nullopt, Alignment::leading()})
                   .fixedSize(true, false);
  return HStack(VerticalAlignment::center, 4, {icon, title})
      .padding(EdgeInsets{1, 6, 1, 6})
      .background(Color::primary().withOpacity(fill), Shape::capsule())
      .overlay(Capsule().stroke(Color::named("separator").withOpacity(border), 0.5))
      .contentShape(Shape::capsule());
}

// Cursors are kept on a stack, so a push needs its pop: hover events must reach this function in
// pairs of enter and leave.
void trackPointer(bool hovering) {
  if (hovering) {
    platform::Cursor::pointingHand().push();
  } else {
    platform::Cursor::pop();
  }
}

}  // namespace

Node AppleNotesCitationChipNode(const NoteSource& source, bool dark, bool highlighted,
                                std::function<void(bool)> onHover) {
  // The URL is copied into the action because `source` is only a reference and the click comes
  // after this call has returned.
  return Button(chipLabel(source, dark, highlighted),
                [url = source.openURL] { platform::Workspace::shared().openURL(url); })
      .buttonStyle(ButtonStyleKind::plain)
      .focusable(true)
      .onHover([onHover = std::move(onHover)](bool hovering) {
        trackPointer(hovering);
        if (onHover) onHover(hovering);
      })
      .help(noteSourceHelpText(source))
      .accessibilityLabel(source.title)
      .accessibilityHint("Opens this source note in Apple Notes")
      .accessibilityIdentifier("assistant.citation");
}

Node AppleNotesCitationChip(NoteSource source) {
  return embed(std::make_shared<FunctionView>([source](ViewContext& context) {
    auto local = context.local<ChipLocal>();
    const auto& environment = context.environment();
    bool dark = environment.colorScheme == ColorScheme::dark;
    bool highlighted = local->isHovered.get() || local->isFocused.get();
    Node label = chipLabel(source, dark, highlighted);
    // The action is copied out of the environment, since a click runs it after this body has
    // returned.
    OpenURLAction open = environment.openURL;
    std::weak_ptr<ChipLocal> weak = local;
    Binding<bool> focus(
        [weak] {
          auto l = weak.lock();
          return l && l->isFocused.peek();
        },
        [weak](bool value) {
          if (auto l = weak.lock()) l->isFocused.set(value);
        });
    // With reduced motion the animation stays empty, so the highlight changes without the 0.12
    // second ease.
    std::optional<Animation> animation;
    if (!environment.accessibilityReduceMotion) animation = Animation::easeOut(0.12);
    return Button(label, [open, url = source.openURL] { open(url); })
        .buttonStyle(ButtonStyleKind::plain)
        .focusable(true)
        .focused(focus)
        .onHover([weak](bool hovering) {
          auto l = weak.lock();
          if (!l) return;
          l->isHovered.set(hovering);
          trackPointer(hovering);
        })
        .animation(animation, highlighted)
        .help(noteSourceHelpText(source))
        .accessibilityLabel(source.title)
        .accessibilityHint("Opens this source note in Apple Notes")
        .accessibilityIdentifier("assistant.citation");
  }));
}

markdown::LinkRenderer AppleNotesCitationRenderer(
    AppleNotesMarkdownCitation::CitationSources citations) {
  // The map sits behind a shared pointer, so copies of the returned renderer share one map instead
  // of each copying it.
  auto shared =
      std::make_shared<const AppleNotesMarkdownCitation::CitationSources>(std::move(citations));
  return [shared](const std::string& url, Node label) -> Node {
    if (shared->empty()) return label;
    // The keys are citation URLs as `citationSources` makes them and are matched exactly; a link
    // that is not among them keeps its label and loses its target.
    auto it = shared->find(url);
    if (it == shared->end()) return label;
    return AppleNotesCitationChip(it->second);
  };
}

markdown::LinkRenderer BlockedAppleNotesLinkRenderer() {
  return [](const std::string&, Node label) { return label; };
}

}  // namespace ondrel
