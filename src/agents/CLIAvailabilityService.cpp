/*
 * Builds the environment table for a child process in three steps: it copies `environ`, replaces
 * PATH with the list from `searchPaths`, and fills in proxy variables that are not set.
 * `searchPaths` joins the existing PATH with fixed tool folders and with Node version folders
 * found on disk. Those come from `nodeBinDirectories`, which sorts them with `newerFirst` on the
 * numbers that `parseVersion` reads from their names. Changes go into the table, so this process's
 * own environment stays as it is.
 */
#include "agents/CLIAvailabilityService.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>
#include <system_error>

#include "platform/Files.h"
#include "platform/SystemProxySettings.h"

extern char** environ;

namespace ondrel {

namespace fs = std::filesystem;

Environment CLIAvailabilityService::currentEnvironment() {
  Environment environment;
  // `environ` ends with a null pointer. Each entry is split at its first "=", so "A=b=c" gives the
  // name "A" and the value "b=c". `emplace` keeps the first entry if a name occurs twice.
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return environment;
}

Environment CLIAvailabilityService::childProcessEnvironment() const {
  Environment environment = currentEnvironment();
  std::string path;
  for (const auto& entry : searchPaths(environment)) {
    if (!path.empty()) path += ":";
    path += entry;
  }
  // Replaced only after `searchPaths` has read the old PATH from the same table.
  environment["PATH"] = path;
  applySystemProxy(environment);
  return environment;
}

// The order decides which copy of a tool is found first: existing PATH entries, then the fixed
// folders, then the mise, nvm and fnm versions. The default PATH is used only when the variable is
// absent, not when it is empty.
std::vector<std::string> CLIAvailabilityService::searchPaths(const Environment& environment) {
  auto pathVariable = environment.find("PATH");
  std::string base =
      pathVariable != environment.end() ? pathVariable->second : "/usr/bin:/bin:/usr/sbin:/sbin";
  auto homeVariable = environment.find("HOME");
  std::string home = homeVariable != environment.end() ? homeVariable->second
                                                       : platform::Files::homeDirectory().string();

  // These are added without checking that they exist, unlike the folders from
  // `nodeBinDirectories`.
  std::vector<std::string> candidates = {
      home + "/.local/bin",
      home + "/.npm-global/bin",
      home + "/.volta/bin",
      home + "/.asdf/shims",
      home + "/.bun/bin",
      home + "/.local/share/mise/shims",
      home + "/.local/share/mise/installs/node/25.8.1/bin",
      "/opt/homebrew/bin",
      "/usr/local/bin",
  };
  for (auto& folder :
       nodeBinDirectories(fs::path(home) / ".local/share/mise/installs/node", {"bin"})) {
    candidates.push_back(folder);
  }
  for (auto& folder : nodeBinDirectories(fs::path(home) / ".nvm/versions/node", {"bin"})) {
    candidates.push_back(folder);
  }
  for (auto& folder : fnmNodeBinDirectories(home)) candidates.push_back(folder);

  std::vector<std::string> entries;
  std::size_t start = 0;
  // `<=` lets the last piece be handled, after which `start` is one past the size and the loop
  // ends. Empty pieces are dropped: "/a::/b" gives "/a" and "/b". In a PATH an empty piece would
  // stand for the current directory.
  while (start <= base.size()) {
    auto colon = base.find(':', start);
    if (colon == std::string::npos) colon = base.size();
    if (colon > start) entries.push_back(base.substr(start, colon - start));
    start = colon + 1;
  }
  entries.insert(entries.end(), candidates.begin(), candidates.end());

  std::vector<std::string> result;
  std::set<std::string> seen;
  for (auto& entry : entries) {
    // The first occurrence keeps its place, so a candidate that is already in PATH does not move.
    if (entry.empty() || !seen.insert(entry).second) continue;
    result.push_back(entry);
  }
  return result;
}

// Each root is sorted on its own, so the versions under ".fnm" come before those under
// ".local/share/fnm" even when they are older.
std::vector<std::string> CLIAvailabilityService::fnmNodeBinDirectories(const std::string& home) {
  auto first = nodeBinDirectories(fs::path(home) / ".fnm/node-versions", {"installation", "bin"});
  auto second = nodeBinDirectories(fs::path(home) / ".local/share/fnm/node-versions",
                                   {"installation", "bin"});
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// A root that is missing or cannot be opened gives an empty list, which is the normal case for a
// version manager that is not installed.
std::vector<std::string> CLIAvailabilityService::nodeBinDirectories(
    const fs::path& root, const std::vector<std::string>& components) {
  std::error_code error;
  fs::directory_iterator iterator(root, error);
  if (error) return {};
  std::vector<fs::path> folders;
  for (const auto& entry : iterator) {
    if (entry.path().filename().string().starts_with(".")) continue;
    std::error_code typeError;
    // `is_directory` follows symbolic links, so a link to a version folder counts as one.
    if (!entry.is_directory(typeError) || typeError) continue;
    folders.push_back(entry.path());
  }
  std::sort(folders.begin(), folders.end(), newerFirst);
  std::vector<std::string> result;
  // `folder` is a copy that grows by the components, for example from "v20.1.0" to
  // "v20.1.0/installation/bin". Sorting has to come first, because `newerFirst` reads the version
  // from the last path element.
  for (auto folder : folders) {
    for (const auto& component : components) folder /= component;
    std::error_code existsError;
    if (fs::exists(folder, existsError)) result.push_back(folder.string());
  }
  return result;
}

// Reads the leading digits of each dot-separated piece after an optional "v". "v20.11.1" gives
// {20, 11, 1} and "20.1-rc2" gives {20, 1}. A piece that does not start with a digit, as in
// "system", makes the whole name no version.
std::optional<std::vector<long long>> CLIAvailabilityService::parseVersion(std::string_view name) {
  if (name.starts_with("v")) name.remove_prefix(1);
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= name.size()) {
    auto dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    if (dot > start) pieces.push_back(name.substr(start, dot - start));
    start = dot + 1;
  }
  if (pieces.empty()) return std::nullopt;
  std::vector<std::string_view> runs;
  for (auto piece : pieces) {
    std::size_t length = 0;
    while (length < piece.size() && std::isdigit(static_cast<unsigned char>(piece[length])))
      ++length;
    if (length == 0) return std::nullopt;
    runs.push_back(piece.substr(0, length));
  }
  // Empty pieces were skipped above, so ".5" would pass as {5}. This check rejects it, because the
  // name does not begin with its first number.
  if (!name.starts_with(runs.front())) return std::nullopt;
  std::vector<long long> version;
  for (auto run : runs) {
    long long value = 0;
    auto [end, code] = std::from_chars(run.data(), run.data() + run.size(), value);
    // A number too large for `long long` is reported as an error, and the name then counts as no
    // version.
    if (code != std::errc() || end != run.data() + run.size()) return std::nullopt;
    version.push_back(value);
  }
  return version;
}

// Missing trailing parts count as 0, so {20, 1} precedes {20, 1, 3}, while neither of {20} and
// {20, 0} precedes the other.
bool CLIAvailabilityService::versionPrecedes(const std::vector<long long>& a,
                                             const std::vector<long long>& b) {
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    long long left = i < a.size() ? a[i] : 0;
    long long right = i < b.size() ? b[i] : 0;
    if (left != right) return left < right;
  }
  return false;
}

// Names that parse as versions sort before those that do not. Names with equal versions, such as
// "20.1" and "v20.1", and names without a version fall back to alphabetical order.
bool CLIAvailabilityService::newerFirst(const fs::path& a, const fs::path& b) {
  auto nameA = a.filename().string();
  auto nameB = b.filename().string();
  auto versionA = parseVersion(nameA);
  auto versionB = parseVersion(nameB);
  // The arguments are swapped so that the higher version sorts first.
  if (versionA && versionB && *versionA != *versionB) return versionPrecedes(*versionB, *versionA);
  if (versionA && !versionB) return true;
  if (!versionA && versionB) return false;
  return nameA < nameB;
}

void CLIAvailabilityService::applySystemProxy(Environment& environment) {
  auto settings = platform::SystemProxySettings::current();
  if (!settings) return;
  using platform::SystemProxySettings;
  auto apply = [&](const char* lower, const char* upper, const char* enable, const char* host,
                   const char* port, std::string_view scheme) {
    // If either spelling is set, even to an empty value, both stay as they are, so an explicit
    // choice in the environment wins over the system settings.
    if (environment.contains(lower) || environment.contains(upper)) return;
    auto enabled = settings->find(enable);
    auto hostValue = settings->find(host);
    auto portValue = settings->find(port);
    if (enabled == settings->end() || hostValue == settings->end() || portValue == settings->end())
      return;
    // `get_if` gives null when a setting holds another type, and the proxy is then skipped like a
    // disabled one.
    auto* flag = std::get_if<std::int64_t>(&enabled->second);
    auto* hostText = std::get_if<std::string>(&hostValue->second);
    auto* portNumber = std::get_if<std::int64_t>(&portValue->second);
    if (!flag || *flag == 0 || !hostText || hostText->empty() || !portNumber) return;
    std::string value = std::string(scheme) + *hostText + ":" + std::to_string(*portNumber);
    environment[lower] = value;
    environment[upper] = value;
  };
  apply("http_proxy", "HTTP_PROXY", SystemProxySettings::kHTTPEnable,
        SystemProxySettings::kHTTPProxy, SystemProxySettings::kHTTPPort, "http://");
  apply("https_proxy", "HTTPS_PROXY", SystemProxySettings::kHTTPSEnable,
        SystemProxySettings::kHTTPSProxy, SystemProxySettings::kHTTPSPort, "http://");
  apply("all_proxy", "ALL_PROXY", SystemProxySettings::kSOCKSEnable,
        SystemProxySettings::kSOCKSProxy, SystemProxySettings::kSOCKSPort, "socks5://");
}

}  // namespace ondrel
