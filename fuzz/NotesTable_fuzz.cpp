// Table attachment decoding on arbitrary blobs, raw and gzip-wrapped.
#include <cstddef>
#include <cstdint>

#include "notes/NotesDatabaseAccess.h"
#include "notes/NotesTableDecoder.h"
#include "testing/NoteStoreBuilder.h"

// Gives the text decoder the blob both raw and wrapped in gzip, so arbitrary bytes also arrive
// inside a well-formed stream; the Markdown decoder gets it raw.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ondrel::NotesBytes blob(data, data + size);
  (void)ondrel::NotesDatabaseAccess::decodeTableText(blob);
  (void)ondrel::NotesDatabaseAccess::decodeTableText(ondrel::testing::NoteStoreBuilder::gzip(blob));
  (void)ondrel::decodeTableMarkdown(blob);
  return 0;
}
