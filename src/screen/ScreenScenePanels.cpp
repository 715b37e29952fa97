// The parts of a capture that the desktop draws itself rather than a view tree: the open panel's
// locations, folder and list, the panes of other applications' windows from their Accessibility
// elements (texts, lists, switches), and a dragging session's image under the pointer.
#include "platform/desktop/AXNode.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/OpenPanel.h"
#include "screen/internal/ScreenSceneInternal.h"

namespace ondrel::platform::screen {

namespace {

constexpr const char* kAccent = "#0a64d8";
constexpr const char* kSecondaryText = "#6e6e73";

// One run of text, as the page's text elements take it.
RawJSON runs(std::string_view text, const char* color = nullptr, const char* weight = nullptr,
             double size = 0) {
  // Builds an array of one object by hand. A null colour or weight, or a size of 0, leaves its key
  // out altogether, so a plain run is [{"t":"Cancel"}] and a heading's adds "fw" and "fs".
  std::string json = "[{\"t\":";
  appendString(json, text);
  if (color) {
    json += ",\"c\":";
    appendString(json, color);
  }
  if (weight) {
    json += ",\"fw\":";
    appendString(json, weight);
  }
  if (size > 0) {
    json += ",\"fs\":";
    appendNumber(json, size);
  }
  return RawJSON{json + "}]"};
}

// Adds one line of text and returns its writer, so that a caller can set further keys such as a
// role, a tip or an alignment. rect and parentRect are in the same coordinates; rect is not
// relative to the parent.
ElementWriter& addText(ScreenScene::Capture& out, const std::string& id, const std::string& parent,
                       const Rect& rect, const Rect& parentRect, std::string_view text,
                       const char* color = nullptr, const char* weight = nullptr, double size = 0) {
  auto& e = out.add(id, parent, "text", rect, parentRect);
  e["runs"] = runs(text, color, weight, size);
  e["lines"] = 1;
  return e;
}

void addSymbol(ScreenScene::Capture& out, const std::string& id, const std::string& parent,
               const Rect& rect, const Rect& parentRect, const char* name, const char* color) {
  auto& e = out.add(id, parent, "image", rect, parentRect);
  // A symbol goes by name in "img", with "sym" set; a picture with pixels goes by "src" instead,
  // as in addDraggingSession.
  e["img"] = name;
  e["sym"] = true;
  e["c"] = color;
  e["axh"] = true;
}

// A row with a symbol and a name, selected or not: a location or an entry of the folder.
ElementWriter& addRow(ScreenScene::Capture& out, const std::string& id, const std::string& parent,
                      const Rect& rect, const Rect& parentRect, const std::string& name,
                      const char* symbol, bool selected, bool dimmed, const char* role) {
  auto& row = out.add(id, parent, "box", rect, parentRect);
  row["role"] = role;
  row["label"] = name;
  row["rad"] = 5;
  if (selected) row["fill"] = kAccent;
  if (dimmed) row["off"] = true;
  // Only options say whether they are selected, and they say so when false too. A location is a
  // button and shows its selection by the fill and the white name alone.
  if (std::string_view(role) == "option") row["sel"] = selected;
  const char* color = selected ? "#ffffff" : nullptr;
  // In a row 200 wide and 24 high the icon spans 6 to 22 across and is 18 high; the name spans 28
  // to 194 and starts 4 down. Both are children of the row, so the row's own rect is passed as
  // their parent's.
  addSymbol(out, id + "/icon", id, Rect(rect.minX() + 6, rect.minY() + 3, 16, rect.height() - 6),
            rect, symbol, selected ? "#ffffff" : kAccent);
  addText(out, id + "/name", id,
          Rect(rect.minX() + 28, rect.minY() + (rect.height() - 16) / 2, rect.width() - 34, 16),
          rect, name, color);
  return row;
}

}  // namespace

// Draws the panel from the window's present state on each call and keeps nothing between calls.
// The positions come from OpenPanelWindow's own frame functions, so the panel's layout has one
// source; only the insets within a frame are chosen here.
void addOpenPanel(ScreenScene::Capture& out, const std::string& id, const Rect& frame,
                  const Rect& content, const OpenPanelWindow& window) {
  // Moves a frame from the panel's content coordinates to those of frame and content: with the
  // content at (300, 150), a local (10, 20) becomes (310, 170). The size stays.
  auto place = [&](const Rect& local) {
    return Rect(content.minX() + local.minX(), content.minY() + local.minY(), local.width(),
                local.height());
  };
  const Rect sidebar = place(OpenPanelWindow::sidebarFrame());
  auto& side = out.add(id + "/sidebar", id, "box", sidebar, frame);
  side["fill"] = "#e3e3e6";
  addText(out, id + "/sidebar/title", id + "/sidebar",
          Rect(sidebar.minX() + 12, sidebar.minY() + 14, sidebar.width() - 24, 16), sidebar,
          "Locations", kSecondaryText, "600", 11);
  for (std::size_t i = 0; i < window.locations().size(); ++i) {
    const auto& location = window.locations()[i];
    addRow(out, id + "/sidebar/l" + std::to_string(i), id + "/sidebar",
           place(OpenPanelWindow::locationRowFrame(i)), sidebar, location.name, "folder",
           location.path == window.directory(), false, "button");
  }
  if (!window.panel().message.empty()) {
    addText(out, id + "/message", id, place(OpenPanelWindow::messageFrame()), frame,
            window.panel().message);
  }
  auto& up = out.add(id + "/up", id, "button", place(OpenPanelWindow::enclosingFolderButtonFrame()),
                     frame);
  up["role"] = "button";
  up["label"] = "Enclosing Folder";
  up["t"] = "‹";
  // The root is its own parent, so there is nowhere further up to go and the button is dimmed.
  if (window.directory() == window.directory().parent_path()) up["off"] = true;
  // The folder by its name, as the picker's pop-up shows it; the whole path as its tip.
  const auto& directory = window.directory();
  // A path such as "/" has no filename, so the whole path stands in for the name.
  const std::string name =
      directory.filename().empty() ? directory.string() : directory.filename().string();
  auto& folder = addText(out, id + "/folder", id, place(OpenPanelWindow::folderFrame()), frame,
                         name, nullptr, "600");
  folder["label"] = "Folder";
  folder["tip"] = directory.string();

  const Rect list = place(OpenPanelWindow::listFrame());
  auto& box = out.add(id + "/list", id, "box", list, frame);
  box["role"] = "listbox";
  // The list is labelled with the folder's name, so its label changes as the person browses.
  box["label"] = name;
  box["fill"] = "#ffffff";
  box["stroke"] = "rgba(0,0,0,.15)";
  box["rad"] = 6;
  box["clip"] = 6;
  const auto& entries = window.entries();
  if (entries.empty()) {
    addText(out, id + "/list/empty", id + "/list",
            Rect(list.minX() + 12, list.minY() + 10, list.width() - 24, 16), list,
            "This folder is empty.", kSecondaryText);
  }
  const std::size_t first = window.firstVisibleRow();
  // The inner min keeps the unsigned subtraction from wrapping when the first row lies past the
  // end: 3 entries with first 5 give 3 - 3 = 0 rows. With 20 entries, first 15 and room for 10, 5
  // rows are drawn.
  const std::size_t shown = std::min(entries.size() - std::min(entries.size(), first),
                                     OpenPanelWindow::visibleRowCount());
  for (std::size_t row = 0; row < shown; ++row) {
    const auto& entry = entries[first + row];
    // The id counts from the start of the folder and the frame from the top of the list, so an
    // entry keeps its id when the list scrolls. A folder that cannot be chosen is not dimmed,
    // since it can still be browsed.
    addRow(out, id + "/list/r" + std::to_string(first + row), id + "/list",
           place(OpenPanelWindow::rowFrame(row)), list, entry.name,
           entry.isDirectory ? "folder" : "doc", window.selection() == first + row,
           !entry.isChoosable && !entry.isDirectory, "option");
  }

  auto& cancel =
      out.add(id + "/cancel", id, "button", place(OpenPanelWindow::cancelButtonFrame()), frame);
  cancel["role"] = "button";
  cancel["label"] = "Cancel";
  cancel["t"] = "Cancel";
  // The prompt's button is the default one: filled with the accent colour.
  const Rect openRect = place(OpenPanelWindow::openButtonFrame());
  auto& open = out.add(id + "/open", id, "box", openRect, frame);
  // The box is the button and has the prompt as its label; the title drawn over it is a child that
  // repeats the prompt as text.
  open["role"] = "button";
  open["label"] = window.prompt();
  open["fill"] = kAccent;
  open["rad"] = 6;
  if (!window.canOpen()) open["off"] = true;
  auto& title = addText(out, id + "/open/title", id + "/open",
                        Rect(openRect.minX(), openRect.minY() + 4, openRect.width(), 16), openRect,
                        window.prompt(), "#ffffff", "500");
  title["align"] = "center";
  title["axh"] = true;
}

// Walks the window's tree depth first and draws the roles it knows. However deep an element lies,
// it is added directly under id with frame as its parent's rect, and a container comes before what
// it holds. The window must not be null; it is not drawn itself.
void addAccessibilityPane(ScreenScene::Capture& out, const std::string& id, const Rect& frame,
                          const std::shared_ptr<AXNode>& window) {
  // Where a drag that the application under it accepts is, for the list to show it will take it.
  std::optional<Point> accepted;
  if (const auto& drag = WindowServer::shared().draggingSession();
      drag && drag->currentOperation() != kDragOperationNone) {
    // toPage converts rects, so the pointer's location goes through as an empty one and only its
    // origin is kept.
    accepted = toPage(Rect(drag->location(), Size{0, 0})).origin;
  }
  int n = 0;
  // A std::function, because the lambda has to call itself by name.
  std::function<void(const std::shared_ptr<AXNode>&)> visit = [&](const auto& node) {
    for (const auto& child : node->children()) {
      const std::string role = stringAttribute(child, AXAttribute::kRole);
      const auto rect = axFrame(child);
      // The number goes up for nodes that are not drawn as well, so an id depends on the node's
      // place in the walk: a node inserted early shifts the ids of those after it.
      const std::string element = id + "/x" + std::to_string(n++);
      if (rect && role == AXRole::kStaticText) {
        const bool heading = stringAttribute(child, "AXRoleDescription") == "heading";
        auto& e =
            addText(out, element, id, *rect, frame, stringAttribute(child, AXAttribute::kValue),
                    nullptr, heading ? "700" : nullptr, heading ? 20 : 0);
        if (heading) e["role"] = "heading";
      } else if (rect && role == AXRole::kList) {
        auto& e = out.add(element, id, "box", *rect, frame);
        e["role"] = "list";
        e["label"] = stringAttribute(child, "AXDescription");
        e["fill"] = "#ffffff";
        const bool targeted = accepted && contains(*rect, *accepted);
        e["stroke"] = targeted ? kAccent : "rgba(0,0,0,.15)";
        if (targeted) e["lw"] = 3;
        e["rad"] = 8;
      } else if (rect && role == AXRole::kRow) {
        auto& e = out.add(element, id, "box", *rect, frame);
        e["role"] = "listitem";
        e["stroke"] = "rgba(0,0,0,.06)";
      } else if (rect && role == AXRole::kCheckBox) {
        const auto value = attribute(child, AXAttribute::kValue);
        // A missing value, or one that is not a number, counts as off.
        const bool on = value && value->asNumber().value_or(0) != 0;
        auto& e = out.add(element, id, "box", *rect, frame);
        e["role"] = "checkbox";
        e["label"] = stringAttribute(child, "AXDescription");
        e["on"] = on;
        e["fill"] = on ? "#34c759" : "#d1d1d6";
        e["rad"] = rect->height() / 2;
        // The switch's knob, at the end it is turned to.
        const double knob = rect->height() - 4;
        // The knob keeps 2 clear on every side. For a switch 40 by 22 at x 100 it is 18 wide and
        // starts at 120 when on, at 102 when off.
        auto& k = out.add(
            element + "/knob", element, "box",
            Rect(on ? rect->maxX() - knob - 2 : rect->minX() + 2, rect->minY() + 2, knob, knob),
            *rect);
        k["fill"] = "#ffffff";
        k["rad"] = knob / 2;
        // The whole switch takes the click, not just the knob. The region holds the node and its
        // process, so that the click can be passed to that application's control.
        ScreenScene::HitRegion region{ScreenScene::HitRegion::Kind::appControl, *rect,
                                      child->processIdentifier()};
        region.control = child;
        out.regions.push_back(std::move(region));
      }
      // Outside the role branches, so that the children of an element with no frame or an unknown
      // role are still reached.
      visit(child);
    }
  };
  visit(window);
}

// Adds nothing when no drag is under way, so the "drag" element is absent from the next capture
// once the drop is done.
void addDraggingSession(ScreenScene::Capture& out, ScreenImages& images) {
  const auto& session = WindowServer::shared().draggingSession();
  if (!session || session->items().empty()) return;
  // Only the first item's image is drawn, even when the session carries several.
  const auto& image = session->items().front().image;
  const Rect root(0, 0, 0, 0);
  // The element has no parent, and the empty rect at the origin leaves its frame in page
  // coordinates.
  auto& e = out.add("drag", "", "image", toPage(session->imageFrame()), root);
  e["axh"] = true;
  e["o"] = 0.8;
  // Without a key the element is still added with its frame, but has no "src".
  if (auto key = images.add(image.rgba, image.width, image.height)) {
    e["src"] = "/image/" + *key + ".png";
  }
}

}  // namespace ondrel::platform::screen
