/*
 * Checks the offer rule with one table whose rows pair a provider's capability and a request's
 * settings with the expected answer; a single loop builds a fresh request for each row.
 */
#include "ai/core/tools/NotesQueryToolOffer.h"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

using Search = AIWebSearchMode;
using Fetch = AIWebFetchMode;

TEST(NotesQueryToolOfferTest, TheToolIsOfferedOnlyWhereProviderAndRequestBothAdmitIt) {
  struct Case {
    const char* name;
    // Filled by position: notes service, tool calls, page fetch exclusion. All three are bool, so
    // reordering the struct's fields would still compile but change what the rows mean; {true,
    // true, false} is a provider that keeps the tool beside its own page fetch.
    NotesQueryToolCapability capability;
    bool allows;
    Search search;
    Fetch fetch;
    bool offered;
  } cases[] = {
      {"tool-loop provider, plain turn", {true, true, true}, true, Search::off, Fetch::off, true},
      {"web search auto keeps it", {true, true, true}, true, Search::autoMode, Fetch::off, true},
      {"web search on", {true, true, true}, true, Search::on, Fetch::off, false},
      {"user turned it off", {true, true, true}, false, Search::off, Fetch::off, false},
      {"no notes query service", {false, true, true}, true, Search::off, Fetch::off, false},
      {"model without tool calls", {true, false, true}, true, Search::off, Fetch::off, false},
      {"tool-loop provider, native page fetch",
       {true, true, true},
       true,
       Search::off,
       Fetch::providerNative,
       false},
      {"Responses provider, native page fetch",
       {true, true, false},
       true,
       Search::off,
       Fetch::providerNative,
       true},
      {"Responses provider, native page fetch, web search on",
       {true, true, false},
       true,
       Search::on,
       Fetch::providerNative,
       false},
  };
  for (const auto& c : cases) {
    AIStreamRequest request;
    request.allowsLocalNotesQuery = c.allows;
    request.webSearchMode = c.search;
    request.webFetchMode = c.fetch;
    // The row's name is streamed so that a failure says which row broke.
    EXPECT_EQ(offersNotesQueryTool(request, c.capability), c.offered) << c.name;
  }
}

}  // namespace
}  // namespace ondrel
