#pragma once
// A pasteboard as the attachment importer reads it: ordered items, each holding bytes under type
// identifiers, plus property lists under older pasteboard types ("NSFilenamesPboardType"). The
// pasteboard's own data for a type is that of its first item, as on the platform. Main executor.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ondrel {

using PasteboardBytes = std::vector<std::uint8_t>;
using PropertyListArray = std::vector<std::variant<std::string, double>>;
using PropertyList = std::variant<std::string, double, PropertyListArray>;

// Bytes by pasteboard type: a pasteboard and a single item both answer it.
class PasteboardDataSource {
 public:
  virtual ~PasteboardDataSource() = default;
  virtual std::optional<PasteboardBytes> data(std::string_view type) const = 0;
};

class PasteboardItem final : public PasteboardDataSource {
 public:
  void setData(std::string type, PasteboardBytes bytes);
  void setString(std::string type, std::string_view text);
  std::optional<PasteboardBytes> data(std::string_view type) const override;
  // Declared types, in the order they were set.
  std::vector<std::string> types() const;

 private:
  std::vector<std::pair<std::string, PasteboardBytes>> entries_;
};

class Pasteboard final : public PasteboardDataSource {
 public:
  std::vector<PasteboardItem> items;

  void setPropertyList(std::string type, PropertyList value);
  std::optional<PropertyList> propertyList(std::string_view type) const;
  std::optional<PasteboardBytes> data(std::string_view type) const override;
  // The first item's types, then the property-list types.
  std::vector<std::string> types() const;
  // The objects of the URL class: one per item holding a file URL or a web URL, in item order.
  std::vector<std::string> readURLs() const;

 private:
  std::map<std::string, PropertyList, std::less<>> propertyLists_;
};

}  // namespace ondrel
