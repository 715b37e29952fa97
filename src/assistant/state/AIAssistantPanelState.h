#pragma once
// The observable state of the assistant panel: the composer (question, attachments, mentions,
// skills), the note context and its images, the conversation and its run state, the error shown,
// the session identifiers, and the model, reasoning-effort and web-search choices with the models
// the user can pick.
//
// One instance, made by the panel controller and kept for the whole run; the panel's views bind
// to it. Main executor only. Every observed field is an `ObservedField`: views hear of a write
// only when the value changes, and the fields with a rule of their own run it after every write
// (the question renews `questionRevision` and keeps skills and mentions in step; the note context
// and its images renew `noteContextRevision`; the web-search mode is stored; `isRunning` false
// clears `preparationID`; the skills list prunes the chosen skills).
//
// The state reads its settings from the user defaults it was given and the keychain through the
// credential store. It follows changes of the settings it reads (user defaults, the agent's
// sign-in and installation notifications) and only of those: a write of any other key (a panel
// frame saved while dragging, say) reads nothing, so the keychain is not asked on every write.
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ai/core/AIStreamRequest.h"
#include "ai/core/chat/AINoteContext.h"
#include "ai/core/chat/ChatMessage.h"
#include "ai/core/chat/ChatMessageList.h"
#include "ai/core/credentials/CredentialStoring.h"
#include "ai/core/models/AIProvider.h"
#include "ai/core/tools/AIWebSearchBackend.h"
#include "assistant/mentions/AssistantNoteMentionState.h"
#include "assistant/mentions/AssistantReadTask.h"
#include "assistant/state/AIAssistantMentionPickerItem.h"
#include "assistant/state/internal/ObservedField.h"
#include "notes/NoteImage.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/async/Task.h"
#include "system/Skill.h"

namespace ondrel {

class CLIAvailabilityChecking;

// The settings that decide which models are available, kept to tell a relevant change from any
// other. API keys and sign-ins of the built-in providers are not part of it (they are read when
// the list is reloaded for another reason, and checked again when a turn is sent).
struct ModelAvailabilitySettings {
  std::optional<bool> codexEnabled;
  std::optional<bool> xaiAccountEnabled;
  std::optional<bool> geminiEnabled;
  bool antigravityInstalled = false;
  bool antigravitySignedIn = false;
  std::optional<bool> googleEnabled;
  std::optional<bool> cloudflareEnabled;
  std::optional<std::string> cloudflareAccountID;
  std::optional<std::vector<std::string>> cloudflareModels;
  std::optional<bool> openRouterEnabled;
  std::optional<std::vector<std::string>> openRouterModels;
  std::optional<platform::Bytes> customOpenAIProviders;
  std::set<std::string> customCredentialProviderIDs;
  std::optional<bool> zaiCodingPlanEnabled;
  std::optional<std::string> zaiCodingPlanRegion;
  std::optional<bool> deepseekEnabled;
  std::optional<bool> openCodeEnabled;
  std::optional<std::string> openCodePlan;

  bool operator==(const ModelAvailabilitySettings&) const = default;

  // Reads the keys above and, for each custom provider, its key in the credential store (text
  // readable as UTF-8 counts; a missing item or a read failure does not).
  static ModelAvailabilitySettings load(const platform::UserDefaults& userDefaults,
                                        const CredentialStoring& keychain);
  // The user-defaults keys the snapshot reads.
  static const std::set<std::string>& userDefaultsKeys();
};

class AIAssistantPanelState {
 public:
  // --- Records of a send and a retry ----------------------------------------------------------

  struct RequestConfiguration {
    std::string model;
    std::string reasoningEffort;
    AIWebSearchMode webSearchMode = AIWebSearchMode::off;
    AIWebSearchBackend webSearchBackend = AIWebSearchBackend::ondrelExtension;
    std::string customInstructions;
    bool allowsLocalNotesQuery = true;
    bool operator==(const RequestConfiguration&) const = default;
  };

  // Private copies of the composer's temporary files, so that they outlive the composer. The
  // folder ("ondrel-submission-<UUID>" in the temporary directory) is made at the first copy and
  // removed when the last holder lets go.
  class AttachmentSnapshot {
   public:
    // Copies every temporary attachment; on a failure removes the folder and throws the
    // file-system error.
    static std::shared_ptr<const AttachmentSnapshot> make(
        std::vector<PendingChatAttachment> attachments);
    ~AttachmentSnapshot();
    AttachmentSnapshot(const AttachmentSnapshot&) = delete;
    AttachmentSnapshot& operator=(const AttachmentSnapshot&) = delete;

    const std::vector<PendingChatAttachment>& attachments() const { return attachments_; }
    const std::filesystem::path& directory() const { return directory_; }

   private:
    AttachmentSnapshot() = default;
    std::vector<PendingChatAttachment> attachments_;
    std::filesystem::path directory_;
  };

  struct ContextSubmission {
    AINoteContextSnapshot snapshot;
    std::string revision;
    std::shared_ptr<AssistantReadTask<AINoteContextSnapshot>> pendingSnapshot;  // none: no read

    // The full read's result when it shows the same note with text (selection and current line
    // dropped), else the submitted snapshot; throws fileReadUnknown for a known note without text.
    platform::Task<AINoteContextSnapshot> resolvedSnapshot() const;
  };

  struct Submission {
    struct PreparedContent {
      AINoteContextSnapshot context;
      std::vector<AssistantNoteMentionState::Attachment> notes;
    };

    RequestConfiguration configuration;
    std::string question;  // trimmed
    std::string questionRevision;
    std::vector<Skill> skills;
    std::shared_ptr<const AttachmentSnapshot> attachments;
    AssistantNoteMentionState::Submission notes;
    ContextSubmission context;

    // The resolved context and the loaded mentioned notes.
    platform::Task<PreparedContent> preparedContent() const;
  };

  struct RetryTarget {
    struct MessageIDs {
      std::string user;
      std::optional<std::string> assistant;
      bool operator==(const MessageIDs&) const = default;
    };
    std::vector<ChatMessage> priorMessages;
    ChatMessage userMessage;
    std::optional<ChatMessage> assistantMessage;
    bool operator==(const RetryTarget&) const = default;

    // The last retryable turn with every message before it; none when there is none.
    static std::optional<RetryTarget> make(const std::vector<ChatMessage>& messages);
    static std::optional<MessageIDs> messageIDs(const std::vector<ChatMessage>& messages);
  };

  struct RetryTransaction {
    ChatMessage originalAssistant;
    std::string replacementAssistantID;
    bool operator==(const RetryTransaction&) const = default;
  };

  struct PresentedError {
    std::string message;
    std::optional<std::string> retryUserMessageID;
    bool operator==(const PresentedError&) const = default;
  };

  struct RetryableTurn {
    std::size_t userIndex = 0;
    std::optional<std::size_t> assistantIndex;
    bool operator==(const RetryableTurn&) const = default;
  };

  // --- Creation -------------------------------------------------------------------------------

  // Reads the settings (and rewrites migrated model ids), computes the model list, resolves the
  // selection and starts following the settings. `cliAvailability` defaults to the agents'
  // command-line finder.
  AIAssistantPanelState(std::shared_ptr<platform::UserDefaults> userDefaults,
                        std::shared_ptr<CredentialStoring> keychain,
                        std::shared_ptr<CLIAvailabilityChecking> cliAvailability = nullptr);
  ~AIAssistantPanelState();
  AIAssistantPanelState(const AIAssistantPanelState&) = delete;
  AIAssistantPanelState& operator=(const AIAssistantPanelState&) = delete;

  const std::shared_ptr<platform::UserDefaults>& userDefaults() const { return userDefaults_; }
  const std::shared_ptr<CredentialStoring>& keychain() const { return keychain_; }
  const std::shared_ptr<CLIAvailabilityChecking>& cliAvailability() const {
    return cliAvailability_;
  }
  const ModelAvailabilitySettings& modelAvailabilitySettings() const {
    return modelAvailabilitySettings_;
  }

  // The available models (namespaced ids, providers in catalogue order) as the settings and the
  // credential store say now.
  static std::vector<std::string> availableModelIDs(
      const std::shared_ptr<platform::UserDefaults>& userDefaults,
      const std::shared_ptr<CredentialStoring>& keychain);

  // --- Observed fields, in declaration order --------------------------------------------------

  ObservedField<std::map<AIProvider, AIWebSearchBackend>> webSearchBackends;
  ObservedField<std::string> questionRevision;
  ObservedField<std::string> question;
  ObservedField<AINoteContext> noteContext;
  ObservedField<AINoteContext> availableNoteContext;
  ObservedField<std::vector<NoteImage>> noteImages;
  ObservedField<std::vector<NoteImage>> availableNoteImages;
  ObservedField<std::vector<PendingChatAttachment>> pendingAttachments;
  // Observable itself; the same instance for the whole run (8-second search time-out).
  const std::shared_ptr<AssistantNoteMentionState> noteMentions;
  ObservedField<std::optional<char>> mentionTrigger;
  ObservedField<ChatMessageList> messages;
  ObservedField<std::map<std::string, std::map<std::string, std::string>>> noteExcerptsByMessageID;
  ObservedField<bool> isRunning;
  std::optional<std::string> preparationID;  // plain
  ObservedField<std::optional<std::string>> activeResponseMessageID;
  ObservedField<AIWebSearchMode> webSearchMode;
  ObservedField<bool> isPinned;
  ObservedField<std::vector<std::string>> availableModels;
  ObservedField<std::string> selectedModel;
  ObservedField<std::string> selectedReasoningEffort;
  ObservedField<std::map<std::string, std::string>> reasoningEffortsByModel;
  ObservedField<std::optional<PresentedError>> presentedError;
  ObservedField<std::string> sessionID;
  ObservedField<bool> isHistoryPresented;
  ObservedField<std::optional<std::string>> currentSessionID;
  ObservedField<bool> isTransientConversation;
  ObservedField<std::optional<std::string>> codexThreadID;
  ObservedField<std::optional<std::string>> chatTitle;
  ObservedField<std::vector<Skill>> availableSkills;
  ObservedField<bool> isLoadingSkills;
  ObservedField<std::vector<std::string>> selectedSkillIDs;
  ObservedField<std::optional<std::string>> mentionSearchQuery;
  ObservedField<std::optional<std::string>> highlightedPickerItemID;
  ObservedField<std::optional<std::int64_t>> composerSelectionLocation;
  // Counts the writes to the settings: views that read a setting themselves (the send key, the
  // model list's sections) read this too, so a body kept while nothing it read changed is made
  // again when a setting did.
  ObservedField<std::uint64_t> settingsRevision;
  std::string noteContextRevision;  // plain

  // Reads, and so observes, every observed field but the transcript's (`messages`,
  // `noteExcerptsByMessageID`) and the mention search's values. A view whose body the host keeps
  // while nothing it read changed (the composer), and whose helpers peek at the state, reads them
  // all through this, so that it is made again when any of them changes but not for a streamed
  // delta. A field added above is added here too.
  void observeAllButTranscript() const;

  // --- Submission and retry -------------------------------------------------------------------

  // The model and options of a turn; absent arguments take the current selection.
  RequestConfiguration requestConfiguration(
      const std::optional<std::string>& model = std::nullopt,
      const std::optional<std::string>& reasoningEffort = std::nullopt) const;
  // Freezes what the user sends. Throws the mention state's errors before anything is copied or
  // read, then the file-system error of a failed copy.
  Submission makeSubmission(
      std::optional<platform::Task<AINoteContextSnapshot>> fullSnapshot = std::nullopt);
  // The last turn a retry can run again: its user message and, when answered, the answer.
  static std::optional<RetryableTurn> retryableTurnIndices(
      const std::vector<ChatMessage>& messages);
  // The chosen skills that are available, in selection order.
  std::vector<Skill> selectedSkills() const;

  // --- Model, effort and web-search selection -------------------------------------------------

  std::optional<AIProvider> selectedProvider() const;
  bool selectModel(const std::string& modelID);
  void restoreModelSelection(AIProvider provider, const std::string& model,
                             const std::string& reasoningEffort);
  void setReasoningEffort(const std::string& effort, const std::string& modelID);
  std::map<std::string, std::string> storedReasoningEffortsByModel() const;
  void setWebSearchBackend(AIWebSearchBackend backend);
  AIWebSearchBackend webSearchBackend(std::optional<AIProvider> provider, bool defaultValue) const;
  void persistWebSearchMode();

  // --- Settings upkeep ------------------------------------------------------------------------

  // What every settings observer runs: backends, efforts, then the model list when the
  // availability snapshot changed.
  void refreshFromSettings();
  void reloadReasoningEfforts();
  void refreshModelAvailability();
  void reloadAvailableModels();
  void applyDefaultModelPreference();
  // The panel is shown or an inline conversation is handed over: the preference applies again.
  void resetModelSelection();
  static std::string resolvedSelectedModel(const platform::UserDefaults& userDefaults,
                                           const std::vector<std::string>& availableModels);
  // Whether the selected model's provider is still switched on and signed in or keyed, asked of
  // the settings and the credential store now (a send checks this; the list may be older).
  bool isSelectedModelAvailable() const;

  // --- Conversation queries and message upkeep -----------------------------------------------

  bool hasSubmittableInput() const;
  bool isConversationEmpty() const;
  bool isAwaitingResponseContent() const;
  bool hasActiveResponse() const;
  bool isActivePreparation(const std::string& preparation, bool isCancelled) const;
  // Puts `replacement` in the place of `retried` (both assistant messages).
  std::optional<RetryTransaction> beginRetry(const ChatMessage& retried,
                                             const ChatMessage& replacement);
  void rollBackRetry(const RetryTransaction& transaction);
  // Keeps the new answer when it has displayable content, else rolls back; true when kept.
  bool commitRetry(const RetryTransaction& transaction);
  // Takes the snapshot's attachments out of the composer and returns them in pending order.
  std::vector<PendingChatAttachment> removeSubmittedAttachments(const AttachmentSnapshot& snapshot);
  void clearNoteContext();

  // --- Mention and skill picker ----------------------------------------------------------------

  using PickerItem = AIAssistantMentionPickerItem;
  using ContextScope = AIAssistantMentionPickerItem::ContextScope;
  // Rows the keyboard acts on.
  static constexpr std::size_t kPickerKeyboardRows = 8;

  // Recomputes the trigger, the query, the note search and the highlight from the question and
  // the caret.
  void updateMentionTrigger();
  std::vector<PickerItem> mentionPickerItems() const;
  std::string pickerItemTitle(const PickerItem& item) const;
  bool canSelectPickerItem(const PickerItem& item) const;
  bool canAddContextScope(ContextScope scope) const;
  void moveMentionPickerHighlight(int offset);
  // Applies the highlighted row; a context row comes back for the composer to attach.
  std::optional<PickerItem> confirmHighlightedPickerItem();
  bool insertNoteMention(const NoteSearchResult& note);
  bool mentionCurrentNote();
  void removeMentionTriggerText();
  std::vector<std::string> selectedSkillNames() const;
  void selectSkill(const Skill& skill);
  void removeSkill(const Skill& skill);

  // --- Picker sections and highlight upkeep -------------------------------------------------

  AINoteContext offeredSourceContext() const;
  std::vector<PickerItem> offeredContextScopes() const;
  std::optional<std::string> offeredContextTitle() const;
  std::string offeredContextPreview() const;
  // The first non-blank line, at most 12 characters ("..." after a cut), else the fallback so.
  static std::string firstLinePreview(std::string_view text, std::string_view fallback);
  std::vector<Skill> skillPickerSection() const;
  std::set<std::string> mentionedNoteIDs() const;
  void updateHighlightedPickerItem();
  void skillsLoadingChanged();
  void noteContextDidChange();

  // --- Composer token edits -------------------------------------------------------------------

  // Puts `token` (and a space unless one follows) in place of the trigger before the caret.
  void replaceMentionTrigger(const std::string& token);
  void removeSkillToken(const Skill& skill);
  // Whether `text` is the token of an attached note or of a chosen skill.
  bool isCompletedToken(std::string_view text) const;
  // The skills whose "/" tokens stand in `text` (longer tokens claim their text first).
  std::vector<std::string> skillIDsPresent(std::string_view text) const;
  void replaceSelectedSkills(const std::vector<Skill>& skills);

 private:
  void installFollowUps();
  void installObservers();
  void pruneSelectedSkills();
  void questionDidChange(const std::string& previous);
  // The trigger range before the caret in UTF-16 units (location, length).
  std::optional<std::pair<std::size_t, std::size_t>> triggerRange() const;
  std::size_t referenceCount(const AINoteContext& context,
                             const std::optional<std::string>& addedNoteID) const;
  // Called by the observers for a user-defaults change of `key` (empty: unknown, refresh).
  void userDefaultsDidChange(const std::string& key);

  std::shared_ptr<platform::UserDefaults> userDefaults_;
  std::shared_ptr<CLIAvailabilityChecking> cliAvailability_;
  std::shared_ptr<CredentialStoring> keychain_;
  std::optional<platform::NotificationCenter::Token> userDefaultsObserver_;
  std::optional<platform::NotificationCenter::Token> antigravityAuthObserver_;
  std::optional<platform::NotificationCenter::Token> antigravityInstallationObserver_;
  ModelAvailabilitySettings modelAvailabilitySettings_;
  // Lets the observers' main-executor hops find out that the state is gone.
  std::shared_ptr<AIAssistantPanelState*> alive_;
};

}  // namespace ondrel
