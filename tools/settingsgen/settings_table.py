"""The game's settings: every section and key, in the order of the records, the
help text, the written file and the visitor (strings, then numbers, then
booleans). Run generate.py after changing it; its output is checked in."""

# (key, type, default, option name or None, help description or None)
S, I, F, B = "string", "int", "float", "bool"

INT_MIN, INT_MAX = -2147483648, 2147483647

# The values each number's use can hold, both ends included. A value from the
# file or the command line outside its range (for floats also NaN and the
# infinities) is refused: the key keeps its default. A number not listed here
# takes any 32-bit integer, or any finite float.
RANGES = {
    # Megabytes of address space reserved for the guard-page heap.
    ("Development", "debugHeapSize"): (0, 65536),
    # One block of twice this many megabytes holds the two level heaps.
    ("Development", "levelHeapSize"): (1, 4096),
    # Seconds; turned into whole microseconds for the world clock.
    ("Development", "maxDeltaTime"): (0.0001, 3600),
    # The collectible counter grows from here by one per pickup.
    ("Development", "moneyStart"): (0, 1000000000),
    # Entity slots added to every level; each holds a row of every component.
    ("Development", "reservedEntities"): (0, 65536),
    # Below zero time runs backwards and the soak test never leaves a level.
    ("Development", "timeScale"): (0.01, 100),
    # Seconds per fixed world step.
    ("Development", "timestep"): (0.0001, 1),
    ("Threading", "reservedCores"): (0, 1024),
    ("Threading", "workers"): (0, 256),
    # -2 and -1 cap texture sizes, 0 leaves them.
    ("Renderer", "quality"): (-2, 0),
    ("Renderer", "aspectDenominator"): (1, 1000),
    ("Renderer", "aspectNumerator"): (1, 1000),
    # Pixels of a render target side; products of two sides stay in 32 bits.
    ("Renderer", "frameHeight"): (0, 16384),
    ("Renderer", "frameWidth"): (0, 16384),
    ("Renderer", "maxFrameRate"): (0, 10000),
    ("Renderer", "maxMipmapSize"): (0, 16384),
    ("Renderer", "maxParticleSize"): (0, 1000000),
    # Percent.
    ("Audio", "effectsVolume"): (0, 100),
    ("Audio", "globalVolume"): (0, 100),
    ("Audio", "musicVolume"): (0, 100),
    ("Audio", "volumePower"): (0.01, 10),
    ("Physics", "fixedTimeStep"): (0.0001, 1),
    ("Physics", "maxSubSteps"): (0, 1000),
    # Pixels of a display mode or a window side.
    ("Graphics", "width"): (0, 16384),
    ("Graphics", "height"): (0, 16384),
    ("Graphics", "windowWidth"): (0, 16384),
    ("Graphics", "windowHeight"): (0, 16384),
    ("Graphics", "windowX"): (-65536, 65536),
    ("Graphics", "windowY"): (-65536, 65536),
    # Percent; the options menu offers 0 to 200.
    ("Graphics", "brightness"): (0, 200),
    ("Graphics", "depthBits"): (0, 32),
    ("Graphics", "displayFrequency"): (0, 1000),
    ("Graphics", "multisamples"): (0, 64),
    ("Graphics", "stencilBits"): (0, 8),
    ("Test", "testLevels"): (0, INT_MAX),
    ("Test", "testSecondsPerLevel"): (0.01, 86400),
}

# What a text's use can take. "file": a plain file name inside the user
# folder (no separator, no "..", no drive or root), as every file the game
# reads, renames aside or writes there must be; "folder": a relative folder
# with no ".." and no drive or root, which stays below the game's folder or
# the user folder. A text longer than its limit (in bytes) is refused too. A
# text refused for either reason leaves the key at its default. Texts not
# listed take any value of any length.
TEXTS = {
    # A name with ".damaged.<n>" after it must still fit the 255 bytes of a file name.
    ("Development", "quickSaveFile"): ("file", 200),
    # A level's name is the name of its world asset, at most 255 bytes.
    ("Development", "startLevel"): ("any", 255),
    # The folder with the longest file name after it must stay a path the
    # system takes (4,096 bytes), whatever the current folder it is below.
    ("Development", "userFilePath"): ("any", 3072),
    # Joined with a level's name into a path of at most 255 bytes.
    ("Replay", "directory"): ("folder", 128),
    ("Replay", "file"): ("file", 200),
    # The profiler's report is written into the user folder like every other file.
    ("Profiler", "outputFile"): ("file", 200),
}

SECTIONS = [
    ("Development", [
        ("quickSaveFile", S, "quick.save", None, None),
        ("startLevel", S, "", None, None),
        ("userFilePath", S, ".", None, None),
        ("debugHeapSize", I, 16384, None, "debug heap size in MB"),
        ("levelHeapSize", I, 128, None, "level heap size in MB"),
        ("maxDeltaTime", F, 1, None, None),
        ("moneyStart", I, 0, None, None),
        ("reservedEntities", I, 512, None, "max dynamic entities to be spawned per level"),
        ("timeScale", F, 1, None, None),
        ("timestep", F, 0.01, None, None),
        ("debugHeap", B, False, None, None),
        ("enabled", B, False, "development-enabled", None),
        ("floatExceptions", B, False, None, None),
        ("forceAllTicks", B, False, None, "always call tick, even for large delta times"),
        ("gizmos", B, False, None, None),
        ("godMode", B, False, None, None),
        ("headless", B, False, None, None),
        ("ignoreSavegame", B, False, None, None),
        ("log", B, False, None, None),
        ("persistentQuickSave", B, False, None, None),
        ("quitOnEsc", B, False, None, None),
        ("resetProgress", B, False, None, None),
        ("retail", B, True, None, None),
        ("sanity", B, False, None, None),
        ("showDebugGUI", B, False, None, None),
        ("showInfo", B, False, None, None),
        ("simulateAllMenuButtonsActive", B, False, None, None),
        ("simulateAssert", B, False, None, None),
        ("simulateBufferOverflow", B, False, None, None),
        ("simulateCrash", B, False, None, "to test crash dump reporting"),
        ("simulateError", B, False, None, None),
        ("simulateInvalidParameter", B, False, None, None),
        ("unlockLevels", B, False, None, None),
        ("valgrind", B, False, None, None),
    ]),
    ("Gog", [
        ("enabled", B, True, "gog-enabled", None),
        ("useCloud", B, True, "gog-useCloud", None),
        ("useUserData", B, False, None, None),
    ]),
    ("Threading", [
        ("reservedCores", I, 0, None, None),
        ("workers", I, 0, None, None),
        ("enabled", B, True, "threading-enabled", None),
    ]),
    ("Renderer", [
        ("quality", I, 0, None, None),
        ("aspectDenominator", I, 9, None, None),
        ("aspectNumerator", I, 16, None, None),
        ("frameHeight", I, 0, None, None),
        ("frameWidth", I, 0, None, None),
        ("maxFrameRate", I, 300, None, None),
        ("maxMipmapSize", I, 0, None, None),
        ("maxParticleSize", F, 50, None, None),
        ("antiAliasEnabled", B, True, None, None),
        ("enabled", B, True, "renderer-enabled", None),
        ("lightingEnabled", B, True, None, None),
        ("renderBloom", B, True, None, None),
        ("renderBoundingSpheres", B, False, None, None),
        ("renderOverlay", B, True, None, None),
        ("renderParticles", B, True, None, None),
        ("renderPhysics", B, False, None, None),
        ("renderProfile", B, False, None, None),
        ("renderShadows", B, False, None, None),
        ("renderVignette", B, True, None, None),
    ]),
    ("Steam", [
        ("enabled", B, True, "steam-enabled", None),
        ("useCloud", B, True, "steam-useCloud", None),
    ]),
    ("Audio", [
        ("backEnd", S, "OpenAL", "audio-backEnd", "The audio output driver to use"),
        ("effectsVolume", F, 100, None, None),
        ("globalVolume", F, 100, None, None),
        ("musicVolume", F, 100, None, None),
        ("volumePower", F, 1.6, None, None),
        ("enabled", B, True, "audio-enabled", None),
    ]),
    ("Physics", [
        ("fixedTimeStep", F, 0.01, None, None),
        ("maxSubSteps", I, 9, None, None),
        ("enabled", B, True, "physics-enabled", None),
    ]),
    ("Replay", [
        ("directory", S, "", None, None),
        ("file", S, "", None, None),
        ("verifyEntity", S, "", None, None),
        ("enabled", B, True, "replay-enabled", None),
        ("persistent", B, False, None, None),
        ("runTests", B, False, None, None),
        ("verify", B, False, None, None),
    ]),
    ("Gizmo", [
        ("animationSystem", B, False, None, None),
        ("particleBounds", B, False, None, None),
    ]),
    ("Cutscenes", [
        ("enabled", B, True, "cutscenes-enabled", None),
        ("skipAutostart", B, False, None, None),
        ("skipping", B, True, None, None),
    ]),
    ("Profiler", [
        ("outputFile", S, "profile.txt", None, None),
        ("enabled", B, False, "profiler-enabled", None),
    ]),
    ("Menu", [
        ("showPCOptions", B, True, None, None),
        ("showProfile", B, True, None, None),
        ("switchProfile", B, False, None, None),
    ]),
    ("Graphics", [
        ("backEnd", S, "opengl", "graphics-backEnd", None),
        ("openGLVersion", S, "", None, None),
        ("width", I, 0, None, None),
        ("height", I, 0, None, None),
        ("windowWidth", I, 0, None, None),
        ("windowHeight", I, 0, None, None),
        ("windowX", I, 0, None, None),
        ("windowY", I, 0, None, None),
        ("brightness", F, 100, None, None),
        ("depthBits", I, 0, None, None),
        ("displayFrequency", I, 0, None, None),
        ("multisamples", I, 1, None, None),
        ("stencilBits", I, 0, None, None),
        ("debug", B, False, None, None),
        ("driverSideMipmaps", B, True, None, None),
        ("fullscreen", B, True, None, None),
        ("highDPI", B, False, None, None),
        ("profile", B, False, None, None),
        ("validate", B, False, None, None),
        ("vbo", B, True, None, None),
        ("vsync", B, True, None, None),
        ("windowMaximized", B, False, None, None),
    ]),
    ("Test", [
        ("testLevels", I, 0, None, None),
        ("testSecondsPerLevel", F, 20, None, None),
        ("testStart", I, 0, None, None),
        ("test", B, False, None, "soak test mode"),
        ("testRandomLevels", B, False, None, None),
    ]),
    ("Game", [
        ("language", S, "", None, None),
        ("checkRequirements", B, True, None, None),
        ("savePointsEnabled", B, True, None, None),
        ("subtitles", B, True, None, None),
    ]),
    ("Animation", [
        ("animationEnabled", B, True, None, None),
        ("gpuSkinning", B, True, None, None),
        ("interpolateBetweenTicks", B, False, None, None),
        ("skinningEnabled", B, True, None, None),
    ]),
    ("Input", [
        ("down", S, "", None, None),
        ("jump", S, "", None, None),
        ("left", S, "", None, None),
        ("right", S, "", None, None),
        ("suit", S, "", None, None),
        ("up", S, "", None, None),
        ("controllerDown", I, 11, None, None),
        ("controllerJump", I, 0, None, None),
        ("controllerLeft", I, 12, None, None),
        ("controllerRight", I, 13, None, None),
        ("controllerSuit", I, 2, None, None),
        ("controllerUp", I, 10, None, None),
        ("keyboardDown", I, 115, None, None),
        ("keyboardJump", I, 32, None, None),
        ("keyboardLeft", I, 97, None, None),
        ("keyboardRight", I, 100, None, None),
        ("keyboardSuit", I, 13, None, None),
        ("keyboardUp", I, 119, None, None),
        ("rumble", B, True, None, None),
    ]),
]
