#pragma once
// The general pasteboard of the simulated desktop: what a "Copy" leaves for other applications,
// as text by type identifier. Each clear counts one change, as on the platform. Main executor only.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel::platform {

class GeneralPasteboard {
 public:
  static constexpr std::string_view kPlainTextType = "public.utf8-plain-text";

  static GeneralPasteboard& shared();

  // Removes every entry; returns the new change count.
  int clearContents();
  void setString(std::string text, std::string_view type);
  std::optional<std::string> string(std::string_view type) const;
  int changeCount() const { return changeCount_; }

 private:
  std::map<std::string, std::string, std::less<>> entries_;
  int changeCount_ = 0;
};

}  // namespace ondrel::platform
