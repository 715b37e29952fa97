#pragma once
// A dragged or pasted item: representations registered under type
// identifiers, each delivered on request through a completion handler that runs on a background
// thread. A file representation is a file that exists only while its handler runs.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel::platform {

class ItemProvider {
 public:
  using Bytes = std::vector<std::uint8_t>;
  // The error text is informational; only the presence of a value counts.
  using URLHandler =
      std::function<void(std::optional<std::string> url, std::optional<std::string>)>;
  using DataHandler = std::function<void(std::optional<Bytes>, std::optional<std::string>)>;
  using FileHandler =
      std::function<void(std::optional<std::filesystem::path>, std::optional<std::string>)>;

  // A URL object ("file:///…" or a web address) under "public.file-url" or "public.url".
  void registerURL(std::string url);
  void registerData(std::string type, Bytes bytes);
  // A file handed over on request; the handler sees a copy named like the original.
  void registerFile(std::string type, std::filesystem::path file);

  const std::vector<std::string>& registeredTypeIdentifiers() const { return types_; }
  bool hasItemConformingTo(std::string_view type) const;

  void loadURL(URLHandler handler) const;
  void loadDataRepresentation(std::string type, DataHandler handler) const;
  void loadFileRepresentation(std::string type, FileHandler handler) const;

 private:
  struct Representation {
    std::string type;
    std::optional<std::string> url;
    std::optional<Bytes> bytes;
    std::optional<std::filesystem::path> file;
  };
  const Representation* find(std::string_view type) const;

  std::vector<std::string> types_;
  std::vector<Representation> representations_;
};

}  // namespace ondrel::platform
