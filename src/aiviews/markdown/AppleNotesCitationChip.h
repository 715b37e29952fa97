#pragma once
// Note citations in rendered answers: the link renderer of "ondrel-note-citation" links draws a
// cited note as a capsule chip (note icon and title) that opens the note in Apple Notes through
// the environment's open-URL action; the renderer of "applenotes" links draws their label only,
// so such a link never opens. Also the two texts that describe a note: its folder-and-date line
// and its tooltip. Main executor only.
#include <functional>
#include <string>

#include "aiviews/markdown/AppleNotesMarkdownCitation.h"
#include "notes/NoteSource.h"
#include "ui/Node.h"
#include "ui/markdown/MarkdownView.h"

namespace ondrel {

ui::markdown::LinkRenderer AppleNotesCitationRenderer(
    AppleNotesMarkdownCitation::CitationSources citations);
ui::markdown::LinkRenderer BlockedAppleNotesLinkRenderer();
ui::Node AppleNotesCitationChip(NoteSource source);
// The chip as plain nodes with its highlight given; a click opens the note through the workspace.
ui::Node AppleNotesCitationChipNode(const NoteSource& source, bool dark, bool highlighted,
                                    std::function<void(bool)> onHover);

// The folder and the modification date ("Mar 5, 2025"), joined by " · "; empty without either.
std::string noteSourceSubtitle(const NoteSource& source);
// The title, and on a second line the subtitle when there is one.
std::string noteSourceHelpText(const NoteSource& source);

}  // namespace ondrel
