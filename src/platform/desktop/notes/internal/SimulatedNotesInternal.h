#pragma once
// What the files of SimulatedNotes share beyond its header: the layout of the main window, which
// the Accessibility tree reports and the editor's frame follows. Only this folder includes it.

namespace ondrel::platform::notes {

// The folder list's and the note list's widths and the toolbar's height in the main window.
inline constexpr double kFolderListWidth = 180;
inline constexpr double kNoteListWidth = 260;
inline constexpr double kToolbarHeight = 52;
// The room between the toolbar, the banner and the editor's text while the banner shows.
inline constexpr double kBannerGap = 8;

}  // namespace ondrel::platform::notes
