/*
 * Puts copy and paste on the general pasteboard, at once or after a delay. The delayed overloads
 * wrap the immediate ones in a job for later, which runs it inline or hands it to the main
 * executor when the clock gets there.
 */
#include "platform/desktop/AppPasteboard.h"

#include "platform/async/Runtime.h"
#include "platform/desktop/Pasteboard.h"

namespace ondrel::platform {

namespace {
void later(std::chrono::nanoseconds latency, std::function<void()> job) {
  // With no latency the job has finished before the caller continues, so done can run inside the
  // call.
  if (latency <= std::chrono::nanoseconds::zero()) {
    job();
    return;
  }
  auto& clock = Runtime::clock();
  clock.schedule(clock.now() + latency, [job = std::move(job)] { postToMain(job); });
}
}  // namespace

int AppPasteboard::write(const std::vector<Representation>& representations) {
  auto& pasteboard = Pasteboard::general();
  // The count comes from the clear, and the types added afterwards belong to that same change.
  int count = pasteboard.clearContents();
  for (const auto& [type, data] : representations) pasteboard.setString(data, type);
  return count;
}

int AppPasteboard::writeString(std::string text) {
  return write({{std::string(PasteboardType::kPlainText), std::move(text)}});
}

std::optional<std::string> AppPasteboard::read(std::string_view type) {
  return Pasteboard::general().string(type);
}

int AppPasteboard::changeCount() { return Pasteboard::general().changeCount(); }

void AppPasteboard::write(std::vector<Representation> representations,
                          std::chrono::nanoseconds latency, std::function<void(int)> done) {
  later(latency, [representations = std::move(representations), done = std::move(done)] {
    int count = write(representations);
    if (done) done(count);
  });
}

void AppPasteboard::read(std::vector<std::string> types, std::chrono::nanoseconds latency,
                         std::function<void(std::optional<Representation>)> done) {
  later(latency, [types = std::move(types), done = std::move(done)] {
    // The caller's order decides, not the pasteboard's: the first type with data wins, and done
    // gets nullopt when none has any.
    for (const auto& type : types) {
      if (auto data = read(type)) {
        done(Representation{type, *data});
        return;
      }
    }
    done(std::nullopt);
  });
}

}  // namespace ondrel::platform
