/*
 * Keeps the process's one text measurer behind a mutex and hands out shared pointers to it, so a
 * caller's measurer outlives a replacement. The fixed measurer here is the default and the
 * fallback.
 */
#include "platform/desktop/TextMeasurer.h"

#include <mutex>

namespace ondrel::platform {
namespace {

std::mutex measurerMutex;  // guards `installedMeasurer`

// Built on first use; callers hold `measurerMutex` while they touch the reference.
std::shared_ptr<const TextMeasurer>& installedMeasurer() {
  static std::shared_ptr<const TextMeasurer> measurer = std::make_shared<FixedTextMeasurer>();
  return measurer;
}

}  // namespace

std::vector<double> FixedTextMeasurer::caretPositions(std::u16string_view text,
                                                      const TextFont& font) const {
  // One more than the units, for the caret after the last: two units at 13 points give 0, 7 and
  // 14.
  std::vector<double> positions(text.size() + 1);
  const double advance = advancePerPoint_ * font.size;
  for (std::size_t i = 0; i < positions.size(); ++i)
    positions[i] = static_cast<double>(i) * advance;
  return positions;
}

std::shared_ptr<const TextMeasurer> textMeasurer() {
  std::lock_guard lock(measurerMutex);
  return installedMeasurer();
}

std::shared_ptr<const TextMeasurer> setTextMeasurer(std::shared_ptr<const TextMeasurer> measurer) {
  if (!measurer) measurer = std::make_shared<FixedTextMeasurer>();
  std::lock_guard lock(measurerMutex);
  // After the swap the parameter holds the old measurer, which is what the caller gets back.
  std::swap(installedMeasurer(), measurer);
  return measurer;
}

}  // namespace ondrel::platform
