/*
 * Converts four settings enumerations to and from the text kept in user defaults, and gives them
 * localized labels for display. Each reverse lookup runs through one template that compares the
 * text with rawValue() of every listed enumerator, so the two directions cannot drift apart.
 * Nothing here reads or writes the store. Unknown text comes back as an empty optional, which
 * leaves the choice of a default to the caller.
 */
#include "preferences/AppSettings.h"

#include "platform/Localization.h"

namespace ondrel {
namespace {

// Linear search by exact, case-sensitive comparison. An enumerator missing from `all` could still
// be written through rawValue() but would not be read back.
template <typename E, std::size_t N>
std::optional<E> fromRaw(const std::array<E, N>& all, std::string_view text) {
  for (E value : all) {
    if (rawValue(value) == text) return value;
  }
  return std::nullopt;
}

}  // namespace

std::string_view rawValue(AssistantSendShortcut value) {
  // These strings are stored, so renaming one makes values already saved under the old spelling
  // unreadable.
  return value == AssistantSendShortcut::commandReturn ? "commandReturn" : "returnKey";
}
std::optional<AssistantSendShortcut> assistantSendShortcutFromRawValue(std::string_view text) {
  return fromRaw(kAllAssistantSendShortcuts, text);
}
std::string keySymbol(AssistantSendShortcut value) {
  return platform::localized(value == AssistantSendShortcut::commandReturn ? "⌘↩" : "↩");
}

std::string_view rawValue(MenuBarIconClickAction value) {
  switch (value) {
    case MenuBarIconClickAction::showMenu:
      return "showMenu";
    case MenuBarIconClickAction::openQuickOpen:
      return "openQuickOpen";
    case MenuBarIconClickAction::openAssistant:
      return "openAssistant";
  }
  // Reached only by a value outside the enumerators; it then counts as showMenu.
  return "showMenu";
}
std::optional<MenuBarIconClickAction> menuBarIconClickActionFromRawValue(std::string_view text) {
  return fromRaw(kAllMenuBarIconClickActions, text);
}
std::string title(MenuBarIconClickAction value) {
  switch (value) {
    case MenuBarIconClickAction::showMenu:
      return platform::localized("Show Menu");
    case MenuBarIconClickAction::openQuickOpen:
      return platform::localized("Quick Open");
    case MenuBarIconClickAction::openAssistant:
      return platform::localized("Open Assistant");
  }
  return {};
}

std::string_view rawValue(ExternalWebSearchProvider value) {
  switch (value) {
    case ExternalWebSearchProvider::none:
      return "none";
    case ExternalWebSearchProvider::brave:
      return "brave";
    case ExternalWebSearchProvider::jina:
      return "jina";
  }
  return "none";
}
std::optional<ExternalWebSearchProvider> externalWebSearchProviderFromRawValue(
    std::string_view text) {
  return fromRaw(kAllExternalWebSearchProviders, text);
}
std::string title(ExternalWebSearchProvider value) {
  switch (value) {
    case ExternalWebSearchProvider::none:
      return platform::localized("None");
    case ExternalWebSearchProvider::brave:
      return platform::localized("Brave Search");
    case ExternalWebSearchProvider::jina:
      return platform::localized("Jina Search");
  }
  return {};
}

std::string_view rawValue(ExternalWebFetchProvider value) {
  // The stored word differs from the enumerator: "none" reads back as builtIn, while the text
  // "builtIn" matches nothing.
  return value == ExternalWebFetchProvider::builtIn ? "none" : "jina";
}
std::optional<ExternalWebFetchProvider> externalWebFetchProviderFromRawValue(
    std::string_view text) {
  return fromRaw(kAllExternalWebFetchProviders, text);
}
std::string title(ExternalWebFetchProvider value) {
  return platform::localized(value == ExternalWebFetchProvider::builtIn ? "Built-in"
                                                                        : "Jina Reader");
}

}  // namespace ondrel
