/*
 * Drives the accessibility calls against a small simulated editor and checks values, error codes,
 * injected faults, observer delivery and reads from a second thread. Most tests build a Tree,
 * which launches an application with one window and one text area, and then use the static client
 * calls that take elements. A write to the selection ends in the setter lambda inside Tree, which
 * stores the range and posts the notification that the observer test waits for. Faults and delays
 * are armed on the shared server, while env supplies the clock and runs the queued main jobs.
 */
#include "platform/desktop/Accessibility.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/async/TestEnvironment.h"
#include "platform/desktop/AXNode.h"
#include "platform/desktop/SimulatedApplication.h"
#include "platform/desktop/Workspace.h"
#include "testing/DesktopEnvironment.h"

namespace ondrel::platform {
namespace {

// A window with one text area whose selection is settable, as a simulated application builds it.
struct Tree {
  std::shared_ptr<SimulatedApplication> app =
      std::make_shared<SimulatedApplication>("com.example.Editor", "Editor");
  std::shared_ptr<AXNode> window;
  std::shared_ptr<AXNode> text;
  // Backs the selected-range attribute: the getter builds its answer from this field on each read,
  // so a test sees a new selection as soon as the setter has stored it.
  AXRange selection{2, 3};

  // The lambdas below capture this, so a Tree has to stay at one address while its nodes can still
  // be called; a copy or move would leave them working on the old object. Both nodes get the
  // launched application's pid, which lets a client go from an element back to its process.
  Tree() {
    Workspace::shared().launch(app);
    const int pid = app->processIdentifier();
    window = AXNode::create(pid, AXRole::kWindow);
    window->set(AXAttribute::kSubrole, AXObject::string("AXStandardWindow"));
    text = AXNode::create(pid, AXRole::kTextArea);
    text->set(AXAttribute::kValue, AXObject::string("héllo wörld"));
    text->setDynamic(
        AXAttribute::kSelectedTextRange,
        [this] { return AXObject::value(AXValue::range(selection)); },
        [this](const AXObject& value) {
          // Two kinds of bad input end up as nullopt here: an object that holds no AXValue, and an
          // AXValue of another type. Either one is refused before the selection changes.
          auto range = value.asValue() ? value.asValue()->rangeValue() : std::nullopt;
          if (!range) return AXError::illegalArgument;
          selection = *range;
          // Posted after the store, so a handler that reads the selection back gets the new range.
          text->post(AXNotification::kSelectedTextChanged);
          return AXError::success;
        });
    text->setParameterized(AXAttribute::kStringForRange,
                           [this](const AXObject& parameter) -> std::expected<AXObject, AXError> {
                             auto range = parameter.asValue() ? parameter.asValue()->rangeValue()
                                                              : std::nullopt;
                             auto value = text->value(AXAttribute::kValue);
                             if (!range || !value) return std::unexpected(AXError::illegalArgument);
                             // Ranges count UTF-16 units, not bytes. In "héllo wörld" the é is one
                             // unit but two UTF-8 bytes, so {6, 5} starts at the "w", while byte 6
                             // would still be the space.
                             auto part = utf16Substring(*value->asString(), *range);
                             if (!part) return std::unexpected(AXError::illegalArgument);
                             return AXObject::string(*part);
                           });
    window->setChildren({text});
    auto application = app->accessibilityApplication();
    application->setChildren({window});
    // Gives clients their entry point: starting from the pid alone they ask the application for
    // its focused element and reach the text area without knowing the tree.
    application->set(AXAttribute::kFocusedUIElement, AXObject::element(text->element()));
  }
  AXUIElement appElement() const { return AXUIElement::application(app->processIdentifier()); }
};

struct AccessibilityTest : ::testing::Test {
  // Members are built in this order and destroyed in reverse, so the desktop lives inside the
  // runtime environment. A Tree is local to a test body and is gone before either of them.
  TestEnvironment env;
  testing::DesktopEnvironment desktop;
  AccessibilityServer& server = AccessibilityServer::shared();
};

TEST_F(AccessibilityTest, ReadsTypedValuesAndWritesThroughSetters) {
  Tree tree;
  auto focused =
      Accessibility::copyAttributeValue(tree.appElement(), AXAttribute::kFocusedUIElement);
  ASSERT_TRUE(focused && focused->asElement());
  EXPECT_EQ(*focused->asElement(), tree.text->element());  // CFEqual identity
  EXPECT_EQ(Accessibility::processIdentifier(*focused->asElement()), tree.app->processIdentifier());

  auto range =
      Accessibility::copyAttributeValue(tree.text->element(), AXAttribute::kSelectedTextRange);
  ASSERT_TRUE(range && range->asValue());
  EXPECT_EQ(range->asValue()->type(), AXValueType::cfRange);
  EXPECT_EQ(range->asValue()->rangeValue(), (AXRange{2, 3}));
  EXPECT_FALSE(range->asValue()->rectValue());  // the wrong type does not unpack

  // Tree gave the selection a setter but stored the text with a plain set, and the two answers
  // differ accordingly.
  EXPECT_EQ(
      Accessibility::isAttributeSettable(tree.text->element(), AXAttribute::kSelectedTextRange),
      true);
  EXPECT_EQ(Accessibility::isAttributeSettable(tree.text->element(), AXAttribute::kValue), false);
  EXPECT_EQ(Accessibility::setAttributeValue(tree.text->element(), AXAttribute::kSelectedTextRange,
                                             AXObject::value(AXValue::range({6, 5}))),
            AXError::success);
  // The range is passed as the parameter, so this read does not depend on the selection written
  // just before; it checks the UTF-16 slicing on its own.
  auto word = Accessibility::copyParameterizedAttributeValue(
      tree.text->element(), AXAttribute::kStringForRange, AXObject::value(AXValue::range({6, 5})));
  ASSERT_TRUE(word);
  EXPECT_EQ(*word->asString(), "wörld");
}

// Ownership runs downwards only: a window keeps its children alive, and a child finds its parent
// without keeping it alive. Strong links both ways would form a cycle and neither node would be
// freed.
TEST_F(AccessibilityTest, ATreeReadsItsParentsAndIsFreedWhenItsLastOwnerLetsGo) {
  auto window = AXNode::create(1, AXRole::kWindow);
  auto text = AXNode::create(1, AXRole::kTextArea);
  window->setChildren({text});
  // Only this link is made by hand; the parent link checked in the same loop comes from
  // setChildren.
  text->setUpwardLink(AXAttribute::kWindow, window);
  for (auto attribute : {AXAttribute::kParent, AXAttribute::kWindow}) {
    auto up = text->value(attribute);
    ASSERT_TRUE(up && up->asElement()) << attribute;
    EXPECT_EQ(*up->asElement(), window->element());
  }
  std::weak_ptr<AXNode> windowAlive = window, textAlive = text;
  // Drops the last strong reference to the window. The text survives because the local variable
  // still owns it, and its way up then answers noValue instead of a stale element.
  window.reset();
  EXPECT_TRUE(windowAlive.expired()) << "the child's way up holds no reference to its parent";
  ASSERT_FALSE(textAlive.expired());
  EXPECT_EQ(text->value(AXAttribute::kParent).error(), AXError::noValue);
  text.reset();
  EXPECT_TRUE(textAlive.expired());
}

TEST_F(AccessibilityTest, AnswersMacOSErrorCodes) {
  Tree tree;
  struct Case {
    const char* what;
    std::function<AXError()> call;
    AXError expected;
  };
  // The lambdas only run in the loop below, while the tree is intact and the process trusted.
  // Steps that break either state have to stay after that loop.
  const Case cases[] = {
      {"unsupported attribute",
       [&] { return Accessibility::copyAttributeValue(tree.text->element(), "AXNope").error(); },
       AXError::attributeUnsupported},
      {"read-only write",
       [&] {
         return Accessibility::setAttributeValue(tree.text->element(), AXAttribute::kValue,
                                                 AXObject::string("x"));
       },
       AXError::attributeUnsupported},
      {"unsupported parameterized attribute",
       [&] {
         // The empty parameter plays no part in the result: the window has no parameterized
         // attributes, so the name alone decides the error.
         return Accessibility::copyParameterizedAttributeValue(tree.window->element(),
                                                               AXAttribute::kBoundsForRange, {})
             .error();
       },
       AXError::parameterizedAttributeUnsupported},
      {"process without a tree",
       [&] {
         return Accessibility::copyAttributeValue(AXUIElement::application(99999),
                                                  AXAttribute::kRole)
             .error();
       },
       AXError::cannotComplete},
      {"unsupported action",
       [&] { return Accessibility::performAction(tree.window->element(), AXAction::kPress); },
       AXError::actionUnsupported},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;

  // Destroying the window also invalidates what is under it, which is why the check reads the text
  // area and not the window.
  tree.window->destroy();
  EXPECT_EQ(Accessibility::copyAttributeValue(tree.text->element(), AXAttribute::kRole).error(),
            AXError::invalidUIElement);
  // Trust is withdrawn last, since reads then answer apiDisabled and would hide the other codes.
  server.setProcessTrusted(false);
  EXPECT_FALSE(Accessibility::isProcessTrustedWithOptions(true));
  EXPECT_EQ(server.trustPromptCount(), 1);
  EXPECT_EQ(Accessibility::copyAttributeValue(tree.appElement(), AXAttribute::kRole).error(),
            AXError::apiDisabled);
}

TEST_F(AccessibilityTest, FaultsHitChosenAttributesOrTheNextCallsAndSlowCallsMoveTheClock) {
  Tree tree;
  // The fault is bound to one element and one attribute and is good for two hits. The first two
  // selection reads use it up, the read of the text in between neither fails nor counts, and the
  // third selection read succeeds.
  server.addFault({tree.text->element(), std::string(AXAttribute::kSelectedTextRange),
                   AXError::cannotComplete, 2});
  auto read = [&] {
    return Accessibility::copyAttributeValue(tree.text->element(), AXAttribute::kSelectedTextRange);
  };
  EXPECT_EQ(read().error(), AXError::cannotComplete);
  EXPECT_TRUE(Accessibility::copyAttributeValue(tree.text->element(),
                                                AXAttribute::kValue));  // other attribute
  EXPECT_EQ(read().error(), AXError::cannotComplete);
  EXPECT_TRUE(read());  // the count ran out

  // Names no element or attribute, so whichever call comes next takes the failure; the same read
  // succeeds right after.
  server.failNextCalls(1, AXError::failure);
  EXPECT_EQ(Accessibility::copyAttributeValue(tree.window->element(), AXAttribute::kRole).error(),
            AXError::failure);
  EXPECT_TRUE(Accessibility::copyAttributeValue(tree.window->element(), AXAttribute::kRole));

  // With nullopt for the element, the delay applies to this attribute on whatever element is read.
  // The call does not wait in real time: the simulated clock moves by exactly 60 ms, so the
  // difference can be compared for equality.
  server.addLatency(
      {std::nullopt, std::string(AXAttribute::kValue), std::chrono::milliseconds(60), 1});
  const auto before = env.clock().now();
  EXPECT_TRUE(Accessibility::copyAttributeValue(tree.text->element(), AXAttribute::kValue));
  EXPECT_EQ(env.clock().now() - before, std::chrono::milliseconds(60));
}

TEST_F(AccessibilityTest, ObserverCallbacksArriveAsMainJobsUntilRemoved) {
  Tree tree;
  std::vector<std::pair<std::string, void*>> calls;
  auto observer = AXObserver::create(
      tree.app->processIdentifier(),
      [&](AXObserver&, const AXUIElement& element, const std::string& name, void* refcon) {
        EXPECT_EQ(element, tree.text->element());
        calls.emplace_back(name, refcon);
      });
  ASSERT_TRUE(observer);
  // Callbacks are delivered through this source, so an observer whose source is on no run loop
  // would stay silent.
  RunLoop::main()->addSource((*observer)->runLoopSource());
  // Only the address matters: it travels as the refcon and must come back unchanged.
  int tag = 7;
  // Registered on the application element: notifications of its elements reach it.
  EXPECT_EQ(
      (*observer)->addNotification(tree.appElement(), AXNotification::kSelectedTextChanged, &tag),
      AXError::success);
  // A repeated registration is refused and leaves the first in place, so the single change below
  // yields one callback and not two.
  EXPECT_EQ(
      (*observer)->addNotification(tree.appElement(), AXNotification::kSelectedTextChanged, &tag),
      AXError::notificationAlreadyRegistered);
  EXPECT_EQ(Accessibility::setAttributeValue(tree.text->element(), AXAttribute::kSelectedTextRange,
                                             AXObject::value(AXValue::range({0, 1}))),
            AXError::success);
  // The setter has already posted, but delivery waits as a main job; nothing may arrive inside the
  // call that caused it.
  EXPECT_TRUE(calls.empty());
  env.runUntilIdle();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0],
            std::make_pair(std::string("AXSelectedTextChanged"), static_cast<void*>(&tag)));

  tree.text->post(AXNotification::kSelectedTextChanged);  // queued, then removed before it runs
  EXPECT_EQ(
      (*observer)->removeNotification(tree.appElement(), AXNotification::kSelectedTextChanged),
      AXError::success);
  // The count stays at one because removal also silences a notification that was already queued.
  env.runUntilIdle();
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(AccessibilityTest, ObserverCreationAndRegistrationCanBeMadeToFail) {
  Tree tree;
  // Armed for a single creation: the first create fails and the next one, with the same arguments,
  // succeeds.
  server.failObserverCreation(AXError::cannotComplete);
  auto noop = [](AXObserver&, const AXUIElement&, const std::string&, void*) {};
  EXPECT_EQ(AXObserver::create(tree.app->processIdentifier(), noop).error(),
            AXError::cannotComplete);
  auto observer = AXObserver::create(tree.app->processIdentifier(), noop);
  ASSERT_TRUE(observer);
  // Limited to one name, so registering kResized passes and leaves the fault waiting for kMoved.
  server.failAddNotification(AXError::notificationAlreadyRegistered, 1,
                             std::string(AXNotification::kMoved));
  EXPECT_EQ((*observer)->addNotification(tree.window->element(), AXNotification::kResized),
            AXError::success);
  EXPECT_EQ((*observer)->addNotification(tree.window->element(), AXNotification::kMoved),
            AXError::notificationAlreadyRegistered);
  auto other = std::make_shared<SimulatedApplication>("com.example.Other", "Other");
  Workspace::shared().launch(other);
  // An observer belongs to the pid it was created with and rejects elements of another process.
  // The kMoved fault is spent by now, so this error comes from the pid mismatch.
  EXPECT_EQ((*observer)->addNotification(AXUIElement::application(other->processIdentifier()),
                                         AXNotification::kMoved),
            AXError::illegalArgument);
}

TEST_F(AccessibilityTest, AnswersFromAnotherThreadWhileMainIsBusy) {
  Tree tree;
  tree.app->activate();
  // The main thread (this one) does not run the executor while the other thread reads.
  std::expected<AXObject, AXError> focusedApp = std::unexpected(AXError::failure);
  std::thread reader([&] {
    focusedApp = Accessibility::copyAttributeValue(AXUIElement::systemWide(),
                                                   AXAttribute::kFocusedApplication);
  });
  // Joining makes the plain variable readable here without a lock. It also blocks the main thread,
  // so a read that needed a main job would hang at this point.
  reader.join();
  ASSERT_TRUE(focusedApp && focusedApp->asElement());
  EXPECT_EQ(Accessibility::processIdentifier(*focusedApp->asElement()),
            tree.app->processIdentifier());
}

TEST(AXValueTest, CoordinatesAndUTF16Ranges) {
  const Rect primary{0, 0, 1440, 900};
  // Only y changes: the origin moves from the bottom to the top of the 900-point screen and the
  // rectangle is named by its other edge, so 900 - (700 + 100) = 100.
  EXPECT_EQ(toAXCoordinates({100, 700, 300, 100}, primary), (Rect{100, 100, 300, 100}));
  EXPECT_EQ(fromAXCoordinates(toAXCoordinates({5, 6, 7, 8}, primary), primary), (Rect{5, 6, 7, 8}));
  // The emoji is a surrogate pair, giving 1 + 2 + 1 = 4 units, and {1, 2} covers exactly that
  // pair.
  EXPECT_EQ(utf16Length("a😀é"), 4);
  EXPECT_EQ(utf16Substring("a😀é", {1, 2}), "😀");
  // Location 4 lies past the end of a three-unit string, so even a zero-length range is refused.
  EXPECT_EQ(utf16Substring("abc", {4, 0}), std::nullopt);
}

}  // namespace
}  // namespace ondrel::platform
