/*
 * Compares key events field by field; the characters go through textEqual, so the operator cannot
 * simply be defaulted to a comparison of bytes.
 */
#include "notes/interaction/KeyInputEvent.h"

#include "notes/interaction/TextEquality.h"

namespace ondrel {

bool KeyInputEvent::operator==(const KeyInputEvent& other) const {
  return textEqual(characters, other.characters) && keyCode == other.keyCode &&
         modifierFlags == other.modifierFlags &&
         targetProcessIdentifier == other.targetProcessIdentifier &&
         keyboardFocusProcessIdentifier == other.keyboardFocusProcessIdentifier;
}

}  // namespace ondrel
