#pragma once
// Input events of the simulated desktop, with macOS numbering for event types, masks, modifier
// flags and virtual key codes, so documented constants (0x200000A, 0x1e0000, key code 53…) carry
// over.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/desktop/Geometry.h"

namespace ondrel::platform {

enum class EventType : int {
  leftMouseDown = 1,
  leftMouseUp = 2,
  rightMouseDown = 3,
  rightMouseUp = 4,
  mouseMoved = 5,
  leftMouseDragged = 6,
  rightMouseDragged = 7,
  mouseEntered = 8,
  mouseExited = 9,
  keyDown = 10,
  keyUp = 11,
  flagsChanged = 12,
  scrollWheel = 22,
  otherMouseDown = 25,
  otherMouseUp = 26,
  otherMouseDragged = 27,
};

using EventMask = std::uint64_t;
constexpr EventMask eventMaskFor(EventType type) { return EventMask{1} << static_cast<int>(type); }

namespace EventMasks {
constexpr EventMask kLeftMouseDown = eventMaskFor(EventType::leftMouseDown);
constexpr EventMask kLeftMouseUp = eventMaskFor(EventType::leftMouseUp);
constexpr EventMask kRightMouseDown = eventMaskFor(EventType::rightMouseDown);
constexpr EventMask kRightMouseUp = eventMaskFor(EventType::rightMouseUp);
constexpr EventMask kMouseMoved = eventMaskFor(EventType::mouseMoved);
constexpr EventMask kLeftMouseDragged = eventMaskFor(EventType::leftMouseDragged);
constexpr EventMask kRightMouseDragged = eventMaskFor(EventType::rightMouseDragged);
constexpr EventMask kKeyDown = eventMaskFor(EventType::keyDown);
constexpr EventMask kKeyUp = eventMaskFor(EventType::keyUp);
constexpr EventMask kFlagsChanged = eventMaskFor(EventType::flagsChanged);
constexpr EventMask kScrollWheel = eventMaskFor(EventType::scrollWheel);
constexpr EventMask kOtherMouseDown = eventMaskFor(EventType::otherMouseDown);
constexpr EventMask kOtherMouseUp = eventMaskFor(EventType::otherMouseUp);
constexpr EventMask kOtherMouseDragged = eventMaskFor(EventType::otherMouseDragged);
constexpr EventMask kAny = ~EventMask{0};
}  // namespace EventMasks

using ModifierFlags = std::uint64_t;
namespace Modifier {
constexpr ModifierFlags kCapsLock = 1 << 16;
constexpr ModifierFlags kShift = 1 << 17;
constexpr ModifierFlags kControl = 1 << 18;
constexpr ModifierFlags kOption = 1 << 19;
constexpr ModifierFlags kCommand = 1 << 20;
constexpr ModifierFlags kNumericPad = 1 << 21;
constexpr ModifierFlags kHelp = 1 << 22;
constexpr ModifierFlags kFunction = 1 << 23;
constexpr ModifierFlags kDeviceIndependentMask = 0xffff0000ULL;
// Shift, Control, Option and Command: the modifiers that change what a shortcut means.
constexpr ModifierFlags kShortcutMask = 0x1e0000;
}  // namespace Modifier

// Virtual key codes of the ANSI layout.
namespace KeyCode {
constexpr std::uint16_t kA = 0, kS = 1, kD = 2, kF = 3, kH = 4, kG = 5, kZ = 6, kX = 7, kC = 8,
                        kV = 9, kB = 11, kQ = 12, kW = 13, kE = 14, kR = 15, kY = 16, kT = 17,
                        k1 = 18, k2 = 19, k3 = 20, k4 = 21, k6 = 22, k5 = 23, kEqual = 24, k9 = 25,
                        k7 = 26, kMinus = 27, k8 = 28, k0 = 29, kRightBracket = 30, kO = 31,
                        kU = 32, kLeftBracket = 33, kI = 34, kP = 35, kL = 37, kJ = 38, kQuote = 39,
                        kK = 40, kSemicolon = 41, kBackslash = 42, kComma = 43, kSlash = 44,
                        kN = 45, kM = 46, kPeriod = 47, kGrave = 50;
constexpr std::uint16_t kReturn = 36, kTab = 48, kSpace = 49, kDelete = 51, kEscape = 53,
                        kCommand = 55, kShift = 56, kCapsLock = 57, kOption = 58, kControl = 59,
                        kRightCommand = 54, kRightShift = 60, kRightOption = 61, kRightControl = 62,
                        kFunction = 63, kKeypadEnter = 76, kHome = 115, kPageUp = 116,
                        kForwardDelete = 117, kEnd = 119, kPageDown = 121, kLeftArrow = 123,
                        kRightArrow = 124, kDownArrow = 125, kUpArrow = 126;
// The character a key types without modifiers on the ANSI layout; nullopt for non-character keys.
std::optional<std::string> charactersFor(std::uint16_t keyCode, bool shift = false);
// The key code that types `character` (letters, digits, punctuation, space, return, tab).
std::optional<std::uint16_t> keyCodeFor(char character);
}  // namespace KeyCode

// Phases of a trackpad gesture (`Event::phase`) and of the coasting that follows a flick
// (`Event::momentumPhase`); a mouse wheel sends neither.
using EventPhase = std::uint32_t;
namespace Phase {
constexpr EventPhase kNone = 0, kBegan = 1, kStationary = 2, kChanged = 4, kEnded = 8,
                     kCancelled = 16, kMayBegin = 32;
}

class Window;

struct Event {
  EventType type = EventType::mouseMoved;
  // In the window's content coordinates (bottom-left origin); screen coordinates without a window.
  Point locationInWindow;
  int windowNumber = 0;  // 0: no window of this application
  ModifierFlags modifierFlags = 0;
  std::uint16_t keyCode = 0;
  std::optional<std::string> characters;
  std::optional<std::string> charactersIgnoringModifiers;
  bool isARepeat = false;
  int clickCount = 0;
  double timestamp = 0;
  double scrollingDeltaY = 0;  // positive: the content moves down (towards its start)
  double scrollingDeltaX = 0;
  EventPhase phase = Phase::kNone;
  EventPhase momentumPhase = Phase::kNone;

  bool isMouseDown() const {
    return type == EventType::leftMouseDown || type == EventType::rightMouseDown ||
           type == EventType::otherMouseDown;
  }
  bool operator==(const Event&) const = default;

  static Event keyDown(std::uint16_t keyCode, ModifierFlags flags = 0,
                       std::optional<std::string> characters = std::nullopt);
  // The release of a key: the same key code, flags and characters as its press.
  static Event keyUp(std::uint16_t keyCode, ModifierFlags flags = 0,
                     std::optional<std::string> characters = std::nullopt);
  static Event mouse(EventType type, Point locationInWindow, int windowNumber = 0,
                     ModifierFlags flags = 0);
};

}  // namespace ondrel::platform
