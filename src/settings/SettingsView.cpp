/*
 * Builds the settings window's content: a fixed-width sidebar next to a detail column with the
 * selected pane's header and view. A click on a row only tells the host which pane to select;
 * body() reads the selection from the host's observable and is evaluated again when it changes,
 * which redraws both the row highlight and the detail. makeSettingsView wires this up with one
 * defaults revision that the panes share. A small view-local state drives the parking of the
 * keyboard focus when the content appears.
 */
#include "settings/SettingsView.h"

#include "panels/BundleIconCache.h"
#include "panels/InitialFocusResetter.h"
#include "platform/Crypto.h"
#include "platform/Localization.h"
#include "settings/SettingsHost.h"

namespace ondrel {

using namespace ui;

// Uses the pane's asset image when it has one and the bundle cache can load it, else the symbol.
// Either way the glyph takes 15 by 15 points, so it sits with a 3-point margin in the 21-point
// badge and rows line up whichever was used.
Node settingsSidebarPaneIcon(SettingsPane pane) {
  Node glyph;
  if (auto asset = assetImageName(pane);
      asset && BundleIconCache::shared().image(std::string(*asset), true)) {
    // Rendered as a template so that the white foreground set below colours the image just as it
    // colours a symbol.
    glyph = Image(std::string(*asset))
                .renderingModeTemplate()
                .resizable()
                .aspectRatio(ImageScaling::fit)
                .frame(15, 15);
  } else {
    glyph = SystemImage(std::string(systemImage(pane)))
                .font(Font::system(13, FontWeight::semibold))
                .frame(15, 15);
  }
  const std::string tint(tintColor(pane));
  // The badge is hidden from accessibility because it is decoration: the row that holds it carries
  // the pane's title as its label.
  return ZStack({RoundedRectangle(5, true).fill(Color::named(tint)),
                 glyph.foregroundStyle(Color::white())})
      .frame(21, 21)
      .accessibilityHidden();
}

namespace {

// The action holds the host weakly, so a row that outlives the host does nothing when clicked.
// Selecting changes no local state; the highlight moves when the host's selection does.
Node sidebarRow(SettingsPane pane, bool isSelected, const std::shared_ptr<SettingsHost>& c) {
  std::weak_ptr<SettingsHost> weak = c;
  const std::string name = title(pane);
  // The spacer stretches the label across the sidebar, and the rectangular content shape makes the
  // blank part clickable too, not just the icon and the text.
  Node label =
      HStack(VerticalAlignment::center, 8, {settingsSidebarPaneIcon(pane), Text(name), Spacer()})
          .padding(EdgeInsets{4, 8, 4, 8})
          .background(isSelected ? Color::accentColor().withOpacity(0.18) : Color::clear(),
                      Shape::roundedRectangle(6, true))
          .contentShape(Shape::rectangle());
  return Button(std::move(label),
                [weak, pane] {
                  if (auto controller = weak.lock()) controller->selectSettingsPane(pane);
                })
      .buttonStyle(ButtonStyleKind::plain)
      .accessibilityLabel(name)
      .accessibilityAddTraits(isSelected ? AccessibilityTrait::kSelected : 0)
      .accessibilityValue(isSelected ? "selected" : "")
      .id("sidebar-" + std::string(rawValue(pane)));
}

// Flattens the groups into one column of headers and rows. The first group has an empty header and
// so starts directly with its rows. Identifiers use the untranslated header and the raw pane name,
// so they stay the same in every language.
Node sidebar(SettingsPane selected, const std::shared_ptr<SettingsHost>& controller) {
  std::vector<Node> rows;
  for (const auto& group : settingsSidebarGroups()) {
    if (!group.header.empty()) {
      rows.push_back(Text(platform::localized(group.header))
                         .font(Font::caption())
                         .fontWeight(FontWeight::semibold)
                         .foregroundStyle(Color::secondary())
                         .padding(EdgeInsets{10, 8, 2, 8})
                         .accessibilityAddTraits(AccessibilityTrait::kHeader)
                         .id("group-" + std::string(group.header)));
    }
    for (auto pane : group.panes) rows.push_back(sidebarRow(pane, pane == selected, controller));
  }
  return ScrollView(Axis::vertical,
                    VStack(HorizontalAlignment::leading, 2, std::move(rows)).padding(10))
      // The split view's sidebar rests at its ideal width; the window's extra room goes to the
      // detail column.
      .frame(FrameSpec{.minWidth = SettingsView::kSidebarIdealWidth,
                       .idealWidth = SettingsView::kSidebarIdealWidth,
                       .maxWidth = SettingsView::kSidebarIdealWidth,
                       .maxHeight = kSettingsFill,
                       .alignment = Alignment::topLeading()})
      .background(Color::named("windowBackground"))
      .accessibilityElement(AccessibilityChildBehavior::contain)
      .accessibilityLabel(platform::localized("Settings sidebar"))
      .id("sidebar");
}

}  // namespace

std::shared_ptr<const View> makeSettingsView(std::shared_ptr<SettingsHost> controller,
                                             std::shared_ptr<AppUpdateSettings> updateSettings,
                                             std::function<void()> onCheckForUpdates) {
  // Must come before the return statement, which moves the controller away; reading the shared
  // defaults from it afterwards would go through a null pointer.
  auto defaults = std::make_shared<SettingsDefaultsRevision>(controller->sharedDefaults());
  return std::make_shared<SettingsView>(
      SettingsPaneInputs{std::move(controller), std::move(updateSettings),
                         std::move(onCheckForUpdates), std::move(defaults)});
}

namespace {
// A new identifier each time the window's content shows parks the keyboard focus again, so no
// field of a pane holds it as the window opens.
struct SettingsFocusParking {
  Observable<std::string> initialFocusResetID{platform::uuidV4String()};
};
}  // namespace

// Reading the selection with get() registers this view as a reader, so a write to the selection
// from anywhere evaluates body() again with the new pane.
Node SettingsView::body(ViewContext& context) const {
  // Shared by the background node and the appear callback below, which must work on the same
  // observable for a new identifier to reach the focus resetter.
  auto parking = context.local<SettingsFocusParking>();
  const SettingsPane pane = inputs_.controller->selectedSettingsPane().get();
  Node header = VStack(HorizontalAlignment::leading, 2,
                       {Text(title(pane)).font(Font::headline()).id("paneTitle"),
                        Text(subtitle(pane))
                            .font(Font::subheadline())
                            .foregroundStyle(Color::secondary())
                            .id("paneSubtitle")})
                    .padding(EdgeInsets{12, 20, 8, 20})
                    .frame(FrameSpec{.maxWidth = kSettingsFill, .alignment = Alignment::leading()});
  // Two frames: the inner one keeps the pane between 480 and 620 points wide, the outer one takes
  // all remaining room and centres it at the top. The padding lies inside the inner frame, so at
  // 620 points the pane's own content gets 580. In a detail column of 770 points, about 75 stay
  // free on either side.
  Node content =
      settingsPaneView(pane, inputs_)
          .padding(EdgeInsets{8, 20, 8, 20})
          .frame(FrameSpec{.minWidth = kPaneMinimumWidth,
                           .maxWidth = kPaneMaximumWidth,
                           .maxHeight = kSettingsFill,
                           .alignment = Alignment::topLeading()})
          .frame(FrameSpec{
              .maxWidth = kSettingsFill, .maxHeight = kSettingsFill, .alignment = Alignment::top()})
          .id("pane-" + std::string(rawValue(pane)));
  Node detail = VStack(HorizontalAlignment::leading, 0, {header, Divider(), content})
                    .background(Color::named("controlBackground"))
                    .accessibilityElement(AccessibilityChildBehavior::contain)
                    .accessibilityLabel(title(pane))
                    .id("detail");
  // At the minimum width of 760 the sidebar takes 230, which leaves about 530 for the detail
  // column, more than the 480 a pane needs.
  return HStack(VerticalAlignment::top, 0, {sidebar(pane, inputs_.controller), Divider(), detail})
      .frame(FrameSpec{.minWidth = kMinimumWidth,
                       .maxWidth = kSettingsFill,
                       .minHeight = kMinimumHeight,
                       .maxHeight = kSettingsFill,
                       .alignment = Alignment::topLeading()})
      .background(InitialFocusResetter::node(parking->initialFocusResetID.get()))
      .onAppear([parking] { parking->initialFocusResetID.set(platform::uuidV4String()); });
}

}  // namespace ondrel
