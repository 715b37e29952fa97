#pragma once
// One item on a pasteboard: bytes under type identifiers, in the order they were written (the
// first type is the item's preferred representation). A plain value, safe to hand between threads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ondrel::platform {

using PasteboardBytes = std::vector<std::uint8_t>;
using PropertyListArray = std::vector<std::variant<std::string, double>>;
using PropertyList = std::variant<std::string, double, PropertyListArray>;

// Bytes by type identifier: pasteboard contents and a single item both answer it.
class PasteboardDataSource {
 public:
  virtual ~PasteboardDataSource() = default;
  virtual std::optional<PasteboardBytes> data(std::string_view type) const = 0;
  // The bytes of `type` as UTF-8 text; none when absent.
  std::optional<std::string> string(std::string_view type) const;
};

class PasteboardItem final : public PasteboardDataSource {
 public:
  // Writing a type again replaces its bytes and keeps its position.
  void setData(std::string type, PasteboardBytes bytes);
  void setString(std::string type, std::string_view text);
  std::optional<PasteboardBytes> data(std::string_view type) const override;
  // Declared types, in the order they were set.
  std::vector<std::string> types() const;
  // The first declared type that is `type` or conforms to it (see UniformType); none otherwise.
  std::optional<std::string> availableType(std::string_view type) const;

 private:
  std::vector<std::pair<std::string, PasteboardBytes>> entries_;
};

}  // namespace ondrel::platform
