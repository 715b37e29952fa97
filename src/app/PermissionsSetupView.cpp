/*
 * Builds the three-step first-run setup and redraws it from observable state. `body` reads the
 * step and the controller's grants, builds one step's content, and passes it to
 * `setupWindowContent`, which lays the navigation and buttons over it and attaches the account
 * handlers. A button that moves between steps only sets `LocalState::step`, and that change makes
 * `body` run again. A sign-in runs as a detached task: it writes the provider's setting and the
 * default models to the user defaults, then bumps `settingsWrites` so that readiness is worked out
 * anew. Callbacks hold the local state weakly, so a late one finds nothing to update.
 */
#include "app/PermissionsSetupView.h"

#include <limits>

#include "ai/core/AIProviderAvailability.h"
#include "ai/core/credentials/KeychainCredentialStore.h"
#include "ai/providers/openai/AIAccountConnection.h"
#include "app/AppController.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "platform/async/Task.h"
#include "preferences/AppSettings.h"
#include "settings/AISetupDefaults.h"
#include "ui/Observable.h"

namespace ondrel {

using namespace ui;
using Step = PermissionsSetupView::Step;

namespace {

// As a `maxWidth` this lets a column take all the width left over instead of stopping at a fixed
// number.
constexpr double kUnbounded = std::numeric_limits<double>::infinity();

std::string setupText(const char* key) { return platform::localized(key); }

// Relies on the declaration order of `Step`: welcome is 0, permissions 1, aiSetup 2. The progress
// row and the back button both count with it, so reordering or inserting a step changes them too.
int position(Step step) { return static_cast<int>(step); }

// Outlives a single `body` run, unlike the locals there. Only the fields whose change must redraw
// the view are observable; the plain ones are bookkeeping, written while drawing or in the step
// handler, where a redraw is not wanted.
struct LocalState {
  Observable<Step> step{Step::welcome};
  // The Accessibility grant as the previous `body` run saw it. It means something only once
  // `observedAccessibility` is true.
  bool lastAccessibility = false;
  // False until the first `body` run has made its comparison, so that a grant held before the
  // window opened is not taken for a new one.
  bool observedAccessibility = false;
  // The step the change handler saw last. It lets the handler tell that the AI step is being left,
  // since it is given only the new step.
  Step lastStep = Step::welcome;
  // Bumped after a sign-in has written the settings, so the step reads the readiness again.
  Observable<int> settingsWrites{0};
};

// Chooses both the sign-in call and the settings key in `connect`, so the two stay paired.
enum class Account { chatGPT, xai };

// Read afresh each time, over the application's credential store, so that accounts and API keys
// both count.
AIProviderAvailability currentAvailability(
    const std::shared_ptr<platform::UserDefaults>& defaults) {
  return AIProviderAvailability{defaults, nullptr, makeAppCredentialStore()};
}

// Re-reads both accounts: the stored ChatGPT account (its read failure shown as the row's error)
// and whether an xAI credential is stored.
void refreshAccounts(const std::shared_ptr<AIAccountConnection>& connection) {
  // The task is detached and may outlast the view that started it, so it captures its own shared
  // pointer. The xAI read starts only after the ChatGPT read has finished.
  platform::spawnOnMain([connection]() -> platform::Task<void> {
    co_await connection->refreshChatGPTSignedInState();
    co_await connection->refreshXAISignedInState();
  }).detach();
}

// Cancels both accounts without asking which one is signing in. It runs on leaving the AI step and
// again when the view disappears, so it is often called with no sign-in under way.
void cancelSignIns(const std::shared_ptr<AIAccountConnection>& connection) {
  platform::spawnOnMain([connection]() -> platform::Task<void> {
    co_await connection->cancelChatGPTSignIn();
    co_await connection->cancelXAISignIn();
  }).detach();
}

// A sign-in that succeeds switches its provider on and points the features at available models.
void connect(Account account, const std::shared_ptr<AIAccountConnection>& connection,
             const std::shared_ptr<platform::UserDefaults>& defaults,
             const std::weak_ptr<LocalState>& weakLocal) {
  // The connection and the defaults are held strongly, the view state weakly. If the window closes
  // before a successful sign-in returns, the settings are still written and only the redraw is
  // skipped.
  platform::spawnOnMain([account, connection, defaults, weakLocal]() -> platform::Task<void> {
    // Only the chosen branch of the conditional is evaluated, so a single sign-in starts.
    const bool signedIn = account == Account::chatGPT ? co_await connection->signInWithChatGPT()
                                                      : co_await connection->signInWithXAI();
    // Without a sign-in the provider switch and the model choices stay as they were. What the row
    // then shows comes from the connection's own error.
    if (!signedIn) co_return;
    // Written before the availability below is built, because that is built from the same defaults
    // and has to see the provider switched on.
    defaults->set(
        account == Account::chatGPT ? settings::kCodexAIEnabled : settings::kXAIAccountAIEnabled,
        true);
    applyDefaultModelSelections(currentAvailability(defaults), *defaults);
    // Comes last, so the redraw it causes finds both the switch and the model choices in place.
    // The number itself has no meaning, only its change, from 0 to 1 for example. `peek` is
    // enough, as nothing here needs to follow the value.
    if (auto local = weakLocal.lock()) local->settingsWrites.set(local->settingsWrites.peek() + 1);
  }).detach();
}

// Shows one of four forms, and the order of the tests decides between them. An account that is
// signed in shows "Connected" even when sign-in is unavailable in this build, and also when
// `signingIn` is still true. All four carry the same `id`, so the control can be found by it
// whatever state it is in.
Node accountControl(bool signedIn, bool signingIn, bool available,
                    const std::string& accessibilityLabel, std::function<void()> action,
                    const std::string& id) {
  if (!signedIn && !signingIn && !available) {
    // The build has no sign-in settings for it: no button that could only fail.
    return Text(setupText("Unavailable in this build"))
        .font(Font::system(12.5))
        .foregroundStyle(Color::secondary())
        .fixedSize()
        .id(id);
  }
  if (signedIn) {
    return HStack(VerticalAlignment::center, 4,
                  {SystemImage("checkmark.circle.fill")
                       .foregroundStyle(Color::named("green"))
                       .accessibilityHidden(),
                   Text(setupText("Connected"))})
        .font(Font::system(12.5))
        .foregroundStyle(Color::secondary())
        .fixedSize()
        .id(id);
  }
  if (signingIn) {
    return ProgressView()
        .controlSize(ControlSize::small)
        .accessibilityLabel(setupText("Signing in"))
        .id(id);
  }
  return Button(setupText("Connect…"), std::move(action))
      .buttonStyle(ButtonStyleKind::bordered)
      .accessibilityLabel(accessibilityLabel)
      .id(id);
}

}  // namespace

// Passes no line limit for the text, where the permission rows pass 3 and the account rows 2.
Node BenefitRow(SetupIllustrationIcon::Kind icon, std::string title, std::string detail) {
  return HStack(VerticalAlignment::center, 14,
                {SetupIllustrationIcon{std::move(icon), SetupIllustrationIcon::Emphasis::prominent}
                     .body(),
                 SetupTextBlock(title, detail, std::nullopt)})
      .padding(Edge::kVertical, 8);
}

// The text column takes the spare width but keeps at least 200 points, while the action stays
// between 130 and 180 at the trailing edge. That lines up a switch, a button and a badge from row
// to row. The minimum height gives rows with short and long details the same base height.
Node PermissionSetupRow(SetupIllustrationIcon::Kind icon, std::string title, std::string detail,
                        Node action) {
  return HStack(
             VerticalAlignment::center, 16,
             {SetupIllustrationIcon{std::move(icon), SetupIllustrationIcon::Emphasis::subdued}
                  .body(),
              SetupTextBlock(title, detail, 3)
                  .frame(FrameSpec{
                      .minWidth = 200, .maxWidth = kUnbounded, .alignment = Alignment::leading()}),
              Spacer(10),
              action.frame(
                  FrameSpec{.minWidth = 130, .maxWidth = 180, .alignment = Alignment::trailing()})})
      .frame(FrameSpec{.minHeight = 106});
}

Node AISetupRow(std::string resourceName, std::string title, std::string detail,
                std::string errorMessage, Node action) {
  // The error is added as a node only when there is one, so a row without an error has no empty
  // line or extra spacing under its detail.
  std::vector<Node> column{SetupTextBlock(title, detail, 2)};
  if (!errorMessage.empty()) {
    column.push_back(Text(errorMessage)
                         .font(Font::caption())
                         .foregroundStyle(Color::named("orange"))
                         .lineLimit(2));
  }
  // The image is 23 points square inside a 34-point slot, which leaves 5.5 points on each side.
  // Slot plus spacing, 34 + 12 = 46, is the leading padding of the divider in `aiAccountRows`, so
  // the divider starts where the text does. Change these numbers together.
  return HStack(VerticalAlignment::center, 12,
                {Image(resourceName).frame(23, 23).frame(34, 34).accessibilityHidden(),
                 VStack(HorizontalAlignment::leading, 4, std::move(column))
                     .frame(FrameSpec{.maxWidth = kUnbounded, .alignment = Alignment::leading()}),
                 action})
      .padding(Edge::kVertical, 8)
      .frame(FrameSpec{.minHeight = 56});
}

// The size is fixed horizontally only, so a narrow row cannot cut the title short. The symbol is
// hidden from accessibility and the rest is combined, so the badge is read as one element.
Node PermissionStatusBadge(std::string title) {
  return HStack(VerticalAlignment::center, 4,
                {SystemImage("checkmark.circle.fill").accessibilityHidden(), Text(title)})
      .font(Font::system(12.5))
      .foregroundStyle(Color::secondary())
      .padding(Edge::kHorizontal, 10)
      .padding(Edge::kVertical, 6)
      .background(Color::rgb(0, 0, 0, 0.08), Shape::capsule())
      .fixedSize(true, false)
      .accessibilityElement(AccessibilityChildBehavior::combine);
}

// `currentStep` counts from zero and the spoken value from one: step 1 of 3 is announced as "2 of
// 3".
Node StepNavigation(int currentStep, int stepCount, bool canGoBack, std::function<void()> onBack) {
  std::vector<Node> dots;
  for (int index = 0; index < stepCount; ++index) {
    // Only the current step is accented; steps already passed look the same as those still to
    // come.
    dots.push_back(Capsule().frame(28, 4).foregroundStyle(
        index == currentStep ? Color::accentColor() : Color::rgb(0.5, 0.5, 0.5, 0.28)));
  }
  // The back button is disabled and faded rather than left out on the first step, so the dots keep
  // their place when it becomes usable. The dots are ignored by accessibility as single shapes,
  // and the group carries one label and value instead.
  return HStack(
      VerticalAlignment::center, 14,
      {Button(
           SystemImage("chevron.left").font(Font::system(14, FontWeight::semibold)).frame(34, 34),
           std::move(onBack))
           .buttonStyle(ButtonStyleKind::borderless)
           .clipShape(Shape::circle())
           .disabled(!canGoBack)
           .opacity(canGoBack ? 1 : 0.35)
           .accessibilityLabel(setupText("Back"))
           .id("setup.back"),
       HStack(VerticalAlignment::center, 6, std::move(dots))
           .accessibilityElement(AccessibilityChildBehavior::ignore)
           .accessibilityLabel(setupText("Setup progress"))
           .accessibilityValue(platform::localizedFormat(
               "%lld of %lld", {std::to_string(currentStep + 1), std::to_string(stepCount)}))
           .id("setup.progress")});
}

// Being signed in is not enough by itself: the availability has to list a model. Until it does,
// the AI step keeps its "Connect your AI" heading and offers "Set Up Later".
bool PermissionsSetupView::isAIReady() const {
  return !currentAvailability(defaults_).availableModelIDs().empty();
}

namespace {

// The first step: the application's name beside what it offers.
Node welcomeStep() {
  // The smallest widths add up to 230 + 36 + 360 = 626 points. That fits the 688 left by the
  // 760-point minimum window after 36 points of padding on each side, so widening a column has to
  // respect that limit.
  return HStack(
      VerticalAlignment::center, 36,
      {VStack(HorizontalAlignment::leading, 14,
              {Image("AppIcon")
                   .resizable()
                   .aspectRatio(ImageScaling::fit)
                   .frame(58, 58)
                   .padding(Edge::kBottom, 4),
               Text(setupText("Welcome to Ondrel")).font(Font::system(34)).id("setup.title")})
           .frame(FrameSpec{.minWidth = 230,
                            .idealWidth = 320,
                            .maxWidth = 360,
                            .alignment = Alignment::leading()}),
       VStack(HorizontalAlignment::leading, 16,
              {BenefitRow(SetupIllustrationIcon::Kind::of(SetupIllustrationIcon::Case::writing),
                          setupText("Write with AI inside Apple Notes"),
                          setupText("Use inline prompts, chat, and reusable skills without leaving "
                                    "the note you are editing.")),
               BenefitRow(SetupIllustrationIcon::Kind::of(SetupIllustrationIcon::Case::search),
                          setupText("Find notes faster"),
                          setupText("Quick Open can search your local Notes library once you grant "
                                    "access.")),
               BenefitRow(SetupIllustrationIcon::Kind::of(SetupIllustrationIcon::Case::shortcuts),
                          setupText("Keep shortcuts ready"),
                          setupText("Ondrel can sit quietly in the menu bar and appear when you "
                                    "need it."))})
           .frame(FrameSpec{
               .minWidth = 360, .maxWidth = kUnbounded, .alignment = Alignment::leading()})});
}

// The permissions step: Open at Login, Accessibility and the Notes library, each granted in its
// row.
Node permissionsStep(const std::shared_ptr<AppController>& controller,
                     const PermissionsSetupView::Callbacks& callbacks, bool hasAccessibility,
                     bool hasNotesAccess, bool launchAtLogin) {
  const auto grantButton = [](std::function<void()> action, const std::string& id) {
    return Button(setupText("Grant Access"), std::move(action))
        .buttonStyle(ButtonStyleKind::borderedProminent)
        .id(id);
  };
  // The getter returns the value `body` read for this drawing, and the setter only tells the
  // controller. The switch therefore follows the controller's observable: it reports the new
  // position after the redraw that a change there causes, not from the click itself.
  Node loginToggle =
      Toggle(setupText("Open at Login"),
             Binding<bool>([launchAtLogin] { return launchAtLogin; },
                           [controller](bool on) { controller->setLaunchAtLogin(on); }))
          .toggleStyle(ToggleStyleKind::switchStyle)
          .accessibilityLabel(setupText("Open at Login"))
          .id("setup.launchAtLogin");
  // The badge and the button share an `id`, so the same name finds the control before and after
  // the grant. The click only asks for the permission; the badge appears when the controller's
  // observable changes and `body` runs again.
  Node accessibilityControl =
      hasAccessibility
          ? PermissionStatusBadge(setupText("Access Granted")).id("setup.accessibility")
          : grantButton(callbacks.onRequestAccessibilityPermission, "setup.accessibility");
  // Notes access is requested from the controller directly, while Accessibility goes through a
  // callback supplied by whoever made the view.
  Node notesControl =
      hasNotesAccess
          ? PermissionStatusBadge(setupText("Access Granted")).id("setup.notes")
          : grantButton([controller] { controller->requestNotesDatabaseAccess(); }, "setup.notes");
  // At their narrowest the columns need 200 + 36 + 420 = 656 points, within the 688 available in
  // the smallest window.
  return HStack(
      VerticalAlignment::center, 36,
      {VStack(HorizontalAlignment::leading, 12,
              {Text(setupText("Permissions"))
                   .font(Font::system(12, FontWeight::semibold))
                   .foregroundStyle(Color::secondary())
                   .padding(Edge::kHorizontal, 10)
                   .padding(Edge::kVertical, 4)
                   .background(Color::rgb(0.5, 0.5, 0.5, 0.1), Shape::capsule()),
               Text(setupText("Set up Ondrel for Apple Notes"))
                   .font(Font::system(28))
                   .id("setup.title"),
               Text(setupText("Enable these so Ondrel can appear when you write, understand the "
                              "current note, and help without interrupting your flow."))
                   .font(Font::system(13))
                   .foregroundStyle(Color::secondary())})
           .frame(FrameSpec{.minWidth = 200,
                            .idealWidth = 270,
                            .maxWidth = 310,
                            .alignment = Alignment::leading()}),
       VStack(HorizontalAlignment::center, 0,
              {PermissionSetupRow(
                   SetupIllustrationIcon::Kind::of(SetupIllustrationIcon::Case::launchAtLogin),
                   setupText("Open at Login"),
                   setupText("Start Ondrel automatically so it is ready beside "
                             "Apple Notes."),
                   loginToggle),
               Divider().padding(Edge::kLeading, 56),
               PermissionSetupRow(
                   SetupIllustrationIcon::Kind::of(SetupIllustrationIcon::Case::accessibility),
                   setupText("Accessibility"),
                   setupText("Detect the Notes cursor, selection, and keyboard "
                             "shortcuts."),
                   accessibilityControl),
               Divider().padding(Edge::kLeading, 56),
               PermissionSetupRow(
                   SetupIllustrationIcon::Kind::of(SetupIllustrationIcon::Case::notesLibrary),
                   setupText("Apple Notes Library"),
                   setupText("Use your local Notes library for Quick Open, "
                             "Templates, and Skills."),
                   notesControl)})
           .frame(FrameSpec{.minWidth = 420, .maxWidth = kUnbounded})});
}

// The two account rows of the AI step, ChatGPT and xAI, each with its connect control.
Node aiAccountRows(const std::shared_ptr<AIAccountConnection>& connection,
                   const std::shared_ptr<platform::UserDefaults>& defaults,
                   const std::weak_ptr<LocalState>& weakLocal) {
  // Called while `body` runs, so the errors and signing-in flags read here with `get()` make the
  // rows redraw when they change. The click handlers copy the shared pointers, as they run long
  // after this call has returned.
  return VStack(
             HorizontalAlignment::center, 0,
             {AISetupRow(
                  "openai", setupText("ChatGPT"), setupText("Use your ChatGPT account."),
                  connection->chatGPTError.get(),
                  accountControl(
                      connection->isChatGPTSignedIn(), connection->isSigningInWithChatGPT.get(),
                      connection->isChatGPTSignInAvailable(), setupText("Sign in with ChatGPT"),
                      [connection, defaults, weakLocal] {
                        connect(Account::chatGPT, connection, defaults, weakLocal);
                      },
                      "setup.chatGPT")),
              Divider().opacity(0.5).padding(Edge::kLeading, 46),
              AISetupRow("grok", setupText("Grok"), setupText("Use your xAI account."),
                         connection->xaiError.get(),
                         accountControl(
                             connection->isXAISignedIn.get(), connection->isSigningInWithXAI.get(),
                             connection->isXAISignInAvailable(), setupText("Sign in with xAI"),
                             [connection, defaults, weakLocal] {
                               connect(Account::xai, connection, defaults, weakLocal);
                             },
                             "setup.xai"))})
      .padding(Edge::kHorizontal, 16)
      .background(Color::named("controlBackground"), Shape::roundedRectangle(12, true))
      .overlay(RoundedRectangle(12, true).stroke(Color::named("separator").withOpacity(0.5), 0.5));
}

// The AI step: its heading (which says so once AI is ready), the accounts and the API-key route.
// "Use an API key…" and, when start-up found no keyring, why a key could not be kept: said here,
// where a person decides to use a key, before any save fails.
Node apiKeyChoice(const std::function<void(bool)>& onComplete) {
  std::vector<Node> rows{Button(setupText("Use an API key…"),
                                [onComplete] {
                                  // Ends the setup from here, whether or not an account is
                                  // connected. The primary button passes false to the same
                                  // callback.
                                  if (onComplete) onComplete(true);
                                })
                             .buttonStyle(ButtonStyleKind::bordered)
                             .id("setup.apiKey"),
                         Text(setupText("You can change this later in Settings."))
                             .font(Font::system(11))
                             .foregroundStyle(Color::secondary())};
  // The warning is added under the choice and does not disable it: the button works the same with
  // or without a keyring.
  if (auto noKeyring = appKeyringUnavailableMessage()) {
    rows.push_back(HStack(VerticalAlignment::top, 5,
                          {SystemImage("exclamationmark.triangle.fill")
                               .foregroundStyle(Color::named("orange"))
                               .accessibilityHidden(),
                           Text(*noKeyring).font(Font::system(11)).fixedSize(false, true)})
                       .frame(FrameSpec{.maxWidth = 420})
                       .id("setup.noKeyring"));
  }
  return VStack(HorizontalAlignment::center, 6, std::move(rows));
}

// `aiReady` changes only the wording. The accounts and the API-key route stay, so a second account
// can be connected after the first. The inner frame caps the column at 480 points and the outer
// one takes the full width, which centres it in a wide window. The scroll view leaves room for
// sign-in errors and the keyring warning, which make the column taller.
Node aiSetupStep(const std::function<void(bool)>& onComplete, Node accounts, bool aiReady) {
  return ScrollView(
      Axis::vertical,
      VStack(HorizontalAlignment::center, 18,
             {VStack(HorizontalAlignment::center, 8,
                     {Image("ai_cute_re")
                          .renderingModeTemplate()
                          .resizable()
                          .foregroundStyle(Color::white())
                          .frame(28, 28)
                          .frame(48, 48)
                          .background(Gradient::linear({"#FF9F0A", "#FF6A00"}, UnitPoint::top(),
                                                       UnitPoint::bottom()),
                                      Shape::roundedRectangle(13, true))
                          .shadow(Shadow{6, 0, 3, Color::named("orange").withOpacity(0.18)})
                          .accessibilityHidden()
                          .padding(Edge::kBottom, 4)
                          .id("setup.aiIllustration"),
                      Text(setupText(aiReady ? "You're all set" : "Connect your AI"))
                          .font(Font::system(28))
                          .id("setup.title"),
                      Text(setupText(aiReady ? "AI is ready. Return to Notes to get started."
                                             : "Connect one account to use AI in Apple Notes."))
                          .font(Font::system(13))
                          .foregroundStyle(Color::secondary())})
                  .multilineTextAlignment(TextAlignment::center),
              std::move(accounts), apiKeyChoice(onComplete)})
          .frame(FrameSpec{.maxWidth = 480})
          .frame(FrameSpec{.maxWidth = kUnbounded})
          .padding(Edge::kVertical, 8));
}

// The step's buttons at the bottom right: "Set Up Later" while Accessibility is missing, then the
// primary button, which waits for Accessibility on the permissions step.
std::vector<Node> stepButtons(Step step, bool hasAccessibility, bool aiReady,
                              const std::function<void(Step)>& goTo,
                              const std::function<void()>& advance) {
  std::vector<Node> buttons;
  // Without Accessibility the primary button is disabled, so this is the only way forward from the
  // permissions step. It goes to the AI step and does not end the setup.
  if (step == Step::permissions && !hasAccessibility) {
    buttons.push_back(Button(setupText("Set Up Later"), [goTo] { goTo(Step::aiSetup); })
                          .buttonStyle(ButtonStyleKind::plain)
                          .foregroundStyle(Color::secondary())
                          .controlSize(ControlSize::large)
                          .id("setup.later"));
  }
  // On the AI step the title depends on readiness but the action does not: both "Start Using
  // Ondrel" and "Set Up Later" call `advance`, which ends the setup. AI is thus optional.
  const char* primaryTitle = step != Step::aiSetup ? "Continue"
                             : aiReady             ? "Start Using Ondrel"
                                                   : "Set Up Later";
  // Accessibility alone holds this button back. Missing Notes access or a switched-off Open at
  // Login does not.
  buttons.push_back(Button(setupText(primaryTitle), advance)
                        .buttonStyle(ButtonStyleKind::borderedProminent)
                        .controlSize(ControlSize::large)
                        .keyboardShortcut(KeyboardShortcut::defaultAction())
                        .disabled(step == Step::permissions && !hasAccessibility)
                        .id("setup.primary"));
  return buttons;
}

// The step's content in the window: the progress row and back button at the bottom left, the
// step's buttons at the bottom right, and the accounts kept current while the AI step shows.
Node setupWindowContent(Node content, Step step, std::vector<Node> buttons,
                        const std::function<void()>& goBack,
                        const std::weak_ptr<LocalState>& weakLocal,
                        const std::shared_ptr<AIAccountConnection>& accountConnection) {
  // The padding is inside the minimum frame, so at 430 points high the AI step gets 430 - 36 - 54
  // = 340 points for its content and the other steps 312. The bottom padding keeps the content
  // clear of the two overlays, which take no layout space of their own.
  return content.padding(Edge::kTop, step == Step::aiSetup ? 36 : 64)
      .padding(Edge::kHorizontal, 36)
      .padding(Edge::kBottom, 54)
      .frame(FrameSpec{.minWidth = 760,
                       .idealWidth = 920,
                       .maxWidth = kUnbounded,
                       .minHeight = 430,
                       .idealHeight = 470,
                       .maxHeight = kUnbounded})
      .background(Color::named("windowBackground"))
      .overlay(StepNavigation(position(step), 3, step != Step::welcome, goBack)
                   .padding(Edge::kLeading, 28)
                   .padding(Edge::kBottom, 24),
               Alignment::bottomLeading())
      .overlay(HStack(VerticalAlignment::center, 10, std::move(buttons))
                   .padding(Edge::kTrailing, 28)
                   .padding(Edge::kBottom, 24),
               Alignment::bottomTrailing())
      // Entering the AI step re-reads the accounts; leaving it ends a running sign-in.
      .onChange<Step>(step,
                      [weakLocal, connection = accountConnection](const Step& next) {
                        auto state = weakLocal.lock();
                        if (!state) return;
                        // Recorded on every change, before the branches, so that `previous` is the
                        // step being left. Going back from the AI step gives next = permissions
                        // and previous = aiSetup, which cancels; going from welcome to permissions
                        // matches neither branch.
                        const Step previous = std::exchange(state->lastStep, next);
                        if (next == Step::aiSetup) {
                          refreshAccounts(connection);
                        } else if (previous == Step::aiSetup) {
                          cancelSignIns(connection);
                        }
                      })
      // A sign-in or sign-out made elsewhere (the settings window) shows up here.
      .onReceive(std::string(kAIAccountConnectionChangedNotification),
                 [connection = accountConnection](const platform::Notification& note) {
                   // The pointer form of `any_cast` returns null instead of throwing when the
                   // object is empty or of another type. Such a notification is treated as coming
                   // from elsewhere and leads to a re-read.
                   const auto* sender =
                       std::any_cast<std::shared_ptr<AIAccountConnection>>(&note.object);
                   // Compares the shared pointers, that is, whether it is the same connection
                   // object. A change posted by this window's own connection needs no second read.
                   if (sender && *sender == connection) return;
                   // The other window signs in through a different connection object, so this one
                   // learns of the change only by reading the stored state again.
                   refreshAccounts(connection);
                 })
      .onDisappear([connection = accountConnection] { cancelSignIns(connection); });
}

}  // namespace

// Runs again whenever an observable it read with `get()` changes. The handlers made here capture
// the step as it was drawn, and each run replaces them with new ones, so a handler and the button
// showing it agree on the step.
Node PermissionsSetupView::body(ViewContext& context) const {
  auto local = context.local<LocalState>();
  const Step step = local->step.get();
  const bool hasAccessibility = controller_->hasAccessibilityPermission().get();
  const bool hasNotesAccess = controller_->hasNotesDatabaseAccess().get();
  const bool launchAtLogin = controller_->isLaunchAtLoginEnabled().get();
  // The handlers live in the view tree and one copy goes into detached sign-in tasks. A weak
  // pointer keeps neither from prolonging the life of the state.
  std::weak_ptr<LocalState> weakLocal = local;
  // Copied into a local so that `advance` can capture the callbacks themselves instead of reaching
  // them through this view object.
  const auto callbacks = callbacks_;
  const auto goTo = [weakLocal](Step next) {
    if (auto state = weakLocal.lock()) state->step.set(next);
  };
  const auto advance = [goTo, step, callbacks] {
    switch (step) {
      case Step::welcome:
        goTo(Step::permissions);
        break;
      case Step::permissions:
        goTo(Step::aiSetup);
        break;
      case Step::aiSetup:
        // False means the setup ends without opening the AI settings.
        if (callbacks.onComplete) callbacks.onComplete(false);
        break;
    }
  };
  // Only the AI step has a position above 1, so it goes back to permissions and everything else to
  // welcome. On the welcome step the button is disabled.
  const auto goBack = [goTo, step] {
    goTo(position(step) > 1 ? Step::permissions : Step::welcome);
  };

  // Granting Accessibility in System Settings brings the setup back to the front.
  if (local->observedAccessibility && hasAccessibility && !local->lastAccessibility &&
      callbacks.onAccessibilityPermissionGranted) {
    // Reached only when the grant goes from false to true between two runs, so revoking and
    // granting again triggers it once more. It is posted rather than called, so the callback runs
    // after this drawing has finished and may change state freely.
    platform::postToMain(callbacks.onAccessibilityPermissionGranted);
  }
  // Both fields are written after the comparison above. Written before it, `lastAccessibility`
  // would already equal the current grant and no change would ever be noticed.
  local->observedAccessibility = true;
  local->lastAccessibility = hasAccessibility;

  // The value is dropped on purpose: reading it subscribes `body` to the counter. Without this
  // read, the settings written by a sign-in would not cause the readiness to be checked again.
  local->settingsWrites.get();
  // The step is tested first, so the other steps do not build an availability and a credential
  // store on every redraw. False there does no harm, since `aiReady` is used only for the AI step.
  const bool aiReady = step == Step::aiSetup && isAIReady();
  Node content;
  switch (step) {
    case Step::welcome:
      content = welcomeStep();
      break;
    case Step::permissions:
      content =
          permissionsStep(controller_, callbacks, hasAccessibility, hasNotesAccess, launchAtLogin);
      break;
    case Step::aiSetup:
      content = aiSetupStep(callbacks.onComplete,
                            aiAccountRows(accountConnection_, defaults_, weakLocal), aiReady);
      break;
  }
  return setupWindowContent(std::move(content), step,
                            stepButtons(step, hasAccessibility, aiReady, goTo, advance), goBack,
                            weakLocal, accountConnection_);
}

}  // namespace ondrel
