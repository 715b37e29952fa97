#pragma once
// A system library opened on first use instead of at every process start: for libraries that
// take milliseconds to load (their own dependencies, relocations, start-up code) and that only a
// rare input needs. The entry points are typed from the library's own header
// (`decltype(&function)`), so a call through them is checked as a direct call would be.
#include <dlfcn.h>

#include <string>

namespace ondrel::platform::internal {

class LoadedLibrary {
 public:
  // Opens `soname` for the life of the process; `ok()` false (with `error()` saying why) when the
  // loader cannot find or load it.
  explicit LoadedLibrary(const char* soname) : handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) error_ = describe(soname);
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  bool ok() const { return handle_ && error_.empty(); }
  const std::string& error() const { return error_; }

  // Sets `slot` to the library's `name`; a missing one makes the library not ok.
  template <typename Function>
  void find(Function*& slot, const char* name) {
    slot = nullptr;
    if (!handle_) return;
    slot = reinterpret_cast<Function*>(::dlsym(handle_, name));
    if (!slot && error_.empty()) error_ = std::string("no entry point ") + name;
  }

 private:
  static std::string describe(const char* soname) {
    const char* reason = ::dlerror();
    return std::string("cannot load ") + soname + (reason ? std::string(": ") + reason : "");
  }

  void* handle_;
  std::string error_;
};

}  // namespace ondrel::platform::internal
