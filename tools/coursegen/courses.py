"""The campaign's courses, each a function writing its level into the content
folder, the gentlest first. Units: a walking player covers 5 a second; a
running jump rises about 2.7 (its centre, the jump's lift included) and,
landing level with its take-off, carries about 3.4 forward, or 3.1 landing
half a unit higher. Gaps between pillars stay 2.5 or wider, so a player
rounding an edge never reaches the block across the gap (the cliff's
climbable face is the one exception: reaching it is the point). A crumbling
slab gives the player its delay to walk across it and jump on.
"""

from levelwriter import Level, write_level


def start(folder):
    lv = Level("start")
    lv.comment("""The landing site at dawn: a meadow to learn the walk on, with a shard on
        the path; its right edge drops into the depths.""")
    lv.ground("meadow", -4.8, 0, 14.4)
    lv.shard("shard1", -4, 1.2)
    lv.sign("jumpSign", -0.5, 3.6, "Press [[game.jump]] to jump")
    lv.comment("""The first gap, a short jump across onto a rock at the meadow's height; a
        shard hangs over the gap in the jump's arc. Every gap of the opening is
        short and every landing wide: a jump pressed a little early or late
        still lands.""")
    lv.shard("shard2", 3.2, 3.4)
    lv.ground("rock", 7.45, 0.5, 7.1, material="rock")
    lv.comment("""A save point on the rock, before the jumps over the depths: it takes a
        shard and keeps the run.""")
    lv.save_point("savePoint0", 7, 0.5)
    lv.comment("""A slab that wobbles under the player's feet, over the second gap.""")
    lv.wobbler("wobbler", 14.3, 0.5, 4.2)
    lv.comment("""The terrace: the save point takes a shard and keeps the run; a shard
        waits past it.""")
    lv.ground("terrace", 23.05, 1, 10.9)
    lv.save_point("savePoint", 20.5, 1)
    lv.shard("shard3", 25, 2.2)
    lv.comment("""A carrier over the wide gap: it waits at the terrace for four seconds,
        long enough to walk up from the rock's save point and still find it
        there, its near end against the terrace's edge, crosses in three and
        waits at the far side for four, its far end against the hill's edge:
        at either stop a step takes the player on or off. A shard rides over
        its way.""")
    lv.sign("carrierSign", 27, 4.6, "Wait for the carrier, then step on")
    lv.carrier("carrier", 30.5, 41.1, 1, w=4, pause=4.0)
    lv.comment("""While the player stands on the terrace, from its save point on, the
        camera draws back and to the right to show the carrier's whole way
        and the hill it ends at: the player waiting for it sees where it is.""")
    lv.camera_zone("carrierView", 23.5, 2, 10, 4, (6, 2), (30.5, 3.5, -24.5))
    lv.shard("shard4", 36.5, 2.1)
    lv.comment("""The gate's hill, with two last shards: one on the path, one a jump above.""")
    lv.ground("hill", 48.8, 1, 11.4)
    lv.shard("shard5", 44.8, 2.1)
    lv.shard("shard6", 46.9, 4.4)
    lv.goal(53, 1)
    lv.lamps([(-10, 2), (-4, 2), (3, 3), (8, 3.5), (15, 3.5), (22, 4), (28, 4), (37, 4), (45, 4), (52, 4)],
             colours=((1, 0.75, 0.45),))
    write_level(lv, folder, """
        The start of a new game: a course at dawn from the landing site over two
        short gaps, a wobbling slab and a carrier to the first gate, with six
        shards and two save points on the way. The level list preloads the sky
        and star textures for it.""",
        player=(-9, 1), clear=(0.86, 0.72, 0.66), bounds=(-14, -5, 56, 12), sun="1 0.78 0.58",
        fog_ambient="0.3 0.26 0.28", fog_range=(35, 140))


def cliffs(folder):
    lv = Level("cliffs")
    lv.comment("""The meadow at the cliffs' foot, with a shard and the save point that
        takes it, far enough from the meadow's end for a run-up to the jump
        that follows; its left end drops into the depths.""")
    lv.ground("meadow", -10, 0, 12)
    lv.shard("shard1", -11, 1.2)
    lv.save_point("savePoint", -8.5, 0)
    lv.comment("""A jump up onto the first ledge, low and near enough that a jump pressed
        from a unit and a half to a fifth of a unit before the meadow's end
        lands.""")
    lv.ground("ledge", 0.5, 0.75, 6, material="rock")
    lv.comment("""Two crumbling slabs over the chasm: each gives way 0.8 seconds after the
        player lands on it and comes back three seconds later. A shard hangs
        between them in the jump's arc.""")
    lv.crumbler("crumble1", 7.5, 1.25, 3, delay=0.8)
    lv.shard("shard2", 10.2, 4.4)
    lv.crumbler("crumble2", 13, 1.75, 3, delay=0.8)
    lv.comment("""The cliff's shelf, with the second save point and a shard; a push pad
        hangs over its right end and throws a player jumping into it against
        the cliff's face, which it walks up to the top.""")
    lv.ground("shelf", 21.5, 2.25, 9, material="rock")
    lv.save_point("savePoint2", 19, 2.25)
    lv.shard("shard3", 22.5, 3.45)
    lv.push_pad("pushPad", 25.3, 5, speed=40)
    lv.ground("cliffTop", 33, 6, 11, material="rock", climbable=("Left",))
    lv.shard("shard4", 31, 7.2)
    lv.comment("""Stepping stones of the other race over the last chasm, violet: the amber
        player falls through them, and they look hollow to it; harmonized to
        their race, violet too, it stands on them. The sign names the key
        that harmonizes.""")
    lv.sign("suitSign", 35.5, 9.4, "Press [[game.suit]] to turn violet and stand on the violet stones")
    lv.slab("stone1", 42.5, 6, 3, material="crystal", race=2)
    lv.shard("shard5", 45.3, 8.9)
    lv.slab("stone2", 48, 5.5, 3, material="crystal", race=2)
    lv.comment("""The goal's shelf; a last shard hangs high over it, a good jump up.""")
    lv.ground("goalShelf", 56, 5, 8)
    lv.shard("shard6", 55, 9.5)
    lv.goal(58.5, 5)
    lv.lamps([(-14, 2), (-8, 2), (1, 3.5), (7.5, 4), (13, 4.5), (20, 5), (26, 8), (33, 8.5), (42.5, 8.5),
              (48, 8), (56, 7.5)])
    write_level(lv, folder, """
        The cliffs: from the meadow at the cliffs' foot up a ledge, over two
        crumbling slabs to the shelf, thrown by a push pad against the cliff's
        face and up it to the top, and harmonized over stepping stones of the other race to the way on; six
        shards, two save points.""",
        player=(-13, 1), clear=(0.78, 0.74, 0.68), bounds=(-17, -5, 61, 16), sun="1 0.88 0.7",
        fog_ambient="0.3 0.28 0.26")


def playground(folder):
    lv = Level("playground")
    lv.comment("""The clearing: the first ground, with a shard. A wall of the other race
        stands across it: it hides as the player comes near and shows again
        behind it.""")
    lv.ground("ground", -7.71, 0, 12.58)
    lv.shard("shard1", -9, 1.2)
    lv.race_wall("doorWall", -4.5, 0, h=3.5, race=2)
    lv.comment("""A wobbling slab over the first gap, then the ground with the save point
        and a shard.""")
    lv.wobbler("wobbler", 1.92, 0.5, 3.94)
    lv.ground("meadow", 9.91, 1, 9.18)
    lv.save_point("savePoint", 8, 1)
    lv.shard("shard2", 11.5, 2.2)
    lv.comment("""A push pad over the meadow's right end throws a player jumping into it
        up onto the lookout above.""")
    lv.push_pad("pushPad", 12.17, 3.7, speed=40)
    lv.ground("lookout", 18.15, 5, 7.3, material="rock", climbable=("Left",))
    lv.shard("shard3", 18, 6.2)
    lv.comment("""Off the lookout's end, a portal in the air sends the player on to its
        partner on the far ground, past the chasm.""")
    lv.portals("portal", 22.8, 7.8, 31, 4.5, size=(1.6, 3))
    lv.shard("shard4", 32.5, 3.3)
    lv.ground("farGround", 35.465, 1, 10.93)
    lv.comment("""Two crumbling slabs over the next chasm, each giving way a second after
        the player lands on it, a shard between them.""")
    lv.crumbler("crumble1", 44.28, 1.5, 3.92, delay=1)
    lv.shard("shard5", 47.27, 4.2)
    lv.crumbler("crumble2", 49.89, 2, 4.52, delay=1)
    lv.comment("""The way out's ground: a second save point and the last shard.""")
    lv.ground("goalGround", 58.545, 2.5, 9.91)
    lv.save_point("savePoint2", 56, 2.5)
    lv.shard("shard6", 60, 3.7)
    lv.goal(62, 2.5)
    lv.lamps([(-12, 2), (-6, 2), (2, 2.5), (10, 3), (16, 6), (22, 7.5), (31, 4), (38, 3.5), (47, 4), (56, 4.5),
              (62, 4.5)])
    write_level(lv, folder, """
        The playground: a course through the game's rules, from a wall of the
        other race that opens before the player, over a wobbling slab, thrown by
        a push pad up to a lookout, through a portal in the air past a chasm and
        over two crumbling slabs to the way out; six shards, two save points.""",
        player=(-11, 1), clear=(0.55, 0.7, 0.88), bounds=(-15, -5, 65, 16), sun="1 0.97 0.9",
        fog_ambient="0.28 0.3 0.34",
        look={"BloomSettings.threshold": 0.8, "BloomSettings.intensity": 0.6, "VignetteSettings.intensity": 0.35,
              "VignetteSettings.blur": 0.5, "VignetteSettings.chromaticAberration": 1.5,
              "OverlaySettings.intensity": 0.15})


COURSES = [start, playground, cliffs]
