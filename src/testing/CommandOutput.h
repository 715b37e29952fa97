#pragma once
// The standard output of a shell command a test runs over a file it made (the poppler tools over
// an exported PDF): empty when the command cannot start.
#include <cstdio>
#include <string>

namespace ondrel::testing {

inline std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

}  // namespace ondrel::testing
