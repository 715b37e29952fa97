#pragma once
// The standard Edit menu of an application's menu bar: Undo, Redo, Cut, Copy, Paste and Select
// All with their key equivalents, each sending its editing command to the key window's first
// responder and enabled only while that responder can perform it (so that a key equivalent
// nobody can act on goes on to the window). Main executor only.
#include <memory>

#include "platform/desktop/Menu.h"

namespace ondrel::platform {

std::shared_ptr<Menu> makeEditMenu();

}  // namespace ondrel::platform
