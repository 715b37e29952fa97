/*
 * Turns a user message into one selectable text view with note chips, tooltips and links. The
 * message is first laid out as a plain string with ranges, in which referenced notes lead and
 * still valid mentions are replaced where they stand; that result is then written into the text
 * view. A bridge creates the view, rewrites it only when the message differs from the one shown,
 * and remembers measured sizes per width. The coordinator carries the shown message and its note
 * sources from one update to the next and handles link clicks.
 */
#include "assistant/conversation/internal/AssistantUserMessageText.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "aiviews/markdown/AppleNotesCitationChip.h"
#include "assistant/chrome/AttachmentLabels.h"
#include "platform/Localization.h"
#include "platform/Unicode.h"
#include "platform/desktop/AXValue.h"
#include "platform/desktop/Workspace.h"
#include "ui/PlatformView.h"

namespace ondrel {

using namespace ui;

namespace {

using Block = ChatTurnInput::ReferenceBlock;

// Also the least height of a bubble's text. The "lineHeight" attribute set further down repeats
// the value as a string, so the two must change together.
constexpr double kLineHeight = 18;
// The longest a line gets, and the width without one offered: with its padding the bubble is at
// most 360 points wide, with no frame of its own to hold it to that.
constexpr double kWidest = 336;
constexpr const char* kLinkFont = "system 13 medium";

bool isExternalApplicationBlock(const Block& block) {
  return block.kind == Block::Kind::note && block.sourceContext &&
         block.sourceContext->source == ChatMessage::ContextCard::Source::externalApp;
}

// The first identity the block has decides alone: a block whose noteID differs from the mention's
// doesn't match, even if the titles are equal.
bool mentionMatches(const ChatNoteMention& mention, const Block& block) {
  if (block.noteID) return mention.noteID == *block.noteID;
  if (block.noteSource) return mention.noteID == block.noteSource->id;
  if (block.title) return mention.title == *block.title;
  return false;
}

// The text of a bubble being put together: its characters, where the chip icons go and which
// ranges carry a tooltip or a link, all in UTF-16 units of the final text.
struct StyledText {
  std::string text;  // without the icons
  // Counted apart from text.size(), because the text is UTF-8 and lacks the icons while the ranges
  // count UTF-16 units with them.
  std::size_t length = 0;
  std::vector<std::size_t> iconAt;
  std::vector<std::pair<TextRange, std::string>> toolTips, links;

  void append(std::string_view fragment) {
    text += fragment;
    length += static_cast<std::size_t>(platform::utf16Length(fragment));
  }
  // The range takes in the icon, the space after it and the title. With an icon, "Plan" at the
  // start puts the icon at 0, the space at 1 and the title at 2 to 5, so its range starts at 0
  // with length 6.
  void appendChip(const std::string& title, const std::optional<NoteSource>& source) {
    std::size_t start = length;
    // The unit reserved here must be filled by setUserMessageText, which tests the same icon; if
    // the two disagreed, the ranges that follow would be off by one per chip.
    if (appleNotesSmallAppIcon()) {
      iconAt.push_back(length);
      ++length;
      append(" ");
    }
    append(noteChipDisplayTitle(title));
    TextRange range{start, length - start};
    toolTips.emplace_back(range, source ? noteSourceHelpText(*source) : title);
    if (source && source->hasAppleNotesOpenURL()) links.emplace_back(range, source->openURL);
  }
};

StyledText styledText(const ChatMessage& message) {
  StyledText out;
  auto mentions = validNoteMentions(message);
  bool anyChip = false;
  if (message.turnInput) {
    for (const auto& block : message.turnInput->referenceContext) {
      if (block.kind != Block::Kind::note) continue;
      bool external = isExternalApplicationBlock(block);
      // A note mentioned in the text gets its chip there, so its block is skipped here. An
      // application's block is exempt, since it shows its card's subtitle and title rather than
      // the note.
      if (!external && std::any_of(mentions.begin(), mentions.end(), [&](const auto& mention) {
            return mentionMatches(mention, block);
          }))
        continue;
      if (anyChip) out.append("  ");
      anyChip = true;
      if (external) {
        out.append(block.sourceContext->subtitle + " \u2014 " + block.sourceContext->title);
      } else {
        out.appendChip(block.title.value_or(platform::localized("Note")), block.noteSource);
      }
    }
  }
  // The break separates leading references from typed text; with no text it would add an empty
  // line to the bubble.
  if (anyChip && !message.text.empty()) out.append("\n");
  std::size_t from = 0;
  for (const auto& mention : mentions) {
    // The range is read unchecked because validNoteMentions keeps just those mentions that have
    // one. They are also sorted and free of overlaps, so `from` can't pass the next start.
    auto range = mention.range(message.text);
    out.append(std::string_view(message.text).substr(from, range->start - from));
    out.appendChip(mention.title, mention.source);
    from = range->end;
  }
  out.append(std::string_view(message.text).substr(from));
  return out;
}

// Lives across updates, while the bridge is made anew for each AssistantUserMessageText call; what
// must be compared with the previous update therefore belongs here.
struct Coordinator {
  std::vector<NoteSource> sources;
  std::optional<ChatMessage> displayedMessage;

  // Only the notes of the shown message open, and only through their Apple Notes address; the
  // view never follows a link by itself.
  bool clickedOnLink(const std::string& url) {
    for (const auto& source : sources) {
      if (source.openURL == url && source.hasAppleNotesOpenURL()) {
        platform::Workspace::shared().openURL(url);
        // The same note can be listed both as a mention and as a reference block; stopping at the
        // first match opens it once.
        break;
      }
    }
    // True marks the click as handled, also for an address that matches no source, so the view
    // doesn't follow it.
    return true;
  }
};

std::vector<NoteSource> noteSourcesOf(const ChatMessage& message) {
  std::vector<NoteSource> sources;
  if (!message.turnInput) return sources;
  if (const auto& mentions = message.turnInput->noteMentions)
    for (const auto& mention : *mentions)
      if (mention.source) sources.push_back(*mention.source);
  for (const auto& block : message.turnInput->referenceContext)
    if (block.noteSource) sources.push_back(*block.noteSource);
  return sources;
}

class UserMessageTextBridge final : public PlatformViewBridge {
 public:
  explicit UserMessageTextBridge(ChatMessage message) : message_(std::move(message)) {}

  std::shared_ptr<void> makeCoordinator() override { return std::make_shared<Coordinator>(); }

  std::shared_ptr<PlatformView> makeView(BridgeContext& context) override {
    auto view = std::make_shared<TextView>();
    view->isEditable = false;
    view->font = Font::system(13);
    view->fixedLineHeight = kLineHeight;
    view->wordWraps = true;
    view->textContainerInset = {};
    view->lineFragmentPadding = 0;
    // The handler is stored in the view, so it holds the coordinator weakly. Once the coordinator
    // is gone the handler still returns true, and the link stays unopened.
    std::weak_ptr<void> coordinator = context.coordinator;
    view->onClickedLink = [coordinator](const std::string& url, std::size_t) {
      auto c = coordinator.lock();
      return !c || static_cast<Coordinator*>(c.get())->clickedOnLink(url);
    };
    return view;
  }

  void updateView(PlatformView& platformView, BridgeContext& context) override {
    auto& coordinator = context.coordinatorAs<Coordinator>();
    // Writing the text again would disturb the user's selection, so an equal message leaves the
    // view untouched.
    if (coordinator.displayedMessage == message_) return;
    coordinator.displayedMessage = message_;
    coordinator.sources = noteSourcesOf(message_);
    auto& view = static_cast<TextView&>(platformView);
    setUserMessageText(view, message_);
    view.invalidateIntrinsicContentSize();
    // The remembered sizes were measured with the old text.
    fits_.clear();
  }

  bool sizeIgnoresProposedHeight() const override { return true; }
  // The text is not editable: it changes only in `updateView`.
  bool sizeFollowsOnlyTheBridge() const override { return true; }

  std::optional<platform::Size> sizeThatFits(std::optional<double> width, std::optional<double>,
                                             PlatformView& platformView) override {
    auto& view = static_cast<TextView&>(platformView);
    // A missing width or one of 500 becomes 336, and 0 becomes 1, so the lower bound of the clamp
    // on the measured width can't exceed its upper one.
    double w = std::clamp(width.value_or(kWidest), 1.0, kWidest);
    // The text only changes in `updateView`; a transcript lays its rows out again on every
    // streamed delta, at the same few widths.
    if (fitsView_ != &view) {
      // Sizes measured in one view say nothing about another, so a change of view starts the list
      // over.
      fits_.clear();
      fitsView_ = &view;
    }
    for (const auto& [fitWidth, size] : fits_)
      if (fitWidth == w) return size;
    platform::Rect used = view.usedRect(w);
    // Widths are rounded up so the last glyph isn't squeezed onto a new line, but not past the
    // offer: 100.2 used gives 101, or 100.5 if that was the width offered. An empty text still
    // gets one line's height.
    platform::Size size{std::clamp(std::ceil(used.width()), 1.0, w),
                        std::max(std::ceil(used.height()), kLineHeight)};
    // The list is searched linearly, so it is kept to eight widths; a ninth clears it and starts
    // again.
    if (fits_.size() >= 8) fits_.clear();
    fits_.emplace_back(w, size);
    return size;
  }

 private:
  ChatMessage message_;
  // Kept for comparing addresses and not dereferenced.
  const PlatformView* fitsView_ = nullptr;
  std::vector<std::pair<double, platform::Size>> fits_;  // by width, for `fitsView_`
};

// The Notes icon's pixels, made once and shared by every chip of every bubble.
const std::shared_ptr<const platform::Image>& notesIconPixels() {
  static const auto pixels = []() -> std::shared_ptr<const platform::Image> {
    const auto& icon = appleNotesSmallAppIcon();
    if (!icon) return nullptr;
    return std::make_shared<const platform::Image>(icon->icon.image);
  }();
  return pixels;
}

}  // namespace

// Cuts by grapheme, so an emoji or accented letter isn't split. The boundaries hold both ends,
// hence one more than the characters: a title of 41 keeps its first 20 and last 16, which makes 37
// with the ellipsis, while one of 38 stays whole.
std::string noteChipDisplayTitle(std::string_view title) {
  auto boundaries = unicode::graphemeBoundaries(title);
  std::size_t count = boundaries.empty() ? 0 : boundaries.size() - 1;
  if (count <= 38) return std::string(title);
  return std::string(title.substr(0, boundaries[20])) + "\u2026" +
         std::string(title.substr(boundaries[count - 16]));
}

std::vector<ChatNoteMention> validNoteMentions(const ChatMessage& message) {
  std::vector<ChatNoteMention> valid;
  if (!message.turnInput || !message.turnInput->noteMentions) return valid;
  auto mentions = *message.turnInput->noteMentions;
  // The sort must be stable: of two mentions at the same location, the one listed first wins.
  std::stable_sort(mentions.begin(), mentions.end(),
                   [](const auto& a, const auto& b) { return a.location < b.location; });
  // End of the last accepted mention, in the mentions' own units. Starting at 0 also rejects
  // negative locations.
  std::int64_t lowerBound = 0;
  for (auto& mention : mentions) {
    // A rejected mention doesn't move the bound, so it can't push out a later valid one. After
    // "@Plan" at 8 with length 5 the bound is 13, and a mention at 9 is dropped.
    if (mention.location < lowerBound || !mention.range(message.text)) continue;
    lowerBound = mention.location + mention.length;
    valid.push_back(std::move(mention));
  }
  return valid;
}

void setUserMessageText(TextView& view, const ChatMessage& message) {
  StyledText styled = styledText(message);
  view.setString(styled.text);
  // Positions rise and each already counts the icons before it, so inserting in this order puts
  // every icon at its final place.
  if (const auto& icon = appleNotesSmallAppIcon())
    for (std::size_t at : styled.iconAt)
      view.insertAttachment({icon->icon.name, icon->size, -2, notesIconPixels()}, at);
  // Taken after the icons are in, so that the length includes them and matches the stored ranges.
  TextRange all{0, view.length()};
  view.addAttribute("font", "system 13 regular", all);
  view.addAttribute("foregroundColor", "labelColor", all);
  view.addAttribute("underlineStyle", "0", all);
  view.addAttribute("lineHeight", "18", all);
  for (const auto& [range, text] : styled.toolTips) view.addToolTip(range, text);
  // Links come after the attributes for the whole text, because their medium font has to replace
  // the regular one there.
  for (const auto& [range, url] : styled.links) {
    view.addAttribute("link", url, range);
    view.addAttribute("font", kLinkFont, range);
  }
}

Node AssistantUserMessageText(const ChatMessage& message) {
  return PlatformViewNode(std::make_shared<UserMessageTextBridge>(message))
      .accessibilityIdentifier("user.messageText");
}

}  // namespace ondrel
