// The help page of zel-proc, as -help prints it with no other option set.
#pragma once

#include <string>

namespace zel::testing {

// Compared byte for byte with the program's output. Each option line shows its default in quotes.
// The table of current values shows -help as "true" because the page is printed while that flag is
// set. Any change to spacing, order or wording of an option must be mirrored in this text.
inline constexpr const char* kHelpPage =
    "zel-proc is Zelwick's Process Helper.\n"
    "\n"
    "  -config-file=\"\"              Read configuration from this array of files\n"
    "  -config-file-strict=\"true\"   Return an error if any of config-file files don't exist "
    "or can't be read from\n"
    "  -help=\"false\"                Show this usage message\n"
    "  -help-json=\"false\"           Show this usage message as JSON\n"
    "  -parameter-store-prefix=\"\"   Parameter store prefixes comma separated\n"
    "  -version=\"false\"             Show version and exit\n"
    "\n"
    "  Flag                         Current value\n"
    "--------------------------------------------\n"
    "  -config-file                 \"\"\n"
    "  -config-file-strict          \"true\"\n"
    "  -help                        \"true\"\n"
    "  -help-json                   \"false\"\n"
    "  -parameter-store-prefix      \"\"\n"
    "  -version                     \"false\"\n";

// The -help-json document of zel-proc with the given build description.
inline std::string HelpJson(const std::string& buildVersion) {
  // Adjacent raw literals form a single-line JSON document with no blanks between tokens, ending
  // in a newline. buildVersion is spliced in unchanged between the literals. The six options
  // appear in the same order as on the text page.
  return std::string(
             R"({"name":"zel-proc","version":"1.9.124","synopsis":"Zelwick's Process Helper.\n",)"
             R"("buildVersion":")") +
         buildVersion +
         R"(","options":[)"
         R"({"name":"config-file","description":"Read configuration from this array of files","default":""},)"
         R"({"name":"config-file-strict","description":"Return an error if any of config-file files don't exist or can't be read from","default":"true"},)"
         R"({"name":"help","description":"Show this usage message","default":"false"},)"
         R"({"name":"help-json","description":"Show this usage message as JSON","default":"false"},)"
         R"({"name":"parameter-store-prefix","description":"Parameter store prefixes comma separated","default":""},)"
         R"({"name":"version","description":"Show version and exit","default":"false"}]})"
         "\n";
}

}  // namespace zel::testing
