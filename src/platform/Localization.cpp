/*
 * Answers texts from per-language tables held in one process-wide State. Lookups take its mutex
 * shared and changes take it exclusively, so several readers can run at once. registerTable and
 * searchOrder both pass codes through normalizedCode, so a table is found whatever case or
 * separator either side used. The format functions look the text up first and fill in the values
 * after the lock is released.
 */
#include "platform/Localization.h"
#include "platform/LocalizationVariants.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <shared_mutex>

namespace ondrel::platform {

namespace {

// "pt_br" and "PT-BR" name the same table.
std::string normalizedCode(std::string_view code) {
  std::string out;
  out.reserve(code.size());
  for (char c : code) {
    // tolower is undefined for negative values other than EOF, so the cast is needed for bytes
    // above 127 where char is signed.
    out += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

struct State {
  std::shared_mutex mutex;
  std::map<std::string, Localization::Table, std::less<>> tables;
  std::vector<std::string> preferred{"en"};
};

State& state() {
  // Built on first use, so a table can be registered even from another file's static initializer;
  // C++ guarantees that concurrent first calls construct it once.
  static State instance;
  return instance;
}

// The language codes to try, most specific first, each once.
std::vector<std::string> searchOrder(const std::vector<std::string>& preferred) {
  std::vector<std::string> order;
  auto add = [&](std::string code) {
    if (!code.empty() && std::find(order.begin(), order.end(), code) == order.end()) {
      order.push_back(std::move(code));
    }
  };
  for (const std::string& language : preferred) {
    std::string code = normalizedCode(language);
    add(code);
    // Cuts one subtag at a time: {"zh-Hant-TW", "fr"} gives zh-hant-tw, zh-hant, zh, fr. A
    // language comes before the next preference, so {"de-CH", "de-AT"} gives de-ch, de, de-at.
    for (auto dash = code.rfind('-'); dash != std::string::npos; dash = code.rfind('-')) {
      code.resize(dash);
      add(code);
    }
  }
  return order;
}

}  // namespace

std::string localized(std::string_view key, std::string_view englishDefault) {
  return Localization::lookup(key, englishDefault);
}

void Localization::registerTable(std::string languageCode, Table table) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  Table& existing = s.tables[normalizedCode(languageCode)];
  for (auto& [key, value] : table) existing.insert_or_assign(key, std::move(value));
}

void Localization::setPreferredLanguages(std::vector<std::string> languages) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  s.preferred = std::move(languages);
}

std::vector<std::string> Localization::preferredLanguages() {
  State& s = state();
  std::shared_lock lock(s.mutex);
  return s.preferred;
}

void Localization::reset() {
  State& s = state();
  std::unique_lock lock(s.mutex);
  s.tables.clear();
  s.preferred = {"en"};
}

std::string Localization::lookup(std::string_view key, std::string_view englishDefault) {
  State& s = state();
  std::shared_lock lock(s.mutex);
  for (const std::string& code : searchOrder(s.preferred)) {
    auto table = s.tables.find(code);
    if (table == s.tables.end()) continue;
    auto entry = table->second.find(key);
    // Copied out under the lock, since a later registration may replace the string. An empty
    // translation counts as found and is returned empty.
    if (entry != table->second.end()) return entry->second;
  }
  return std::string(englishDefault.empty() ? key : englishDefault);
}

std::vector<std::string> localizedVariants(std::string_view key) {
  std::vector<std::string> out{std::string(key)};
  {
    State& s = state();
    std::shared_lock lock(s.mutex);
    for (const auto& [code, table] : s.tables) {
      auto entry = table.find(key);
      if (entry != table.end()) out.push_back(entry->second);
    }
  }
  // unique drops equal neighbours only, so the sort has to come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string formatted(std::string_view format, std::initializer_list<std::string_view> values) {
  std::string text;
  text.reserve(format.size());
  const auto* value = values.begin();
  // One pass over the format, so a value that itself contains "%@" is inserted as it is; the text
  // between placeholders goes in a run at a time.
  for (std::size_t index = 0; index < format.size();) {
    const std::size_t percent = format.find('%', index);
    text.append(format.substr(index, percent - index));  // to the end when there is none
    if (percent == std::string_view::npos) break;
    index = percent;
    std::size_t length = 0;
    if (format.substr(index, 2) == "%@") {
      length = 2;
    } else if (format.substr(index, 4) == "%lld") {
      length = 4;
    }
    // Covers a stray "%" and a placeholder with no value left. Just the "%" is copied, so the scan
    // resumes at the next character and in "%ll%@" still finds the "%@".
    if (length == 0 || value == values.end()) {
      text += format[index++];
      continue;
    }
    text += *value++;
    index += length;
  }
  return text;
}

std::string localizedFormat(std::string_view key, std::string_view englishDefault,
                            std::initializer_list<std::string_view> values) {
  return formatted(localized(key, englishDefault), values);
}

std::string localizedFormat(std::string_view key, std::initializer_list<std::string_view> values) {
  return localizedFormat(key, {}, values);
}

std::string localizedCount(std::size_t count, std::string_view singular, std::string_view plural) {
  // The temporary string lives until the full call has returned, so the view of it in the list
  // stays valid. Zero takes the plural.
  return localizedFormat(count == 1 ? singular : plural, {std::to_string(count)});
}

}  // namespace ondrel::platform
