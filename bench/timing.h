// Timing for the bench programs: seconds of a piece of work, and the median of several rounds.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace quillbox {

inline double SecondsOf(auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double Median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

}  // namespace quillbox
