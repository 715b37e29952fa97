#include "settings/BuiltInLibrarySheet.h"

#include "panels/SurfaceArbiter.h"
#include "platform/Localization.h"
#include "preferences/AppAppearance.h"
#include "ui/HostingView.h"

namespace ondrel {

using namespace ui;

namespace {
Node addButtonLabel(bool adding, bool added) {
  if (adding) {
    return HStack(
        VerticalAlignment::center, 6,
        {ProgressView().controlSize(ControlSize::small), Text(platform::localized("Adding"))});
  }
  if (added) {
    return HStack(VerticalAlignment::center, 4,
                  {SystemImage("checkmark"), Text(platform::localized("Added"))});
  }
  return HStack(VerticalAlignment::center, 4,
                {SystemImage("plus"), Text(platform::localized("Add"))});
}
}  // namespace

Node BuiltInLibrarySheet::body(ViewContext&) const {
  std::vector<Node> rows;
  for (std::size_t i = 0; i < model_.items.size(); ++i) {
    const auto& item = model_.items[i];
    const bool adding = model_.isAdding && model_.isAdding(item);
    const bool added = model_.isAdded && model_.isAdded(item);
    const bool disabled = adding || added || (model_.isAddDisabled && model_.isAddDisabled(item));
    const std::string label =
        adding ? platform::localized("Adding")
               : (added ? platform::localized("Added") : platform::localized("Add"));
    auto onAdd = model_.onAdd;
    rows.push_back(
        HStack(VerticalAlignment::center, 12,
               {VStack(HorizontalAlignment::leading, 3,
                       {Text(item.displayTitle).fontWeight(FontWeight::medium).lineLimit(1),
                        Text(item.summary)
                            .font(Font::caption())
                            .foregroundStyle(Color::secondary())
                            .lineLimit(2)}),
                Spacer(16),
                Button(addButtonLabel(adding, added),
                       [onAdd, item] {
                         if (onAdd) onAdd(item);
                       })
                    .disabled(disabled)
                    .accessibilityLabel(label + " " + item.displayTitle)
                    .id("add-" + item.id)})
            .padding(EdgeInsets{10, 0, 10, 0})
            .id("row-" + item.id));
    if (i + 1 < model_.items.size()) rows.push_back(Divider());
  }
  std::vector<Node> parts{
      VStack(HorizontalAlignment::leading, 4,
             {Text(platform::localized(model_.title))
                  .font(Font::title2())
                  .fontWeight(FontWeight::semibold),
              Text(platform::localized(model_.description)).foregroundStyle(Color::secondary())}),
      VStack(HorizontalAlignment::leading, 0, std::move(rows))};
  // The feedback's line is there from the start, empty until there is feedback: the sheet is as
  // tall as it was made, and a line that came later pushed the rows under the pointer (a second
  // Add, pressed as the first one's "added." appeared, landed beside its button).
  if (auto feedback = model_.feedback ? model_.feedback() : std::nullopt) {
    parts.push_back(Text(feedback->text)
                        .font(Font::caption())
                        .foregroundStyle(feedback->kind == BuiltInLibraryFeedback::Kind::error
                                             ? Color::red()
                                             : Color::secondary())
                        .id("libraryFeedback"));
  } else {
    parts.push_back(
        Text(" ").font(Font::caption()).accessibilityHidden().id("libraryFeedbackSpace"));
  }
  parts.push_back(HStack(VerticalAlignment::center, std::nullopt,
                         {Spacer(), Button(platform::localized("Done"), dismiss_)
                                        .keyboardShortcut(KeyboardShortcut::defaultAction())
                                        .buttonStyle(ButtonStyleKind::borderedProminent)
                                        .id("libraryDone")}));
  return VStack(HorizontalAlignment::leading, 18, std::move(parts))
      .padding(24)
      .frame(kWidth, std::nullopt)
      .background(Color::named("windowBackground"));
}

std::shared_ptr<platform::Window> presentBuiltInLibrarySheet(
    const std::shared_ptr<platform::Window>& parent, BuiltInLibrarySheetModel model,
    std::function<void()> onClose) {
  const double height = 150 + 62.0 * static_cast<double>(model.items.size());
  auto sheet = std::make_shared<platform::Window>(
      platform::Rect{0, 0, BuiltInLibrarySheet::kWidth, height}, platform::StyleMask::kTitled);
  sheet->setTitle(platform::localized(model.title));
  std::weak_ptr<platform::Window> weakParent = parent;
  std::weak_ptr<platform::Window> weakSheet = sheet;
  auto view = std::make_shared<BuiltInLibrarySheet>(std::move(model), [weakParent, weakSheet] {
    auto p = weakParent.lock();
    auto s = weakSheet.lock();
    if (p && s) p->endSheet(s);
  });
  sheet->setContentView(std::make_shared<HostingView>(view));
  // The sheet is drawn in the look of the window it covers: the settings window follows the
  // appearance chosen in General, and a light sheet over a dark window would stand out.
  applyEffectiveColorScheme(*sheet);
  // As tall as its title, rows and button need: a height guessed from the number of rows cut
  // the sheet's top off under its title bar.
  if (auto host = std::dynamic_pointer_cast<HostingView>(sheet->contentView())) {
    const platform::Size fitting = host->fittingSize();
    if (fitting.height > 0) sheet->setContentSize({BuiltInLibrarySheet::kWidth, fitting.height});
  }
  presentSheet(parent, sheet, [onClose = std::move(onClose)](platform::ModalResponse) {
    if (onClose) onClose();
  });
  return sheet;
}

}  // namespace ondrel
