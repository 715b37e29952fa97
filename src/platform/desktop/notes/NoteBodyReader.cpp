/*
 * Turns a stored note blob into its text and attribute runs. The blob is inflated first and then
 * read as nested protobuf messages: field 2 of the root, field 3 inside it, and there the text
 * (field 2) and the runs (repeated field 5). Without readable text there is no body, while a
 * damaged run costs only that run or the detail that is damaged.
 */
#include "platform/Utf8.h"
#include "platform/desktop/notes/NoteStoreFormat.h"
#include "platform/desktop/notes/internal/NoteProtobufFields.h"

namespace ondrel::platform::notes {

std::optional<NoteBody> NoteBodyReader::decode(const Bytes& blob) {
  using namespace protobuf;
  const auto inflated = inflateAll(blob);
  // A blob that does not inflate is parsed as it stands, so uncompressed protobuf bytes are read
  // too.
  return parseNoteProtobuf(inflated ? *inflated : blob);
}

std::optional<NoteBody> NoteBodyReader::parseNoteProtobuf(const Bytes& bytes) {
  using namespace protobuf;
  const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const auto root = fields(all);
  const Field* documentField = root ? first(*root, 2, 2) : nullptr;
  const auto document = documentField ? fields(documentField->bytes) : std::nullopt;
  const Field* noteField = document ? first(*document, 3, 2) : nullptr;
  const auto note = noteField ? fields(noteField->bytes) : std::nullopt;
  const Field* textField = note ? first(*note, 2, 2) : nullptr;
  // An absent text field fails the read, but one that is present and empty gives a body with empty
  // text.
  if (!textField || !isValidUTF8(textField->bytes)) return std::nullopt;
  NoteBody body{std::string(textField->bytes), {}};
  for (const auto& f : *note) {
    if (f.number != 5 || f.wireType != 2) continue;
    const auto run = fields(f.bytes);
    if (!run) continue;
    NoteBodyRun r;
    // An absent length stays unset. A varint of 2^63 or more turns negative in the cast, and
    // `NoteDocument::fromBody` passes over both kinds of run.
    if (const auto* length = first(*run, 1, 0))
      r.length = static_cast<std::int64_t>(length->varint);
    if (const auto* style = first(*run, 2, 2)) {
      r.hasParagraphStyle = true;
      if (const auto paragraph = fields(style->bytes)) {
        if (const auto* type = first(*paragraph, 1, 0))
          r.styleType = static_cast<std::int64_t>(type->varint);
        if (const auto* indent = first(*paragraph, 4, 0))
          r.indentAmount = static_cast<std::int64_t>(indent->varint);
        if (const auto* item = first(*paragraph, 5, 2)) {
          const auto itemFields = fields(item->bytes);
          const auto* done = itemFields ? first(*itemFields, 2, 0) : nullptr;
          // The presence of field 5 alone sets the state: without a 1 in its field 2 the item is
          // not done, and without field 5 the state stays unset.
          r.checklistDone = done != nullptr && done->varint == 1;
        }
        if (const auto* quote = first(*paragraph, 8, 0)) r.blockQuote = quote->varint == 1;
      }
    }
    if (const auto* font = first(*run, 3, 2)) {
      const auto fontFields = fields(font->bytes);
      const auto* name = fontFields ? first(*fontFields, 1, 2) : nullptr;
      if (name && isValidUTF8(name->bytes)) r.fontName = std::string(name->bytes);
    }
    if (const auto* weight = first(*run, 5, 0))
      r.fontWeight = static_cast<std::int64_t>(weight->varint);
    if (const auto* underlined = first(*run, 6, 0)) r.underlined = underlined->varint == 1;
    if (const auto* struck = first(*run, 7, 0)) r.strikethrough = struck->varint == 1;
    if (const auto* link = first(*run, 9, 2); link && isValidUTF8(link->bytes))
      r.link = std::string(link->bytes);
    if (const auto* highlighted = first(*run, 14, 0)) r.highlighted = highlighted->varint == 1;
    if (const auto* info = first(*run, 12, 2)) {
      const auto infoFields = fields(info->bytes);
      const auto* identifier = infoFields ? first(*infoFields, 1, 2) : nullptr;
      if (identifier && isValidUTF8(identifier->bytes))
        r.attachmentIdentifier = std::string(identifier->bytes);
    }
    body.runs.push_back(std::move(r));
  }
  return body;
}

}  // namespace ondrel::platform::notes
