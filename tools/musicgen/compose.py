#!/usr/bin/env python3
"""Writes the demo's chapter tunes as sox recipes (content/sounds/*.sox).

Each tune is a melody over a bass line, one sox effects chain per beat: the
bass note is plucked, the melody note (when the beat has one) is plucked over
it. The scores below give the chords bar by bar; the melody walks the chord's
notes and the scale between them, steered by a fixed seed, so a tune runs a
minute and more before its loop starts again without a bar repeated by rote.

    python3 tools/musicgen/compose.py content/sounds

rewrites content/sounds/theme.sox and content/sounds/depths.sox.
"""

import os
import random
import sys


def name(midi):
    """sox takes notes as %<semitones from A4>; plain words only."""
    return "%" + str(midi - 69)


def scale_notes(tonic, minor):
    steps = [0, 2, 3, 5, 7, 8, 10] if minor else [0, 2, 4, 5, 7, 9, 11]
    return sorted({tonic + 12 * octave + step for octave in range(-3, 4) for step in steps})


def compose(title, tonic, minor, progression, bars, beat, seed, low, high):
    """One tune: `progression` is a list of chords (root offsets from the
    tonic with their third and fifth), played in order and round again for
    `bars` bars of four beats, each `beat` seconds long."""
    rng = random.Random(seed)
    scale = [n for n in scale_notes(tonic, minor) if low <= n <= high]
    chains = []
    melody = scale[len(scale) // 2]
    for bar in range(bars):
        chord = progression[bar % len(progression)]
        root = tonic - 24 + chord[0]
        tones = {(tonic + offset) % 12 for offset in chord}
        # Every fourth bar the melody rests on its last beat: a breath
        # between phrases.
        breath = bar % 4 == 3
        for b in range(4):
            bass = root if b % 2 == 0 else root + (chord[2] - chord[0])
            words = ["synth", f"{beat:g}", "pluck", name(bass)]
            if not (breath and b == 3):
                # Strong beats land on the chord; weak ones step along the scale.
                candidates = [n for n in scale if abs(n - melody) <= 4]
                if b % 2 == 0:
                    on_chord = [n for n in candidates if n % 12 in tones]
                    candidates = on_chord or candidates
                else:
                    candidates = [n for n in candidates if n != melody] or candidates
                melody = rng.choice(candidates)
                words += ["synth", f"{beat:g}", "pluck", "mix", name(melody)]
            words += ["vol", "0.7"]
            chains.append(" ".join(words))
    seconds = bars * 4 * beat
    lines = [f"# {title}: {bars} bars of four beats of {beat:g} s, {seconds:g} s before it loops.",
             "# Written by tools/musicgen/compose.py (python3 tools/musicgen/compose.py content/sounds).",
             "# One line a beat: the bass plucked, then the melody plucked over it.",
             "sox 22050 1"]
    lines += [c + " :" for c in chains[:-1]] + [chains[-1]]
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: compose.py <content/sounds folder>")
    folder = sys.argv[1]
    # Chapter 0, the open levels: D major, I vi IV V, ii V I vi, 0.45 s a beat.
    major = [(0, 4, 7), (9, 12, 16), (5, 9, 12), (7, 11, 14), (2, 5, 9), (7, 11, 14), (0, 4, 7), (9, 12, 16)]
    theme = compose("The open levels' tune, D major", 62, False, major, 36, 0.45, 7, 62, 81)
    # Chapter 1, the caverns: A minor, slower, i VI III VII and i iv v i.
    minor = [(0, 3, 7), (8, 12, 15), (3, 7, 10), (10, 14, 17), (0, 3, 7), (5, 8, 12), (7, 10, 14), (0, 3, 7)]
    depths = compose("The caverns' tune, A minor", 57, True, minor, 28, 0.6, 11, 57, 76)
    for file, text in (("theme.sox", theme), ("depths.sox", depths)):
        with open(os.path.join(folder, file), "w") as out:
            out.write(text)


if __name__ == "__main__":
    main()
