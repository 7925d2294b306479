/*
 * Keeps the clock and counters of a level run and at its end turns them into a frozen result, an
 * animated board and a leaderboard upload. worldStarted resets the run, finds the board entity and
 * asks for the leaderboard, so it has to come before ticks and captures. captureLevelStats copies
 * the counters into m_result and starts a coroutine that moves m_countUp towards it, while update
 * turns m_countUp into text. The upload is a task that may run on a worker and writes the system's
 * m_submitted, so the system waits for it before it resets or goes away.
 */
#include "harmonize/systems/LevelStatisticsSystem.h"

#include "harmonize/platform/PlayerProfile.h"
#include "harmonize/extensions/PlayerView.h"
#include "harmonize/input/InputActions.h"
#include "harmonize/input/InputSwitcher.h"
#include "harmonize/levels/LevelList.h"
#include "harmonize/platform/PlatformServices.h"
#include "harmonize/systems/AppContext.h"
#include "harmonize/systems/CollectibleSystem.h"
#include "harmonize/systems/CoroutineSystem.h"
#include "harmonize/systems/RenderSystem.h"
#include "harmonize/systems/SoundSystem.h"
#include "harmonize/systems/TextRendererSystem.h"
#include "harmonize/tasks/TaskDispatcher.h"
#include "harmonize/utils/AppEventType.h"

#include "quern/LittleEndian.h"
#include "quern/debug/Log.h"
#include "quern/entity/World.h"
#include "quern/memory/DefaultAllocator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>

namespace harmonize {
namespace {

using quern::entity::World;

// The resume points of the count-up.
constexpr i32 kCountUpStart = 0;
constexpr i32 kCountUpBegin = 1;
constexpr i32 kCountUpTime = 2;
constexpr i32 kCountUpDeaths = 3;
constexpr i32 kCountUpCollected = 4;

constexpr f32 kCountUpDelay = 2.2f; // seconds before the board starts counting
constexpr f32 kTimeCountSeconds = 0.3f; // the time runs up to its value in this long
constexpr f32 kTickInterval = 0.1f; // seconds between two death or collectible ticks

constexpr u64 kStartSound = kTallySoundIds[0];
constexpr u64 kDeathTickSound = kTallySoundIds[1];
constexpr u64 kCollectibleTickSound = kTallySoundIds[2];

void playTally(AppContext& context, u64 sound)
{
    if (context.sound)
        context.sound->playSound(sound);
}

// The time shown x seconds into its count: it grows linearly to the final
// time. A run longer than the board's number holds shows the largest one.
i32 timeShownAt(f32 x, u32 timeMs)
{
    // The product is taken in f64 and compared before the cast, because casting a value beyond the
    // i32 range is undefined. Halfway through, x = 0.15 of a 75,432 ms run shows about 37,716.
    const f64 shown = static_cast<f64>(x * (1.0f / kTimeCountSeconds)) * static_cast<f64>(timeMs);
    return shown < static_cast<f64>(std::numeric_limits<i32>::max()) ? static_cast<i32>(shown)
                                                                      : std::numeric_limits<i32>::max();
}

// The session counts once per process, whichever level world starts first.
std::atomic<bool> g_sessionCounted { false };

// Find-leaderboard arguments the storefront expects of a time board.
constexpr i32 kLeaderboardSortMethod = 2;
constexpr i32 kLeaderboardDisplayType = 0;

// Clamping keeps a large count at the top of the byte instead of letting it wrap: 300 is stored as
// 255, where a bare cast would give 44.
u8 cappedByte(i32 value) { return static_cast<u8>(std::clamp(value, 0, 255)); }

// The parent of the board's rank text: it frames the rank and shows with it.
quern::entity::EntityHandle rankPanel(const LevelStatisticsDisplay& board, World& world)
{
    const Transform* rank = componentOf<Transform>(world, board.rankText);
    return rank ? rank->parent : quern::entity::EntityHandle {};
}

// A state machine: locals do not survive between calls, so the position is kept in resumePoint and
// the shown values in the StatisticsCountUp behind userData. Returning true asks to be called
// again, after coroutine.wait where one was set. The phases run in order: delay, time, deaths,
// collectibles. The limits come from the frozen result, so changes to the live counters do not
// alter the number of ticks.
bool runCountUp(void* userData, Coroutine& coroutine, World& world, AppContext& context)
{
    StatisticsCountUp& count = *static_cast<StatisticsCountUp*>(userData);
    const CapturedLevelResult& result = *count.result;
    switch (coroutine.resumePoint) {
    case kCountUpStart:
        coroutine.resumePoint = kCountUpBegin;
        coroutine.wait = kCountUpDelay;
        return true;
    case kCountUpBegin:
        // Replaces the start time set at capture, which lies before the delay. Measured from
        // there, x would already exceed 0.3 s and the time would jump straight to its final value.
        count.startTime = world.currentTime;
        playTally(context, kStartSound);
        count.shownTime = 0;
        coroutine.resumePoint = kCountUpTime;
        return true;
    case kCountUpTime: {
        // The subtraction is done on whole microseconds before narrowing to f32, which could not
        // hold a large world time exactly enough for a 0.3 s count.
        const f32 x = static_cast<f32>(static_cast<f64>(world.currentTime - count.startTime) / 1'000'000.0);
        if (x < kTimeCountSeconds) {
            count.shownTime = timeShownAt(x, result.timeMs);
            return true;
        }
        // The last step below 0.3 s usually falls short of the end, so the exact time is set here,
        // capped to what the i32 holds.
        count.shownTime = static_cast<i32>(std::min<u32>(result.timeMs, std::numeric_limits<i32>::max()));
        coroutine.resumePoint = kCountUpDeaths;
        [[fallthrough]];
    }
    // One death per call, tested before counting. A run without deaths therefore makes no tick and
    // falls through to the collectibles in the same call; 2 deaths take two ticks 0.1 s apart.
    case kCountUpDeaths:
        if (count.shownDeaths < result.deaths) {
            ++count.shownDeaths;
            playTally(context, kDeathTickSound);
            coroutine.wait = kTickInterval;
            return true;
        }
        coroutine.resumePoint = kCountUpCollected;
        [[fallthrough]];
    case kCountUpCollected:
        if (count.shownCollected < result.collected) {
            ++count.shownCollected;
            if (context.collectible)
                context.collectible->consumeCollectible();
            playTally(context, kCollectibleTickSound);
            coroutine.wait = kTickInterval;
            return true;
        }
        return endCoroutine(coroutine);
    default:
        return endCoroutine(coroutine);
    }
}

} // namespace

// Bytes not assigned here stay zero, which the memset guarantees for a block fresh from an
// allocator. Three deaths with 10 of 12 collected begin 16, 0, 2, 3, 0, 10, 12, 0, followed by the
// level value in bytes 8 to 11, lowest byte first. The time is not in the block, as it travels as
// the score itself, and pickedUp is not written.
void writeLeaderboardScoreDetails(u8 (&details)[kLeaderboardScoreDetailsSize], const SubmittedRun& run)
{
    std::memset(details, 0, sizeof details);
    details[0] = kLeaderboardScoreDetailsSize;
    details[2] = 2;
    details[3] = cappedByte(run.deaths);
    details[5] = cappedByte(run.collected);
    details[6] = cappedByte(run.collectiblesInLevel);
    quern::writeLittleEndian(details + 8, static_cast<u32>(run.levelValue), 4);
}

// The task keeps bare pointers to the platform, the allocator and the caller's flag, so all three
// must outlive its run. The run data is copied and may go away at once.
LeaderboardSubmitTask::LeaderboardSubmitTask(PlatformServices& platform, u64 leaderboard, const SubmittedRun& run,
    std::atomic<bool>* submitted, quern::memory::Allocator* allocator)
    : Task(1)
    , RefCounted(1)
    , m_platform(&platform)
    , m_allocator(allocator ? allocator : quern::memory::getDefaultAllocator())
    , m_submitted(submitted)
    , m_leaderboard(leaderboard)
    , m_run(run)
{
}

void LeaderboardSubmitTask::run(quern::threads::TaskRange)
{
    auto* details = static_cast<u8(*)[kLeaderboardScoreDetailsSize]>(
        m_allocator->allocate(kLeaderboardScoreDetailsSize, alignof(u32)));
    writeLeaderboardScoreDetails(*details, m_run);
    // The details block is freed right after this call, so the upload may use the pointer only
    // until it returns.
    m_platform->uploadScore(m_leaderboard,
        LeaderboardScore { details, kLeaderboardScoreDetailsSize, static_cast<i32>(m_run.timeMs) });
    m_submitted->store(true, std::memory_order_release);
    // The details go back while the task still exists: releasing may be the
    // last thing this object does.
    quern::memory::Allocator* allocator = m_allocator;
    allocator->free(details);
    release(static_cast<RefCounted*>(this));
}

LevelStatisticsSystem::LevelStatisticsSystem(AppContext& context)
    : m_context(&context)
{
}

// An upload still running would write to m_submitted inside this object, so it has to finish
// first.
LevelStatisticsSystem::~LevelStatisticsSystem() { releaseSubmission(true); }

void LevelStatisticsSystem::forgetSessionCounted() { g_sessionCounted.store(false); }

void LevelStatisticsSystem::worldStarted(World& world, quern::memory::Allocator*)
{
    countSession();
    // Waiting must come before m_submitted is cleared below. A late upload of the previous level
    // would otherwise set the flag again, which stops the new level's clock and blocks its
    // submission.
    releaseSubmission(true);
    m_deaths = 0;
    m_quickSaveCount = 0;
    m_lastTime = 0;
    m_playTime = 0;
    m_display = EntityHandle {};
    m_rank = 0;
    m_levelValue = 0;
    m_submitted.store(false, std::memory_order_release);
    m_captured = false;
    m_result = {};
    m_countUp = {};
    // Slots of generation 0 are skipped. If a world holds several boards, each is prepared, but
    // m_display keeps the last one found and only that one gets texts.
    for (u64 i = 0; i < world.getSlotCount(); ++i) {
        if (world.getGeneration(i) == 0 || !world.getEnabledMask(i).test(LevelStatisticsDisplay::kType))
            continue;
        m_display = EntityHandle::make(static_cast<quern::u16>(i), world.getGeneration(i));
        if (!m_context->render)
            continue;
        // The board is drawn over the post effects; its rank waits hidden
        // until the leaderboard answers.
        m_context->render->setVisibleRecursive(i, 1, world);
        const LevelStatisticsDisplay& board = *componentOf<LevelStatisticsDisplay>(world, m_display);
        m_context->render->setRenderEnabledRecursive(rankPanel(board, world), world, false);
    }
    findLeaderboard();
}

void LevelStatisticsSystem::countSession()
{
    // The exchange reads and sets the flag in one step, so just the first caller gets past it.
    if (g_sessionCounted.exchange(true))
        return;
    u32& sessions = *PlayerProfile::statCounter(kStatSessions);
    PlatformServices* platform = m_context->services.platformServices;
    // The platform gets the new total only once its stats have been received; the profile's own
    // counter goes up either way.
    if (platform && PlayerProfile::statsReceived)
        platform->storeStatistic(kStatNames[kStatSessions], sessions + 1);
    sessions += 1;
}

void LevelStatisticsSystem::findLeaderboard()
{
    // The board found for the level played before is not this level's.
    m_leaderboard = 0;
    // The tag is stored after the search was issued, so the answer has to arrive after this call
    // returns to be recognised. A result of 0 means that no answer is awaited.
    m_awaitedBoard
        = findLevelLeaderboard(m_context->services.platformServices, m_context->services.levelList, m_context->levelIndex);
}

void LevelStatisticsSystem::setLeaderboard(u64 handle, u32 nameTag)
{
    // Tag 0 is refused separately because it would match an m_awaitedBoard that waits for nothing.
    // Clearing the awaited tag below makes a repeated answer a no-op.
    if (nameTag == 0 || nameTag != m_awaitedBoard)
        return;
    m_leaderboard = handle;
    m_awaitedBoard = 0;
}

void LevelStatisticsSystem::fixedTick(quern::entity::UpdateContext*, World& world)
{
    const u64 now = world.currentTime;
    // The first tick only sets the reference point and adds nothing, so a world time that does not
    // start at zero is not counted as play.
    if (m_lastTime == 0)
        m_lastTime = now;
    const u64 delta = now - m_lastTime;
    // Moves on even when the time is not counted. If a menu is open from 5 s to 8 s, the next game
    // tick adds just its own step and not the three seconds.
    m_lastTime = now;
    // Only the game itself counts: a world without an input switcher has no
    // menus to pause it.
    const InputSwitcher* switcher = m_context->services.inputSwitcher;
    const bool playing = !switcher || switcher->topState() == kInputStateGame;
    if (playing && !m_submitted.load(std::memory_order_acquire))
        m_playTime += delta;
}

void LevelStatisticsSystem::update(quern::entity::UpdateContext*, World& world)
{
    // Stands before the early return so that a finished upload is let go whether or not a board is
    // shown.
    releaseSubmission(false);
    TextRendererSystem* texts = m_context->textRenderer;
    const LevelStatisticsDisplay* board = componentOf<LevelStatisticsDisplay>(world, m_display);
    if (!m_captured || !texts || !board)
        return;
    std::snprintf(m_deathsText, sizeof m_deathsText, "%d", m_countUp.shownDeaths);
    std::snprintf(m_collectedText, sizeof m_collectedText, "%d / %d", m_countUp.shownCollected,
        m_result.collectiblesInLevel);
    formatLevelTime(m_timeText, sizeof m_timeText, static_cast<u32>(m_countUp.shownTime));
    texts->setText(board->deathsText, m_deathsText, world);
    texts->setText(board->collectiblesText, m_collectedText, world);
    texts->setText(board->timeText, m_timeText, world);
}

void LevelStatisticsSystem::showLeaderboardRank(i32 rank, World& world)
{
    m_rank = rank;
    const LevelStatisticsDisplay* board = componentOf<LevelStatisticsDisplay>(world, m_display);
    // With rank 0 the panel stays hidden as worldStarted left it; m_rank is stored even when there
    // is no board.
    if (rank == 0 || !board)
        return;
    std::snprintf(m_rankText, sizeof m_rankText, "#%d", rank);
    if (m_context->textRenderer)
        m_context->textRenderer->setText(board->rankText, m_rankText, world);
    if (m_context->render)
        m_context->render->setRenderEnabledRecursive(rankPanel(*board, world), world, true);
}

void LevelStatisticsSystem::describe(quern::entity::SystemInfo* info) { info->name = "LevelStatisticsSystem"; }

void LevelStatisticsSystem::countDeath()
{
    // Every death counts, whichever save brings the player back, and the
    // clock runs on through it: the board's time is the time the player
    // spent, the lost stretch included.
    ++m_deaths;
    QUERN_LOG(3) << "Deaths: " << m_deaths << std::endl;
}

void LevelStatisticsSystem::saveQuickSave()
{
    ++m_quickSaveCount;
}

// Freezing and submitting are guarded separately, so this may be called repeatedly. If the
// leaderboard handle has not arrived at the first call, the result is frozen then and a later call
// submits once the handle is there.
void LevelStatisticsSystem::captureLevelStats(World& world)
{
    if (!isSomeEntity(m_display))
        return;
    if (!m_captured)
        freezeResult(world);
    if (m_leaderboard != 0 && !m_submitted.load(std::memory_order_acquire))
        submit();
}

void LevelStatisticsSystem::freezeResult(World& world)
{
    m_captured = true;
    const CollectibleSystem* collectibles = m_context->collectible;
    m_result.deaths = m_deaths;
    m_result.pickedUp = collectibles ? static_cast<i32>(collectibles->collectedListCount()) : 0;
    m_result.collected = collectibles ? collectibles->collectedCount() : 0;
    m_result.collectiblesInLevel = collectibles ? static_cast<i32>(collectibles->collectiblesInWorld()) : 0;
    // Microseconds to milliseconds, with the rest cut off: 75,432,900 becomes 75,432.
    m_result.timeMs = static_cast<u32>(m_playTime / 1000);
    m_countUp = {};
    m_countUp.startTime = world.currentTime;
    // Has to be set before the coroutine starts, since runCountUp dereferences it on its first
    // call. Both structs are members, so the pointers hold as long as the system does.
    m_countUp.result = &m_result;
    if (m_context->coroutine)
        m_context->coroutine->start(&runCountUp, &m_countUp);
}

void LevelStatisticsSystem::submit()
{
    // Set before the task exists, so the clock stops and a repeated capture cannot submit again
    // while the upload is still waiting or running.
    m_submitted.store(true, std::memory_order_release);
    const CollectibleSystem* collectibles = m_context->collectible;
    const SubmittedRun run {
        m_deaths,
        collectibles ? static_cast<i32>(collectibles->collectedListCount()) : 0,
        collectibles ? collectibles->collectedCount() : 0,
        collectibles ? static_cast<i32>(collectibles->collectiblesInWorld()) : 0,
        static_cast<u32>(m_playTime / 1000),
        m_levelValue,
    };
    PlatformServices* platform = m_context->services.platformServices;
    if (platform) {
        auto* task = new LeaderboardSubmitTask(*platform, m_leaderboard, run, &m_submitted);
        // Ours until the dispatcher is done with it; the task drops its own.
        m_submission = quern::Ref(static_cast<quern::RefCounted*>(task));
        if (TaskDispatcher* dispatcher = m_context->services.taskDispatcher)
            dispatcher->run(*task);
        else
            quern::threads::Task::runInline(*task);
        // An upload that is already complete, such as one run inline, is let go here; otherwise a
        // later update does it.
        releaseSubmission(false);
    }
    PlayerProfile::addToStat(platform, kStatPlaytime, run.timeMs);
}

// The reference is dropped only when the task is complete, because the dispatcher may still use it
// before that. Without wait this does not block, which lets update call it every time.
void LevelStatisticsSystem::releaseSubmission(bool wait)
{
    if (!m_submission)
        return;
    auto* task = m_submission.getCounted<LeaderboardSubmitTask>();
    if (wait && !task->isComplete()) {
        if (TaskDispatcher* dispatcher = m_context->services.taskDispatcher; dispatcher && dispatcher->threaded())
            dispatcher->wait(*task);
    }
    if (task->isComplete())
        m_submission.reset();
}

// The returned tag is made from the same name that is searched for, which is what lets
// setLeaderboard match the answer to the request.
u32 findLevelLeaderboard(PlatformServices* platform, const LevelList* levels, i32 levelIndex)
{
    if (!levels || !platform || !levels->loaded())
        return 0;
    const u8* record = levels->findRecordOfIndex(levelIndex);
    if (!record || LevelList::recordLeaderboardName(record)[0] == '\0')
        return 0;
    const char* name = LevelList::recordLeaderboardName(record);
    platform->findLeaderboard(name, kLeaderboardSortMethod, kLeaderboardDisplayType);
    return leaderboardNameTag(name);
}

// Each part is floored after the larger ones are taken off: 75,432 ms is 75.432 s, giving 1
// minute, 15 seconds and 43 hundredths. Flooring makes 59,999 ms read 0:59.99 and not a full
// minute. There are no hours, so from 100 minutes on the text grows wider.
void formatLevelTime(char* buffer, u64 size, u32 milliseconds)
{
    const f32 s = static_cast<f32>(milliseconds) * 0.001f;
    const f32 minutes = std::floor(s * 0.016666668f);
    const f32 seconds = std::floor(s - minutes * 60.0f);
    const f32 hundredths = std::floor((s - minutes * 60.0f - seconds) * 100.0f);
    std::snprintf(buffer, size, "%2d:%02d.%02d", static_cast<int>(minutes), static_cast<int>(seconds),
        static_cast<int>(hundredths));
}

} // namespace harmonize
