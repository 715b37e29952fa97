#include "platform/NotificationCenter.h"

#include <atomic>
#include <vector>

#include "platform/async/Runtime.h"

namespace ondrel::platform {

// Shared by the token and by deliveries in flight, so the handler outlives a removal that happens
// while it runs; `active` is checked on main right before each call.
struct NotificationCenter::Token::Registration {
  Registration(std::string n, Handler h) : name(std::move(n)), handler(std::move(h)) {}
  const std::string name;
  const Handler handler;
  std::atomic<bool> active{true};
};

NotificationCenter::Token::Token(std::shared_ptr<Registration> registration)
    : registration_(std::move(registration)) {}

NotificationCenter::Token& NotificationCenter::Token::operator=(Token&& other) noexcept {
  if (this != &other) {
    remove();
    registration_ = std::move(other.registration_);
  }
  return *this;
}

NotificationCenter::Token::~Token() { remove(); }

void NotificationCenter::Token::remove() {
  if (registration_) {
    registration_->active.store(false, std::memory_order_release);
    registration_.reset();
  }
}

bool NotificationCenter::Token::isActive() const {
  return registration_ && registration_->active.load(std::memory_order_acquire);
}

std::shared_ptr<NotificationCenter> NotificationCenter::defaultCenter() {
  static const std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
  return center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, Handler handler) {
  auto registration = std::make_shared<Token::Registration>(name, std::move(handler));
  std::lock_guard lock(mutex_);
  // Dropped tokens leave expired entries behind; sweep them here so the map stays small.
  for (auto it = observers_.begin(); it != observers_.end();) {
    it = it->second.expired() ? observers_.erase(it) : std::next(it);
  }
  observers_.emplace(std::move(name), registration);
  return Token(std::move(registration));
}

void NotificationCenter::post(Notification notification) {
  std::vector<std::shared_ptr<Token::Registration>> targets;
  {
    std::lock_guard lock(mutex_);
    auto [first, last] = observers_.equal_range(notification.name);
    for (auto it = first; it != last; ++it) {
      if (auto registration = it->second.lock();
          registration && registration->active.load(std::memory_order_acquire)) {
        targets.push_back(std::move(registration));
      }
    }
  }
  if (targets.empty()) return;
  // One job per post keeps deliveries in posting order on the serial main executor.
  Runtime::main()->post(
      [targets = std::move(targets), notification = std::move(notification)]() mutable {
        for (const auto& registration : targets) {
          if (registration->active.load(std::memory_order_acquire) && registration->handler) {
            registration->handler(notification);
          }
        }
      });
}

std::size_t NotificationCenter::observerCount(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  auto [first, last] = observers_.equal_range(name);
  for (auto it = first; it != last; ++it) {
    if (auto registration = it->second.lock();
        registration && registration->active.load(std::memory_order_acquire)) {
      ++count;
    }
  }
  return count;
}

}  // namespace ondrel::platform
