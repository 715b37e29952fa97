# Writes OUTPUT, a C++ file holding the page's files as string constants (run at build time).
set(content "// Generated from src/screen/page; do not edit.\n#include \"screen/ScreenPageAssets.h\"\n\nnamespace ondrel::platform::screen::assets {\n")
foreach(pair "kIndexHtml=index.html" "kScreenJs=screen.js" "kScreenCss=screen.css"
       "kMaterialsJs=materials.js" "kResumeHtml=resume.html" "kResumeJs=resume.js")
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 name)
  list(GET parts 1 file)
  file(READ "${PAGE_DIR}/${file}" hex HEX)
  string(LENGTH "${hex}" length)
  # Bytes as a character array: no escaping rules, no length limit of string literals.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND content "static const char ${name}Bytes[] = {${bytes}0};\n")
  math(EXPR size "${length} / 2")
  string(APPEND content "const std::string_view ${name}(${name}Bytes, ${size});\n")
endforeach()
string(APPEND content "}  // namespace ondrel::platform::screen::assets\n")
file(WRITE "${OUTPUT}.tmp" "${content}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUTPUT}.tmp" "${OUTPUT}")
