#!/usr/bin/env python3
"""Writes the level sources of the campaign's courses (content/levels/<name>)
and the clips of their moving platforms (content/animations/<name>_*.anim)
from the course descriptions in courses.py, laid out by levelwriter.py.

    python3 tools/coursegen/coursegen.py [CONTENT_FOLDER]

CONTENT_FOLDER defaults to the repository's content/.
"""

import os
import sys

import courses


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "content")
    for build in courses.COURSES:
        build(folder)


if __name__ == "__main__":
    main()
