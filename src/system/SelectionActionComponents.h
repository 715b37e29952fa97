#pragma once
// The two controls the selection surfaces share (the formatting toolbar over a Notes selection and
// the skills launcher for a selection elsewhere): a one-line "Edit with AI" field with a round send
// button, and rows of skills with the row shown while skills are being found. They only display
// and report; what a prompt or a chosen skill does is the surface's business. Fixed sizes and
// colours per surface. Main executor only.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "system/Skill.h"
#include "ui/Node.h"
#include "ui/Observable.h"
#include "ui/View.h"

namespace ondrel {

class SelectionActionAIPromptField final : public ui::View {
 public:
  enum class Style { notesToolbar, externalLauncher };

  // `onSubmit` runs on Return in the field (whatever the text) and on the send button, which is
  // enabled only while the prompt holds more than white space. `onFocusChanged` runs on each gain
  // or loss of keyboard focus after the field appeared. With `focusRequestID` the field takes the
  // keyboard focus when it appears and again whenever the identifier changes (a new show).
  SelectionActionAIPromptField(ui::Binding<std::string> prompt, Style style,
                               double horizontalPadding, std::function<void(bool)> onFocusChanged,
                               std::function<void()> onSubmit,
                               std::optional<std::string> focusRequestID = std::nullopt)
      : prompt_(std::move(prompt)),
        style_(style),
        horizontalPadding_(horizontalPadding),
        onFocusChanged_(std::move(onFocusChanged)),
        onSubmit_(std::move(onSubmit)),
        focusRequestID_(std::move(focusRequestID)) {}

  ui::Node body(ui::ViewContext& context) const override;

 private:
  ui::Binding<std::string> prompt_;
  Style style_;
  double horizontalPadding_;
  std::function<void(bool)> onFocusChanged_;
  std::function<void()> onSubmit_;
  std::optional<std::string> focusRequestID_;
};

struct SelectionActionSkillRowStyle {
  double horizontalPadding = 8;
  double rowHeight = 28;
  double hoverOpacity = 0.07;
  bool showsReturnHint = false;  // the Return symbol on the hovered row
  bool operator==(const SelectionActionSkillRowStyle&) const = default;

  // What the formatting toolbar and the skills launcher use.
  static SelectionActionSkillRowStyle notesToolbar() { return {8, 28, 0.07, false}; }
  static SelectionActionSkillRowStyle externalLauncher() { return {9, 29, 0.055, true}; }
};

class SelectionActionSkillRow final : public ui::View {
 public:
  SelectionActionSkillRow(Skill skill, SelectionActionSkillRowStyle style,
                          std::function<void(const Skill&)> onSelect)
      : skill_(std::move(skill)), style_(style), onSelect_(std::move(onSelect)) {}
  ui::Node body(ui::ViewContext& context) const override;

 private:
  Skill skill_;
  SelectionActionSkillRowStyle style_;
  std::function<void(const Skill&)> onSelect_;
};

// One row per skill, in the given order, each with the skill's id as its identity; the stack
// around them and its spacing belong to the surface.
ui::Node SelectionActionSkillRows(const std::vector<Skill>& skills,
                                  SelectionActionSkillRowStyle style,
                                  std::function<void(const Skill&)> onSelectSkill);

// "Finding skills...", while the surface looks for them.
ui::Node SelectionActionSkillLoadingRow(double horizontalPadding);

}  // namespace ondrel
