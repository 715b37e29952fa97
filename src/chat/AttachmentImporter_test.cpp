/*
 * Runs the importer on hand-built pasteboards and item providers, then checks both the returned
 * paths and what was written to disk. The fixture gives the importer a tmp folder inside a fresh
 * test root, so counting the entries of tmp shows how many imports really wrote a file. The first
 * test uses create() under a redirected temporary root instead, because it follows the life of the
 * importer's own folder. Pasteboard calls return directly, while drops resolve through a task that
 * a TestEnvironment waits for.
 */
#include "chat/AttachmentImporter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/Files.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/UniformType.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryDirectory.h"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using platform::ItemProvider;
using platform::PasteboardBytes;
using platform::PasteboardContents;
using platform::PasteboardItem;
using platform::PropertyList;
using platform::PropertyListArray;
using platform::UniformType;

PasteboardBytes bytes(std::string_view text) { return PasteboardBytes(text.begin(), text.end()); }

// An unreadable file reads as empty text, so a missing import fails the comparison: the bytes
// these tests expect are not empty.
std::string contents(const fs::path& file) { return platform::Files::readAll(file).value_or(""); }

class AttachmentImporterTest : public ::testing::Test {
 protected:
  // The order of these members matters: temporary_ is built from root_ and importer_ from
  // temporary_, and C++ initializes them as declared. The importer does not make a folder it was
  // given, so SetUp must create it.
  testing::TemporaryDirectory root_{"importer"};
  fs::path temporary_ = root_.path() / "tmp";
  AttachmentImporter importer_{temporary_};
  void SetUp() override { fs::create_directories(temporary_); }

  // The file lands beside tmp, not in it, so temporaryFileCount() ignores it. The unnamed stream
  // closes at the end of its statement, which puts the text on disk before the path is returned.
  fs::path makeFile(const std::string& name, std::string_view text) {
    fs::path file = root_.path() / name;
    std::ofstream(file) << text;
    return file;
  }
  std::size_t temporaryFileCount() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(temporary_), {}));
  }
};

TEST_F(AttachmentImporterTest, OwnFolderIsMadeOnFirstImportAndLeftOnlyWhileFilesRemain) {
  testing::TemporaryDirectory temporaryRoot{"importer-root"};
  // The environment is redirected before the root is looked up, so that the entries counted below
  // and the folders made through create() share one root.
  testing::ScopedEnvironment tmpdir("TMPDIR", temporaryRoot.path().string());
  testing::ScopedEnvironment runtime("XDG_RUNTIME_DIR", "");
  const fs::path root = *platform::Files::privateTemporaryRoot();
  auto entries = [&] {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(root), {}));
  };
  PasteboardContents png;
  PasteboardItem item;
  item.setData(std::string(UniformType::kPNG), bytes("png"));
  png.items.push_back(item);

  // An importer that never imports leaves nothing behind.
  ASSERT_TRUE(AttachmentImporter::create());
  // The importer from create() was a temporary and is already destroyed here, so its destructor is
  // covered as well.
  EXPECT_EQ(entries(), 0u);

  fs::path imported;
  {
    auto importer = *AttachmentImporter::create();
    EXPECT_EQ(entries(), 0u);
    auto files = importer->fileURLs(png);
    ASSERT_TRUE(files && files->size() == 1);
    imported = files->front();
    struct stat info {};
    ASSERT_EQ(::stat(imported.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(importer->isImportedTemporaryFile(imported));
  }
  // The file an attachment may still point to stays, with its folder.
  EXPECT_EQ(contents(imported), "png");
  {
    auto importer = *AttachmentImporter::create();
    auto file = importer->fileURLs(png)->front();
    // With its only file gone, the folder is empty when the importer is destroyed at the end of
    // the block, and goes with it. The one entry counted next is the folder of the earlier import.
    fs::remove(file);  // as when its attachment is removed
  }
  EXPECT_EQ(entries(), 1u);
  EXPECT_TRUE(fs::exists(imported));
}

TEST_F(AttachmentImporterTest, CopiedFilesAreReturnedWithoutTemporaryFiles) {
  PasteboardContents pasteboard;
  // The escape in the second name must be decoded: b%20c.txt comes back as "b c.txt". The test
  // makes neither file, as only their URLs matter.
  for (auto name : {"a.pdf", "b%20c.txt"}) {
    PasteboardItem item;
    item.setString(std::string(UniformType::kFileURL), std::string("file:///docs/") + name);
    pasteboard.items.push_back(item);
  }
  auto files = importer_.fileURLs(pasteboard);
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, (std::vector<fs::path>{"/docs/a.pdf", "/docs/b c.txt"}));
  EXPECT_EQ(temporaryFileCount(), 0u);
}

TEST_F(AttachmentImporterTest, AFileURLThatIsNotUTF8GivesNothing) {
  // Overlong "/", a surrogate, a value above U+10FFFF, a cut sequence; then one that is valid.
  const std::pair<std::string_view, bool> cases[] = {
      {"file:///docs/\xC0\xAF", false},         {"file:///docs/\xED\xA0\x80", false},
      {"file:///docs/\xF4\x90\x80\x80", false}, {"file:///docs/\xE2\x82", false},
      {"file:///docs/\xE2\x82\xAC", true},
  };
  // Decoded by plain bit arithmetic, C0 AF would be 0x2F, ED A0 80 would be U+D800 and F4 90 80 80
  // would be U+110000, so only a check of the UTF-8 rules rejects them. E2 82 AC is U+20AC, a
  // valid character.
  for (const auto& [url, valid] : cases) {
    EXPECT_EQ(AttachmentImporter::fileURL(bytes(url)).has_value(), valid) << url;
  }
}

TEST_F(AttachmentImporterTest, AWebLinkAndItsTextGiveNothing) {
  PasteboardContents pasteboard;
  PasteboardItem item;
  item.setString(std::string(UniformType::kURL), "https://example.com/a");
  item.setString("public.utf8-plain-text", "https://example.com/a");
  pasteboard.items.push_back(item);
  EXPECT_EQ(importer_.fileURLs(pasteboard), std::nullopt);
  EXPECT_FALSE(AttachmentImporter::hasImportableAttachment(pasteboard));
}

TEST_F(AttachmentImporterTest, FilenamesPropertyListGivesOneFilePerPathOnlyWhenAllAreStrings) {
  PasteboardContents pasteboard;
  pasteboard.setPropertyList(
      std::string(AttachmentImporter::kFilenamesPboardType),
      PropertyListArray{std::string("/a/one.txt"), std::string("/a/two.txt")});
  EXPECT_EQ(importer_.fileURLs(pasteboard), (std::vector<fs::path>{"/a/one.txt", "/a/two.txt"}));
  // A single entry that is not a string rejects the whole list; the valid path beside it is not
  // returned on its own.
  pasteboard.setPropertyList(std::string(AttachmentImporter::kFilenamesPboardType),
                             PropertyListArray{std::string("/a/one.txt"), 3.0});
  EXPECT_EQ(importer_.fileURLs(pasteboard), std::nullopt);
}

TEST_F(AttachmentImporterTest, PastedImageDataIsWrittenUnderTheFirstTypeOfThePriorityTable) {
  struct Case {
    std::vector<std::pair<std::string_view, std::string_view>> offered;
    std::string extension;
    std::string written;
  };
  // In the first two cases TIFF is offered first and still loses, so the order in which an item
  // declares its types does not decide. Only the winning type is written, giving one file per
  // item.
  const std::vector<Case> cases{
      {{{UniformType::kTIFF, "tiff-bytes"}, {UniformType::kPNG, "png-bytes"}}, ".png", "png-bytes"},
      {{{UniformType::kTIFF, "tiff-bytes"}, {UniformType::kJPEG, "jpeg-bytes"}},
       ".jpg",
       "jpeg-bytes"},
      {{{UniformType::kSVG, "<svg/>"}, {UniformType::kPNG, "png-bytes"}}, ".svg", "<svg/>"},
  };
  for (const auto& c : cases) {
    PasteboardContents pasteboard;
    PasteboardItem item;
    for (auto [type, data] : c.offered) item.setData(std::string(type), bytes(data));
    pasteboard.items.push_back(item);
    auto files = importer_.fileURLs(pasteboard);
    ASSERT_TRUE(files && files->size() == 1) << c.extension;
    const fs::path& file = files->front();
    EXPECT_EQ(file.parent_path(), temporary_);
    EXPECT_EQ(file.extension(), c.extension);
    std::string name = file.filename().string();
    // "ondrel-paste-" + 36-character upper-case UUID + extension.
    EXPECT_TRUE(name.starts_with("ondrel-paste-")) << name;
    EXPECT_EQ(name.size(), 13 + 36 + c.extension.size()) << name;
    EXPECT_EQ(contents(file), c.written);
    EXPECT_TRUE(importer_.isImportedTemporaryFile(file));
  }
}

TEST_F(AttachmentImporterTest, TwoImageItemsGiveTwoFilesInItemOrder) {
  PasteboardContents pasteboard;
  for (auto data : {"first", "second"}) {
    PasteboardItem item;
    item.setData(std::string(UniformType::kPNG), bytes(data));
    pasteboard.items.push_back(item);
  }
  auto files = importer_.fileURLs(pasteboard);
  ASSERT_TRUE(files && files->size() == 2);
  // Comparing contents shows that the second image neither overwrote the first nor changed places
  // with it.
  EXPECT_EQ(contents((*files)[0]), "first");
  EXPECT_EQ(contents((*files)[1]), "second");
}

TEST_F(AttachmentImporterTest, ImportableTypesAreDetectedFromDeclaredTypesAlone) {
  PasteboardContents heic;
  PasteboardItem heicItem;
  // The data is empty on purpose: declaring the type is enough for the answer.
  heicItem.setData(std::string(UniformType::kHEIC), {});
  heic.items.push_back(heicItem);
  EXPECT_TRUE(AttachmentImporter::hasImportableAttachment(heic));

  PasteboardContents text;
  PasteboardItem textItem;
  textItem.setString("public.utf8-plain-text", "hello");
  text.items.push_back(textItem);
  EXPECT_FALSE(AttachmentImporter::hasImportableAttachment(text));

  // The copy keeps the text item in front, so the check has to look past an item that is not
  // importable.
  PasteboardContents secondItem = text;
  PasteboardItem fileItem;
  fileItem.setString(std::string(UniformType::kFileURL), "file:///a");
  secondItem.items.push_back(fileItem);
  EXPECT_TRUE(AttachmentImporter::hasImportableAttachment(secondItem));
}

TEST_F(AttachmentImporterTest, ImportedTemporaryFilesAreRecognisedOnlyDirectlyInTheFolder) {
  struct Case {
    std::string url;
    bool expected;
  };
  // None of these files is created, nor is sub, so the answers come from the path and name alone.
  // For example, tmp/sub/../ondrel-paste-X.png reduces to a file directly in tmp, while
  // tmp/../ondrel-paste-X.png ends up one level above it.
  std::string folder = "file://" + temporary_.string();
  const std::vector<Case> cases{
      {folder + "/ondrel-drop-X-report.pdf", true},
      {folder + "/ondrel-paste-X.png", true},
      {folder + "/sub/../ondrel-paste-X.png", true},
      {folder + "/sub/ondrel-paste-X.png", false},
      {folder + "/other.png", false},
      {folder + "/../ondrel-paste-X.png", false},
      {"https://example.com" + temporary_.string() + "/ondrel-paste-X.png", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(importer_.isImportedTemporaryFileURL(c.url), c.expected) << c.url;
}

TEST_F(AttachmentImporterTest, DroppedItemsResolveInOrderPreferringFileURLsOverData) {
  platform::TestEnvironment env;
  fs::path report = makeFile("Report.pdf", "pdf-bytes");

  auto fileAndImage = std::make_shared<ItemProvider>();
  fileAndImage->registerURL("file:///docs/photo.png");
  fileAndImage->registerData(std::string(UniformType::kPNG), bytes("png"));
  auto imageOnly = std::make_shared<ItemProvider>();
  imageOnly->registerData(std::string(UniformType::kGIF), bytes("gif"));
  auto promised = std::make_shared<ItemProvider>();
  promised->registerFile("com.adobe.pdf", report);
  auto textOnly = std::make_shared<ItemProvider>();
  textOnly->registerData("public.utf8-plain-text", bytes("hello"));
  textOnly->registerURL("https://example.com");

  // The text item stands second and yields nothing, so four providers give three files and the
  // later ones move up: the GIF is files[1] and the promised PDF files[2].
  std::vector<std::shared_ptr<const ItemProvider>> providers{fileAndImage, textOnly, imageOnly,
                                                             promised};
  auto files = env.wait(importer_.resolveDroppedFileURLs(providers));
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], fs::path("/docs/photo.png"));
  EXPECT_EQ(files[1].extension(), ".gif");
  EXPECT_EQ(contents(files[1]), "gif");
  std::string name = files[2].filename().string();
  EXPECT_TRUE(name.starts_with("ondrel-drop-")) << name;
  EXPECT_TRUE(name.ends_with("-Report.pdf")) << name;
  // Prefix, UUID, hyphen and "Report.pdf" make 12 + 36 + 1 + 10 = 59 characters.
  EXPECT_EQ(name.size(), 12 + 36 + 1 + 10) << name;
  EXPECT_EQ(contents(files[2]), "pdf-bytes");
  EXPECT_TRUE(importer_.isImportedTemporaryFile(files[2]));
  EXPECT_EQ(temporaryFileCount(), 2u);  // the file URL wrote nothing
  EXPECT_TRUE(env.wait(importer_.resolveDroppedFileURLs({})).empty());
}

}  // namespace
}  // namespace ondrel
