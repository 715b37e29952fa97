#pragma once
// The values of the simulated Accessibility API, with macOS numbering: error codes, the AXValue
// types (point 1, size 2, rect 3, range 4), and `AXObject`, the stand-in for a CF object that an
// attribute answers (text, number, Boolean, element, AXValue, array, dictionary, attributed
// string). Objects are immutable and cheap to copy; `kind()` plays the part of `CFGetTypeID`.
//
// Geometry in AX values uses AX coordinates: origin at the top-left of the primary screen, y
// growing downwards (`toAXCoordinates` converts a desktop frame). Ranges count UTF-16 units.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Utf8.h"
#include "platform/desktop/Geometry.h"

namespace ondrel::platform {

enum class AXError : int {
  success = 0,
  failure = -25200,
  illegalArgument = -25201,
  invalidUIElement = -25202,
  invalidUIElementObserver = -25203,
  cannotComplete = -25204,
  attributeUnsupported = -25205,
  actionUnsupported = -25206,
  notificationUnsupported = -25207,
  notImplemented = -25208,
  notificationAlreadyRegistered = -25209,
  notificationNotRegistered = -25210,
  apiDisabled = -25211,
  noValue = -25212,
  parameterizedAttributeUnsupported = -25213,
  notEnoughPrecision = -25214,
};
constexpr int code(AXError error) { return static_cast<int>(error); }

// CFRange: location and length in UTF-16 units.
struct AXRange {
  std::int64_t location = 0;
  std::int64_t length = 0;
  std::int64_t end() const { return location + length; }
  bool operator==(const AXRange&) const = default;
};

enum class AXValueType : int {
  illegal = 0,
  cgPoint = 1,
  cgSize = 2,
  cgRect = 3,
  cfRange = 4,
  axError = 5
};

class AXValue {
 public:
  static AXValue point(Point p);
  static AXValue size(Size s);
  static AXValue rect(Rect r);
  static AXValue range(AXRange r);
  static AXValue error(AXError e);

  AXValueType type() const { return type_; }
  // Each answers only for its own type (AXValueGetValue with the wrong type fails).
  std::optional<Point> pointValue() const;
  std::optional<Size> sizeValue() const;
  std::optional<Rect> rectValue() const;
  std::optional<AXRange> rangeValue() const;
  std::optional<AXError> errorValue() const;
  bool operator==(const AXValue&) const = default;

 private:
  AXValueType type_ = AXValueType::illegal;
  Rect rect_;
  AXRange range_;
  AXError error_ = AXError::success;
};

class AXNode;

// A reference to an element of some process. Equality is identity (`CFEqual`): two references are
// equal when they name the same element.
class AXUIElement {
 public:
  AXUIElement() = default;
  // The system-wide element ("AXFocusedApplication", "AXFocusedUIElement").
  static AXUIElement systemWide();
  // The application element of `pid`; a process with no Accessibility tree gives a reference whose
  // calls fail.
  static AXUIElement application(int pid);

  explicit operator bool() const { return node_ != nullptr || pid_ != 0; }
  bool isSystemWide() const;
  // The process the element belongs to (0 for the system-wide element).
  int processIdentifier() const { return pid_; }
  const std::shared_ptr<AXNode>& node() const { return node_; }
  bool operator==(const AXUIElement& other) const;
  // AXUIElementSetMessagingTimeout: how long calls through this reference wait for the target to
  // answer before they give up with `cannotComplete` (0: the system's default, which waits).
  void setMessagingTimeout(std::chrono::nanoseconds timeout) { messagingTimeout_ = timeout; }
  std::chrono::nanoseconds messagingTimeout() const { return messagingTimeout_; }

 private:
  friend class AXNode;
  AXUIElement(std::shared_ptr<AXNode> node, int pid) : node_(std::move(node)), pid_(pid) {}
  std::shared_ptr<AXNode> node_;
  int pid_ = 0;
  std::chrono::nanoseconds messagingTimeout_{0};
};

struct AXAttributedString;

class AXObject {
 public:
  enum class Kind {
    null,
    string,
    number,
    boolean,
    element,
    value,
    array,
    dictionary,
    attributedString
  };
  using Entry = std::pair<std::string, AXObject>;

  AXObject() = default;  // null
  static AXObject string(std::string text);
  static AXObject number(double value);
  static AXObject boolean(bool value);
  static AXObject element(AXUIElement element);
  static AXObject value(AXValue value);
  static AXObject array(std::vector<AXObject> items);
  static AXObject elements(const std::vector<AXUIElement>& elements);
  static AXObject dictionary(std::vector<Entry> entries);
  static AXObject attributedString(AXAttributedString string);

  Kind kind() const;
  bool isNull() const { return kind() == Kind::null; }
  // Each gives nothing for another kind.
  const std::string* asString() const;
  std::optional<double> asNumber() const;
  std::optional<bool> asBoolean() const;
  const AXUIElement* asElement() const;
  const AXValue* asValue() const;
  const std::vector<AXObject>* asArray() const;
  // The array when every item is an element.
  std::optional<std::vector<AXUIElement>> asElementArray() const;
  const std::vector<Entry>* asDictionary() const;
  // The entry of a dictionary.
  const AXObject* find(std::string_view key) const;
  const AXAttributedString* asAttributedString() const;
  bool operator==(const AXObject& other) const;

 private:
  struct Storage;
  std::shared_ptr<const Storage> storage_;
};

// CFAttributedString: the text and its runs. Run attributes are keyed as on macOS ("AXFont" (a
// dictionary), "AXStyleName", "AXFontBold", "AXUnderline", "AXLink", "AXListItemPrefix"…).
struct AXAttributedString {
  struct Run {
    AXRange range;
    std::vector<AXObject::Entry> attributes;
    const AXObject* attribute(std::string_view key) const;
  };
  std::string string;  // UTF-8; run ranges count UTF-16 units of it
  std::vector<Run> runs;
  bool operator==(const AXAttributedString& other) const;
};

// Desktop frames have their origin at the bottom-left of the primary screen, AX frames at its
// top-left: y_ax = maxY(primary) − maxY(rect). The conversion is its own inverse.
Rect toAXCoordinates(const Rect& desktopFrame, const Rect& primaryScreenFrame);
Rect fromAXCoordinates(const Rect& axFrame, const Rect& primaryScreenFrame);

// The UTF-8 text of `range`, clamped to the text; nullopt when the range starts beyond its end.
std::optional<std::string> utf16Substring(std::string_view utf8, AXRange range);

}  // namespace ondrel::platform

template <>
struct std::hash<ondrel::platform::AXUIElement> {
  std::size_t operator()(const ondrel::platform::AXUIElement& element) const noexcept;
};
