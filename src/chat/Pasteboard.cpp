/*
 * Keeps typed bytes per item in the order they were set, and property lists in a separate map on
 * the pasteboard. Lookups return copies, or nothing for an unknown type. The two stores stay
 * apart: types() names both, but data() looks in the first item alone, so a property-list type has
 * to be read through propertyList().
 */
#include "chat/Pasteboard.h"

#include <algorithm>

#include "chat/UniformType.h"

namespace ondrel {

void PasteboardItem::setData(std::string type, PasteboardBytes bytes) {
  auto found = std::find_if(entries_.begin(), entries_.end(),
                            [&](const auto& entry) { return entry.first == type; });
  // Setting a type again replaces its bytes and keeps its place in the order.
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

void Pasteboard::setPropertyList(std::string type, PropertyList value) {
  propertyLists_.insert_or_assign(std::move(type), std::move(value));
}

std::optional<PropertyList> Pasteboard::propertyList(std::string_view type) const {
  auto found = propertyLists_.find(type);
  if (found == propertyLists_.end()) return std::nullopt;
  return found->second;
}

std::optional<PasteboardBytes> Pasteboard::data(std::string_view type) const {
  if (items.empty()) return std::nullopt;
  return items.front().data(type);
}

std::vector<std::string> Pasteboard::types() const {
  std::vector<std::string> result;
  if (!items.empty()) result = items.front().types();
  // Map entries come in key order, and a type present in both stores is listed twice.
  for (const auto& entry : propertyLists_) result.push_back(entry.first);
  return result;
}

std::vector<std::string> Pasteboard::readURLs() const {
  std::vector<std::string> result;
  for (const auto& item : items) {
    auto bytes = item.data(UniformType::kFileURL);
    // A file URL wins over a web URL; an item with neither adds nothing, so positions here need
    // not match those in items.
    if (!bytes) bytes = item.data(UniformType::kURL);
    if (bytes) result.emplace_back(bytes->begin(), bytes->end());
  }
  return result;
}

}  // namespace ondrel
