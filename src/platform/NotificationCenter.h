#pragma once
// An in-process notification centre: named notifications with an optional payload.
//
// Observers are called on the main executor (a post from any thread is delivered there, in posting
// order). `addObserver` returns a token; dropping the token or calling `remove()` ends the
// observation, and no call starts after that. Safe from any thread.
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ondrel::platform {

struct Notification {
  std::string name;
  std::map<std::string, std::any> userInfo;
  std::any object;  // the sender, when it matters
};

class NotificationCenter : public std::enable_shared_from_this<NotificationCenter> {
 public:
  using Handler = std::function<void(const Notification&)>;

  class Token {
   public:
    Token() = default;
    Token(Token&&) noexcept = default;
    Token& operator=(Token&&) noexcept;
    ~Token();
    void remove();
    bool isActive() const;

   private:
    friend class NotificationCenter;
    struct Registration;
    explicit Token(std::shared_ptr<Registration> registration);
    std::shared_ptr<Registration> registration_;
  };

  // The process-wide centre.
  static std::shared_ptr<NotificationCenter> defaultCenter();

  [[nodiscard]] Token addObserver(std::string name, Handler handler);
  void post(Notification notification);
  void post(std::string name) { post(Notification{std::move(name), {}, {}}); }

  // For tests: how many observers of `name` are active.
  std::size_t observerCount(const std::string& name) const;

 private:
  mutable std::mutex mutex_;
  std::multimap<std::string, std::weak_ptr<Token::Registration>> observers_;
};

}  // namespace ondrel::platform
