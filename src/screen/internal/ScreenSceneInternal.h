#pragma once
// What the files of ScreenScene share beyond its header: page coordinates, the element writer
// every step of a capture writes through, the hit regions and the capture itself, the
// Accessibility readers, and the steps one file does for another. Only src/screen includes it.
//
// The writer and the coordinate helpers stay inline here: a capture writes thousands of
// elements many times a second.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Utf8.h"
#include "platform/desktop/AXValue.h"
#include "platform/desktop/WindowServer.h"
#include "screen/ScreenScene.h"

namespace ondrel::ui {
struct NodeData;
class HostingView;
struct ShapeStyle;
}  // namespace ondrel::ui

namespace ondrel::platform {

class AXNode;
class MenuWindow;
class OpenPanelWindow;

namespace notes {
class SimulatedNotes;
}  // namespace notes

namespace screen {

inline Rect primaryFrame() {
  const auto& screens = WindowServer::shared().screens();
  return screens.empty() ? Rect(0, 0, 1440, 900) : screens.front().frame;
}

// A desktop frame (bottom-left origin) in page pixels (top-left origin).
inline Rect toPage(const Rect& desktop) { return toAXCoordinates(desktop, primaryFrame()); }
inline Point toDesktop(Point page) { return {page.x, primaryFrame().maxY() - page.y}; }

inline void appendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) value = 0;
  char buffer[32];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, error == std::errc() ? static_cast<std::size_t>(end - buffer) : 0);
}

// An integer as `appendNumber` writes it: below 100,000 its digits (the shortest form of the
// double is then the decimal one, a tie going to it), written from the integer.
inline void appendNumber(std::string& out, int value) {
  if (value <= -100000 || value >= 100000) return appendNumber(out, static_cast<double>(value));
  char buffer[8];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, static_cast<std::size_t>(end - buffer));
}

// `value` with `decimals` digits after the point, as printf's "%.Nf" writes it (both round the
// double exactly), without the format string being read each time.
inline void appendFixed(std::string& out, double value, int decimals) {
  char buffer[400];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  out.append(buffer, error == std::errc() ? static_cast<std::size_t>(end - buffer) : 0);
}

inline void appendString(std::string& out, std::string_view value) {
  if (isValidUTF8(value)) return appendJSONString(out, value);
  appendJSONString(out, decodeUTF8Lossy(value));
}

// JSON text put into an element as it is (arrays the writer built).
struct RawJSON {
  std::string text;
};

// A string that needs no escaping, written as it is between quotes: the ids of view nodes (the
// window's id and base-36 digits).
struct PlainString {
  std::string_view text;
};

// A rectangle relative to its parent's, as the page places elements: [x,y,width,height] in
// hundredths of a pixel at most, written without a text of its own.
struct RelativeRect {
  const Rect& rect;
  const Rect& parent;
};

// `value` rounded to hundredths, as `appendNumber` writes the rounded double (the shortest
// text that reads back as it): below 100,000 that is the hundredths in decimal without trailing
// zeros, written here from integers; beyond, the general form.
inline void appendHundredths(std::string& out, double value) {
  const double hundredths = std::round(value * 100);
  if (!(std::fabs(hundredths) < 1e7)) return appendNumber(out, hundredths / 100);
  auto n = static_cast<std::int64_t>(hundredths);
  // Written into one buffer and appended once: four of these go into every rectangle.
  char buffer[24];
  char* at = buffer;
  if (std::signbit(hundredths)) *at++ = '-';
  if (n < 0) n = -n;
  at = std::to_chars(at, buffer + sizeof buffer, n / 100).ptr;
  if (const int cents = static_cast<int>(n % 100); cents != 0) {
    *at++ = '.';
    *at++ = static_cast<char>('0' + cents / 10);
    if (cents % 10 != 0) *at++ = static_cast<char>('0' + cents % 10);
  }
  out.append(buffer, static_cast<std::size_t>(at - buffer));
}

inline void appendRect(std::string& out, const Rect& r, const Rect& parent) {
  out += '[';
  appendHundredths(out, r.minX() - parent.minX());
  out += ',';
  appendHundredths(out, r.minY() - parent.minY());
  out += ',';
  appendHundredths(out, r.width());
  out += ',';
  appendHundredths(out, r.height());
  out += ']';
}

// The members of one JSON object being written into `text` from `start` (its "{"):
// `object["key"] = value` appends a member; each key is written once.
class JSONMembers {
 public:
  class Field {
   public:
    Field(JSONMembers& members, std::string_view key) : members_(members), key_(key) {}
    void operator=(std::string_view value) { appendString(members_.key(key_), value); }
    void operator=(const std::string& value) { *this = std::string_view(value); }
    void operator=(const char* value) { *this = std::string_view(value); }
    void operator=(bool value) { members_.key(key_) += value ? "true" : "false"; }
    void operator=(double value) { appendNumber(members_.key(key_), value); }
    void operator=(int value) { appendNumber(members_.key(key_), value); }
    void operator=(std::int64_t value) {
      appendNumber(members_.key(key_), static_cast<double>(value));
    }
    void operator=(std::size_t value) {
      appendNumber(members_.key(key_), static_cast<double>(value));
    }
    void operator=(const RawJSON& value) { members_.key(key_) += value.text; }
    void operator=(const PlainString& value) {
      std::string& text = members_.key(key_);
      text += '"';
      text += value.text;
      text += '"';
    }
    void operator=(const RelativeRect& value) {
      appendRect(members_.key(key_), value.rect, value.parent);
    }

   private:
    JSONMembers& members_;
    std::string_view key_;
  };

  Field operator[](std::string_view key) { return Field(*this, key); }
  // The text after the key, for a value written in place (an array, a nested object).
  std::string& raw(std::string_view key) { return this->key(key); }

 protected:
  JSONMembers(std::string& text, std::size_t start) : text_(&text), start_(start) {}
  void retarget(std::string& text) { text_ = &text; }
  std::string& text() { return *text_; }

 private:
  // The separator, the quoted key and the colon in one append (a scene writes tens of thousands
  // of keys a second; the keys are a few letters).
  std::string& key(std::string_view key) {
    std::string& text = *text_;
    char buffer[32];
    if (key.size() > sizeof buffer - 4) {
      if (text.size() > start_ + 1) text += ',';
      text += '"';
      text += key;
      text += "\":";
      return text;
    }
    std::size_t n = 0;
    if (text.size() > start_ + 1) buffer[n++] = ',';
    buffer[n++] = '"';
    std::memcpy(buffer + n, key.data(), key.size());
    n += key.size();
    buffer[n++] = '"';
    buffer[n++] = ':';
    text.append(buffer, n);
    return text;
  }
  std::string* text_;
  std::size_t start_;
};

// One element's JSON object, written straight into text: a scene has thousands of elements and
// is read many times a second, so no document tree is built.
class ElementWriter : public JSONMembers {
 public:
  ElementWriter() : JSONMembers(text_, 0) {
    text_.reserve(160);
    text_ += '{';
  }
  // A writer that writes nothing: the place of an element taken over from the last capture.
  struct Unwritten {};
  explicit ElementWriter(Unwritten) : JSONMembers(text_, 0) {}
  ElementWriter(ElementWriter&& other) noexcept
      : JSONMembers(std::move(other)), text_(std::move(other.text_)) {
    retarget(text_);
  }
  ElementWriter& operator=(ElementWriter&&) = delete;
  std::string finish() && {
    text_ += '}';
    return std::move(text_);
  }

 private:
  std::string text_;
};

// An object written inside another's text (a text run in its element's "runs"): opened where
// it is made, closed by `close`.
class NestedObject : public JSONMembers {
 public:
  explicit NestedObject(std::string& text) : JSONMembers(text, text.size()) { text += '{'; }
  void close() { text() += '}'; }
};

inline RawJSON rectJSON(const Rect& r, const Rect& parent) {
  RawJSON out;
  appendRect(out.text, r, parent);
  return out;
}

inline bool contains(const Rect& r, Point p) {
  return p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY();
}

struct ScreenScene::HitRegion {
  enum class Kind {
    menuBar,
    statusItem,
    appMenuTitle,
    menu,
    ourWindow,
    appWindow,
    appList,
    appEditor,
    appControl,
    appNoteLinks,
    appSearch,     // Notes' search field
    appChecklist,  // a checklist item's circle in Notes' editor
    appLinkSheet,  // a button of Notes' link sheet (rows: 1 OK, 0 Cancel)
    appFolder,     // a row of Notes' folder list (rows: its folder; none for an account's)
  };
  Kind kind;
  Rect rect;    // page pixels
  int pid = 0;  // statusItem, appMenuTitle: the index
  // appList, appNoteLinks: the note of each row; appChecklist: the item's paragraph; menu: for an
  // application's submenu, the line of the menu it opens from
  std::vector<std::int64_t> rows;
  std::u16string text;            // appEditor: its text
  std::weak_ptr<Window> window;   // ourWindow
  std::weak_ptr<AXNode> control;  // appControl: the element a click presses
  bool titled = false;            // ourWindow, appWindow: has a title bar
  bool closable = false;
};

struct ScreenScene::Capture {
  using Source = ScreenScene::ViewNodeSource;
  // A view node's subtree as the element of its node records it (`Element::subtreeCount`).
  struct Subtree {
    std::uint64_t stamp = 0;
    std::size_t count = 0;
  };
  struct Captured {
    Captured(const std::string& id, ElementWriter&& writer) : id(id), writer(std::move(writer)) {}
    std::string id;
    ElementWriter writer;
    Entry* kept = nullptr;  // taken over from the last capture as it stands there
    // Taken over with the elements of its subtree: the count, from `keptFrom` in the last
    // capture's order.
    std::size_t keptCount = 0, keptFrom = 0;
    Source source;  // what the element was written from
    Subtree subtree;
  };
  std::deque<Captured> elements;
  // The elements this capture shows so far: one a captured element, a subtree's taken over.
  std::size_t shown = 0;
  // Of them, those that show live state (written anew every time).
  std::size_t live = 0;
  std::vector<HitRegion> regions;  // back to front while capturing
  std::unordered_map<std::string, int> nextIndex;
  // The last capture's elements, for elements written from what they were written from then.
  std::unordered_map<std::string, Element>* last = nullptr;
  const std::vector<Entry*>* lastOrder = nullptr;
  std::uint64_t generation = 0;  // this capture's number

  // Takes the last capture's element over as it is when it was written from `source` (which
  // names the node and its window, so the element's id): most stand where they stood, and are
  // found without their id (`id()` makes it).
  template <typename MakeID>
  bool keep(const Source& source, MakeID&& id) {
    Entry* entry = lastWrittenFrom(source, id);
    if (!entry) return false;
    entry->second.claimed = generation;
    // The update reads a kept element's entry alone: it needs no id of its own.
    auto& kept = elements.emplace_back(std::string(), ElementWriter(ElementWriter::Unwritten{}));
    kept.kept = entry;
    kept.source = source;
    ++shown;
    return true;
  }

  // Takes the last capture's element over with every element of its subtree, as `keep` does,
  // when the subtree is stamped as it was then and none of its elements showed live state.
  template <typename MakeID>
  bool keepSubtree(const Source& source, std::uint64_t subtreeStamp, MakeID&& id) {
    Entry* entry = lastWrittenFrom(source, id);
    if (!entry) return false;
    const Element& element = entry->second;
    const std::size_t count = element.subtreeCount, from = element.position;
    if (count == 0 || element.subtreeStamp != subtreeStamp || !lastOrder ||
        from + count > lastOrder->size() || (*lastOrder)[from] != entry)
      return false;
    auto& kept = elements.emplace_back(std::string(), ElementWriter(ElementWriter::Unwritten{}));
    kept.kept = entry;
    kept.keptCount = count;
    kept.keptFrom = from;
    kept.source = source;
    kept.subtree = {subtreeStamp, count};
    shown += count;
    return true;
  }

  // `kind`: a name of this code's own, which needs no escaping.
  ElementWriter& add(const std::string& id, const std::string& parent, const char* kind,
                     const Rect& rect, const Rect& parentRect) {
    ++shown;
    auto& e = elements.emplace_back(id, ElementWriter()).writer;
    e["id"] = id;
    e["p"] = parent;
    e["i"] = nextIndex[parent]++;
    e["k"] = PlainString{kind};
    e["r"] = RelativeRect{rect, parentRect};
    return e;
  }
  // A view node's element under another view node: the caller counts its place among its
  // siblings (it alone adds children to that parent); both ids and the kind need no escaping.
  ElementWriter& addViewNode(const std::string& id, const std::string& parent, int index,
                             const char* kind, const Rect& rect, const Rect& parentRect) {
    ++shown;
    auto& e = elements.emplace_back(id, ElementWriter()).writer;
    e["id"] = PlainString{id};
    e["p"] = PlainString{parent};
    e["i"] = index;
    e["k"] = PlainString{kind};
    e["r"] = RelativeRect{rect, parentRect};
    return e;
  }

 private:
  // The last capture's element written from `source`: most stand where they stood, and are
  // found without their id (`id()` makes it).
  template <typename MakeID>
  Entry* lastWrittenFrom(const Source& source, MakeID&& id) {
    if (source.stamp == 0) return nullptr;
    Entry* entry = lastOrder && shown < lastOrder->size() ? (*lastOrder)[shown] : nullptr;
    if (entry && entry->second.source == source) return entry;
    if (!last) return nullptr;
    auto it = last->find(id());
    if (it == last->end() || !(it->second.source == source)) return nullptr;
    return &*it;
  }
};

// The attribute of a node as the application itself answers it.
std::optional<AXObject> attribute(const std::shared_ptr<AXNode>& node, std::string_view name);
std::string stringAttribute(const std::shared_ptr<AXNode>& node, std::string_view name);
std::optional<Rect> axFrame(const std::shared_ptr<AXNode>& node);
// Nodes of `root`'s subtree with `role`, depth first.
void collect(const std::shared_ptr<AXNode>& root, std::string_view role,
             std::vector<std::shared_ptr<AXNode>>& out);

// ScreenSceneJSON.cpp: a colour as the CSS value the page assigns, nullopt for one the page must
// not receive (a gradient laid over a box of `box`'s size, since its unit points stand in the
// box); the elements of a hosted view tree whose content starts at `origin`.
std::optional<std::string> cssColor(const ui::ShapeStyle& style, bool dark, Size box = {1, 1});
// The host measures its fields for the page (the visible text, the caret and selection).
void addViewTree(ScreenScene::Capture& out, ui::HostingView& host, const ui::NodeData& tree,
                 const std::string& windowID, std::int64_t windowNumber, const Rect& windowRect,
                 Point origin, bool dark, ScreenImages& images);

// ScreenSceneMenus.cpp: a pop-up menu of the window server, with its rows where the server
// tracks them.
void addPopUpMenu(ScreenScene::Capture& out, const std::shared_ptr<MenuWindow>& menuWindow);

// ScreenSceneNotes.cpp: the inside of the simulated Notes' main window `id` (its note list,
// editor, search field and banner).
void addNotesWindow(ScreenScene::Capture& out, const std::string& id, const Rect& frame,
                    notes::SimulatedNotes& notes, const std::shared_ptr<AXNode>& window, int pid,
                    bool frontmost);

// ScreenScenePanels.cpp: an open panel's parts where its window takes their clicks; the texts,
// lists and switches of another application's window `id` from its Accessibility elements; the
// image of a dragging session under the pointer.
void addOpenPanel(ScreenScene::Capture& out, const std::string& id, const Rect& frame,
                  const Rect& content, const OpenPanelWindow& window);
void addAccessibilityPane(ScreenScene::Capture& out, const std::string& id, const Rect& frame,
                          const std::shared_ptr<AXNode>& window);
void addDraggingSession(ScreenScene::Capture& out, ScreenImages& images);

}  // namespace screen
}  // namespace ondrel::platform
