#pragma once
// A step run once, on the thread that creates it, just before the next file
// whose name ends with `ending` is created (SwapBeforeCreate.cpp).

#include <functional>
#include <string>

namespace quern::test {

void beforeCreating(const char* ending, std::function<void()> step);

} // namespace quern::test
