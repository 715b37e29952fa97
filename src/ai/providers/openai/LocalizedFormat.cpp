#include "ai/providers/openai/LocalizedFormat.h"

#include "platform/Localization.h"

namespace ondrel {

std::string localizedFormat(std::string_view key, std::initializer_list<std::string_view> values) {
  const std::string format = platform::localized(key);
  std::string text;
  text.reserve(format.size());
  const auto* value = values.begin();
  // One pass over the format, so a value that itself contains "%@" is inserted as it is.
  for (std::size_t index = 0; index < format.size();) {
    std::size_t length = 0;
    if (format.compare(index, 2, "%@") == 0) {
      length = 2;
    } else if (format.compare(index, 4, "%lld") == 0) {
      length = 4;
    }
    if (length == 0 || value == values.end()) {
      text += format[index++];
      continue;
    }
    text += *value++;
    index += length;
  }
  return text;
}

}  // namespace ondrel
