/*
 * Gathers the notes that a message's completed searches found and draws them as a column of cards
 * that open the note when clicked. foundNotesSection takes such a list, decides from the view
 * state how many cards to show and has noteSourceLink build each one. Hover and expansion live in
 * the shared view state and not in the nodes. The handlers that change them hold that state
 * weakly, so they do nothing once it is gone.
 */
#include "assistant/conversation/internal/AssistantFoundNotes.h"

#include <limits>
#include <set>

#include "aiviews/markdown/AppleNotesCitationChip.h"
#include "platform/Localization.h"
#include "platform/desktop/SystemSound.h"
#include "platform/desktop/Workspace.h"
#include "ui/Animation.h"

namespace ondrel {

using namespace ui;

namespace {
// Cards shown while collapsed. Exactly three notes leave nothing to expand, so the toggle appears
// from the fourth on.
constexpr std::size_t kCollapsedCount = 3;
constexpr double kUnbounded = std::numeric_limits<double>::infinity();

// The highlight goes by the note's URL and not by the card, so a note shown under two messages
// lights up in both. An empty subtitle or an absent excerpt adds no line, which makes the card
// lower.
Node noteSourceLink(const NoteSource& note, const std::optional<std::string>& excerpt,
                    const std::shared_ptr<AssistantConversationViewState>& view) {
  bool highlighted = view->hoveredNoteSourceURL.get() == note.openURL;
  std::vector<Node> texts{
      Text(note.title).font(Font::system(12, FontWeight::semibold)).lineLimit(1)};
  std::string subtitle = noteSourceSubtitle(note);
  if (!subtitle.empty())
    texts.push_back(
        Text(subtitle).font(Font::system(11)).foregroundStyle(Color::secondary()).lineLimit(1));
  if (excerpt)
    texts.push_back(Text(*excerpt)
                        .font(Font::system(11))
                        .foregroundStyle(Color::tertiary())
                        .lineLimit(2)
                        .fixedSize(false, true));
  Node label = HStack(VerticalAlignment::center, 9,
                      {SystemImage("note.text").foregroundStyle(Color::secondary()).frame(32, 32),
                       VStack(HorizontalAlignment::leading, 2, std::move(texts)), Spacer(4)})
                   .padding(Edge::kHorizontal, 10)
                   .padding(Edge::kVertical, 8)
                   .frame(FrameSpec{std::nullopt, std::nullopt, kUnbounded, std::nullopt,
                                    std::nullopt, std::nullopt, Alignment::leading()})
                   .background(Color::primary().withOpacity(highlighted ? 0.1 : 0.055),
                               Shape::roundedRectangle(9, true))
                   .contentShape(Shape::roundedRectangle(9, true));
  // The node's hover handler takes a weak pointer, so that the node does not keep the view state
  // alive.
  std::weak_ptr<AssistantConversationViewState> weak = view;
  return Button(label, [note] { openNoteSource(note); })
      .buttonStyle(ButtonStyleKind::plain)
      .onHover([weak, url = note.openURL](bool hovering) {
        if (auto v = weak.lock())
          v->hoveredNoteSourceURL.set(hovering ? std::optional(url) : std::nullopt);
      })
      .accessibilityLabel(note.title)
      .accessibilityHint(platform::localized("Opens this source note in Apple Notes"))
      .help(platform::localized("Open Apple Notes"))
      .id("foundNote." + note.id);
}

}  // namespace

// Keeps the first note for each openURL, in the order of the calls and of the notes within them:
// URLs 1 and 2 from one search, then 2 and 4 from the next, give 1, 2, 4. The result also decides
// which note links survive in markdownForCopying, so a change here changes the copies too.
std::vector<NoteSource> foundNoteSources(const ChatMessage& message) {
  std::vector<NoteSource> notes;
  std::set<std::string> seen;
  for (const auto& call : message.toolCalls) {
    if (call.kind != ChatMessage::ToolCall::Kind::noteSearch ||
        call.status != ChatMessage::ToolCall::Status::completed)
      continue;
    for (const auto& note : call.noteSources)
      if (seen.insert(note.openURL).second) notes.push_back(note);
  }
  return notes;
}

// The address is checked first, so a source without an Apple Notes address never reaches the
// workspace. That case and a refused open both end in a beep.
void openNoteSource(const NoteSource& note) {
  if (!note.hasAppleNotesOpenURL() || !platform::Workspace::shared().openURL(note.openURL))
    platform::beep();
}

// Excerpts are looked up by note id, and a note without an entry gets a card without an excerpt.
// An empty list still gives a header that counts zero notes, so leaving the section out is up to
// the caller.
Node foundNotesSection(const ChatMessage& message, const std::vector<NoteSource>& notes,
                       const std::map<std::string, std::string>& excerpts,
                       const std::shared_ptr<AssistantConversationViewState>& view,
                       bool reduceMotion) {
  bool expanded = view->expandedNoteSourcesMessageIDs.get().contains(message.id.str());
  bool collapsible = notes.size() > kCollapsedCount;
  std::vector<Node> header{
      SystemImage("note.text").font(Font::system(11, FontWeight::medium)).accessibilityHidden(true),
      Text(platform::localizedCount(notes.size(), "%lld note", "%lld notes"))
          .font(Font::system(12, FontWeight::medium))
          .foregroundStyle(Color::secondary())};
  if (collapsible)
    header.push_back(SystemImage("chevron.right")
                         .font(Font::system(9, FontWeight::semibold))
                         .rotationEffect(expanded ? 90 : 0)
                         .foregroundStyle(Color::tertiary())
                         .frame(10, 10)
                         .accessibilityHidden(true));
  Node headerNode = HStack(VerticalAlignment::center, 6, std::move(header))
                        .padding(Edge::kVertical, 1)
                        .contentShape(Shape::rectangle());
  if (collapsible) {
    std::weak_ptr<AssistantConversationViewState> weak = view;
    headerNode = Button(headerNode,
                        [weak, id = message.id.str(), reduceMotion] {
                          auto v = weak.lock();
                          if (!v) return;
                          // Stays empty under reduced motion, so that no animation is passed on.
                          std::optional<Animation> animation;
                          if (!reduceMotion) animation = Animation::easeOut(0.14);
                          withAnimation(animation, [&] {
                            auto ids = v->expandedNoteSourcesMessageIDs.peek();
                            // erase returns how many ids it removed: one that was there is taken
                            // out, and one that was not is put in. The work is done on a copy,
                            // which set() then hands back whole.
                            if (!ids.erase(id)) ids.insert(id);
                            v->expandedNoteSourcesMessageIDs.set(std::move(ids));
                          });
                        })
                     .buttonStyle(ButtonStyleKind::plain)
                     .help(platform::localized(expanded ? "Show fewer notes" : "Show all notes"))
                     .id("foundNotes.toggle." + message.id);
  }
  std::vector<Node> cards;
  // A list that is not collapsible has at most three notes and is shown whole, so the loop cannot
  // run past its end: 2 notes give 2 cards, and 5 give 3 until they are expanded.
  std::size_t shown = expanded || !collapsible ? notes.size() : kCollapsedCount;
  for (std::size_t i = 0; i < shown; ++i) {
    auto it = excerpts.find(notes[i].id);
    cards.push_back(noteSourceLink(
        notes[i], it == excerpts.end() ? std::nullopt : std::optional(it->second), view));
  }
  return VStack(HorizontalAlignment::leading, 6,
                {headerNode, VStack(HorizontalAlignment::center, 6, std::move(cards))})
      .frame(FrameSpec{std::nullopt, std::nullopt, 360, std::nullopt, std::nullopt, std::nullopt,
                       Alignment::leading()})
      .accessibilityElement(AccessibilityChildBehavior::contain);
}

}  // namespace ondrel
