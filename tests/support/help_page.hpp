// The help page of zel-proc, as -help prints it with no other option set.
#pragma once

namespace zel::testing {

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

}  // namespace zel::testing
