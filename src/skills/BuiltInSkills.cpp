// The four skills the application ships and the note body written for each when the user adds
// one to Notes. Only the heading and the description follow the user's language.
#include <mutex>

#include "platform/HTMLEscaping.h"
#include "platform/Localization.h"
#include "skills/SkillsService.h"

namespace ondrel {
namespace {

struct Paragraph {
  std::string_view text;
  bool importantLabel = false;
};

constexpr std::string_view kSelectionOnly =
    "If a user selection is present, ONLY change the content within the user selection tags. DO "
    "NOT change any of the "
    "text outside of it. If there is no text selected, review the entire page or relevant context.";
constexpr std::string_view kNothingToChange =
    "If no issues are found, respond concisely to let the user know nothing needed to be changed.";

std::string instructionsHTML(std::initializer_list<Paragraph> paragraphs,
                             std::initializer_list<std::string_view> items) {
  std::string out;
  for (const auto& paragraph : paragraphs) {
    out += "<div>";
    if (paragraph.importantLabel) out += "<b>IMPORTANT:</b> ";
    out += paragraph.text;
    out += "</div>\n";
  }
  out += "<ul>\n";
  for (const auto item : items) {
    out += "<li>";
    out += item;
    out += "</li>\n";
  }
  out += "</ul>";
  return out;
}

SkillsService::BuiltInSkill make(std::string_view id, std::string_view title,
                                 std::string_view presentation, std::string_view englishSummary,
                                 std::string instructions) {
  SkillsService::BuiltInSkill skill;
  skill.id = id;
  skill.title = title;
  skill.displayTitle = platform::localized(title);
  skill.summary = platform::localized(englishSummary);
  skill.htmlBody =
      "<h1>" + platform::htmlEscaped(skill.displayTitle) + "</h1>\n<div><br></div>\n" +
      SkillsService::BuiltInSkill::frontMatterHTML(skill.title, skill.summary, presentation) +
      "\n<div><br></div>\n" + instructions;
  return skill;
}

}  // namespace

std::string SkillsService::BuiltInSkill::frontMatterHTML(std::string_view name,
                                                         std::string_view description,
                                                         std::string_view presentation) {
  return "<div>---</div>\n<div>name: " + platform::htmlEscaped(name) +
         "</div>\n<div>description: " + platform::htmlEscaped(description) +
         "</div>\n<div>version: \"1.0.0\"</div>\n<div>presentation: " + std::string(presentation) +
         "</div>\n<div>---</div>";
}

const std::vector<SkillsService::BuiltInSkill>& SkillsService::BuiltInSkill::all() {
  static const std::vector<BuiltInSkill> skills{
      make("improve-writing", "Improve Writing", "edit",
           "Revise selected or contextual note text without changing the meaning.",
           instructionsHTML(
               {{"Revise the provided content to improve its overall writing quality."},
                {kSelectionOnly, true},
                {kNothingToChange},
                {"Additional guidelines:"}},
               {"Do NOT add new information or alter the meaning of the original content.",
                "Improve clarity, conciseness, and flow without changing the author's intent.",
                "Reorder or split sentences when it improves readability.",
                "Reduce repetition and remove filler or redundant phrases.",
                "Replace convoluted wording with simpler alternatives and avoid jargon unless the "
                "surrounding context requires it.",
                "Correct spelling, grammar, and punctuation.",
                "Preserve all existing formatting, links, code snippets, and inline structures "
                "exactly "
                "as they appear."})),
      make("proofread", "Proofread", "edit",
           "Fix spelling, grammar, punctuation, and formatting mistakes.",
           instructionsHTML(
               {{"Make any necessary edits to fix spelling, grammar, punctuation, and formatting "
                 "mistakes ONLY to what the user has selected."},
                {kSelectionOnly, true},
                {kNothingToChange},
                {"Guidelines:"}},
               {"Correct typos, grammatical errors, and punctuation issues.",
                "Reword sentences only when required to achieve grammatical correctness or to "
                "accurately convey the intended meaning.",
                "Maintain the author's tone and level of formality.",
                "Minimize changes to formatting or wording that are not required for correctness.",
                "Do NOT worry about replacing quotes with smart quotes, or other typographic "
                "nits."})),
      make("explain", "Explain", "standalone",
           "Explain selected text simply in chat without editing the note.",
           instructionsHTML(
               {{"ELI5-style explain the selected word, phrase, or concept (as specified via user "
                 "selection tags) in "
                 "clear, concise, accessible language. Make sure you respond in chat, do not edit "
                 "the page."},
                {"Do NOT explain unrelated portions of the document."},
                {"If no explicit selection exists, explain the content immediately surrounding the "
                 "current cursor "
                 "(user selection tags with no content) or current page context."},
                {"Guidelines:"}},
               {"Keep your explanation as short and simple as possible!",
                "Avoid unnecessary jargon and define any specialized terms you must use.",
                "If the ideas are complex, break them down into digestible parts.",
                "If drawing relevant context from the page, please cite."})),
      make(
          "reformat", "Reformat", "edit",
          "Restructure selected or contextual text without changing the words.",
          instructionsHTML(
              {{"Reformat the structure of this text, but do not change the text itself (e.g. no "
                "proofreading or grammar checking)."},
               {kSelectionOnly, true},
               {kNothingToChange},
               {"Guidelines:"}},
              {"Collapse any improper line breaks into one line.",
               "Turn any valid line breaks into new blocks.",
               "Turn dashes (-) intended to be bullets into bullet blocks.",
               "Generally try to structure the text in a way to make it easily skimmable (e.g. add "
               "paragraph breaks if it is a wall of text or create headings if there is a distinct "
               "section of content).",
               "Do NOT worry about replacing quotes with smart quotes, or other typographic "
               "nits."})),
  };
  return skills;
}

std::string appleScriptStringLiteral(std::string_view text) {
  std::string normalized;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      normalized += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      normalized += text[i];
    }
  }
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto end = normalized.find('\n', start);
    const std::string_view line =
        std::string_view(normalized)
            .substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (start > 0) out += " & return & ";
    out += '"';
    for (char c : line) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    out += '"';
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace ondrel
