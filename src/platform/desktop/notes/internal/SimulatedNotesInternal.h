#pragma once
// What the files of SimulatedNotes share beyond its header: the layout of the main window, which
// the Accessibility tree reports and the editor's frame follows. Only this folder includes it.

namespace ondrel::platform::notes {

// The note list's width and the toolbar's height in the main window.
inline constexpr double kNoteListWidth = 260;
inline constexpr double kToolbarHeight = 52;

}  // namespace ondrel::platform::notes
