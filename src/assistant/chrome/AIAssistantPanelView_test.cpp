// The assistant panel's root view on the simulated desktop, as the user meets it: the glass card
// with its header, the resize bands, the history list over the transcript, the rename dialog, the
// web-search picker from the composer's pill, drops and the reactions to the panel state.
#include <gtest/gtest.h>

#include "ai/core/credentials/KeychainCredentialStore.h"
#include "aiviews/AssistantGreetings.h"
#include "assistant/chrome/AIAssistantPanelView.h"
#include "assistant/chrome/WebSearchPicker.h"
#include "panels/FloatingListPanel.h"
#include "platform/InMemoryKeychain.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/async/TestEnvironment.h"
#include "platform/desktop/Window.h"
#include "platform/desktop/WindowServer.h"
#include "preferences/AppSettings.h"
#include "testing/DesktopEnvironment.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryDirectory.h"
#include "ui/HostingView.h"
#include "ui/ViewTester.h"

namespace ondrel {
namespace {

using platform::EventType;
namespace KeyCode = platform::KeyCode;

// Records what the view reports through its callbacks, in call order. Plain actions go to the log
// as short words. Imports keep one list per call, so a test can tell one batch of two files from
// two batches of one, and renames keep the optional, where null means the title was cleared.
struct Calls {
  std::vector<std::string> log;
  std::vector<std::vector<std::filesystem::path>> imports;
  std::vector<std::optional<std::string>> renames;
};

// Hosts a real panel view in a floating window on the simulated desktop. Tests act through clicks,
// drags and keys or by setting the observables of the panel state and the view state directly, let
// the queued work run, then check the state, the node tree and the recorded calls. The callbacks
// only record and never write back to the state, so a state change seen after a click comes from
// the view itself.
class AssistantPanelViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Names the provider whose key the configuration test stores later. No key exists yet, which
    // agrees with the false flag passed in the configuration below.
    defaults_->set(settings::kExternalWebSearchProvider, std::string("brave"));
    state_ = std::make_shared<AIAssistantPanelState>(defaults_, credentials_);
    store_ = std::make_shared<ChatSessionStore>(home_.file("chat-sessions.json"));
    // The session has a generated title and nothing else, so its display title has to come from
    // that field. The history and rename tests look it up by this title and id.
    ChatSession saved;
    saved.id = "11111111-1111-1111-1111-111111111111";
    saved.generatedTitle = "Trip planning";
    store_->upsert(saved);

    AIAssistantPanelCallbacks callbacks;
    // The lambdas hold a plain pointer to a fixture member. It is declared before the view, host
    // and panel, so it is destroyed after the fixture has let go of them.
    auto* calls = &calls_;
    callbacks.onClose = [calls] { calls->log.push_back("close"); };
    callbacks.onNewChat = [calls] { calls->log.push_back("new chat"); };
    callbacks.onTogglePin = [calls] { calls->log.push_back("pin"); };
    callbacks.onRefreshAvailableNoteContext = [calls] { calls->log.push_back("refresh context"); };
    callbacks.onRefreshSkills = [calls] { calls->log.push_back("refresh skills"); };
    callbacks.onSelectSession = [calls](const ChatSession& s) {
      calls->log.push_back("select " + s.id);
    };
    callbacks.onRenameChatTitle = [calls](std::optional<std::string> t) {
      calls->renames.push_back(t);
    };
    callbacks.onImportAttachments = [calls](const std::vector<std::filesystem::path>& files) {
      calls->imports.push_back(files);
    };
    AIAssistantPanelView::Sections sections;
    sections.conversationArea = [](const AIAssistantPanelView&) {
      // The fill accepts any size offered, so it spreads over the area behind the other layers and
      // its centre is a usable click point for the transcript.
      return ui::ColorFill(ui::Color::clear())
          .frame(ui::FrameSpec{.maxWidth = std::numeric_limits<double>::infinity(),
                               .maxHeight = std::numeric_limits<double>::infinity()})
          .id("transcript");
    };
    // The composer's pill, as the composer places it.
    sections.composerSection = [](const AIAssistantPanelView& view) {
      auto viewState = view.viewState();
      auto state = view.state();
      WebSearchPickerPresentation presentation;
      presentation.mode = state->webSearchMode.get();
      presentation.nativeSearchTitle = "Native Search";
      presentation.nativeSearchDetail = "Provided by AI provider · May incur charges";
      presentation.ondrelSearchDetail = "Provided by Brave Search";
      // Inverted on purpose: the picker asks whether setup is still needed, while the view state
      // says whether it is done.
      presentation.extensionSearchNeedsSetup = !viewState->isExternalWebSearchConfigured.get();
      // The value is discarded, so this call matters only as a read made while the section is
      // being built. The flag itself reaches the picker through the binding below.
      viewState->isWebSearchPickerPresented.get();
      WebSearchPickerCoordinator::Parent parent{
          viewState->isWebSearchPickerPresented.binding(), presentation,
          [state](AIWebSearchMode mode) { state->webSearchMode.set(mode); },
          [](AIWebSearchBackend) {}, [] {}};
      // The identifier sits outside the padding, so its frame is 130 by 68 rather than 90 by 28.
      // The padding is equal on all sides, so the centre that the tests click still falls on the
      // button.
      return ui::Button("Search web",
                        [viewState] {
                          // Closes the model picker first so the two pickers are not open
                          // together. The next statement flips the current flag, so a second press
                          // closes the web-search picker again.
                          viewState->isModelPickerPresented.set(false);
                          viewState->isWebSearchPickerPresented.set(
                              !viewState->isWebSearchPickerPresented.peek());
                        })
          .buttonStyle(webSearchPillButtonStyle())
          .frame(90, 28)
          .background(WebSearchPickerPanelPresenter::node(parent))
          .padding(20)
          .id("webSearchPill");
    };
    AIAssistantPanelView::Configuration configuration;
    configuration.defaults = defaults_;
    configuration.credentials = credentials_;
    configuration.isExternalWebSearchConfigured = false;
    // A fixed greeting keeps the view from choosing a random one, so each run builds the same
    // content.
    configuration.initialGreeting = "Hello";
    view_ = AIAssistantPanelView::create(state_, store_, nullptr, std::move(callbacks),
                                         std::move(sections), std::move(configuration));
    host_ = std::make_shared<ui::HostingView>(view_);
    panel_ = std::make_shared<KeyableFloatingPanel>(platform::Rect{300, 100, 600, 760},
                                                    platform::StyleMask::kNonactivatingPanel);
    panel_->setHidesOnDeactivate(false);
    panel_->setContentView(host_);
    // The minimum content of 460 by 620 plus the outer padding of 32 on both sides: 460 + 64 = 524
    // and 620 + 64 = 684. The left-band drag below stops at this width.
    panel_->setContentMinSize({524, 684});
    // Set again once the content view and the minimum size are in place, because the drag
    // expectations are exact rectangles counted from this one.
    panel_->setFrame({300, 100, 600, 760});
    panel_->makeKeyAndOrderFront();
    env_.runUntilIdle();
  }
  // Takes the view tree down and runs what that queues while the executor, the desktop and the
  // store still exist; the members are destroyed only afterwards.
  void TearDown() override {
    host_->dismantle();
    env_.runUntilIdle();
  }
  ui::ViewTester tester() { return ui::ViewTester(*host_, env_); }
  // Finds the node's centre in the host view and converts it to screen coordinates, which the
  // window server expects. The point is that of the current layout, so ask again after a resize or
  // a change of content instead of keeping it.
  platform::Point onScreen(const std::string& id) {
    auto t = tester();
    return host_->convertToScreen(t.frame(ui::NodeQuery::id(id)).center());
  }
  // Sends the click through the window server, so overlapping layers compete for it as they would
  // for a user. Queued work is finished on return and the effects can be checked at once.
  void click(platform::Point p) {
    desktop_.server().click(p);
    env_.runUntilIdle();
  }
  // Plays one whole gesture of press, move and release, and runs the queue only after the release.
  // Expectations therefore see the final frame, not a state in mid-drag.
  void drag(platform::Point from, platform::Point to) {
    auto& server = desktop_.server();
    server.setMouseLocation(from);
    server.postMouseEvent(EventType::leftMouseDown, from);
    server.dragMouse(to);
    server.postMouseEvent(EventType::leftMouseUp, to);
    env_.runUntilIdle();
  }
  // Returns the first transient panel in the server's window order, or null when none is on
  // screen, which is how the tests check that the picker has closed.
  std::shared_ptr<platform::Window> picker() {
    for (const auto& w : desktop_.server().orderedWindows()) {
      if (std::dynamic_pointer_cast<AssistantTransientPanel>(w)) return w;
    }
    return nullptr;
  }

  // The order of these members matters. The directory must exist before the variable that points
  // into it, and the keychain before the credential store built on it. Destruction runs in
  // reverse, so the directory goes last.
  testing::TemporaryDirectory home_;
  testing::ScopedEnvironment homeVariable_{"ONDREL_HOME", home_.path().string()};
  platform::TestEnvironment env_;
  testing::DesktopEnvironment desktop_;
  std::shared_ptr<platform::UserDefaults> defaults_ = platform::UserDefaults::inMemory();
  std::shared_ptr<platform::InMemoryKeychain> keychain_ =
      std::make_shared<platform::InMemoryKeychain>();
  std::shared_ptr<CredentialStoring> credentials_ =
      std::make_shared<KeychainCredentialStore>("com.ondrel.OndrelTests", true, keychain_);
  std::shared_ptr<AIAssistantPanelState> state_;
  std::shared_ptr<ChatSessionStore> store_;
  Calls calls_;
  std::shared_ptr<AIAssistantPanelView> view_;
  std::shared_ptr<ui::HostingView> host_;
  std::shared_ptr<KeyableFloatingPanel> panel_;
};

TEST_F(AssistantPanelViewTest, ShowsTheHeaderResizesWithinTheLimitsAndOpensTheHistoryAndThePicker) {
  auto t = tester();
  for (const char* id : {"closeButton", "newChatButton", "historyButton", "pinButton",
                         "headerDragArea", "transcript", "webSearchPill"}) {
    EXPECT_TRUE(t.exists(ui::NodeQuery::id(id))) << id;
  }
  EXPECT_EQ(t.require(ui::NodeQuery::id("newChatButton")).isDisabled, true);  // empty conversation
  EXPECT_EQ(t.require(ui::NodeQuery::id("historyButton")).accessibilityExtras().helpText,
            "Chat history (⌘Y)");

  // The right band widens the panel; the left band cannot make it narrower than its minimum.
  platform::Rect frame = panel_->frame();
  // The card begins 32 points inside the window edge, and 3 more points land on the band: 900 - 32
  // - 3 = 865. Moving 120 to the right takes the width from 600 to 720 with the left edge still at
  // 300.
  platform::Point right{frame.maxX() - 32 - 3, frame.midY()};
  drag(right, {right.x + 120, right.y});
  EXPECT_EQ(panel_->frame(), (platform::Rect{300, 100, 720, 760}));
  platform::Point left{panel_->frame().minX() + 32 + 3, frame.midY()};
  // A move of 400 would leave 720 - 400 = 320, below the minimum, so the width stops at 524. The
  // right edge stays at 300 + 720 = 1020, which puts the left edge at 1020 - 524 = 496.
  drag(left, {left.x + 400, left.y});
  EXPECT_EQ(panel_->frame(), (platform::Rect{496, 100, 524, 760}));
  platform::Point top{panel_->frame().midX(), panel_->frame().maxY() - 32 - 3};
  drag(top, {top.x, top.y + 5000});  // up to the screen-sized maximum only
  // Only growth is checked, because the height reached depends on the size of the simulated
  // screen.
  EXPECT_GT(panel_->frame().height(), 760);

  // The history list opens over the transcript below the header; a click on the transcript
  // closes it without reaching the transcript.
  click(onScreen("historyButton"));
  EXPECT_TRUE(state_->isHistoryPresented.peek());
  {
    auto h = tester();
    ASSERT_TRUE(h.exists(ui::NodeQuery::id("historyOverlay")));
    EXPECT_TRUE(h.exists(ui::NodeQuery::text("Trip planning")));
    // View coordinates grow downwards, so the header's maxY is its lower edge. The 74 is the
    // list's top inset, and the list's content must start at or below that edge.
    EXPECT_GE(h.frame(ui::NodeQuery::id("historyOverlay")).minY() + 74,
              h.frame(ui::NodeQuery::id("panelHeader")).maxY());
  }
  click(onScreen("transcript"));
  EXPECT_FALSE(state_->isHistoryPresented.peek());

  // The composer's pill opens the web-search picker in a child panel above it.
  click(onScreen("webSearchPill"));
  auto opened = picker();
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->parentWindow(), panel_);
  EXPECT_TRUE(view_->viewState()->isWebSearchPickerPresented.peek());
  // Screen coordinates grow upwards, so a larger minY means the picker's lower edge lies above the
  // centre of the pill.
  EXPECT_GT(opened->frame().minY(), onScreen("webSearchPill").y);
  // Escape goes to the desktop and not to a view, so the picker's own window has to handle it.
  // Closing must also reset the flag through the binding, or the next press of the pill would
  // close instead of open.
  desktop_.server().pressKey(KeyCode::kEscape);
  env_.runUntilIdle();
  EXPECT_FALSE(picker());
  EXPECT_FALSE(view_->viewState()->isWebSearchPickerPresented.peek());
}

TEST_F(AssistantPanelViewTest, RenameDialogTrimsCommitsAndCancels) {
  state_->chatTitle.set(std::string("Draft"));
  env_.runUntilIdle();
  click(onScreen("chatTitleButton"));
  auto t = tester();
  ASSERT_TRUE(t.exists(ui::NodeQuery::id("renameDialog")));
  EXPECT_EQ(view_->viewState()->draftChatTitle.peek(), "Draft");
  // The surrounding spaces and the newline must go while the space between the words stays.
  view_->viewState()->draftChatTitle.set("  Berlin trip \n");
  view_->commitChatTitleRename();
  EXPECT_EQ(calls_.renames, (std::vector<std::optional<std::string>>{"Berlin trip"}));
  EXPECT_FALSE(view_->viewState()->isChatTitleRenamePresented.peek());

  view_->beginChatTitleRename("Draft");
  // Nothing is left after trimming, so the commit reports null instead of an empty title and
  // leaves the draft empty.
  view_->viewState()->draftChatTitle.set(" \n ");
  view_->commitChatTitleRename();
  EXPECT_EQ(calls_.renames.back(), std::nullopt);
  EXPECT_EQ(view_->viewState()->draftChatTitle.peek(), "");

  // A title arriving from the controller while the dialog is open leaves the draft alone.
  view_->beginChatTitleRename("Draft");
  view_->viewState()->draftChatTitle.set("Typing");
  state_->chatTitle.set(std::string("Generated"));
  env_.runUntilIdle();
  EXPECT_EQ(view_->viewState()->draftChatTitle.peek(), "Typing");
  view_->cancelChatTitleRename();
  // With the dialog closed the draft follows the title again, unlike the change made a few lines
  // above while it was open.
  state_->chatTitle.set(std::string("Generated again"));
  env_.runUntilIdle();
  EXPECT_EQ(view_->viewState()->draftChatTitle.peek(), "Generated again");

  // A title without a stored one is the saved session's display title.
  state_->chatTitle.set(std::nullopt);
  // The panel state now holds no title, so the name is found in the store through the current
  // session's id.
  state_->currentSessionID.set(std::string("11111111-1111-1111-1111-111111111111"));
  EXPECT_EQ(view_->displayedChatTitle(), "Trip planning");
  view_->beginChatTitleRename("Trip planning");
  view_->viewState()->draftChatTitle.set("Other");
  // Cancelling puts the displayed title back in the draft, here the one taken from the store, and
  // reports nothing: the two renames counted below are the two commits.
  view_->cancelChatTitleRename();
  EXPECT_EQ(view_->viewState()->draftChatTitle.peek(), "Trip planning");
  EXPECT_EQ(calls_.renames.size(), 2u);
}

TEST_F(AssistantPanelViewTest, ReactsToTriggersHistoryDropsAndTheWebSearchConfiguration) {
  state_->mentionTrigger.set('@');
  env_.runUntilIdle();
  // The queue runs after each value so that each counts as a change of its own. '@' asks for the
  // note context, '/' for the skills, and clearing the trigger adds no entry.
  state_->mentionTrigger.set(std::nullopt);
  env_.runUntilIdle();
  state_->mentionTrigger.set('/');
  env_.runUntilIdle();
  EXPECT_EQ(calls_.log, (std::vector<std::string>{"refresh context", "refresh skills"}));

  // Opening the history by any path closes the transient pickers.
  view_->viewState()->isModelPickerPresented.set(true);
  view_->viewState()->isChatTitleRenamePresented.set(true);
  state_->isHistoryPresented.set(true);
  env_.runUntilIdle();
  EXPECT_FALSE(view_->viewState()->isModelPickerPresented.peek());
  EXPECT_FALSE(view_->viewState()->isChatTitleRenamePresented.peek());

  // A drop of two files imports both at once and asks the composer for the focus once.
  auto t = tester();
  // The drop is accepted at once, but the files are resolved in an asynchronous task, so the
  // import is checked only after the queue has run.
  ASSERT_TRUE(t.drop(ui::NodeQuery::id("assistantCard"),
                     {ui::DropItem{ui::DropItem::Kind::fileURL, "/tmp/a.pdf"},
                      ui::DropItem{ui::DropItem::Kind::fileURL, "/tmp/b.png"}}));
  env_.runUntilIdle();
  ASSERT_EQ(calls_.imports.size(), 1u);
  EXPECT_EQ(calls_.imports[0].size(), 2u);
  EXPECT_EQ(view_->viewState()->composerFocusBump.peek(), 1);

  // A stored key counts after the configuration notification; a blank one does not.
  ASSERT_TRUE(credentials_->setString("key", CredentialAccount::kBraveSearchAPIKey));
  platform::NotificationCenter::defaultCenter()->post(
      notifications::kWebSearchConfigurationChanged);
  env_.runUntilIdle();
  EXPECT_TRUE(view_->viewState()->isExternalWebSearchConfigured.peek());
  ASSERT_TRUE(credentials_->setString("   ", CredentialAccount::kBraveSearchAPIKey));
  platform::NotificationCenter::defaultCenter()->post(
      notifications::kWebSearchConfigurationChanged);
  env_.runUntilIdle();
  EXPECT_FALSE(view_->viewState()->isExternalWebSearchConfigured.peek());
}

TEST_F(AssistantPanelViewTest, HeaderButtonsCloseTheHistoryFirst) {
  // The history button clears an open mention search, then opens the list; again only closes it.
  state_->mentionTrigger.set('@');
  state_->mentionSearchQuery.set(std::string("tri"));
  state_->highlightedPickerItemID.set(std::string("note-1"));
  env_.runUntilIdle();
  click(onScreen("historyButton"));
  EXPECT_TRUE(state_->isHistoryPresented.peek());
  EXPECT_EQ(state_->mentionSearchQuery.peek(), std::nullopt);
  EXPECT_EQ(state_->highlightedPickerItemID.peek(), std::nullopt);
  EXPECT_EQ(state_->mentionTrigger.peek(), std::nullopt);
  click(onScreen("historyButton"));
  EXPECT_FALSE(state_->isHistoryPresented.peek());

  // Pin and close each close the list before they act; a click on the drag area closes it too.
  state_->isHistoryPresented.set(true);
  env_.runUntilIdle();
  click(onScreen("pinButton"));
  EXPECT_FALSE(state_->isHistoryPresented.peek());
  state_->isHistoryPresented.set(true);
  env_.runUntilIdle();
  click(onScreen("headerDragArea"));
  EXPECT_FALSE(state_->isHistoryPresented.peek());
  // The callback merely records the request, so the window stays open and the clicks and keys that
  // follow still reach it.
  click(onScreen("closeButton"));
  // With an empty conversation the new-chat button and Command-N do nothing.
  click(onScreen("newChatButton"));
  tester().pressKey(KeyCode::kN, platform::Modifier::kCommand, "n");
  // The first entry comes from the '@' at the start of the test. Neither the disabled button nor
  // the shortcut has added a "new chat".
  EXPECT_EQ(calls_.log, (std::vector<std::string>{"refresh context", "pin", "close"}));
  ChatMessage question;
  question.text = "Where next?";
  state_->messages.set({question});
  env_.runUntilIdle();
  tester().pressKey(KeyCode::kN, platform::Modifier::kCommand, "n");
  EXPECT_EQ(calls_.log.back(), "new chat");
}

TEST_F(AssistantPanelViewTest, TheOpenHistoryListFollowsTheStore) {
  click(onScreen("historyButton"));
  EXPECT_TRUE(tester().exists(ui::NodeQuery::text("Trip planning")));
  // Changes the store directly, not through the list's delete action, so the row can vanish only
  // if the open list picks up store changes.
  store_->deleteSession("11111111-1111-1111-1111-111111111111");
  env_.runUntilIdle();
  EXPECT_TRUE(state_->isHistoryPresented.peek());  // deleting leaves the list open
  EXPECT_FALSE(tester().exists(ui::NodeQuery::text("Trip planning")));
}

// Static functions need no window, hence no fixture. The inset is 2 at widths 460 and 730 and 12
// at 1000, where a column of 800 leaves (1000 - 800) / 2 = 100 points free on each side.
TEST(AssistantPanelLayoutTest, ReadingColumnAndNavigatorInset) {
  EXPECT_EQ(AIAssistantPanelView::conversationNavigatorTrailingInset(460), 2);
  EXPECT_EQ(AIAssistantPanelView::conversationNavigatorTrailingInset(730), 2);
  EXPECT_EQ(AIAssistantPanelView::conversationNavigatorTrailingInset(1000), 12);
  EXPECT_EQ(assistantGreetings().size(), 17u);
}

}  // namespace
}  // namespace ondrel
