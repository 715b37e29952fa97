/*
 * Keeps one table row per interface language and answers the simple lookups from it. The language
 * in use comes from the stored raw value or, failing that, from the preferred language tags, and
 * that derived result is stored so later calls no longer depend on the tags. Separately, it
 * gathers a key's translations and compares text with them regardless of case.
 */
#include "preferences/AppLanguage.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <set>

#include "platform/TextTrimming.h"
#include "platform/UserDefaults.h"
#include "preferences/AppSettings.h"

#ifndef ONDREL_DOCUMENTATION_ORIGIN
// Applies only when the build defines no origin. It has no trailing slash because every docsPrefix
// begins with one.
#define ONDREL_DOCUMENTATION_ORIGIN "https://ondrel.app"
#endif

namespace ondrel {
namespace {

// The views point at string literals, so the accessors can return them without lifetime concerns.
struct LanguageRow {
  std::string_view raw;
  std::string_view nativeName;
  std::string_view locale;
  std::string_view docsPrefix;
};

// Rows must stay in the enumerator order of AppLanguage, because rowOf uses the enum value as
// index: japanese is 4, and row 4 is "ja".
constexpr std::array<LanguageRow, 10> kRows{{
    {"en", "English", "en_US_POSIX", "/docs/en/"},
    {"fr", "Français", "fr_FR", "/docs/en/"},
    {"de", "Deutsch", "de_DE", "/docs/en/"},
    {"it", "Italiano", "it_IT", "/docs/en/"},
    {"ja", "日本語", "ja_JP", "/docs/ja/"},
    {"ko", "한국어", "ko_KR", "/docs/en/"},
    {"pt-BR", "Português", "pt_BR", "/docs/en/"},
    {"zh-Hans", "简体中文", "zh_Hans_CN", "/docs/"},
    {"es", "Español", "es_ES", "/docs/en/"},
    {"zh-Hant", "繁體中文", "zh_Hant_TW", "/docs/zh-tw/"},
}};

const LanguageRow& rowOf(AppLanguage language) { return kRows[static_cast<std::size_t>(language)]; }

// Unicode folding goes beyond ASCII lowercasing: "Straße" and "STRASSE" both become "strasse".
std::string caseFolded(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  unicode.foldCase();
  std::string result;
  unicode.toUTF8String(result);
  return result;
}

}  // namespace

std::string_view rawValue(AppLanguage language) { return rowOf(language).raw; }

std::optional<AppLanguage> appLanguageFromRawValue(std::string_view text) {
  for (AppLanguage language : kAllAppLanguages) {
    if (rawValue(language) == text) return language;
  }
  return std::nullopt;
}

std::string_view nativeName(AppLanguage language) { return rowOf(language).nativeName; }
std::string_view formattingLocaleIdentifier(AppLanguage language) { return rowOf(language).locale; }
std::string_view documentationPathPrefix(AppLanguage language) {
  return rowOf(language).docsPrefix;
}

AppLanguage appLanguageFromPreferredLanguages(const std::vector<std::string>& preferred) {
  static constexpr std::pair<std::string_view, AppLanguage> kStarts[] = {
      {"ja", AppLanguage::japanese},   {"ko", AppLanguage::korean},  {"fr", AppLanguage::french},
      {"de", AppLanguage::german},     {"it", AppLanguage::italian}, {"es", AppLanguage::spanish},
      {"pt", AppLanguage::portuguese}, {"en", AppLanguage::english}};
  // The user's order decides: for "nl-NL", "pt_PT", "ja" the first matches nothing, and the second
  // gives portuguese before "ja" is looked at.
  for (const auto& identifier : preferred) {
    std::string tag = platform::lowercasedASCII(identifier);
    // With one separator the hyphenated markers below also match underscore forms: "zh_TW" becomes
    // "zh-tw", which contains "-tw".
    std::replace(tag.begin(), tag.end(), '_', '-');
    // Chinese has two variants, so its prefix alone cannot choose; a tag without a marker, such as
    // plain "zh", gives the simplified one.
    if (tag.starts_with("zh")) {
      for (std::string_view marker : {"hant", "-tw", "-hk", "-mo"}) {
        if (tag.find(marker) != std::string::npos) return AppLanguage::traditionalChinese;
      }
      return AppLanguage::simplifiedChinese;
    }
    for (const auto& [start, language] : kStarts) {
      if (tag.starts_with(start)) return language;
    }
  }
  return AppLanguage::english;
}

std::string documentationURL(AppLanguage language, std::string_view pagePath) {
  return std::string(ONDREL_DOCUMENTATION_ORIGIN) + std::string(documentationPathPrefix(language)) +
         std::string(pagePath);
}

AppLanguage resolveAppLanguage(platform::UserDefaults& defaults,
                               const std::vector<std::string>& preferredLanguages) {
  if (auto stored = defaults.stringValue(settings::kAppLanguage)) {
    if (auto language = appLanguageFromRawValue(*stored)) return *language;
  }
  const AppLanguage derived = appLanguageFromPreferredLanguages(preferredLanguages);
  // This also overwrites an unrecognised stored value.
  defaults.set(settings::kAppLanguage, std::string(rawValue(derived)));
  return derived;
}

std::vector<std::string> localizedVariants(
    std::string_view key,
    const std::map<std::string, std::map<std::string, std::string, std::less<>>>& bundleTables) {
  std::set<std::string> variants{std::string(key)};
  for (const auto& [language, table] : bundleTables) {
    auto it = table.find(key);
    // A table lacking the key contributes the key itself, which the set already holds.
    variants.insert(it != table.end() ? it->second : std::string(key));
  }
  return {variants.begin(), variants.end()};
}

bool matchesLocalizedVariant(std::string_view text, const std::vector<std::string>& variants) {
  // Only `text` is trimmed; the variants are compared with their own spacing.
  const std::string folded = caseFolded(platform::trimmed(text));
  return std::any_of(variants.begin(), variants.end(),
                     [&](const std::string& variant) { return caseFolded(variant) == folded; });
}

}  // namespace ondrel
