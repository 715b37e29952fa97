#pragma once
// Localized user-visible texts.
//
// The English text is the key: `localized("Quick open opened")` answers the translation of the
// first preferred language whose table has the key, else `englishDefault` when one is given (for
// keys that are identifiers, such as "reasoning_effort.none"), else the key itself. Tables can be
// registered at any time; lookups see them at once. Safe from any thread.
#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel::platform {

std::string localized(std::string_view key, std::string_view englishDefault = {});

class Localization {
 public:
  using Table = std::map<std::string, std::string, std::less<>>;

  // Adds to (or replaces entries of) the table of `languageCode`, e.g. "de" or "pt-BR".
  static void registerTable(std::string languageCode, Table table);
  // Languages to try in order. A regional code ("de-CH") also tries its language ("de").
  // The default is English only.
  static void setPreferredLanguages(std::vector<std::string> languages);
  static std::vector<std::string> preferredLanguages();
  // Removes every table and restores the default languages (tests).
  static void reset();

  static std::string lookup(std::string_view key, std::string_view englishDefault = {});
};

// A localized text with values inserted: the key is the English text with "%@" for a string and
// "%lld" for a number; the placeholders of the translation are filled in order, in one pass, so a
// value that itself holds "%@" is inserted as it is.
std::string localizedFormat(std::string_view key, std::initializer_list<std::string_view> values);
// The same with the text shown when no language has `key` (a key that is not itself English).
std::string localizedFormat(std::string_view key, std::string_view englishDefault,
                            std::initializer_list<std::string_view> values);
// A format already localized with its values inserted, as `localizedFormat` inserts them: for a
// text made for many values at once, looked up once.
std::string formatted(std::string_view format, std::initializer_list<std::string_view> values);

// A count in words that agree with it: `singular` ("%lld note") for one, else `plural`
// ("%lld notes"), each a key of `localizedFormat` with the count for its "%lld". Languages whose
// plural rules differ translate both keys.
std::string localizedCount(std::size_t count, std::string_view singular, std::string_view plural);

}  // namespace ondrel::platform
