#pragma once
// The "Model uses" section of the AI settings' Assistant tab: one row per AI feature (the
// assistant, inline AI, chat titles) with its title, a line of explanation and a button that opens
// the model picker panel anchored to it. The section is a plain value the tab builds on every
// drawing; the stored choice and effort live behind its bindings, the open picker and the
// remembered per-model efforts in the tab's view state. A stored choice that is not offered is
// never rewritten here: the row shows and marks its fallback until the user picks.
// Main executor only.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/UserDefaults.h"
#include "ui/Node.h"
#include "ui/Observable.h"

namespace ondrel {

struct AIModelPreferenceSection {
  struct ModelPreferenceConfiguration {
    std::string title;
    std::string detail;
    std::vector<std::string> availableModels;
    ui::Binding<std::string> selectedModel;
    std::string fallbackModel;
    ui::Binding<std::string> reasoningEffort;
    std::string defaultReasoningEffort;
    ui::Binding<bool> isPickerPresented;
    bool allowsLastUsedModel = false;
    std::string identifier;  // names the row and its button for tests and the page
  };

  ModelPreferenceConfiguration assistant;
  ModelPreferenceConfiguration inlineAI;
  ModelPreferenceConfiguration autoChatTitle;
  ui::Binding<std::map<std::string, std::string>> modelReasoningEfforts;
  // Where a remembered effort is saved (`settings::kModelReasoningEfforts`) and the picker's
  // sections read.
  std::shared_ptr<platform::UserDefaults> defaults;

  ui::Node node() const;

  // What a row works with: the remembered efforts plus the stored choice's own supported effort.
  static std::map<std::string, std::string> rowEfforts(
      const ModelPreferenceConfiguration& row, const std::map<std::string, std::string>& efforts);
  // The model the row shows and marks ("" for "Last Used Model" and when nothing is offered).
  static std::string shownModel(const ModelPreferenceConfiguration& row);
  // The button's face: the model's name and, for a model with reasoning options, its effort.
  struct Face {
    std::string modelName;
    std::optional<std::string> reasoningLevel;
    bool operator==(const Face&) const = default;
  };
  static Face face(const ModelPreferenceConfiguration& row,
                   const std::map<std::string, std::string>& efforts);
  // A model picked in the row's panel; the panel closes.
  void select(const ModelPreferenceConfiguration& row, const std::string& model) const;
  // An effort set in the panel: remembered and saved for the model when it supports it, and the
  // row's own when that model is the row's; the panel stays open.
  void setReasoningEffort(const ModelPreferenceConfiguration& row, const std::string& model,
                          const std::string& effort) const;

 private:
  ui::Node row(const ModelPreferenceConfiguration& row) const;
};

// The fallbacks of the three rows for what is offered.
std::string assistantFallbackModel(const std::vector<std::string>& offered);
std::string inlineAIFallbackModel(const std::vector<std::string>& offered);

}  // namespace ondrel
