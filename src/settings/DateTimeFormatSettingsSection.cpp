/*
 * Builds the date and time rows from the stored preferences and the interface language, and
 * formats one instant as the example for both. The stored date choice is first reduced to the
 * format that applies in the language, or to "custom" where a pattern key exists; menu, example
 * and custom field all start from that answer. Values are written only in the setters of the
 * bindings, so rendering leaves the defaults as they were. The bindings hold shared or copied
 * state because they are called after `body` has returned.
 */
#include "settings/DateTimeFormatSettingsSection.h"

#include <chrono>

#include "platform/Localization.h"
#include "preferences/AppLanguage.h"
#include "preferences/AppSettings.h"
#include "preferences/FeatureSettings.h"

namespace ondrel {

std::string shownAppLanguageID(const SettingsDefaultsRevision& defaults) {
  // A stored value that names no known language is treated like a missing one and stays in the
  // defaults untouched.
  if (auto stored = defaults.read().stringValue(settings::kAppLanguage);
      stored && appLanguageFromRawValue(*stored)) {
    return *stored;
  }
  return std::string(
      rawValue(appLanguageFromPreferredLanguages(platform::Localization::preferredLanguages())));
}

using namespace ui;

namespace {
// An unknown identifier becomes English, so the code below always has a language to take formats
// and a locale from.
AppLanguage languageOf(const std::string& raw) {
  return appLanguageFromRawValue(raw).value_or(AppLanguage::english);
}
}  // namespace

std::string DateTimeFormatSettingsSection::shownDateFormat() const {
  auto& stored = defaults->read();
  // Without a pattern key a stored "custom" means nothing here and falls through to the effective
  // format. In English that gives "MMM d, yyyy".
  if (customDateFormatKey &&
      stored.stringValue(dateFormatKey) == std::string(settings::kCustomTemplateDateFormat)) {
    return std::string(settings::kCustomTemplateDateFormat);
  }
  return std::string(
      rawValue(effectiveTemplateDateFormat(stored, dateFormatKey, languageOf(appLanguageID))));
}

std::string DateTimeFormatSettingsSection::exampleDatePattern() const {
  auto& stored = defaults->read();
  if (shownDateFormat() == settings::kCustomTemplateDateFormat) {
    // The key can be dereferenced because `shownDateFormat` tests it before answering "custom". An
    // empty or rejected pattern gives no value, and the example then uses the language's effective
    // format.
    if (auto custom =
            sanitizedCustomDateFormat(stored.stringValue(*customDateFormatKey).value_or(""))) {
      return *custom;
    }
  }
  return std::string(
      rawValue(effectiveTemplateDateFormat(stored, dateFormatKey, languageOf(appLanguageID))));
}

Node DateTimeFormatSettingsSection::body() const {
  const bool slash = configuration == DateTimeFormatSettingsConfiguration::slashCommands;
  const AppLanguage language = languageOf(appLanguageID);
  const std::string locale(formattingLocaleIdentifier(language));
  // Milliseconds since the epoch. It is read once so that the date and time examples show the same
  // instant.
  const double now = exampleEpochMillis.value_or(
      static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count()));
  auto store = defaults;
  auto& stored = store->read();

  std::vector<PickerOption> dates;
  // The menu shows the picker pattern, while the raw value is the tag that gets stored and
  // compared.
  for (auto format : templateDateFormatOptions(language))
    dates.push_back({std::string(pickerPattern(format)), std::string(rawValue(format))});
  if (customDateFormatKey)
    dates.push_back(
        {platform::localized("Custom"), std::string(settings::kCustomTemplateDateFormat)});
  // The getter runs after this call, so it works on a copy of the section. The copy shares the
  // same defaults object and therefore still sees later changes.
  auto self = *this;
  auto focus = isCustomDateFormatFieldFocused;
  Binding<std::string> date([self] { return self.shownDateFormat(); },
                            [store, key = dateFormatKey, focus](std::string value) {
                              // Stored before the focus is set: the custom field's row exists only
                              // once the stored choice reads as "custom".
                              store->defaults().set(key, value);
                              if (value == settings::kCustomTemplateDateFormat) focus.set(true);
                            });
  std::vector<Node> rows;
  rows.push_back(
      HStack(VerticalAlignment::center, std::nullopt,
             {variableFormatLabel("Date format", slash ? "/date" : "{{date}}",
                                  formattedDateExample(exampleDatePattern(), locale, now)),
              Spacer(16),
              // The row's label names the pop-up: its own stays hidden.
              Picker("", date, dates)
                  .pickerStyle(PickerStyleKind::menu)
                  .accessibilityLabel(platform::localized("Date format"))
                  .id("dateFormatPicker")}));
  if (customDateFormatKey && shownDateFormat() == settings::kCustomTemplateDateFormat) {
    Binding<std::string> custom(
        [store, key = *customDateFormatKey] {
          // Shows the stored text as it is, even when the example rejects it, so a half-typed
          // pattern does not disappear under the cursor.
          return store->defaults().stringValue(key).value_or("");
        },
        [store, key = *customDateFormatKey](std::string typed) {
          // Each edit is filtered before it is stored, so "yyyy" and "MM" pasted with a newline
          // between them are kept as "yyyyMM".
          store->defaults().set(key, filteredCustomDateFormatInput(typed));
        });
    rows.push_back(
        HStack(VerticalAlignment::center, std::nullopt,
               {VStack(HorizontalAlignment::leading, 3,
                       {Text(platform::localized("Custom format")),
                        settingsCaption(platform::localized(
                            "Month and weekday names follow the app language. For example, d "
                            "MMMM yyyy."))}),
                Spacer(16),
                TextField("d MMMM yyyy", custom)
                    .focused(focus)
                    .frame(180, std::nullopt)
                    .id("customDateFormat")}));
  }
  const std::string storedTime = stored.stringValue(timeFormatKey).value_or("h:mm a");
  // Stored text that is no known time format, such as "not a format", yields no value here, and
  // the example uses "h:mm a" while the stored text remains.
  const std::string timePattern(templateTimeFormatFromRawValue(storedTime)
                                    .transform([](TemplateTimeFormat f) { return rawValue(f); })
                                    .value_or("h:mm a"));
  std::vector<PickerOption> times;
  for (auto format : kAllTemplateTimeFormats)
    times.push_back({std::string(rawValue(format)), std::string(rawValue(format))});
  // The default given to the menu has to match the one used for the example above, or the two
  // would disagree while nothing is stored.
  rows.push_back(HStack(VerticalAlignment::center, std::nullopt,
                        {variableFormatLabel("Time format", slash ? "/time" : "{{time}}",
                                             formattedDateExample(timePattern, locale, now)),
                         Spacer(16),
                         Picker("", stringSetting(store, timeFormatKey, "h:mm a"), times)
                             .pickerStyle(PickerStyleKind::menu)
                             .accessibilityLabel(platform::localized("Time format"))
                             .id("timeFormatPicker")}));
  return Section(platform::localized(slash ? "Date and Time" : "Variables"), std::move(rows),
                 platform::localized(
                     slash ? "These formats only apply to the /date, /time, and /datetime slash "
                             "commands."
                           : "Unknown variables stay unchanged when a template is inserted."));
}

}  // namespace ondrel
