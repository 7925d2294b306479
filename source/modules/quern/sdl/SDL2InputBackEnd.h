#pragma once
// Keyboard, mouse, joysticks and game controllers through the windowing
// library: SDL's event stream becomes input events and device changes in the
// input manager's ring, and the window's quit, resize and focus events reach
// the display that made this back end.
//
// Device numbers: 0 the keyboard, 1 the mouse, 2 + slot for each of the eight
// joystick slots. A joystick keeps its slot (and so its device number) from
// the moment it is added until it is removed, whatever SDL does to its own
// device indices in between.

#include "quern/Types.h"
#include "quern/input/GameControllerMapping.h"
#include "quern/input/InputBackEnd.h"

#include <SDL2/SDL.h>

#include <vector>

namespace quern::graphics {
class Display;
}

namespace quern::sdl {

class SDL2InputBackEnd final : public input::InputBackEnd {
public:
    static constexpr u32 kSlotCount = 8;
    static constexpr u8 kFirstJoystickDevice = 2;
    static constexpr u8 kNoDevice = 255;
    static constexpr u32 kScancodeCount = 512;
    static constexpr u64 kNameSize = 128;

    struct JoystickSlot {
        SDL_Joystick* joystick = nullptr; // null: the slot is free
        SDL_GameController* controller = nullptr;
        SDL_Haptic* haptic = nullptr;
        input::GameControllerMapping mapping;
        SDL_JoystickID instanceId = -1;
        u8 device = 0;
        u8 hatButtonBase = 0;
        bool rumbleSupported = false;
        // Taken when the joystick opened: SDL's index for it is only right then.
        char name[kNameSize] = {};
        u8 guid[16] = {};
    };

    // `windowEvents` receives quit, resize and focus; may be null.
    explicit SDL2InputBackEnd(graphics::Display* windowEvents);
    ~SDL2InputBackEnd() override;

    void open(input::InputBackEndStatus& status) override;
    void close() override;
    void warpMouse(i32 x, i32 y) override;
    void showCursor(bool visible) override;
    bool setRelativeMouseMode(bool relative) override;
    void pollEvents(containers::EventQueue& ring) override;
    // 2 + the slots ever used, so every device number an event carried has a record.
    i32 getDeviceCount() override;
    void getDeviceInfo(u8 device, input::InputDeviceInfo& info) override;
    void rumble(u8 device, u16 strength, u32 milliseconds) override;
    const char* getStatusText() override { return ""; }
    input::InputOrigin getInputOrigin(u8 device, u16 type, i32 code) override;

    // One of SDL's events, as a poll takes it: its input (with its time), its
    // device change and its window event. A key or button takes the time the
    // window system gave it, from the window-system event SDL passes on just
    // before it, else the time SDL read it.
    void receive(const SDL_Event& event, containers::EventQueue& ring);
    // A poll begins at `time` (microseconds on SDL's clock).
    void markPoll(u64 time) { m_pollTime = time; }
    u64 pollTime() const override { return m_pollTime; }
    // SDL's event as an input event; false when it carries none (a held
    // key's repeats among them).
    bool translate(const SDL_Event& event, input::InputEvent& out) const;
    // Puts a translated event into the ring with its time (microseconds on
    // SDL's clock; 0: none), so that the manager can keep the spacing of
    // events that were read together.
    static void pushTranslated(containers::EventQueue& ring, const input::InputEvent& event, u64 time);

    const JoystickSlot& slot(u32 index) const { return m_slots[index]; }
    u64 slotCount() const { return m_slotCount; }
    bool relativeMouseMode() const { return m_relativeMouseMode; }

    // The engine key code of an SDL scancode; 0 for keys without one.
    static i32 keyCodeForScancode(i32 scancode);

private:
    // Opens SDL's joystick `index` into the first free slot; its device
    // number, or kNoDevice when it is open already or no slot is free.
    u8 openJoystick(i32 index);
    void closeSlot(JoystickSlot& slot);
    // The device change an event makes; kNoDevice for none.
    void handleDeviceChange(const SDL_Event& event, containers::EventQueue& ring);
    void passWindowEvent(const SDL_Event& event);
    // Closes the window-event display when its server connection broke or
    // the process was asked to end.
    void quitOnLostDisplayOrSignal();
    // The window system's time (milliseconds on the server's clock) of an
    // SDL_SYSWMEVENT, and whether it is a key's or button's; false when the
    // message carries no time.
    static bool windowSystemTimeOf(const SDL_Event& event, i64& serverTime, bool& pressOrRelease);
    // Lowers the guess at the server clock's offset from SDL's when this
    // event was read sooner after it happened than any before.
    void noteServerTime(i64 serverTime);
    // The next key or button event takes this server time, on SDL's clock.
    void setNextWindowSystemTime(i64 serverTime);
    JoystickSlot* findSlot(SDL_JoystickID instanceId);
    const JoystickSlot* findSlot(SDL_JoystickID instanceId) const;
    // A key-down of a key that is down already: SDL's mark of the window
    // system's autorepeat, or a second press with no release between.
    bool isRepeat(const SDL_Event& event) const;
    // Follows a key's state through the events as they are read.
    void noteKey(const SDL_Event& event);

    JoystickSlot m_slots[kSlotCount];
    u64 m_slotCount = 0;
    graphics::Display* m_windowEvents;
    bool m_relativeMouseMode = false;
    // Which keys the events read so far left down. Every press after a
    // release is a new press, however many come between two polls: a state
    // sampled once a poll would take a release and press between two slow
    // frames for a held key's repeat and drop the press.
    u8 m_keysDown[kScancodeCount] = {};
    u64 m_pollTime = 0;
    // The window system's time of the next key or button event (0: none),
    // and its clock's offset from SDL's in milliseconds.
    u64 m_windowSystemTime = 0;
    i64 m_serverOffset = 0;
    bool m_serverOffsetKnown = false;
    // One poll's events, read whole before any is stamped (kept for its capacity).
    struct PolledEvent {
        SDL_Event event;
        i64 serverTime = 0;
        bool hasServerTime = false;
        bool pressOrRelease = false;
    };
    std::vector<PolledEvent> m_batch;
    // Events taken from SDL's queue per call.
    static constexpr u32 kPeepBatch = 64;
};

} // namespace quern::sdl
