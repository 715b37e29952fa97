/*
 * Keeps everything a pasteboard holds in one PasteboardContents value guarded by one mutex.
 * Writers change that value in place, and clearing swaps in an empty one that carries the next
 * change count. Readers get copies made under the lock; those that hand out contents, items, bytes
 * or strings also stamp the current count into readChangeCount_, which hasBeenRead compares later.
 * The mutex is not recursive, so code holding it works on contents_ directly and must not call
 * another locking method.
 */
#include "platform/desktop/Pasteboard.h"

#include "platform/desktop/UniformType.h"

namespace ondrel::platform {

void PasteboardContents::setPropertyList(std::string type, PropertyList value) {
  propertyLists_.insert_or_assign(std::move(type), std::move(value));
}

std::optional<PropertyList> PasteboardContents::propertyList(std::string_view type) const {
  auto found = propertyLists_.find(type);
  if (found == propertyLists_.end()) return std::nullopt;
  return found->second;
}

std::optional<PasteboardBytes> PasteboardContents::data(std::string_view type) const {
  if (items.empty()) return std::nullopt;
  return items.front().data(type);
}

std::vector<std::string> PasteboardContents::types() const {
  std::vector<std::string> result;
  if (!items.empty()) result = items.front().types();
  for (const auto& entry : propertyLists_) result.push_back(entry.first);
  return result;
}

std::vector<std::string> PasteboardContents::readURLs() const {
  std::vector<std::string> result;
  for (const auto& item : items) {
    // The file URL wins when an item holds both kinds, so such an item gives one entry. An item
    // with neither gives none, so positions in the result need not match positions in items.
    auto text = item.string(UniformType::kFileURL);
    if (!text) text = item.string(UniformType::kURL);
    if (text) result.push_back(std::move(*text));
  }
  return result;
}

std::optional<std::pair<std::string, PasteboardBytes>> PasteboardContents::image() const {
  if (items.empty()) return std::nullopt;
  auto type = items.front().availableType(UniformType::kImage);
  if (!type) return std::nullopt;
  // The inner dereference relies on availableType having returned a type held by this same item,
  // so data finds its bytes.
  return std::pair{*type, *items.front().data(*type)};
}

Pasteboard& Pasteboard::general() {
  static Pasteboard instance("Apple CFPasteboard general");
  return instance;
}

Pasteboard::Pasteboard(std::string name) : name_(std::move(name)) {}

int Pasteboard::clearContents() {
  std::lock_guard lock(mutex_);
  if (refusesWrites_) return contents_.changeCount;
  // The count is saved first because assigning a fresh PasteboardContents sets it to 0: from 4,
  // the contents are emptied and 5 is put back.
  const int count = contents_.changeCount + 1;
  contents_ = PasteboardContents();
  contents_.changeCount = count;
  return count;
}

void Pasteboard::reset() {
  // Refusal must be lifted first, or clearContents would return early and leave the old contents
  // in place.
  setRefusesWrites(false);
  clearContents();
}

bool Pasteboard::writeObjects(std::vector<PasteboardItem> items) {
  if (items.empty()) return false;
  std::lock_guard lock(mutex_);
  if (refusesWrites_) return false;
  for (auto& item : items) contents_.items.push_back(std::move(item));
  return true;
}

void Pasteboard::setRefusesWrites(bool refuses) {
  std::lock_guard lock(mutex_);
  refusesWrites_ = refuses;
}

bool Pasteboard::setData(PasteboardBytes bytes, std::string_view type) {
  std::lock_guard lock(mutex_);
  if (refusesWrites_) return false;
  if (contents_.items.empty()) contents_.items.emplace_back();
  contents_.items.front().setData(std::string(type), std::move(bytes));
  return true;
}

bool Pasteboard::setString(std::string_view text, std::string_view type) {
  return setData(PasteboardBytes(text.begin(), text.end()), type);
}

void Pasteboard::setPropertyList(PropertyList value, std::string_view type) {
  std::lock_guard lock(mutex_);
  contents_.setPropertyList(std::string(type), std::move(value));
}

int Pasteboard::changeCount() const {
  std::lock_guard lock(mutex_);
  return contents_.changeCount;
}

bool Pasteboard::hasBeenRead(int changeCount) const {
  std::lock_guard lock(mutex_);
  // Just the latest count read is remembered, starting at -1, so a fresh pasteboard at count 0
  // answers false until it is read. Once count 5 has been read, asking about 4 answers false.
  return readChangeCount_ == changeCount;
}

PasteboardContents Pasteboard::contents() const {
  std::lock_guard lock(mutex_);
  readChangeCount_ = contents_.changeCount;
  return contents_;
}

std::vector<PasteboardItem> Pasteboard::pasteboardItems() const {
  std::lock_guard lock(mutex_);
  readChangeCount_ = contents_.changeCount;
  return contents_.items;
}

std::vector<std::string> Pasteboard::types() const {
  std::lock_guard lock(mutex_);
  return contents_.types();
}

std::optional<PasteboardBytes> Pasteboard::data(std::string_view type) const {
  std::lock_guard lock(mutex_);
  readChangeCount_ = contents_.changeCount;
  return contents_.data(type);
}

std::optional<std::string> Pasteboard::string(std::string_view type) const {
  std::lock_guard lock(mutex_);
  readChangeCount_ = contents_.changeCount;
  return contents_.string(type);
}

std::optional<PropertyList> Pasteboard::propertyList(std::string_view type) const {
  std::lock_guard lock(mutex_);
  return contents_.propertyList(type);
}

std::optional<std::string> Pasteboard::availableType(const std::vector<std::string>& types) const {
  std::lock_guard lock(mutex_);
  const auto held = contents_.types();
  // The caller's order decides, not the order in which types were written.
  for (const auto& type : types) {
    for (const auto& candidate : held)
      if (candidate == type) return type;
  }
  return std::nullopt;
}

}  // namespace ondrel::platform
