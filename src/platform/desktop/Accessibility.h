#pragma once
// The Accessibility API of the simulated desktop, as a client (this process, reading other
// applications) uses it: the process-trust switch, attribute reads and writes, parameterized
// attributes, actions and observers. Error codes and attribute names are the macOS ones.
//
// The model behind it (`AccessibilityServer`, AXNode.h) is lock-protected: every call here may be
// made from any thread and never waits for the main executor, so a key-tap thread can read it
// while the main thread is blocked. Observer callbacks arrive where the observer's run-loop source
// was added: on `RunLoop::main()` they are main-executor jobs.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/AXValue.h"
#include "platform/desktop/RunLoop.h"

namespace ondrel::platform {

namespace AXAttribute {
inline constexpr std::string_view kRole = "AXRole";
inline constexpr std::string_view kSubrole = "AXSubrole";
inline constexpr std::string_view kRoleDescription = "AXRoleDescription";
inline constexpr std::string_view kTitle = "AXTitle";
inline constexpr std::string_view kValue = "AXValue";
inline constexpr std::string_view kChildren = "AXChildren";
inline constexpr std::string_view kParent = "AXParent";
inline constexpr std::string_view kWindow = "AXWindow";
inline constexpr std::string_view kWindows = "AXWindows";
inline constexpr std::string_view kPosition = "AXPosition";
inline constexpr std::string_view kSize = "AXSize";
inline constexpr std::string_view kFocused = "AXFocused";
inline constexpr std::string_view kFocusedApplication = "AXFocusedApplication";
inline constexpr std::string_view kFocusedUIElement = "AXFocusedUIElement";
inline constexpr std::string_view kFocusedWindow = "AXFocusedWindow";
inline constexpr std::string_view kMainWindow = "AXMainWindow";
inline constexpr std::string_view kMenuBar = "AXMenuBar";
inline constexpr std::string_view kSelectedText = "AXSelectedText";
inline constexpr std::string_view kSelectedTextRange = "AXSelectedTextRange";
inline constexpr std::string_view kNumberOfCharacters = "AXNumberOfCharacters";
inline constexpr std::string_view kSelectedRows = "AXSelectedRows";
inline constexpr std::string_view kMenuItemMarkChar = "AXMenuItemMarkChar";
inline constexpr std::string_view kMenuItemCmdChar = "AXMenuItemCmdChar";
inline constexpr std::string_view kMenuItemCmdModifiers = "AXMenuItemCmdModifiers";
inline constexpr std::string_view kEnabled = "AXEnabled";
inline constexpr std::string_view kBoundsForRange = "AXBoundsForRange";
inline constexpr std::string_view kAttributedStringForRange = "AXAttributedStringForRange";
inline constexpr std::string_view kStringForRange = "AXStringForRange";
}  // namespace AXAttribute

namespace AXRole {
inline constexpr std::string_view kApplication = "AXApplication";
inline constexpr std::string_view kSystemWide = "AXSystemWide";
inline constexpr std::string_view kWindow = "AXWindow";
inline constexpr std::string_view kStandardWindow = "AXStandardWindow";  // a subrole
inline constexpr std::string_view kDialog = "AXDialog";                  // a subrole
inline constexpr std::string_view kTextArea = "AXTextArea";
inline constexpr std::string_view kTextField = "AXTextField";
inline constexpr std::string_view kSecureTextField = "AXSecureTextField";  // a subrole
inline constexpr std::string_view kSplitGroup = "AXSplitGroup";
inline constexpr std::string_view kScrollArea = "AXScrollArea";
inline constexpr std::string_view kOutline = "AXOutline";
inline constexpr std::string_view kRow = "AXRow";
inline constexpr std::string_view kGroup = "AXGroup";
inline constexpr std::string_view kButton = "AXButton";
inline constexpr std::string_view kStaticText = "AXStaticText";
inline constexpr std::string_view kList = "AXList";
inline constexpr std::string_view kCheckBox = "AXCheckBox";
inline constexpr std::string_view kSwitch = "AXSwitch";  // a subrole
inline constexpr std::string_view kMenuBar = "AXMenuBar";
inline constexpr std::string_view kMenuBarItem = "AXMenuBarItem";
inline constexpr std::string_view kMenu = "AXMenu";
inline constexpr std::string_view kMenuItem = "AXMenuItem";
}  // namespace AXRole

namespace AXNotification {
inline constexpr std::string_view kFocusedUIElementChanged = "AXFocusedUIElementChanged";
inline constexpr std::string_view kFocusedWindowChanged = "AXFocusedWindowChanged";
inline constexpr std::string_view kWindowCreated = "AXWindowCreated";
inline constexpr std::string_view kLayoutChanged = "AXLayoutChanged";
inline constexpr std::string_view kMoved = "AXMoved";
inline constexpr std::string_view kResized = "AXResized";
inline constexpr std::string_view kUIElementDestroyed = "AXUIElementDestroyed";
inline constexpr std::string_view kValueChanged = "AXValueChanged";
inline constexpr std::string_view kSelectedTextChanged = "AXSelectedTextChanged";
inline constexpr std::string_view kSelectedRowsChanged = "AXSelectedRowsChanged";
inline constexpr std::string_view kTitleChanged = "AXTitleChanged";
}  // namespace AXNotification

namespace AXAction {
inline constexpr std::string_view kPress = "AXPress";
inline constexpr std::string_view kRaise = "AXRaise";
}  // namespace AXAction

// AXUIElementCopyAttributeValue and its relatives. Untrusted processes get `apiDisabled`.
class Accessibility {
 public:
  // AXIsProcessTrusted.
  static bool isProcessTrusted();
  // AXIsProcessTrustedWithOptions: `prompt` asks the system to show its permission prompt once.
  static bool isProcessTrustedWithOptions(bool prompt);

  static std::expected<AXObject, AXError> copyAttributeValue(const AXUIElement& element,
                                                             std::string_view attribute);
  static std::expected<std::vector<std::string>, AXError> copyAttributeNames(
      const AXUIElement& element);
  static std::expected<bool, AXError> isAttributeSettable(const AXUIElement& element,
                                                          std::string_view attribute);
  static AXError setAttributeValue(const AXUIElement& element, std::string_view attribute,
                                   const AXObject& value);
  static std::expected<AXObject, AXError> copyParameterizedAttributeValue(
      const AXUIElement& element, std::string_view attribute, const AXObject& parameter);
  static AXError performAction(const AXUIElement& element, std::string_view action);
  // AXUIElementGetPid.
  static std::expected<int, AXError> processIdentifier(const AXUIElement& element);
};

// AXObserverCreate / AXObserverAddNotification. The callback runs on the loop the source is on,
// with the element the notification is about (not the one registered, which may be its
// application) and the registration's refcon; a removed registration never calls back.
class AXObserver : public std::enable_shared_from_this<AXObserver> {
 public:
  using Callback = std::function<void(AXObserver& observer, const AXUIElement& element,
                                      const std::string& notification, void* refcon)>;
  static std::expected<std::shared_ptr<AXObserver>, AXError> create(int pid, Callback callback);
  ~AXObserver();

  // An element of another process is refused (`illegalArgument`); a second registration of the
  // same pair answers `notificationAlreadyRegistered`.
  AXError addNotification(const AXUIElement& element, std::string_view notification,
                          void* refcon = nullptr);
  AXError removeNotification(const AXUIElement& element, std::string_view notification);
  const std::shared_ptr<RunLoopSource>& runLoopSource() const { return source_; }
  int processIdentifier() const { return pid_; }

 private:
  friend class AccessibilityServer;
  AXObserver(int pid, Callback callback);
  void deliver(const AXUIElement& element, const std::string& notification, void* refcon,
               std::uint64_t registration);
  int pid_;
  Callback callback_;
  std::shared_ptr<RunLoopSource> source_;
};

}  // namespace ondrel::platform
