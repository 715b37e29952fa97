// The schema-less protobuf readers on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "notes/ProtobufWireReader.h"

// Passes the same bytes to four readers and discards the results, so only crashes, sanitizer
// reports or hangs count.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace pb = ondrel::ProtobufWireReader;
  const pb::ByteView bytes(data, size);
  // Limits the field number to 0 through 15; an empty input has no first byte to read.
  const std::uint64_t field = size > 0 ? data[0] % 16 : 1;
  (void)pb::firstLengthDelimitedField(field, bytes);
  (void)pb::lengthDelimitedFields(field, bytes);
  (void)pb::firstVarintField(field, bytes);
  (void)pb::collectTextStrings(bytes);
  return 0;
}
