#pragma once
// Note bodies of the Notes store: decompression, the note protobuf, and the rendering of its text
// with paragraph styles as Markdown line prefixes and fenced code blocks. No function throws; an
// undecodable body gives "no parsed note" and further on the recovered text. Pure; any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ondrel {

using NotesBytes = std::vector<std::uint8_t>;
using NotesByteView = std::span<const std::uint8_t>;

struct NotesDatabaseAttachmentInfo {
  std::string identifier;  // never empty
  bool operator==(const NotesDatabaseAttachmentInfo&) const = default;
};

struct NotesDatabaseMarkdownStyle {
  struct Prefixed {
    std::string prefix;
    bool operator==(const Prefixed&) const = default;
  };
  struct CodeBlock {
    bool operator==(const CodeBlock&) const = default;
  };
  std::variant<Prefixed, CodeBlock> value;
  static NotesDatabaseMarkdownStyle prefixed(std::string prefix) {
    return {Prefixed{std::move(prefix)}};
  }
  static NotesDatabaseMarkdownStyle codeBlock() { return {CodeBlock{}}; }
  bool isCodeBlock() const { return std::holds_alternative<CodeBlock>(value); }
  bool operator==(const NotesDatabaseMarkdownStyle&) const = default;
};

struct NotesDatabaseAttributeStyle {
  std::int64_t length = 0;  // UTF-16 code units of rawText
  std::optional<NotesDatabaseMarkdownStyle> markdownStyle;
  bool operator==(const NotesDatabaseAttributeStyle&) const = default;
};

using NotesTableTexts = std::map<std::string, std::string>;

struct NotesDatabaseParsedNote {
  std::string rawText;  // each attachment stands in it as U+FFFC
  std::vector<NotesDatabaseAttachmentInfo> attachments;
  std::vector<NotesDatabaseAttributeStyle> attributeStyles;
  std::vector<std::string> hyperlinks;
  bool operator==(const NotesDatabaseParsedNote&) const = default;

  // Nothing when no run has a style (the caller then uses rawText).
  static std::optional<std::string> markdownText(
      const std::vector<NotesDatabaseAttributeStyle>& attributeStyles, std::string_view rawText);
  // The n-th U+FFFC becomes the table text of the n-th attachment when there is one, else an
  // image placeholder numbered from 1.
  static std::string plainTextWithAttachments(
      std::string_view text, const std::vector<NotesDatabaseAttachmentInfo>& attachments,
      const NotesTableTexts& tableTexts);
};

struct NotesDatabaseBodyTextCandidate {
  NotesBytes data;
  std::optional<NotesDatabaseParsedNote> parsedNote;
  bool operator==(const NotesDatabaseBodyTextCandidate&) const = default;
};

struct NotesDatabaseBacklinksBodyMetadata {
  std::vector<std::string> hyperlinks;
  std::set<std::string> embeddedObjectIdentifiers;
  bool operator==(const NotesDatabaseBacklinksBodyMetadata&) const = default;
};

struct NoteBodyDecodeResult {
  std::vector<NotesDatabaseBodyTextCandidate> candidates;
  std::string fallbackText;
  std::set<std::string> embeddedObjectIdentifiers;
  bool operator==(const NoteBodyDecodeResult&) const = default;
};

struct NoteBodyText {
  std::string text;
  bool usedFallback = false;
  bool operator==(const NoteBodyText&) const = default;
};

// Inflate through a 64 KiB window; nothing on any error, a truncated stream or an empty output.
std::optional<NotesBytes> decompressGzip(NotesByteView bytes);
std::optional<NotesBytes> decompressZlib(NotesByteView bytes);
// The input decompressed by its magic bytes (gzip 1F 8B, zlib 78), or nothing; nothing too when
// the output would exceed `maximumOutputBytes`.
std::optional<NotesBytes> decompressNotesBlob(
    NotesByteView bytes, std::optional<std::size_t> maximumOutputBytes = std::nullopt);
std::optional<NotesDatabaseParsedNote> parseNoteProtobuf(NotesByteView bytes);

}  // namespace ondrel
