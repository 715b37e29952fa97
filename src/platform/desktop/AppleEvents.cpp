/*
 * Routes Apple events to handlers keyed by class and ID, and passes distributed notifications
 * through an ordinary notification center. Events are handled in a later main job, with the
 * handler table guarded by a mutex; notifications are wrapped on post and unwrapped for each
 * observer.
 */
#include "platform/desktop/AppleEvents.h"

#include "platform/async/Runtime.h"

namespace ondrel::platform {

std::optional<std::string> AppleEvent::stringParameter(FourCharCode keyword) const {
  auto it = parameters.find(keyword);
  if (it == parameters.end()) return std::nullopt;
  return it->second;
}

AppleEvent AppleEvent::getURL(std::string url, int senderPid) {
  AppleEvent event;
  event.eventClass = AppleEventCode::kInternetEventClass;
  event.eventID = AppleEventCode::kGetURL;
  event.parameters[AppleEventCode::kDirectObject] = std::move(url);
  event.senderProcessIdentifier = senderPid;
  return event;
}

AppleEventManager& AppleEventManager::shared() {
  static AppleEventManager manager;
  return manager;
}

void AppleEventManager::setEventHandler(FourCharCode eventClass, FourCharCode eventID,
                                        Handler handler) {
  std::lock_guard lock(mutex_);
  // One handler per class and ID: setting it again replaces the earlier one.
  handlers_[{eventClass, eventID}] = std::move(handler);
}

void AppleEventManager::removeEventHandler(FourCharCode eventClass, FourCharCode eventID) {
  std::lock_guard lock(mutex_);
  handlers_.erase({eventClass, eventID});
}

bool AppleEventManager::hasHandler(FourCharCode eventClass, FourCharCode eventID) const {
  std::lock_guard lock(mutex_);
  return handlers_.contains({eventClass, eventID});
}

bool AppleEventManager::dispatch(AppleEvent event) {
  // False means nobody was registered at this moment; true only says that a job was queued.
  if (!hasHandler(event.eventClass, event.eventID)) return false;
  postToMain([this, event = std::move(event)] {
    // Looked up again because the handler may have been removed or replaced since dispatch. It is
    // copied out and called after the lock is released, so it can itself add or remove handlers
    // without deadlock.
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      auto it = handlers_.find({event.eventClass, event.eventID});
      if (it == handlers_.end()) return;
      handler = it->second;
    }
    handler(event);
  });
  return true;
}

void AppleEventManager::reset() {
  std::lock_guard lock(mutex_);
  handlers_.clear();
}

DistributedNotificationCenter& DistributedNotificationCenter::shared() {
  static DistributedNotificationCenter center;
  return center;
}

NotificationCenter::Token DistributedNotificationCenter::addObserver(
    std::string name, std::optional<std::string> object, Handler handler) {
  return center_->addObserver(
      std::move(name),
      [object = std::move(object), handler = std::move(handler)](const Notification& notification) {
        // The pointer form of any_cast gives null for any other payload, which is then skipped
        // without an exception.
        const auto* carried = std::any_cast<DistributedNotification>(&notification.object);
        if (!carried) return;
        // An observer registered without an object hears the name for every object.
        if (object && carried->object != object) return;
        handler(*carried);
      });
}

void DistributedNotificationCenter::post(DistributedNotification notification) {
  // Copied first, since the whole notification is then moved into the payload that the observers
  // unwrap.
  std::string name = notification.name;
  center_->post(Notification{std::move(name), {}, std::move(notification)});
}

}  // namespace ondrel::platform
