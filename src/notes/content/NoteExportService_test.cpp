/*
 * Tests the export rules, the image folder and the whole path from a selected note to its files.
 * Text rules are compared with tables of input and expected output, while PDFs are written to a
 * temporary folder and examined from outside with pdfinfo, pdftotext, pdfimages and pdftoppm, so
 * those tools must be installed. The PDF helpers share one file name, which means each document
 * has to be inspected before the next is written to the same folder. The last test drives the
 * resolver, the service, the parser, the attachment store and the exporter in turn over one
 * simulated note.
 */
#include "notes/content/NoteExportService.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "notes/content/CurrentNoteResolver.h"
#include "notes/content/NoteAttachmentStore.h"
#include "notes/content/NoteContentParser.h"
#include "notes/content/NotesContentTestSupport.h"
#include "platform/Crypto.h"
#include "testing/CommandOutput.h"
#include "testing/TemporaryDirectory.h"
#include "testing/TestImages.h"

namespace ondrel {
namespace {

// Output of a poppler tool run over a PDF file.
std::string run(const std::string& command) { return testing::commandOutput(command); }

// The name is fixed, so a second call with the same folder replaces the first PDF and both
// returned paths then mean the new one.
std::filesystem::path writePDF(const testing::TemporaryDirectory& folder,
                               const std::vector<std::uint8_t>& bytes) {
  const auto path = folder.file("note.pdf");
  // The stream is a temporary that closes at the end of this statement, so the bytes are on file
  // before a tool opens the path.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Reads the number after the six characters of "Pages:". The rest of that line must hold something
// besides spaces first, because stoi skips line breaks and would otherwise take a number from the
// next line or throw. Output without the label, as from a failed tool, counts as not one page.
bool isOnePage(const std::string& info) {
  const auto at = info.find("Pages:");
  return at != std::string::npos &&
         info.substr(at + 6, info.find('\n', at) - at - 6).find_first_not_of(' ') !=
             std::string::npos &&
         std::stoi(info.substr(at + 6)) == 1;
}

// The mask keeps the permission bits and drops the file type, so a private folder compares as 0700
// and not as 040700.
unsigned modeOf(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

// Unsafe characters act as white space before runs are collapsed: the tab, the two line breaks and
// the whole run of punctuation in the fourth case each leave one space. In the last two cases the
// 120-character cut lands just after the space or dot, and trimming that end gives 119, so
// trimming has to follow the cut.
TEST(NoteExportServiceTest, FileBaseNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"Q3: plan/notes", "Q3 plan notes"},
      {" . . ", "Untitled Note"},
      {"", "Untitled Note"},
      {"a\tb\n\nc?*|\"<>%d", "a b c d"},
      {std::string(200, 'x'), std::string(120, 'x')},
      // The cut leaves neither a space nor a dot at the end.
      {std::string(119, 'x') + " tail", std::string(119, 'x')},
      {std::string(119, 'x') + ".tail", std::string(119, 'x')},
  };
  for (const auto& [title, base] : cases)
    EXPECT_EQ(NoteExportService::fileBaseName(title), base) << title;
  EXPECT_EQ(NoteExportService::exportNote("Q3: plan/notes", "<p>x</p>", NoteExportFormat::markdown)
                .suggestedFileName,
            "Q3 plan notes.md");
}

// Two headings that together spell the title merge into one, while a level-two heading is body
// text and stays below the added title. When the headings begin with the title but say more, as
// "Plan" then "Notes", the body is left whole and no second title goes on top. An empty body gives
// the heading with no trailing blank line, and an empty title gives just the trimmed body.
TEST(NoteExportServiceTest, MarkdownDocumentsHoldTheTitleOnce) {
  struct Case {
    std::string title, body, document;
  };
  const Case cases[] = {
      {"My Title", "# My Title\n\nText", "# My Title\n\nText"},
      {"Hello World", "# Hello\n# World\nText", "# Hello World\n\nText"},
      {"Plan", "## Plan\nx", "# Plan\n\n## Plan\nx"},
      {"Plan", "# Plan\n# Notes\nx", "# Plan\n# Notes\nx"},
      {"Plan", "", "# Plan"},
      {"", "  body  ", "body"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NoteExportService::markdownDocument(c.title, c.body), c.document) << c.body;
  }
}

// The cases that must stay unchanged matter as much as the others: underscores inside a word are
// not emphasis, a heading marker needs a space after it, and seven markers are one more than
// Markdown allows.
TEST(NoteExportServiceTest, MarkdownLinesBecomePlainText) {
  const std::pair<std::string, std::string> cases[] = {
      {"## Plan ##", "Plan"},
      {"see [Docs](https://x.y/a)", "see Docs"},
      {"**bold** and *it*", "bold and it"},
      {"snake_case_name", "snake_case_name"},
      {"_emphasis_ here", "emphasis here"},
      {"run `code` now", "run code now"},
      {"#hashtag", "#hashtag"},
      {"####### seven", "####### seven"},
  };
  for (const auto& [markdown, plain] : cases) {
    EXPECT_EQ(NoteExportService::plainText(markdown), plain) << markdown;
  }
  EXPECT_EQ(NoteContentParser::plainTextDocument("", "**x**"), "x");
  // The title is added only when the text, once its markers are gone, does not already begin with
  // it. A heading and a plain first line both count as that beginning.
  EXPECT_EQ(NoteContentParser::plainTextDocument("Plan", "# Plan\n\nbody"), "Plan\n\nbody");
  EXPECT_EQ(NoteContentParser::plainTextDocument("Plan", "Plan\nbody"), "Plan\nbody");
  EXPECT_EQ(NoteContentParser::plainTextDocument("Plan", "body"), "Plan\n\nbody");
}

// Covers both sides of the minimum height: a short note gets exactly 792 points, a long one a
// taller single page.
TEST(NoteExportServiceTest, PDFIsOnePageAsTallAsTheNote) {
  testing::TemporaryDirectory folder;
  const auto shortPDF =
      writePDF(folder, NoteExportService::makePDF("<h1>Short</h1><p>One line</p>"));
  const std::string info = run("pdfinfo '" + shortPDF.string() + "'");
  EXPECT_TRUE(isOnePage(info)) << info;
  EXPECT_NE(info.find("612 x 792 pts"), std::string::npos) << info;

  std::string longHTML;
  // 200 lines cannot fit the minimum page: 792 less two margins of 36 leaves 720 points, or 3.6 a
  // line. Finding both the first and the last line later shows that neither end was cut off.
  for (int i = 0; i < 200; ++i) longHTML += "<div>Line " + std::to_string(i) + "</div>";
  const auto longPDF = writePDF(folder, NoteExportService::makePDF(longHTML));
  const std::string longInfo = run("pdfinfo '" + longPDF.string() + "'");
  EXPECT_TRUE(isOnePage(longInfo)) << longInfo;
  EXPECT_EQ(longInfo.find("612 x 792 pts"), std::string::npos) << longInfo;
  const std::string text = run("pdftotext '" + longPDF.string() + "' -");
  EXPECT_NE(text.find("Line 0"), std::string::npos);
  EXPECT_NE(text.find("Line 199"), std::string::npos);
}

TEST(NoteExportServiceTest, PDFDrawsTheNotesOwnImagesAndLoadsNothingItRefersTo) {
  testing::TemporaryDirectory folder;
  // The file really exists and has known text, so if the page loaded it through the image or the
  // frame, pdftotext could show that text.
  const auto secret = folder.file("secret.txt");
  std::ofstream(secret) << "do not embed";
  const std::string png = testing::makePNG(testing::noiseImage(40, 30, 7));
  const std::string html = "<p>Visible</p><img src=\"data:image/png;base64," +
                           platform::base64Encode(png) + "\"><img src=\"file://" + secret.string() +
                           "\"><img src=\"http://127.0.0.1:9/x.png\"><iframe src=\"file://" +
                           secret.string() + "\"></iframe><script>bad()</script>";
  const auto pdf = writePDF(folder, NoteExportService::makePDF(html));
  const std::string text = run("pdftotext '" + pdf.string() + "' -");
  EXPECT_NE(text.find("Visible"), std::string::npos);
  EXPECT_EQ(text.find("do not embed"), std::string::npos);
  EXPECT_EQ(text.find("bad()"), std::string::npos);
  // Exactly the embedded image, at its size.
  const std::string images = run("pdfimages -list '" + pdf.string() + "'");
  EXPECT_NE(images.find("image      40    30"), std::string::npos) << images;
  // pdfimages prints two heading lines before its entries, so three line breaks mean one image.
  EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 3) << images;
}

// The page as pixels: one grey byte a point (72 dots per inch).
struct GreyPage {
  int width = 0;
  int height = 0;
  std::string pixels;
  // Pixels are stored row by row from the top. The cast is needed where char is signed: white,
  // 255, would read as -1 and count as dark. The limit of 235 lets light grey rules count too.
  // There is no range check, so x and y must lie on the page.
  bool dark(int x, int y) const {
    return static_cast<unsigned char>(pixels[static_cast<std::size_t>(y * width + x)]) < 235;
  }
  // The longest run of dark pixels along a row, or down a column.
  int longestRow(int y) const {
    int longest = 0;
    // A light pixel sets the run back to zero: dark, dark, light, dark gives runs of 1, 2, 0, 1
    // and a longest of 2.
    for (int x = 0, run = 0; x < width; ++x)
      longest = std::max(longest, run = dark(x, y) ? run + 1 : 0);
    return longest;
  }
  int longestColumn(int x) const {
    int longest = 0;
    for (int y = 0, run = 0; y < height; ++y)
      longest = std::max(longest, run = dark(x, y) ? run + 1 : 0);
    return longest;
  }
};
// Draws the page at 72 dots per inch, so a position in points is also a pixel index. Leaves the
// PDF as note.pdf and the picture as page.pgm in the folder, replacing those of an earlier call.
GreyPage rasterize(const testing::TemporaryDirectory& folder,
                   const std::vector<std::uint8_t>& pdf) {
  const auto file = writePDF(folder, pdf);
  run("pdftoppm -gray -r 72 -singlefile '" + file.string() + "' '" + folder.file("page").string() +
      "'");
  std::ifstream in(folder.file("page.pgm"), std::ios::binary);
  std::string magic;
  int maximum = 0;
  GreyPage page;
  in >> magic >> page.width >> page.height >> maximum;
  // Exactly one white space character separates the PGM header from the pixels. Left unread, it
  // would become the first pixel and shift the rest by one.
  in.get();
  page.pixels.assign(static_cast<std::size_t>(page.width * page.height), '\0');
  in.read(page.pixels.data(), static_cast<std::streamsize>(page.pixels.size()));
  return page;
}

// As the preview draws them: a quote with a bar down its lines, a table as a ruled grid.
TEST(NoteExportServiceTest, PDFDrawsQuotesWithTheirBarAndTablesAsAGrid) {
  testing::TemporaryDirectory folder;
  const auto quote = rasterize(
      folder, NoteExportService::makePDF(
                  "<div>Before</div><blockquote><div>First quoted line</div><div>Second quoted "
                  "line</div><div>Third quoted line</div></blockquote><div>After</div>"));
  // The bar, left of the text, down the three quoted lines and no further.
  const int bar = quote.longestColumn(37);
  // The bounds are 36 and 75 pixels: at least three lines of 12 points, at most five of 15.
  EXPECT_GE(bar, 3 * 12) << bar;
  EXPECT_LE(bar, 5 * 15) << bar;
  // No row may have a long unbroken dark run, which rules out a frame or a dark fill around the
  // quote.
  for (int y = 0; y < quote.height; ++y) EXPECT_LT(quote.longestRow(y), 300) << y;

  const auto table = rasterize(
      folder, NoteExportService::makePDF("<div>Trip</div><table><tr><td>Day</td><td>Place</td></tr>"
                                         "<tr><td>Mon</td><td>Oslo</td></tr>"
                                         "<tr><td>Tue</td><td>Bergen</td></tr></table>"));
  int rules = 0;
  for (int y = 0; y < table.height; ++y) {
    // The text width is 612 - 2 * 36 = 540, so a run of 500 must be a rule across nearly the whole
    // table. Only a row whose upper neighbour is not ruled counts, so a rule two pixels thick is
    // counted once.
    if (table.longestRow(y) >= 500 && (y == 0 || table.longestRow(y - 1) < 500)) ++rules;
  }
  EXPECT_EQ(rules, 4);  // above, between and below the three rows
  // The columns' rules: the table's left and right edges and the one between its two columns.
  auto ruleNear = [&](int x) {
    // Takes the best of three neighbouring columns, since rounding may put a rule one pixel to
    // either side.
    return std::max(
        {table.longestColumn(x - 1), table.longestColumn(x), table.longestColumn(x + 1)});
  };
  // The left edge is at 36, the middle rule at 306 for two equal columns of 270, and the right
  // edge at 576. Each must run at least 42 pixels, three rows of 14.
  EXPECT_GE(ruleNear(36), 3 * 14);
  EXPECT_GE(ruleNear(36 + 270), 3 * 14);
  EXPECT_GE(ruleNear(36 + 540), 3 * 14);
  const std::string text = run("pdftotext -layout '" + folder.file("note.pdf").string() + "' -");
  EXPECT_NE(text.find("Bergen"), std::string::npos) << text;
}

// File numbers are never reused within one store, so a path handed out earlier cannot come to mean
// another picture.
TEST(NoteAttachmentStoreTest, WritesEachImageOnceInAPrivateFolderAndCleansUp) {
  testing::TemporaryDirectory folder;
  const auto root = folder.file("attachments");
  const NoteImage a{"png", {1, 2, 3}}, b{"JPEG", {4}}, c{"../../../escape", {5}}, d{"png", {6}};
  {
    NoteAttachmentStore store(root);
    const auto first = store.materialize({a, b, c});
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0], root / "image-1.png");
    EXPECT_EQ(first[1], root / "image-2.jpg");
    // A crafted subtype stays inside the folder under the neutral extension.
    EXPECT_EQ(first[2], root / "image-3.img");
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(first[0]), 0600u);
    EXPECT_EQ(store.materialize({a, b, c}), first);
    // The image kept from the last call keeps its path, the dropped ones lose their files, and the
    // new one gets 4 although 2 and 3 are free again.
    const auto second = store.materialize({a, d});
    EXPECT_EQ(second, (std::vector<std::filesystem::path>{first[0], root / "image-4.png"}));
    EXPECT_FALSE(std::filesystem::exists(first[1]));
    store.reset();
    EXPECT_FALSE(std::filesystem::exists(second[1]));
    // Reset removes the files but not the count, so the same image now comes back as number 5.
    EXPECT_EQ(store.materialize({a}), (std::vector<std::filesystem::path>{root / "image-5.png"}));
  }
  // The block above ended the store's life, and its destructor removed the folder.
  EXPECT_FALSE(std::filesystem::exists(root));
  // A folder that is already there is never written into.
  std::filesystem::create_directories(root);
  NoteAttachmentStore store(root);
  EXPECT_TRUE(store.materialize({a}).empty());
}

// The current note of the simulated Notes, from the resolver to the exported files.
class NoteContentEndToEndTest : public testing::SimulatedNotesFixture {};

TEST_F(NoteContentEndToEndTest, CurrentNoteBecomesPromptTextImagesMarkdownAndAOnePagePDF) {
  // The user pastes nine pictures into a recipe; the note stays selected in Notes.
  const auto key = noteTitled("Pancakes");
  std::vector<std::vector<std::uint8_t>> pictures;
  for (std::uint32_t i = 0; i < 9; ++i) {
    // Widths run from 16 to 24, so a picture can be recognised later by its size alone.
    const std::string png = testing::makePNG(testing::noiseImage(16 + static_cast<int>(i), 12, i));
    pictures.emplace_back(png.begin(), png.end());
    notes_->insertImage(key, "image/png", pictures.back());
  }
  const std::string id = select("Pancakes");

  NotesContentService service;
  // The lambda holds a reference to the service, so the service is declared first and outlives the
  // resolver.
  auto resolver =
      CurrentNoteResolver::create([&service] { return service.selectedNoteMetadata(); });
  const auto resolution = env_.wait(resolver->resolve(false));
  ASSERT_TRUE(resolution);
  EXPECT_EQ(resolution->noteID, id);

  const auto body = env_.wait(service.noteBody(resolution->noteID));
  ASSERT_TRUE(body);
  EXPECT_EQ(body->title, "Pancakes");

  const auto prompt = NoteContentParser::parse(body->html, false);
  std::string expected =
      "# Pancakes\n\n### Ingredients\n\n- Flour\n- Milk\n\n### Steps\n\n1. Mix everything\n"
      "2. Fry in butter";
  for (int i = 1; i <= 8; ++i) expected += "\n\n[Image " + std::to_string(i) + "]";
  expected += "\n\n[Image]";  // the ninth is over the budget
  EXPECT_EQ(prompt.text, expected);
  ASSERT_EQ(prompt.images.size(), NoteContentParser::kMaximumImageCount);
  // The eighth image matches the eighth picture byte for byte, so order and contents survive the
  // trip through the HTML.
  EXPECT_EQ(prompt.images[7], (NoteImage{"png", pictures[7]}));

  NoteAttachmentStore attachments(home_.file("attachments"));
  EXPECT_EQ(attachments.materialize(prompt.images).size(), prompt.images.size());

  const auto markdown =
      NoteExportService::exportNote(body->title, body->html, NoteExportFormat::markdown);
  EXPECT_EQ(markdown.suggestedFileName, "Pancakes.md");
  const std::string document(markdown.bytes.begin(), markdown.bytes.end());
  // The exported Markdown equals the prompt text, image markers included, with the title still
  // there only once.
  EXPECT_EQ(document, expected);

  const auto pdf = NoteExportService::exportNote(body->title, body->html, NoteExportFormat::pdf);
  EXPECT_EQ(pdf.suggestedFileName, "Pancakes.pdf");
  const auto file = writePDF(home_, pdf.bytes);
  const std::string info = run("pdfinfo '" + file.string() + "'");
  EXPECT_TRUE(isOnePage(info)) << info;
  const std::string text = run("pdftotext '" + file.string() + "' -");
  for (const char* expected : {"Pancakes", "Ingredients", "Flour", "Fry in butter"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in " << text;
  }
  // The page draws the pictures within the same budget: the first eight.
  const std::string images = run("pdfimages -list '" + file.string() + "'");
  EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 2 + 8) << images;
  // The eighth picture is 16 + 7 = 23 wide and must be drawn; the ninth, 24 wide, must not.
  EXPECT_NE(images.find("image      23    12"), std::string::npos) << images;
  EXPECT_EQ(images.find("image      24    12"), std::string::npos) << images;
}

}  // namespace
}  // namespace ondrel
