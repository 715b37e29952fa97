// Page text from untrusted bytes: decoding, text extraction, title and excerpt must never crash,
// and the text is always valid UTF-8 without blank lines at its ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/Utf8.h"
#include "web/HTMLContent.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto decoded = ondrel::decodedHTMLBody(bytes, size % 2 == 0);
  if (!decoded) return 0;
  if (!ondrel::platform::isValidUTF8(*decoded)) std::abort();
  std::string text = ondrel::strippedHTMLText(*decoded, ondrel::pageTextElementNames());
  if (!ondrel::platform::isValidUTF8(text)) std::abort();
  if (!text.empty() && (text.front() == '\n' || text.back() == '\n')) std::abort();
  (void)ondrel::htmlPageTitle(*decoded);
  (void)ondrel::htmlPageExcerpt(*decoded);
  (void)ondrel::htmlMetaContent(*decoded, "og:title");
  return 0;
}
