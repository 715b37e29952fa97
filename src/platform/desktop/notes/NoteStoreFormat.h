#pragma once
// The Notes store format as the Notes application writes it: NoteStore.sqlite with its one object
// table (accounts, folders, notes and attachments as rows of ZICCLOUDSYNCINGOBJECT), the body table
// ZICNOTEDATA and the store's metadata row, note bodies as gzip of the note protobuf, and table
// attachments as the replicated table document.
//
// `NoteStoreWriter::write` creates a store file from rows; the simulated Notes creates its library
// with it and test fixtures build stores through `testing::NoteStoreBuilder`, which calls it. The
// encoders are pure and safe from any thread; `write` throws std::runtime_error on a SQLite
// failure.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel::platform::notes {

using Bytes = std::vector<std::uint8_t>;

// Builds protobuf wire bytes field by field.
class ProtobufWriter {
 public:
  ProtobufWriter& varint(std::uint64_t field, std::uint64_t value);
  ProtobufWriter& bytes(std::uint64_t field, std::string_view value);
  ProtobufWriter& bytes(std::uint64_t field, const Bytes& value);
  ProtobufWriter& message(std::uint64_t field, const ProtobufWriter& nested) {
    return bytes(field, nested.data());
  }
  ProtobufWriter& fixed64(std::uint64_t field, std::uint64_t value);
  ProtobufWriter& fixed32(std::uint64_t field, std::uint32_t value);
  ProtobufWriter& raw(const Bytes& value);
  const Bytes& data() const { return data_; }

  static void appendVarint(Bytes& out, std::uint64_t value);

 private:
  Bytes data_;
};

// Paragraph style types of the note protobuf.
namespace NoteStyleType {
constexpr std::int64_t kTitle = 0, kHeading = 1, kSubheading = 2, kMonostyled = 4,
                       kBulletedList = 100, kDashedList = 101, kNumberedList = 102,
                       kChecklist = 103;
}  // namespace NoteStyleType

// Font hints of an attribute run.
namespace NoteFontWeight {
constexpr std::int64_t kBold = 1, kItalic = 2, kBoldItalic = 3;
}  // namespace NoteFontWeight

// The font a run names in its font field when it is set in a face of its own: Notes writes the
// monospaced face of pasted or typed code this way (the paragraph stays body text).
namespace NoteFontName {
constexpr std::string_view kMonospaced = "Menlo-Regular";
// Whether a stored font name is of a monospaced family (other Notes versions and pastes name
// Courier, Monaco or the system's mono face).
bool isMonospaced(std::string_view fontName);
}  // namespace NoteFontName

// One attribute run of a note body.
struct NoteBodyRun {
  std::optional<std::int64_t> length;  // UTF-16 code units; absent leaves the field out
  std::optional<std::int64_t> styleType;
  bool hasParagraphStyle = false;  // also written when only the flags below are set
  std::optional<bool> checklistDone;
  bool blockQuote = false;
  std::optional<std::int64_t> indentAmount;  // a list item's level below the top (0)
  std::optional<std::string> link;
  std::optional<std::string> attachmentIdentifier;
  std::optional<std::string> fontName;     // the font field's name (NoteFontName)
  std::optional<std::int64_t> fontWeight;  // NoteFontWeight
  bool underlined = false;
  bool strikethrough = false;
  bool highlighted = false;
  bool operator==(const NoteBodyRun&) const = default;
};

struct NoteBody {
  std::string text;  // attachments stand in it as U+FFFC
  std::vector<NoteBodyRun> runs;
  bool operator==(const NoteBody&) const = default;
};

struct NoteTable {
  std::vector<std::vector<std::string>> rows;  // first row is the header
  bool rightToLeft = false;
  // Cells refer to row UUIDs that only the ordering's contents map to the ordered rows.
  bool rowsThroughContents = false;
  bool omitCellColumns = false;
  bool operator==(const NoteTable&) const = default;
};

enum class FolderKind : std::int64_t { regular = 0, trash = 1, smart = 3 };

struct AccountRow {
  std::string name;
  std::optional<std::string> userRecordName;
};

struct FolderRow {
  std::optional<std::string> title;  // NULL titles are left out by the readers
  std::optional<std::int64_t> account;
  std::optional<std::int64_t> parent;
  FolderKind kind = FolderKind::regular;
  std::optional<std::int64_t> markedForDeletion = 0;
  std::optional<double> modifiedAt;  // seconds since 2001-01-01
  bool accountAsOwner = true;        // zowner, else zaccount4
};

struct NoteRow {
  std::optional<std::string> title;
  std::int64_t folder = 0;
  std::optional<std::int64_t> account;
  std::optional<std::string> identifier;  // generated when absent and `generateIdentifier`
  bool generateIdentifier = true;
  std::optional<std::string> snippet;
  std::optional<Bytes> body;  // a ZICNOTEDATA row when present
  bool bodyRowWithNullData = false;
  std::optional<std::int64_t> passwordProtected = 0;
  std::optional<std::int64_t> markedForDeletion = 0;
  bool pinned = false;
  std::optional<double> createdAt;
  std::optional<double> modifiedAt = 700000000.0;
};

struct AttachmentRow {
  std::int64_t note = 0;  // znote (tables) and znote1 (inline links)
  std::string identifier;
  std::string typeUTI = "com.apple.notes.table";
  std::optional<Bytes> mergeableData;
  std::optional<Bytes> mergeableData1;
  std::optional<std::int64_t> markedForDeletion = 0;
  std::optional<std::string> tokenContentIdentifier;
};

// Variations of the store layout that stores of other Notes versions show.
struct NoteStoreLayout {
  enum class TypeUTIColumns { both, typeUTIOnly, typeUTI1Only };
  TypeUTIColumns typeUTIColumns = TypeUTIColumns::both;
  bool includeNoteDataTable = true;
  bool includeMetadataTable = true;
  bool includeMetadataRow = true;
  std::string storeUUID = "5B3C2F1A-7E44-4D2B-9C10-2A6F0E8D4B11";
  bool walMode = false;
  // Marks the file as a library of the simulated Notes, which then saves edits into it. A store
  // without the mark (one copied from a Mac) is only ever read.
  bool simulatedNotesLibrary = true;
  // Rows written with their version (Z_OPT) 1, as Notes' Core Data writes a new row; without, the
  // column is left NULL, as the stores of the tests that edit rows with SQL of their own.
  bool rowVersions = false;
};

// Rows by primary key; keys are shared by all kinds of row, as in the store.
struct NoteStoreContents {
  std::vector<std::pair<std::int64_t, AccountRow>> accounts;
  std::vector<std::pair<std::int64_t, FolderRow>> folders;
  std::vector<std::pair<std::int64_t, NoteRow>> notes;
  std::vector<std::pair<std::int64_t, AttachmentRow>> attachments;
};

class NoteStoreWriter {
 public:
  // The SQLite application id that marks a library of the simulated Notes ("ONDN").
  static constexpr std::int32_t kSimulatedNotesApplicationID = 0x4F4E444E;

  // Creates (replacing) the store file.
  static void write(const std::filesystem::path& file, const NoteStoreContents& contents,
                    const NoteStoreLayout& layout);

  static std::string noteID(std::string_view storeUUID, std::int64_t notePK);
  static std::string folderID(std::string_view storeUUID, std::int64_t folderPK);
  // The identifier a note row gets when it has none: a UUID derived from its key.
  static std::string generatedNoteIdentifier(std::int64_t notePK);

  static Bytes gzip(const Bytes& data);
  static Bytes zlib(const Bytes& data);
  static Bytes encodeNoteProtobuf(const NoteBody& body);
  static Bytes encodeNoteBody(const NoteBody& body) { return gzip(encodeNoteProtobuf(body)); }
  // A body of plain text with one unstyled run.
  static Bytes plainBody(std::string_view text);
  static Bytes encodeTableDocument(const NoteTable& table);
  static Bytes encodeTable(const NoteTable& table) { return gzip(encodeTableDocument(table)); }
};

// Reads the note bodies the writer encodes (and those of other Notes versions, as far as text and
// run attributes go): gzip or zlib of the note protobuf. Nothing when the bytes do not decode.
class NoteBodyReader {
 public:
  static std::optional<NoteBody> decode(const Bytes& blob);
  static std::optional<NoteBody> parseNoteProtobuf(const Bytes& bytes);
};

// Reads the table documents of table attachments (those the writer encodes, and the same
// replicated form as other Notes versions write it): the cells in the order of the row and column
// sets (cells that name a row through the ordering's contents included), each row in stored
// column order with `rightToLeft` as the document says. Every index is checked against the list it
// indexes. Nothing when the bytes are no table document, or one of more than `kCellLimit` cells.
class NoteTableReader {
 public:
  static constexpr std::size_t kCellLimit = 1'000'000;
  static std::optional<NoteTable> decode(const Bytes& blob);
};

}  // namespace ondrel::platform::notes
