#pragma once
// How simulated applications use the general pasteboard for Copy and Paste: one seam, so that the
// pasteboard behind it can change without touching the applications.
//
// A copy clears the pasteboard and writes each type of one item (a new change count); a paste
// reads a type. Both can take time: with a latency the write or read happens that long later on
// the runtime clock (a main-executor job), as a slow application's pasteboard work does; with none
// it happens at once. Main executor only.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktop/Pasteboard.h"

namespace ondrel::platform {

// The type identifiers the applications copy and paste: the pasteboard's own constants.
namespace PasteboardType {
inline constexpr std::string_view kPlainText = Pasteboard::kString;
inline constexpr std::string_view kHTML = Pasteboard::kHTML;
inline constexpr std::string_view kRTF = Pasteboard::kRTF;
inline constexpr std::string_view kFileURL = Pasteboard::kFileURL;
inline constexpr std::string_view kPNG = Pasteboard::kPNG;
}  // namespace PasteboardType

class AppPasteboard {
 public:
  using Representation = std::pair<std::string, std::string>;  // type, data

  // Clears the pasteboard and writes the representations of one item; returns the new change count.
  static int write(const std::vector<Representation>& representations);
  static int writeString(std::string text);
  static std::optional<std::string> read(std::string_view type);
  static int changeCount();

  // As `write`, after `latency`; `done` (optional) then runs with the change count.
  static void write(std::vector<Representation> representations, std::chrono::nanoseconds latency,
                    std::function<void(int)> done = nullptr);
  // Reads the first of `types` present (in order of preference) after `latency`.
  static void read(std::vector<std::string> types, std::chrono::nanoseconds latency,
                   std::function<void(std::optional<Representation>)> done);
};

}  // namespace ondrel::platform
