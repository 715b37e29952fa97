/*
 * Pins which links extractFetchURLs returns from a chat question: one test covers cleaning links
 * found in prose, the other the skipping, repeats and limit.
 */
#include "web/WebLinkDetection.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

using Links = std::vector<std::string>;

TEST(WebLinkDetectionTest, FindsPublicPageLinksInProse) {
  EXPECT_EQ(extractFetchURLs("see HTTPS://Example.com/a. and https://b.example/x?y=1, then "
                             "<https://c.example/in> or (https://d.example/p) too",
                             3, false),
            (Links{"HTTPS://Example.com/a", "https://b.example/x?y=1", "https://c.example/in"}));
  // The ")" after "A_(b" closes a bracket inside the link, so it stays; the full-width "。！" goes.
  EXPECT_EQ(extractFetchURLs("wiki https://en.example.org/wiki/A_(b) and https://e.example/。！", 5,
                             false),
            (Links{"https://en.example.org/wiki/A_(b)", "https://e.example/"}));
  EXPECT_EQ(extractFetchURLs("(https://d.example/p).", 5, false), (Links{"https://d.example/p"}));
}

TEST(WebLinkDetectionTest, SkipsMediaLocalAndRepeatedLinks) {
  // Skipped links don't use up the limit of 3: z.example comes ninth and is still returned. The
  // second "/p" link repeats the first despite its host case, trailing slash and tracking item.
  EXPECT_EQ(extractFetchURLs("https://a.example/i.PNG https://localhost/x http://10.0.0.1/ "
                             "https://intranet/ https://printer.local/ https://a.example/doc.pdf "
                             "https://a.example/p#top https://A.example/p/?utm_source=x "
                             "https://z.example/",
                             3, false),
            (Links{"https://a.example/p#top", "https://z.example/"}));
  EXPECT_EQ(extractFetchURLs("https://a.example/doc.pdf", 3, true),
            (Links{"https://a.example/doc.pdf"}));
  EXPECT_TRUE(extractFetchURLs("no links here", 3, false).empty());
  EXPECT_TRUE(extractFetchURLs("https://a.example/", 0, false).empty());
}

}  // namespace
}  // namespace ondrel
