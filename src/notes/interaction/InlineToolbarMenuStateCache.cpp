/*
 * Moves the cache through one read: beginRefresh, then completeRefresh or abandonRefresh with the
 * same identity.
 */
#include "notes/interaction/InlineToolbarMenuStateCache.h"

namespace ondrel {

std::optional<NotesFormatCommandSet> InlineToolbarMenuStateCache::cachedCommands(
    const Identity& identity) const {
  if (const auto* pending = std::get_if<Pending>(&state)) {
    if (pending->identity == identity) return pending->commands;
  } else if (const auto* loaded = std::get_if<Loaded>(&state)) {
    if (loaded->identity == identity) return loaded->commands;
  }
  return std::nullopt;
}

bool InlineToolbarMenuStateCache::needsRefresh(const Identity& identity) const {
  const auto* pending = std::get_if<Pending>(&state);
  return !(pending && pending->identity == identity);
}

void InlineToolbarMenuStateCache::beginRefresh(const Identity& identity) {
  // The new value is built before the assignment, so cachedCommands still reads the old state;
  // commands of another selection are dropped here.
  state = Pending{identity, cachedCommands(identity)};
}

void InlineToolbarMenuStateCache::completeRefresh(const Identity& identity,
                                                  NotesFormatCommandSet commands) {
  // The current state is not compared, so the caller decides whether this read still counts.
  state = Loaded{identity, std::move(commands)};
}

void InlineToolbarMenuStateCache::abandonRefresh(const Identity& identity) {
  const auto* pending = std::get_if<Pending>(&state);
  if (!pending || pending->identity != identity) return;
  // The commands are copied into the new value before the assignment destroys what `pending`
  // points to.
  if (pending->commands)
    state = Loaded{identity, *pending->commands};
  else
    state = Empty{};
}

}  // namespace ondrel
