#pragma once
// --help and --version, as every program answers them: the usage or "<program> <version>" on
// standard output, exit status 0, before anything else is looked at.

#include "px_version.h"

#include <cstdio>
#include <cstring>
#include <optional>

// The exit status when argv asks for help or the version; nothing otherwise.
inline std::optional<int> answer_help_or_version(int argc, char **argv, const char *program, const char *usage)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", program, PX_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
    }
    return std::nullopt;
}
