/*
 * Checks the source badge and the source link by hosting them in a test window and reading the
 * resulting nodes by id. A fake favicon loader and the test environment's clock make the arrival
 * of an icon repeatable, and a replaced open-URL action records clicks instead of opening pages.
 * Each test builds its own environment, which has to exist before the testers that use it.
 */
#include "websearch/views/WebSearchSourceViews.h"

#include <gtest/gtest.h>

#include "platform/ImageCodec.h"
#include "platform/async/TestEnvironment.h"
#include "ui/Environment.h"
#include "ui/HostingView.h"
#include "ui/Node.h"
#include "ui/NodeData.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;
using Source = ChatMessage::WebSearchSource;
using ui::NodeQuery;

TEST(WebSearchSourceIconViewTest, Monograms) {
  struct Case {
    const char* host;
    const char* letter;
  };
  // A full URL is reduced to its host before the letter is taken, hence "E" and not "H" or "W".
  // The last row needs a whole multi-byte character and its accented capital.
  const Case cases[] = {{"de.wikipedia.org", "W"},
                        {"en.wiktionary.org", "W"},
                        {"https://www.example.com/a", "E"},
                        {"localhost", "L"},
                        {"", "\u2022"},
                        {"  www.  ", "\u2022"},
                        {"élan.example", "É"}};
  for (const auto& c : cases)
    EXPECT_EQ(WebSearchSourceIconView::monogram(c.host), c.letter) << c.host;
}

std::string pngIcon() {
  // Two by two pixels at four bytes each make the 16 bytes.
  platform::Image image{2, 2, std::vector<std::uint8_t>(16, 200)};
  return *platform::ImageCodec::encodePNG(image);
}

TEST(WebSearchSourceIconViewTest, TheIconReplacesTheMonogramWhenItDecodes) {
  platform::TestEnvironment env;
  auto cache = std::make_shared<FaviconCache>(
      [](std::string host) -> platform::Task<std::optional<std::string>> {
        // The delay leaves a moment in which the badge has no icon yet, so the letter can be
        // checked before the clock moves on.
        co_await platform::sleepFor(1s);
        if (host == "broken.example") co_return "not an image";
        co_return pngIcon();
      });
  auto good = std::make_shared<ui::HostingView>(
      std::make_shared<WebSearchSourceIconView>("https://www.good.example/page", 18, cache));
  ui::ViewTester tester(*good, env);
  // Must come before `advance`, as the letter is gone once the icon has been decoded.
  EXPECT_EQ(tester.require(NodeQuery::id("monogram")).text(), "G");
  tester.advance(1s);
  EXPECT_FALSE(tester.exists(NodeQuery::id("monogram")));
  // The badge size of 18 less the margin of 4.
  EXPECT_EQ(tester.frame(NodeQuery::id("icon")).width(), 14);

  auto broken = std::make_shared<ui::HostingView>(
      std::make_shared<WebSearchSourceIconView>("broken.example", 18, cache));
  ui::ViewTester brokenTester(*broken, env);
  brokenTester.advance(1s);
  EXPECT_TRUE(brokenTester.exists(NodeQuery::id("monogram")));  // not an image: the letter stays
}

TEST(WebSearchSourceLinkViewTest, OneSourceAsATwoLineLinkThatOpensThePage) {
  platform::TestEnvironment env;
  std::vector<std::string> opened;
  // Wraps the link in a view that overrides the open-URL action in its environment. The lambdas
  // hold `opened` by reference, so that list must outlive the hosts; it is declared ahead of them
  // for this reason.
  auto hostFor = [&](Source source) {
    auto view = std::make_shared<WebSearchSourceLinkView>(std::move(source));
    auto host = std::make_shared<ui::HostingView>(
        std::make_shared<ui::FunctionView>([view, &opened](ui::ViewContext&) {
          return ui::embed(view).environment([&opened](ui::EnvironmentValues& e) {
            e.openURL = ui::OpenURLAction([&opened](const std::string& url) {
              opened.push_back(url);
              return true;
            });
          });
        }));
    return host;
  };

  // The blanks around the URL are deliberate input: the recorded address must come out without
  // them.
  auto titled = hostFor({"Release notes", " https://www.example.com/notes ", "What changed in 2.0",
                         Source::Kind::search});
  ui::ViewTester tester(*titled, env);
  auto& title = tester.require(NodeQuery::id("title"));
  EXPECT_EQ(title.text(), "Release notes");
  EXPECT_EQ(title.font->weight, ui::FontWeight::medium);
  EXPECT_EQ(tester.require(NodeQuery::id("description")).text(), "What changed in 2.0");
  EXPECT_TRUE(tester.tap(NodeQuery::id("title")));
  EXPECT_EQ(opened, std::vector<std::string>{"https://www.example.com/notes"});

  auto bare = hostFor({"https://www.example.com/a/b?x=1", "https://www.example.com/a/b?x=1",
                       "example.com", Source::Kind::fetch});
  ui::ViewTester bareTester(*bare, env);
  auto& address = bareTester.require(NodeQuery::id("title"));
  EXPECT_EQ(address.text(), "example.com/a/b?x=1");
  EXPECT_EQ(address.font->weight, ui::FontWeight::regular);
  EXPECT_FALSE(bareTester.exists(NodeQuery::id("description")));  // it repeats the host

  // A mailto address is neither http nor https, so the link yields an empty node and even the
  // title "Mail" is not drawn.
  auto mail = hostFor({"Mail", "mailto:someone@example.com", std::nullopt, Source::Kind::search});
  ui::ViewTester mailTester(*mail, env);
  EXPECT_TRUE(mailTester.texts().empty());
}

}  // namespace
}  // namespace ondrel
