#pragma once
// The state behind the two account sign-ins of the settings: the ChatGPT account (browser sign-in)
// and the xAI account (device code). It owns no credential and does no network work of its own:
// it starts sign-ins, cancellations and sign-outs on the services, keeps one attempt identifier per
// account so that late results of superseded or cancelled attempts are dropped, turns failures
// into one line of text per account, and posts `kAIAccountConnectionChangedNotification` on the
// default centre (with itself as the object) after each completed sign-in, cancellation of a
// running attempt and sign-out.
//
// Main executor only. The operations that read or write the keychain are tasks that run the
// service call in the background and continue on the main executor; between those steps any other
// operation may run, and the attempt identifiers decide on current facts when they resume.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ai/providers/openai/ChatGPTOAuthService.h"
#include "ai/providers/openai/XAIAccountAuthenticating.h"
#include "platform/async/Task.h"
#include "preferences/AppSettings.h"
#include "ui/Observable.h"

namespace ondrel {

inline constexpr std::string_view kAIAccountConnectionChangedNotification =
    notifications::kAIAccountConnectionChanged;

class AIAccountConnection final : public std::enable_shared_from_this<AIAccountConnection> {
 public:
  static std::shared_ptr<AIAccountConnection> make(
      std::shared_ptr<ChatGPTOAuthService> chatGPTService,
      std::shared_ptr<XAIAccountAuthenticating> xaiService);

  struct Private {};
  AIAccountConnection(Private, std::shared_ptr<ChatGPTOAuthService> chatGPTService,
                      std::shared_ptr<XAIAccountAuthenticating> xaiService);
  AIAccountConnection(const AIAccountConnection&) = delete;
  AIAccountConnection& operator=(const AIAccountConnection&) = delete;

  // Views may write these.
  ui::Observable<std::optional<std::string>> chatGPTAccountID;
  ui::Observable<bool> isXAISignedIn{false};
  ui::Observable<std::string> chatGPTError;
  ui::Observable<std::string> xaiError;
  ui::Observable<bool> isSigningInWithChatGPT{false};
  ui::Observable<bool> isSigningInWithXAI{false};
  ui::Observable<std::optional<XAIDeviceCodeInfo>> xaiDeviceCode;
  ui::Observable<bool> isPresentingXAISignInSheet{false};

  const std::shared_ptr<ChatGPTOAuthService>& chatGPTService() const { return chatGPTService_; }
  const std::shared_ptr<XAIAccountAuthenticating>& xaiService() const { return xaiService_; }
  // Written only by the connection.
  const std::optional<std::string>& chatGPTSignInAttemptID() const {
    return chatGPTSignInAttemptID_.get();
  }
  const std::optional<std::string>& xaiSignInAttemptID() const { return xaiSignInAttemptID_.get(); }
  const std::optional<std::string>& chatGPTCancellationAttemptID() const {
    return chatGPTCancellationAttemptID_.get();
  }
  const std::optional<std::string>& xaiCancellationAttemptID() const {
    return xaiCancellationAttemptID_.get();
  }

  // An account identifier that is not blank.
  bool isChatGPTSignedIn() const;
  // Whether each sign-in can work in this build (its build settings are set); a sign-in that
  // cannot makes no request, says so in its error and answers false.
  bool isChatGPTSignInAvailable() const;
  bool isXAISignInAvailable() const;

  platform::Task<void> refreshChatGPTSignedInState();
  // False when the keychain could not be read.
  platform::Task<bool> refreshXAISignedInState();

  // True when the account ended signed in by this call.
  platform::Task<bool> signInWithChatGPT();
  // True unless the service failed to cancel.
  platform::Task<bool> cancelChatGPTSignIn();
  platform::Task<bool> signOutChatGPT();

  platform::Task<bool> signInWithXAI();
  platform::Task<bool> cancelXAISignIn();
  platform::Task<bool> signOutXAI();

  // Both do nothing while no device code is shown.
  void openXAIVerificationPage();
  void copyXAIUserCode();

 private:
  void finishChatGPTSignInAttempt(const std::string& attemptID);
  void finishXAISignInAttempt(const std::string& attemptID, bool dismissSheet);
  void applyChatGPTAccountRead(std::optional<std::string> accountID, std::string error);
  platform::Task<std::optional<std::string>> storedChatGPTAccountIDOrNone();
  platform::Task<bool> storedXAICredentialOrFalse();
  void postChanged();

  const std::shared_ptr<ChatGPTOAuthService> chatGPTService_;
  const std::shared_ptr<XAIAccountAuthenticating> xaiService_;
  ui::Observable<std::optional<std::string>> chatGPTSignInAttemptID_;
  ui::Observable<std::optional<std::string>> xaiSignInAttemptID_;
  ui::Observable<std::optional<std::string>> chatGPTCancellationAttemptID_;
  ui::Observable<std::optional<std::string>> xaiCancellationAttemptID_;
};

}  // namespace ondrel
