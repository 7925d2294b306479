/*
 * Compiles a cutscene's text, one command a line with name=value arguments, into a count and a row
 * of fixed-size binary commands. A table holds each command's name and the kind, offset and range
 * of its arguments; the parser looks every word up there and writes the values into a zeroed
 * record. Texture names are collected with their line numbers during the parse and checked against
 * the manifest only after it has succeeded. The first error ends the conversion and leaves the
 * asset's bytes as they were.
 */
#include "CutsceneScriptWriter.h"

#include "SourceText.h"

#include "quern/strings/Hashes.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace quern::assetbuild {
namespace {

// The kind decides how the text is read and how much room the value takes: eight bytes for Entity,
// Key, Texture and Fade, four for the others. The offsets in the table must leave that room: the
// texture of "Bubble" at 12 fills bytes 12 to 19, so x starts at 20.
enum class Kind : u8 {
    Entity,  // an entity name: its interner key, resolved by the game at world start
    Key,     // a text key, clip name or sound name: its interner key
    Texture, // a texture asset name: its asset id
    Float,
    Int,
    Sign, // -1 or 1
    Fade, // seconds: a u32 flag 1, then the f32 time after it
};

struct Argument {
    // Null marks an unused slot, which ends a command's argument list.
    const char* name;
    Kind kind;
    u8 offset;
    bool required;
    // Both limits are inclusive. They are read for numbers only; names leave them at 0.
    f64 low;
    f64 high;
};

// As a limit this means unbounded, and range() leaves such a limit out of its message. Both
// constants are exact as f64, so comparing a parsed number with them loses nothing.
constexpr f64 kAny = std::numeric_limits<f32>::max();
constexpr f64 kIntMax = std::numeric_limits<i32>::max();

constexpr Argument entity(const char* name, u8 offset, bool required = true)
{
    return { name, Kind::Entity, offset, required, 0.0, 0.0 };
}
constexpr Argument key(const char* name, u8 offset) { return { name, Kind::Key, offset, true, 0.0, 0.0 }; }
// Optional wherever it is used, and given as "texture=" in each command that takes one.
constexpr Argument texture(u8 offset) { return { "texture", Kind::Texture, offset, false, 0.0, 0.0 }; }
constexpr Argument real(const char* name, u8 offset, bool required, f64 low, f64 high = kAny)
{
    return { name, Kind::Float, offset, required, low, high };
}
constexpr Argument integer(const char* name, u8 offset, bool required, f64 low, f64 high)
{
    return { name, Kind::Int, offset, required, low, high };
}
// Stored like any other Int, as four bytes holding 0 or 1.
constexpr Argument flag(const char* name, u8 offset, bool required) { return integer(name, offset, required, 0, 1); }

// "Bubble" and "SwitchToCamera" fill all five slots and so have no null name at their end. Loops
// over the arguments must test the index before the name.
constexpr u32 kMaxArguments = 5;

struct Command {
    const char* name;
    Argument arguments[kMaxArguments];
};

// By command id. The offsets are the game's, counted from the command's start
// (the id takes bytes 0 to 3).
const Command kCommands[kCutsceneCommandCount] = {
    { "ACTIVATE_PLAYER_PHYSICS", {} },
    { "ASYNC", {} },
    { "BEAM_PLAYER", { entity("target", 4) } },
    { "Bubble",
        { integer("actor", 4, true, 0, 5), real("hold", 8, true, 0.0), texture(12), real("x", 20, false, -kAny),
            real("y", 24, false, -kAny) } },
    { "BubblePanel",
        { integer("actor", 4, true, 0, 5), texture(8), entity("follow", 16, false), real("open", 24, true, 0.0) } },
    { "CAMERA_SHAKE",
        { real("amplitude", 4, true, -kAny), real("x", 8, true, -kAny), real("y", 12, true, -kAny),
            real("duration", 16, true, 0.0) } },
    { "CAPTURE_LEVEL_STATS", {} },
    { "CLOSE_BUBBLE_PANEL", { real("close", 4, true, 0.0) } },
    { "DEACTIVATE_PLAYER_PHYSICS", {} },
    { "GO_TO_NEXT_LEVEL", {} },
    { "LOAD_NEXT_LEVEL", {} },
    { "MAKE_VISIBLE", { entity("entity", 4), flag("visible", 12, true) } },
    { "PLAY_ANIMATION", { entity("entity", 4), key("clip", 12), real("blend", 20, false, 0.0) } },
    { "PLAY_ATMO", { key("sound", 4) } },
    { "PLAY_MUSIC", { key("sound", 4) } },
    { "PLAY_SOUND", { key("sound", 4) } },
    { "PLAYER_SWITCH_TO_OPPOSITE_RACE", {} },
    { "PLAYER_SWITCH_TO_RACE", { integer("race", 4, true, 0, 2) } },
    { "RUMBLE", { real("strength", 4, true, 0.0, 1.0), real("duration", 8, true, 0.0) } },
    { "SAVE_CURRENT_SLOT", {} },
    { "SET_PLAYER_ACTIVE", { flag("active", 4, true) } },
    { "SET_PLAYER_HAS_SUIT", { flag("suit", 4, true) } },
    { "SET_PLAYER_LOOK_DIRECTION", { { "direction", Kind::Sign, 4, true, -1, 1 } } },
    { "STOP_ATMO", {} },
    { "STOP_MUSIC", {} },
    { "STOP_SOUND", { key("sound", 4) } },
    { "SwitchToCamera",
        { entity("camera", 4), real("blend", 12, false, 0.0), { "fade", Kind::Fade, 16, false, 0.0, kAny },
            flag("nowait", 24, false), integer("hold", 28, false, 0, kIntMax) } },
    { "SWITCH_TO_MAIN_CAMERA", { real("blend", 4, false, 0.0), integer("hold", 8, false, 0, kIntMax) } },
    { "TALK", { key("text", 8) } },
    { "WAIT_FOR_INPUT", {} },
    { "WAIT_FOR_HARMONIZE_BUTTON", {} },
    { "WAIT_FOR_LOADING_COMPLETE", {} },
    { "WaitSeconds", { real("seconds", 4, true, 0.0) } },
    { "WALK_TO", { entity("target", 4) } },
};

// Uses the interner's seed, so the key of a name differs from an asset id, which is hashed with
// seed 0.
u64 nameKey(const std::string& text)
{
    return strings::murmurHash64A(text.data(), text.size(), strings::kInternerSeed);
}

// Copies in the host's byte order. memcpy is needed because eight-byte ids also go to offsets such
// as 4 and 12. The caller keeps offset + size within the command.
void put(std::array<u8, kCutsceneCommandSize>& command, u32 offset, const void* value, u32 size)
{
    std::memcpy(command.data() + offset, value, size);
}

// Reads one line at a time into `script`. `line` must be set before each statement, since fail()
// puts it into the message.
struct ScriptParser {
    explicit ScriptParser(CutsceneScript& out) : script(out) {}

    CutsceneScript& script;
    std::string error;
    u32 line = 0;

    // Returns false so that a caller can record the message and leave in one statement.
    bool fail(const std::string& message)
    {
        error = "line " + std::to_string(line) + ": " + message;
        return false;
    }

    // A command's position in the table is its id in the file, so reordering the table would
    // change what is written. Upper and lower case count: "Bubble" is found, "BUBBLE" is not.
    static const Command* find(const std::string& name, i32& id)
    {
        for (id = 0; id < kCutsceneCommandCount; ++id)
            if (name == kCommands[id].name)
                return &kCommands[id];
        return nullptr;
    }

    // `index` receives the argument's slot, which statement() uses to mark it as given.
    static const Argument* findArgument(const Command& command, const std::string& name, u32& index)
    {
        for (index = 0; index < kMaxArguments && command.arguments[index].name; ++index)
            if (name == command.arguments[index].name)
                return &command.arguments[index];
        return nullptr;
    }

    // Needs at least one word. The command is appended only when the whole line has proved good.
    bool statement(const std::vector<std::string>& words)
    {
        i32 id = 0;
        const Command* command = find(words[0], id);
        if (!command)
            return fail("unknown command \"" + words[0] + "\"");
        // Starts as zeros, so an optional argument left out reads as 0. "SwitchToCamera" with only
        // its camera has a fade flag of 0.
        std::array<u8, kCutsceneCommandSize> bytes {};
        put(bytes, 0, &id, sizeof id);
        bool given[kMaxArguments] = {};
        for (size_t w = 1; w < words.size(); ++w) {
            // Only the first '=' separates, so a value may itself contain one.
            const size_t equals = words[w].find('=');
            if (equals == std::string::npos)
                return fail("\"" + words[w] + "\" is no argument: write name=value");
            const std::string name = words[w].substr(0, equals);
            u32 index = 0;
            const Argument* argument = findArgument(*command, name, index);
            if (!argument)
                return fail(words[0] + " takes no argument \"" + name + "\"");
            // Without this the second value would silently replace the first.
            if (given[index])
                return fail("the argument " + name + " is given twice");
            given[index] = true;
            // value() has set the message already when it fails.
            if (!value(*argument, words[w].substr(equals + 1), bytes))
                return false;
        }
        // Can be checked only after the last word, because arguments may come in any order.
        for (u32 a = 0; a < kMaxArguments && command->arguments[a].name; ++a)
            if (command->arguments[a].required && !given[a])
                return fail(words[0] + " needs its argument " + command->arguments[a].name);
        script.commands.push_back(bytes);
        return true;
    }

    bool value(const Argument& argument, const std::string& text, std::array<u8, kCutsceneCommandSize>& bytes)
    {
        // The argument as it was written, such as "actor=7", to open each message.
        const std::string named = std::string(argument.name) + "=" + text;
        switch (argument.kind) {
        case Kind::Entity:
        case Kind::Key: {
            // A text key may be written as the level source writes it.
            const std::string name = argument.kind == Kind::Key && text.rfind("text:", 0) == 0 ? text.substr(5) : text;
            const u64 id = nameKey(name);
            // "text=text:" is refused too, as nothing is left after the prefix. A key of 0 would
            // look just like an optional argument that was left out.
            if (name.empty() || id == 0)
                return fail(named + " names nothing");
            put(bytes, argument.offset, &id, sizeof id);
            return true;
        }
        case Kind::Texture: {
            if (text.empty())
                return fail(named + " names no texture asset");
            // The same hash and seed loadAssets uses for asset ids, so the id is right without a
            // lookup. Whether such a texture exists is checked later, from the name and line kept
            // below.
            const u64 id = strings::murmurHash64A(text.data(), text.size(), 0);
            put(bytes, argument.offset, &id, sizeof id);
            script.textures.push_back({ text, line });
            return true;
        }
        case Kind::Float:
        case Kind::Fade: {
            f32 number = 0.0f;
            if (!parseFloat(text, number) || number < argument.low || number > argument.high)
                return fail(named + " is not a number" + range(argument));
            // "fade=0.5" at offset 16 writes 1 to bytes 16 to 19 and 0.5 to bytes 20 to 23. The
            // flag tells a fade of 0 seconds from no fade at all.
            if (argument.kind == Kind::Fade) {
                const u32 on = 1;
                put(bytes, argument.offset, &on, sizeof on);
                put(bytes, argument.offset + 4u, &number, sizeof number);
            } else {
                put(bytes, argument.offset, &number, sizeof number);
            }
            return true;
        }
        case Kind::Int:
        case Kind::Sign: {
            char* end = nullptr;
            // strtoll sets errno on overflow but does not clear it otherwise, so an old ERANGE
            // would make a good number fail.
            errno = 0;
            const long long number = std::strtoll(text.c_str(), &end, 10);
            // The end test turns down "3x" and "3.5". Empty text needs its own test, because there
            // the end is a zero byte as well.
            const bool whole = !text.empty() && *end == '\0' && errno != ERANGE;
            // The range test comes before the cast, so a number too large for an i32 is refused
            // and not cut down. For Sign the range of -1 to 1 still lets 0 through, hence the
            // extra test.
            if (!whole || number < argument.low || number > argument.high
                || (argument.kind == Kind::Sign && number == 0))
                return fail(named + " is not " + (argument.kind == Kind::Sign ? "-1 or 1" : "a whole number" + range(argument)));
            const i32 stored = static_cast<i32>(number);
            put(bytes, argument.offset, &stored, sizeof stored);
            return true;
        }
        }
        // Every kind listed above returns from its own case, so only a value outside the enum gets
        // here.
        return fail(named + " has a kind the tool does not know");
    }

    // Words the allowed range for a message: " from 0 to 5" for an actor, " of 0 or more" for a
    // duration, nothing for a number without limits. The lower limit is tested first, since an
    // unlimited argument has an open upper limit too.
    static std::string range(const Argument& argument)
    {
        const auto show = [](f64 v) {
            std::string text = std::to_string(v);
            // std::to_string writes six decimals, so 5 arrives as "5.000000" and is cut to "5."
            // here, then to "5" below. The point stops the cut, which keeps the zero of a number
            // such as 10.
            text.erase(text.find_last_not_of('0') + 1);
            if (text.back() == '.')
                text.pop_back();
            return text;
        };
        if (argument.low == -kAny)
            return "";
        if (argument.high >= kAny)
            return " of " + show(argument.low) + " or more";
        return " from " + show(argument.low) + " to " + show(argument.high);
    }
};

} // namespace

// Gives an empty string, not null, for an id outside the table. The pointer is to static text and
// needs no freeing.
const char* cutsceneCommandName(i32 id)
{
    return id >= 0 && id < kCutsceneCommandCount ? kCommands[id].name : "";
}

// Appends to `script` without clearing it, so it expects an empty one. After a failure it holds
// the commands of the lines before the bad one.
bool parseCutsceneSource(const std::vector<u8>& text, CutsceneScript& script, std::string& error)
{
    ScriptParser parser(script);
    for (const SourceLine& line : splitLines(text)) {
        parser.line = line.number;
        if (!parser.statement(line.words)) {
            error = parser.error;
            return false;
        }
    }
    // Text without any statement gives no line to blame, so this message carries no line number.
    if (script.commands.empty()) {
        error = "the script has no commands";
        return false;
    }
    return true;
}

// The result is four bytes of count plus kCutsceneCommandSize bytes for each command, with no
// padding between them. The count is in the host's byte order, as are the values inside the
// commands.
std::vector<u8> writeCutsceneScript(const CutsceneScript& script)
{
    std::vector<u8> bytes(sizeof(i32));
    const i32 count = static_cast<i32>(script.commands.size());
    std::memcpy(bytes.data(), &count, sizeof count);
    for (const std::array<u8, kCutsceneCommandSize>& command : script.commands)
        bytes.insert(bytes.end(), command.begin(), command.end());
    return bytes;
}

bool convertCutsceneContent(const ManifestAsset& asset,
    const std::map<std::string, const ManifestAsset*>& manifestAssets, std::vector<u8>& bytes, std::string& error)
{
    if (asset.type != "cutscene")
        return true;
    CutsceneScript script;
    const auto failure = [&](const std::string& message) {
        error = "line " + std::to_string(asset.line) + ": " + asset.name + ": " + message;
        return false;
    };
    // `error` is both the message passed in and the string assigned to. That works because the
    // longer text is put together in full before the assignment.
    if (!parseCutsceneSource(bytes, script, error))
        return failure(error);
    for (const CutsceneTextureUse& use : script.textures) {
        const auto found = manifestAssets.find(use.asset);
        const std::string where = "line " + std::to_string(use.line) + ": ";
        // A name the manifest lists under another type is refused just like one it does not list.
        if (found == manifestAssets.end() || found->second->type != "texture")
            return failure(where + use.asset + " is no texture asset of the manifest");
    }
    // The source text is replaced only now, after every check has passed.
    bytes = writeCutsceneScript(script);
    return true;
}

} // namespace quern::assetbuild
