#pragma once
// A replay script played the way a person plays it: every change of input
// early or late at random, each change on its own. The script is expanded to
// one input a tick, every press and release of each held state is moved by up
// to the given number of ticks, and the result is written back as a script.

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace harmonize::testing {

// The held states in the order a script names them.
inline const char* const kHeldWords[] = { "left", "right", "up", "down", "jump" };
inline constexpr int kHeldWordCount = 5;

struct TickInput {
    unsigned held = 0; // bit i: kHeldWords[i]
    bool harmonize = false;
};

// One entry a tick; false with `error` for what a jittered run cannot move
// (the stick) or cannot read.
inline bool expandScript(const std::string& text, std::vector<TickInput>& ticks, std::string& error)
{
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        long count = 0;
        if (!(words >> count))
            continue;
        if (count < 1 || count > 1'000'000) {
            error = "line " + std::to_string(number) + ": a tick count out of range";
            return false;
        }
        TickInput input;
        for (std::string word; words >> word;) {
            bool known = false;
            for (int i = 0; i < kHeldWordCount; ++i)
                if (word == kHeldWords[i]) {
                    input.held |= 1u << i;
                    known = true;
                }
            if (word == "harmonize") {
                input.harmonize = true;
                known = true;
            }
            if (!known) {
                error = "line " + std::to_string(number) + ": cannot move \"" + word + "\"";
                return false;
            }
        }
        for (long i = 0; i < count; ++i) {
            ticks.push_back(input);
            input.harmonize = false; // one press, in the line's first tick
        }
    }
    return true;
}

// Every press and release moved by a whole number of ticks drawn evenly from
// [-maxShift, maxShift]. A held stretch keeps at least one tick, and stays
// at least one tick apart from the one before it (so two presses never merge
// into one hold); nothing moves before tick 0.
inline std::vector<TickInput> jitter(const std::vector<TickInput>& in, int maxShift, std::mt19937& random)
{
    std::uniform_int_distribution<int> shift(-maxShift, maxShift);
    std::vector<TickInput> out(in.size() + static_cast<size_t>(maxShift) + 1);
    const int length = static_cast<int>(in.size());
    for (int bit = 0; bit < kHeldWordCount; ++bit) {
        int previousEnd = -1;
        for (int t = 0; t < length;) {
            if (!(in[t].held & (1u << bit))) {
                ++t;
                continue;
            }
            int end = t;
            while (end < length && (in[end].held & (1u << bit)))
                ++end;
            int start = std::max({ t + shift(random), previousEnd + 1, 0 });
            int stop = std::max(end + shift(random), start + 1);
            stop = std::min(stop, static_cast<int>(out.size()));
            for (int i = start; i < stop; ++i)
                out[i].held |= 1u << bit;
            previousEnd = stop;
            t = end;
        }
    }
    int previous = -1;
    for (int t = 0; t < length; ++t)
        if (in[t].harmonize) {
            const int at = std::min(std::max({ t + shift(random), previous + 1, 0 }), static_cast<int>(out.size()) - 1);
            out[at].harmonize = true;
            previous = at;
        }
    return out;
}

// The ticks as a script, one line a stretch of equal input.
inline std::string scriptOf(const std::vector<TickInput>& ticks)
{
    std::string text;
    for (size_t t = 0; t < ticks.size();) {
        size_t end = t + 1;
        if (!ticks[t].harmonize)
            while (end < ticks.size() && !ticks[end].harmonize && ticks[end].held == ticks[t].held)
                ++end;
        text += std::to_string(end - t);
        for (int i = 0; i < kHeldWordCount; ++i)
            if (ticks[t].held & (1u << i))
                text += std::string(" ") + kHeldWords[i];
        if (ticks[t].harmonize)
            text += " harmonize";
        text += "\n";
        t = end;
    }
    return text;
}

} // namespace harmonize::testing
