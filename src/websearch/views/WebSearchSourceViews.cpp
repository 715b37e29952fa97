/*
 * Draws a web source as a round icon badge and as a clickable link. The badge shows a letter at
 * once, while a task asks the favicon cache for image data, decodes it and stores the result in
 * observable local state that `body` reads. The link first checks its URL, then picks the title or
 * address form for its top line and adds a description if there is one.
 */
#include "websearch/views/WebSearchSourceViews.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <limits>

#include "platform/ImageCodec.h"
#include "platform/TextTrimming.h"
#include "platform/Unicode.h"
#include "ui/Environment.h"
#include "ui/Node.h"

namespace ondrel {

namespace {

// Owned by the view context and held weakly by the loading task, so a slow load does not keep it
// alive.
struct IconState {
  ui::Observable<std::optional<platform::Image>> image;
};

std::string withoutWWW(std::string text) {
  for (auto at = text.find("www."); at != std::string::npos; at = text.find("www."))
    text.erase(at, 4);
  return text;
}

}  // namespace

WebSearchSourceIconView::WebSearchSourceIconView(std::string host, double size,
                                                 std::shared_ptr<FaviconCache> cache)
    : host_(std::move(host)), size_(size), cache_(std::move(cache)) {}

std::string WebSearchSourceIconView::monogram(std::string_view host) {
  std::string base =
      FaviconCache::normalizedHost(host).value_or(platform::trimmed(withoutWWW(std::string(host))));
  if (base.find("wikipedia") != std::string::npos || base.find("wiktionary") != std::string::npos)
    return "W";
  if (base.empty()) return "\u2022";
  // Cuts at a grapheme boundary, since taking one byte would split a letter such as "é". The
  // second boundary is where the first character ends.
  auto boundaries = unicode::graphemeBoundaries(base);
  std::string first = base.substr(0, boundaries.size() > 1 ? boundaries[1] : base.size());
  std::string upper;
  icu::UnicodeString::fromUTF8(first).toUpper().toUTF8String(upper);
  return upper;
}

ui::Node WebSearchSourceIconView::body(ui::ViewContext& context) const {
  using namespace ui;
  auto local = context.local<IconState>();
  const auto& image = local->image.get();
  // The icon leaves a margin of 2 on each side: size 18 gives a 14 by 14 image. The letter is half
  // the badge size but at least 8, so 18 gives 9 and 12 gives 8.
  Node content = image ? Image(image->rgba, Size{double(image->width), double(image->height)})
                             .resizable()
                             .aspectRatio(ImageScaling::fit)
                             .frame(size_ - 4, size_ - 4)
                             .id("icon")
                       : Text(monogram(host_))
                             .font(Font::system(std::max(size_ * 0.5, 8.0), FontWeight::semibold))
                             .foregroundStyle(Color::secondary())
                             .id("monogram");
  return content.frame(size_, size_)
      .background(Material::regular(), Shape::circle())
      .clipShape(Shape::circle())
      .overlay(Circle().stroke(Color::primary().withOpacity(0.08), 1))
      .task(host_,
            [weak = std::weak_ptr<IconState>(local), host = host_,
             cache = cache_]() -> platform::Task<void> {
              auto data = co_await cache->imageData(host);
              co_await platform::checkCancellation();  // a view that went away keeps nothing
              // Locked after the awaits, so no strong reference is held while the load is
              // suspended.
              auto state = weak.lock();
              if (!state) co_return;
              // Stays empty when there is no data or decoding fails; storing that empty value
              // makes `body` show the letter.
              std::optional<platform::Image> decoded;
              if (data) {
                if (auto result = platform::ImageCodec::decode(*data)) decoded = std::move(*result);
              }
              state->image.set(std::move(decoded));
            });
}

ui::Node WebSearchSourceLinkView::body(ui::ViewContext& context) const {
  using namespace ui;
  auto destination = ChatMessage::WebSearchSource::httpURL(source_.url);
  if (!destination) return Node();
  // A title that merely repeats the address is replaced by host, path and query in regular weight,
  // for example "example.com/a/b?x=1".
  bool addressForm = source_.titleRepeatsAddress();
  std::string firstLine = addressForm ? source_.displayHost() + source_.pathAndQuery().value_or("")
                                      : source_.displayName();
  std::vector<Node> lines{
      Text(firstLine)
          .font(Font::system(13, addressForm ? FontWeight::regular : FontWeight::medium))
          .foregroundStyle(Color::primary())
          .lineLimit(1)
          .id("title")};
  if (auto secondary = source_.displayDescription()) {
    lines.push_back(Text(*secondary)
                        .font(Font::system(11))
                        .foregroundStyle(Color::secondary())
                        .lineLimit(2)
                        .id("description"));
  }
  auto openURL = context.environment().openURL;
  Node label = VStack(HorizontalAlignment::leading, 3, std::move(lines))
                   .frame(FrameSpec{.maxWidth = std::numeric_limits<double>::infinity(),
                                    .alignment = Alignment::leading()})
                   .contentShape(Shape::rectangle());
  // Captures copies because the click comes after `body` has returned, and opens the checked
  // `destination` rather than the raw source URL.
  return Button(std::move(label), [openURL, url = *destination] { openURL(url); })
      .buttonStyle(ButtonStyleKind::plain)
      .help(*destination);
}

}  // namespace ondrel
