#include "ui/TextEditing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Utf8.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Pasteboard.h"
#include "testing/DesktopEnvironment.h"
#include "ui/HostingView.h"
#include "ui/TextView.h"
#include "ui/ViewTester.h"

namespace ondrel::ui {
namespace {

using platform::Event;
namespace KeyCode = platform::KeyCode;
namespace Modifier = platform::Modifier;

constexpr auto kShift = Modifier::kShift;
constexpr auto kOption = Modifier::kOption;
constexpr auto kCommand = Modifier::kCommand;

// The model's text with the selection marked: "ab[cd]e" selects "cd", "ab|cde" is a caret.
std::string shown(const TextEditingModel& model) {
  const auto text = model.string();
  const auto units = model.units();
  const TextRange s = model.selectedRange();
  auto utf8 = [&](std::size_t from, std::size_t to) { return model.substring({from, to - from}); };
  if (s.length == 0) return utf8(0, s.location) + "|" + utf8(s.location, units.size());
  return utf8(0, s.location) + "[" + utf8(s.location, s.end()) + "]" + utf8(s.end(), units.size());
}

// The selectors the keys give, then what each does to "one two three" with the caret after "two".
TEST(TextEditingTest, KeysGiveThePlatformsCommandsAndTheModelPerformsThem) {
  struct Case {
    std::uint16_t key;
    platform::ModifierFlags flags;
    const char* selector;
    const char* after;
  };
  const Case cases[] = {
      {KeyCode::kLeftArrow, 0, "moveLeft:", "one tw|o three"},
      {KeyCode::kRightArrow, 0, "moveRight:", "one two |three"},
      {KeyCode::kLeftArrow, kShift, "moveLeftAndModifySelection:", "one tw[o] three"},
      {KeyCode::kLeftArrow, kOption, "moveWordLeft:", "one |two three"},
      {KeyCode::kRightArrow, kOption, "moveWordRight:", "one two three|"},
      {KeyCode::kLeftArrow, kOption | kShift, "moveWordLeftAndModifySelection:", "one [two] three"},
      {KeyCode::kLeftArrow, kCommand, "moveToBeginningOfLine:", "|one two three"},
      {KeyCode::kRightArrow, kCommand | kShift,
       "moveToEndOfLineAndModifySelection:", "one two[ three]"},
      {KeyCode::kUpArrow, kCommand, "moveToBeginningOfDocument:", "|one two three"},
      {KeyCode::kDelete, 0, "deleteBackward:", "one tw| three"},
      {KeyCode::kDelete, kOption, "deleteWordBackward:", "one | three"},
      {KeyCode::kDelete, kCommand, "deleteToBeginningOfLine:", "| three"},
      {KeyCode::kForwardDelete, 0, "deleteForward:", "one two|three"},
      {KeyCode::kForwardDelete, kOption, "deleteWordForward:", "one two|"},
      {KeyCode::kA, kCommand, "selectAll:", "[one two three]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    EXPECT_EQ(editingSelector(Event::keyDown(c.key, c.flags, "")), std::string(c.selector));
    TextEditingModel model({.singleLine = true});
    model.setString("one two three");
    model.setSelectedRange({7, 0});
    EXPECT_TRUE(model.perform(c.selector));
    EXPECT_EQ(shown(model), c.after);
  }
  EXPECT_EQ(editingSelector(Event::keyDown(KeyCode::kZ, kCommand | kShift, "z")), "redo:");
  EXPECT_EQ(editingSelector(Event::keyDown(KeyCode::kV, kCommand, "v")), "paste:");
  EXPECT_EQ(editingSelector(Event::keyDown(KeyCode::kA, 0, "a")), std::nullopt);
}

// Shift-arrows move the active end and keep the anchor; a plain arrow collapses to the side it
// points; a surrogate pair and a combining word are one step.
TEST(TextEditingTest, SelectionKeepsItsAnchorAndStepsOverWholeCharacters) {
  TextEditingModel model;
  model.setString("a\xF0\x9F\x98\x80 caf\xC3\xA9 b");  // a😀 café b
  model.setSelectedRange({3, 0});                      // after the emoji's pair and "a"
  model.perform("moveRightAndModifySelection:");
  model.perform("moveRightAndModifySelection:");
  model.perform("moveLeftAndModifySelection:");
  EXPECT_EQ(shown(model), "a\xF0\x9F\x98\x80[ ]caf\xC3\xA9 b");
  model.perform("moveLeft:");
  EXPECT_EQ(shown(model), "a\xF0\x9F\x98\x80| caf\xC3\xA9 b");
  model.perform("moveLeft:");
  EXPECT_EQ(shown(model), "a|\xF0\x9F\x98\x80 caf\xC3\xA9 b");
  model.perform("moveWordRight:");
  EXPECT_EQ(shown(model), "a\xF0\x9F\x98\x80 caf\xC3\xA9| b");
  model.perform("deleteWordBackward:");
  EXPECT_EQ(shown(model), "a\xF0\x9F\x98\x80 | b");
  // Command-Left and Command-Right in a text of lines go to the ends of the caret's line.
  TextEditingModel lines;
  lines.setString("first line\nab\nthird line");
  lines.setSelectedRange({12, 0});
  lines.perform("moveToEndOfLineAndModifySelection:");
  EXPECT_EQ(shown(lines), "first line\na[b]\nthird line");
  lines.perform("moveToBeginningOfLine:");
  EXPECT_EQ(shown(lines), "first line\n|ab\nthird line");
}

// Clicks: one places the caret, two select the word, three the line; a drag after a double
// click grows by words; Shift-click extends from the anchor.
TEST(TextEditingTest, ClicksAndDragsSelectByCharacterWordAndLine) {
  TextEditingModel model;
  model.setString("alpha beta gamma\nsecond line");
  model.click(8, 1);
  EXPECT_EQ(shown(model), "alpha be|ta gamma\nsecond line");
  model.click(8, 2);
  EXPECT_EQ(shown(model), "alpha [beta] gamma\nsecond line");
  model.dragTo(13);
  EXPECT_EQ(shown(model), "alpha [beta gamma]\nsecond line");
  model.dragTo(1);
  EXPECT_EQ(shown(model), "[alpha beta] gamma\nsecond line");
  model.click(3, 3);
  EXPECT_EQ(shown(model), "[alpha beta gamma]\nsecond line");
  model.click(2, 1);
  model.click(20, 1, true);
  EXPECT_EQ(shown(model), "al[pha beta gamma\nsec]ond line");
}

// Copy, cut and paste go through the general pasteboard; undo and redo walk the field's own
// steps; a secure model pastes and never copies or cuts, and shows a bullet per character.
TEST(TextEditingTest, PasteboardUndoAndTheSecureRules) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  auto& pasteboard = platform::Pasteboard::general();
  TextEditingModel model({.singleLine = true});
  model.setString("hello world");
  model.setSelectedRange({6, 5});
  EXPECT_TRUE(model.perform("cut:"));
  EXPECT_EQ(pasteboard.string(platform::Pasteboard::kString), "world");
  EXPECT_EQ(shown(model), "hello |");
  model.perform("moveToBeginningOfDocument:");
  EXPECT_TRUE(model.perform("paste:"));
  EXPECT_EQ(shown(model), "world|hello ");
  EXPECT_TRUE(model.perform("undo:"));
  EXPECT_EQ(shown(model), "|hello ");
  EXPECT_TRUE(model.perform("undo:"));
  EXPECT_EQ(shown(model), "hello [world]");
  EXPECT_TRUE(model.perform("redo:"));
  EXPECT_EQ(model.string(), "hello ");
  EXPECT_FALSE(TextEditingModel().perform("undo:"));

  TextEditingModel secret({.singleLine = true, .secure = true});
  pasteboard.clearContents();
  pasteboard.setString("sk-\xF0\x9F\x94\x91-key", platform::Pasteboard::kString);
  EXPECT_TRUE(secret.perform("paste:"));
  secret.perform("selectAll:");
  pasteboard.clearContents();
  EXPECT_FALSE(secret.perform("copy:"));
  EXPECT_FALSE(secret.perform("cut:"));
  EXPECT_FALSE(secret.canPerform("copy:"));
  EXPECT_FALSE(pasteboard.string(platform::Pasteboard::kString));
  EXPECT_EQ(secret.string(), "sk-\xF0\x9F\x94\x91-key");
  // Eight characters (the key is one of them, two UTF-16 units): eight bullets.
  EXPECT_EQ(secret.displayUnits(), std::u16string(8, u'\u2022'));
  EXPECT_EQ(secret.displayIndex(5), 4u);
  EXPECT_EQ(secret.textIndex(4), 5u);
}

// What a single-line field takes from a paste: line breaks become spaces (a CRLF one), other
// control characters go, and a length limit cuts at the limit without splitting a pair.
TEST(TextEditingTest, ASingleLineFieldTakesOneLineWithinItsLimit) {
  struct Case {
    const char* pasted;
    std::optional<std::size_t> limit;
    const char* kept;
  };
  const Case cases[] = {
      {"one\r\ntwo\nthree\tfour", std::nullopt, "one two three four"},
      {"a\x01\x7f"
       "b",
       std::nullopt, "ab"},
      {"0123456789", 6, "012345"},
      {"ab\xF0\x9F\x98\x80", 3, "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pasted);
    TextEditingModel model({.singleLine = true, .maximumLength = c.limit});
    model.insertText(c.pasted);
    EXPECT_EQ(model.string(), c.kept);
  }
  TextEditingModel multi;
  multi.insertText("one\ntwo");
  EXPECT_EQ(multi.string(), "one\ntwo");
}

// A text field in a window: Command-A then typing replaces everything, Shift-Left selects,
// Command-C copies it, Command-V pastes a long text whole, Command-Z undoes, and every edit is
// written through the binding; a click places the caret where the geometry says characters are.
TEST(TextEditingTest, AFieldEditsThroughItsModelAndTheKeys) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  Observable<std::string> text{std::string("grocerie")};
  auto host = std::make_shared<HostingView>(std::make_shared<NodeView>(
      [&] { return TextField("Search", text.binding()).frame(200, 22).id("field"); }));
  auto window = std::make_shared<platform::Window>(platform::Rect{100, 100, 240, 80},
                                                   platform::StyleMask::kTitled);
  window->setContentView(host);
  window->makeKeyAndOrderFront();
  ViewTester tester(*host, env);
  tester.tap(NodeQuery::kind(NodeKind::textField));
  auto key = [&](std::uint16_t code, platform::ModifierFlags flags, std::string characters) {
    host->keyDown(Event::keyDown(code, flags, characters));
    env.runUntilIdle();
  };
  key(KeyCode::kA, kCommand, "a");
  key(KeyCode::kX, 0, "x");
  EXPECT_EQ(text.get(), "x");
  key(KeyCode::kY, 0, "y");
  key(KeyCode::kLeftArrow, kShift, "");
  auto* field = tester.find(NodeQuery::kind(NodeKind::textField));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(host->fieldEditor(*field)->selectedRange(), (TextRange{1, 1}));
  const FieldGeometry geometry = host->fieldGeometry(*field);
  ASSERT_TRUE(geometry.selectionX);
  EXPECT_DOUBLE_EQ(geometry.selectionX->first, kFieldTextInset + field->resolvedFont.width("x"));
  key(KeyCode::kC, kCommand, "c");
  EXPECT_EQ(platform::Pasteboard::general().string(platform::Pasteboard::kString), "y");
  const std::string longText(10'000, 'k');
  platform::Pasteboard::general().clearContents();
  platform::Pasteboard::general().setString(longText, platform::Pasteboard::kString);
  key(KeyCode::kV, kCommand, "v");
  EXPECT_EQ(text.get(), "x" + longText);
  // The caret at the end is in view: the visible text ends there.
  field = tester.find(NodeQuery::kind(NodeKind::textField));
  const FieldGeometry scrolled = host->fieldGeometry(*field);
  ASSERT_TRUE(scrolled.caretX);
  EXPECT_LE(*scrolled.caretX, 200 - kFieldTextInset + 0.5);
  EXPECT_LT(scrolled.visibleText.size(), 200u);
  key(KeyCode::kZ, kCommand, "z");
  EXPECT_EQ(text.get(), "xy");
  key(KeyCode::kZ, kCommand | kShift, "z");
  EXPECT_EQ(text.get(), "x" + longText);
  // A value set from outside shows, the caret after it; a click before its second character
  // puts the caret there.
  text.set("abc");
  env.runUntilIdle();
  field = tester.find(NodeQuery::kind(NodeKind::textField));
  const Rect frame = field->frame;
  const double x = frame.minX() + kFieldTextInset + field->resolvedFont.width("a") + 0.4;
  tester.clickAt({x, frame.midY()});
  field = tester.find(NodeQuery::kind(NodeKind::textField));
  EXPECT_EQ(host->fieldEditor(*field)->selectedRange(), (TextRange{1, 0}));
  EXPECT_TRUE(host->insertTypedText("\xC3\xA9\xE3\x80\x8B"));  // é》 as an input method commits
  EXPECT_EQ(text.get(),
            "a\xC3\xA9\xE3\x80\x8B"
            "bc");
}

// A field that its focus binding focuses (a panel's search field as it shows) in a panel that takes
// the keys without activating the application: it is the panel's first responder, so the keys, the
// Edit menu, an input method's text and the drawn caret all find it; a window that keeps key
// status while another application is active reaches no keys and draws no caret.
TEST(TextEditingTest, AFieldFocusedByItsBindingTakesTheKeysAsAClickedOneDoes) {
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  Observable<std::string> text{std::string("groceries")};
  Observable<bool> focused{false};
  auto host = std::make_shared<HostingView>(std::make_shared<NodeView>([&] {
    return TextField("Search", text.binding()).focused(focused.binding()).frame(200, 22);
  }));
  auto panel = std::make_shared<platform::Panel>(
      platform::Rect{100, 100, 240, 80},
      platform::StyleMask::kTitled | platform::StyleMask::kNonactivatingPanel);
  panel->setContentView(host);
  ViewTester tester(*host, env);
  desktop.application().deactivate();
  panel->makeKeyAndOrderFront();
  auto& server = desktop.server();
  EXPECT_FALSE(server.keysReach(host.get()));
  focused.set(true);
  tester.settle();
  EXPECT_TRUE(server.keysReach(host.get()));
  EXPECT_TRUE(server.performEditingCommand("selectAll:"));
  EXPECT_TRUE(server.insertText("\xC3\xA9"));
  EXPECT_EQ(text.get(), "\xC3\xA9");
  const FieldGeometry geometry =
      host->fieldGeometry(*tester.find(NodeQuery::kind(NodeKind::textField)));
  EXPECT_TRUE(geometry.caretX);

  auto window = std::make_shared<platform::Window>(platform::Rect{400, 100, 240, 80},
                                                   platform::StyleMask::kTitled);
  auto other = std::make_shared<HostingView>(std::make_shared<NodeView>(
      [&] { return TextField("Name", text.binding()).focused(focused.binding()); }));
  window->setContentView(other);
  ViewTester otherTester(*other, env);
  window->makeKeyAndOrderFront();
  otherTester.settle();
  EXPECT_TRUE(window->isKeyWindow());
  EXPECT_FALSE(server.keysReach(other.get()));  // Ondrel is not the active application
  desktop.application().activate();
  EXPECT_TRUE(server.keysReach(other.get()));
}

// The peak resident memory since the last reset, in bytes (Linux: VmHWM, reset through
// clear_refs), and the resident memory now.
std::optional<std::size_t> statusBytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
  }
  return std::nullopt;
}
bool resetPeakResident() {
  return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

// The UTF-8 text follows every change of the units where it happens, as a conversion of the whole
// would read: surrogate pairs made or cut where a change meets the text, lone surrogates (U+FFFD in
// the UTF-8, which then is not the text), edits far from the last one, undo and a new text.
TEST(TextEditingTest, TheUTF8TextIsTheUnitsConvertedAfterEveryChange) {
  TextEditingModel model;
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"typed", [&] { model.insertText("h\u00e9llo w\u00f6rld \u4e16\u754c"); }},
      {"pair typed", [&] { model.insertText("\U0001F600"); }},
      {"pair deleted", [&] { model.deleteBackward(); }},
      {"lone high first",
       [&] {
         model.replace({0, 0}, u"\xD83D");
       }},
      {"low after it: a pair",
       [&] {
         model.replace({1, 0}, u"\xDE00");
       }},
      {"pair cut",
       [&] {
         model.replace({1, 0}, u"x");
       }},
      {"x removed: paired again",
       [&] {
         model.replace({1, 1}, u"");
       }},
      {"middle",
       [&] {
         model.replace({6, 0}, u"ab\u00e9");
       }},
      {"far end",
       [&] {
         model.replace({model.length(), 0}, u"\xD800 end");
       }},
      {"across a lone one",
       [&] {
         model.replace({model.length() - 6, 3}, u"\u00fc");
       }},
      {"start again",
       [&] {
         model.replace({2, 3}, u"Z");
       }},
      {"undo", [&] { model.perform("undo:"); }},
      {"undo", [&] { model.perform("undo:"); }},
      {"undo", [&] { model.perform("undo:"); }},
      {"redo", [&] { model.perform("redo:"); }},
      {"new text", [&] { model.setString("na\u00efve \U0001F600 text"); }},
      {"all selected, typed over",
       [&] {
         model.perform("selectAll:");
         model.insertText("ok");
       }},
  };
  for (const auto& [name, step] : steps) {
    step();
    const std::string whole = platform::utf8FromUTF16(model.units());
    EXPECT_EQ(model.string(), whole) << name;
    EXPECT_EQ(model.hasString(whole), platform::sameText(whole, model.units())) << name;
    EXPECT_FALSE(model.hasString(whole + "!")) << name;
  }
}

// A 10 MB paste, into a field and into a text view, costs a small multiple of its size at the
// peak (the field keeps its text as UTF-16 units beside the binding's copy; a text view's layout
// keeps nothing per character).
TEST(TextEditingTest, ATenMegabytePasteStaysWithinASmallMultipleOfItsSize) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory is not the program's";
  platform::TestEnvironment env;
  testing::DesktopEnvironment desktop;
  Observable<std::string> text{std::string()};
  auto host = std::make_shared<HostingView>(std::make_shared<NodeView>(
      [&] { return TextField("Search", text.binding()).frame(200, 22).id("field"); }));
  auto window = std::make_shared<platform::Window>(platform::Rect{100, 100, 240, 80},
                                                   platform::StyleMask::kTitled);
  window->setContentView(host);
  window->makeKeyAndOrderFront();
  ViewTester tester(*host, env);
  tester.tap(NodeQuery::kind(NodeKind::textField));
  constexpr std::size_t kSize = 10 * 1024 * 1024;
  std::string big(kSize, 'k');
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = ' ';
  platform::Pasteboard::general().clearContents();
  platform::Pasteboard::general().setString(big, platform::Pasteboard::kString);
  if (!resetPeakResident() || !statusBytes("VmHWM:")) GTEST_SKIP() << "no peak memory to read";
  const std::size_t before = *statusBytes("VmRSS:");
  host->keyDown(Event::keyDown(KeyCode::kV, kCommand, "v"));
  env.runUntilIdle();
  auto* field = tester.find(NodeQuery::kind(NodeKind::textField));
  ASSERT_NE(field, nullptr);
  const FieldGeometry geometry = host->fieldGeometry(*field);
  EXPECT_EQ(text.peek().size(), kSize);
  EXPECT_LT(geometry.visibleText.size(), 200u);
  EXPECT_LT(*statusBytes("VmHWM:") - before, 8 * kSize);

  auto view = std::make_shared<TextView>();
  view->frame = {0, 0, 400, 100};
  ASSERT_TRUE(resetPeakResident());
  const std::size_t beforeView = *statusBytes("VmRSS:");
  view->insertText(big);
  const Rect end = view->insertionRect(view->length(), 400);
  EXPECT_GT(end.minY(), 1000);
  EXPECT_LT(*statusBytes("VmHWM:") - beforeView, 4 * kSize);
}

}  // namespace
}  // namespace ondrel::ui
