// Note body decoding on arbitrary blobs: raw, and wrapped in gzip so the inflate path and the
// note message parser both see the input.
#include <cstddef>
#include <cstdint>

#include "notes/NotesDatabaseAccess.h"
#include "testing/NoteStoreBuilder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ondrel::NotesDatabaseAccess;
  const ondrel::NotesBytes blob(data, data + size);
  for (const auto& input : {blob, ondrel::testing::NoteStoreBuilder::gzip(blob)}) {
    const auto decoded = NotesDatabaseAccess::decodeNoteBody(input, "fallback text here");
    (void)NotesDatabaseAccess::bodyText(decoded.candidates, decoded.fallbackText,
                                        {{"id", "| a |"}});
    (void)NotesDatabaseAccess::backlinksBodyMetadata(input);
  }
  return 0;
}
