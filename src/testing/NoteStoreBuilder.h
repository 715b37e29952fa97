#pragma once
// Test support: builds a NoteStore.sqlite with the tables and columns the Notes store readers use,
// through the Notes store writer of the simulated desktop (platform/desktop/notes/NoteStoreFormat),
// so fixtures and the simulated Notes write one format.
//
// Rows are added in memory and written by `write`, which creates the file from scratch. Primary
// keys come back from the `add…` calls so rows can refer to each other. Not thread-safe.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/desktop/notes/NoteStoreFormat.h"

namespace ondrel::testing {

using platform::notes::AccountRow;
using platform::notes::AttachmentRow;
using platform::notes::Bytes;
using platform::notes::FolderKind;
using platform::notes::FolderRow;
using platform::notes::NoteBody;
using platform::notes::NoteBodyRun;
using platform::notes::NoteRow;
using platform::notes::NoteTable;
using platform::notes::ProtobufWriter;

class NoteStoreBuilder {
 public:
  using TypeUTIColumns = platform::notes::NoteStoreLayout::TypeUTIColumns;
  using Options = platform::notes::NoteStoreLayout;
  using Writer = platform::notes::NoteStoreWriter;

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
  const platform::notes::NoteStoreContents& contents() const { return contents_; }
  std::string noteID(std::int64_t notePK) const;
  std::string folderID(std::int64_t folderPK) const;

  static Bytes gzip(const Bytes& data) { return Writer::gzip(data); }
  static Bytes zlib(const Bytes& data) { return Writer::zlib(data); }
  static Bytes encodeNoteProtobuf(const NoteBody& body) { return Writer::encodeNoteProtobuf(body); }
  static Bytes encodeNoteBody(const NoteBody& body) { return Writer::encodeNoteBody(body); }
  // A body of plain text with one unstyled run.
  static Bytes plainBody(std::string_view text) { return Writer::plainBody(text); }
  static Bytes encodeTableDocument(const NoteTable& table) {
    return Writer::encodeTableDocument(table);
  }
  static Bytes encodeTable(const NoteTable& table) { return Writer::encodeTable(table); }
  static Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

 private:
  Options options_;
  platform::notes::NoteStoreContents contents_;
  std::int64_t nextKey_ = 1;
};

}  // namespace ondrel::testing
