#pragma once
// What every model picker takes as input: the models grouped by where they come from (one section
// per provider, one per user-defined OpenAI-compatible endpoint), and the stored reasoning efforts.
// Plain values; `sections` is pure over its input and the user defaults, any thread.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/UserDefaults.h"

namespace ondrel {

struct ModelPickerSection {
  std::string id;     // an endpoint configuration's identifier, or the provider's stored name
  std::string title;  // empty: shown without a header
  std::optional<std::string> iconResourceName;
  std::vector<std::string> models;
  std::map<std::string, std::string> modelDisplayNames;  // overrides of the catalogue's names

  bool operator==(const ModelPickerSection&) const = default;

  // Sections in the order of their first model; models keep their order inside a section.
  static std::vector<ModelPickerSection> sections(const std::vector<std::string>& models,
                                                  const platform::UserDefaults& defaults);
  // The name a row shows for one of this section's models.
  std::string displayName(const std::string& model) const;
};

struct ModelPickerReasoningConfiguration {
  std::map<std::string, std::string> reasoningEfforts;  // model identifier to raw effort
  std::string defaultReasoningEffort = "medium";
  bool operator==(const ModelPickerReasoningConfiguration&) const = default;

  // The raw effort in force for a model.
  std::string effort(const std::string& model) const;
};

// The search of the picker: a model passes when the trimmed query occurs, ignoring case, in its
// display name, its API model name or its section's title. Sections keep their order; empty ones
// go. An empty query keeps everything.
std::vector<ModelPickerSection> filteredSections(const std::vector<ModelPickerSection>& sections,
                                                 const std::string& searchText);

// A model picked together with the effort chosen for it. Two named fields, so that no caller can
// pass the two strings the wrong way round.
struct ModelIdentifier {
  std::string value;
  bool operator==(const ModelIdentifier&) const = default;
};
struct ReasoningEffortText {
  std::string value;
  bool operator==(const ReasoningEffortText&) const = default;
};

}  // namespace ondrel
