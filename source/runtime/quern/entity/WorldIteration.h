#pragma once
// How a system walks the world it is handed: the dense array of a component
// type, typed once per call, and the runs of consecutive slots whose entity is
// active with every required component enabled. A system then runs a plain
// loop over each run, indexing the arrays by slot, instead of testing and
// addressing every component through the World one slot at a time.

#include "quern/Types.h"
#include "quern/entity/ComponentMask.h"
#include "quern/entity/System.h"
#include "quern/entity/World.h"
#include "quern/platform/ErrorReporting.h"

namespace quern::entity {

// The array of `type`: element s is slot s's component. T must have the
// type's byte size; the store keeps each array on a 4-byte boundary.
template <typename T> T* componentArray(const UpdateContext& context, u32 type)
{
    static_assert(alignof(T) <= 4, "component arrays are only 4-byte aligned");
    if (type >= context.world->componentTypeCount || context.world->componentSizes[type] != sizeof(T))
        QUERN_FATAL("Component array asked for with the wrong element type");
    return reinterpret_cast<T*>(context.store + context.world->componentOffsets[type]);
}

namespace detail {

// Whether slot s is Active with every bit of (low, high), the required
// mask's two words, enabled.
inline bool slotMatches(const EntityState* states, const ComponentMask* enabled, u64 s, u64 low, u64 high)
{
    return states[s] == EntityState::Active && (enabled[s].words[0] & low) == low
        && (enabled[s].words[1] & high) == high;
}

// The ways a run's end is found, narrowest first; every one gives the same
// answer.
enum class RunScan : u8 {
    Plain, // the baseline instruction set: 16 slots a step
    Avx2, // 32 slots a step
};

// The widest scan this processor runs.
RunScan widestRunScan();

// The end of the run of matching slots (Active, every bit of `required`
// enabled) that starts at `from`, which matches, stopping at `last`. The
// wide steps test a block of slots at once: inside a long run, which is where
// a world's active entities sit, that is one test per block. `scan` must be
// one the processor runs.
u64 activeRunEnd(const EntityState* states, const ComponentMask* enabled, u64 from, u64 last,
    const ComponentMask& required, RunScan scan);

} // namespace detail

// Calls body(first, end) for every run [first, end) of slots that are Active
// and have all of `required` enabled, in slot order. Runs end where a slot
// does not match and at every 2,048 slots: the masks of one stretch are
// tested just before its components are used, while both are in cache.
template <typename Body> void forEachActiveRun(const UpdateContext& context, const ComponentMask& required, Body&& body)
{
    const EntityState* states = context.states;
    const ComponentMask* enabled = context.enabledMasks;
    const u64 slots = context.slotCount;
    const u64 low = required.words[0];
    const u64 high = required.words[1];
    const detail::RunScan scan = detail::widestRunScan();
    constexpr u64 kChunk = 2048;
    for (u64 chunk = 0; chunk < slots; chunk += kChunk) {
        const u64 last = chunk + kChunk < slots ? chunk + kChunk : slots;
        u64 s = chunk;
        while (s < last) {
            while (s < last && !detail::slotMatches(states, enabled, s, low, high))
                ++s;
            if (s == last)
                break;
            const u64 first = s;
            s = detail::activeRunEnd(states, enabled, first, last, required, scan);
            body(first, s);
        }
    }
}

namespace detail {

// One run of slots. The arrays of distinct component types never overlap;
// saying so lets the compiler keep values in registers across the body's
// writes and pair up loads and stores, as it does for separately allocated
// arrays. Kept out of line: once inlined into the caller the promise is lost.
template <typename Body, typename... T>
__attribute__((noinline)) void forEachInRun(u64 first, u64 end, Body& body, T* __restrict... arrays)
{
    for (u64 s = first; s < end; ++s)
        body(arrays[s]...);
}

} // namespace detail

// Calls body(array[s]...) for every slot s that is Active with all of
// `required` enabled, in slot order, with the arrays of distinct component
// types (from componentArray). The arrays of one type passed twice would
// overlap: that is fatal.
template <typename Body, typename... T>
void forEachActive(const UpdateContext& context, const ComponentMask& required, Body&& body, T*... arrays)
{
    const void* addresses[] = { static_cast<const void*>(arrays)... };
    for (u64 i = 0; i < sizeof...(T); ++i)
        for (u64 k = i + 1; k < sizeof...(T); ++k)
            if (addresses[i] == addresses[k])
                QUERN_FATAL("Component array passed twice to one walk");
    forEachActiveRun(context, required, [&](u64 first, u64 end) { detail::forEachInRun(first, end, body, arrays...); });
}

} // namespace quern::entity
