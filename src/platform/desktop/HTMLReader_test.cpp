#include "platform/desktop/HTMLReader.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/Utf8.h"
#include "platform/desktop/AttributedText.h"
#include "platform/desktop/internal/HTMLEntityTable.h"
#include "platform/desktop/internal/HTMLReaderWays.h"

namespace ondrel::platform {
namespace {

// The events as markup: <name attribute=value> text </name>, text between tags in one piece.
class Trace : public HTMLReader::Handler {
 public:
  std::string events;
  std::vector<std::string> texts;
  std::vector<std::string> titles;  // the title attribute of each element that has one

  void startElement(std::string_view name,
                    std::span<const HTMLReader::Attribute> attributes) override {
    events += "<" + std::string(name);
    for (const auto& a : attributes)
      events += " " + std::string(a.name) + "=" + std::string(a.value);
    events += ">";
    if (auto title = HTMLReader::attribute(attributes, "title")) titles.emplace_back(*title);
  }
  void endElement(std::string_view name) override { events += "</" + std::string(name) + ">"; }
  void text(std::string_view text) override {
    events += text;
    texts.emplace_back(text);
  }
};

std::string trace(std::string_view html) {
  Trace t;
  HTMLReader::read(html, t);
  return t.events;
}

std::string utf8(char32_t first, char32_t second) {
  std::string out;
  appendUTF8(out, first);
  if (second != 0) appendUTF8(out, second);
  return out;
}

// Every name of the standard's table reads as its characters, in text and in an attribute; the
// legacy names also without their semicolon.
TEST(HTMLReaderTest, ReadsEveryNameOfTheStandardsTableInTextAndInAttributes) {
  const auto table = internal::htmlNamedReferences();
  ASSERT_EQ(table.size(), 2231u);
  std::string html;
  for (const auto& reference : table) {
    const std::string name(reference.name);
    html += "<p title=\"&" + name + "|\">&" + name + "|</p>";
  }
  Trace t;
  HTMLReader::read(html, t);
  ASSERT_EQ(t.texts.size(), table.size());
  ASSERT_EQ(t.titles.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::string expected = utf8(table[i].first, table[i].second) + "|";
    EXPECT_EQ(t.texts[i], expected) << table[i].name;
    EXPECT_EQ(t.titles[i], expected) << table[i].name;
  }
}

TEST(HTMLReaderTest, ReadsReferencesAsHTMLDoesWhereLibxml2WouldNot) {
  struct Case {
    std::string_view html, text;
  } cases[] = {
      // Names HTML 4 did not have, or had as other characters.
      {"&bigstar; &NotEqualTilde; &AMP; &lang;&rang;", "\u2605 \u2242\u0338 & \u27E8\u27E9"},
      {"&copy 2026 &amp x &amp;copy", "\u00A9 2026 & x &copy"},
      // What was written as text stays text.
      {"&amp;bigstar; &amp;bigstar&#59; &nosuchname; a & b &notit;",
       "&bigstar; &bigstar; &nosuchname; a & b &notit;"},
      {"&#x80;&#150;&#x9F; &#x81;", "\u20AC\u2013\u0178 \u0081"},
      {"&#0;|&#xD800;|&#x110000;|&#99999999999;", "\uFFFD|\uFFFD|\uFFFD|\uFFFD"},
      {"&#65&#x42;&#xZZ; &# &#;", "AB&#xZZ; &# &#;"},
  };
  for (const auto& c : cases) {
    Trace t;
    HTMLReader::read("<p>" + std::string(c.html) + "</p>", t);
    EXPECT_EQ(t.texts, std::vector<std::string>{std::string(c.text)}) << c.html;
  }
  // In an attribute a legacy name before "=" is left, as HTML leaves it in a query string.
  EXPECT_EQ(trace("<a href=\"?a=1&copy=2&copy&amp;b=&bigstar;\">x</a>"),
            "<a href=?a=1&copy=2\u00A9&b=\u2605>x</a>");
}

TEST(HTMLReaderTest, ReadsMalformedMarkupAsLibxml2RepairsIt) {
  struct Case {
    std::string_view html, events;
  } cases[] = {
      // End tags close what they imply; what is open at the end is closed.
      {"<b><i>x</b>y</i>", "<b><i>x</i></b>y"},
      {"<div><b>bold<div>in</b>after</div>z</div>", "<div><b>bold<div>inafter</div>z</b></div>"},
      {"<div><b>open", "<div><b>open</b></div>"},
      {"<p>one<p>two", "<p>one</p><p>two</p>"},
      {"<ul><li>a<li>b<ul><li>c</ul></ul>", "<ul><li>a</li><li>b<ul><li>c</li></ul></li></ul>"},
      {"<table><tr><td>1<td>2<tr><td>3</table>",
       "<table><tr><td>1</td><td>2</td></tr><tr><td>3</td></tr></table>"},
      // Stray end tags are dropped; text at the top is in no element, before a tag or after one.
      {"</b>stray</i>", "stray"},
      {"<b>bold</b> plain<div>block</div>tail", "<b>bold</b> plain<div>block</div>tail"},
      {"<div>a<br>b</div>", "<div>a<br></br>b</div>"},
      // Names in lower case; attributes without a value are empty; white space as written.
      {"<DIV CLASS=x Hidden>a\n  b</DIV>", "<div class=x hidden=>a\n  b</div>"},
      // Nothing of scripts, styles, the head, comments or the doctype.
      {"<!DOCTYPE html><html><head><title>t</title><style>p{}</style></head><body><!-- c -->"
       "<script>alert('<b>')</script><p>x</p></body></html>",
       "<p>x</p>"},
      // UTF-8 whatever the markup declares; bytes that are not UTF-8 read as U+FFFD.
      {"\xEF\xBB\xBF<meta charset=\"windows-1252\"><p>\xE2\x80\x9C\xC3\xA9\xE2\x80\x9D</p>",
       "<meta charset=windows-1252></meta><p>\u201C\u00E9\u201D</p>"},
      {"<p>a\xFF\xC3\xA9\xC3</p>", "<p>a\uFFFD\u00E9\uFFFD</p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(trace(c.html), c.events) << c.html;
}

std::string replacedAll(std::string text, std::string_view what, std::string_view with) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// A long base64 payload (a picture's data URL) reads as libxml2 reads a short one, wherever it
// stands and whatever stands around it: "$" in each case is the payload.
TEST(HTMLReaderTest, ReadsLongBase64PayloadsAsLibxml2ReadsThemWhereverTheyStand) {
  constexpr std::string_view kShort = "Zz9+/Zz9+/==";
  std::string payload;
  for (int i = 0; i < 6; ++i)
    payload += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  payload += "==";
  const std::string_view cases[] = {
      R"(<img src="data:image/png;base64,$">)",
      R"(<img alt='a &amp; b &copy' src='data:image/gif;base64,$' title="&#x51;&#90;0">)",
      R"(<img src="data:image/png;base64,$&amp;x;base64,$&#x41;">)",
      "<p>data:image/png;base64,$ in text, Q0 &#x51;0 &#x5A;1 &fjlig;0</p>",
      "<p>;base64,$</p><p>;base64,$</p>",
      "<a href=data:text/plain;base64,$>unquoted</a><img ;base64,$ src=x>",
      R"(<!-- <img src="data:image/png;base64,$"> --><b>after a comment</b>)",
      R"(<script>x="data:;base64,$"</script><i>after a script</i><title>;base64,$</title>)",
      // Every letter held by the markup, literally or by a reference.
      "<p>ABCDEFGHIJKLMNOPRSTUVWXYZ&#81;abcdefghijklmnopqrstuvwxyz</p><img src=\";base64,$\">",
      "<p>a;base64,$<b>b</b>c &lt;d&gt; &quot;e&quot;&nbsp;</p></div>;base64,$",
  };
  for (const std::string_view c : cases) {
    const std::string expected =
        replacedAll(trace(replacedAll(std::string(c), "$", kShort)), kShort, payload);
    EXPECT_EQ(trace(replacedAll(std::string(c), "$", payload)), expected) << c;
  }
}

// The markup read three ways: by the walk alone, by the reader, by libxml2 alone.
struct Read {
  bool plain = false;
  std::string events;
  std::vector<std::string> texts;
};
struct Reads {
  Read walk, whole, libxml2;
};
Reads reads(std::string_view html) {
  Trace walk, whole, libxml2;
  const bool plain = !internal::readPlainMarkup(html, walk);
  HTMLReader::read(html, whole);
  internal::readThroughLibxml2(html, libxml2);
  return Reads{{plain, walk.events, walk.texts},
               {false, whole.events, whole.texts},
               {false, libxml2.events, libxml2.texts}};
}

// Plain markup is read without libxml2 and must read as libxml2 reads it; from the first text or
// tag that is not plain on, libxml2 reads the rest, and the whole must read as libxml2 reads it.
TEST(HTMLReaderTest, ReadsPlainMarkupWithoutLibxml2AsLibxml2ReadsIt) {
  const std::string_view plainMarkups[] = {
      "<div><h1>Title</h1></div>\n<div>Body <b>bold &amp; <i>both</i></b> &lt;tail&gt;</div>\n",
      "<ul class=\"checklist\"><li class=\"checked\">done<ul><li>deeper</li></ul></li></ul>",
      "<table><tr><td>Q1</td><td>12<br>13</td></tr></table><blockquote><div>q</div></blockquote>",
      "<a href=\"https://example.com/?a=1&amp;b=&quot;2&quot;\" TITLE = 'it&#39;s'>link</a>",
      "<IMG SRC=\"data:image/png;base64,iVBORw0KGgo=\"><td nowrap class=\"x\">cell",
      "text at the top <span class=\"highlight\">marked</span> &nbsp;&bigstar;&NotEqualTilde;",
      "&#x80;&#0;&#xD800;&#1114112;&#65;&#x1F600; &not &amp;bigstar&#59; &#x; &# x",
      "<pre>\n  kept\tspaces\n</pre>   <p>unclosed <em>at the end",
      "<div>caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80 \xEF\xBF\xBD</div> > alone",
      "<div class=\"a\"id=\"b\" >x</div >",
      // Comments end at the first "-->" or "--!>"; the text around one is one text.
      "<!-- comment --><div>x</div>",
      "a<!--c-->b <p> <!-- x -- y <b> --> </p>",
      "<!---->x<!--->-->y<!-- --->z<!-- ---->w",
      "a<!--x--!>b<!--!>c-->d<!-- --!-->e",
      "<ul><!--c--><li>x</li><!--\n--></ul>",
      "&amp;a<!--c-->&lt;b &#x51;<!--&bogus;-->c",
      // "/>" ends any element with its start.
      "<br/>x<b/>y<img src=\"z\" /><p/>w",
      // A document: its doctype, <html>, <head> and <body> dropped, the text around them one.
      "<!doctype html>\n<html>\n<head><meta charset=\"utf-8\"></head>\n<body>\n<p>x</p>\n</body>\n"
      "</html>",
      "<!DOCTYPE html><HTML lang=\"en\"><div>x</div><body class='b'>y</body></HTML>",
      "<b>a<html>b</b><ul><li>c<head>d</li></ul><html><html></html></head></body>",
      "a<!doctype HTML >b<html>\n<!DOCTYPE html>",
      // Unquoted values run to a blank or ">" (a "/" before it is the value's).
      "<td colspan=2>x</td><font color=red SIZE = 3>y</font>",
      "<a href=https://example.com/a_b-c.d?e=1;f=2#g%20h>l</a><br clear=all/>x<td a=b/>y",
  };
  for (const auto html : plainMarkups) {
    SCOPED_TRACE(html);
    const auto [walk, whole, libxml2] = reads(html);
    EXPECT_TRUE(walk.plain);
    EXPECT_EQ(walk.events, libxml2.events);
    EXPECT_EQ(walk.texts, libxml2.texts);
  }
  std::string nested;
  for (int i = 0; i < 300; ++i) nested += "<div>";
  const std::string otherMarkups[] = {
      "<div>x</span></div>",
      "<b><i>x</b>y</i>",
      "<b>x<p>y</p></b>",
      "<li>a<li>b",
      "<p>a<div>b</div>",
      "<a>x<a>y</a></a>",
      "<td a=>x</td>",
      "<p a=x\"y>z",
      "<p a=1&amp;2>z",
      "<p a=x\r>z",
      "<a href=\"1\" HREF=\"2\">x</a>",
      "a\r\nb",
      "a &foo; b",
      "AT&T",
      "a < b",
      "\xEF\xBF\xBF",
      "a\x01b",
      "<br></br>",
      nested + "x",
      "<script>x</script>",
      "<title>t</title>x",
      "<div title=\"a<b\">x</div>",
      "<!DOCTYPE html PUBLIC \"x\"><div>x</div>",
      "<!DOCTYPE><div>x</div>",
      "<!DOCTYPE html></b>y",
      "<!DOCTYPE html><!-- c -->x",
      "<?pi?>x",
      "<video>x</video>",
      "&notit; x",
      "&#1;",
      "&#65 x",
      // Comments that do not end, or that libxml2 reads otherwise.
      "a<!-->b",
      "a<!--->b",
      "<p>a<!-- never ends</p>",
      "a<!--",
      "a<!-",
      "a<! -- -->b",
      std::string("a<!-- \0 -->b", 13),
      "<![CDATA[x]]>y",
      "<br/ >x",
      "<br/x>y",
      // The tags of <html>, <head> and <body> that libxml2 acts upon.
      "<b>x</body>y",
      "<head>a</body></body>b",
      "</html>a",
      "<b>a<body/>b</b>c",
      "<p>a<head>b",
  };
  for (const auto& html : otherMarkups) {
    SCOPED_TRACE(html);
    const auto [walk, whole, libxml2] = reads(html);
    EXPECT_FALSE(walk.plain);
    EXPECT_EQ(whole.events, libxml2.events);
    EXPECT_EQ(whole.texts, libxml2.texts);
  }
  // The walk stops before the text in which it meets what is not plain, and libxml2 reads on
  // from there inside the elements open there.
  struct Stop {
    std::string_view html;
    std::size_t at;
    internal::Libxml2State state;
  } stops[] = {
      {"<div>a</div><b>x<!-- open", 15, {{"b"}, 0}},
      {"<ul><li><p>a<!--c-->b<td colspan=>", 11, {{"ul", "li", "p"}, 0}},
      {"<p>a</p><br/ >", 8, {{}, 0}},
      {"<html><head></head><body><i>a<html>b</ul>", 28, {{"i"}, 2}},
  };
  for (const auto& stop : stops) {
    SCOPED_TRACE(stop.html);
    Trace walk;
    const auto stopped = internal::readPlainMarkup(stop.html, walk);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->at, stop.at);
    EXPECT_EQ(stopped->state, stop.state);
  }
}

// Every plain element in every other, and markup made of random pieces: wherever the walk reads
// it, libxml2 reads it the same, and the reader reads all of it as libxml2 does.
TEST(HTMLReaderTest, ReadsMarkupOfEveryShapeAsLibxml2ReadsIt) {
  std::vector<std::string> markups;
  const std::string_view elements[] = {
      "a",    "abbr",   "b",      "big",  "blockquote", "body",  "br",    "cite", "code",
      "del",  "div",    "em",     "font", "h1",         "h2",    "h3",    "h4",   "h5",
      "h6",   "head",   "hr",     "html", "i",          "img",   "ins",   "kbd",  "li",
      "mark", "meta",   "ol",     "p",    "pre",        "q",     "s",     "samp", "small",
      "span", "strike", "strong", "sub",  "sup",        "table", "tbody", "td",   "tfoot",
      "th",   "thead",  "tr",     "tt",   "u",          "ul"};
  for (const auto outer : elements) {
    for (const auto inner : elements) {
      markups.push_back("<" + std::string(outer) + ">a<" + std::string(inner) + ">b</" +
                        std::string(inner) + ">c</" + std::string(outer) + ">d");
    }
  }
  const std::string_view pieces[] = {"<div>",
                                     "</div>",
                                     "<b>",
                                     "</b>",
                                     "<li>",
                                     "</li>",
                                     "<ul>",
                                     "</ul>",
                                     "<p>",
                                     "</p>",
                                     "<td>",
                                     "</td>",
                                     "<tr>",
                                     "</tr>",
                                     "<table>",
                                     "</table>",
                                     "<a href=\"x&amp;y\">",
                                     "</a>",
                                     "<span class='k'>",
                                     "</span>",
                                     "<br>",
                                     "<img src=\"d\">",
                                     "<H2>",
                                     "</h2>",
                                     "<pre>",
                                     "</pre>",
                                     "text",
                                     " ",
                                     "\n",
                                     "&amp;",
                                     "&lt;",
                                     "&#x51;",
                                     "&#150;",
                                     "&bigstar;",
                                     "&not",
                                     "&#",
                                     "&",
                                     ">",
                                     "\xC3\xA9",
                                     "<!--c-->",
                                     "<i>",
                                     "</i>",
                                     "<blockquote>",
                                     "</blockquote>"};
  std::mt19937 random(20261228);
  for (int n = 0; n < 3000; ++n) {
    std::string html;
    const int count = 1 + static_cast<int>(random() % 24);
    for (int k = 0; k < count; ++k) html += pieces[random() % std::size(pieces)];
    markups.push_back(html);
  }
  std::size_t plainCount = 0;
  auto expectReadAsLibxml2ReadsIt = [&](const std::string& html) {
    SCOPED_TRACE(html);
    const auto [walk, whole, libxml2] = reads(html);
    EXPECT_EQ(whole.events, libxml2.events);
    EXPECT_EQ(whole.texts, libxml2.texts);
    if (!walk.plain) return;
    ++plainCount;
    EXPECT_EQ(walk.events, libxml2.events);
    EXPECT_EQ(walk.texts, libxml2.texts);
  };
  for (const auto& html : markups) expectReadAsLibxml2ReadsIt(html);
  EXPECT_GT(plainCount, markups.size() / 4);
  EXPECT_LT(plainCount, markups.size());
  // Random markup with pieces that are not plain among the plain ones.
  const std::string_view otherPieces[] = {"<!--",
                                          "-->",
                                          "--!>",
                                          "<!-->",
                                          "<br/>",
                                          "<b/>",
                                          "</span>",
                                          "<td colspan=2>",
                                          "<script>",
                                          "</script>",
                                          "<!DOCTYPE x>",
                                          "\r\n",
                                          "&foo;",
                                          "<p id=x>",
                                          "<li>",
                                          "<a>",
                                          "</p>",
                                          "<html>",
                                          "</html>",
                                          "<head>",
                                          "</head>",
                                          "<body>",
                                          "</body>",
                                          "<body/>",
                                          "<meta charset=\"utf-8\">",
                                          "<!doctype html public \"x\">",
                                          "<td a=b/>",
                                          "<p a= b>",
                                          "<p a=>",
                                          "<img src=x&amp;y>"};
  for (int n = 0; n < 3000; ++n) {
    std::string html;
    const int count = 1 + static_cast<int>(random() % 24);
    for (int k = 0; k < count; ++k)
      html += random() % 4 == 0 ? otherPieces[random() % std::size(otherPieces)]
                                : pieces[random() % std::size(pieces)];
    expectReadAsLibxml2ReadsIt(html);
  }
}

TEST(HTMLReaderTest, AttributedTextReadsStylesThroughTheReader) {
  const auto text = AttributedText::fromHTML(
      "<h1>Big &amp; bold</h1><p>a  <b>b</b>\n<a href=\"https://x.y/?a=1&amp;b=2\">l</a></p>"
      "<table><tr><td>1</td><td>2</td></tr></table><pre>  <code>x\n y</code></pre>"
      "<script>no</script>");
  ASSERT_TRUE(text);
  TextRunAttributes heading{.fontSize = 26, .bold = true};
  TextRunAttributes bold{.bold = true};
  TextRunAttributes link{
      .color = TextColor::link, .underline = true, .link = "https://x.y/?a=1&b=2"};
  TextRunAttributes mono{.monospaced = true};
  EXPECT_EQ(text->runs(), (std::vector<TextRun>{{"Big & bold\n", heading},
                                                {"a ", {}},
                                                {"b", bold},
                                                {" ", {}},
                                                {"l", link},
                                                {"\n1\t2\t\n", {}},
                                                {"  x\n y\n", mono}}));
  EXPECT_FALSE(AttributedText::fromHTML("<p>\xFF</p>"));
}

}  // namespace
}  // namespace ondrel::platform
