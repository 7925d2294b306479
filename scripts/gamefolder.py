"""Where a measuring script runs a program: the game folder of the build it
belongs to, so that an older build beside the new one reads its own content."""

import os


def game_folder_of(program, given):
    """The folder a program runs in: `given` (--game) when set, else the "game"
    folder of the nearest folder above the program that has one."""
    if given:
        return given
    folder = os.path.dirname(os.path.abspath(program))
    while folder != os.path.dirname(folder):
        if os.path.isfile(os.path.join(folder, "game", "bin", "assets.db")):
            return os.path.join(folder, "game")
        folder = os.path.dirname(folder)
    return "build/release/game"
