#pragma once
// Animations and transitions are recorded with the change that caused them, not drawn: tests read
// the curve, the duration and the delay.
#include <string>
#include <vector>

namespace ondrel::ui {

struct Animation {
  enum class Curve { linear, easeIn, easeOut, easeInOut, spring, timingCurve, standard };
  Curve curve = Curve::standard;
  double duration = 0.35;  // seconds
  double delay = 0;
  double controlPoints[4] = {0, 0, 1, 1};  // timing curve
  // Runs again at once when it ends, for as long as the view is shown; `autoreverses` plays every
  // other run backwards (there and back).
  bool repeatsForever = false;
  bool autoreverses = false;
  bool operator==(const Animation&) const = default;

  static Animation standard() { return {}; }
  static Animation linear(double d) { return {Curve::linear, d}; }
  static Animation easeIn(double d) { return {Curve::easeIn, d}; }
  static Animation easeOut(double d) { return {Curve::easeOut, d}; }
  static Animation easeInOut(double d) { return {Curve::easeInOut, d}; }
  static Animation spring(double response = 0.55) { return {Curve::spring, response}; }
  static Animation timingCurve(double c0x, double c0y, double c1x, double c1y, double d) {
    return {Curve::timingCurve, d, 0, {c0x, c0y, c1x, c1y}};
  }
  Animation repeatForever(bool autoreverses = true) const {
    Animation copy = *this;
    copy.repeatsForever = true;
    copy.autoreverses = autoreverses;
    return copy;
  }
  Animation delayed(double seconds) const {
    Animation copy = *this;
    copy.delay = seconds;
    return copy;
  }
};

// How a view enters and leaves: named parts ("opacity", "scale(0.96)", "move(top)"…) combined.
struct Transition {
  std::vector<std::string> parts;
  bool operator==(const Transition&) const = default;

  static Transition identity() { return {}; }
  static Transition opacity() { return {{"opacity"}}; }
  static Transition scale(double s = 0) { return {{"scale(" + std::to_string(s) + ")"}}; }
  static Transition move(std::string edge) { return {{"move(" + edge + ")"}}; }
  static Transition slide() { return {{"slide"}}; }
  Transition combined(const Transition& other) const {
    Transition copy = *this;
    copy.parts.insert(copy.parts.end(), other.parts.begin(), other.parts.end());
    return copy;
  }
};

}  // namespace ondrel::ui
