#pragma once
// The environment of command-line child processes: this process's environment with PATH extended
// by the folders where Homebrew, npm's global prefix, Volta, asdf, Bun, mise, nvm and fnm put their
// tools (the existing PATH keeps its precedence), plus proxy variables from the system proxy
// settings. Stateless: every call reads the environment, the folders and the settings afresh.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

using Environment = std::map<std::string, std::string>;

// Held by the services that may run command-line tools; nothing calls it yet beyond the agent
// server's environment.
class CLIAvailabilityChecking {
 public:
  virtual ~CLIAvailabilityChecking() = default;
  virtual Environment childProcessEnvironment() const = 0;
};

class CLIAvailabilityService final : public CLIAvailabilityChecking {
 public:
  Environment childProcessEnvironment() const override;

  // The environment of this process as a table.
  static Environment currentEnvironment();
  static std::vector<std::string> searchPaths(const Environment& environment);
  // The existing `components` folders of every version folder under `root`, newest first.
  static std::vector<std::string> nodeBinDirectories(const std::filesystem::path& root,
                                                     const std::vector<std::string>& components);
  static std::vector<std::string> fnmNodeBinDirectories(const std::string& home);
  static std::optional<std::vector<long long>> parseVersion(std::string_view folderName);
  static bool versionPrecedes(const std::vector<long long>& a, const std::vector<long long>& b);
  static bool newerFirst(const std::filesystem::path& a, const std::filesystem::path& b);
  static void applySystemProxy(Environment& environment);
};

}  // namespace ondrel
