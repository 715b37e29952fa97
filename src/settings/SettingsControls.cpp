/*
 * Builds the shared pieces of the settings panes: bindings over the user defaults, rows, the
 * appearance picker, permission buttons, the shortcut field and the scrolling form. The bindings
 * read with a fallback and write straight to the defaults, whose change observer raises a revision
 * counter, so a change made elsewhere takes the same path as one made by a control. The node
 * functions keep no state: they turn their arguments into a tree and pass presses on through a
 * binding, a callback or a weakly held host.
 */
#include "settings/SettingsControls.h"

#include "panels/BundleIconCache.h"
#include "platform/Localization.h"
#include "settings/SettingsHost.h"

namespace ondrel {

using namespace ui;

// The observer's closure holds a bare this, so the object has to stay at its address for as long
// as it is registered. The changed key is ignored: a change to one setting raises the counter for
// readers of the others too.
SettingsDefaultsRevision::SettingsDefaultsRevision(std::shared_ptr<platform::UserDefaults> defaults)
    : defaults_(std::move(defaults)) {
  observer_ = defaults_->addChangeObserver(
      [this](const std::string&) { revision_.set(revision_.peek() + 1); });
}

// Keeps a later change from writing to a destroyed counter. The defaults pointer is still valid
// here, as members are destroyed after the destructor's body.
SettingsDefaultsRevision::~SettingsDefaultsRevision() {
  defaults_->removeChangeObserver(observer_);
}

// The fallback is only returned, not written to the defaults.
std::string storedString(const SettingsDefaultsRevision& defaults, const std::string& key,
                         std::string fallback) {
  return defaults.read().stringValue(key).value_or(std::move(fallback));
}

// Only a missing value gives the fallback: a stored false answers false even when the fallback is
// true.
bool storedBool(const SettingsDefaultsRevision& defaults, const std::string& key, bool fallback) {
  return defaults.read().boolValue(key).value_or(fallback);
}

// The closures share ownership of the defaults wrapper, so it lives as long as the binding. The
// setter stores a value even if it equals the fallback; from then on a changed fallback no longer
// shows for that key.
Binding<bool> boolSetting(std::shared_ptr<SettingsDefaultsRevision> defaults, std::string key,
                          bool fallback) {
  return Binding<bool>([defaults, key, fallback] { return storedBool(*defaults, key, fallback); },
                       [defaults, key](bool value) { defaults->defaults().set(key, value); });
}

Binding<std::string> stringSetting(std::shared_ptr<SettingsDefaultsRevision> defaults,
                                   std::string key, std::string fallback) {
  return Binding<std::string>(
      [defaults, key, fallback] { return storedString(*defaults, key, fallback); },
      [defaults, key](std::string value) { defaults->defaults().set(key, std::move(value)); });
}

// The switch has an empty label of its own, so the localized title is also set as its
// accessibility label.
Node settingsToggleRow(const std::string& title, Binding<bool> isOn) {
  const std::string shown = platform::localized(title);
  return HStack(VerticalAlignment::center, std::nullopt,
                {Text(shown), Spacer(16),
                 Toggle("", std::move(isOn))
                     .toggleStyle(ToggleStyleKind::switchStyle)
                     .accessibilityLabel(shown)});
}

// The title is a localization key, while the value is shown as given.
Node settingsValueRow(const std::string& title, const std::string& value) {
  return HStack(VerticalAlignment::center, std::nullopt,
                {Text(platform::localized(title)), Spacer(),
                 Text(value).foregroundStyle(Color::secondary())});
}

// The symbol is hidden from accessibility, so the value has to tell the state in words.
Node settingsStatusRow(const std::string& title, const std::string& value, bool isGood) {
  return HStack(
      VerticalAlignment::center, std::nullopt,
      {Text(platform::localized(title)), Spacer(), Text(value).foregroundStyle(Color::secondary()),
       SystemImage(isGood ? "checkmark.circle.fill" : "exclamationmark.circle")
           .foregroundStyle(isGood ? Color::named("green") : Color::named("orange"))
           .accessibilityHidden()});
}

Node settingsActionIcon(const std::optional<std::string>& assetName, const std::string& systemImage,
                        bool isEnabled) {
  Node icon;
  // A missing name or an image the cache cannot supply falls back to the system symbol. The asset
  // is drawn at 14 points inside an 18 point frame, leaving 2 points on each side, so both kinds
  // take the same space. Template rendering lets the colour below tint it.
  if (assetName && BundleIconCache::shared().image(*assetName, true)) {
    icon = Image(*assetName)
               .renderingModeTemplate()
               .resizable()
               .aspectRatio(ImageScaling::fit)
               .frame(14, 14)
               .frame(18, 18);
  } else {
    icon = SystemImage(systemImage).font(Font::system(13, FontWeight::medium)).frame(18, 18);
  }
  return icon.foregroundStyle(isEnabled ? Color::primary() : Color::tertiary());
}

Node settingsCaption(const std::string& text) {
  return Text(text).font(Font::caption()).foregroundStyle(Color::secondary());
}

// An unknown selection falls back to the system entry. For the list light, dark, system it gives
// 2; for light, dark alone it gives -1, and the picker then marks no segment.
int appearanceSegmentIndex(const std::string& selection,
                           const std::vector<AppAppearance>& appearances) {
  for (std::size_t i = 0; i < appearances.size(); ++i) {
    if (rawValue(appearances[i]) == selection) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < appearances.size(); ++i) {
    if (appearances[i] == AppAppearance::system) return static_cast<int>(i);
  }
  return -1;
}

namespace {
std::string_view appearanceSymbol(AppAppearance appearance) {
  switch (appearance) {
    case AppAppearance::system:
      return "circle.lefthalf.filled";
    case AppAppearance::light:
      return "sun.max";
    case AppAppearance::dark:
      return "moon";
  }
  return {};
}
}  // namespace

Node appearanceSegmentedPicker(Binding<std::string> selection,
                               const std::vector<AppAppearance>& appearances) {
  // Marking by index shows the fallback segment as selected without changing the stored string;
  // that happens only on a press.
  const int selected = appearanceSegmentIndex(selection.get(), appearances);
  std::vector<Node> segments;
  for (std::size_t i = 0; i < appearances.size(); ++i) {
    const AppAppearance appearance = appearances[i];
    const bool isSelected = static_cast<int>(i) == selected;
    const std::string name = title(appearance);
    // The content shape makes the whole 96 by 22 segment take presses, including the clear area
    // around the text.
    Node label = HStack(VerticalAlignment::center, 4,
                        {SystemImage(std::string(appearanceSymbol(appearance)))
                             .accessibilityLabel(name)
                             .accessibilityHidden(),
                         Text(name)})
                     .frame(96, 22)
                     .background(isSelected ? Color::named("controlBackground") : Color::clear(),
                                 Shape::roundedRectangle(5, true))
                     .contentShape(Shape::rectangle());
    segments.push_back(
        Button(std::move(label),
               [selection, appearance] { selection.set(std::string(rawValue(appearance))); })
            .buttonStyle(ButtonStyleKind::plain)
            .accessibilityLabel(name)
            .accessibilityValue(isSelected ? "selected" : "")
            .accessibilityAddTraits(isSelected ? AccessibilityTrait::kSelected : 0)
            .id("appearance-" + std::string(rawValue(appearance))));
  }
  return HStack(VerticalAlignment::center, 2, std::move(segments))
      .padding(2)
      .background(Color::named("separator"), Shape::roundedRectangle(7, true))
      .accessibilityElement(AccessibilityChildBehavior::contain)
      .accessibilityLabel(platform::localized("Appearance"));
}

// Both labels start the same request; access only changes the wording and the emphasis. A press
// after the host is gone does nothing.
Node notesDatabaseGrantButton(const std::shared_ptr<SettingsHost>& controller) {
  const bool hasAccess = controller->hasNotesDatabaseAccess().get();
  std::weak_ptr<SettingsHost> weak = controller;
  return Button(platform::localized(hasAccess ? "Refresh Notes Access" : "Grant Notes Access"),
                [weak] {
                  if (auto c = weak.lock()) c->requestNotesDatabaseAccess();
                })
      .buttonStyle(hasAccess ? ButtonStyleKind::bordered : ButtonStyleKind::borderedProminent)
      .id("notesDatabaseGrant");
}

// Returns an empty node once permission is there, so a caller can place it without checking first.
Node accessibilityGrantButton(const std::shared_ptr<SettingsHost>& controller) {
  if (controller->hasAccessibilityPermission().get()) return Node();
  std::weak_ptr<SettingsHost> weak = controller;
  return Button(platform::localized("Grant Access"),
                [weak] {
                  if (auto c = weak.lock()) c->requestAccessibilityPermission();
                })
      .buttonStyle(ButtonStyleKind::borderedProminent)
      .id("accessibilityGrant");
}

Node shortcutCaptureRow(const ShortcutCaptureRowModel& model) {
  // Recording hides a shortcut that is already set, together with its clear button, and the field
  // prompts for a new one instead.
  const bool showsShortcut = model.shortcut && !model.isRecording;
  std::string text;
  if (model.isRecording) {
    text = platform::localized("Press Shortcut");
  } else if (model.shortcut) {
    text = modifierFlagsSymbols(model.shortcut->modifierFlags) + model.shortcut->keyLabel;
  } else {
    text = platform::localized("Record Shortcut");
  }
  std::vector<Node> titleLines{Text(platform::localized(model.title))};
  if (model.message) {
    titleLines.push_back(Text(*model.message)
                             .font(Font::caption())
                             .foregroundStyle(Color::named("orange"))
                             .id(model.identifier + "-message"));
  }
  std::vector<Node> fieldContent{
      Spacer(0),
      Text(text)
          .font(Font::callout())
          .foregroundStyle(showsShortcut ? Color::primary() : Color::secondary()),
      Spacer(0)};
  // Added after the second spacer, so the button sits at the end of the field while the text stays
  // between the spacers.
  if (showsShortcut) {
    fieldContent.push_back(Button(SystemImage("xmark.circle.fill")
                                      .font(Font::system(14, FontWeight::medium))
                                      .foregroundStyle(Color::secondary()),
                                  model.onClear)
                               .buttonStyle(ButtonStyleKind::plain)
                               .help(platform::localized("Clear shortcut"))
                               .accessibilityLabel(platform::localized("Clear shortcut"))
                               .id(model.identifier + "-clear"));
  }
  // The uneven insets make up for the clear button on one side. Of the 180 points, 148 are left
  // for the content with the button and 152 without it.
  const EdgeInsets insets = showsShortcut ? EdgeInsets{0, 24, 0, 8} : EdgeInsets{0, 14, 0, 14};
  ShapeStyle outline = model.isRecording ? Color::accentColor().withOpacity(0.75)
                                         : Color::primary().withOpacity(0.08);
  // The model's identifier is the stem of the ids for the row, field, message and clear button, so
  // it has to differ between rows.
  Node field = HStack(VerticalAlignment::center, 6, std::move(fieldContent))
                   .padding(insets)
                   .frame(180, 26)
                   .background(Color::named("controlBackground"), Shape::capsule())
                   .overlay(Capsule().stroke(outline, model.isRecording ? 2 : 1))
                   .contentShape(Shape::capsule())
                   .onTapGesture(model.onRecord)
                   .help(platform::localized("Record shortcut"))
                   .accessibilityElement(AccessibilityChildBehavior::contain)
                   .accessibilityLabel(platform::localized(model.title))
                   .accessibilityValue(text)
                   .id(model.identifier + "-field");
  return HStack(VerticalAlignment::center, 16,
                {VStack(HorizontalAlignment::leading, 2, std::move(titleLines)), Spacer(16),
                 std::move(field)})
      .id(model.identifier);
}

// The caption is one format and not joined pieces, so a translation can word it as a whole. A name
// of "Greeting" and a preview of "Hello" give "Greeting is Hello" in English.
Node variableFormatLabel(const std::string& title, const std::string& displayName,
                         const std::string& preview) {
  return VStack(HorizontalAlignment::leading, 3,
                {Text(platform::localized(title)),
                 settingsCaption(platform::localizedFormat("%@ is %@", {displayName, preview}))});
}

// An empty list is allowed: the Usage pane passes one before its first load.
Node settingsForm(std::vector<Node> sections) {
  return ScrollView(Axis::vertical, Form(std::move(sections)));
}

}  // namespace ondrel
