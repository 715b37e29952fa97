/*
 * Builds keyboard and mouse events, translating between key codes and characters through one fixed
 * table. Key events take their characters from the caller or from that table, and a key-up is made
 * from a key-down so that the two agree.
 */
#include "platform/desktop/Event.h"

#include <array>
#include <cctype>

namespace ondrel::platform {
namespace {

struct KeyCharacter {
  std::uint16_t code;
  char plain;
  char shifted;
};

// The size must equal the number of entries: spare elements would be zero-filled, and
// `keyCodeFor('\0')` would then return 0, the code of 'a'.
constexpr std::array<KeyCharacter, 50> kKeyCharacters{{
    {0, 'a', 'A'},   {1, 's', 'S'},  {2, 'd', 'D'},   {3, 'f', 'F'},    {4, 'h', 'H'},
    {5, 'g', 'G'},   {6, 'z', 'Z'},  {7, 'x', 'X'},   {8, 'c', 'C'},    {9, 'v', 'V'},
    {11, 'b', 'B'},  {12, 'q', 'Q'}, {13, 'w', 'W'},  {14, 'e', 'E'},   {15, 'r', 'R'},
    {16, 'y', 'Y'},  {17, 't', 'T'}, {18, '1', '!'},  {19, '2', '@'},   {20, '3', '#'},
    {21, '4', '$'},  {22, '6', '^'}, {23, '5', '%'},  {24, '=', '+'},   {25, '9', '('},
    {26, '7', '&'},  {27, '-', '_'}, {28, '8', '*'},  {29, '0', ')'},   {30, ']', '}'},
    {31, 'o', 'O'},  {32, 'u', 'U'}, {33, '[', '{'},  {34, 'i', 'I'},   {35, 'p', 'P'},
    {37, 'l', 'L'},  {38, 'j', 'J'}, {39, '\'', '"'}, {40, 'k', 'K'},   {41, ';', ':'},
    {42, '\\', '|'}, {43, ',', '<'}, {44, '/', '?'},  {45, 'n', 'N'},   {46, 'm', 'M'},
    {47, '.', '>'},  {50, '`', '~'}, {49, ' ', ' '},  {36, '\r', '\r'}, {48, '\t', '\t'},
}};

}  // namespace

// Code 18 gives "1", or "!" with shift. Escape and delete are handled apart from the table and
// ignore shift; an unknown code gives nullopt.
std::optional<std::string> KeyCode::charactersFor(std::uint16_t keyCode, bool shift) {
  for (const auto& key : kKeyCharacters) {
    if (key.code == keyCode) return std::string(1, shift ? key.shifted : key.plain);
  }
  if (keyCode == kEscape) return std::string(1, '\x1b');
  if (keyCode == kDelete) return std::string(1, '\x7f');
  return std::nullopt;
}

// Shift is not reported: 'a' and 'A' both give 0, so a caller that needs the capital must add the
// shift flag itself.
std::optional<std::uint16_t> KeyCode::keyCodeFor(char character) {
  for (const auto& key : kKeyCharacters) {
    if (key.plain == character || key.shifted == character) return key.code;
  }
  // The table lists the return key under '\r' only.
  if (character == '\n') return kReturn;
  return std::nullopt;
}

Event Event::keyDown(std::uint16_t keyCode, ModifierFlags flags,
                     std::optional<std::string> characters) {
  Event event;
  event.type = EventType::keyDown;
  event.keyCode = keyCode;
  event.modifierFlags = flags;
  event.charactersIgnoringModifiers =
      characters ? characters : KeyCode::charactersFor(keyCode, (flags & Modifier::kShift) != 0);
  // With Command or Control held, the unshifted table character is used even when the caller
  // passed characters: code 6 with Command and Shift gives "z" here and "Z" in
  // `charactersIgnoringModifiers`.
  event.characters = (flags & (Modifier::kCommand | Modifier::kControl)) != 0
                         ? KeyCode::charactersFor(keyCode, false)
                         : event.charactersIgnoringModifiers;
  return event;
}

Event Event::keyUp(std::uint16_t keyCode, ModifierFlags flags,
                   std::optional<std::string> characters) {
  Event event = keyDown(keyCode, flags, std::move(characters));
  event.type = EventType::keyUp;
  return event;
}

Event Event::mouse(EventType type, Point locationInWindow, int windowNumber, ModifierFlags flags) {
  Event event;
  event.type = type;
  event.locationInWindow = locationInWindow;
  event.windowNumber = windowNumber;
  event.modifierFlags = flags;
  // Presses count as one click; other types, releases included, carry 0.
  event.clickCount = (type == EventType::leftMouseDown || type == EventType::rightMouseDown ||
                      type == EventType::otherMouseDown)
                         ? 1
                         : 0;
  return event;
}

}  // namespace ondrel::platform
