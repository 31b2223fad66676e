// What the main entry does for each command: 7z.exe for the changes, this process for the rest.
#pragma once

#include <string>

#include "sevenzip/command.h"

namespace sevenarc {

struct Outcome {
    // 0, or one of the interface's error numbers.
    int result;
    // What 7z.exe said, for the caller's output buffer.
    std::wstring output;
};

Outcome RunCommand(const Command& command);

}  // namespace sevenarc
