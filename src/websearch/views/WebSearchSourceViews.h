#pragma once
// The two small views of a web source in the conversation: the round site-icon badge (the icon
// from the site-icon cache, a one-letter monogram of the host until and unless one arrives) and
// the source as a clickable two-line link that opens the page.
#include <memory>
#include <string>

#include "ai/core/chat/ChatMessage.h"
#include "ui/View.h"
#include "web/FaviconCache.h"

namespace ondrel {

class WebSearchSourceIconView final : public ui::View {
 public:
  // `host` may be a full URL. The cache is the shared one unless a test passes another.
  WebSearchSourceIconView(std::string host, double size,
                          std::shared_ptr<FaviconCache> cache = FaviconCache::shared());
  ui::Node body(ui::ViewContext& context) const override;

  // "W" for Wikipedia and Wiktionary, "•" for an empty host, else the host's first character
  // upper-cased.
  static std::string monogram(std::string_view host);

 private:
  std::string host_;
  double size_;
  std::shared_ptr<FaviconCache> cache_;
};

class WebSearchSourceLinkView final : public ui::View {
 public:
  explicit WebSearchSourceLinkView(ChatMessage::WebSearchSource source)
      : source_(std::move(source)) {}
  // Nothing at all for a source whose URL is not http or https.
  ui::Node body(ui::ViewContext& context) const override;

 private:
  ChatMessage::WebSearchSource source_;
};

}  // namespace ondrel
