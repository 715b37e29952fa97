#pragma once
// Shared by the screen's tests: the simulated Notes on a fresh library, frontmost; reading a
// scene's update messages and sending it the page's mouse and key input.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "screen/ScreenScene.h"
#include "ui/DropItem.h"
#include "ui/Node.h"
#include "ui/PlatformView.h"
#include "ui/View.h"

namespace ondrel::platform::screen {

inline std::shared_ptr<notes::SimulatedNotes> launchFrontmostNotes(
    const std::filesystem::path& folder, TestEnvironment& env) {
  auto notes = notes::SimulatedNotes::create({.storeFile = folder / "NoteStore.sqlite"});
  Workspace::shared().launch(notes);
  notes->activate();
  env.runUntilIdle();
  return notes;
}

using nlohmann::json;

// Hosts one given platform view (a text view's scroll view, say) as a view's bridged content.
class FixedViewBridge final : public ui::PlatformViewBridge {
 public:
  explicit FixedViewBridge(std::shared_ptr<ui::PlatformView> view) : view_(std::move(view)) {}
  std::shared_ptr<ui::PlatformView> makeView(ui::BridgeContext&) override { return view_; }
  void updateView(ui::PlatformView&, ui::BridgeContext&) override {}

 private:
  std::shared_ptr<ui::PlatformView> view_;
};

inline json parsed(const std::string& message) {
  return message.empty() ? json() : json::parse(message);
}

// The elements of an update by id.
inline std::map<std::string, json> byID(const json& update) {
  std::map<std::string, json> elements;
  for (const auto& e : update["set"]) elements[e["id"]] = e;
  return elements;
}

inline const json* find(const std::map<std::string, json>& elements, const std::string& role,
                        const std::string& label) {
  for (const auto& [id, e] : elements) {
    if (e.value("role", "") == role && e.value("label", "") == label) return &e;
  }
  return nullptr;
}

// The element's rectangle on the page: its own plus its ancestors' origins.
inline Rect pageRect(const std::map<std::string, json>& elements, const json& e) {
  Rect r(e["r"][0], e["r"][1], e["r"][2], e["r"][3]);
  for (std::string parent = e["p"]; !parent.empty(); parent = elements.at(parent)["p"]) {
    const auto& p = elements.at(parent)["r"];
    r.origin.x += p[0].get<double>();
    r.origin.y += p[1].get<double>();
  }
  return r;
}

inline std::string press(const std::string& type, Point p, int modifiers = 0) {
  return json{{"t", type}, {"x", p.x}, {"y", p.y}, {"b", 0}, {"m", modifiers}}.dump();
}

inline void click(ScreenScene& scene, Point p) {
  ASSERT_TRUE(scene.apply(press("down", p)));
  ASSERT_TRUE(scene.apply(press("up", p)));
}

inline std::string key(const std::string& code) {
  return json{{"t", "key"}, {"code", code}, {"key", code}, {"m", 0}}.dump();
}

// A view that takes dropped files and keeps what it was given.
class DropTarget final : public ui::View {
 public:
  explicit DropTarget(std::vector<ui::DropItem>* dropped) : dropped_(dropped) {}
  ui::Node body(ui::ViewContext&) const override {
    auto dropped = dropped_;
    return ui::Text("Drop files here")
        .frame(300, 200)
        .onDrop(std::vector<std::string>{ui::TypeIdentifier::kFileURL},
                [dropped](const std::vector<ui::DropItem>& items, Point) {
                  *dropped = items;
                  return true;
                });
  }

 private:
  std::vector<ui::DropItem>* dropped_;
};

}  // namespace ondrel::platform::screen
