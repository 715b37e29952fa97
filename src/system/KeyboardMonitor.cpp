/*
 * Feeds key-downs to onKey from two sources, a local monitor for the program's own events and an
 * event tap on a thread of its own, and swallows those the current snapshot says to consume. The
 * main thread starts and stops the tap; a watchdog on a serial queue takes it down when the
 * permission is revoked or the executable replaced. All three share the tap state box under its
 * lock, and its generation number tells a thread or check that its tap has been superseded.
 * Threads are joined outside that lock, because the tap thread needs it to finish.
 */
#include "system/KeyboardMonitor.h"

#include <sys/stat.h>

#include "platform/Logger.h"
#include "platform/Utf8.h"
#include "platform/async/Runtime.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Workspace.h"

namespace ondrel {

using platform::QuartzEvent;
using platform::QuartzEventType;

namespace {
const platform::Logger& keyboardMonitorLog() {
  static const platform::Logger instance("KeyboardMonitor");
  return instance;
}
}  // namespace

std::string_view keyboardTapHealthName(KeyboardTapHealth health) {
  switch (health) {
    case KeyboardTapHealth::healthy:
      return "healthy";
    case KeyboardTapHealth::accessibilityRevoked:
      return "accessibilityRevoked";
    case KeyboardTapHealth::executableReplaced:
      return "executableReplaced";
  }
  return "healthy";
}

// The monitor has to be owned by a shared_ptr, since the callbacks, the watchdog and the posted
// reports all reach it through weak_from_this.
std::shared_ptr<KeyboardMonitor> KeyboardMonitor::create(
    std::shared_ptr<KeyboardConsumeStore> consumeStore) {
  return std::shared_ptr<KeyboardMonitor>(new KeyboardMonitor(std::move(consumeStore)));
}

// The file's identity is recorded at construction as the baseline for later checks. It is computed
// from launchExecutablePath, so that member must be declared before it.
KeyboardMonitor::KeyboardMonitor(std::shared_ptr<KeyboardConsumeStore> store)
    : consumeStore(std::move(store)),
      launchExecutablePath(platform::Workspace::mainBundleExecutable()),
      launchExecutableIdentity(executableIdentity(launchExecutablePath)),
      watchdogQueue_(
          std::make_shared<platform::SerialExecutor>("com.ondrel.KeyboardMonitor.watchdog")) {}

KeyboardMonitor::~KeyboardMonitor() {
  stopEventTap();
  if (localMonitor_) {
    if (auto server = platform::WindowServer::current()) server->removeMonitor(*localMonitor_);
  }
}

// Device and inode together identify the file, not its contents: a new file moved to the same path
// has another inode, while a rewrite in place keeps the old one. An empty path or a failed stat
// gives nothing.
std::optional<ExecutableFileIdentity> KeyboardMonitor::executableIdentity(
    const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return ExecutableFileIdentity{static_cast<std::int32_t>(info.st_dev),
                                static_cast<std::uint64_t>(info.st_ino)};
}

void KeyboardMonitor::start() {
  if (isStarted_) return;
  isStarted_ = true;
  std::weak_ptr<KeyboardMonitor> weak = weak_from_this();
  // The handler holds the monitor weakly and lets events through once it is gone; returning
  // nothing swallows the event.
  localMonitor_ = platform::WindowServer::shared().addLocalMonitor(
      platform::eventMaskFor(platform::EventType::keyDown),
      [weak](const platform::Event& event) -> std::optional<platform::Event> {
        auto self = weak.lock();
        if (!self) return event;
        if (self->handleLocalKeyDown(event)) return std::nullopt;
        return event;
      });
  stopEventTap();
  if (wantsEventTap_) startEventTap();
}

// Leaves wantsEventTap_ alone, so a later start makes the tap again without a new request.
void KeyboardMonitor::stop() {
  isStarted_ = false;
  if (localMonitor_) platform::WindowServer::shared().removeMonitor(*localMonitor_);
  localMonitor_.reset();
  stopEventTap();
}

void KeyboardMonitor::setWantsEventTap(bool wants) {
  if (wants != wantsEventTap_) {
    wantsEventTap_ = wants;
    if (!isStarted_) return;
    if (wants) {
      startEventTap();
    } else {
      stopEventTap();
    }
    return;
  }
  if (!wants || !isStarted_) return;
  bool missing = false;
  {
    std::lock_guard lock(tapStateBox_->lock);
    // A tap still being created is not missing; without the isStarting test a repeated request
    // would try to start a second one.
    missing = !tapStateBox_->isStarting && !tapStateBox_->tap;
  }
  // A tap that went away while it was still wanted is made again.
  if (missing) startEventTap();
}

bool KeyboardMonitor::isEventTapEnabled() const {
  std::lock_guard lock(tapStateBox_->lock);
  return tapStateBox_->tap && tapStateBox_->tap->isEnabled();
}

std::shared_ptr<platform::EventTap> KeyboardMonitor::installedTap() const {
  std::lock_guard lock(tapStateBox_->lock);
  return tapStateBox_->tap;
}

// Makes the tap on a new thread and returns without waiting for it. Nothing is started while
// restarts are blocked, after the executable was replaced, without the permission, or when a tap
// exists or is on its way.
void KeyboardMonitor::startEventTap() {
  {
    std::lock_guard lock(tapStateBox_->lock);
    if (tapStateBox_->restartBlocked) return;
  }
  if (checkExecutable() == KeyboardTapHealth::executableReplaced) {
    blockRestart();
    return;
  }
  if (!platform::Accessibility::isProcessTrusted()) {
    stopEventTap();
    return;
  }
  std::thread finished;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(tapStateBox_->lock);
    // The lock was free during the checks above, so the state is tested again in the same locked
    // section that claims the start.
    if (tapStateBox_->restartBlocked || tapStateBox_->isStarting || tapStateBox_->tap) return;
    tapStateBox_->isStarting = true;
    generation = ++tapStateBox_->generation;
    // The watchdog can end a tap without joining its thread. That handle is taken here and joined
    // after the lock is released, as assigning over a joinable thread would terminate the program.
    finished = std::move(tapStateBox_->thread);
  }
  if (finished.joinable()) finished.join();
  startWatchdog();
  std::weak_ptr<KeyboardMonitor> weak = weak_from_this();
  // The thread holds the box itself, so the state and its lock outlive the monitor if need be.
  auto box = tapStateBox_;
  std::thread thread([weak, box, generation] {
    const auto callback = [weak](QuartzEventType type,
                                 const QuartzEvent& event) -> std::optional<QuartzEvent> {
      auto self = weak.lock();
      if (!self) return event;
      // The system announces a disabled tap through this same callback, so these types must be
      // caught before the event is treated as a key.
      if (type == QuartzEventType::tapDisabledByTimeout ||
          type == QuartzEventType::tapDisabledByUserInput) {
        self->reenableAfterSystemDisabled(type);
        return event;
      }
      return self->handleTapEvent(type, event);
    };
    const auto mask = platform::quartzEventMaskBit(QuartzEventType::keyDown);
    auto tap = platform::EventTap::create(platform::EventTapLocation::hid,
                                          platform::EventTapPlacement::headInsert,
                                          platform::EventTapOptions::defaultTap, mask, callback);
    // If the tap cannot be placed at the HID level, the session level is tried with the same mask
    // and callback.
    if (!tap) {
      tap = platform::EventTap::create(platform::EventTapLocation::session,
                                       platform::EventTapPlacement::headInsert,
                                       platform::EventTapOptions::defaultTap, mask, callback);
    }
    // The run loop belongs to the current thread, so it has to be fetched and given the source
    // here, not by the caller.
    auto loop = platform::RunLoop::current();
    if (tap) loop->addSource(tap->runLoopSource());
    {
      std::lock_guard lock(box->lock);
      // A stop during creation has raised the number: started as 1, the thread finds 2, discards
      // its tap and ends without touching the newer state.
      if (box->generation != generation) {
        if (tap) tap->invalidate();
        return;
      }
      // Cleared even when no tap could be made, so that the next setWantsEventTap(true) sees it as
      // missing and tries again.
      box->isStarting = false;
      box->tap = tap;
      box->runLoop = tap ? loop : nullptr;
    }
    platform::postToMain([weak] {
      auto self = weak.lock();
      if (self && self->onEventTapStateChanged) self->onEventTapStateChanged();
    });
    if (tap) loop->run();
  });
  std::lock_guard lock(tapStateBox_->lock);
  tapStateBox_->thread = std::move(thread);
}

// Takes tap, loop and thread out of the box in one locked step, then tears them down without the
// lock. Raising the generation makes a thread that has not published its tap yet give up; joining
// it under the lock would deadlock, as it needs the lock to find that out.
void KeyboardMonitor::stopEventTap() {
  watchdog_.cancel();
  watchdog_ = {};
  std::shared_ptr<platform::EventTap> tap;
  std::shared_ptr<platform::RunLoop> loop;
  std::thread thread;
  {
    std::lock_guard lock(tapStateBox_->lock);
    tap = std::exchange(tapStateBox_->tap, nullptr);
    loop = std::exchange(tapStateBox_->runLoop, nullptr);
    thread = std::move(tapStateBox_->thread);
    tapStateBox_->isStarting = false;
    ++tapStateBox_->generation;
  }
  if (tap) {
    tap->enable(false);
    if (loop) loop->removeSource(tap->runLoopSource());
    tap->invalidate();
  }
  if (loop) loop->stop();
  if (thread.joinable()) thread.join();
}

// Runs the handler at once, unlike the tap, which posts to the main executor. The snapshot is
// copied beforehand, so whatever the handler changes does not affect whether this key is
// swallowed.
bool KeyboardMonitor::handleLocalKeyDown(const platform::Event& event) {
  KeyInputEvent key{event.charactersIgnoringModifiers.value_or(""), event.keyCode,
                    event.modifierFlags, std::nullopt, std::nullopt};
  const KeyboardConsumeSnapshot snapshot = consumeStore->snapshot();
  if (!snapshot.shouldDeliver(key)) return false;
  if (onKey) onKey(key);
  return snapshot.shouldConsume(key);
}

std::optional<QuartzEvent> KeyboardMonitor::handleTapEvent(QuartzEventType type,
                                                           const QuartzEvent& event) {
  if (type != QuartzEventType::keyDown) return event;
  KeyInputEvent key;
  key.keyCode = event.keyCode();
  key.modifierFlags = event.flags();
  // Only a positive identifier is kept; otherwise the field stays empty, which the Notes rules
  // read as unknown rather than foreign.
  if (const auto target = event.integerValueField(platform::EventField::kEventTargetUnixProcessID);
      target >= 1) {
    key.targetProcessIdentifier = static_cast<std::int32_t>(target);
  }
  const KeyboardConsumeSnapshot snapshot = consumeStore->snapshot();
  // Most keys concern nobody: they pass before any characters are read or Accessibility is asked.
  if (!snapshot.shouldDeliver(key)) return event;
  const auto matchesNotesShortcut = [&](const std::optional<QuickOpenKeyboardShortcut>& s) {
    return s && s->matches(key.keyCode, key.modifierFlags);
  };
  // Only the two Notes shortcuts justify asking Accessibility for the focused application, because
  // the key is held up meanwhile; the timeout bounds that wait.
  if (snapshot.isNotesFrontmost &&
      (matchesNotesShortcut(snapshot.commandPaletteShortcut) ||
       matchesNotesShortcut(snapshot.quickOpenShortcut)) &&
      platform::Accessibility::isProcessTrusted()) {
    auto systemWide = platform::AXUIElement::systemWide();
    systemWide.setMessagingTimeout(kFocusLookupTimeout);
    const auto focused = platform::Accessibility::copyAttributeValue(
        systemWide, platform::AXAttribute::kFocusedApplication);
    if (focused && focused->asElement()) {
      const auto pid = platform::Accessibility::processIdentifier(*focused->asElement());
      if (pid && *pid >= 1) key.keyboardFocusProcessIdentifier = *pid;
    }
  }
  key.characters = platform::utf8FromUTF16(event.keyboardUnicodeString());
  // Asked again now that the focused process may be known: with Notes at 600 and the focus at 601,
  // a Notes shortcut accepted above is refused here and passes on.
  if (!snapshot.shouldDeliver(key)) return event;
  std::weak_ptr<KeyboardMonitor> weak = weak_from_this();
  platform::postToMain([weak, key] {
    auto self = weak.lock();
    if (self && self->onKey) self->onKey(key);
  });
  if (!snapshot.shouldConsume(key)) return event;
  // The slash state may lag behind the typing, so the text at the caret is asked before
  // swallowing. If no token is there the key passes on, though the handler has already been sent
  // it. Without the callback or a Notes identifier the key is swallowed.
  if (snapshot.consumesForSlashSession(key) && isSlashTokenAtNotesCaret &&
      snapshot.notesProcessIdentifier &&
      !isSlashTokenAtNotesCaret(*snapshot.notesProcessIdentifier)) {
    return event;
  }
  return std::nullopt;
}

void KeyboardMonitor::reenableAfterSystemDisabled(QuartzEventType reason) {
  keyboardMonitorLog().error("CGEvent tap disabled",
                             {platform::Logger::pub(reason == QuartzEventType::tapDisabledByTimeout
                                                        ? "(timeout); re-enabling"
                                                        : "(userInput); re-enabling")});
  std::shared_ptr<platform::EventTap> tap;
  {
    std::lock_guard lock(tapStateBox_->lock);
    tap = tapStateBox_->tap;
  }
  // The tap is copied under the lock and enabled outside it; after a stop there is none, so a late
  // notice does nothing.
  if (tap) tap->enable(true);
}

// Without a baseline from launch there is nothing to compare, so the result is healthy.
KeyboardTapHealth KeyboardMonitor::checkExecutable() const {
  if (!launchExecutableIdentity) return KeyboardTapHealth::healthy;
  const auto now = executableIdentity(launchExecutablePath);
  // A file that cannot be examined now (deleted, say) is no proof of a replacement.
  if (!now || *now == *launchExecutableIdentity) return KeyboardTapHealth::healthy;
  return KeyboardTapHealth::executableReplaced;
}

// The flag is tested and set under one lock, so repeated calls log and report only once.
void KeyboardMonitor::blockRestart() {
  {
    std::lock_guard lock(tapStateBox_->lock);
    if (tapStateBox_->restartBlocked) return;
    tapStateBox_->restartBlocked = true;
  }
  keyboardMonitorLog().error("CGEvent tap blocked",
                             {platform::Logger::pub("(executableReplaced)")});
  report(KeyboardTapHealth::executableReplaced);
}

void KeyboardMonitor::report(KeyboardTapHealth health) {
  std::weak_ptr<KeyboardMonitor> weak = weak_from_this();
  platform::postToMain([weak, health] {
    auto self = weak.lock();
    if (self && self->onEventTapRevoked) self->onEventTapRevoked(health);
  });
}

void KeyboardMonitor::startWatchdog() {
  watchdog_.cancel();
  std::weak_ptr<KeyboardMonitor> weak = weak_from_this();
  watchdog_ = platform::spawnOn(watchdogQueue_, [weak]() -> platform::Task<void> {
    while (true) {
      try {
        co_await platform::sleepFor(kWatchdogInterval);
      } catch (const platform::CancellationError&) {
        co_return;
      }
      if (co_await platform::isCancelled()) co_return;
      // The monitor is locked only after the sleep, so a waiting watchdog does not keep it alive.
      auto self = weak.lock();
      if (!self || !self->watchdogCheck()) co_return;
    }
  });
}

// Returns whether the watchdog should go on. It stops a tap that lost its permission or whose
// executable was replaced; only the second case blocks later restarts.
bool KeyboardMonitor::watchdogCheck() {
  const auto keepsRunning = [this] {
    std::lock_guard lock(tapStateBox_->lock);
    return tapStateBox_->isStarting || tapStateBox_->tap != nullptr;
  };
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(tapStateBox_->lock);
    if (!tapStateBox_->tap) return tapStateBox_->isStarting;
    generation = tapStateBox_->generation;
  }
  KeyboardTapHealth reason = KeyboardTapHealth::accessibilityRevoked;
  bool separateNotice = false;
  if (platform::Accessibility::isProcessTrusted()) {
    if (checkExecutable() == KeyboardTapHealth::healthy) return true;
    reason = KeyboardTapHealth::executableReplaced;
    std::lock_guard lock(tapStateBox_->lock);
    // Remembers whether this check was the first to block restarts, so the replacement is still
    // reported if the tap has meanwhile been taken away by a stop.
    separateNotice = !tapStateBox_->restartBlocked;
    tapStateBox_->restartBlocked = true;
  }
  std::shared_ptr<platform::EventTap> tap;
  std::shared_ptr<platform::RunLoop> loop;
  {
    std::lock_guard lock(tapStateBox_->lock);
    // The checks ran without the lock, so the generation is compared again; a tap started in the
    // meantime must not be taken down on the verdict for the old one.
    if (tapStateBox_->generation == generation && tapStateBox_->tap) {
      ++tapStateBox_->generation;
      tapStateBox_->isStarting = false;
      tap = std::exchange(tapStateBox_->tap, nullptr);
      loop = std::exchange(tapStateBox_->runLoop, nullptr);
    }
  }
  if (tap) {
    keyboardMonitorLog().error(
        "CGEvent tap stopped",
        {platform::Logger::pub("(" + std::string(keyboardTapHealthName(reason)) + ")")});
    tap->enable(false);
    if (loop) loop->removeSource(tap->runLoopSource());
    tap->invalidate();
    if (loop) loop->stop();
    report(reason);
    // The finished thread is joined by the next start or stop on the main thread.
    return false;
  }
  if (separateNotice) report(reason);
  // The checked tap is gone, but a newer one may exist or be starting, and then the watchdog goes
  // on.
  return keepsRunning();
}

}  // namespace ondrel
