#pragma once
// The backlinks of the note open in Notes: the panel grown out of the launcher, filled from the
// index without blocking (a cached result at once, then the fresh one once the open note is
// confirmed), results of outdated requests dropped, a source opened in Notes, the panel closed when
// the open note changes; and the launcher's backlinks badge and the index warm-up.
//
// Every callback and task holds the flow weakly, and the host too. Main executor only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "navigation/BacklinksFlowState.h"
#include "navigation/BacklinksPanelController.h"
#include "notes/backlinks/BacklinksIndex.h"
#include "notes/content/CurrentNoteResolver.h"
#include "panels/AILauncher.h"
#include "panels/FeatureFlowHost.h"
#include "panels/SurfaceArbiter.h"
#include "platform/async/Task.h"
#include "system/AccessibilityMonitor.h"

namespace ondrel {

class BacklinksFlow : public std::enable_shared_from_this<BacklinksFlow> {
 public:
  struct Dependencies {
    std::shared_ptr<BacklinksPanelController> panel;
    std::shared_ptr<BacklinksIndex> index;
    std::shared_ptr<AILauncherPanelController> launcher;
    std::shared_ptr<AccessibilityMonitor> accessibilityMonitor;
    // Which note is open; none before the coordinator started.
    std::function<std::shared_ptr<CurrentNoteResolver>()> currentNoteResolver;
    // The launcher offers backlinks.
    std::function<bool()> isEnabled;
    std::function<bool()> isNotesFrontmost;
    std::function<bool()> hasNotesDatabaseAccess;
    // The surfaces that never show with the panel go as it shows (the table of contents, the
    // launcher and the formatting toolbar among them), as the surface table says; it hears the
    // panel close.
    std::shared_ptr<SurfaceArbiter> surfaces;
    // The open note changed: the table of contents, read from the note before, goes too.
    std::function<void()> dismissTableOfContents;
  };

  struct Request {
    std::string id;
    std::string sessionID;  // the panel session the request showed
  };

  static std::shared_ptr<BacklinksFlow> create(Dependencies dependencies,
                                               std::weak_ptr<FeatureFlowHost> host);

  void showBacklinksPanel();
  // Events of the coordinator.
  void handleNoteIdentityChange();
  void handleNotesPresence(bool isNotesFrontmost);
  // After the launcher was placed for a Notes context: the badge and the warm-up.
  void afterAILauncherUpdate();
  void applyLauncherSettings(bool wereEnabled);
  // A new grant lets the index warm up again.
  void handleNotesDatabaseAccessGranted();
  // Dismisses a shown panel (with its close callback).
  void dismiss();

  void refreshAILauncherBacklinksBadge(std::int64_t delayMilliseconds);
  void applyAILauncherBacklinksBadge(std::optional<AILauncherBacklinksBadge> badge,
                                     bool markResolved);
  void resetAILauncherBacklinksBadge();
  void invalidateAILauncherBacklinksBadge();
  void warmUpBacklinksIndex();

  const BacklinksFlowState& state() const { return backlinks_; }
  const std::shared_ptr<BacklinksPanelController>& panel() const {
    return backlinksPanelController_;
  }
  const std::shared_ptr<BacklinksIndex>& index() const { return backlinksIndex_; }

 private:
  BacklinksFlow(Dependencies dependencies, std::weak_ptr<FeatureFlowHost> host);

  bool areBacklinksEnabled() const { return dependencies_.isEnabled(); }
  Request beginBacklinksPresentation();
  bool isCurrentBacklinksRequest(const Request& request) const;
  static platform::Task<void> runBacklinksRequest(std::shared_ptr<BacklinksFlow> self,
                                                  Request request);
  static platform::Task<void> loadBacklinks(std::weak_ptr<BacklinksFlow> weak, std::string noteID,
                                            std::int64_t revision, Request request);
  platform::Task<void> showBacklinksNoNoteMessage(Request request);
  void finishBacklinksRequest(const Request& request);
  void openBacklinkSource(const BacklinkSourceReference& source);
  void handleBacklinksPanelClose();
  void markBacklinksIndexDirty();
  static std::optional<AILauncherBacklinksBadge> badgeFor(const BacklinksResult& result);
  void setAILauncherBacklinksBadge(std::optional<AILauncherBacklinksBadge> badge);
  static platform::Task<void> runAILauncherBacklinksBadge(std::weak_ptr<BacklinksFlow> weak,
                                                          std::string id,
                                                          std::int64_t delayMilliseconds);
  static platform::Task<void> runBacklinksIndexWarmUp(std::weak_ptr<BacklinksFlow> weak,
                                                      std::string id);
  std::shared_ptr<CurrentNoteResolver> currentNoteResolver() const {
    return dependencies_.currentNoteResolver();
  }
  void setStatusMessage(std::string message);

  const Dependencies dependencies_;
  const std::weak_ptr<FeatureFlowHost> host_;
  const std::shared_ptr<BacklinksPanelController> backlinksPanelController_;
  const std::shared_ptr<BacklinksIndex> backlinksIndex_;
  const std::shared_ptr<AILauncherPanelController> aiLauncherController_;
  const std::shared_ptr<AccessibilityMonitor> accessibilityMonitor_;
  BacklinksFlowState backlinks_;
};

}  // namespace ondrel
