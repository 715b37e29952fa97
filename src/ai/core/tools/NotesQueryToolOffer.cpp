/*
 * Turns a provider's capability and a turn's request into one yes or no: any single condition can
 * veto the tool, and reaching the end means offering it.
 */
#include "ai/core/tools/NotesQueryToolOffer.h"

namespace ondrel {

bool offersNotesQueryTool(const AIStreamRequest& request,
                          const NotesQueryToolCapability& capability) {
  if (!capability.hasNotesQuery || !capability.modelCallsTools) return false;
  if (!request.allowsLocalNotesQuery || request.webSearchMode == AIWebSearchMode::on) return false;
  return !(capability.nativePageFetchExcludesNotesTool &&
           request.webFetchMode == AIWebFetchMode::providerNative);
}

}  // namespace ondrel
