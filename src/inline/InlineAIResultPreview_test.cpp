/*
 * Checks how a raw inline AI answer turns into what is shown and what is written back. Finished
 * answers go through `build` and then a small formatter that flattens the variant, its segments
 * and the replacement into one string, so a table row can pin the whole result at once. The other
 * tests take the edges outside that table: size and bullet limits, cancellation, prefixes of an
 * answer that is still streaming, and line breaks at write-back. The tests share no state and can
 * run in any order.
 */
#include "inline/InlineAIResultPreview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ondrel {
namespace {

using Policy = InlineAIPresentationPolicy;
using Preview = InlineAIResultPreview;
using Kind = InlineAIDiffSegment::Kind;

// Segments are joined in order with no separator, as in `inserted[the]equal[ cat]`, so a space
// inside the brackets belongs to the segment and counts in the comparison. The explanation part
// appears only when the optional is set, which keeps a missing explanation distinct from an empty
// one.
std::string describe(const Preview& p) {
  std::string out;
  if (auto* d = std::get_if<Preview::Diff>(&p.presentation)) {
    out = "diff(";
    for (const auto& s : d->segments) out += std::string(rawValue(s.kind)) + "[" + s.text + "]";
    out += d->explanation ? ", explanation[" + *d->explanation + "])" : ")";
  } else if (auto* plain = std::get_if<Preview::Plain>(&p.presentation)) {
    out = "plain[" + plain->text + "]";
  } else {
    // Reached when neither `get_if` matched. `std::get` throws if the variant holds something
    // else, so a new alternative needs its own branch above.
    out = "noChange[" + std::get<Preview::NoChange>(p.presentation).message + "]";
  }
  // Printed for every presentation because it can differ from what is shown: `NoChange` shows a
  // message, while its replacement is the trimmed selection, `Hello there` from ` Hello there\n`.
  return out + " replacement[" + p.replacementText + "]";
}

// What the finished answer becomes: shown as "diff(...)", "plain[...]" or "noChange[...]",
// followed by the replacement text.
TEST(InlineAIResultPreviewTest, FinishedAnswers) {
  // No `deleted` segment appears where words are merely replaced: `teh cat` to `the cat` reads as
  // `inserted[the]equal[ cat]`. Only the empty answer under `edit` expects a deletion. With the
  // same selection, an empty answer under `automatic` gives an empty `Plain`, so the policy
  // decides whether an empty answer means removing the text.
  const struct {
    // Goes into the failure message to tell which row broke, so keep it unique within the table.
    const char* name;
    std::string selection;
    std::string answer;
    // Can change the reading of the same answer: `NO_CHANGE` is a sentinel under `automatic` and
    // `edit`, but ordinary text under `standalone`.
    Policy policy;
    // The exact output of `describe`; a change to its format has to be repeated in these strings.
    std::string expected;
  } cases[] = {
      {"sentinel", "Hello there", "NO_CHANGE", Policy::automatic,
       "noChange[Looks great!] replacement[Hello there]"},
      {"sentinel with punctuation", " Hello there\n", "No change.", Policy::edit,
       "noChange[Looks great!] replacement[Hello there]"},
      {"bold sentinel", "Hello there", "**no_change**", Policy::automatic,
       "noChange[Looks great!] replacement[Hello there]"},
      {"angle sentinel", "Hello there", "<NO_CHANGE>", Policy::edit,
       "noChange[Looks great!] replacement[Hello there]"},
      {"sentinel shown as text under standalone", "Hello there", "NO_CHANGE", Policy::standalone,
       "plain[NO_CHANGE] replacement[NO_CHANGE]"},
      {"identical answer", "Same words here", "Same words here\n", Policy::automatic,
       "noChange[Looks great!] replacement[Same words here]"},
      {"fenced edit", "teh cat", "```\nthe cat\n```", Policy::edit,
       "diff(inserted[the]equal[ cat]) replacement[the cat]"},
      {"fenced edit with a language tag", "teh cat", "```text\nthe cat\n```", Policy::edit,
       "diff(inserted[the]equal[ cat]) replacement[the cat]"},
      {"declared standalone", "Bonjour le monde",
       "PRESENTATION: standalone\nREPLACEMENT:\nHello world", Policy::automatic,
       "plain[Hello world] replacement[Hello world]"},
      {"declared edit", "Helo world", "PRESENTATION: edit\nREPLACEMENT:\nHello world",
       Policy::automatic, "diff(inserted[Hello]equal[ world]) replacement[Hello world]"},
      {"before then after", "Helo world", "Before: Helo world\nAfter: Hello world",
       Policy::automatic, "diff(inserted[Hello]equal[ world]) replacement[Hello world]"},
      {"corrected then explanation", "Helo world",
       "Corrected: Hello world\nExplanation: fixed a typo", Policy::automatic,
       "diff(inserted[Hello]equal[ world], explanation[fixed a typo]) replacement[Hello world]"},
      {"final draft prefers standalone", "some notes on a plan",
       "Final draft: A plan in three steps", Policy::automatic,
       "plain[A plan in three steps] replacement[A plan in three steps]"},
      {"heading and bold labels", "Helo world", "## Replacement\nHello world", Policy::automatic,
       "diff(inserted[Hello]equal[ world]) replacement[Hello world]"},
      {"chinese labels", "你好世界", "修改后：你好地球", Policy::automatic,
       "diff(equal[你好]inserted[地球]) replacement[你好地球]"},
      // A replacement of several paragraphs stays whole.
      {"two paragraphs after the label", "First para.\n\nSecond para.",
       "PRESENTATION: edit\nREPLACEMENT:\nFirst paragraph.\n\nSecond paragraph.", Policy::automatic,
       "diff(equal[First ]inserted[paragraph]equal[.\n\nSecond ]inserted[paragraph]equal[.]) "
       "replacement[First paragraph.\n\nSecond paragraph.]"},
      {"fenced paragraphs after the label", "One.\n\nTwo.", "REPLACEMENT:\n```\nOne!\n\nTwo!\n```",
       Policy::automatic,
       "diff(equal[One]inserted[!]equal[\n\nTwo]inserted[!]) replacement[One!\n\nTwo!]"},
      {"leading preamble paragraph dropped", "One.\n\nTwo.",
       "REPLACEMENT:\nHere is the improved text:\n\nOne!\n\nTwo!", Policy::automatic,
       "diff(equal[One]inserted[!]equal[\n\nTwo]inserted[!]) replacement[One!\n\nTwo!]"},
      // Read without labels, an answer keeps as many of its last paragraphs as the selection has.
      {"unlabelled paragraphs", "Alpha one here.\n\nBeta two here.",
       "Alpha one here now.\n\nBeta two here now.", Policy::automatic,
       "diff(equal[Alpha one here]inserted[ now]equal[.\n\nBeta two here]inserted[ now]equal[.]) "
       "replacement[Alpha one here now.\n\nBeta two here now.]"},
      {"declared standalone paragraphs", "Un jour.\n\nDeux nuits.",
       "PRESENTATION: standalone\n\nOne day.\n\nTwo nights.", Policy::standalone,
       "plain[One day.\n\nTwo nights.] replacement[One day.\n\nTwo nights.]"},
      {"repeated paragraphs then their revision", "Alpha one here.\n\nBeta two here.",
       "Alpha one here.\n\nBeta two here.\n\nAlpha one there.\n\nBeta two there.",
       Policy::automatic,
       "diff(equal[Alpha one ]inserted[there]equal[.\n\nBeta two ]inserted[there]equal[.]) "
       "replacement[Alpha one there.\n\nBeta two there.]"},
      {"repeated revision", "the quick brown fox jumps",
       "the quick brown fox jumps\n\nThe quick brown fox leaps.", Policy::automatic,
       "diff(inserted[The]equal[ quick brown fox ]inserted[leaps.]) "
       "replacement[The quick brown fox leaps.]"},
      {"short blocks fall to the trailing block", "ok go", "ok go\n\nOK, go!", Policy::automatic,
       "plain[OK, go!] replacement[OK, go!]"},
      {"unlabelled edit under edit", "Helo world", "Hello world", Policy::edit,
       "diff(inserted[Hello]equal[ world]) replacement[Hello world]"},
      {"unlabelled under standalone", "Helo world", "A poem about the world", Policy::standalone,
       "plain[A poem about the world] replacement[A poem about the world]"},
      {"empty answer under automatic", "Helo world", "", Policy::automatic,
       "plain[] replacement[]"},
      {"empty answer under standalone", "Helo world", "  ", Policy::standalone,
       "plain[] replacement[]"},
      {"empty answer under edit deletes", "Helo world", "", Policy::edit,
       "diff(deleted[Helo world]) replacement[]"},
      {"commentary is not a candidate", "Helo world", "Changes:\n- fixed Helo\n- kept world",
       Policy::automatic,
       "plain[Changes:\n- fixed Helo\n- kept world] replacement[Changes:\n- fixed Helo\n- kept "
       "world]"},
  };
  // `EXPECT_EQ` does not stop the test, so one run reports every failing row.
  for (const auto& c : cases) {
    EXPECT_EQ(describe(Preview::build(c.selection, c.answer, c.policy)), c.expected) << c.name;
  }
}

// `automatic` leaves `build` free to choose between `Diff` and `Plain`, and that choice is what
// makes the limits visible here: a plausible candidate becomes a diff, an implausible one plain
// text.
TEST(InlineAIResultPreviewTest, PlausibilityBoundsOfTheWholeAnswer) {
  // With an empty selection any candidate up to 2,500 characters is plausible, 2,501 never is.
  const std::string fits(2500, 'x');
  // One character past the limit, so that an off-by-one in the comparison fails one of the two
  // checks below.
  const std::string tooLong(2501, 'x');
  EXPECT_EQ(Preview::build("", fits, Policy::automatic).presentation,
            Preview::Presentation(Preview::Diff{{{fits, Kind::inserted}}, std::nullopt}));
  // Going over the limit changes only the presentation; the text is kept in full, not cut to
  // 2,500.
  EXPECT_EQ(Preview::build("", tooLong, Policy::automatic).presentation,
            Preview::Presentation(Preview::Plain{tooLong}));
  // One bullet line is plausible, two are not.
  EXPECT_TRUE(std::holds_alternative<Preview::Diff>(
      Preview::build("old line", "- new line", Policy::automatic).presentation));
  EXPECT_TRUE(std::holds_alternative<Preview::Plain>(
      Preview::build("old line", "- new line\n- more", Policy::automatic).presentation));
}

// The callback reports cancellation from its first poll. The same selection, answer and policy
// without it give `inserted[Hello]equal[ world]` in the table above, so the single segment
// expected here comes from the cancellation alone. The replacement is the same in both cases.
TEST(InlineAIResultPreviewTest, CancelledBuildShowsTheWholeCandidateAsOneInsertion) {
  const auto preview =
      Preview::build("Helo world", "Hello world", Policy::edit, [] { return true; });
  EXPECT_EQ(describe(preview), "diff(inserted[Hello world]) replacement[Hello world]");
}

// Each text stands for what has arrived so far. A lone backtick, `PRES` or `PRESENTATION: stand`
// could still grow into a fence or a header, so nothing is decided or shown; otherwise the marker
// would flash up as answer text.
TEST(InlineAIResultPreviewTest, StreamingReadsOfAGrowingAnswer) {
  const struct {
    std::string text;
    Policy policy;
    // `nullopt` means undecided and must stay distinct from `false`, which already commits to
    // plain text.
    std::optional<bool> prefersDiff;
    // Empty does not imply undecided: an unlabelled answer under `edit` prefers a diff at once and
    // still displays nothing.
    std::string display;
  } cases[] = {
      {"`", Policy::standalone, std::nullopt, ""},
      {"``", Policy::standalone, std::nullopt, ""},
      {"PRES", Policy::standalone, std::nullopt, ""},
      {"PRESENTATION: stand", Policy::standalone, std::nullopt, ""},
      {"PRESENTATION: standalone\nREPLACEMENT:\nHi", Policy::standalone, false, "Hi"},
      {"```\nSome code", Policy::standalone, false, "Some code"},
      {"Plain words", Policy::standalone, false, "Plain words"},
      {"PRESENTATION: edit\nREPLACEMENT:\nOne\n\nTwo", Policy::automatic, true, "One\n\nTwo"},
      {"PRESENTATION: standalone\nREPLACEMENT: Hi\nthere\nExplanation: x", Policy::automatic, false,
       "Hi\nthere"},
      {"PRESENTATION: maybe", Policy::automatic, std::nullopt, ""},
      {"Anything", Policy::edit, true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Preview::streamingPrefersDiff(c.text, c.policy), c.prefersDiff) << c.text;
    EXPECT_EQ(Preview::streamingDisplayText(c.text, c.policy), c.display) << c.text;
  }
  // `maybe` begins neither `edit` nor `standalone`, so waiting for more text cannot complete this
  // header. It is therefore not pending, although the table above still expects no decision for
  // it.
  EXPECT_FALSE(Preview::isPresentationHeaderPending("PRESENTATION: maybe"));
  // Pending is not tied to `PRESENTATION` or to capitals: this lower-case beginning counts too.
  EXPECT_TRUE(Preview::isPresentationHeaderPending("disp"));
  // The fence opens with four backticks, so the line of three is too short to close it and stays
  // as content. The `md` tag goes with the opening line.
  EXPECT_EQ(Preview::stripStreamingFence("````md\ncode\n```"), "code\n```");
  // A closing fence may be longer than the opening one: four tildes close three.
  EXPECT_EQ(Preview::stripStreamingFence("~~~\ncode\n~~~~"), "code");
}

TEST(InlineAIResultPreviewTest, FittingTheResultToTheSelectionsLineBreaks) {
  // The selection already ends its line, so the new text needs no break before it but takes one
  // after it, keeping what follows on its own line.
  EXPECT_EQ(Preview::insertBelowText("New", "Old\n"), "New\n");
  // Without a final break in the selection, the new text has to bring one in front or it would run
  // on from `Old`.
  EXPECT_EQ(Preview::insertBelowText("New", "Old"), "\nNew");
  // The result loses its own outer white space and takes over the selection's breaks, here one
  // before and two after.
  EXPECT_EQ(Preview::fittedReplacementText("  New  ", "\nOld\n\n"), "\nNew\n\n");
  // The break is copied as found, so `\r\n` does not turn into `\n`.
  EXPECT_EQ(Preview::fittedReplacementText("New", "Old\r\n"), "New\r\n");
  // White space alone counts as nothing to write, and no breaks are added around it.
  EXPECT_EQ(Preview::fittedReplacementText(" \n", "Old"), "");
  EXPECT_EQ(Preview::insertBelowText("", "Old"), "");
}

}  // namespace
}  // namespace ondrel
