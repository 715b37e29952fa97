#pragma once
// When a provider offers the `query_notes` tool to the model on a turn. Every provider asks here,
// stating what it brings as a NotesQueryToolCapability; the request's own part of the rule (the
// user allows the tool, web search is not forced on) is the same for all of them.
#include "ai/core/AIStreamRequest.h"

namespace ondrel {

struct NotesQueryToolCapability {
  // The provider holds a notes query service to answer the tool's calls.
  bool hasNotesQuery = false;
  // The model the turn goes to can call function tools.
  bool modelCallsTools = true;
  // The provider runs its own tool loop, which a page fetch done by the provider itself would
  // bypass: such a turn goes out without the notes tool. Responses providers send the notes tool
  // beside their native page fetch and leave this false.
  bool nativePageFetchExcludesNotesTool = false;
};

// True when the capability admits the tool, the request allows the local notes query and its
// web search mode is not `on`.
bool offersNotesQueryTool(const AIStreamRequest& request,
                          const NotesQueryToolCapability& capability);

}  // namespace ondrel
