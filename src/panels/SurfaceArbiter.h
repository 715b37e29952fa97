#pragma once
// Who gives way to whom among the floating surfaces. One table says, for every surface, which
// others it puts away (in that order) when it is presented, whether it keeps the floating launcher
// away while it shows, whether it takes the key focus, whether it stands in front of the surface it
// was opened from, and what becomes of it while Notes is in the background. The arbiter hears
// every change of a surface: `present` (its show passed in), `dismiss` (also for a surface that
// put itself away: Escape, a click away, its flow's own close) and `note` (it showed or took the
// keys by itself). Each applies the table once and then asks the owner to re-decide the launcher
// and the key interception, so no flow re-decides either by hand, a show path is one call instead
// of a list of hides, and a new surface is one row.
//
// The arbiter holds no surface: the owner attaches each surface with how to tell it shows, how to
// put it away (safe at any time, whether it shows or not) and, for surfaces with a window of their
// own, that window (for the key focus and the stacking). Main executor only.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/desktop/Alert.h"

namespace ondrel::platform {
class Window;
}

namespace ondrel {

enum class Surface : std::uint8_t {
  quickOpen,
  commandPalette,
  backlinks,
  tableOfContents,
  skillsLauncher,     // the "Actions" card over a selection in another application
  formattingToolbar,  // the toolbar over a selection in a note
  launcher,           // the floating launcher at the Notes editor's corner
  inlinePanel,        // the inline AI panel and its session
  slashList,          // the slash-command session and its list
  assistant,
  settings,  // the settings window
  openPanel,
  savePanel,
  alert,  // alerts and sheets
};
inline constexpr std::size_t kSurfaceCount = 14;

// What becomes of a surface while Notes is in the background.
enum class WhileNotesIsAway : std::uint8_t {
  stays,  // it belongs to no Notes window
  goes,   // put away (its `hide`)
  waits,  // set aside (its `park`) and brought back (its `restore`) when Notes comes back
};

std::string_view surfaceName(Surface surface);
const std::array<Surface, kSurfaceCount>& allSurfaces();

struct SurfaceRule {
  Surface surface;
  std::vector<Surface> hides;  // put away, in this order, before the surface shows
  bool keepsLauncherAway = false;
  bool takesKeyFocus = false;
  // Opened from another surface: its window is ordered in front of the window that had the key
  // focus when it was presented, if that one still shows.
  bool standsInFrontOfOpener = false;
  // A panel or sheet that closes soon: its window also takes at least the opener's level (over a
  // floating surface). A lasting window keeps its own level, so it never floats over another
  // application.
  bool takesOpenerLevel = false;
  WhileNotesIsAway whileNotesIsAway = WhileNotesIsAway::stays;
  // Closing it gives the launcher back where it last showed, without a new read of the Notes
  // context (the context did not change under it).
  bool launcherReturnsInPlace = false;
  // The launcher may stay beside it away from Notes: closing it decides the launcher again.
  bool launcherStaysBeside = false;
};

// The table: one row per surface, in the order of `Surface`.
const std::vector<SurfaceRule>& surfaceRules();

class SurfaceArbiter {
 public:
  struct Hooks {
    std::function<bool()> isShowing;
    std::function<void()> hide;
    // The surface's window, when it has one of its own (null while it has none).
    std::function<std::shared_ptr<platform::Window>()> window;
    // For a row that waits while Notes is in the background: set it aside, bring it back (each
    // does nothing when the surface is not open).
    std::function<void()> park;
    std::function<void()> restore;
  };

  // Throws std::invalid_argument unless `rules` has exactly one row per surface.
  explicit SurfaceArbiter(std::vector<SurfaceRule> rules = surfaceRules());

  // Called after a present, dismiss or note: the owner re-decides the launcher (when what keeps it
  // away changed, or a surface it stays beside closed), then the key interception (always).
  // `inPlace`: it may come back at its last context without reading a new one.
  std::function<void(bool inPlace)> onLauncherChange;
  std::function<void()> onKeyInterceptionChange;

  void attach(Surface surface, Hooks hooks);

  // Puts away what the surface's row hides (in the row's order), runs `show`, gives the surface
  // the key focus when its row says so (and stands it in front of its opener), then re-decides the
  // launcher and the key interception. While the hides and `show` run, the surface already keeps
  // the launcher away, so a surface that closes on the way cannot bring the launcher back.
  void present(Surface surface, const std::function<void()>& show = {});
  // A panel or sheet whose window exists once shown: `show` shows it and answers its window.
  void presentWindow(Surface surface,
                     const std::function<std::shared_ptr<platform::Window>()>& show);
  // Puts the surface away (its hook) and re-decides. `hide` false: it put itself away already
  // (Escape, a click away, its flow's own close). A panel given to `present` shows while its
  // window is visible.
  void dismiss(Surface surface, bool hide = true);
  // The surface showed, hid or took the keys by itself (its `isShowing` says which): a hidden one
  // leaves the key focus, a shown one that takes the keys has them; then re-decides.
  void note(Surface surface);
  // Notes went to the background: every row that goes is put away, every row that waits is set
  // aside. Notes came back: what waits is brought back, in the order of `Surface`.
  void notesWentAway();
  void notesCameBack();
  // Re-decides the launcher and the key interception without a change of surface.
  void redecide();

  const SurfaceRule& rule(Surface surface) const;
  bool isShowing(Surface surface) const;
  bool keepsLauncherAway() const;
  // The surface whose window the person types into: the last presented surface that takes the key
  // focus and still shows.
  std::optional<Surface> keyFocus() const;

 private:
  struct Entry {
    Hooks hooks;
    std::shared_ptr<platform::Window> presentedWindow;  // a panel's window given to `present`
  };
  Entry& entry(Surface surface);
  const Entry& entry(Surface surface) const;
  std::shared_ptr<platform::Window> windowOf(Surface surface) const;
  void apply(Surface surface, const std::function<std::shared_ptr<platform::Window>()>& show);
  void redecide(Surface changed);

  std::vector<SurfaceRule> rules_;
  std::array<Entry, kSurfaceCount> entries_;
  std::array<int, kSurfaceCount> presenting_{};
  std::vector<Surface> focusOrder_;  // key-taking surfaces, most recently presented last
  bool launcherAway_ = false;        // what kept the launcher away at its last decision
};

// Every alert and every sheet shows through these two, as the table's alert row says: in front of
// the window it covers and at least at its level, with the keys until it ends, when the arbiter
// hears it end before `answer` (or `done`) runs. `surfaces` is the arbiter of the caller's run
// (the coordinator's, where the caller holds it); without one, an arbiter of the sheet's own
// applies the same row. `presentAlert` puts the alert on `window` as a sheet; without a window it
// runs modal on its own, and `answer` has run when it returns.
void presentAlert(platform::Alert& alert, const std::shared_ptr<platform::Window>& window,
                  std::function<void(platform::ModalResponse)> answer,
                  std::shared_ptr<SurfaceArbiter> surfaces = nullptr);
void presentSheet(const std::shared_ptr<platform::Window>& parent,
                  const std::shared_ptr<platform::Window>& sheet,
                  std::function<void(platform::ModalResponse)> done,
                  std::shared_ptr<SurfaceArbiter> surfaces = nullptr);

}  // namespace ondrel
