# Writes the build description. Run by every build (cmake -P).
# Inputs: OUT, SRC, TOOLCHAIN, VERSION. Honours SOURCE_DATE_EPOCH.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND env LC_ALL=C date -u -R -d "@$ENV{SOURCE_DATE_EPOCH}"
                  OUTPUT_VARIABLE when OUTPUT_STRIP_TRAILING_WHITESPACE)
else()
  execute_process(COMMAND env LC_ALL=C date -R OUTPUT_VARIABLE when OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
execute_process(COMMAND git -C "${SRC}" rev-parse HEAD
                OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0 OR NOT rev MATCHES "^[0-9a-f]+$")
  # Outside a git checkout: a fixed stand-in of 40 hex digits.
  set(rev "0000000000000000000000000000000000000000")
endif()
set(text "# Built ${when} with ${TOOLCHAIN} at ${rev}")
set(content "// Generated at build time.\nnamespace buildinfo {\nextern const char kVersion[] = \"${VERSION}\";\nextern const char kBuildVersion[] = \"${text}\";\n}  // namespace buildinfo\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUT}" "${content}")
endif()
