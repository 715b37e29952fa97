/*
 * Groups a message's web search sources by host and shows them as a capsule button that opens a
 * popover of links. The button's icons and the popover's sections come from one grouping, so they
 * keep the same order. The hovered message and the one with an open popover each have a single
 * slot in the shared view state, so opening one message's sources takes the place of another's.
 * The handlers hold that state weakly and do nothing once it is gone.
 */
#include "assistant/conversation/internal/AssistantWebSources.h"

#include <map>
#include <set>

#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "ui/Animation.h"
#include "web/WebURLKey.h"
#include "websearch/WebSearchTypes.h"
#include "websearch/views/WebSearchSourceViews.h"

namespace ondrel {

using namespace ui;

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return platform::lowercasedASCII(a) == platform::lowercasedASCII(b);
}

// Expects a trimmed title. One that is itself a web address counts as a repeat even when it
// differs from the source's URL, whatever its letter case.
bool titleRepeatsAddress(const ChatMessage::WebSearchSource& source, const std::string& title) {
  if (equalsIgnoringCase(title, displayHost(source.url))) return true;
  if (title == source.url) return true;
  std::string lower = platform::lowercasedASCII(title);
  if (lower.starts_with("http://") || lower.starts_with("https://")) return true;
  if (auto path = source.pathAndQuery()) {
    // With a path of "/news", both "/news" and "/other" count as repeats, while "News" does not.
    if (title == *path || title.starts_with("/")) return true;
  }
  return false;
}

}  // namespace

std::vector<WebSearchSourceGroup> webSearchSourceGroups(
    const std::vector<ChatMessage::WebSearchSource>& sources) {
  std::map<std::string, std::vector<ChatMessage::WebSearchSource>> byHost;
  // The map sorts by host name, so this list keeps the order of first appearance: sources from
  // hosts b, a, b give group b with two sources, then a with one.
  std::vector<std::string> hosts;
  std::set<std::string> seen;
  for (const auto& source : sources) {
    if (!ChatMessage::WebSearchSource::isHTTPURL(source.url)) continue;
    // Of sources whose URLs share a normalized key, the first stays, with its title and
    // description; later ones are dropped even if theirs differ.
    if (!seen.insert(normalizedWebURLKey(source.url)).second) continue;
    std::string host = displayHost(source.url);
    auto [it, inserted] = byHost.try_emplace(host);
    if (inserted) hosts.push_back(host);
    it->second.push_back(source);
  }
  std::vector<WebSearchSourceGroup> groups;
  for (const auto& host : hosts) groups.push_back({host, host, byHost[host]});
  return groups;
}

// One source with a description, or a title that says more than its address, is enough; an empty
// list gives false.
bool sourcesHaveDetails(const std::vector<ChatMessage::WebSearchSource>& sources) {
  for (const auto& source : sources) {
    std::string title = platform::trimmed(source.title);
    if (!title.empty() && !titleRepeatsAddress(source, title)) return true;
    if (source.displayDescription()) return true;
  }
  return false;
}

Node webSourcesButton(const ChatMessage& message,
                      const std::shared_ptr<AssistantConversationViewState>& view) {
  auto groups = webSearchSourceGroups(message.webSearchSources);
  bool hovered = view->hoveredSourcesMessageID.get() == message.id;
  std::vector<Node> icons;
  // With six hosts the button shows icons for the first four, while the popover still lists all
  // six.
  for (std::size_t i = 0; i < groups.size() && i < 4; ++i)
    icons.push_back(embed(std::make_shared<WebSearchSourceIconView>(groups[i].host, 18))
                        .id("sources.icon." + groups[i].host));
  Node label =
      HStack(VerticalAlignment::center, 6,
             {HStack(VerticalAlignment::center, -5, std::move(icons)).frame(std::nullopt, 20),
              Text(platform::localized("Sources"))
                  .font(Font::system(12, FontWeight::medium))
                  .foregroundStyle(Color::secondary())})
          .padding(Edge::kLeading, 6)
          .padding(Edge::kTrailing, 9)
          .frame(std::nullopt, 26)
          .background(hovered ? Color::primary().withOpacity(0.08) : Color::clear(),
                      Shape::capsule())
          .contentShape(Shape::capsule());
  std::weak_ptr<AssistantConversationViewState> weak = view;
  // Copied, because the handlers below can run after the `message` reference has ended.
  std::string id = message.id.str();
  Binding<bool> presented(
      [weak, id] {
        auto v = weak.lock();
        return v && v->sourcesPopoverMessageID.peek() == id;
      },
      [weak](bool value) {
        // Only closing is written back here; opening goes through the button's action, which
        // stores the id.
        if (auto v = weak.lock(); v && !value) v->sourcesPopoverMessageID.set(std::nullopt);
      });
  Node button =
      Button(label,
             [weak, id] {
               if (auto v = weak.lock()) v->sourcesPopoverMessageID.set(id);
             })
          .buttonStyle(ButtonStyleKind::plain)
          .focusable(false)
          .help(platform::localized("Show sources"))
          .onHover([weak, id](bool hovering) {
            // The inner lambda captures by reference, so it must run before this handler returns.
            withAnimation(Animation::easeOut(0.12), [&] {
              if (auto v = weak.lock())
                v->hoveredSourcesMessageID.set(hovering ? std::optional(id) : std::nullopt);
            });
          })
          .id("sources.button." + id);
  // The popover is attached only while open, so a closed button holds nothing to re-evaluate.
  if (view->sourcesPopoverMessageID.get() != id) return button;
  // The builder owns a copy of the groups, so it can run later without the message.
  return button.popover(presented, [groups] {
    std::vector<Node> sections{Text(platform::localized("Sources"))
                                   .font(Font::system(12, FontWeight::semibold))
                                   .foregroundStyle(Color::secondary())
                                   .padding(Edge::kBottom, 8)};
    for (const auto& group : groups) {
      std::vector<Node> rows;
      // A group whose sources all lack details gets its link rows without a host heading.
      if (sourcesHaveDetails(group.sources))
        rows.push_back(HStack(VerticalAlignment::center, 8,
                              {embed(std::make_shared<WebSearchSourceIconView>(group.host, 18)),
                               Text(group.displayName)
                                   .font(Font::system(12, FontWeight::medium))
                                   .foregroundStyle(Color::secondary())
                                   .lineLimit(1)}));
      for (const auto& source : group.sources)
        rows.push_back(embed(std::make_shared<WebSearchSourceLinkView>(source)));
      sections.push_back(VStack(HorizontalAlignment::leading, 8, std::move(rows))
                             .padding(Edge::kVertical, 10)
                             .id("sources.group." + group.host));
    }
    return ScrollView(Axis::vertical,
                      VStack(HorizontalAlignment::leading, 0, std::move(sections)).padding(14))
        .frame(FrameSpec{360, std::nullopt, 360, std::nullopt, std::nullopt, 420,
                         Alignment::topLeading()})
        .fixedSize(false, true)
        .id("sources.popover");
  });
}

}  // namespace ondrel
