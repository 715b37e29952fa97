/*
 * Small value types for describing layout: enums name a position or direction, `Alignment` pairs
 * one horizontal with one vertical position, `UnitPoint` holds fractions of a box, and `EdgeSet`
 * packs edges into bits. They hold no shared state, and the presets are compile-time constants.
 */
#pragma once
// Alignments, edges and axes of the view layer.
#include <cstdint>

namespace ondrel::ui {

enum class HorizontalAlignment : std::uint8_t { leading, center, trailing };
enum class VerticalAlignment : std::uint8_t { top, center, bottom };
enum class Axis : std::uint8_t { horizontal, vertical };
enum class TextAlignment : std::uint8_t { leading, center, trailing };
enum class TruncationMode : std::uint8_t { head, middle, tail };

struct Alignment {
  HorizontalAlignment horizontal = HorizontalAlignment::center;
  VerticalAlignment vertical = VerticalAlignment::center;
  bool operator==(const Alignment&) const = default;

  // Empty braces take the member defaults, so changing those defaults changes this preset too.
  static constexpr Alignment center() { return {}; }
  // Braces fill the members in declared order, horizontal first; the two enum types differ, so a
  // swapped pair does not compile.
  static constexpr Alignment leading() {
    return {HorizontalAlignment::leading, VerticalAlignment::center};
  }
  static constexpr Alignment trailing() {
    return {HorizontalAlignment::trailing, VerticalAlignment::center};
  }
  static constexpr Alignment top() { return {HorizontalAlignment::center, VerticalAlignment::top}; }
  static constexpr Alignment bottom() {
    return {HorizontalAlignment::center, VerticalAlignment::bottom};
  }
  static constexpr Alignment topLeading() {
    return {HorizontalAlignment::leading, VerticalAlignment::top};
  }
  static constexpr Alignment topTrailing() {
    return {HorizontalAlignment::trailing, VerticalAlignment::top};
  }
  static constexpr Alignment bottomLeading() {
    return {HorizontalAlignment::leading, VerticalAlignment::bottom};
  }
  static constexpr Alignment bottomTrailing() {
    return {HorizontalAlignment::trailing, VerticalAlignment::bottom};
  }
};

// A point in a unit square (anchors for scrolling and scaling).
struct UnitPoint {
  double x = 0.5;
  double y = 0.5;
  // Compares doubles exactly, so a computed 0.1 + 0.2 does not equal 0.3.
  bool operator==(const UnitPoint&) const = default;
  static constexpr UnitPoint center() { return {0.5, 0.5}; }
  // y grows downwards: 0 is the top, 1 the bottom.
  static constexpr UnitPoint top() { return {0.5, 0}; }
  static constexpr UnitPoint bottom() { return {0.5, 1}; }
  static constexpr UnitPoint leading() { return {0, 0.5}; }
  static constexpr UnitPoint trailing() { return {1, 0.5}; }
};

using EdgeSet = std::uint8_t;
namespace Edge {
// One bit per edge, so sets combine with `|` and are tested with `&`.
constexpr EdgeSet kTop = 1, kLeading = 2, kBottom = 4, kTrailing = 8;
// The left and right sides give 2 | 8 = 10, top and bottom 1 | 4 = 5.
constexpr EdgeSet kHorizontal = kLeading | kTrailing, kVertical = kTop | kBottom;
constexpr EdgeSet kAll = kHorizontal | kVertical;
}  // namespace Edge

}  // namespace ondrel::ui
