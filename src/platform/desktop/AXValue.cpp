/*
 * Implements the values that accessibility calls pass around: tagged geometry values, element
 * handles, and a variant-backed object that can nest arrays, dictionaries and attributed strings.
 * Factories fix the kind of a value, and accessors answer only for that kind, with nullopt or a
 * null pointer otherwise. Element handles get their nodes from the shared AccessibilityServer, and
 * their equality and hash follow the node's identity. The last functions convert between the two
 * screen coordinate systems and cut UTF-8 text by UTF-16 ranges.
 */
#include "platform/desktop/AXValue.h"

#include <variant>

#include "platform/desktop/AXNode.h"

namespace ondrel::platform {

AXValue AXValue::point(Point p) {
  AXValue v;
  v.type_ = AXValueType::cgPoint;
  // Points, sizes and rects share rect_, so type_ alone tells which part of it has meaning.
  v.rect_.origin = p;
  return v;
}
AXValue AXValue::size(Size s) {
  AXValue v;
  v.type_ = AXValueType::cgSize;
  v.rect_.size = s;
  return v;
}
AXValue AXValue::rect(Rect r) {
  AXValue v;
  v.type_ = AXValueType::cgRect;
  v.rect_ = r;
  return v;
}
AXValue AXValue::range(AXRange r) {
  AXValue v;
  v.type_ = AXValueType::cfRange;
  v.range_ = r;
  return v;
}
AXValue AXValue::error(AXError e) {
  AXValue v;
  v.type_ = AXValueType::axError;
  v.error_ = e;
  return v;
}
std::optional<Point> AXValue::pointValue() const {
  if (type_ != AXValueType::cgPoint) return std::nullopt;
  return rect_.origin;
}
std::optional<Size> AXValue::sizeValue() const {
  if (type_ != AXValueType::cgSize) return std::nullopt;
  return rect_.size;
}
std::optional<Rect> AXValue::rectValue() const {
  // The tag must match exactly: a point or a size is not readable as a rect, though it lives in
  // the same field.
  if (type_ != AXValueType::cgRect) return std::nullopt;
  return rect_;
}
std::optional<AXRange> AXValue::rangeValue() const {
  if (type_ != AXValueType::cfRange) return std::nullopt;
  return range_;
}
std::optional<AXError> AXValue::errorValue() const {
  if (type_ != AXValueType::axError) return std::nullopt;
  return error_;
}

AXUIElement AXUIElement::systemWide() {
  return AXUIElement(AccessibilityServer::shared().systemWideNode(), 0);
}

AXUIElement AXUIElement::application(int pid) {
  // Without a registered application the handle has no node and carries just the pid. It is not
  // looked up again here, so it stays nodeless if the application registers later.
  if (auto node = AccessibilityServer::shared().applicationNode(pid)) return node->element();
  return AXUIElement(nullptr, pid);
}

bool AXUIElement::isSystemWide() const {
  // The first test keeps a nodeless handle from counting as system-wide.
  return node_ && node_ == AccessibilityServer::shared().systemWideNode();
}

bool AXUIElement::operator==(const AXUIElement& other) const {
  // The pid decides only when neither side has a node. A nodeless handle for pid 42 therefore
  // differs from one that holds the node of that same process.
  if (node_ || other.node_) return node_ == other.node_;
  return pid_ == other.pid_;
}

struct AXObject::Storage {
  // The order is fixed: kind() casts the index straight to Kind, and the factories and accessors
  // name alternatives by number. A new alternative or a reordering must change all of them
  // together.
  std::variant<std::monostate, std::string, double, bool, AXUIElement, AXValue,
               std::vector<AXObject>, std::vector<Entry>, AXAttributedString>
      value;
};

AXObject AXObject::string(std::string text) {
  AXObject o;
  o.storage_ = std::make_shared<Storage>(
      Storage{decltype(Storage::value)(std::in_place_index<1>, std::move(text))});
  return o;
}
AXObject AXObject::number(double value) {
  AXObject o;
  o.storage_ =
      std::make_shared<Storage>(Storage{decltype(Storage::value)(std::in_place_index<2>, value)});
  return o;
}
AXObject AXObject::boolean(bool value) {
  AXObject o;
  o.storage_ =
      std::make_shared<Storage>(Storage{decltype(Storage::value)(std::in_place_index<3>, value)});
  return o;
}
AXObject AXObject::element(AXUIElement element) {
  AXObject o;
  o.storage_ = std::make_shared<Storage>(
      Storage{decltype(Storage::value)(std::in_place_index<4>, std::move(element))});
  return o;
}
AXObject AXObject::value(AXValue value) {
  AXObject o;
  o.storage_ =
      std::make_shared<Storage>(Storage{decltype(Storage::value)(std::in_place_index<5>, value)});
  return o;
}
AXObject AXObject::array(std::vector<AXObject> items) {
  AXObject o;
  o.storage_ = std::make_shared<Storage>(
      Storage{decltype(Storage::value)(std::in_place_index<6>, std::move(items))});
  return o;
}
// An empty list gives an empty array object, which is distinct from null.
AXObject AXObject::elements(const std::vector<AXUIElement>& elements) {
  std::vector<AXObject> items;
  items.reserve(elements.size());
  for (const auto& element : elements) items.push_back(AXObject::element(element));
  return array(std::move(items));
}
AXObject AXObject::dictionary(std::vector<Entry> entries) {
  AXObject o;
  o.storage_ = std::make_shared<Storage>(
      Storage{decltype(Storage::value)(std::in_place_index<7>, std::move(entries))});
  return o;
}
AXObject AXObject::attributedString(AXAttributedString string) {
  AXObject o;
  o.storage_ = std::make_shared<Storage>(
      Storage{decltype(Storage::value)(std::in_place_index<8>, std::move(string))});
  return o;
}

AXObject::Kind AXObject::kind() const {
  // An object with no storage is the null kind, so every accessor has to test storage_ before
  // reading the variant.
  return storage_ ? static_cast<Kind>(storage_->value.index()) : Kind::null;
}
const std::string* AXObject::asString() const {
  // The pointer leads into storage_, so it must not outlive the last object that holds this
  // storage. The other accessors that return pointers work the same way.
  return storage_ ? std::get_if<1>(&storage_->value) : nullptr;
}
std::optional<double> AXObject::asNumber() const {
  if (!storage_) return std::nullopt;
  // Nothing is converted between kinds: a boolean gives nullopt here, and so does a string of
  // digits.
  if (auto* n = std::get_if<2>(&storage_->value)) return *n;
  return std::nullopt;
}
std::optional<bool> AXObject::asBoolean() const {
  if (!storage_) return std::nullopt;
  if (auto* b = std::get_if<3>(&storage_->value)) return *b;
  return std::nullopt;
}
const AXUIElement* AXObject::asElement() const {
  return storage_ ? std::get_if<4>(&storage_->value) : nullptr;
}
const AXValue* AXObject::asValue() const {
  return storage_ ? std::get_if<5>(&storage_->value) : nullptr;
}
const std::vector<AXObject>* AXObject::asArray() const {
  return storage_ ? std::get_if<6>(&storage_->value) : nullptr;
}
std::optional<std::vector<AXUIElement>> AXObject::asElementArray() const {
  const auto* items = asArray();
  if (!items) return std::nullopt;
  std::vector<AXUIElement> result;
  for (const auto& item : *items) {
    const auto* element = item.asElement();
    // One item that is not an element fails the whole array, so a caller never gets a shortened
    // list. An empty array succeeds with an empty vector.
    if (!element) return std::nullopt;
    result.push_back(*element);
  }
  return result;
}
const std::vector<AXObject::Entry>* AXObject::asDictionary() const {
  return storage_ ? std::get_if<7>(&storage_->value) : nullptr;
}
const AXObject* AXObject::find(std::string_view key) const {
  const auto* entries = asDictionary();
  if (!entries) return nullptr;
  // A linear search in entry order: with duplicate keys the first wins. A null result means either
  // no such key or not a dictionary.
  for (const auto& [k, v] : *entries) {
    if (k == key) return &v;
  }
  return nullptr;
}
const AXAttributedString* AXObject::asAttributedString() const {
  return storage_ ? std::get_if<8>(&storage_->value) : nullptr;
}
bool AXObject::operator==(const AXObject& other) const {
  // Covers two null objects and spares a deep comparison when the storage is shared. Past the next
  // line both sides have storage, and the variants compare by kind and then by content, through
  // nested items.
  if (storage_ == other.storage_) return true;
  if (!storage_ || !other.storage_) return false;
  return storage_->value == other.storage_->value;
}

const AXObject* AXAttributedString::Run::attribute(std::string_view key) const {
  for (const auto& [k, v] : attributes) {
    if (k == key) return &v;
  }
  return nullptr;
}

bool AXAttributedString::operator==(const AXAttributedString& other) const {
  if (string != other.string || runs.size() != other.runs.size()) return false;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // Runs are compared pairwise in order, so the same text split into different runs is unequal
    // even if it would look alike.
    if (runs[i].range != other.runs[i].range || runs[i].attributes != other.runs[i].attributes)
      return false;
  }
  return true;
}

Rect toAXCoordinates(const Rect& desktopFrame, const Rect& primaryScreenFrame) {
  // Flips the vertical axis about the primary screen's top edge. With that edge at 900, a frame
  // spanning 100 to 300 gets y = 900 - 300 = 600 and keeps its height of 200.
  return {desktopFrame.minX(), primaryScreenFrame.maxY() - desktopFrame.maxY(),
          desktopFrame.width(), desktopFrame.height()};
}

Rect fromAXCoordinates(const Rect& axFrame, const Rect& primaryScreenFrame) {
  // The flip is its own inverse: the frame at 600 with height 200 ends at 800, and 900 - 800 gives
  // back 100.
  return toAXCoordinates(axFrame, primaryScreenFrame);
}

namespace {
// The byte offset where UTF-16 offset `units` falls (the text's end when beyond it).
std::size_t byteOffset(std::string_view text, std::int64_t units) {
  std::size_t i = 0;
  std::int64_t counted = 0;
  while (i < text.size() && counted < units) {
    std::size_t n = utf8SequenceLength(static_cast<unsigned char>(text[i]));
    // A four-byte sequence is a surrogate pair in UTF-16, hence two units. An offset between the
    // two halves lands after the character, because the loop moves by whole sequences.
    counted += n == 4 ? 2 : 1;
    i += n;
  }
  // A sequence cut off by the end of the text can carry i past it.
  return std::min(i, text.size());
}
}  // namespace

std::optional<std::string> utf16Substring(std::string_view utf8, AXRange range) {
  // A location equal to the length is allowed and gives an empty string; a range that runs past
  // the end is clipped.
  if (range.location < 0 || range.length < 0 || range.location > utf16Length(utf8))
    return std::nullopt;
  std::size_t start = byteOffset(utf8, range.location);
  // For an "a", a four-byte character and a "b", location 1 and length 2 give bytes 1 to 5, the
  // whole character. Length 1 gives the same bytes, since the end is moved past the pair.
  std::size_t end = byteOffset(utf8, range.location + range.length);
  return std::string(utf8.substr(start, end - start));
}

}  // namespace ondrel::platform

std::size_t std::hash<ondrel::platform::AXUIElement>::operator()(
    const ondrel::platform::AXUIElement& element) const noexcept {
  // Must follow operator==: by node when there is one, else by pid, so that equal handles hash
  // alike.
  if (element.node()) return std::hash<const void*>()(element.node().get());
  return std::hash<int>()(element.processIdentifier());
}
