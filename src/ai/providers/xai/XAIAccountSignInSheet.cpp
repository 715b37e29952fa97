/*
 * Builds the node tree of the xAI sign-in dialog from the constructor's inputs alone. `body`
 * stacks a heading, a middle part, an optional error row and a Cancel row; the middle is the code
 * panel once a device code is present, a spinner row while one is awaited, and nothing otherwise.
 * The members are const, so a new state is shown by building another sheet with other values.
 * Button presses leave through the `calling` wrapper.
 */
#include "ai/providers/xai/XAIAccountSignInSheet.h"

#include <limits>

#include "platform/Localization.h"
#include "ui/Node.h"

namespace ondrel {

using namespace ui;

namespace {

std::string text(std::string_view key) { return platform::localized(key); }

// Calls `action` when there is one; a sheet without a presenter's action does nothing.
std::function<void()> calling(const std::function<void()>& action) {
  // The lambda holds its own copy of the action, so a button's handler does not depend on the
  // sheet that built it staying alive. The test is needed because calling an empty std::function
  // throws std::bad_function_call.
  return [action] {
    if (action) action();
  };
}

}  // namespace

XAIAccountSignInSheet::XAIAccountSignInSheet(std::optional<XAIDeviceCodeInfo> deviceCode,
                                             std::string errorMessage, bool isWaiting,
                                             std::function<void()> onOpenBrowser,
                                             std::function<void()> onCopyCode,
                                             std::function<void()> onCancel)
    : deviceCode_(std::move(deviceCode)),
      errorMessage_(std::move(errorMessage)),
      isWaiting_(isWaiting),
      onOpenBrowser_(std::move(onOpenBrowser)),
      onCopyCode_(std::move(onCopyCode)),
      onCancel_(std::move(onCancel)) {}

// Needs a code, so `body` calls it only after testing `deviceCode_`. The waiting state is read
// again here, since a code can be on show with or without a running wait.
Node XAIAccountSignInSheet::codePanel(const XAIDeviceCodeInfo& code) const {
  std::vector<Node> browserRow{Button(text("Open Browser"), calling(onOpenBrowser_))
                                   .buttonStyle(ButtonStyleKind::borderedProminent)
                                   .controlSize(ControlSize::regular)
                                   .id("openBrowser")};
  // The row is a vector because its length varies: one button, or three nodes while authorization
  // is pending.
  if (isWaiting_) {
    browserRow.push_back(ProgressView().controlSize(ControlSize::small).id("authorizationSpinner"));
    browserRow.push_back(Text(text("Waiting for authorization…"))
                             .font(Font::caption())
                             .foregroundStyle(Color::secondary())
                             .id("waitingForAuthorization"));
  }
  // The code has its own accessibility label, prefix plus code, such as "xAI sign-in code
  // WXYZ-1234". The space after "code" is part of the localization key, so a translation entry has
  // to be keyed with it. The infinite maximum width lets the panel's background fill the sheet
  // instead of hugging the code.
  return VStack(HorizontalAlignment::leading, 10,
                {Text(text("Your code")).font(Font::caption()).foregroundStyle(Color::secondary()),
                 HStack(VerticalAlignment::center, 12,
                        {Text(code.userCode)
                             .font(Font::system(28, FontWeight::semibold, FontDesign::monospaced))
                             .textSelection(true)
                             .accessibilityLabel(text("xAI sign-in code ") + code.userCode)
                             .id("userCode"),
                         Button(text("Copy"), calling(onCopyCode_))
                             .buttonStyle(ButtonStyleKind::bordered)
                             .controlSize(ControlSize::small)
                             .id("copyCode")}),
                 HStack(VerticalAlignment::center, 8, std::move(browserRow))})
      .padding(12)
      .frame(FrameSpec{.maxWidth = std::numeric_limits<double>::infinity(),
                       .alignment = Alignment::leading()})
      .background(Color::primary().withOpacity(0.04), Shape::roundedRectangle(10, true))
      .id("codePanel");
}

Node XAIAccountSignInSheet::body(ViewContext&) const {
  std::vector<Node> items{
      Text(text("Sign in with xAI")).font(Font::title3()).fontWeight(FontWeight::semibold),
      Text(text("Requires SuperGrok or X Premium. Enter the code below on the xAI authorization "
                "page."))
          .font(Font::callout())
          .foregroundStyle(Color::secondary())};
  // A code takes precedence over the waiting flag, so "Requesting sign-in code…" appears only
  // while waiting without one. With neither, as after a denied sign-in, no middle item is added.
  if (deviceCode_) {
    items.push_back(codePanel(*deviceCode_));
  } else if (isWaiting_) {
    items.push_back(HStack(VerticalAlignment::center, 8,
                           {ProgressView().controlSize(ControlSize::small),
                            Text(text("Requesting sign-in code…"))
                                .font(Font::callout())
                                .foregroundStyle(Color::secondary())})
                        .id("requestingCode"));
  }
  // Independent of the branch above, so an error can stand below a code that is still on show. An
  // empty string means no error; the text is displayed as given, without a localization lookup
  // here.
  if (!errorMessage_.empty()) {
    items.push_back(HStack(VerticalAlignment::center, 4,
                           {SystemImage("exclamationmark.circle"), Text(errorMessage_)})
                        .font(Font::caption())
                        .foregroundStyle(Color::named("orange"))
                        .id("error"));
  }
  // Added in every state, so there is always a way out. The spacer pushes the button to the
  // trailing edge, and the cancel shortcut lets Escape press it.
  items.push_back(HStack({Spacer(), Button(text("Cancel"), calling(onCancel_))
                                        .keyboardShortcut(KeyboardShortcut::cancelAction())
                                        .id("cancel")}));
  // The padding is inside the fixed width: 420 less 20 on each side leaves 380 for the items.
  return VStack(HorizontalAlignment::leading, 16, std::move(items))
      .padding(20)
      .frame(kWidth, std::nullopt);
}

}  // namespace ondrel
