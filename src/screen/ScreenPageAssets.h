#pragma once
// The page's own files, built into the program from page/ (see this folder's CMakeLists.txt).
#include <string_view>

namespace ondrel::platform::screen::assets {

extern const std::string_view kIndexHtml;
extern const std::string_view kScreenJs;
extern const std::string_view kScreenCss;
extern const std::string_view kMaterialsJs;
// What a reload of the screen's tab gets without the token in its address: it asks the tab for it.
extern const std::string_view kResumeHtml;
extern const std::string_view kResumeJs;

}  // namespace ondrel::platform::screen::assets
