// What the simulated Notes reads from outside: HTML from the pasteboard and note bodies of stores
// it did not write. Neither may crash, and both must give a document whose paragraphs hold.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/desktop/notes/NoteHTML.h"
#include "platform/desktop/notes/NoteStoreFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ondrel::platform::notes;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const NoteDocument pasted = noteDocumentFromHTML(text);
  (void)noteDocumentFromHTML(noteHTML(pasted, {}));
  const Bytes blob(data, data + size);
  for (const auto& input : {blob, NoteStoreWriter::gzip(blob)}) {
    if (const auto body = NoteBodyReader::decode(input)) {
      (void)NoteDocument::fromBody(*body).toBody();
    }
  }
  return 0;
}
