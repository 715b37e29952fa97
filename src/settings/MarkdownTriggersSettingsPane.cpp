/*
 * Combines two switches with two reference cards built from the trigger syntax tables. The user
 * defaults hold the switch values, and drawing reads them afresh through the load functions. A
 * switch writes its key and then bumps a pane-local revision, which causes the redraw that updates
 * the dimming. The cards are built bottom up: characters become key caps, caps become trigger
 * groups, groups become rows, and rows become a card.
 */
#include "settings/MarkdownTriggersSettingsPane.h"

#include "formatting/MarkdownTriggers.h"
#include "platform/Localization.h"
#include "platform/Unicode.h"
#include "platform/UserDefaults.h"
#include "preferences/AppSettings.h"
#include "preferences/FeatureSettings.h"
#include "settings/SettingsControls.h"
#include "ui/Observable.h"

namespace ondrel {

using namespace ui;

namespace {

// Holds no setting itself; the number only signals that the defaults should be read again.
struct TriggersPaneState {
  Observable<int> revision{0};  // bumped at every switch, so the card follows at once
};

// Takes the font by value, so the caller's font keeps its design.
Font monospaced(Font font) {
  font.design = FontDesign::monospaced;
  return font;
}

// One trigger as key caps: one cap per character, a Space shown as "␣".
Node keyGroup(std::string_view trigger) {
  // The boundaries include both ends of the text, so n boundaries give n - 1 caps. For "## " they
  // are 0, 1, 2, 3, which gives the caps "#", "#" and "␣". Cutting at grapheme boundaries, not
  // bytes, keeps a multi-byte full-width character on a single cap. Writing the condition as `i +
  // 1 < size` also avoids unsigned underflow if the list is empty.
  std::vector<Node> caps;
  const auto bounds = unicode::graphemeBoundaries(trigger);
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    std::string character(trigger.substr(bounds[i], bounds[i + 1] - bounds[i]));
    if (character == " ") character = "\u2423";
    caps.push_back(Text(character)
                       .font(monospaced(Font::callout()))
                       .frame(30, 26)
                       .background(ShapeNode(Shape::roundedRectangle(6, true))
                                       .fill(Color::primary().withOpacity(0.08))));
  }
  return HStack(VerticalAlignment::center, 5, std::move(caps));
}

// The row's triggers are alternatives for the same format, so a slash goes before each one except
// the first: two triggers give group, "/", group.
Node syntaxRow(const MarkdownTriggerSyntax::Row& row, bool showsDivider) {
  std::vector<Node> triggers;
  for (std::size_t i = 0; i < row.triggers.size(); ++i) {
    if (i > 0) {
      triggers.push_back(Text("/")
                             .font(monospaced(Font::body()).withWeight(FontWeight::medium))
                             .frame(14, std::nullopt));
    }
    triggers.push_back(keyGroup(row.triggers[i]));
  }
  Node line = HStack(VerticalAlignment::center, 16,
                     {Text(platform::localized(row.title)).lineLimit(1), Spacer(12),
                      HStack(VerticalAlignment::center, 8, std::move(triggers))})
                  .padding(Edge::kVertical, 6)
                  .id("trigger-" + std::string(row.id));
  // The divider is an overlay on the bottom edge, so rows with and without one have the same
  // height.
  return showsDivider ? line.overlay(Divider(), Alignment::bottom()) : line;
}

// Every row but the last gets a divider. The negative top padding pulls the card up within its
// section.
Node card(const std::vector<MarkdownTriggerSyntax::Row>& rows) {
  std::vector<Node> lines;
  for (std::size_t i = 0; i < rows.size(); ++i)
    lines.push_back(syntaxRow(rows[i], i + 1 < rows.size()));
  return VStack(HorizontalAlignment::leading, 0, std::move(lines)).padding(Edge::kTop, -10);
}

}  // namespace

Node MarkdownTriggersSettingsPane::body(ViewContext& context) const {
  // The value of the revision is ignored; reading it is what ties this drawing to the bumps made
  // by the switches.
  auto local = context.local<TriggersPaneState>();
  (void)local->revision.get();
  auto defaults = dependencies_.defaults;
  const bool enabled = loadMarkdownTriggersEnabled(*defaults);
  const bool fullWidth = loadFullWidthMarkdownTriggersEnabled(*defaults);
  // Both switches share this factory. Passing the load function along makes the switch use the
  // same reading rule, including any fallback, as the flags above.
  auto binding = [local, defaults](const char* key, bool (*load)(const platform::UserDefaults&)) {
    return Binding<bool>([defaults, load] { return load(*defaults); },
                         [local, defaults, key](bool value) {
                           // The write comes before the bump, so a redraw caused by the bump finds
                           // the new value.
                           defaults->set(key, value);
                           local->revision.set(local->revision.peek() + 1);
                         });
  };
  const std::string enableTitle = platform::localized("Enable Markdown triggers");
  const std::string cjkTitle = platform::localized("Enable CJK-friendly trigger aliases");
  // The alias switch is disabled while the main switch is off, but its stored value is left alone
  // and shows again afterwards. The alias card is at full opacity only when both switches are on.
  return settingsForm({
      Section(platform::localized("Markdown triggers"),
              {Toggle(enableTitle,
                      binding(settings::kMarkdownTriggersEnabled, &loadMarkdownTriggersEnabled))
                   .toggleStyle(ToggleStyleKind::switchStyle)
                   .id("markdownTriggersToggle")}),
      Section("", {card(MarkdownTriggerSyntax::standardRows())},
              platform::localized(
                  "Type these at the start of the current Apple Notes line. \u2423 means Space."))
          .opacity(enabled ? 1.0 : 0.45)
          .id("standardTriggers"),
      Section(platform::localized("CJK-friendly aliases"),
              {Toggle(cjkTitle, binding(settings::kFullWidthMarkdownTriggersEnabled,
                                        &loadFullWidthMarkdownTriggersEnabled))
                   .toggleStyle(ToggleStyleKind::switchStyle)
                   .disabled(!enabled)
                   .id("fullWidthTriggersToggle")}),
      Section("", {card(MarkdownTriggerSyntax::fullWidthRows())},
              platform::localized("Useful when a CJK input method produces full-width "
                                  "punctuation. Note Link does not need Space."))
          .opacity(enabled && fullWidth ? 1.0 : 0.45)
          .id("fullWidthTriggers"),
  });
}

}  // namespace ondrel
