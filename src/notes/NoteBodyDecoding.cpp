#include "notes/NoteBodyDecoding.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "notes/MarkdownFenceLine.h"
#include "notes/NoteTextRecovery.h"
#include "notes/NotesDatabaseAccess.h"
#include "notes/ProtobufWireReader.h"
#include "platform/Unicode.h"

namespace ondrel {
namespace {

namespace pb = ProtobufWireReader;

constexpr std::size_t kInflateWindow = 65536;
constexpr char32_t kAttachmentCharacter = U'\uFFFC';

enum class InflateFormat { gzip, zlib };

// One inflate state and window per thread, reset for each stream: setting up a fresh state costs
// more than inflating a small note body.
class Inflater {
 public:
  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (ready_) inflateEnd(&stream_);
  }

  // The whole stream into `out` (replacing what it held); false on any error, a truncated stream,
  // an empty output or one beyond `maximumOutputBytes`.
  bool inflateInto(NotesByteView bytes, InflateFormat format,
                   std::optional<std::size_t> maximumOutputBytes, NotesBytes& out) {
    out.clear();
    if (bytes.empty() || bytes.size() >= (std::size_t{1} << 32)) return false;
    if (!reset(format == InflateFormat::gzip ? 31 : 15)) return false;
    stream_.next_in = const_cast<Bytef*>(bytes.data());
    stream_.avail_in = static_cast<uInt>(bytes.size());
    bool finished = false;
    while (true) {
      stream_.next_out = window_.get();
      stream_.avail_out = static_cast<uInt>(kInflateWindow);
      const uInt inBefore = stream_.avail_in;
      const int result = inflate(&stream_, Z_NO_FLUSH);
      const std::size_t produced = kInflateWindow - stream_.avail_out;
      if (produced > 0) out.insert(out.end(), window_.get(), window_.get() + produced);
      if (maximumOutputBytes && out.size() > *maximumOutputBytes) break;  // undecodable
      if (result == Z_STREAM_END) {
        finished = true;
        break;
      }
      if (result != Z_OK) break;
      if (produced == 0 && stream_.avail_in == inBefore) break;  // no possible progress
    }
    return finished && !out.empty();
  }

 private:
  bool reset(int windowBits) {
    if (ready_) {
      if (inflateReset2(&stream_, windowBits) == Z_OK) return true;
      inflateEnd(&stream_);
      ready_ = false;
    }
    stream_ = z_stream{};
    ready_ = inflateInit2(&stream_, windowBits) == Z_OK;
    return ready_;
  }

  z_stream stream_{};
  bool ready_ = false;
  std::unique_ptr<std::uint8_t[]> window_ =
      std::make_unique_for_overwrite<std::uint8_t[]>(kInflateWindow);
};

Inflater& threadInflater() {
  thread_local Inflater inflater;
  return inflater;
}

std::optional<NotesBytes> inflateAll(NotesByteView bytes, InflateFormat format,
                                     std::optional<std::size_t> maximumOutputBytes) {
  NotesBytes out;
  if (!threadInflater().inflateInto(bytes, format, maximumOutputBytes, out)) return std::nullopt;
  return out;
}

std::optional<InflateFormat> inflateFormat(NotesByteView bytes) {
  if (bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) return InflateFormat::gzip;
  if (!bytes.empty() && bytes[0] == 0x78) return InflateFormat::zlib;
  return std::nullopt;
}

// The text of a parsed note, or of bytes that do not parse as one, as `bodyText` takes it from one
// candidate; empty when it yields none.
std::string candidateText(NotesByteView data, const std::optional<NotesDatabaseParsedNote>& parsed,
                          const NotesTableTexts& tableTexts) {
  if (!parsed) return extractBodyTextFromRawData(data);
  auto rendered = NotesDatabaseParsedNote::markdownText(parsed->attributeStyles, parsed->rawText);
  auto text = NotesDatabaseParsedNote::plainTextWithAttachments(
      rendered ? *rendered : parsed->rawText, parsed->attachments, tableTexts);
  std::replace(text.begin(), text.end(), '\r', '\n');
  text = unicode::trimmed(text);
  if (text.empty()) text = extractBodyTextFromRawData(data);
  return text;
}

std::optional<NotesDatabaseMarkdownStyle> markdownStyle(pb::ByteView run) {
  const auto paragraph = pb::firstLengthDelimitedField(2, run);
  if (!paragraph) return std::nullopt;
  const auto type = pb::firstVarintField(1, *paragraph);
  if (type) {
    switch (*type) {
      case 0:
        return NotesDatabaseMarkdownStyle::prefixed("# ");
      case 1:
        return NotesDatabaseMarkdownStyle::prefixed("## ");
      case 2:
        return NotesDatabaseMarkdownStyle::prefixed("### ");
      case 4:
        return NotesDatabaseMarkdownStyle::codeBlock();
      case 100:
      case 101:
        return NotesDatabaseMarkdownStyle::prefixed("- ");
      case 102:
        return NotesDatabaseMarkdownStyle::prefixed("1. ");
      case 103: {
        const auto item = pb::firstLengthDelimitedField(5, *paragraph);
        const bool done = item && pb::firstVarintField(2, *item) == 1;
        return NotesDatabaseMarkdownStyle::prefixed(done ? "- [x] " : "- [ ] ");
      }
      default:
        break;
    }
  }
  if (pb::firstVarintField(8, *paragraph) == 1) return NotesDatabaseMarkdownStyle::prefixed("> ");
  return std::nullopt;
}

// A run length as the passes use it: unsigned, capped at the largest signed 64-bit value.
std::int64_t clampedLength(std::int64_t raw) {
  const auto value = static_cast<std::uint64_t>(raw);
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

std::int64_t segmentLength(std::int64_t textLength, std::int64_t position, std::int64_t length) {
  return std::min(textLength - position, length);
}

// Scalars of a UTF-16 range; a lone surrogate at a cut becomes U+FFFD.
template <typename F>
void forEachScalar(std::u16string_view text, F f) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = U'\uFFFD';
    }
    f(c);
  }
}

std::string fenceFor(std::string_view text) {
  const auto runs = MarkdownFenceLine::longestFenceRuns(text);
  const bool tilde = runs.tildes < runs.backticks;
  const std::size_t longest = tilde ? runs.tildes : runs.backticks;
  return std::string(std::max<std::size_t>(longest + 1, 3), tilde ? '~' : '`');
}

bool endsWithNewline(const std::string& s) { return !s.empty() && s.back() == '\n'; }

// The Markdown written so far, the code fence left open, and whether the current line has
// content yet.
struct MarkdownOutput {
  explicit MarkdownOutput(std::size_t capacity) { out.reserve(capacity); }

  // Opens `fence` on a line of its own.
  void openCodeFence(std::string fence) {
    openFence = std::move(fence);
    if (!out.empty() && !endsWithNewline(out)) out.push_back('\n');
    out += *openFence;
    out.push_back('\n');
    lineHasContent = false;
  }
  void closeFence() {
    if (!endsWithNewline(out)) out.push_back('\n');
    out += *openFence;
    out.push_back('\n');
    lineHasContent = false;
    openFence.reset();
  }

  std::string out;
  std::optional<std::string> openFence;
  bool lineHasContent = false;
};

// Byte offsets in well-formed UTF-8 of the ends of the runs' segments, as the UTF-16 passes cut
// them; nothing when a cut falls inside a character outside the BMP (half a surrogate pair, which
// those passes render as U+FFFD).
std::optional<std::vector<std::size_t>> segmentEnds(
    const std::vector<NotesDatabaseAttributeStyle>& styles, std::string_view text,
    std::int64_t textLength) {
  std::vector<std::size_t> ends;
  ends.reserve(styles.size());
  std::int64_t position = 0;
  std::size_t byte = 0;
  for (const auto& style : styles) {
    const std::int64_t seg = segmentLength(textLength, position, style.length);
    if (seg < 1) break;
    for (std::int64_t units = seg; units > 0;) {
      // ASCII is one unit a byte.
      const auto ascii =
          unicode::asciiPrefixLength(text.substr(byte, static_cast<std::size_t>(units)));
      if (ascii > 0) {
        units -= static_cast<std::int64_t>(ascii);
        byte += ascii;
        continue;
      }
      const auto lead = static_cast<unsigned char>(text[byte]);
      const int width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      const int codeUnits = width == 4 ? 2 : 1;
      if (codeUnits > units) return std::nullopt;
      units -= codeUnits;
      byte += static_cast<std::size_t>(width);
    }
    position += seg;
    ends.push_back(byte);
  }
  return ends;
}

// `markdownText` over well-formed UTF-8 without converting it to UTF-16 and back: the same
// output, byte for byte, for every text whose runs do not cut a character in half.
std::optional<std::string> markdownTextOfWellFormed(
    const std::vector<NotesDatabaseAttributeStyle>& styles, std::string_view text) {
  if (!unicode::isValidUtf8(text)) return std::nullopt;
  const auto ends = segmentEnds(styles, text, platform::utf16Length(text));
  if (!ends) return std::nullopt;
  auto part = [&](std::size_t i) {
    const std::size_t start = i == 0 ? 0 : (*ends)[i - 1];
    return text.substr(start, (*ends)[i] - start);
  };
  auto isCode = [&](std::size_t i) {
    return styles[i].markdownStyle && styles[i].markdownStyle->isCodeBlock();
  };

  std::map<std::size_t, std::string> fences;
  for (std::size_t i = 0; i < ends->size();) {
    if (!isCode(i)) {
      ++i;
      continue;
    }
    const std::size_t first = i;
    const std::size_t start = first == 0 ? 0 : (*ends)[first - 1];
    while (i < ends->size() && isCode(i)) ++i;
    fences[first] = fenceFor(text.substr(start, (*ends)[i - 1] - start));
  }

  MarkdownOutput output(text.size() + 64);
  auto& out = output.out;
  auto& openFence = output.openFence;
  auto& lineHasContent = output.lineHasContent;
  auto closeFence = [&] { output.closeFence(); };
  for (std::size_t i = 0; i < ends->size(); ++i) {
    const auto piece = part(i);
    const auto& style = styles[i].markdownStyle;
    if (!style) {
      if (openFence) closeFence();
      // The piece's last line break or visible character tells whether its line has content.
      for (std::size_t end = piece.size(); end > 0;) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(piece[start]) & 0xC0) == 0x80) --start;
        std::size_t next = start;
        const char32_t c = unicode::nextScalar(piece, next);
        end = start;
        if (c == '\n') {
          lineHasContent = false;
          break;
        }
        if (c >= 0x10000 || !unicode::isWhitespaceOrNewline(c)) {
          lineHasContent = true;
          break;
        }
      }
      out += piece;
    } else if (const auto* prefixed =
                   std::get_if<NotesDatabaseMarkdownStyle::Prefixed>(&style->value)) {
      if (openFence) closeFence();
      std::size_t copied = 0;
      for (std::size_t at = 0; at < piece.size();) {
        const std::size_t scalarStart = at;
        const char32_t c = unicode::nextScalar(piece, at);
        if (c == '\n') {
          lineHasContent = false;
        } else if (!lineHasContent && !unicode::isWhitespaceOrNewline(c)) {
          out.append(piece.substr(copied, scalarStart - copied));
          out += prefixed->prefix;
          copied = scalarStart;
          lineHasContent = true;
        }
      }
      out.append(piece.substr(copied));
    } else {
      if (!openFence) {
        const auto found = fences.find(i);
        output.openCodeFence(found != fences.end() ? found->second : fenceFor(piece));
      }
      out += piece;
    }
  }
  if (openFence) closeFence();
  out += text.substr(ends->empty() ? 0 : ends->back());
  return std::move(out);
}

}  // namespace

std::optional<NotesBytes> decompressGzip(NotesByteView bytes) {
  return inflateAll(bytes, InflateFormat::gzip, std::nullopt);
}

std::optional<NotesBytes> decompressZlib(NotesByteView bytes) {
  return inflateAll(bytes, InflateFormat::zlib, std::nullopt);
}

std::optional<NotesBytes> decompressNotesBlob(NotesByteView bytes,
                                              std::optional<std::size_t> maximumOutputBytes) {
  if (const auto format = inflateFormat(bytes)) {
    return inflateAll(bytes, *format, maximumOutputBytes);
  }
  return std::nullopt;
}

namespace {

// A stored note's text and attribute runs, when the bytes hold one with valid UTF-8 text.
struct NoteMessage {
  std::string_view text;
  std::vector<NotesByteView> runs;
};

std::optional<NoteMessage> noteMessage(NotesByteView bytes) {
  const auto document = pb::firstLengthDelimitedField(2, bytes);
  if (!document) return std::nullopt;
  const auto note = pb::firstLengthDelimitedField(3, *document);
  if (!note) return std::nullopt;
  const auto text = pb::firstLengthDelimitedField(2, *note);
  if (!text || !unicode::isValidUtf8(*text)) return std::nullopt;
  return NoteMessage{pb::asText(*text), pb::lengthDelimitedFields(5, *note)};
}

// The links of the runs that cover some of the text, in order.
std::vector<std::string> hyperlinks(const NoteMessage& message) {
  std::vector<std::string> links;
  const auto textLength = platform::utf16Length(message.text);
  std::int64_t position = 0;
  for (const auto& run : message.runs) {
    if (position >= textLength) continue;
    const auto length = pb::firstVarintField(1, run);
    if (!length) continue;
    const std::int64_t take = std::min(clampedLength(*length), textLength - position);
    position += take;
    if (take < 1) continue;
    if (const auto link = pb::firstLengthDelimitedField(9, run);
        link && unicode::isValidUtf8(*link)) {
      links.emplace_back(pb::asText(*link));
    }
  }
  return links;
}

// Each run's attachment identifier (non-empty, valid UTF-8), in order.
template <typename F>
void forEachAttachmentIdentifier(const NoteMessage& message, F each) {
  for (const auto& run : message.runs) {
    const auto info = pb::firstLengthDelimitedField(12, run);
    if (!info) continue;
    const auto identifier = pb::firstLengthDelimitedField(1, *info);
    if (!identifier || identifier->empty() || !unicode::isValidUtf8(*identifier)) continue;
    each(pb::asText(*identifier));
  }
}

// What backlinks read of a stored note, as `parseNoteProtobuf` would give it, without copying the
// text or reading the styles.
std::optional<NotesDatabaseBacklinksBodyMetadata> backlinksMetadata(NotesByteView bytes) {
  const auto message = noteMessage(bytes);
  if (!message) return std::nullopt;
  NotesDatabaseBacklinksBodyMetadata metadata;
  metadata.hyperlinks = hyperlinks(*message);
  if (message->text.find("\xEF\xBF\xBC") != std::string_view::npos) {
    forEachAttachmentIdentifier(*message, [&](std::string_view identifier) {
      metadata.embeddedObjectIdentifiers.emplace(identifier);
    });
  }
  return metadata;
}

}  // namespace

std::optional<NotesDatabaseParsedNote> parseNoteProtobuf(NotesByteView bytes) {
  const auto message = noteMessage(bytes);
  if (!message) return std::nullopt;
  const auto& runs = message->runs;
  NotesDatabaseParsedNote parsed;
  parsed.rawText = std::string(message->text);
  parsed.hyperlinks = hyperlinks(*message);
  forEachAttachmentIdentifier(*message, [&](std::string_view identifier) {
    parsed.attachments.push_back({std::string(identifier)});
  });
  for (const auto& run : runs) {
    const auto length = pb::firstVarintField(1, run);
    if (!length) continue;
    parsed.attributeStyles.push_back({clampedLength(*length), markdownStyle(run)});
  }
  return parsed;
}

std::optional<std::string> NotesDatabaseParsedNote::markdownText(
    const std::vector<NotesDatabaseAttributeStyle>& styles, std::string_view rawText) {
  const bool anyStyle = std::any_of(styles.begin(), styles.end(),
                                    [](const auto& s) { return s.markdownStyle.has_value(); });
  if (!anyStyle) return std::nullopt;
  if (auto rendered = markdownTextOfWellFormed(styles, rawText)) return rendered;
  const std::u16string text = unicode::toUtf16(rawText);
  const auto textLength = static_cast<std::int64_t>(text.size());
  auto segment = [&](std::int64_t position, std::int64_t seg) {
    return std::u16string_view(text).substr(static_cast<std::size_t>(position),
                                            static_cast<std::size_t>(seg));
  };

  std::map<std::size_t, std::string> fences;
  {
    std::int64_t position = 0;
    std::optional<std::size_t> groupStart;
    std::u16string groupText;
    auto closeGroup = [&] {
      if (groupStart) fences[*groupStart] = fenceFor(unicode::toUtf8(groupText));
      groupStart.reset();
      groupText.clear();
    };
    for (std::size_t i = 0; i < styles.size(); ++i) {
      const std::int64_t seg = segmentLength(textLength, position, styles[i].length);
      if (seg < 1) break;
      const bool code = styles[i].markdownStyle && styles[i].markdownStyle->isCodeBlock();
      if (code) {
        if (!groupStart) groupStart = i;
        groupText += segment(position, seg);
      } else {
        closeGroup();
      }
      position += seg;
    }
    closeGroup();
  }

  MarkdownOutput output(rawText.size() + 64);
  auto& out = output.out;
  auto& openFence = output.openFence;
  auto& lineHasContent = output.lineHasContent;
  auto closeFence = [&] { output.closeFence(); };

  std::int64_t position = 0;
  for (std::size_t i = 0; i < styles.size(); ++i) {
    const std::int64_t seg = segmentLength(textLength, position, styles[i].length);
    if (seg < 1) break;
    const auto part = segment(position, seg);
    const auto& style = styles[i].markdownStyle;
    if (!style) {
      if (openFence) closeFence();
      // The part's last line break or visible character tells whether its line has content.
      for (auto unit = part.rbegin(); unit != part.rend(); ++unit) {
        if (*unit == u'\n') {
          lineHasContent = false;
          break;
        }
        // A surrogate stands for a character outside the BMP (or U+FFFD): none is a space.
        if ((*unit >= 0xD800 && *unit < 0xE000) || !unicode::isWhitespaceOrNewline(*unit)) {
          lineHasContent = true;
          break;
        }
      }
      out += unicode::toUtf8(part);
    } else if (const auto* prefixed =
                   std::get_if<NotesDatabaseMarkdownStyle::Prefixed>(&style->value)) {
      if (openFence) closeFence();
      forEachScalar(part, [&](char32_t c) {
        if (c == '\n') {
          lineHasContent = false;
        } else if (!lineHasContent && !unicode::isWhitespaceOrNewline(c)) {
          out += prefixed->prefix;
          lineHasContent = true;
        }
        unicode::appendUtf8(out, c);
      });
    } else {
      if (!openFence) {
        const auto found = fences.find(i);
        output.openCodeFence(found != fences.end() ? found->second
                                                   : fenceFor(unicode::toUtf8(part)));
      }
      out += unicode::toUtf8(part);
    }
    position += seg;
  }
  if (openFence) closeFence();
  if (position < textLength) out += unicode::toUtf8(std::u16string_view(text).substr(position));
  return std::move(out);
}

std::string NotesDatabaseParsedNote::plainTextWithAttachments(
    std::string_view text, const std::vector<NotesDatabaseAttachmentInfo>& attachments,
    const NotesTableTexts& tableTexts) {
  std::string out;
  out.reserve(text.size());
  std::size_t attachmentIndex = 0;
  int imageNumber = 0;
  auto appendAttachment = [&] {
    const std::size_t n = attachmentIndex++;
    if (n < attachments.size()) {
      const auto found = tableTexts.find(attachments[n].identifier);
      if (found != tableTexts.end()) {
        const auto table = unicode::trimmedView(found->second);
        if (!table.empty()) {
          out += table;
          return;
        }
      }
    }
    out += "[Image " + std::to_string(++imageNumber) + "]";
  };
  if (unicode::isValidUtf8(text)) {
    // Well-formed text comes out as it is but for its attachment characters, so it is copied a
    // run at a time.
    constexpr std::string_view kAttachmentUtf8 = "\xEF\xBF\xBC";
    for (std::size_t from = 0;;) {
      const auto at = text.find(kAttachmentUtf8, from);
      out.append(text.substr(from, at == std::string_view::npos ? at : at - from));
      if (at == std::string_view::npos) break;
      appendAttachment();
      from = at + kAttachmentUtf8.size();
    }
    return out;
  }
  for (char32_t c : unicode::scalars(text)) {
    if (c == kAttachmentCharacter) {
      appendAttachment();
    } else {
      unicode::appendUtf8(out, c);
    }
  }
  return out;
}

NoteBodyDecodeResult NotesDatabaseAccess::decodeNoteBody(const std::optional<NotesBytes>& blob,
                                                         std::string fallbackText) {
  NoteBodyDecodeResult result;
  result.fallbackText = std::move(fallbackText);
  if (blob) {
    if (auto decompressed = decompressNotesBlob(*blob)) {
      auto parsed = parseNoteProtobuf(*decompressed);
      result.candidates.push_back({std::move(*decompressed), std::move(parsed)});
    }
    result.candidates.push_back({*blob, parseNoteProtobuf(*blob)});
  }
  for (const auto& candidate : result.candidates) {
    if (!candidate.parsedNote) continue;
    const auto& note = *candidate.parsedNote;
    if (note.rawText.find("\xEF\xBF\xBC") == std::string::npos) continue;
    std::set<std::string> identifiers;
    for (const auto& info : note.attachments) identifiers.insert(info.identifier);
    if (!identifiers.empty()) {
      result.embeddedObjectIdentifiers = std::move(identifiers);
      break;
    }
  }
  return result;
}

NoteBodyText NotesDatabaseAccess::bodyText(
    const std::vector<NotesDatabaseBodyTextCandidate>& candidates, std::string_view fallbackText,
    const NotesTableTexts& tableTexts) {
  for (std::size_t index = 0; index < candidates.size(); ++index) {
    const auto& candidate = candidates[index];
    // With two candidates the second is the compressed form of the first: its bytes are deflate
    // output, and "text" recovered from them is noise.
    if (index > 0 && candidates.size() == 2 && !candidate.parsedNote) continue;
    auto text = candidateText(candidate.data, candidate.parsedNote, tableTexts);
    if (!text.empty()) return {std::move(text), false};
  }
  auto fallback = unicode::trimmed(fallbackText);
  if (isAcceptableBodyText(fallback)) return {std::move(fallback), true};
  return {std::string(), false};
}

std::string NotesDatabaseAccess::searchBodyText(NotesByteView blob) {
  // A body that inflates and yields text is done with its inflated form alone, inflated into this
  // thread's buffer; any other goes the whole way, which tries the inflated form first too.
  if (const auto format = inflateFormat(blob)) {
    thread_local NotesBytes inflated;
    if (threadInflater().inflateInto(blob, *format, std::nullopt, inflated)) {
      auto text = candidateText(inflated, parseNoteProtobuf(inflated), {});
      // A rare huge body does not keep its buffer on the thread for good.
      constexpr std::size_t kKeptBufferBytes = 1 << 20;
      if (inflated.capacity() > kKeptBufferBytes) NotesBytes().swap(inflated);
      if (!text.empty()) return text;
    }
  }
  const std::optional<NotesBytes> stored(std::in_place, blob.begin(), blob.end());
  return bodyText(decodeNoteBody(stored, std::string()).candidates, {}, {}).text;
}

std::optional<NotesDatabaseBacklinksBodyMetadata> NotesDatabaseAccess::backlinksBodyMetadata(
    NotesByteView noteData, std::size_t maximumInflatedBytes) {
  // The decompressed form first, then the stored bytes as they are, as every reader tries them;
  // a body that inflates beyond the limit is not decoded, so one bomb cannot exhaust the heap.
  // Inflated into this thread's buffer, which a rare huge body does not keep for good.
  std::optional<NotesDatabaseBacklinksBodyMetadata> metadata;
  if (const auto format = inflateFormat(noteData)) {
    thread_local NotesBytes inflated;
    if (threadInflater().inflateInto(noteData, *format, maximumInflatedBytes, inflated)) {
      metadata = backlinksMetadata(inflated);
    }
    constexpr std::size_t kKeptBufferBytes = 1 << 20;
    if (inflated.capacity() > kKeptBufferBytes) NotesBytes().swap(inflated);
  }
  if (!metadata) metadata = backlinksMetadata(noteData);
  return metadata;
}

}  // namespace ondrel
