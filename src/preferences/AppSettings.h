#pragma once
// The settings model: every user-defaults key of the application, the enumerations whose raw
// values are stored, the default values that apply while a key is absent, and the names of the
// notifications that announce changes other components must see.
//
// This is the one place where these key strings appear; components read and write settings through
// the typed helpers (FeatureSettings.h, AppAppearance.h, AppLanguage.h, ai/core/ModelPreferences.h
// and, for the AI providers, ai/core/ProviderSettings.h), which apply the reading rules of
// SettingsValues.h. See docs/settings.md.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop/SoftwareUpdater.h"

namespace ondrel {

namespace settings {
// Application, menu bar and consent.
inline constexpr const char* kShowMenuBarIcon = "showMenuBarIcon";
inline constexpr const char* kMenuBarIconClickAction = "menuBarIconClickAction";
inline constexpr const char* kAppLanguage = "appLanguage";
inline constexpr const char* kAppAppearance = "appAppearance";
inline constexpr const char* kAnalyticsOptIn = "analyticsOptIn";
inline constexpr const char* kFirstNotesActionCompleted = "firstNotesActionCompleted";
// The updater's own preference, spelled by the updater; only its registration default is set here.
inline constexpr const char* kAutomaticallyUpdate =
    platform::SoftwareUpdater::kAutomaticallyUpdateKey;

// The folder grant through which the Notes store is read (grant data; written by the
// coordinator only).
inline constexpr const char* kNotesDatabaseAccessBookmark = "notesDatabaseAccessBookmark";

// Keyboard shortcuts, in the stored shortcut form "<key code>|<modifier flags>|<label>".
inline constexpr const char* kCommandPaletteShortcut = "commandPaletteShortcut";
inline constexpr const char* kQuickOpenShortcut = "quickOpenShortcut";
inline constexpr const char* kGlobalQuickOpenShortcut = "globalQuickOpenShortcut";
inline constexpr const char* kGlobalSkillsLauncherShortcut = "globalSkillsLauncherShortcut";
inline constexpr const char* kAssistantShortcut = "assistantShortcut";

// Editing in Notes.
inline constexpr const char* kMarkdownTriggersEnabled = "markdownTriggersEnabled";
inline constexpr const char* kFullWidthMarkdownTriggersEnabled = "fullWidthMarkdownTriggersEnabled";
inline constexpr const char* kSlashCommandsEnabled = "slashCommandsEnabled";
inline constexpr const char* kInlineToolbarEnabled = "inlineToolbarEnabled";
inline constexpr const char* kDisabledInlineToolbarActionIDs = "disabledInlineToolbarActionIDs";
inline constexpr const char* kAILauncherVisibility = "aiLauncherVisibility";
inline constexpr const char* kAILauncherActions = "aiLauncherActions";
inline constexpr const char* kQuickOpenPreviewEnabled = "quickOpenPreviewEnabled";

// Dates and templates.
inline constexpr const char* kSlashCommandDateFormat = "slashCommandDateFormat";
inline constexpr const char* kSlashCommandTimeFormat = "slashCommandTimeFormat";
inline constexpr const char* kTemplateDateFormat = "templateDateFormat";
inline constexpr const char* kTemplateCustomDateFormat = "templateCustomDateFormat";
inline constexpr const char* kTemplateTimeFormat = "templateTimeFormat";
inline constexpr std::string_view kCustomTemplateDateFormat = "custom";

// Skills.
inline constexpr const char* kDisabledSkillIDs = "disabledSkillIDs";
inline constexpr const char* kPinnedSkillIDs = "pinnedSkillIDs";

// AI models and reasoning effort.
inline constexpr const char* kAssistantSelectedModel = "AIAssistantPanelState.selectedModel";
inline constexpr const char* kAssistantLastUsedModel = "AIAssistantPanelState.lastUsedModel";
inline constexpr const char* kInlineAISelectedModel = "InlineAIService.selectedModel";
inline constexpr const char* kInlineAILastUsedModel = "InlineAIService.lastUsedModel";
inline constexpr const char* kAutoChatTitleModel = "autoChatTitleModel";
inline constexpr const char* kAssistantReasoningEffort = "assistantReasoningEffort";
inline constexpr const char* kInlineAIReasoningEffort = "inlineAIReasoningEffort";
inline constexpr const char* kAutoChatTitleReasoningEffort = "autoChatTitleReasoningEffort";
inline constexpr const char* kModelReasoningEfforts = "modelReasoningEfforts";
inline constexpr std::string_view kLastUsedModelSentinel = "__lastUsedModel__";
inline constexpr std::string_view kDefaultAutoChatTitleModel = "gpt-6-luna";

// Assistant context, history and web.
inline constexpr const char* kCustomAIInstructions = "customAIInstructions";
inline constexpr const char* kContextHistoryMessageLimit = "contextHistoryMessageLimit";
inline constexpr const char* kChatHistoryRetentionDays = "chatHistoryRetentionDays";
inline constexpr const char* kAssistantSendShortcut = "assistantSendShortcut";
inline constexpr const char* kExternalWebSearchProvider = "externalWebSearchProvider";
inline constexpr const char* kExternalWebFetchProvider = "externalWebFetchProvider";
inline constexpr const char* kNotesQueryExtensionEnabled = "notesQueryExtensionEnabled";

// AI providers: switches, custom endpoints, OpenRouter and Workers AI lists and limits, the GLM
// region, the opencode plan and the per-provider web-search backends (helpers in
// ai/core/ProviderSettings.h).
inline constexpr const char* kCodexAIEnabled = "codexAIEnabled";
inline constexpr const char* kOpenAIAPIEnabled = "openAIAPIEnabled";
inline constexpr const char* kXAIAccountAIEnabled = "xaiAccountAIEnabled";
inline constexpr const char* kGeminiAIEnabled = "geminiAIEnabled";
inline constexpr const char* kGoogleAIEnabled = "googleAIEnabled";
inline constexpr const char* kOpenRouterAIEnabled = "openRouterAIEnabled";
inline constexpr const char* kCloudflareWorkersAIEnabled = "cloudflareWorkersAIEnabled";
inline constexpr const char* kZAICodingPlanEnabled = "zaiCodingPlanEnabled";
inline constexpr const char* kDeepSeekAIEnabled = "deepseekAIEnabled";
inline constexpr const char* kOpenCodeEnabled = "openCodeEnabled";
inline constexpr const char* kCustomOpenAIProviders = "customOpenAIProviders";
inline constexpr const char* kCloudflareWorkersAIAccountID = "cloudflareWorkersAIAccountID";
inline constexpr const char* kCloudflareWorkersAIModels = "cloudflareWorkersAIModels";
inline constexpr const char* kCloudflareWorkersAIModel = "cloudflareWorkersAIModel";  // retired
inline constexpr const char* kOpenRouterAIModels = "openRouterAIModels";
inline constexpr const char* kOpenRouterAIModel = "openRouterAIModel";  // retired
inline constexpr const char* kOpenRouterAIModelMetadata = "openRouterAIModelMetadata";
inline constexpr const char* kOpenRouterAIToolCallingSupport = "openRouterAIToolCallingSupport";
inline constexpr const char* kZAICodingPlanRegion = "zaiCodingPlanRegion";
inline constexpr const char* kOpenCodePlan = "openCodePlan";
inline constexpr const char* kAssistantWebSearchBackends = "assistantWebSearchBackends";

// The release announcement's launch bookkeeping.
inline constexpr const char* kReleaseAnnouncementLastLaunchedVersion =
    "releaseAnnouncement.lastLaunchedVersion";
inline constexpr const char* kReleaseAnnouncementPendingVersion =
    "releaseAnnouncement.pendingVersion";
inline constexpr const char* kReleaseAnnouncementShownVersions =
    "releaseAnnouncement.shownVersions";

// The system's list of preferred interface languages, written at start-up and on a language
// change.
inline constexpr const char* kAppleLanguages = "AppleLanguages";
// The first-run setup: finished once (never written false), and launch at login switched on as the
// onboarding default once (only its presence counts).
inline constexpr const char* kPermissionsSetupCompleted = "permissionsSetupCompleted";
inline constexpr const char* kOnboardingLaunchAtLoginDefaultApplied =
    "onboardingLaunchAtLoginDefaultApplied";
}  // namespace settings

// Posted on NotificationCenter::defaultCenter(), without user info.
namespace notifications {
inline constexpr const char* kOpenSettingsGeneral = "ondrelOpenSettingsGeneral";
inline constexpr const char* kOpenSettingsSkills = "ondrelOpenSettingsSkills";
inline constexpr const char* kOpenSettingsAbout = "ondrelOpenSettingsAbout";
inline constexpr const char* kOpenSettingsAIProviders = "ondrelOpenSettingsAIProviders";
inline constexpr const char* kOpenSettingsAIExtensions = "ondrelOpenSettingsAIExtensions";
inline constexpr const char* kWebSearchConfigurationChanged = "ondrelWebSearchConfigurationChanged";
inline constexpr const char* kAnalyticsConsentChanged = "ondrelAnalyticsConsentChanged";
inline constexpr const char* kAIAccountConnectionChanged = "ondrelAIAccountConnectionChanged";
}  // namespace notifications

enum class AssistantSendShortcut { commandReturn, returnKey };
inline constexpr std::array<AssistantSendShortcut, 2> kAllAssistantSendShortcuts{
    AssistantSendShortcut::commandReturn, AssistantSendShortcut::returnKey};
std::string_view rawValue(AssistantSendShortcut value);
std::optional<AssistantSendShortcut> assistantSendShortcutFromRawValue(std::string_view text);
std::string keySymbol(AssistantSendShortcut value);

enum class MenuBarIconClickAction { showMenu, openQuickOpen, openAssistant };
inline constexpr std::array<MenuBarIconClickAction, 3> kAllMenuBarIconClickActions{
    MenuBarIconClickAction::showMenu, MenuBarIconClickAction::openQuickOpen,
    MenuBarIconClickAction::openAssistant};
std::string_view rawValue(MenuBarIconClickAction value);
std::optional<MenuBarIconClickAction> menuBarIconClickActionFromRawValue(std::string_view text);
std::string title(MenuBarIconClickAction value);

enum class ExternalWebSearchProvider { none, brave, jina };
inline constexpr std::array<ExternalWebSearchProvider, 3> kAllExternalWebSearchProviders{
    ExternalWebSearchProvider::none, ExternalWebSearchProvider::brave,
    ExternalWebSearchProvider::jina};
std::string_view rawValue(ExternalWebSearchProvider value);
std::optional<ExternalWebSearchProvider> externalWebSearchProviderFromRawValue(
    std::string_view text);
std::string title(ExternalWebSearchProvider value);

enum class ExternalWebFetchProvider { builtIn, jina };
inline constexpr std::array<ExternalWebFetchProvider, 2> kAllExternalWebFetchProviders{
    ExternalWebFetchProvider::builtIn, ExternalWebFetchProvider::jina};
std::string_view rawValue(ExternalWebFetchProvider value);  // builtIn is stored as "none"
std::optional<ExternalWebFetchProvider> externalWebFetchProviderFromRawValue(std::string_view text);
std::string title(ExternalWebFetchProvider value);

}  // namespace ondrel
