// The menu's level select over a full progress table: the per-world table
// and the level buttons of seven world pages, against the same counting done
// with a hash map from level id to progress.

#include "harmonize/Scenario.h"
#include "harmonize/settings/Settings.h"
#include "harmonize/components/Components.h"
#include "harmonize/levels/LevelList.h"
#include "harmonize/savegame/Savegame.h"
#include "harmonize/systems/LevelSelect.h"

#include "LevelListWriter.h"
#include "quern/entity/World.h"
#include "quern/memory/DefaultAllocator.h"
#include "support/BenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace harmonize;

constexpr i32 kWorlds = 7;
constexpr i32 kLevelsPerWorld = 32;
// Fewer than kLevelsPerWorld, so the last two levels of a world count towards its progress but
// have no button.
constexpr i32 kButtons = 30;
constexpr BadgeKeys kKeys { 11, 22 };

// Level 5 of world 3 gets 1305. Ids run from 1000 to 1631, so they stay unique, clear of the
// filler ids above 90000, and never 0, which marks a free slot.
u32 levelIdOf(i32 world, i32 n) { return static_cast<u32>(1000 + world * 100 + n); }

// Seven worlds of 32 levels; every slot of the table is taken, the levels'
// progress varies (worlds 0 to 3 finished, world 4 half way).
struct Fixture {
    // Adds 7 pages, 210 buttons and 210 badges, 427 entities in all, below the 512 given to the
    // scene.
    Fixture()
        : scene(512)
    {
        std::string source;
        for (i32 i = 0; i < kWorlds * kLevelsPerWorld; ++i)
            source += "world 1 " + std::to_string(i) + "\n";
        for (i32 w = 0; w < kWorlds; ++w)
            for (i32 n = 0; n < kLevelsPerWorld; ++n)
                source += "level " + std::to_string(w * kLevelsPerWorld + n) + " id " + std::to_string(levelIdOf(w, n))
                    + " chapter " + std::to_string(w) + " name L\n";
        std::vector<u8> image;
        std::string error;
        if (!quern::assetbuild::buildLevelList(source, {}, image, error) || !levels.parse(image.data(), image.size(), &error))
            std::fprintf(stderr, "level list: %s\n", error.c_str());
        save.status = SavegameStatus::Loaded;
        save.refreshLevelTable(levels);
        // The 7 * 32 = 224 levels and these 32 fillers add up to the 256 slots.
        for (u32 extra = 1; extra <= 32; ++extra)
            addSlot(90000 + extra);
        for (i32 w = 0; w < kWorlds; ++w) {
            for (i32 n = 0; n < kLevelsPerWorld; ++n) {
                const bool finished = w < 4 || (w == 4 && n < 16);
                // The slot is used as an index straight away, so the level table must be refreshed
                // before this loop.
                const i32 slot = save.findSlot(levelIdOf(w, n));
                save.record.completions[slot] = finished ? 1 : 0;
                // The periods 3 and 5 mix all four combinations: level 0 has both special values,
                // level 3 only this one, level 5 only the nibble one, level 1 neither.
                save.record.deathScore[slot] = n % 3 == 0 ? 255 : 200;
                save.record.savedNibbles[slot] = n % 5 == 0 ? 0xd2 : 0xd0;
            }
        }
        for (i32 w = 0; w < kWorlds; ++w) {
            const EntityHandle page = scene.add("page", { "Transform", "MenuPage" });
            pages.push_back(page);
            for (i32 n = 0; n < kButtons; ++n) {
                const EntityHandle button = scene.add("button", { "Transform", "MenuButton" }, page);
                scene.get<MenuButton>(button).levelNumber = n;
                scene.get<MenuPage>(page).buttons[n] = button;
                const EntityHandle badge = scene.add("badge", { "Transform", "FrameAnimation", "Renderer" }, button);
                TextureOffset& offset = scene.get<TextureOffset>(badge);
                // The same keys reach refreshButtons through its services, so the badge's states
                // and the refresh agree on them.
                offset.stateKeys[0] = kKeys.neverDied;
                offset.stateKeys[1] = kKeys.collectibles;
                offset.stateValues[1] = 0.5f;
                // Pages reuse the numbers 0 to 29, so seven badges are filed under each number.
                select.fileBadge(n, badge);
            }
        }
        scene.start();
    }
    void addSlot(u32 id)
    {
        // Linear probing from the id's low eight bits, wrapping at the end: 90001 starts at slot
        // 145. With no free slot the id is dropped.
        for (u32 probe = 0; probe < 256; ++probe) {
            u32& slot = save.record.levelIds[(id + probe) & 0xff];
            if (slot == 0) {
                slot = id;
                return;
            }
        }
    }

    LevelList levels;
    Savegame save;
    testing::Scenario scene;
    std::vector<EntityHandle> pages;
    LevelSelect select;
};

Fixture& fixture()
{
    // Shared by both benchmarks and built before their timed loops.
    static Fixture f;
    return f;
}

void BM_LevelSelectRefresh(benchmark::State& state)
{
    Fixture& f = fixture();
    const LevelSelect::ButtonServices services { &f.save, nullptr, nullptr, kKeys };
    for (auto _ : state) {
        // The per-world table is brought up to date before the pages that are refreshed from the
        // same save.
        f.select.refresh(f.levels, f.save);
        for (i32 w = 0; w < kWorlds; ++w)
            f.select.refreshButtons(f.scene.get<MenuPage>(f.pages[w]), w, f.scene.world(), services);
        benchmark::DoNotOptimize(f.select.world(4));
    }
}
BENCHMARK(BM_LevelSelectRefresh)->Unit(benchmark::kMicrosecond);

// The same decisions from a hash map of the progress by level id.
struct Progress {
    bool finished;
    u64 badge;
};

void BM_HashMapRefresh(benchmark::State& state)
{
    Fixture& f = fixture();
    struct Entry {
        i32 selectable, count, highest;
    };
    struct ButtonResult {
        u8 disabled;
        u64 badge;
    };
    std::vector<ButtonResult> results(kWorlds * kButtons);
    for (auto _ : state) {
        // Rebuilt in each iteration, so hashing and allocation are part of the measured time.
        std::unordered_map<u32, Progress> progress;
        for (i32 slot = 0; slot < kLevelSlotCount; ++slot) {
            const u32 id = f.save.record.levelIds[slot];
            if (id != 0)
                progress[id] = { f.save.record.completions[slot] != 0,
                    badgeKeyOfSlot(f.save.record.deathScore[slot], f.save.record.savedNibbles[slot], kKeys) };
        }
        Entry table[kWorlds] {};
        std::vector<const u8*> records[kWorlds];
        for (i32 r = 0; r < f.levels.levelRecordCount(); ++r) {
            const u8* record = f.levels.levelRecord(r);
            // Used directly as an index, so chapters must stay below kWorlds.
            const i32 w = LevelList::recordChapter(record);
            records[w].push_back(record);
            // Positions count from 1 within a world. The highest finished one wins even if earlier
            // levels are unfinished.
            const i32 position = ++table[w].count;
            const auto found = progress.find(static_cast<u32>(LevelList::recordLevelId(record)));
            if (position > table[w].highest && found != progress.end() && found->second.finished)
                table[w].highest = table[w].selectable = position;
        }
        for (i32 w = 0; w < kWorlds; ++w) {
            // One level past the highest finished is open too: world 4 has 16 of 32 finished, so
            // 17 are selectable. A finished world stays at 32.
            if (table[w].selectable != 0 && table[w].highest != table[w].count)
                table[w].selectable = table[w].highest + 1;
            // A world with nothing finished opens its first level only if the world before it is
            // complete. World 5 follows the half-finished world 4 and stays shut. Testing w == 0
            // first also keeps w - 1 in range.
            if (table[w].selectable == 0 && (w == 0 || table[w - 1].count == table[w - 1].highest))
                table[w].selectable = 1;
        }
        for (i32 w = 0; w < kWorlds; ++w) {
            for (i32 n = 0; n < kButtons; ++n) {
                // n counts from 0 and selectable is a count, so 17 opens buttons 0 to 16.
                const bool open = n < table[w].selectable;
                // Needs at least kButtons records in each world; the fixture gives 32.
                const auto found = progress.find(static_cast<u32>(LevelList::recordLevelId(records[w][n])));
                results[w * kButtons + n] = { static_cast<u8>(open ? 0 : 1),
                    open && found != progress.end() ? found->second.badge : 0 };
            }
        }
        benchmark::DoNotOptimize(results.data());
    }
}
BENCHMARK(BM_HashMapRefresh)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // The static fixture is destroyed after main returns, so the allocators are left running for
    // it.
    return quern::bench::runBenchmarks(
        argc, argv,
        [&](std::map<std::string, double>& t) {
            if (t.count("BM_LevelSelectRefresh") && t.count("BM_HashMapRefresh"))
                std::printf("level select refresh / hash map (7 worlds of 32 levels, 256 slots): %.2fx the time\n",
                    t["BM_LevelSelectRefresh"] / t["BM_HashMapRefresh"]);
        },
        quern::bench::BenchmarkProgram { .shutDownAllocators = false });
}
