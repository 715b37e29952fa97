/*
 * Runs the ChatGPT and xAI sign-ins as two parallel sets of coroutines that keep their state on
 * the main executor. A sign-in records the attempt identifier its service hands out, awaits the
 * service, and then acts only if that identifier is still the recorded one. A cancellation marks
 * the same identifier, stops the attempt in the background, reads again what is stored and then
 * retires the attempt. A sign-out runs the cancellation first and stops if it fails. Observers are
 * notified only after the observable state has been brought up to date.
 */
#include "ai/providers/openai/AIAccountConnection.h"

#include <mutex>
#include <utility>

#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/TextTrimming.h"
#include "platform/UserMessage.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/Workspace.h"

namespace ondrel {

namespace {

std::string unavailableSignInText() {
  return platform::localized("This sign-in is not available in this build of Ondrel.");
}

// What a failed sign-in shows.
std::string messageOf(const std::exception_ptr& failure) {
  return platform::userMessage(failure,
                               platform::localized("The operation couldn\u2019t be completed."));
}

// A cancelled task, or an xAI attempt that was retired: both end a sign-in quietly.
bool isSignInCancellation(const std::exception_ptr& failure) {
  if (platform::isCancellation(failure)) return true;
  // The object behind an exception_ptr can only be examined by throwing it again. The pointer must
  // not be null, because std::rethrow_exception requires an exception to throw.
  try {
    std::rethrow_exception(failure);
  } catch (const XAIOAuthError& error) {
    return error.kind() == XAIOAuthError::Kind::cancelled;
  } catch (...) {
    return false;
  }
}

// Runs `work` off the main thread; what it throws comes back as a value for the caller's state.
template <typename Work>
platform::Task<std::exception_ptr> failureOfBackground(Work work) {
  std::exception_ptr failure;
  try {
    co_await platform::onBackground(std::move(work));
  } catch (...) {
    // Kept for after the handler, since a catch block cannot contain co_await and the callers
    // await a further read before they show the failure.
    failure = std::current_exception();
  }
  co_return failure;
}

}  // namespace

std::shared_ptr<AIAccountConnection> AIAccountConnection::make(
    std::shared_ptr<ChatGPTOAuthService> chatGPTService,
    std::shared_ptr<XAIAccountAuthenticating> xaiService) {
  // make_shared needs a public constructor, so the Private tag marks it as meant for this factory.
  // Shared ownership is required: the tasks and postChanged call shared_from_this, which throws on
  // an object no shared_ptr owns.
  return std::make_shared<AIAccountConnection>(Private{}, std::move(chatGPTService),
                                               std::move(xaiService));
}

AIAccountConnection::AIAccountConnection(Private,
                                         std::shared_ptr<ChatGPTOAuthService> chatGPTService,
                                         std::shared_ptr<XAIAccountAuthenticating> xaiService)
    : chatGPTService_(std::move(chatGPTService)), xaiService_(std::move(xaiService)) {}

bool AIAccountConnection::isChatGPTSignedIn() const {
  const auto& accountID = chatGPTAccountID.get();
  return accountID && !platform::isBlank(*accountID);
}

// The object travels in a std::any, so an observer must cast it to exactly
// std::shared_ptr<AIAccountConnection>.
void AIAccountConnection::postChanged() {
  platform::NotificationCenter::defaultCenter()->post(platform::Notification{
      std::string(kAIAccountConnectionChangedNotification), {}, std::any(shared_from_this())});
}

// Whichever of a sign-in and its cancellation arrives first retires the attempt. The other then
// finds no identifier, or that of a newer attempt, and must leave the state alone.
void AIAccountConnection::finishChatGPTSignInAttempt(const std::string& attemptID) {
  if (chatGPTSignInAttemptID_.peek() != attemptID) return;
  chatGPTSignInAttemptID_.set(std::nullopt);
  chatGPTCancellationAttemptID_.set(std::nullopt);
  isSigningInWithChatGPT.set(false);
}

// With dismissSheet false the sheet and its device code stay on display, which lets a failure be
// read where the sign-in was started.
void AIAccountConnection::finishXAISignInAttempt(const std::string& attemptID, bool dismissSheet) {
  if (xaiSignInAttemptID_.peek() != attemptID) return;
  xaiSignInAttemptID_.set(std::nullopt);
  xaiCancellationAttemptID_.set(std::nullopt);
  isSigningInWithXAI.set(false);
  if (dismissSheet) {
    isPresentingXAISignInSheet.set(false);
    xaiDeviceCode.set(std::nullopt);
  }
}

// Used after a cancellation or sign-out, whose own failure is the one worth showing, so a failed
// read merely counts as no account. It takes no reference to the connection; the calling task
// holds one across the await.
platform::Task<std::optional<std::string>> AIAccountConnection::storedChatGPTAccountIDOrNone() {
  auto service = chatGPTService_;
  try {
    co_return co_await platform::onBackground([service] { return service->storedAccountID(); });
  } catch (...) {
    co_return std::nullopt;
  }
}

platform::Task<bool> AIAccountConnection::storedXAICredentialOrFalse() {
  auto service = xaiService_;
  try {
    co_return co_await platform::onBackground([service] { return service->hasStoredCredential(); });
  } catch (...) {
    co_return false;
  }
}

// --- ChatGPT -----------------------------------------------------------------------------------

platform::Task<void> AIAccountConnection::refreshChatGPTSignedInState() {
  // Lives in the coroutine frame and keeps the connection alive across every suspension, even if
  // its owner lets go meanwhile.
  auto self = shared_from_this();
  co_await platform::onMain();
  auto service = chatGPTService_;
  std::optional<std::string> accountID;
  std::exception_ptr failure;
  try {
    accountID = co_await platform::onBackground([service] { return service->storedAccountID(); });
  } catch (...) {
    failure = std::current_exception();
  }
  // A failed read also clears the account, and a successful one clears any earlier error. Callers
  // with a message of their own must therefore set it after this task.
  chatGPTAccountID.set(failure ? std::nullopt : std::move(accountID));
  chatGPTError.set(failure ? messageOf(failure) : std::string());
}

bool AIAccountConnection::isChatGPTSignInAvailable() const {
  return chatGPTService_ && chatGPTService_->isSignInAvailable();
}

bool AIAccountConnection::isXAISignInAvailable() const {
  return xaiService_ && xaiService_->isSignInAvailable();
}

platform::Task<bool> AIAccountConnection::signInWithChatGPT() {
  auto self = shared_from_this();
  co_await platform::onMain();
  // There is no suspension between this test and setting the flag below, so two calls on the main
  // executor cannot both get through.
  if (isSigningInWithChatGPT.peek()) co_return false;
  if (!isChatGPTSignInAvailable()) {
    chatGPTError.set(unavailableSignInText());
    co_return false;
  }
  isSigningInWithChatGPT.set(true);
  chatGPTError.set("");
  const std::string attempt = chatGPTService_->beginSignInAttempt();
  // Recorded before the first wait on the service, so a cancellation arriving meanwhile has an
  // identifier to work with.
  chatGPTSignInAttemptID_.set(attempt);

  std::optional<ChatGPTAccountInfo> account;
  std::exception_ptr failure;
  try {
    account = co_await chatGPTService_->signIn(attempt);
  } catch (...) {
    failure = std::current_exception();
  }
  // A cancellation has finished and retired this attempt. The state now belongs to it or to a
  // newer attempt, so even a successful result is dropped.
  if (chatGPTSignInAttemptID_.peek() != attempt) co_return false;

  if (account) {
    // The cancellation has begun but has not retired the attempt. The new account is not
    // published, and the identifiers are left in place.
    if (chatGPTCancellationAttemptID_.peek() == attempt) {
      isSigningInWithChatGPT.set(false);
      co_return false;
    }
    {
      // Ends the attempt's ownership of the credential, so that a later cancellation does not
      // remove it. The scope closes before the observables change, so their observers do not run
      // under this lock, and it contains no co_await, since a mutex must be unlocked by the thread
      // that locked it.
      std::lock_guard guard(chatGPTService_->refreshLock());
      chatGPTService_->clearSignInCredentialOwner(attempt);
    }
    chatGPTAccountID.set(account->accountID);
    finishChatGPTSignInAttempt(attempt);
    postChanged();
    co_return true;
  }

  if (isSignInCancellation(failure)) {
    finishChatGPTSignInAttempt(attempt);
    co_return false;
  }
  std::string message = messageOf(failure);
  finishChatGPTSignInAttempt(attempt);
  co_await refreshChatGPTSignedInState();
  // Set last because the refresh above overwrites chatGPTError, with an empty text when the read
  // succeeds.
  chatGPTError.set(std::move(message));
  co_return false;
}

platform::Task<bool> AIAccountConnection::cancelChatGPTSignIn() {
  auto self = shared_from_this();
  co_await platform::onMain();
  // Having nothing to cancel counts as success without a notification, which lets signOutChatGPT
  // continue.
  if (!chatGPTSignInAttemptID_.peek()) co_return true;
  const std::string attempt = *chatGPTSignInAttemptID_.peek();
  // Marked before the background call, so a sign-in that completes during it sees the mark and
  // does not publish its account.
  chatGPTCancellationAttemptID_.set(attempt);

  auto service = chatGPTService_;
  std::exception_ptr failure =
      co_await failureOfBackground([service, attempt] { service->cancelSignIn(attempt); });
  // Cancelling a new attempt leaves an earlier sign-in's credential in place: show what is stored
  // rather than a disconnected account.
  chatGPTAccountID.set(co_await storedChatGPTAccountIDOrNone());
  // The attempt stays recorded after a failure, so another call can try again with the same
  // identifier unless the sign-in has ended by itself.
  if (failure) {
    chatGPTError.set(messageOf(failure));
    co_return false;
  }
  chatGPTError.set("");
  finishChatGPTSignInAttempt(attempt);
  postChanged();
  co_return true;
}

platform::Task<bool> AIAccountConnection::signOutChatGPT() {
  auto self = shared_from_this();
  co_await platform::onMain();
  // A sign-in left running could publish its account after the sign-out, so it is retired first.
  // With an attempt running, observers hear twice: once for the cancellation and once for the
  // sign-out.
  if (!co_await cancelChatGPTSignIn()) co_return false;
  auto service = chatGPTService_;
  std::exception_ptr failure = co_await failureOfBackground([service] { service->signOut(); });
  if (failure) {
    chatGPTAccountID.set(co_await storedChatGPTAccountIDOrNone());
    chatGPTError.set(messageOf(failure));
    co_return false;
  }
  chatGPTAccountID.set(std::nullopt);
  chatGPTError.set("");
  postChanged();
  co_return true;
}

// --- xAI ---------------------------------------------------------------------------------------

platform::Task<bool> AIAccountConnection::refreshXAISignedInState() {
  auto self = shared_from_this();
  co_await platform::onMain();
  auto service = xaiService_;
  bool stored = false;
  std::exception_ptr failure;
  try {
    stored = co_await platform::onBackground([service] { return service->hasStoredCredential(); });
  } catch (...) {
    failure = std::current_exception();
  }
  // An unreadable keychain shows as signed out, with the reason in xaiError.
  isXAISignedIn.set(!failure && stored);
  xaiError.set(failure ? messageOf(failure) : std::string());
  co_return !failure;
}

platform::Task<bool> AIAccountConnection::signInWithXAI() {
  auto self = shared_from_this();
  co_await platform::onMain();
  if (isSigningInWithXAI.peek()) co_return false;
  if (!isXAISignInAvailable()) {
    xaiError.set(unavailableSignInText());
    co_return false;
  }
  isSigningInWithXAI.set(true);
  xaiError.set("");
  // A failed attempt leaves its code on display, so the old one is removed before the sheet opens
  // for this attempt.
  xaiDeviceCode.set(std::nullopt);
  isPresentingXAISignInSheet.set(true);
  const std::string attempt = xaiService_->beginSignInAttempt();
  xaiSignInAttemptID_.set(attempt);

  // The service may call this from any thread; only the main executor touches the state.
  std::weak_ptr<AIAccountConnection> weak = self;
  // Captures a weak pointer so that a handler the service still holds does not keep the connection
  // alive.
  auto onDeviceCode = [weak, attempt](XAIDeviceCodeInfo code) {
    platform::spawnOnMain([weak, attempt, code = std::move(code)]() -> platform::Task<void> {
      auto connection = weak.lock();
      // Checked after the hop to the main executor, when the attempt may already be over. A code
      // for attempt "xai-1" is ignored once "xai-2" is recorded, and no page opens for it.
      if (!connection || connection->xaiSignInAttemptID_.peek() != attempt) co_return;
      connection->xaiDeviceCode.set(code);
      platform::Workspace::shared().openURL(code.verificationURI);
    }).detach();
  };

  bool signedIn = false;
  std::exception_ptr failure;
  try {
    co_await xaiService_->signIn(attempt, std::move(onDeviceCode));
    signedIn = true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (xaiSignInAttemptID_.peek() != attempt) co_return false;

  if (signedIn) {
    // As for ChatGPT: a cancellation is under way or has failed, so the success is not published.
    if (xaiCancellationAttemptID_.peek() == attempt) {
      isSigningInWithXAI.set(false);
      co_return false;
    }
    {
      std::lock_guard guard(xaiService_->refreshLock());
      xaiService_->clearSignInCredentialOwner(attempt);
    }
    isXAISignedIn.set(true);
    finishXAISignInAttempt(attempt, true);
    postChanged();
    co_return true;
  }

  if (isSignInCancellation(failure)) {
    // An error on display keeps the sheet open.
    finishXAISignInAttempt(attempt, xaiError.peek().empty());
    co_return false;
  }
  std::string message = messageOf(failure);
  finishXAISignInAttempt(attempt, false);
  co_await refreshXAISignedInState();
  // Restored after the refresh, which replaces xaiError with the result of its own read.
  xaiError.set(std::move(message));
  co_return false;
}

platform::Task<bool> AIAccountConnection::cancelXAISignIn() {
  auto self = shared_from_this();
  co_await platform::onMain();
  // A failed sign-in retires its attempt but leaves the sheet open, so closing the sheet is still
  // needed here.
  if (!xaiSignInAttemptID_.peek()) {
    isPresentingXAISignInSheet.set(false);
    co_return true;
  }
  const std::string attempt = *xaiSignInAttemptID_.peek();
  xaiCancellationAttemptID_.set(attempt);

  auto service = xaiService_;
  std::exception_ptr failure =
      co_await failureOfBackground([service, attempt] { service->cancelSignIn(attempt); });
  // As for ChatGPT: an earlier sign-in's credential survives the cancelled attempt.
  isXAISignedIn.set(co_await storedXAICredentialOrFalse());
  if (failure) {
    xaiError.set(messageOf(failure));
    co_return false;
  }
  xaiError.set("");
  finishXAISignInAttempt(attempt, true);
  postChanged();
  co_return true;
}

platform::Task<bool> AIAccountConnection::signOutXAI() {
  auto self = shared_from_this();
  co_await platform::onMain();
  if (!co_await cancelXAISignIn()) co_return false;
  auto service = xaiService_;
  std::exception_ptr failure = co_await failureOfBackground([service] { service->signOut(); });
  if (failure) {
    isXAISignedIn.set(co_await storedXAICredentialOrFalse());
    xaiError.set(messageOf(failure));
    co_return false;
  }
  isXAISignedIn.set(false);
  xaiError.set("");
  postChanged();
  co_return true;
}

void AIAccountConnection::openXAIVerificationPage() {
  // The code outlives a failed attempt, so the page can be opened again while the sheet still
  // shows it.
  if (const auto& code = xaiDeviceCode.peek()) {
    platform::Workspace::shared().openURL(code->verificationURI);
  }
}

void AIAccountConnection::copyXAIUserCode() {
  if (const auto& code = xaiDeviceCode.peek()) {
    auto& pasteboard = platform::Pasteboard::general();
    pasteboard.clearContents();
    pasteboard.setString(code->userCode, platform::Pasteboard::kString);
  }
}

}  // namespace ondrel
