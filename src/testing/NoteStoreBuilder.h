#pragma once
// Test support: writes a NoteStore.sqlite with the tables and columns the Notes store readers use,
// and encodes note bodies and table attachments the way the decoders read them (gzip of the note
// protobuf; the replicated table document).
//
// Rows are added in memory and written by `write`, which creates the file from scratch. Primary
// keys come back from the `add…` calls so rows can refer to each other. Not thread-safe.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel::testing {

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

// One attribute run of a note body.
struct NoteBodyRun {
  std::optional<std::int64_t> length;  // UTF-16 code units; absent leaves the field out
  std::optional<std::int64_t> styleType;
  bool hasParagraphStyle = false;  // also written when only the flags below are set
  std::optional<bool> checklistDone;
  bool blockQuote = false;
  std::optional<std::string> link;
  std::optional<std::string> attachmentIdentifier;
};

struct NoteBody {
  std::string text;  // attachments stand in it as U+FFFC
  std::vector<NoteBodyRun> runs;
};

struct NoteTable {
  std::vector<std::vector<std::string>> rows;  // first row is the header
  bool rightToLeft = false;
  // Cells refer to row UUIDs that only the ordering's contents map to the ordered rows.
  bool rowsThroughContents = false;
  bool omitCellColumns = false;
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

class NoteStoreBuilder {
 public:
  enum class TypeUTIColumns { both, typeUTIOnly, typeUTI1Only };
  struct Options {
    TypeUTIColumns typeUTIColumns = TypeUTIColumns::both;
    bool includeNoteDataTable = true;
    bool includeMetadataTable = true;
    bool includeMetadataRow = true;
    std::string storeUUID = "5B3C2F1A-7E44-4D2B-9C10-2A6F0E8D4B11";
    bool walMode = false;
  };

  NoteStoreBuilder();
  explicit NoteStoreBuilder(Options options);

  std::int64_t addAccount(AccountRow account);
  std::int64_t addFolder(FolderRow folder);
  std::int64_t addNote(NoteRow note);
  std::int64_t addAttachment(AttachmentRow attachment);

  // Creates (replacing) the store file. Throws std::runtime_error on a SQLite failure.
  void write(const std::filesystem::path& file) const;
  // For a store written in WAL mode: commits `sql` on a writer connection with checkpoints off,
  // so the change sits only in the -wal file. The change stays uncheckpointed while the returned
  // connection is held (it is closed without a checkpoint when released).
  static std::shared_ptr<void> commitWithoutCheckpoint(const std::filesystem::path& file,
                                                       const std::string& sql);

  const Options& options() const { return options_; }
  std::string noteID(std::int64_t notePK) const;
  std::string folderID(std::int64_t folderPK) const;

  static Bytes gzip(const Bytes& data);
  static Bytes zlib(const Bytes& data);
  static Bytes encodeNoteProtobuf(const NoteBody& body);
  static Bytes encodeNoteBody(const NoteBody& body) { return gzip(encodeNoteProtobuf(body)); }
  // A body of plain text with one unstyled run.
  static Bytes plainBody(std::string_view text);
  static Bytes encodeTableDocument(const NoteTable& table);
  static Bytes encodeTable(const NoteTable& table) { return gzip(encodeTableDocument(table)); }
  static Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

 private:
  Options options_;
  std::vector<AccountRow> accounts_;
  std::vector<std::pair<std::int64_t, FolderRow>> folders_;
  std::vector<std::pair<std::int64_t, NoteRow>> notes_;
  std::vector<std::pair<std::int64_t, AttachmentRow>> attachments_;
  std::vector<std::int64_t> accountKeys_;
  std::int64_t nextKey_ = 1;
};

}  // namespace ondrel::testing
