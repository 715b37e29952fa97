#pragma once
// The user-interface language: ten languages, each with its native name, the locale used for
// formatting dates and the prefix of its documentation pages. The raw value is also the
// localization identifier.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

namespace platform {
class UserDefaults;
}

enum class AppLanguage {
  english,
  french,
  german,
  italian,
  japanese,
  korean,
  portuguese,
  simplifiedChinese,
  spanish,
  traditionalChinese,
};
inline constexpr std::array<AppLanguage, 10> kAllAppLanguages{
    AppLanguage::english,    AppLanguage::french,
    AppLanguage::german,     AppLanguage::italian,
    AppLanguage::japanese,   AppLanguage::korean,
    AppLanguage::portuguese, AppLanguage::simplifiedChinese,
    AppLanguage::spanish,    AppLanguage::traditionalChinese};

std::string_view rawValue(AppLanguage language);
std::optional<AppLanguage> appLanguageFromRawValue(std::string_view text);  // exact match
std::string_view nativeName(AppLanguage language);
std::string_view formattingLocaleIdentifier(AppLanguage language);
std::string_view documentationPathPrefix(AppLanguage language);

// The first preferred language identifier that names one of the ten; english when none does.
AppLanguage appLanguageFromPreferredLanguages(const std::vector<std::string>& preferred);
// The documentation site's origin (a build setting), the language's prefix and `pagePath`.
std::string documentationURL(AppLanguage language, std::string_view pagePath);

// The stored language; absent or unknown derives it from `preferredLanguages` and writes it back.
AppLanguage resolveAppLanguage(platform::UserDefaults& defaults,
                               const std::vector<std::string>& preferredLanguages);

// Every translation of `key` in the bundle's tables (language → table), plus the key itself,
// without duplicates, in ascending order.
std::vector<std::string> localizedVariants(
    std::string_view key,
    const std::map<std::string, std::map<std::string, std::string, std::less<>>>& bundleTables);
// True when `text`, trimmed, equals one of `variants` ignoring letter case.
bool matchesLocalizedVariant(std::string_view text, const std::vector<std::string>& variants);

}  // namespace ondrel
