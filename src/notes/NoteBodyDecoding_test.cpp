/*
 * Note bodies are built as text plus a list of runs, encoded by NoteStoreBuilder and read back, so
 * the expectations cover decoding and rendering together. Most rendering checks go through
 * `render`, which encodes, decodes to candidates and asks `bodyText` for the final string. Others
 * call the inflate, protobuf or Markdown functions directly to pin a failure that the fallbacks in
 * `bodyText` could hide. Runs carry only lengths, so each one starts where the previous one ended
 * and their order matters.
 */
#include "notes/NoteBodyDecoding.h"

#include <gtest/gtest.h>

#include "notes/NotesDatabaseAccess.h"
#include "testing/NoteStoreBuilder.h"

namespace ondrel {
namespace {

using testing::NoteBody;
using testing::NoteBodyRun;
using testing::NoteStoreBuilder;

// `length` counts UTF-16 units and includes the paragraph's newline; without `style` the run has
// no paragraph style at all, which differs from style 0, a title.
NoteBodyRun run(std::int64_t length, std::optional<std::int64_t> style = std::nullopt) {
  NoteBodyRun r;
  r.length = length;
  r.styleType = style;
  return r;
}

// The snippet is empty on both calls, so the text returned can only come from the encoded body.
std::string render(const NoteBody& body, const NotesTableTexts& tables = {}) {
  const auto decoded =
      NotesDatabaseAccess::decodeNoteBody(NoteStoreBuilder::encodeNoteBody(body), "");
  return NotesDatabaseAccess::bodyText(decoded.candidates, "", tables).text;
}

TEST(NoteBodyDecodingTest, GzipBodyYieldsInflatedAndRawCandidates) {
  const auto blob = NoteStoreBuilder::plainBody("Hello world");
  const auto decoded = NotesDatabaseAccess::decodeNoteBody(blob, "snippet");
  // The inflated bytes come first and the blob as stored second; the second has no parsed note
  // because gzip data is not a note protobuf.
  ASSERT_EQ(decoded.candidates.size(), 2u);
  ASSERT_TRUE(decoded.candidates[0].parsedNote);
  EXPECT_EQ(decoded.candidates[0].parsedNote->rawText, "Hello world");
  EXPECT_FALSE(decoded.candidates[1].parsedNote);
  EXPECT_EQ(decoded.fallbackText, "snippet");
}

TEST(NoteBodyDecodingTest, UncompressedAndZlibBodiesAreRead) {
  const auto protobuf = NoteStoreBuilder::encodeNoteProtobuf({"Plain", {run(5)}});
  const auto plain = NotesDatabaseAccess::decodeNoteBody(protobuf, "");
  // Bytes that are not compressed give just one candidate, while the zlib form below gives two, as
  // gzip does.
  ASSERT_EQ(plain.candidates.size(), 1u);
  EXPECT_EQ(plain.candidates[0].parsedNote->rawText, "Plain");
  const auto zlib = NotesDatabaseAccess::decodeNoteBody(NoteStoreBuilder::zlib(protobuf), "");
  ASSERT_EQ(zlib.candidates.size(), 2u);
  EXPECT_EQ(zlib.candidates[0].parsedNote->rawText, "Plain");
}

TEST(NoteBodyDecodingTest, GzipEdgeCasesFailTheInflate) {
  const auto gz = NoteStoreBuilder::gzip(NoteStoreBuilder::bytes(std::string(200000, 'x')));
  EXPECT_EQ(decompressGzip(gz)->size(), 200000u);  // spans several 64 KiB windows
  // Half a stream must give no result instead of the part that inflated.
  const NotesBytes truncated(gz.begin(), gz.begin() + static_cast<long>(gz.size() / 2));
  EXPECT_FALSE(decompressGzip(truncated));
  EXPECT_FALSE(decompressGzip(NoteStoreBuilder::bytes("not gzip at all")));
  EXPECT_FALSE(decompressGzip({}));
  EXPECT_FALSE(decompressGzip(NoteStoreBuilder::gzip({})));  // empty output
  EXPECT_FALSE(decompressZlib(NoteStoreBuilder::gzip(NoteStoreBuilder::bytes("abc"))));
  const auto z = NoteStoreBuilder::zlib(NoteStoreBuilder::bytes("zlib data"));
  // A zlib stream ends in a four-byte checksum, so cutting three bytes leaves the data whole but
  // the stream unfinished, which still counts as failure.
  EXPECT_FALSE(decompressZlib(NotesBytes(z.begin(), z.end() - 3)));
}

TEST(NoteBodyDecodingTest, ParagraphStylesBecomeLinePrefixes) {
  NoteBodyRun checklistDone = run(5, 103);
  checklistDone.checklistDone = true;
  NoteBodyRun checklistOpen = run(5, 103);
  NoteBodyRun quote = run(6);
  quote.blockQuote = true;
  NoteBodyRun headingQuote = run(4, 1);
  headingQuote.blockQuote = true;
  // The run of 16 spans three lines: "item one\n" (9), "\n" (1) and "  two\n" (6). Each line gets
  // its own prefix, except that the empty one gets none and the indent of "two" stays before its
  // marker. "Sub" is both heading and quote, and the heading prefix wins.
  const NoteBody body{"Title\nitem one\n\n  two\nDone\nTodo\nQuote\nSub\n1st\nrest",
                      {run(6, 0), run(16, 100), checklistDone, checklistOpen, quote, headingQuote,
                       run(4, 102), run(4)}};
  EXPECT_EQ(
      render(body),
      "# Title\n- item one\n\n  - two\n- [x] Done\n- [ ] Todo\n> Quote\n## Sub\n1. 1st\nrest");
}

TEST(NoteBodyDecodingTest, RunLengthsCountUtf16UnitsOfAnyText) {
  struct Case {
    NoteBody body;
    std::string rendered;
  };
  const std::vector<Case> cases = {
      {{"Caf\u00e9\n\U0001F600 \u00e9\nplain \u00fc", {run(5, 0), run(5, 100), run(7)}},
       "# Caf\u00e9\n- \U0001F600 \u00e9\nplain \u00fc"},
      {{"Intro \u00fc\n\U0001F600 code\nend", {run(8), run(8, 4), run(3)}},
       "Intro \u00fc\n```\n\U0001F600 code\n```\nend"},
      // Text past the last run keeps its bytes.
      {{"\u00dcn\u00efcode tail", {run(3, 0)}}, "# \u00dcn\u00efcode tail"},
      // A run that ends inside a character outside the BMP cuts it into two replacement marks.
      {{"\U0001F600x", {run(1, 0), run(2)}}, "# \uFFFD\uFFFDx"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.body), c.rendered) << c.body.text;
}

TEST(NoteBodyDecodingTest, UnstyledRunsRenderAsRawText) {
  // With no styled run `markdownText` returns nothing, and `bodyText` then gives the raw text.
  EXPECT_FALSE(NotesDatabaseParsedNote::markdownText({{5, std::nullopt}}, "Hello"));
  EXPECT_EQ(render({"Just text", {run(4), run(5)}}), "Just text");
}

TEST(NoteBodyDecodingTest, ConsecutiveMonospacedRunsFormOneFence) {
  EXPECT_EQ(render({"Intro\nint a;\nint b;\nAfter", {run(6), run(7, 4), run(7, 4), run(5)}}),
            "Intro\n```\nint a;\nint b;\n```\nAfter");
}

TEST(NoteBodyDecodingTest, FenceAvoidsTheBlocksOwnFenceRuns) {
  // The longest backtick run is 3 and there are no tildes, so a tilde fence of the minimum length
  // 3 is enough. In `both` the runs are 3 backticks and 4 tildes; backticks need the shorter
  // fence, 3 + 1 = 4.
  const std::string backticks = "a ``` b\n";
  EXPECT_EQ(*NotesDatabaseParsedNote::markdownText({{static_cast<std::int64_t>(backticks.size()),
                                                     NotesDatabaseMarkdownStyle::codeBlock()}},
                                                   backticks),
            "~~~\na ``` b\n~~~\n");
  const std::string both = "``` ~~~~\n";
  EXPECT_EQ(*NotesDatabaseParsedNote::markdownText(
                {{static_cast<std::int64_t>(both.size()), NotesDatabaseMarkdownStyle::codeBlock()}},
                both),
            "````\n``` ~~~~\n````\n");
}

TEST(NoteBodyDecodingTest, ZeroLengthRunEndsStyledRendering) {
  // The last run covers "plain line" exactly and has a list style, yet no "- " appears, because
  // styling stops at the zero-length run before it.
  EXPECT_EQ(render({"Head\nplain line", {run(5, 0), run(0, 100), run(10, 100)}}),
            "# Head\nplain line");
}

TEST(NoteBodyDecodingTest, AttachmentsBecomeTableTextOrNumberedImages) {
  NoteBodyRun table = run(1);
  table.attachmentIdentifier = "TABLE-1";
  NoteBodyRun image = run(1);
  image.attachmentIdentifier = "IMAGE-1";
  // Each attachment is one U+FFFC character, the bytes EF BF BC, covered by a run of length 1 that
  // carries its identifier.
  const NoteBody body{"A \xef\xbf\xbc B \xef\xbf\xbc", {run(2), table, run(3), image}};
  const auto decoded =
      NotesDatabaseAccess::decodeNoteBody(NoteStoreBuilder::encodeNoteBody(body), "");
  EXPECT_EQ(decoded.embeddedObjectIdentifiers, (std::set<std::string>{"IMAGE-1", "TABLE-1"}));
  // The table's text is trimmed before it is inserted and takes no image number; without that
  // text, as in the next check, the table is numbered like an image.
  EXPECT_EQ(render(body, {{"TABLE-1", "  | a |  \n"}}), "A | a | B [Image 1]");
  EXPECT_EQ(render(body), "A [Image 1] B [Image 2]");
  // An ill-formed byte becomes U+FFFD, and the attachments after it are still counted.
  EXPECT_EQ(NotesDatabaseParsedNote::plainTextWithAttachments("A\xff \xef\xbf\xbc B \xef\xbf\xbc",
                                                              {}, {}),
            "A\xef\xbf\xbd [Image 1] B [Image 2]");
}

TEST(NoteBodyDecodingTest, HyperlinksComeFromRunsInsideTheText) {
  NoteBodyRun linked = run(4);
  linked.link = "https://example.invalid/a";
  NoteBodyRun empty = run(0);
  empty.link = "applenotes:note/zero";
  NoteBodyRun beyond = run(3);
  beyond.link = "applenotes:note/beyond";
  // `linked` uses up the 4 units of the text, so `beyond` starts past its end; neither it nor the
  // zero-length run adds a link.
  const auto blob = NoteStoreBuilder::encodeNoteBody({"link", {linked, empty, beyond}});
  const auto metadata = NotesDatabaseAccess::backlinksBodyMetadata(blob);
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->hyperlinks, std::vector<std::string>{"https://example.invalid/a"});
  EXPECT_FALSE(NotesDatabaseAccess::backlinksBodyMetadata(NoteStoreBuilder::bytes("junk")));
}

TEST(NoteBodyDecodingTest, HugeRunLengthIsClampedNotFatal) {
  NoteBodyRun huge;
  huge.length = -1;  // 2^64 - 1 on the wire
  huge.styleType = 100;
  const auto parsed = parseNoteProtobuf(NoteStoreBuilder::encodeNoteProtobuf({"a\nb", {huge}}));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->attributeStyles[0].length, INT64_MAX);
  // The clamped run reaches past the text, so both lines get the list prefix.
  EXPECT_EQ(render({"a\nb", {huge}}), "- a\n- b");
}

TEST(NoteBodyDecodingTest, InvalidUtf8TextOrMissingFieldsGiveNoParsedNote) {
  // C3 opens a two-byte UTF-8 sequence, but 28 is not a continuation byte.
  EXPECT_FALSE(parseNoteProtobuf(NoteStoreBuilder::encodeNoteProtobuf({"\xc3\x28", {}})));
  testing::ProtobufWriter noNote;
  noNote.message(2, testing::ProtobufWriter().varint(1, 1));
  EXPECT_FALSE(parseNoteProtobuf(noNote.data()));
  // An empty text is still a note; only a missing or invalid one fails to parse.
  EXPECT_TRUE(parseNoteProtobuf(NoteStoreBuilder::encodeNoteProtobuf({"", {}})));
}

TEST(NoteBodyDecodingTest, EmptyBodyFallsBackToAcceptableSnippetOnly) {
  // A body of spaces counts as empty, so the trimmed snippet is used and the flag is true. The
  // snippet with a control character is refused, leaving empty text and a false flag.
  const auto blob = NoteStoreBuilder::encodeNoteBody({"   ", {run(3)}});
  const auto decoded = NotesDatabaseAccess::decodeNoteBody(blob, "  A useful stored summary  ");
  const auto text = NotesDatabaseAccess::bodyText(decoded.candidates, decoded.fallbackText, {});
  EXPECT_EQ(text, (NoteBodyText{"A useful stored summary", true}));
  const auto rejected = NotesDatabaseAccess::bodyText(decoded.candidates, "x\x01y", {});
  EXPECT_EQ(rejected, (NoteBodyText{"", false}));
}

TEST(NoteBodyDecodingTest, UnparsableBodyRecoversItsText) {
  // A string in field 1 followed by a number is valid protobuf but not the layout of a note, so
  // the text has to be recovered from the inflated bytes, without the field that follows it.
  testing::ProtobufWriter w;
  w.bytes(1, std::string_view("Recovered paragraph of text")).varint(2, 5);
  const auto decoded = NotesDatabaseAccess::decodeNoteBody(NoteStoreBuilder::gzip(w.data()), "");
  EXPECT_EQ(NotesDatabaseAccess::bodyText(decoded.candidates, "", {}).text,
            "Recovered paragraph of text");
}

}  // namespace
}  // namespace ondrel
