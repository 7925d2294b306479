#!/usr/bin/env python3
# Writes seeds for the asset-reader fuzz targets from content the build made:
#   make_asset_seeds.py <built bin folder> <manifest> <seeds folder>
# Assets are found by their id (MurmurHash64A of the name, seed 0) in
# "assets.index" and copied as stored from their blob file; compressed ones
# are left out (the targets read stored bytes).
import struct
import sys
from pathlib import Path

MASK = (1 << 64) - 1


def murmur64a(data, seed=0):
    m, r = 0xC6A4A7935BD1E995, 47
    h = (seed ^ (len(data) * m)) & MASK
    blocks = len(data) // 8
    for i in range(blocks):
        k = int.from_bytes(data[i * 8:i * 8 + 8], "little")
        k = (k * m) & MASK
        k ^= k >> r
        k = (k * m) & MASK
        h ^= k
        h = (h * m) & MASK
    tail = data[blocks * 8:]
    if tail:
        for i in range(len(tail) - 1, -1, -1):
            h ^= tail[i] << (8 * i)
        h = (h * m) & MASK
    h ^= h >> r
    h = (h * m) & MASK
    h ^= h >> r
    return h


def read_index(folder):
    data = (folder / "assets.index").read_bytes()
    magic, version, count = struct.unpack_from("<III", data, 0)
    entries = {}
    for i in range(count):
        asset, offset, stored, size, blob, _, tag, _ = struct.unpack_from("<QQQQQQII", data, 12 + i * 56)
        entries.setdefault(asset, (offset, stored, size, blob, tag))
    return entries


def main():
    folder, manifest, seeds = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
    entries = read_index(folder)
    blob = (folder / "misc.blob").read_bytes()
    targets = {"material": "MaterialFuzz", "worldscript": "WorldScriptFuzz", "catalogue": "LevelLocalisationFuzz"}
    for line in manifest.read_text().splitlines():
        fields = line.split()
        if len(fields) < 2 or fields[0].startswith("#") or fields[1] not in targets:
            continue
        entry = entries.get(murmur64a(fields[0].encode()))
        if not entry or entry[3] != 0 or entry[4] != 0:
            continue
        offset, stored = entry[0], entry[1]
        out = seeds / targets[fields[1]]
        out.mkdir(parents=True, exist_ok=True)
        (out / fields[0].replace("/", "_").lstrip(".")).write_bytes(blob[offset:offset + stored])
    for name in ("AssetDatabaseFuzz",):
        (seeds / name).mkdir(parents=True, exist_ok=True)
        (seeds / name / "assets.db").write_bytes((folder / "assets.db").read_bytes())
    (seeds / "LevelLocalisationFuzz" / "assets.l10n").write_bytes((folder / "assets.l10n").read_bytes())
    (seeds / "ReplayFileFuzz").mkdir(parents=True, exist_ok=True)
    for replay in sorted((folder / "replays").glob("*.replay")):
        (seeds / "ReplayFileFuzz" / replay.name).write_bytes(replay.read_bytes())
    # The blob depot's input: u16 index length, the index, then "misc.blob".
    # The built index with the stretch of the blob its first entries cover.
    index = (folder / "assets.index").read_bytes()
    count = 4
    head = bytearray(index[:12 + count * 56])
    struct.pack_into("<I", head, 8, count)
    end = 0
    for i in range(count):
        _, offset, stored = struct.unpack_from("<QQQ", head, 12 + i * 56)
        end = max(end, offset + stored)
    if end <= 65536:
        (seeds / "BlobDepotFuzz").mkdir(parents=True, exist_ok=True)
        (seeds / "BlobDepotFuzz" / "built").write_bytes(struct.pack("<H", len(head)) + bytes(head) + blob[:end])


if __name__ == "__main__":
    main()
