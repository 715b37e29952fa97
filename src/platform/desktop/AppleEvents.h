#pragma once
// Apple events and distributed notifications of the simulated desktop: the messages other
// processes send this one.
//
// `AppleEventManager` holds this process's handlers by event class and id (the get-URL event
// 'GURL'/'GURL' carries the URL as its direct object '----'); `dispatch` (any thread) runs the
// handler as a main-executor job. `DistributedNotificationCenter` carries notifications between
// processes: a name, an object text, user info and the sender; observers may filter by object and
// are called on the main executor. Both are safe from any thread.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/NotificationCenter.h"

namespace ondrel::platform {

using FourCharCode = std::uint32_t;
constexpr FourCharCode fourCharCode(const char (&code)[5]) {
  return (FourCharCode(static_cast<unsigned char>(code[0])) << 24) |
         (FourCharCode(static_cast<unsigned char>(code[1])) << 16) |
         (FourCharCode(static_cast<unsigned char>(code[2])) << 8) |
         FourCharCode(static_cast<unsigned char>(code[3]));
}

namespace AppleEventCode {
constexpr FourCharCode kInternetEventClass = fourCharCode("GURL");
constexpr FourCharCode kGetURL = fourCharCode("GURL");
constexpr FourCharCode kCoreEventClass = fourCharCode("aevt");
constexpr FourCharCode kOpenDocuments = fourCharCode("odoc");
constexpr FourCharCode kDirectObject = fourCharCode("----");
}  // namespace AppleEventCode

struct AppleEvent {
  FourCharCode eventClass = 0;
  FourCharCode eventID = 0;
  std::map<FourCharCode, std::string> parameters;
  int senderProcessIdentifier = 0;

  // paramDescriptor(forKeyword:).stringValue
  std::optional<std::string> stringParameter(FourCharCode keyword) const;
  // The get-URL event for `url`.
  static AppleEvent getURL(std::string url, int senderPid = 0);
};

class AppleEventManager {
 public:
  using Handler = std::function<void(const AppleEvent& event)>;
  static AppleEventManager& shared();

  void setEventHandler(FourCharCode eventClass, FourCharCode eventID, Handler handler);
  void removeEventHandler(FourCharCode eventClass, FourCharCode eventID);
  bool hasHandler(FourCharCode eventClass, FourCharCode eventID) const;
  // Sends `event` to this process. False when no handler is installed (the event is dropped).
  bool dispatch(AppleEvent event);

  void reset();

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<FourCharCode, FourCharCode>, Handler> handlers_;
};

struct DistributedNotification {
  std::string name;
  std::optional<std::string> object;
  std::map<std::string, std::string> userInfo;
  std::string sender;  // the sending application's bundle identifier
};

class DistributedNotificationCenter {
 public:
  using Handler = std::function<void(const DistributedNotification& notification)>;
  static DistributedNotificationCenter& shared();

  // `object`: only notifications with that object (nullopt: any).
  [[nodiscard]] NotificationCenter::Token addObserver(std::string name,
                                                      std::optional<std::string> object,
                                                      Handler handler);
  void post(DistributedNotification notification);
  std::size_t observerCount(const std::string& name) const { return center_->observerCount(name); }

 private:
  std::shared_ptr<NotificationCenter> center_ = std::make_shared<NotificationCenter>();
};

}  // namespace ondrel::platform
