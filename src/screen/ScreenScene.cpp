// A capture in paint order (back to front): this application's windows behind the frontmost
// application's, the simulated applications' windows, our windows in front, the menu bar, the
// windows above the menu bar and the pointer's cursor; and the update that compares it with the
// previous one. The menus, the simulated Notes' window and the views' JSON form have files of
// their own, as has the input.
#include "screen/ScreenScene.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "platform/desktop/AXNode.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Alert.h"
#include "platform/desktop/Cursor.h"
#include "platform/desktop/MenuWindow.h"
#include "platform/desktop/OpenPanel.h"
#include "platform/desktop/SavePanel.h"
#include "platform/desktop/SimulatedApplication.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/apps/TextApplication.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "screen/internal/ScreenSceneInternal.h"
#include "ui/HostingView.h"
#include "ui/NodeData.h"

namespace ondrel::platform::screen {

// The attribute of a node as the application itself answers it.
std::optional<AXObject> attribute(const std::shared_ptr<AXNode>& node, std::string_view name) {
  if (!node) return std::nullopt;
  auto value = node->value(name);
  if (!value) return std::nullopt;
  return *value;
}

std::string stringAttribute(const std::shared_ptr<AXNode>& node, std::string_view name) {
  auto value = attribute(node, name);
  const std::string* text = value ? value->asString() : nullptr;
  return text ? *text : std::string();
}

std::optional<Rect> axFrame(const std::shared_ptr<AXNode>& node) {
  auto position = attribute(node, AXAttribute::kPosition);
  auto size = attribute(node, AXAttribute::kSize);
  if (!position || !size || !position->asValue() || !size->asValue()) return std::nullopt;
  auto p = position->asValue()->pointValue();
  auto s = size->asValue()->sizeValue();
  if (!p || !s) return std::nullopt;
  return Rect(*p, *s);
}

// Nodes of `root`'s subtree with `role`, depth first.
void collect(const std::shared_ptr<AXNode>& root, std::string_view role,
             std::vector<std::shared_ptr<AXNode>>& out) {
  if (!root) return;
  for (const auto& child : root->children()) {
    if (stringAttribute(child, AXAttribute::kRole) == role) out.push_back(child);
    collect(child, role, out);
  }
}

namespace {

using HitRegion = ScreenScene::HitRegion;

// An application's windows, depth first: Accessibility puts no window inside a window or in the
// menu bar, so the walk passes over their insides (a note list's rows, every menu item), which
// it would otherwise read on every capture.
void collectWindows(const std::shared_ptr<AXNode>& root,
                    std::vector<std::shared_ptr<AXNode>>& out) {
  for (const auto& child : root->children()) {
    const std::string role = stringAttribute(child, AXAttribute::kRole);
    if (role == AXRole::kWindow) {
      out.push_back(child);
    } else if (role != AXRole::kMenuBar) {
      collectWindows(child, out);
    }
  }
}

// An alert's message and buttons, where the alert sheet lays them out.
void addAlert(ScreenScene::Capture& out, const std::string& id, const Rect& frame,
              const Rect& content, const Window& window, const AlertSheet& alert) {
  auto& message =
      out.add(id + "/message", id, "text",
              Rect(content.minX() + 20, content.minY() + 18, content.width() - 40, 60), frame);
  message["runs"] = RawJSON{"[{\"t\":" + [&] {
    std::string quoted;
    appendString(quoted, window.title());
    return quoted;
  }() + ",\"fw\":\"600\"}]"};
  for (std::size_t b = 0; b < alert.buttons().size(); ++b) {
    const Rect local = alert.buttonFrame(b);
    const Rect buttonRect(content.minX() + local.minX(), content.minY() + local.minY(),
                          local.width(), local.height());
    auto& button = out.add(id + "/b" + std::to_string(b), id, "button", buttonRect, frame);
    button["role"] = "button";
    button["label"] = alert.buttons()[b];
    button["t"] = alert.buttons()[b];
  }
}

// A save panel's parts where its window takes their clicks: the name field, the folder, the
// prompt's button and Cancel.
void addSavePanel(ScreenScene::Capture& out, const std::string& id, const Rect& frame,
                  const Rect& content, const SavePanelWindow& window) {
  const SavePanel& panel = window.panel();
  auto place = [&](const Rect& local) {
    return Rect(content.minX() + local.minX(), content.minY() + local.minY(), local.width(),
                local.height());
  };
  auto label = [&](const char* suffix, const char* text, const Rect& part) {
    auto& e = out.add(id + suffix, id, "text", place(Rect(20, part.minY() + 3, 84, part.height())),
                      frame);
    std::string runs = "[{\"t\":";
    appendString(runs, text);
    e["runs"] = RawJSON{runs + "}]"};
  };
  label("/nameLabel", "Save As:", SavePanelWindow::nameFieldFrame());
  auto& name =
      out.add(id + "/name", id, "textField", place(SavePanelWindow::nameFieldFrame()), frame);
  name["role"] = "textbox";
  name["label"] = "Save As";
  name["v"] = panel.nameFieldStringValue;
  name["focus"] = true;
  label("/folderLabel", "Where:", SavePanelWindow::folderFrame());
  auto& folder = out.add(id + "/folder", id, "text", place(SavePanelWindow::folderFrame()), frame);
  // The folder by its name, as the pop-up of a save panel shows it; the whole path as its tip.
  const auto directory = panel.effectiveDirectory();
  std::string runs = "[{\"t\":";
  appendString(runs,
               directory.filename().empty() ? directory.string() : directory.filename().string());
  folder["runs"] = RawJSON{runs + "}]"};
  folder["label"] = "Where";
  folder["tip"] = directory.string();
  folder["lines"] = 1;
  const std::pair<const char*, Rect> buttons[] = {{"/cancel", SavePanelWindow::cancelButtonFrame()},
                                                  {"/save", SavePanelWindow::saveButtonFrame()}};
  for (const auto& [suffix, part] : buttons) {
    const std::string title =
        std::string(suffix) == "/save" ? panel.effectivePrompt() : std::string("Cancel");
    auto& button = out.add(id + suffix, id, "button", place(part), frame);
    button["role"] = "button";
    button["label"] = title;
    button["t"] = title;
  }
}

// Our windows in paint order (back to front); normal-level ones sit behind the frontmost
// application's windows while another application is active. Windows above the main menu's
// level (pop-up menus, the screen saver) cover the menu bar.
struct OurWindows {
  std::vector<std::shared_ptr<Window>> below, above, overMenuBar;
};

OurWindows ourWindows(bool ourActive) {
  auto ours = WindowServer::shared().orderedWindows();
  std::reverse(ours.begin(), ours.end());
  OurWindows layers;
  for (const auto& window : ours) {
    if (window->level() > WindowLevel::kMainMenu) {
      layers.overMenuBar.push_back(window);
    } else {
      (!ourActive && window->level() <= WindowLevel::kNormal ? layers.below : layers.above)
          .push_back(window);
    }
  }
  return layers;
}

// Another application's window: its text elements where they say they are, with their selection;
// the text editor's element takes clicks and drags as the application's own mouse handling would.
void addTextElements(ScreenScene::Capture& out, const std::string& id, const Rect& frame,
                     const std::shared_ptr<AXNode>& window, int pid, bool frontmost,
                     bool selectable) {
  std::vector<std::shared_ptr<AXNode>> texts;
  collect(window, AXRole::kTextArea, texts);
  collect(window, AXRole::kTextField, texts);
  int t = 0;
  for (const auto& node : texts) {
    auto textFrame = axFrame(node);
    if (!textFrame) continue;
    auto& te = out.add(id + "/t" + std::to_string(t++), id, "editor", *textFrame, frame);
    const std::string text = stringAttribute(node, AXAttribute::kValue);
    te["v"] = text;
    te["role"] = "textbox";
    // Named as a screen reader names it: its description, else its title, else what it is.
    std::string label = stringAttribute(node, "AXDescription");
    if (label.empty()) label = stringAttribute(node, AXAttribute::kTitle);
    if (label.empty()) label = stringAttribute(node, AXAttribute::kRoleDescription);
    if (label.empty())
      label = stringAttribute(node, AXAttribute::kRole) == AXRole::kTextField ? "text field"
                                                                              : "text entry area";
    te["label"] = label;
    if (auto range = attribute(node, AXAttribute::kSelectedTextRange);
        range && range->asValue() && range->asValue()->rangeValue()) {
      const auto selection = *range->asValue()->rangeValue();
      te["sel"] = RawJSON{"[" + std::to_string(selection.location) + "," +
                          std::to_string(selection.length) + "]"};
    }
    auto focused = attribute(node, AXAttribute::kFocused);
    if (frontmost && focused && focused->asBoolean() && *focused->asBoolean()) te["focus"] = true;
    if (!selectable) continue;
    ScreenScene::HitRegion region{ScreenScene::HitRegion::Kind::appEditor, *textFrame, pid};
    region.text = utf16FromUTF8(text);
    out.regions.push_back(std::move(region));
  }
}

// The simulated applications' windows, back to front as the workspace stacks them (the order the
// applications were last active), so that what is drawn on top is what a click reaches.
void addApplicationWindows(ScreenScene::Capture& out,
                           const std::optional<RunningApplication>& front, bool ourActive) {
  auto& workspace = Workspace::shared();
  const Rect root(0, 0, 0, 0);
  auto running = workspace.runningApplicationsFrontToBack();
  std::reverse(running.begin(), running.end());
  for (const auto& info : running) {
    auto app = workspace.application(info.processIdentifier);
    if (!app || app->kind() == ApplicationKind::background) continue;
    auto axApp = app->accessibilityApplication();
    if (!axApp) continue;
    const bool frontmost =
        front && front->processIdentifier == info.processIdentifier && !ourActive;
    std::vector<std::shared_ptr<AXNode>> windows;
    collectWindows(axApp, windows);
    auto notes = std::dynamic_pointer_cast<notes::SimulatedNotes>(app);
    int w = 0;
    for (const auto& window : windows) {
      auto frame = axFrame(window);
      if (!frame) continue;
      const std::string id =
          "a" + std::to_string(info.processIdentifier) + "." + std::to_string(w++);
      auto& e = out.add(id, "", "window", *frame, root);
      const std::string title = stringAttribute(window, AXAttribute::kTitle);
      e["title"] = title;
      e["label"] = info.localizedName.value_or(info.bundleIdentifier) + " – " + title;
      e["role"] = "group";
      e["desc"] = "window";
      e["app"] = info.localizedName.value_or(info.bundleIdentifier);
      e["titled"] = true;
      e["shadow"] = true;
      e["fill"] = "#ffffff";
      if (frontmost) e["key"] = true;
      const bool notesMain = notes && window == notes->mainWindowNode();
      HitRegion windowRegion{HitRegion::Kind::appWindow, *frame, info.processIdentifier};
      windowRegion.titled = notesMain;
      out.regions.push_back(std::move(windowRegion));
      if (notesMain) {
        addNotesWindow(out, id, *frame, *notes, window, info.processIdentifier, frontmost);
      } else {
        addAccessibilityPane(out, id, *frame, window);
        addTextElements(out, id, *frame, window, info.processIdentifier, frontmost,
                        std::dynamic_pointer_cast<apps::TextApplication>(app) != nullptr);
      }
    }
  }
}

// The pointer's cursor, which the page shows over the whole screen; while dragging, whether the
// place under it takes the drop.
void addCursor(ScreenScene::Capture& out) {
  static const std::map<CursorKind, const char*> cursors{{CursorKind::arrow, "default"},
                                                         {CursorKind::pointingHand, "pointer"},
                                                         {CursorKind::iBeam, "text"},
                                                         {CursorKind::resizeLeftRight, "ew-resize"},
                                                         {CursorKind::resizeUpDown, "ns-resize"},
                                                         {CursorKind::openHand, "grab"},
                                                         {CursorKind::closedHand, "grabbing"}};
  const Rect root(0, 0, 0, 0);
  auto& cursor = out.add("cursor", "", "cursor", Rect(0, 0, 0, 0), root);
  const auto it = cursors.find(Cursor::current().kind());
  if (const auto& drag = WindowServer::shared().draggingSession()) {
    cursor["cur"] = drag->currentOperation() != kDragOperationNone ? "copy" : "grabbing";
  } else {
    cursor["cur"] = it == cursors.end() ? "default" : it->second;
  }
}

// Every window of ours laid out before any is read, as a display pass lays out before it draws.
// A view update the capture brought about would otherwise resize its window (a sheet fitting its
// grown form) after the window's frame was taken: the page showed the form's new bottom in the old,
// shorter window, whose edge clipped the buttons there, and the hit regions kept the old frame. A
// layout may resize or move others (a sheet's parent, child windows): a few passes at most.
void layOutWindows() {
  for (int pass = 0; pass < 3; ++pass) {
    bool moved = false;
    for (const auto& window : WindowServer::shared().orderedWindows()) {
      auto* content = window->contentView().get();
      if (!content) continue;
      const Rect before = window->frame();
      content->layoutSubtreeIfNeeded();
      moved = moved || window->frame() != before;
    }
    if (!moved) return;
  }
}

}  // namespace

ScreenScene::ScreenScene() = default;
ScreenScene::~ScreenScene() = default;

void ScreenScene::capture(Capture& out) {
  layOutWindows();
  auto& server = WindowServer::shared();
  auto& workspace = Workspace::shared();
  const Rect screenRect(0, 0, primaryFrame().width(), primaryFrame().height());
  const bool ourActive = server.application().isActive();
  const auto front = workspace.frontmostApplication();
  const auto ours = ourWindows(ourActive);
  for (const auto& window : ours.below) captureOurWindow(out, window);
  addApplicationWindows(out, front, ourActive);
  for (const auto& window : ours.above) captureOurWindow(out, window);
  captureMenuBar(out, screenRect, front, ourActive);
  for (const auto& window : ours.overMenuBar) captureOurWindow(out, window);
  addDraggingSession(out, *images_);
  std::reverse(out.regions.begin(), out.regions.end());
  addCursor(out);
}

void ScreenScene::captureOurWindow(Capture& out, const std::shared_ptr<Window>& window) {
  if (auto menuWindow = std::dynamic_pointer_cast<MenuWindow>(window)) {
    addPopUpMenu(out, menuWindow);
    return;
  }
  const Rect root(0, 0, 0, 0);
  const Rect frame = toPage(window->frame());
  const std::string id = "w" + std::to_string(window->windowNumber());
  auto& e = out.add(id, "", "window", frame, root);
  const bool titled = (window->styleMask() & StyleMask::kTitled) != 0;
  e["title"] = window->title();
  e["label"] = window->title();
  auto alert = std::dynamic_pointer_cast<AlertSheet>(window);
  auto save = std::dynamic_pointer_cast<SavePanelWindow>(window);
  auto open = std::dynamic_pointer_cast<OpenPanelWindow>(window);
  // A window without a title (a floating card, the launcher) is no group of its own to a screen
  // reader: what it holds names itself.
  const bool dialog = window->sheetParent() || save || open;
  if (alert || dialog || !window->title().empty())
    e["role"] = alert ? "alertdialog" : dialog ? "dialog" : "group";
  e["desc"] = window->isPanel() ? "panel" : (window->sheetParent() ? "sheet" : "window");
  if (titled) e["titled"] = true;
  if (window->isKeyWindow()) e["key"] = true;
  if (window->alphaValue() < 1) e["o"] = window->alphaValue();
  if (window->hasShadow()) e["shadow"] = true;
  auto host = std::dynamic_pointer_cast<ui::HostingView>(window->contentView());
  // Each hosted window takes the colour scheme its views are evaluated in.
  const bool darkWindow = host && host->environment().colorScheme == ui::ColorScheme::dark;
  if (darkWindow) e["dark"] = true;
  // A window with a clear background shows only what its views draw.
  e["fill"] = *cssColor(
      ui::Color::named(window->backgroundColor() == "clear" ? "clear" : "windowBackground"),
      darkWindow);
  const Rect content = toPage(window->contentRect());
  if (alert) addAlert(out, id, frame, content, *window, *alert);
  if (save) addSavePanel(out, id, frame, content, *save);
  if (open) addOpenPanel(out, id, frame, content, *open);
  if (host) {
    if (auto* tree = host->tree()) {
      addViewTree(out, *host, *tree, id, window->windowNumber(), frame, content.origin, darkWindow,
                  *images_);
    }
  }
  HitRegion region{HitRegion::Kind::ourWindow, frame};
  region.window = window;
  region.titled = titled && !window->sheetParent();
  region.closable = (window->styleMask() & StyleMask::kClosable) != 0;
  out.regions.push_back(std::move(region));
}

// The runs of the last capture's order that this capture takes over whole (a subtree's
// elements), found by where an entry stood there. While that order held every entry once and
// each entry's `position` is its place in it (what an update leaves when no id came twice), an
// entry belongs to a run when the place it stood at lies in one: the run's elements need not be
// marked one by one, and a run that stays where it stood goes over without its elements being
// read at all. Otherwise (`exact`) every element of every run is marked claimed, as it is read.
class ScreenScene::KeptRuns {
 public:
  struct Run {
    std::size_t from = 0, end = 0;
    bool done = false;     // taken over in this update
    bool touched = false;  // an element of it was met on its own in this update (its id twice)
  };

  KeptRuns(const std::deque<Capture::Captured>& elements, const std::vector<Entry*>& lastOrder,
           std::uint64_t generation, bool exact)
      : lastOrder_(lastOrder), exact_(exact) {
    for (const auto& captured : elements)
      if (captured.kept && captured.keptCount > 0)
        runs_.push_back({captured.keptFrom, captured.keptFrom + captured.keptCount});
    byStart_.resize(runs_.size());
    for (std::size_t i = 0; i < runs_.size(); ++i) byStart_[i] = i;
    std::sort(byStart_.begin(), byStart_.end(),
              [&](std::size_t a, std::size_t b) { return runs_[a].from < runs_[b].from; });
    for (std::size_t i = 1; i < byStart_.size() && !exact_; ++i)
      exact_ = runs_[byStart_[i]].from < runs_[byStart_[i - 1]].end;
    if (!exact_) return;
    for (const Run& run : runs_)
      for (std::size_t i = run.from; i < run.end; ++i) lastOrder[i]->second.claimed = generation;
  }

  bool exact() const { return exact_; }
  // The run of the last order that `entry` stood in, when it has not been met in this update
  // yet (its `position` is still where it stood).
  Run* runOf(const Entry* entry) {
    if (exact_ || runs_.empty()) return nullptr;
    const std::size_t at = entry->second.position;
    if (at >= lastOrder_.size() || lastOrder_[at] != entry) return nullptr;
    auto it = std::upper_bound(
        byStart_.begin(), byStart_.end(), at,
        [&](std::size_t place, std::size_t run) { return place < runs_[run].from; });
    if (it == byStart_.begin()) return nullptr;
    Run& run = runs_[*std::prev(it)];
    return at < run.end ? &run : nullptr;
  }
  // The runs in the order this capture takes them over.
  Run& run(std::size_t n) { return runs_[n]; }
  // The last order's places the runs taken over without their elements being read cover, in
  // order: their elements are in the new order, where they stood.
  template <typename Visit>
  void forEachPlaceOutsideRunsGoneOver(Visit&& visit) const {
    std::size_t at = 0;
    for (std::size_t index : byStart_) {
      const Run& run = runs_[index];
      if (!run.done || run.touched) continue;
      for (; at < run.from; ++at) visit(lastOrder_[at]);
      at = std::max(at, run.end);
    }
    for (; at < lastOrder_.size(); ++at) visit(lastOrder_[at]);
  }

 private:
  const std::vector<Entry*>& lastOrder_;
  bool exact_;
  std::vector<Run> runs_;
  std::vector<std::size_t> byStart_;
};

std::string ScreenScene::update() {
  ++captureCount_;
  Capture out;
  out.last = &last_;
  out.lastOrder = &lastOrder_;
  out.generation = captureCount_;
  capture(out);
  // What the views' hosts change from here on (the capture laid its windows out first) stamps
  // their subtrees anew.
  ui::subtreesRead();
  regions_ = std::move(out.regions);
  // The last capture's entries are written over in place; those this one did not see go.
  const std::uint64_t generation = captureCount_;
  KeptRuns runs(out.elements, lastOrder_, generation, lastOrderRepeats_);
  bool repeats = false;  // an entry goes in this capture's order twice
  // Whether `entry` was claimed by a take-over of this capture, or seen by this update, so far.
  const auto claimed = [&](Entry* entry) {
    return entry->second.claimed == generation || runs.runOf(entry) != nullptr;
  };
  const auto seen = [&](Entry* entry) {
    if (entry->second.seen == generation) return true;
    const KeptRuns::Run* run = runs.runOf(entry);
    return run && run->done;
  };
  // An entry met on its own that a run takes over too: a run that has not been taken over yet
  // is taken over one by one.
  const auto meet = [&](Entry* entry) {
    if (entry->second.seen == generation) return;
    if (KeptRuns::Run* run = runs.runOf(entry)) {
      if (!run->done) run->touched = true;
      repeats = true;
    }
  };
  std::string set;
  std::vector<Entry*> order;
  order.reserve(out.shown);
  // Room made only where this capture's elements outgrow the buckets held: asked for less, the
  // table would rehash every entry down to fewer buckets and back up as the elements are added.
  if (static_cast<double>(out.shown) >
      last_.max_load_factor() * static_cast<double>(last_.bucket_count()))
    last_.reserve(out.shown);
  // An id this capture has twice (siblings of one identity) shows its later element, as a page
  // that applies the elements in order keeps it; the text an earlier one wrote over is kept here
  // for a later element that takes the last capture's over.
  std::unordered_map<const Entry*, std::string> displaced;
  const auto write = [&](Entry* entry, std::string text, const ViewNodeSource& source, bool added) {
    Element& kept = entry->second;
    readCount_ += added ? 0 : 1;
    if (!added && seen(entry)) repeats = true;
    if (added || kept.text != text) {
      if (!set.empty()) set += ',';
      set += text;
      if (!added && claimed(entry) && !seen(entry)) displaced.emplace(entry, std::move(kept.text));
      kept.text = std::move(text);
    }
    if (!added) meet(entry);
    kept.source = source;
    kept.seen = generation;
    kept.position = order.size();
    order.push_back(entry);
  };
  // Written from what it was written from last time: it stands as it was, unless an element of
  // this capture with its id wrote over it.
  const auto takeOver = [&](Entry* entry, const ViewNodeSource& source) {
    ++readCount_;
    if (seen(entry)) {
      repeats = true;
      if (auto it = displaced.find(entry); it != displaced.end()) {
        write(entry, it->second, source, false);
        return;
      }
    }
    entry->second.seen = generation;
    entry->second.position = order.size();
    order.push_back(entry);
  };
  keptCount_ = 0;
  readCount_ = 0;
  std::size_t runIndex = 0;
  for (auto& captured : out.elements) {
    if (Entry* entry = captured.kept) {
      if (captured.keptCount > 0) {
        // A subtree taken over whole: its elements as they stood in the last capture's order.
        keptCount_ += captured.keptCount;
        KeptRuns::Run& run = runs.run(runIndex++);
        if (!runs.exact() && !run.touched && captured.keptFrom == order.size()) {
          // Where it stood, and nothing of it met on its own: its places are what they were.
          order.insert(order.end(), lastOrder_.begin() + static_cast<std::ptrdiff_t>(run.from),
                       lastOrder_.begin() + static_cast<std::ptrdiff_t>(run.end));
        } else {
          run.touched = true;
          for (std::size_t i = 0; i < captured.keptCount; ++i) {
            Entry* next = lastOrder_[captured.keptFrom + i];
            takeOver(next, next->second.source);
          }
        }
        run.done = true;
        continue;
      }
      ++keptCount_;
      meet(entry);
      takeOver(entry, captured.source);
      entry->second.subtreeStamp = captured.subtree.stamp;
      entry->second.subtreeCount = captured.subtree.count;
      continue;
    }
    std::string& id = captured.id;
    std::string text = std::move(captured.writer).finish();
    // Most elements stand where they stood in the last capture: that entry is taken without
    // looking the id up.
    const std::size_t at = order.size();
    Entry* entry = at < lastOrder_.size() && lastOrder_[at]->first == id ? lastOrder_[at] : nullptr;
    bool added = false;
    if (!entry) {
      auto [it, inserted] = last_.try_emplace(std::move(id));
      entry = &*it;
      added = inserted;
    }
    write(entry, std::move(text), captured.source, added);
    entry->second.subtreeStamp = captured.subtree.stamp;
    entry->second.subtreeCount = captured.subtree.count;
  }
  // An entry is listed once however often the last capture had its id.
  std::string remove;
  std::vector<std::string> gone;
  runs.forEachPlaceOutsideRunsGoneOver([&](Entry* entry) {
    ++readCount_;
    if (entry->second.seen == generation) return;
    entry->second.seen = generation;
    if (!remove.empty()) remove += ',';
    appendString(remove, entry->first);
    gone.push_back(entry->first);
  });
  for (const auto& id : gone) last_.erase(id);
  lastOrder_ = std::move(order);
  lastOrderRepeats_ = repeats;
  if (set.empty() && remove.empty()) return {};
  return R"({"set":[)" + set + R"(],"remove":[)" + remove + "]}";
}

std::string ScreenScene::fullScene() {
  update();
  std::string message = R"({"reset":true,"set":[)";
  bool first = true;
  for (const Entry* entry : lastOrder_) {
    if (!first) message += ',';
    first = false;
    message += entry->second.text;
  }
  message += R"(],"remove":[]})";
  return message;
}

}  // namespace ondrel::platform::screen
