/*
 * Builds the views for running AI actions on a selection: a one-line prompt field with a send
 * button, rows that pick a skill, and a placeholder row for while skills are being found. Each
 * `body` reads hover and focus from state held by the view context and derives colours and
 * opacities from them, while the event handlers write that state back. Handlers reach the state
 * through weak pointers and carry copies of the callbacks and the skill, so they do not depend on
 * the view object. Callbacks may be empty and are tested before each call.
 */
#include "system/SelectionActionComponents.h"

#include <limits>

#include "platform/Localization.h"
#include "platform/TextTrimming.h"
#include "ui/Environment.h"

namespace ondrel {

using namespace ui;

namespace {

// As a maximum width this sets no limit, so a row can fill its container while its content stays
// at the leading edge.
constexpr double kFullWidth = std::numeric_limits<double>::infinity();

struct HoverState {
  Observable<bool> isHovering{false};
};

// Focus lives beside hover because three things write it: the text field's binding, a click on the
// field and a focus request.
struct PromptFieldState {
  Observable<bool> isFocused{false};
  Observable<bool> isHovering{false};
};

// The border's strength: focus first, then hover; the launcher's focused border follows the
// appearance.
double borderOpacity(SelectionActionAIPromptField::Style style, bool dark, bool focused,
                     bool hovering) {
  // The toolbar style ignores `dark`: 0.1 focused, 0.08 hovered, 0.05 at rest.
  if (style == SelectionActionAIPromptField::Style::notesToolbar) {
    return focused ? 0.1 : hovering ? 0.08 : 0.05;
  }
  // Focused gives 0.18 in dark and 0.1 in light appearance. Hover is looked at only without focus,
  // so a focused field keeps its border when the pointer enters.
  return focused ? (dark ? 0.18 : 0.1) : hovering ? 0.075 : 0.045;
}

}  // namespace

Node SelectionActionAIPromptField::body(ViewContext& context) const {
  auto local = context.local<PromptFieldState>();
  // The handlers below end up inside the returned node; a weak pointer keeps them from prolonging
  // the state's life, and a call that comes after it is gone does nothing.
  std::weak_ptr<PromptFieldState> weak = local;
  const bool launcher = style_ == Style::externalLauncher;
  const bool dark = context.environment().colorScheme == ColorScheme::dark;
  // Blank text counts as none, so a prompt of spaces leaves the send button grey and disabled.
  const bool hasText = !platform::isBlank(prompt_.get());
  const bool focused = local->isFocused.get();
  const bool hovering = local->isHovering.get();
  // Copied to a local so that the lambda captures the callback and not `this`.
  const auto onSubmit = onSubmit_;
  // Shared by the field's submit action and the send button, so both take the same path.
  const auto submit = [onSubmit] {
    if (onSubmit) onSubmit();
  };

  // The binding works both ways: the field reports its focus into `isFocused`, and setting
  // `isFocused` in the handlers below moves the focus to the field.
  Node field = TextField(platform::localized("Edit with AI"), prompt_)
                   .textFieldStyle(TextFieldStyleKind::plain)
                   .font(Font::system(12))
                   .lineLimit(1)
                   .focused(local->isFocused.binding())
                   .onSubmit(submit)
                   .id("selectionAction.promptText");

  const double side = launcher ? 22 : 20;
  // With text the circle has the accent colour. Without it, it is a faint primary tint: 0.14 in a
  // dark launcher, 0.1 in a light one and 0.12 in the toolbar style.
  const ShapeStyle circle =
      hasText ? Color::accentColor()
              : Color::primary().withOpacity(launcher ? (dark ? 0.14 : 0.1) : 0.12);
  // Not focusable, so the button does not compete with the text field for keyboard focus.
  Node send = Button(SystemImage("arrow.up")
                         .font(Font::system(10, FontWeight::semibold))
                         .foregroundStyle(hasText ? Color::white() : Color::secondary())
                         .frame(side, side)
                         .background(circle, Shape::circle())
                         .id("selectionAction.sendCircle"),
                     submit)
                  .buttonStyle(ButtonStyleKind::plain)
                  .focusable(false)
                  .disabled(!hasText)
                  .help(platform::localized("Send inline AI prompt"))
                  .id("selectionAction.send");

  // Used for both the background and the content shape, so the area that takes clicks and hover
  // matches the one that is drawn.
  const Shape rounded = Shape::roundedRectangle(8, true);
  const auto onFocusChanged = onFocusChanged_;
  // The order of modifiers matters: padding and the fixed height come before background, border
  // and content shape, so these cover the padded row and not just the text. The border lets clicks
  // through to the field beneath it. `onChange` passes each focus change on to the owner, whether
  // it came from the field or from a handler.
  Node row =
      HStack(VerticalAlignment::center, launcher ? 7 : 6, {std::move(field), std::move(send)})
          .padding(Edge::kLeading, horizontalPadding_)
          .padding(Edge::kTrailing, 6)
          .frame(FrameSpec{.maxWidth = kFullWidth, .alignment = Alignment::leading()})
          .frame(std::nullopt, launcher ? 31 : 30)
          .background(Color::named("textBackground").withOpacity(hovering || focused ? 0.98 : 0.9),
                      rounded)
          .overlay(RoundedRectangle(8, true)
                       .stroke(Color::primary().withOpacity(
                                   borderOpacity(style_, dark, focused, hovering)),
                               1)
                       .allowsHitTesting(false)
                       .id("selectionAction.promptBorder"))
          .contentShape(rounded)
          .onHover([weak](bool inside) {
            if (auto state = weak.lock()) state->isHovering.set(inside);
          })
          // A click anywhere on the rounded field gives the text keyboard focus.
          .onTapGesture([weak] {
            if (auto state = weak.lock()) state->isFocused.set(true);
          })
          .onChange<bool>(focused,
                          [onFocusChanged](const bool& isFocused) {
                            if (onFocusChanged) onFocusChanged(isFocused);
                          })
          .id("selectionAction.promptField");
  // Without a request id the field never asks for focus by itself. With one it takes focus when it
  // appears and again whenever the id changes, so the owner must supply a different id to ask
  // again; repeating the old one does nothing.
  if (!focusRequestID_) return row;
  return row
      .onAppear([weak] {
        if (auto state = weak.lock()) state->isFocused.set(true);
      })
      .onChange(*focusRequestID_,
                std::function<void(const std::string&)>([weak](const std::string&) {
                  if (auto state = weak.lock()) state->isFocused.set(true);
                }));
}

Node SelectionActionSkillRow::body(ViewContext& context) const {
  // Each row has its own hover state, so only the row under the pointer is highlighted.
  auto local = context.local<HoverState>();
  std::weak_ptr<HoverState> weak = local;
  const bool hovering = local->isHovering.get();
  const std::string title = skill_.displayTitle();
  const Shape rounded = Shape::roundedRectangle(8, true);

  // The spacer takes up the free width, which pushes the return hint to the trailing edge.
  std::vector<Node> content{
      Text(title).font(Font::system(12)).lineLimit(1).truncationMode(TruncationMode::tail),
      Spacer(0)};
  if (style_.showsReturnHint) {
    // Invisible rather than absent, so the title never shifts when it appears.
    content.push_back(SystemImage("return")
                          .font(Font::system(10, FontWeight::medium))
                          .foregroundStyle(Color::tertiary())
                          .opacity(hovering ? 1 : 0)
                          .id("selectionAction.returnHint"));
  }
  // The gap of 8 separates the spacer from the hint; with no hint there is nothing to separate, so
  // it is 0. The padding comes before the background, so the highlight spans the full row.
  Node label = HStack(VerticalAlignment::center, style_.showsReturnHint ? 8 : 0, std::move(content))
                   .foregroundStyle(Color::primary())
                   .padding(Edge::kHorizontal, style_.horizontalPadding)
                   .frame(FrameSpec{.maxWidth = kFullWidth, .alignment = Alignment::leading()})
                   .frame(std::nullopt, style_.rowHeight)
                   .contentShape(rounded)
                   // Nearly but not quite clear, so the whole row takes the pointer.
                   .background(Color::primary().withOpacity(hovering ? style_.hoverOpacity : 0.001),
                               rounded);
  const auto onSelect = onSelect_;
  // The skill is captured by value, so a click delivers the skill this row was built with. The
  // full title is also the help text, as a long one is cut off at its tail in the row.
  return Button(std::move(label),
                [onSelect, skill = skill_] {
                  if (onSelect) onSelect(skill);
                })
      .buttonStyle(ButtonStyleKind::plain)
      .focusable(false)
      .help(title)
      .onHover([weak](bool inside) {
        if (auto state = weak.lock()) state->isHovering.set(inside);
      })
      .animation(Animation::easeOut(0.12), hovering);
}

// Rows are keyed by skill id and not by position, so a row stays tied to its skill when the list
// is reordered. All rows share the same style and callback.
Node SelectionActionSkillRows(const std::vector<Skill>& skills, SelectionActionSkillRowStyle style,
                              std::function<void(const Skill&)> onSelectSkill) {
  return ForEach(
      skills, [](const Skill& skill) { return skill.id; },
      [&](const Skill& skill) {
        return embed(std::make_shared<SelectionActionSkillRow>(skill, style, onSelectSkill));
      });
}

// Stands in for the rows without any button or hover handling. Its height is fixed at 28 and does
// not follow a row style's `rowHeight`; only the horizontal padding is the caller's choice.
Node SelectionActionSkillLoadingRow(double horizontalPadding) {
  return HStack(VerticalAlignment::center, 0,
                {Text(platform::localized("Finding skills...")).font(Font::system(12)).lineLimit(1),
                 Spacer(0)})
      .foregroundStyle(Color::secondary())
      .padding(Edge::kHorizontal, horizontalPadding)
      .frame(FrameSpec{.maxWidth = kFullWidth, .alignment = Alignment::leading()})
      .frame(std::nullopt, 28);
}

}  // namespace ondrel
