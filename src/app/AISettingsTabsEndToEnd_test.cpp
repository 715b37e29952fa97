// The AI settings' Assistant and Extensions tabs end to end in the settings window: the send key
// is what the assistant's composer obeys at once, long instructions are cut, the context slider
// stores its levels, clearing the history after its confirmation empties the saved chats, a model
// and effort chosen in a row's anchored picker are what the next assistant turn or inline run asks
// for, a key the keychain cannot read is named above the model rows, and the web-service keys are
// saved off the main thread, tested against loopback servers and removed, with the assistant's
// web-search control following them.
#include <gtest/gtest.h>

#include "ai/core/AIStreamProviderFactory.h"
#include "ai/core/credentials/KeychainCredentialStore.h"
#include "app/AppController.h"
#include "app/AssistantAppTestSupport.h"
#include "app/NotesEndToEndTestSupport.h"
#include "app/SettingsScene.h"
#include "assistant/AIAssistantPanelController.h"
#include "chat/ChatSession.h"
#include "chat/ChatSessionStore.h"
#include "platform/InMemoryKeychain.h"
#include "platform/NotificationCenter.h"
#include "platform/Unicode.h"
#include "platform/UserDefaults.h"
#include "platform/async/Runtime.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Alert.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/notes/SimulatedNotes.h"
#include "preferences/AppSettings.h"
#include "settings/AIAssistantSettingsTab.h"
#include "settings/AIExtensionsSettingsModel.h"
#include "settings/SettingsView.h"
#include "testing/DesktopEnvironment.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/ResponsesTestServer.h"
#include "testing/TemporaryDirectory.h"
#include "ui/HostingView.h"
#include "ui/NodeData.h"
#include "ui/PlatformScrollView.h"
#include "ui/TextView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using platform::notes::SimulatedNotes;
using testing::LoopbackHttpServer;
using testing::ScriptedResponse;
using ui::NodeQuery;

// Drives the real settings window over simulated Notes, an in-memory keychain and two loopback
// servers, one answering model requests and one standing in for the web services. A test calls
// open for a pane first: that sets host_ and tester_, on which the helpers for clicking and
// reading the window rely. Input goes through the simulated desktop as clicks, wheel turns and
// keys, and the results are read back from node text, stored defaults, keychain items and the
// requests the servers recorded. Most waiting is done by running the test environment until it is
// idle or until a condition holds, so answers and injected failures have to be set up before the
// step that uses them.
class AISettingsTabsEndToEndTest : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body, but gtest still runs TearDown, which therefore has
  // to cope with a scene_ that was never created.
  void SetUp() override {
    ASSERT_TRUE(testing::setUpOpenAIAssistant(server_->baseUrl(), keychain_, *defaults_));
    ExtensionServiceEndpoints::setStandard(ExtensionServiceEndpoints{
        web_->baseUrl(), web_->baseUrl(), web_->url("/reader/"), "https://example.com/"});
    testing::bringUpNotesShowing(notes_, env_, "Welcome to Notes");
    app_ = AppController::create(testing::assistantAppDependencies(home_, defaults_));
    ASSERT_TRUE(testing::startFollowingNotes(env_, *app_));
    scene_ = SettingsScene::create(app_, [this] { return makeSettingsView(app_, nullptr, [] {}); });
  }
  // The alert script, the service endpoints and the registered provider are static state that
  // outlives the fixture, so they are put back here or the next test in the process would inherit
  // them. The window is closed while the application is still running.
  void TearDown() override {
    Alert::clearScript();
    if (scene_ && scene_->window()) scene_->window()->close();
    testing::stopApplication(env_, app_);
    ExtensionServiceEndpoints::setStandard(std::nullopt);
    AIStreamProviderFactory::registerConcreteProvider(AIProvider::openAIAPI, {});
  }
  // Returns void because gtest's ASSERT macros need that, and a failed one leaves only this
  // helper, not the calling test. It may be called repeatedly: host_ and tester_ are taken anew
  // from the window each time, since the tester is bound to one particular hosting view.
  void open(SettingsPane pane) {
    scene_->openSettings(pane);
    env_.runUntilIdle();
    host_ = std::dynamic_pointer_cast<ui::HostingView>(scene_->window()->contentView());
    ASSERT_NE(host_, nullptr);
    tester_.emplace(*host_, env_);
    tester_->settle();
  }
  // The user's wheel over the pane until the node is in sight in the settings window, beside the
  // instructions' editor: over it the wheel scrolls the editor's text first.
  void reveal(const NodeQuery& query) {
    // A node counts as in sight only when its top and its bottom both lie within the content
    // height. One taller than the window can never meet both bounds and ends in the failure after
    // 80 turns of the wheel.
    const Size content = scene_->window()->contentRect().size;
    for (int i = 0; i < 80; ++i) {
      tester_->settle();
      const auto frame = tester_->frame(query);
      if (frame.minY() >= 0 && frame.maxY() <= content.height) return;
      // The pointer starts at 70% of the width and half the height. If the instructions' editor
      // lies there, it moves 12 points below the editor, or 12 above it when the space below is
      // outside the window.
      Point over{content.width * 0.7, content.height / 2};
      if (tester_->exists(NodeQuery::id("customInstructions"))) {
        const auto editor = tester_->frame(NodeQuery::id("customInstructions"));
        if (editor.contains(over))
          over.y = editor.maxY() + 12 < content.height ? editor.maxY() + 12 : editor.minY() - 12;
      }
      // A node whose bottom is past the content height gets a negative delta, anything else a
      // positive one, so the loop can approach a node from either side. The frame is measured
      // again before each turn.
      desktop_.server().scrollWheel(host_->convertToScreen(over),
                                    frame.maxY() > content.height ? -40 : 40);
      env_.runUntilIdle();
    }
    ADD_FAILURE() << "never scrolled into sight: " << query.description;
  }
  // A click of the user's on a node of the settings window (or of another hosting view).
  void click(ui::HostingView& view, const NodeQuery& query, Point offset = {0, 0}) {
    // Only the settings pane is scrolled. Pickers and the assistant's panel are other hosting
    // views, for which the wheel over host_ would do nothing useful.
    if (&view == host_.get()) reveal(query);
    // A tester of its own, because the view may not be the one tester_ is bound to. It is made
    // after the scrolling, so the frame it gives is the node's final place.
    ui::ViewTester tester(view, env_);
    tester.settle();
    const auto frame = tester.frame(query);
    env_.advance(1s);  // clicks at one moment would make a double click
    // The offset counts from the node's centre, so {0, 0} hits the middle and {-width / 2 + 2, 0}
    // lands 2 points inside the leading edge.
    desktop_.server().click(
        view.convertToScreen({frame.midX() + offset.x, frame.midY() + offset.y}));
    env_.runUntilIdle();
  }
  // Keys go to whichever window has the keyboard, so the caller must first have made the right
  // window key and focused the right field.
  void press(std::uint16_t key, ModifierFlags flags = 0, std::optional<std::string> text = {}) {
    desktop_.server().pressKey(key, flags, std::move(text));
    env_.runUntilIdle();
  }
  // Sends one key press per byte, which suits ASCII text only. A character without a key code of
  // its own borrows the space bar's code, but the event still carries the character as its text.
  void type(const std::string& text) {
    for (char c : text)
      press(KeyCode::keyCodeFor(c).value_or(KeyCode::kSpace), 0, std::string(1, c));
  }
  // Gives the first text in the node's subtree that is not empty. "<absent>" means that the node
  // does not exist, while an empty result means that it exists without any such text.
  std::string firstText(const std::string& id) {
    tester_->settle();
    auto* node = tester_->find(NodeQuery::id(id));
    if (!node) return "<absent>";
    std::string found;
    ui::forEachNode(*node, [&](ui::NodeData& d) {
      if (found.empty() && d.kind == ui::NodeKind::text) found = d.text();
    });
    return found;
  }
  bool showsText(const std::string& text) {
    tester_->settle();
    return tester_->exists(NodeQuery::text(text));
  }
  // Reads the value the field is bound to instead of the drawn text, so it tells what the model
  // behind the field holds.
  std::string fieldText(const std::string& id) {
    tester_->settle();
    auto& field = tester_->require(NodeQuery::id(id));
    return field.controlExtras().textBinding ? field.controlExtras().textBinding.get()
                                             : "<no binding>";
  }
  std::string stored(const char* key) { return defaults_->stringValue(key).value_or("<none>"); }
  AIAssistantPanelController& assistant() { return *app_->aiPanelController(); }
  // Opens the panel by its keyboard shortcut and insists that it became the key window, because
  // the keys a test types next must reach the composer and not the settings window.
  void openAssistant() {
    desktop_.server().pressKey(testing::kAssistantShortcut.keyCode,
                               testing::kAssistantShortcut.modifierFlags, "j");
    env_.runUntilIdle();
    ASSERT_TRUE(env_.runUntil([&] { return assistant().isVisible(); }));
    ASSERT_TRUE(assistant().panel()->isKeyWindow());
  }
  // Waits for both the running flag to drop and the response task to end; a task that is not valid
  // counts as ended. The condition also holds when nothing was started, so it says something about
  // a turn only after one was submitted.
  bool turnFinishes() {
    return env_.runUntil(
        [&] {
          const auto& task = assistant().responseTask;
          return !assistant().state->isRunning.peek() && (!task.isValid() || task.isDone());
        },
        30s);
  }
  // The anchored picker a model row's button opened, beside the settings window.
  std::shared_ptr<ui::HostingView> openModelPicker(const std::string& row) {
    click(*host_, NodeQuery::id("modelButton." + row));
    // The picker is taken to be the first child window, so an earlier picker must be closed before
    // the next is opened. Without any child window the result is null, and the caller can fail
    // with the row's name.
    auto children = scene_->window()->childWindows();
    if (children.empty()) return nullptr;
    return std::dynamic_pointer_cast<ui::HostingView>(children.front()->contentView());
  }
  // The first OpenAI model of the picker that it marks as selected (`selected`) or does not.
  std::string pickerModel(ui::ViewTester& picker, bool selected) {
    picker.settle();
    // Selection is found by geometry: the selected row is the one whose frame contains the centre
    // of the node labelled "Selected".
    const auto mark = picker.frame(NodeQuery::label("Selected")).center();
    // Comparing the containment with `selected` lets one loop serve both questions: true finds the
    // marked row, false the first unmarked one. The "model." prefix of 6 characters is cut off, so
    // "model.openai:abc" gives "openai:abc"; an empty string means that no row matched.
    for (auto* row : picker.findAll(NodeQuery{[](const ui::NodeData& d) {
                                                return d.explicitID &&
                                                       d.explicitID->starts_with("model.openai:");
                                              },
                                              "model row"}))
      if (picker.frame(NodeQuery::id(*row->explicitID)).contains(mark) == selected)
        return row->explicitID->substr(6);
    return "";
  }
  // The second line of the open note selected, as the user selects text before an inline run.
  NotesAccessibilityContext selectSecondLineOfTheNote() {
    // EXPECT and not ASSERT, since a function that returns a value cannot use the fatal macros.
    // The context read next is the one the app has published for this selection.
    EXPECT_TRUE(testing::selectSecondLineOfTheNote(*notes_, env_, *app_));
    return *app_->notesAccessibilityContext().peek();
  }
  // The bodies of the turns' model requests, in the order they arrived; the chat title that a
  // finished turn asks for on its own (whenever its request gets there) is left out.
  std::vector<std::string> modelRequestBodies() {
    std::vector<std::string> bodies;
    // Tells requests apart by their content: a turn's body has an "input" field and lacks the
    // title prompt. The list is built anew on each call, so front and back mean the first and the
    // latest turn so far.
    for (const auto& request : server_->http().requests())
      if (request.body.find("\"input\"") != std::string::npos &&
          request.body.find("Generate the chat title.") == std::string::npos)
        bodies.push_back(request.body);
    return bodies;
  }

  // The order of these members matters. They are built from top to bottom and destroyed in
  // reverse, so the app, scene and tester go before the servers, keychain and defaults they use,
  // and the test environment goes last.
  TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  testing::TemporaryDirectory home_;
  // Started with the fixture object, before SetUp runs, because SetUp needs the server's address
  // to configure the provider.
  std::unique_ptr<testing::ResponsesTestServer> server_ = testing::ResponsesTestServer::start();
  std::unique_ptr<LoopbackHttpServer> web_ = LoopbackHttpServer::start();
  std::shared_ptr<InMemoryKeychain> keychain_ = std::make_shared<InMemoryKeychain>();
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::inMemory();
  // Keeps its store file inside home_, the same directory the app's dependencies are made from,
  // and so has to be declared after it.
  std::shared_ptr<SimulatedNotes> notes_ =
      SimulatedNotes::create({.storeFile = home_.file("group.com.apple.notes/NoteStore.sqlite")});
  std::shared_ptr<AppController> app_;
  std::shared_ptr<SettingsScene> scene_;
  std::shared_ptr<ui::HostingView> host_;
  // Empty until the first open, since a tester needs an existing view to refer to.
  std::optional<ui::ViewTester> tester_;
};

TEST_F(AISettingsTabsEndToEndTest, TheSendKeyInstructionsContextAndClearingTheHistory) {
  // This first part relies on the send key's default, under which Return breaks the line and
  // Command-Return sends.
  open(SettingsPane::aiChat);
  EXPECT_EQ(firstText("composerSection"), "Composer");
  ASSERT_TRUE(showsText("Press \u21a9 to insert a line break. Use \u2318\u21a9 to send."));
  click(*host_, NodeQuery::label("Send message with \u21a9"));
  EXPECT_EQ(stored(settings::kAssistantSendShortcut), "returnKey");
  EXPECT_TRUE(showsText("Press \u2318\u21a9 to insert a line break."));

  // The composer obeys at once: Return sends the question.
  server_->enqueueEvents(testing::ResponsesTestServer::textAnswer({"Noted."}, 11, 7));
  // The panel takes the keyboard from the settings window here, which is why the settings window
  // is brought to the front again before the paste below.
  openAssistant();
  type("hello");
  press(KeyCode::kReturn);
  ASSERT_TRUE(turnFinishes());
  ASSERT_FALSE(modelRequestBodies().empty());
  // The body is JSON, where a line break is written as a backslash and an n; hence the doubled
  // backslash in the text looked for.
  EXPECT_NE(modelRequestBodies()[0].find("Current Request:\\nhello"), std::string::npos);

  // 10,000 characters pasted into the instructions: the first 8,000 are kept and shown.
  std::string pasted;
  // Alternates a one-byte and a two-byte character, so 10,000 characters are 15,000 bytes. The
  // kept 8,000 are 4,000 of each, 4,000 + 8,000 = 12,000 bytes, which the substr below spells as
  // 8000 + 4000. A cut that counted bytes would fail here.
  for (int i = 0; i < 10000; ++i) pasted += i % 2 ? "\u00e9" : "a";
  Pasteboard::general().clearContents();
  Pasteboard::general().setString(pasted, "public.utf8-plain-text");
  // Command-V must go to the settings window, and the assistant's panel was the key window until
  // now.
  scene_->window()->makeKeyAndOrderFront();
  open(SettingsPane::aiChat);
  click(*host_, NodeQuery::id("customInstructions"));
  press(KeyCode::kV, Modifier::kCommand, "v");
  EXPECT_EQ(unicode::graphemeCount(stored(settings::kCustomAIInstructions)), 8000u);
  EXPECT_EQ(stored(settings::kCustomAIInstructions), pasted.substr(0, 8000 + 4000));
  EXPECT_EQ(firstText("customInstructionsCounter"), "8000/8000");

  // The context slider: its trailing end stores the longest level, and the footer says so.
  reveal(NodeQuery::id("contextHistorySlider"));
  const auto slider = tester_->frame(NodeQuery::id("contextHistorySlider"));
  // Clicks 2 points inside the trailing edge: on a slider 200 wide the offset is 98, which puts
  // the click at 198. On the edge itself the click could miss the control.
  click(*host_, NodeQuery::id("contextHistorySlider"), {slider.width() / 2 - 2, 0});
  EXPECT_EQ(defaults_->intValue(settings::kContextHistoryMessageLimit), 40);
  EXPECT_TRUE(showsText(
      "When continuing a saved conversation, Ondrel includes the 40 most recent messages as "
      "context. Saved note images are restored separately."));
  // The same at the leading end, where the stored limit is 0.
  click(*host_, NodeQuery::id("contextHistorySlider"), {-slider.width() / 2 + 2, 0});
  EXPECT_EQ(defaults_->intValue(settings::kContextHistoryMessageLimit), 0);

  // "Clear History" after its confirmation: no saved chat is left, the conversation stays.
  ASSERT_EQ(assistant().sessionStore->sessions().size(), 1u);
  EXPECT_EQ(firstText("savedChats"), "Saved chats");
  std::string confirmation;
  // The script has to be in place before the click that raises the alert. It answers with the
  // first button and keeps the alert's title, so the test can tell that the right question was
  // asked.
  Alert::script([&](Alert& alert) {
    confirmation = alert.messageText;
    return kAlertFirstButtonReturn;
  });
  click(*host_, NodeQuery::id("clearChatHistory"));
  EXPECT_EQ(confirmation, "Clear Chat History?");
  EXPECT_TRUE(assistant().sessionStore->sessions().empty());
  // Only the stored sessions go; the messages of the conversation open in the panel are held in
  // its state and must survive.
  EXPECT_FALSE(assistant().state->messages.peek().empty());
  tester_->settle();
  auto& saved = tester_->require(NodeQuery::id("savedChats"));
  std::vector<std::string> texts;
  ui::forEachNode(saved, [&](ui::NodeData& d) {
    if (d.kind == ui::NodeKind::text) texts.push_back(d.text());
  });
  // The row's texts come in order, its title first and the count last, so the last one must show
  // zero chats.
  EXPECT_EQ(texts.back(), "0");
}

TEST_F(AISettingsTabsEndToEndTest, SwitchingTheRetentionDeletesOlderChatsAtOnce) {
  auto& store = *assistant().sessionStore;
  const WallTime now = Runtime::clock().wallNow();
  // One chat is older than the 7 days chosen below and one is younger, so the same switch must
  // delete the first and keep the second.
  for (auto [id, daysAgo] :
       std::vector<std::pair<std::string, int>>{{"0A0A0A0A-0000-4000-8000-000000000001", 10},
                                                {"0A0A0A0A-0000-4000-8000-000000000002", 2}}) {
    ChatSession session;
    session.id = id;
    session.createdAt = now - std::chrono::days(daysAgo);
    // The message id is built from 34 fixed characters and the last two of the 36-character chat
    // id, "01" or "02", which gives each message a distinct id of full length.
    session.messages = {ChatMessage{.role = ChatMessage::Role::user,
                                    .text = "Hello",
                                    .id = "D0D0D0D0-0000-4000-8000-0000000000" + id.substr(34),
                                    .createdAt = session.createdAt}};
    store.upsert(session);
  }
  // A retention of 0 means that chats are never deleted. Setting it before the pane opens keeps
  // both chats there until the picker changes it.
  defaults_->set(settings::kChatHistoryRetentionDays, std::int64_t{0});
  open(SettingsPane::aiChat);
  EXPECT_EQ(store.sessions().size(), 2u) << "Never deletes nothing";
  reveal(NodeQuery::id("chatHistoryRetention"));
  ASSERT_TRUE(tester_->select(NodeQuery::id("chatHistoryRetention"), "7"));
  EXPECT_EQ(defaults_->intValue(settings::kChatHistoryRetentionDays), 7);
  ASSERT_EQ(store.sessions().size(), 1u);
  EXPECT_EQ(store.sessions()[0].id, "0A0A0A0A-0000-4000-8000-000000000002");
  // The summary the app publishes has to follow the deletion too, not just the store.
  EXPECT_EQ(app_->chatHistorySummary().peek().chatCount, 1);
}

TEST_F(AISettingsTabsEndToEndTest, AModelChosenInTheAnchoredPickerIsWhatTheNextChatAsksFor) {
  server_->enqueueEvents(testing::ResponsesTestServer::textAnswer({"Noted."}, 11, 7));
  assistant().state->question = "First chat";
  assistant().submit(false);
  ASSERT_TRUE(turnFinishes());
  // The first chat's title request is over before the next answer is queued: arriving later, it
  // took that answer, and the next chat's turn found none.
  ASSERT_TRUE(env_.runUntil([&] { return assistant().titleGenerationTasks.empty(); }, 30s));
  open(SettingsPane::aiChat);
  // The model rows need not be there as soon as the pane opens, so the test waits for the button.
  ASSERT_TRUE(env_.runUntil([&] {
    tester_->settle();
    return tester_->exists(NodeQuery::id("modelButton.assistant"));
  }));
  EXPECT_TRUE(tester_->exists(NodeQuery::id("modelButton.inlineAI")));
  click(*host_, NodeQuery::id("modelButton.assistant"));
  auto children = scene_->window()->childWindows();
  ASSERT_FALSE(children.empty()) << "the picker opens from the row's button";
  auto list = std::dynamic_pointer_cast<ui::HostingView>(children.front()->contentView());
  ASSERT_NE(list, nullptr);
  ui::ViewTester picker(*list, env_);
  picker.settle();
  // A model other than the one shown, with reasoning options.
  std::string chosen;
  // The ids here start with "row.", 4 characters that substr removes, leaving the provider and
  // model, such as "openai:abc". The loop keeps the first one that differs from the stored choice.
  for (auto* row : picker.findAll(NodeQuery{[](const ui::NodeData& d) {
                                              return d.explicitID &&
                                                     d.explicitID->starts_with("row.openai:");
                                            },
                                            "model row"})) {
    const std::string id = row->explicitID->substr(4);
    if (id != stored(settings::kAssistantSelectedModel) && chosen.empty()) chosen = id;
  }
  ASSERT_FALSE(chosen.empty());
  picker.tap(NodeQuery::id("row." + chosen));
  EXPECT_EQ(stored(settings::kAssistantSelectedModel), chosen);
  EXPECT_TRUE(scene_->window()->childWindows().empty()) << "picking closes the panel";

  // The choice is the model of the next new chat.
  server_->enqueueEvents(testing::ResponsesTestServer::textAnswer({"Noted."}, 11, 7));
  // A new chat is started so that the request belongs to a conversation begun after the choice was
  // made.
  assistant().startNewChat();
  auto& state = *assistant().state;
  state.question = "Which model?";
  assistant().submit(false);
  ASSERT_TRUE(turnFinishes());
  ASSERT_FALSE(modelRequestBodies().empty());
  // The setting holds provider and model joined by a colon, while the request names the model
  // alone: "openai:abc" is sent as "abc".
  const std::string apiName = chosen.substr(chosen.find(':') + 1);
  // The latest body is checked, because the first chat's request, made before the choice, is in
  // the list as well.
  EXPECT_NE(modelRequestBodies().back().find("\"model\":\"" + apiName + "\""), std::string::npos)
      << modelRequestBodies().back();
}

TEST_F(AISettingsTabsEndToEndTest, EachModelRowOpensItsPickerBesideIt) {
  open(SettingsPane::aiChat);
  // Waits for the chat title row, the last of the three the loop goes through.
  ASSERT_TRUE(env_.runUntil([&] {
    tester_->settle();
    return tester_->exists(NodeQuery::id("modelButton.autoChatTitle"));
  }));
  for (const std::string row : {"assistant", "inlineAI", "autoChatTitle"}) {
    auto list = openModelPicker(row);
    ASSERT_NE(list, nullptr) << row;
    ui::ViewTester picker(*list, env_);
    picker.settle();
    EXPECT_FALSE(pickerModel(picker, true).empty()) << row << ": the row's model is marked";
    // Anchored at its row's button: the list spans the button's centre.
    const auto button =
        host_->convertToScreen(tester_->frame(NodeQuery::id("modelButton." + row)).center());
    // A window's frame is in screen coordinates, so the button's centre was converted to them as
    // well before the two are compared.
    const auto frame = list->window()->frame();
    EXPECT_TRUE(frame.minX() <= button.x && button.x <= frame.maxX()) << row;
    // The picker has to be gone before the next round, as openModelPicker takes the first child
    // window it finds.
    press(KeyCode::kEscape);
    EXPECT_TRUE(scene_->window()->childWindows().empty()) << row << ": Escape closes it";
  }
}

TEST_F(AISettingsTabsEndToEndTest, AnEffortAndAnInlineModelChosenInTheRowsAreWhatTheNextRunsUse) {
  open(SettingsPane::aiChat);
  ASSERT_TRUE(env_.runUntil([&] {
    tester_->settle();
    return tester_->exists(NodeQuery::id("modelButton.assistant"));
  }));

  // The assistant model's effort, from its row's accessory in the picker.
  auto list = openModelPicker("assistant");
  ASSERT_NE(list, nullptr) << "the picker opens from the row's button";
  std::string model;
  {
    ui::ViewTester picker(*list, env_);
    model = pickerModel(picker, true);
    ASSERT_FALSE(model.empty());
    // The pointer is moved onto the model's row before its edit button is clicked, as the button
    // belongs to that row.
    desktop_.server().moveMouse(
        list->convertToScreen(picker.frame(NodeQuery::id("model." + model)).center()));
    env_.runUntilIdle();
  }
  click(*list, NodeQuery::id("edit." + model));
  std::shared_ptr<ui::HostingView> details;
  // The list is still open next to the new panel, so the efforts are in the visible child window
  // whose content is not the list.
  for (const auto& window : scene_->window()->childWindows())
    if (window->contentView() != list && window->isVisible())
      details = std::dynamic_pointer_cast<ui::HostingView>(window->contentView());
  ASSERT_NE(details, nullptr) << "the efforts open beside the list";
  // Picks an effort other than the stored one, so the check of the setting proves a change: "high"
  // turns to "low", and anything else, even nothing stored, to "high".
  const std::string effort = stored(settings::kAssistantReasoningEffort) == "high" ? "low" : "high";
  click(*details, NodeQuery::id("effort." + effort));
  EXPECT_EQ(stored(settings::kAssistantReasoningEffort), effort);
  press(KeyCode::kEscape);
  tester_->settle();
  EXPECT_EQ(firstText("modelEffort.assistant"), effort == "high" ? "High" : "Low");

  // The next chat asks with that effort.
  server_->enqueueEvents(testing::ResponsesTestServer::textAnswer({"Noted."}, 11, 7));
  assistant().state->question = "How hard?";
  assistant().submit(false);
  ASSERT_TRUE(turnFinishes());
  ASSERT_FALSE(modelRequestBodies().empty());
  EXPECT_NE(modelRequestBodies()[0].find("\"effort\":\"" + effort + "\""), std::string::npos)
      << modelRequestBodies()[0].substr(0, 2000);

  // Another model in the inline AI row is the model of the next inline run.
  scene_->window()->makeKeyAndOrderFront();
  env_.runUntilIdle();
  list = openModelPicker("inlineAI");
  ASSERT_NE(list, nullptr);
  std::string inlineModel;
  {
    ui::ViewTester picker(*list, env_);
    // Asks for an unmarked row, so that tapping it really changes the model. The same provider and
    // model text follows both "model." and "row." in the ids, so the result can be used with
    // either prefix.
    inlineModel = pickerModel(picker, false);
    ASSERT_FALSE(inlineModel.empty());
    picker.tap(NodeQuery::id("row." + inlineModel));
  }
  EXPECT_EQ(stored(settings::kInlineAISelectedModel), inlineModel);
  server_->enqueueEvents(testing::ResponsesTestServer::textAnswer({"Bonjour"}, 5, 3));
  // Notes has to be the active application again before text is selected in it; the settings
  // window was in front until now.
  notes_->activate();
  env_.runUntilIdle();
  const auto context = selectSecondLineOfTheNote();
  auto run = app_->inlineAISession()->startInlineAI(
      {"skill-translate", "Translate", "---\npresentation: standalone\n---\nTranslate to French.",
       std::nullopt},
      context);
  // Finds the inline run's request by its prompt, as the assistant's turn from earlier in the test
  // is in the same list. It gives an empty string until the request has arrived.
  auto inlineRequest = [&] {
    for (const auto& body : modelRequestBodies())
      if (body.find("Translate to French.") != std::string::npos) return body;
    return std::string();
  };
  ASSERT_TRUE(testing::driveUntil(
      env_, [&] { return run.isDone() && !inlineRequest().empty(); }, 25ms));
  const std::string apiName = inlineModel.substr(inlineModel.find(':') + 1);
  EXPECT_NE(inlineRequest().find("\"model\":\"" + apiName + "\""), std::string::npos)
      << inlineRequest().substr(0, 2000);
}

TEST_F(AISettingsTabsEndToEndTest, AKeyTheKeychainCannotReadIsNamedAboveTheModelRows) {
  // DeepSeek's item holds bytes that are no text; Google's cannot be read at all just now.
  ASSERT_EQ(keychain_->add(kCredentialServiceName, CredentialAccount::kDeepSeekAIAPIKey,
                           std::string("\xff\xfe", 2)),
            kErrSecSuccess);
  // Fails reads of Google's item only, and up to 1000 times, so that repeated reads while the pane
  // is open keep failing until clearInjectedFailures ends it. DeepSeek's bad bytes stay readable
  // as bytes and give a different message.
  keychain_->failNext(KeychainOperation::copyMatching, kErrSecInteractionNotAllowed, 1000,
                      std::string(CredentialAccount::kGoogleAIAPIKey));
  open(SettingsPane::aiChat);
  ASSERT_TRUE(env_.runUntil([&] {
    tester_->settle();
    return tester_->exists(NodeQuery::id("credentialError"));
  }));
  // Google comes first among the providers.
  EXPECT_EQ(firstText("credentialError"),
            "Could not read the credential from Keychain (status -25308).");
  // Vertical positions grow downwards, so the message is above the rows when its bottom is less
  // than their top.
  EXPECT_LT(tester_->frame(NodeQuery::id("credentialError")).maxY(),
            tester_->frame(NodeQuery::id("modelUses")).minY());

  // Readable again: the next visit names the remaining one.
  keychain_->clearInjectedFailures();
  // Going to the other pane and back makes a new visit, and it is on a visit that the keys are
  // read again.
  open(SettingsPane::aiExtensions);
  open(SettingsPane::aiChat);
  ASSERT_TRUE(env_.runUntil([&] {
    return firstText("credentialError") == "The credential stored in Keychain could not be read.";
  })) << firstText("credentialError");

  // Once the item is replaced, nothing is shown.
  ASSERT_TRUE(makeAppCredentialStore()->setString("sk-deep", CredentialAccount::kDeepSeekAIAPIKey));
  open(SettingsPane::aiExtensions);
  open(SettingsPane::aiChat);
  // The model rows must be present as well: a pane that is not drawn yet has no error either and
  // would pass by accident.
  ASSERT_TRUE(env_.runUntil([&] {
    tester_->settle();
    return tester_->exists(NodeQuery::id("modelUses")) &&
           !tester_->exists(NodeQuery::id("credentialError"));
  }));
}

TEST_F(AISettingsTabsEndToEndTest, WebServiceKeysAreSavedTestedAgainstLoopbackAndRemoved) {
  int configurationChanges = 0;
  // The counter starts before any key is typed, so it covers the refused write as well as the
  // successful ones.
  auto token = NotificationCenter::defaultCenter()->addObserver(
      std::string(notifications::kWebSearchConfigurationChanged),
      [&](const Notification&) { ++configurationChanges; });
  defaults_->set(settings::kExternalWebSearchProvider, std::string("brave"));
  open(SettingsPane::aiExtensions);
  ASSERT_TRUE(env_.runUntil([&] { return showsText("Brave Search API Key"); }));
  // Reads the keychain directly, beside the pane, so the checks see what was really stored and not
  // what the field shows.
  auto store = makeAppCredentialStore();

  // A keychain that refuses the first write: the typed key stays and the refusal is shown.
  keychain_->failNext(KeychainOperation::add, -25308, 1, "braveSearchAPIKey");
  click(*host_, NodeQuery::id("key.braveSearch"));
  type("x");
  // Moves the clock past the pause after which typing is saved. The write runs off the main
  // thread, so its outcome still has to be waited for.
  env_.advance(AIExtensionsSettingsModel::kSaveDelay);
  ASSERT_TRUE(env_.runUntil([&] {
    tester_->settle();
    return tester_->exists(NodeQuery::id("message.braveSearch"));
  }));
  EXPECT_EQ(fieldText("key.braveSearch"), "x");
  // The outer value says that the read succeeded, the inner nullopt that there is no item.
  EXPECT_EQ(store->readString("braveSearchAPIKey").value(), std::nullopt);

  // A run of keystrokes is one write, after the pause, of the cleaned key.
  press(KeyCode::kDelete);
  // These 15 keystrokes start from an emptied field. Cleaning drops the "Bearer " in front, so
  // "good-key" is what gets stored.
  type("Bearer good-key");
  EXPECT_EQ(store->readString("braveSearchAPIKey").value(), std::nullopt) << "not yet";
  env_.advance(AIExtensionsSettingsModel::kSaveDelay);
  ASSERT_TRUE(
      env_.runUntil([&] { return store->readString("braveSearchAPIKey").value() == "good-key"; }));
  EXPECT_EQ(fieldText("key.braveSearch"), "Bearer good-key") << "the field keeps what was typed";
  // One change in all: neither the refused write, nor the deletion, nor the single keystrokes are
  // announced, just the one write that succeeded.
  EXPECT_EQ(configurationChanges, 1);

  // Answers by the token it receives, so the same handler serves the good key and, further down,
  // the refusal with status 401.
  web_->setHandler("/res/v1/web/search", [](const testing::RecordedRequest& request) {
    if (request.header("X-Subscription-Token") != "good-key")
      return ScriptedResponse::json(R"({"error":{"detail":"Invalid subscription token."}})", 401);
    return ScriptedResponse::json(
        R"({"web":{"results":[{"title":"Ondrel","url":"https://ondrel.example/"}]}})");
  });
  click(*host_, NodeQuery::id("test.braveSearch"));
  ASSERT_TRUE(env_.runUntil([&] { return showsText("Brave Search key works."); }, 30s));
  // The 22 characters are the path's 18 and "?q=O", so only the start of the query is fixed here.
  EXPECT_EQ(web_->requests().back().target.substr(0, 22), "/res/v1/web/search?q=O");

  // A wrong key: the service's message, in red; the key stays stored.
  type("-wrong");
  click(*host_, NodeQuery::id("test.braveSearch"));
  // The earlier success message may still be on show, so the wait is for a text that is neither
  // empty nor that one.
  ASSERT_TRUE(env_.runUntil(
      [&] {
        tester_->settle();
        auto* message = tester_->find(NodeQuery::id("message.braveSearch"));
        return message && message->text() != "" && message->text() != "Brave Search key works.";
      },
      30s));
  EXPECT_NE(tester_->find(NodeQuery::id("message.braveSearch"))->text().find("Invalid"),
            std::string::npos);
  // The new key is stored although the service refused it: saving does not depend on how the test
  // turns out.
  EXPECT_EQ(store->readString("braveSearchAPIKey").value(), "good-key-wrong");

  // Remove deletes the item; the assistant hears of it.
  const int before = configurationChanges;
  click(*host_, NodeQuery::id("remove.braveSearch"));
  ASSERT_TRUE(env_.runUntil([&] { return !store->readString("braveSearchAPIKey").value(); }));
  // Compared with the count taken just before the click, since the saves made earlier in the test
  // raise it too.
  EXPECT_GT(configurationChanges, before);
  tester_->settle();
  EXPECT_FALSE(tester_->exists(NodeQuery::id("test.braveSearch")));

  // The page reader's test reaches the loopback reader only.
  ASSERT_TRUE(tester_->select(NodeQuery::id("fetchProvider"), "jina"));
  // The queued path is the reader's prefix with the whole page address appended. Any other address
  // would not match this answer.
  web_->enqueue("/reader/https://example.com/",
                ScriptedResponse::text("Title: Example\r\nMarkdown Content:\r\n\r\nHello"));
  click(*host_, NodeQuery::id("key.jinaReader"));
  type("reader-key");
  // The save delay is not waited out separately before the test is pressed; the header checked
  // below must still carry the key just typed.
  click(*host_, NodeQuery::id("test.jinaReader"));
  ASSERT_TRUE(env_.runUntil([&] { return showsText("Jina Reader key works."); }, 30s));
  EXPECT_EQ(web_->requests().back().header("Authorization"), "Bearer reader-key");
  // Takes the observer off while the local counter it refers to still exists.
  token.remove();
}

TEST_F(AISettingsTabsEndToEndTest, TheAssistantsWebSearchControlFollowsTheKeyAndItsRemoval) {
  // The control as the user finds it on opening the assistant, which they close again.
  auto webSearchValue = [&] {
    openAssistant();
    ui::ViewTester tester(*assistant().hostingView(), env_);
    tester.settle();
    const std::string value = tester.require(NodeQuery::id("webSearchControl"))
                                  .accessibilityExtras()
                                  .axValue.value_or("");
    click(*assistant().hostingView(), NodeQuery::label("Close"));
    EXPECT_FALSE(assistant().isVisible());
    return value;
  };
  // Fixes the mode, so that the values below can differ only through the provider and its key.
  assistant().state->webSearchMode.set(AIWebSearchMode::autoMode);
  EXPECT_EQ(webSearchValue(), "Set up web search in Settings");

  defaults_->set(settings::kExternalWebSearchProvider, std::string("brave"));
  open(SettingsPane::aiExtensions);
  ASSERT_TRUE(env_.runUntil([&] { return showsText("Brave Search API Key"); }));
  click(*host_, NodeQuery::id("key.braveSearch"));
  type("brave-key");
  env_.advance(AIExtensionsSettingsModel::kSaveDelay);
  auto store = makeAppCredentialStore();
  ASSERT_TRUE(
      env_.runUntil([&] { return store->readString("braveSearchAPIKey").value() == "brave-key"; }));
  // With the key stored, the control names the service generally as Extension Search and not by
  // the provider's name.
  EXPECT_EQ(webSearchValue(), "Web search: Auto, using Extension Search.");

  click(*host_, NodeQuery::id("remove.braveSearch"));
  ASSERT_TRUE(env_.runUntil([&] { return !store->readString("braveSearchAPIKey").value(); }));
  EXPECT_EQ(webSearchValue(), "Set up web search in Settings");
}

TEST_F(AISettingsTabsEndToEndTest, TheJinaSearchKeyTestAsksTheLoopbackSearchWithTheKey) {
  open(SettingsPane::aiExtensions);
  ASSERT_TRUE(env_.runUntil([&] {
    tester_->settle();
    return tester_->exists(NodeQuery::id("searchProvider"));
  }));
  // Here the provider is chosen in the pane itself, and the key field for it appears as a result.
  ASSERT_TRUE(tester_->select(NodeQuery::id("searchProvider"), "jina"));
  ASSERT_TRUE(env_.runUntil([&] { return showsText("Jina Search API Key"); }));
  // Jina's search is asked at the root of the loopback server, with the key in an Authorization
  // header, unlike Brave's own token header.
  web_->setHandler("/", [](const testing::RecordedRequest& request) {
    if (request.header("Authorization") != "Bearer jina-key")
      return ScriptedResponse::json(R"({"readableMessage":"Key revoked"})", 401);
    return ScriptedResponse::json(R"({"data":[{"title":"Example","url":"https://example.com/"}]})");
  });
  click(*host_, NodeQuery::id("key.jinaSearch"));
  type("jina-key");
  click(*host_, NodeQuery::id("test.jinaSearch"));
  ASSERT_TRUE(env_.runUntil([&] { return showsText("Jina Search key works."); }, 30s));
  ASSERT_FALSE(web_->requests().empty());
  EXPECT_EQ(web_->requests().back().target, "/?q=example");
  EXPECT_EQ(web_->requests().back().header("Authorization"), "Bearer jina-key");

  // Adds to the key already in the field, making "jina-key-old". The handler refuses that, and the
  // message must join the status with the readable text from the body.
  type("-old");
  click(*host_, NodeQuery::id("test.jinaSearch"));
  ASSERT_TRUE(env_.runUntil(
      [&] { return showsText("Jina Search returned status 401: Key revoked"); }, 30s));
  EXPECT_EQ(web_->requests().back().header("Authorization"), "Bearer jina-key-old");
}

TEST(AIAssistantSettingsTextsTest, ContextLevelsByteCountsAndInstructionCuts) {
  struct Level {
    double position;
    std::int64_t limit;
  };
  // The levels 0, 6, 12, 24 and 40 sit at positions 0 to 4. A position is rounded to the nearest
  // level, halves upwards, so 0.49 gives 0, 0.5 gives 6 and 2.5 gives 24. Beyond the ends it is
  // held at the first or last level: 9 gives 40 and -3 gives 0.
  for (auto [position, limit] : std::vector<Level>{
           {0, 0}, {0.49, 0}, {0.5, 6}, {2, 12}, {2.5, 24}, {3.6, 40}, {9, 40}, {-3, 0}})
    EXPECT_EQ(contextHistoryMessageLimit(position), limit) << position;
  EXPECT_EQ(contextHistoryLevelPosition(24), 3);
  EXPECT_EQ(contextHistoryLevelPosition(10), 0) << "a count no level has sits at Off";
  // The description still states the given count, even though 10 is none of the slider's levels.
  EXPECT_EQ(contextHistoryDescription(10).substr(0, 60),
            "When continuing a saved conversation, Ondrel includes the 10");
  struct ByteCount {
    std::int64_t bytes;
    std::string text;
    std::string locale = "en_US";
  };
  // Units step by 1000, with no decimals for KB, one for MB and two from GB on. Rounding can move
  // up a unit: 999,499 bytes stay "999 KB", but 999,500 would round to 1000 KB and become "1 MB".
  // PB is the last unit, so larger sizes grow in number, and the locale sets the separators.
  for (const auto& c : std::vector<ByteCount>{{0, "Zero KB"},
                                              {1, "1 byte"},
                                              {999, "999 bytes"},
                                              {1000, "1 KB"},
                                              {12'345, "12 KB"},
                                              {999'499, "999 KB"},
                                              {999'500, "1 MB"},
                                              {1'250'000, "1.3 MB"},
                                              {2'000'000, "2 MB"},
                                              {3'456'000'000, "3.46 GB"},
                                              {1'260'000, "1,3 MB", "de_DE"},
                                              {987'654'321'000'000'000, "987.65 PB"},
                                              {2'000'000'000'000'000'000, "2,000 PB"}})
    EXPECT_EQ(fileByteCountText(c.bytes, c.locale), c.text) << c.bytes << " " << c.locale;
  // User-perceived characters: a flag of two scalars counts once.
  std::string flags;
  // 8,001 flags are 16,002 scalars, so a cut by scalars would keep 4,000 flags, while the cut by
  // perceived characters drops just the last one.
  for (int i = 0; i < 8001; ++i) flags += "\U0001F1E9\U0001F1EA";
  EXPECT_EQ(unicode::graphemeCount(cutCustomInstructions(flags)), 8000u);
  EXPECT_EQ(cutCustomInstructions("short"), "short");
  // An unknown stored value gets the text of the default send key.
  EXPECT_EQ(sendShortcutFooter("somethingElse"),
            "Press \u21a9 to insert a line break. Use \u2318\u21a9 to send.");
}

}  // namespace
}  // namespace ondrel
