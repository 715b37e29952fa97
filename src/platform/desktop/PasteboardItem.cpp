/*
 * Stores an item's bytes as a list of type and bytes pairs, searched from the front, so that the
 * order of writing survives as the order of preference. Text goes in and comes out as plain bytes
 * through setData and data, and the base class builds string on whatever data its subclass
 * returns.
 */
#include "platform/desktop/PasteboardItem.h"

#include <algorithm>

#include "platform/desktop/UniformType.h"

namespace ondrel::platform {

std::optional<std::string> PasteboardDataSource::string(std::string_view type) const {
  auto bytes = data(type);
  // A type that is present with no bytes passes this check and gives an empty string, not nullopt.
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

void PasteboardItem::setData(std::string type, PasteboardBytes bytes) {
  auto found = std::find_if(entries_.begin(), entries_.end(),
                            [&](const auto& entry) { return entry.first == type; });
  if (found != entries_.end())
    found->second = std::move(bytes);
  else
    entries_.emplace_back(std::move(type), std::move(bytes));
}

void PasteboardItem::setString(std::string type, std::string_view text) {
  setData(std::move(type), PasteboardBytes(text.begin(), text.end()));
}

std::optional<PasteboardBytes> PasteboardItem::data(std::string_view type) const {
  for (const auto& [key, bytes] : entries_)
    if (key == type) return bytes;
  return std::nullopt;
}

std::vector<std::string> PasteboardItem::types() const {
  std::vector<std::string> result;
  for (const auto& entry : entries_) result.push_back(entry.first);
  return result;
}

std::optional<std::string> PasteboardItem::availableType(std::string_view type) const {
  for (const auto& entry : entries_) {
    // Entry order settles ties: with two conforming types, the one set first is returned.
    if (UniformType::conforms(entry.first, type)) return entry.first;
  }
  return std::nullopt;
}

}  // namespace ondrel::platform
