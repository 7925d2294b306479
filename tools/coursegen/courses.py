"""The campaign's courses, each a function writing its level into the content
folder. Units: a walking player covers 5 a second; a running jump rises
about 3 (its centre, the jump's lift included) and, landing level with its
take-off, carries about 3.4 forward; gaps between blocks stay 2.5 or wider,
so a player rounding an edge never touches the block across the gap.
"""

from coursegen import Level, write_level


def start(folder):
    lv = Level("start")
    lv.comment("""The landing site at dawn: a meadow to learn the walk on, with a shard on
        the path; its right edge drops into the depths.""")
    lv.ground("meadow", -5, 0, 14)
    lv.shard("shard1", -4, 1.2)
    lv.sign("jumpSign", -0.5, 3.6, "Press [[game.jump]] to jump")
    lv.comment("""The first gap, a short jump up onto a rock; a shard hangs over the gap in
        the jump's arc.""")
    lv.shard("shard2", 3.2, 3.4)
    lv.ground("rock", 7.5, 0.5, 6, material="rock")
    lv.comment("""A slab that wobbles under the player's feet, over the second gap.""")
    lv.wobbler("wobbler", 14.5, 0.5, 3)
    lv.comment("""The terrace: the save point takes a shard and keeps the run; a shard
        waits past it.""")
    lv.ground("terrace", 23.5, 1, 10)
    lv.save_point("savePoint", 20.5, 1)
    lv.shard("shard3", 25, 2.2)
    lv.comment("""A carrier over the wide gap: it waits at the terrace for two seconds,
        crosses in three and waits at the far side for two; a shard rides
        over its way.""")
    lv.sign("carrierSign", 27, 4.6, "Wait for the carrier, then jump on")
    lv.carrier("carrier", 32.5, 40.5, 1)
    lv.shard("shard4", 36.5, 2.1)
    lv.comment("""The gate's hill, with two last shards: one on the path, one a jump above.""")
    lv.ground("hill", 49.5, 1, 10)
    lv.shard("shard5", 46.5, 2.1)
    lv.shard("shard6", 49.5, 4.4)
    lv.goal(53, 1)
    lv.lamps([(-10, 2), (-4, 2), (3, 3), (8, 3.5), (15, 3.5), (22, 4), (28, 4), (37, 4), (45, 4), (52, 4)],
             colours=((1, 0.75, 0.45),))
    write_level(lv, folder, """
        The start of a new game: a course at dawn from the landing site over two
        short gaps, a wobbling slab and a carrier to the first gate, with six
        shards and a save point on the way. The level list preloads the sky and
        star textures for it.""",
        player=(-9, 1), clear=(0.86, 0.72, 0.66), bounds=(-14, -5, 56, 12), sun="1 0.78 0.58",
        fog_ambient="0.3 0.26 0.28", fog_range=(35, 140))


COURSES = [start]



COURSES = [start]
