#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/Window.h"
#include "platform/desktop/WindowServer.h"
#include "screen/ScreenScene.h"
#include "screen/ScreenTestSupport.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/Node.h"
#include "ui/Observable.h"

namespace ondrel::platform::screen {
namespace {

using nlohmann::json;

struct Fields {
  ui::Observable<std::string> name{"Harbour light"};
  ui::Observable<std::string> key{"sk-secret"};
};

// The page's copy (the person's Control-C, or Command-C on a Mac) while Control is still held:
// the desktop's Command-C in the field with the keys, and its text handed back once. A secure
// field gives nothing and sounds the alert; the clipboard keeps what it had.
TEST(ScreenSceneClipboardTest, ACopyHandsBackTheFieldsTextAndASecureFieldRefusesWithTheAlert) {
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto fields = std::make_shared<Fields>();
  auto host = std::make_shared<ui::HostingView>(
      std::make_shared<ui::FunctionView>([fields](ui::ViewContext&) {
        return ui::VStack({ui::TextField("Name", fields->name.binding()).frame(200, 22),
                           ui::SecureField("Key", fields->key.binding()).frame(200, 22)})
            .padding(12);
      }));
  auto panel = std::make_shared<Panel>(Rect{300, 400, 240, 100}, StyleMask::kTitled);
  panel->setContentView(host);
  panel->makeKeyAndOrderFront();
  env.runUntilIdle();
  ScreenScene scene;
  const auto all = byID(parsed(scene.update()));
  const json control = json{{"t", "key"}, {"code", "ControlLeft"}, {"key", "Control"}, {"m", 2}};
  const json copy = json{{"t", "copy"}, {"cut", false}};
  const json selectAll = json{{"t", "key"}, {"code", "KeyA"}, {"key", "a"}, {"m", 8}};

  for (const auto& [label, copied, sounds] :
       {std::tuple{"Name", std::optional<std::string>("Harbour light"), 0u},
        std::tuple{"Key", std::optional<std::string>(), 1u}}) {
    SCOPED_TRACE(label);
    const json* field = find(all, "textbox", label);
    ASSERT_NE(field, nullptr);
    const Rect rect = pageRect(all, *field);
    click(scene, {rect.midX(), rect.midY()});
    ASSERT_TRUE(scene.apply(selectAll.dump()));
    ASSERT_TRUE(scene.apply(control.dump()));
    ASSERT_TRUE(scene.apply(copy.dump()));
    env.runUntilIdle();
    EXPECT_EQ(scene.takeCopiedText(), copied);
    EXPECT_EQ(scene.takeCopiedText(), std::nullopt);  // handed back once
    EXPECT_EQ(desktop.server().services().alertSounds, sounds);
    EXPECT_EQ(Pasteboard::general().string(Pasteboard::kString),
              std::optional<std::string>("Harbour light"));
    ASSERT_TRUE(scene.apply(json{{"t", "keyup"}, {"code", "ControlLeft"}, {"m", 0}}.dump()));
  }
}

}  // namespace
}  // namespace ondrel::platform::screen
