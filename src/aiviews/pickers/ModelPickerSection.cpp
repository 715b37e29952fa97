/*
 * Groups model ids into the picker's sections and narrows those sections to a search text.
 * Grouping resolves each id to a provider or a custom provider and gathers models under that id.
 * Filtering compares case-folded UTF-16 text, so both the query and the names pass through the
 * same folding before the substring search.
 */
#include "aiviews/pickers/ModelPickerSection.h"

#include <unicode/unistr.h>

#include <algorithm>

#include "ai/core/models/AIModelIdentifier.h"
#include "ai/core/models/AIProvider.h"
#include "ai/core/models/ModelPreferences.h"
#include "ai/core/models/ProviderSettings.h"
#include "platform/TextTrimming.h"

namespace ondrel {
namespace {

// Full Unicode case folding, which can change the length: "Straße" becomes "strasse", so a search
// for "STRASSE" finds it. The result is a copy, since the ICU buffer ends with the local string.
std::u16string folded(std::string_view text) {
  auto string = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  string.foldCase();
  return std::u16string(reinterpret_cast<const char16_t*>(string.getBuffer()),
                        static_cast<std::size_t>(string.length()));
}

// The needle must already be folded; only the haystack is folded here. For ASCII, lowering A to Z
// gives the same result as ICU: "GPT-5" becomes "gpt-5".
bool contains(std::string_view haystack, const std::u16string& needle) {
  // Most names are ASCII: fold those bytes directly, the rest through ICU.
  bool ascii = std::all_of(haystack.begin(), haystack.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::u16string text(haystack.size(), u'\0');
    for (std::size_t i = 0; i < haystack.size(); ++i) {
      char c = haystack[i];
      text[i] = static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return text.find(needle) != std::u16string::npos;
  }
  return folded(haystack).find(needle) != std::u16string::npos;
}

}  // namespace

// Sections appear in the order of their first model, and models keep their input order, repeats
// included. Models a1, b1, a2 from providers A and B give A {a1, a2} and B {b1}.
std::vector<ModelPickerSection> ModelPickerSection::sections(
    const std::vector<std::string>& models, const platform::UserDefaults& defaults) {
  std::vector<ModelPickerSection> result;
  for (const auto& model : models) {
    AIProvider provider = providerForModelID(model);
    // A custom provider's own id comes first, so two custom providers of the same provider kind
    // get separate sections.
    std::string id = customProviderID(model).value_or(std::string(rawValue(provider)));
    auto configuration = customOpenAIProviderForModelID(model, defaults);
    std::string title = configuration ? configuration->name : fullTitle(provider);
    std::optional<std::string> icon;
    if (auto name = iconAssetName(provider); name && !name->empty()) icon = std::string(*name);
    auto existing = std::find_if(result.begin(), result.end(),
                                 [&](const ModelPickerSection& s) { return s.id == id; });
    if (existing != result.end()) {
      existing->models.push_back(model);
      // Title and icon are overwritten by each further model, so the last one in the section
      // decides them.
      existing->title = std::move(title);
      existing->iconResourceName = std::move(icon);
    } else {
      result.push_back({id, std::move(title), std::move(icon), {model}, {}});
    }
  }
  return result;
}

// A name set on the section wins over the general one derived from the model id.
std::string ModelPickerSection::displayName(const std::string& model) const {
  auto it = modelDisplayNames.find(model);
  return it != modelDisplayNames.end() ? it->second : modelDisplayName(model);
}

std::string ModelPickerReasoningConfiguration::effort(const std::string& model) const {
  return normalizedReasoningEffortRawValue(model, reasoningEfforts, defaultReasoningEffort);
}

std::vector<ModelPickerSection> filteredSections(const std::vector<ModelPickerSection>& sections,
                                                 const std::string& searchText) {
  std::string query = platform::trimmed(searchText);
  // A query of spaces only is empty after trimming and keeps every section.
  if (query.empty()) return sections;
  std::u16string needle = folded(query);
  std::vector<ModelPickerSection> kept;
  for (const auto& section : sections) {
    // A match in the title keeps all of the section's models: " DEEP " is trimmed and folded to
    // "deep", which is found in "DeepSeek - DeepSeek API".
    bool titleMatches = contains(section.title, needle);
    ModelPickerSection copy = section;
    copy.models.clear();
    for (const auto& model : section.models) {
      if (titleMatches || contains(section.displayName(model), needle) ||
          contains(apiModelName(model), needle))
        copy.models.push_back(model);
    }
    // Sections left without models are dropped, so a query that matches nothing gives an empty
    // list.
    if (!copy.models.empty()) kept.push_back(std::move(copy));
  }
  return kept;
}

}  // namespace ondrel
