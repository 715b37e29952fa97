#pragma once
// Marks a literal as a system symbol name where it does not go straight into `SystemImage` (a
// table entry, a field, a helper's argument). The screen's drawing table is checked against every
// name written as `SystemImage("…")`, `ui::symbol("…")`, or assigned to a `systemImage` or
// `imageSymbolName` field, so a marked name without a drawing fails that check. It changes
// nothing at run time.

namespace ondrel::ui {

constexpr const char* symbol(const char* name) { return name; }

}  // namespace ondrel::ui
