#pragma once
// Opening notes and folders in Notes: a note through a URL of Notes' own scheme, handed to the
// workspace; a folder, which has no URL, through a script that walks its path inside Notes.
#include <optional>
#include <string>
#include <string_view>

#include "notes/QuickOpenFolder.h"
#include "notes/QuickOpenNote.h"

namespace ondrel {

// "applenotes:note/<identifier>?ownerIdentifier=<owner>" with an owner, else
// "applenotes://showNote?identifier=<identifier>".
std::optional<std::string> noteURL(std::string_view identifier,
                                   const std::optional<std::string>& ownerIdentifier);
// The show form for the note's store UUID; nothing without a usable one.
std::optional<std::string> showNoteURL(const QuickOpenNote& note);
// The script that shows the folder: the first path component names the account, every further
// one a folder inside the previous. A folder whose account name is empty is found by its folder
// path from the top of the library. Nothing for a path of fewer than two components.
std::optional<std::string> folderScript(const QuickOpenFolder& folder);

}  // namespace ondrel
