#pragma once
// The date and time format section the Slash command and Templates panes share: a date menu of the
// formats offered for the interface language (and "Custom" with its pattern field where the host
// keeps one), a time menu, and a live example of each in the language's locale.
//
// Showing the section writes nothing: the menu marks the effective format
// (`effectiveTemplateDateFormat`, the same reading the inserters use), so a stored choice survives
// a language change and is what gets inserted once the language offers it again. Only a choice of
// the user is stored. The custom field keeps no newline or control characters and at most 80
// characters. Main executor only.
#include <memory>
#include <optional>
#include <string>

#include "settings/SettingsControls.h"
#include "ui/Node.h"

namespace ondrel {

// The interface language the settings show: the stored one when it names one of the application's
// languages, else the one the system's preferred languages give. Never writes.
std::string shownAppLanguageID(const SettingsDefaultsRevision& defaults);

enum class DateTimeFormatSettingsConfiguration { slashCommands, templateVariables };

struct DateTimeFormatSettingsSection {
  std::shared_ptr<SettingsDefaultsRevision> defaults;
  std::string appLanguageID;
  std::string dateFormatKey;
  std::string timeFormatKey;
  std::optional<std::string> customDateFormatKey;  // none: no custom pattern offered
  DateTimeFormatSettingsConfiguration configuration =
      DateTimeFormatSettingsConfiguration::slashCommands;
  // The custom field's focus (the host's view state); set when "Custom" is chosen.
  ui::Binding<bool> isCustomDateFormatFieldFocused;
  // The instant the examples show (now, unless a test fixes it).
  std::optional<double> exampleEpochMillis;

  ui::Node body() const;
  // The value the date menu marks: "custom" or the effective format's raw value.
  std::string shownDateFormat() const;
  // The pattern of the date example.
  std::string exampleDatePattern() const;
};

}  // namespace ondrel
