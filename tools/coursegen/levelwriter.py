"""The level sources of the campaign's courses, written from a description in
code: `Level` lays out a course's blocks, pillars and the things on them,
`write_level` puts it between the shared head and tail and writes it with
the clips of its moving platforms. courses.py describes the courses and
coursegen.py runs them.

Courses are laid out in units along x (left to right) and y (up); every
platform is a block whose snap boxes ring it (or, for a pillar rising from
the depths, run over its top and down its sides) where the player's centre
rides, half its height out from the surface. Along a pillar's faces death
triggers reach from the kill floor to just below its top, so walking over an
edge (or jumping short into a face) is a fall to death; a face named
climbable is left bare, and a player caught on it walks up.

head.txt (the player, its bodies and the two cameras), tail.txt (the effects
the game clones and the closing scene's prompts) and board.txt (the
statistics board over the goal) are copied into every course. Every id is
computed from its name, here and in those files (@{path}, @{"name"},
@ids{path...}): renaming an asset renames its id.
"""

import math
import os
import re


def murmur64a(text, seed=0):
    """MurmurHash64A, as the content tool names assets."""
    data = text.encode()
    m = 0xc6a4a7935bd1e995
    r = 47
    mask = (1 << 64) - 1
    h = (seed ^ (len(data) * m)) & mask
    n = len(data) // 8
    for i in range(n):
        k = int.from_bytes(data[8 * i:8 * i + 8], "little")
        k = (k * m) & mask
        k ^= k >> r
        k = (k * m) & mask
        h ^= k
        h = (h * m) & mask
    rest = data[8 * n:]
    if rest:
        h ^= int.from_bytes(rest, "little")
        h = (h * m) & mask
    h ^= h >> r
    h = (h * m) & mask
    h ^= h >> r
    return h


RIDE = 0.9  # the player's half height: its centre rides this far out
# A player's width and height: no death trigger may reach into the room a
# player standing on a footing (or at its end) takes up.
PLAYER_WIDTH = 0.7
PLAYER_HEIGHT = 2 * RIDE
# How far below a footing's top the death triggers beside it end.
KILL_MARGIN = 0.3
# How far a face's death trigger reaches out from the face: a player who
# slides down it touches it, while a jump across the gap meets nothing until
# it meets the rock itself.
FACE_KILL_DEPTH = 0.2
# Names the game interns (clips, sounds, frame states) hash with this seed;
# asset files hash their paths with seed 0, as the content tool names them.
NAME_SEED = 0x2f0101b0d9b73936


def asset(path):
    """An asset's id with its path beside it, as the level sources write it."""
    return f"0x{murmur64a(path):016x} # {path}"


def interned(word):
    """An interned name's id (a clip, a sound, a frame state) with the name."""
    return f'0x{murmur64a(word, NAME_SEED):016x} # "{word}"'


def ids(*words, seed=0):
    """The bare ids of several paths (or names, with NAME_SEED) on one line."""
    return " ".join(f"0x{murmur64a(w, seed):016x}" for w in words)


def expand(template):
    """A template's ids from their names: @{path} and @{"name"} become the id
    with its reference, @ids{path path...} the bare ids."""
    template = re.sub(r"@ids\{([^}]*)\}", lambda m: ids(*m.group(1).split()), template)
    template = re.sub(r'@\{"([^"}]*)"\}', lambda m: interned(m.group(1)), template)
    return re.sub(r"@\{([^}]*)\}", lambda m: asset(m.group(1)), template)


CUBE = asset("meshes/cube.obj")
PILLAR_HEIGHT = 12
MATERIALS = {m: asset(f"materials/{m}.mat")
             for m in ("grass", "rock", "crystal", "crystal_solid", "lit", "race_platform", "crumbling")}
WARN_CLIP = asset("animations/warn.anim")
HIDE_SHOW = ids("animations/hide.anim", "animations/show.anim")  # a platform's hide and show clips
# A crumbling slab's own clips: its warning (a shudder in place that creaks,
# looping while it holds the player), its give-way (it drops, tipping over)
# and its return; the last two are its "hide" and "show".
CRUMBLE_WARN_CLIP = asset("animations/crumble_warn.anim")
CRUMBLE_CLIPS = ids("animations/crumble_fall.anim", "animations/crumble_return.anim", "animations/crumble_warn.anim")
# A door wall's "hide" and "show": it slides down into the ground and rises
# again, whole, unlike a slab that gives way.
DOOR_CLIPS = ids("animations/door_open.anim", "animations/door_close.anim")
DOOR_SINK = 4  # how far the door wall's clips slide it down
# The door wall is a panel a unit deep; its clips step it back 1.6 before it
# slides down, so that it sinks wholly behind the ground (2 deep, centred on
# the course's plane) and no part of it is drawn over the ground's faces.
DOOR_DEPTH = 1
# A race platform's looks on the race platforms' texture, from its top: its
# race solid, then passable, for race 0 ("hairy") and race 2 ("spike").
RACE_LOOKS = ("hairy", "hairyPassable", "spike", "spikePassable")
RACE_LOOK_FIELDS = ("FrameAnimation.frameCount 1", "FrameAnimation.secondsPerFrame 1",
                    f"FrameAnimation.stateKeys {ids(*RACE_LOOKS, seed=NAME_SEED)}",
                    "FrameAnimation.stateValues 0.0625 0.3125 0.5625 0.8125")
# What a platform shows as it gives way or hides: a whoosh and dust, and a
# chime as it comes back.
GIVE_WAY_FIELDS = ("Platform.effectPrefab dustEffect", f"Platform.hideSound {interned('whoosh')}",
                   f"Platform.showSound {interned('chime')}")

# Quaternions (x y z w) of a box whose Y axis is the surface's outward normal
# and whose X axis runs along the surface towards the nearer corner.
TOP_RIGHT = None  # unturned: X right, Y up
TOP_LEFT = "0 1 0 0"  # X left, Y up
RIGHT_UPPER = "0.7071 0.7071 0 0"  # X up, Y right
RIGHT_LOWER = "0 0 -0.7071 0.7071"  # X down, Y right
BOTTOM_RIGHT = "1 0 0 0"  # X right, Y down
BOTTOM_LEFT = "0 0 1 0"  # X left, Y down
LEFT_LOWER = "-0.7071 0.7071 0 0"  # X down, Y left
LEFT_UPPER = "0 0 0.7071 0.7071"  # X up, Y left
X_AXES = {
    TOP_RIGHT: (1, 0), TOP_LEFT: (-1, 0), RIGHT_UPPER: (0, 1), RIGHT_LOWER: (0, -1),
    BOTTOM_RIGHT: (1, 0), BOTTOM_LEFT: (-1, 0), LEFT_LOWER: (0, -1), LEFT_UPPER: (0, 1),
}


def num(value):
    """A number as the level sources write it: no trailing zeros."""
    text = f"{value:.4f}".rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def spread(a, b, count):
    if count == 1:
        return [(a + b) / 2]
    return [a + (b - a) * i / (count - 1) for i in range(count)]


class Level:
    def __init__(self, name):
        self.name = name
        self.lines = []
        self.anims = {}
        self.pillars = []  # (name, left, right, top, climbable faces)
        self.footings = []  # (left, right, top) of everything the player stands on, over its whole way

    def out(self, *lines):
        self.lines.extend(lines)

    def comment(self, text):
        self.out("")
        for line in text.strip().splitlines():
            self.out("# " + line.strip() if line.strip() else "#")

    def entity(self, name, parent=None):
        if self.lines and self.lines[-1] and not self.lines[-1].startswith("#"):
            self.out("")
        self.out(f"entity {name}" + (f" parent {parent}" if parent else ""))

    def model(self, parent, sx, sy, sz, material, shadows=True, extra=(), nested=False, mesh_extra=(), mesh=CUBE):
        """The block's drawn box, `extra` on its entity. Nested, the entity
        is an unscaled pivot (what a clip scales or shakes) and the box hangs
        below it as <parent>ModelMesh, with `mesh_extra`: a clip's absolute
        scale then shrinks the box as it is shaped."""
        self.entity(parent + "Model", parent)
        if nested:
            self.out("Transform.position 0 0 0", *extra)
            self.entity(parent + "ModelMesh", parent + "Model")
        self.out(f"Transform.scale {num(sx)} {num(sy)} {num(sz)}", f"MeshReference.mesh {mesh}",
                 f"Renderer.material {MATERIALS[material]}")
        if shadows:
            self.out("Renderer.castsShadows 1")
        self.out(*(mesh_extra if nested else extra))

    # ---- Platforms ---------------------------------------------------------

    def block(self, name, x, y, w, h, material="rock", race=1, kind="ring", top=None, side=None,
              fields=(), model_fields=(), blockers=None, faces=("Left", "Right"), nested=False, depth=2, mesh=CUBE):
        """A solid block of w by h centred at (x, y) that the player walks
        round. kind "ring": boxes all round; "pillar": over the top and down
        the sides named in `faces` only (the block reaches into the depths);
        "top": over the top only (a floor that floats: the player stands on
        it, is lifted onto it when it catches its side, and walks off its
        ends upright).
        `top` and `side` are the box counts along the top (and bottom) and
        each side."""
        hw, hh = w / 2, h / 2
        self.footings.append((x - hw, x + hw, y + hh))
        if top is None:
            top = max(2, min(6, int(w // 2.4) + 1))
        if side is None:
            side = 2
        boxes = []  # (suffix, x, y, rotation)
        tops = spread(-hw, hw, top)
        sides = spread(hh, -hh, side)
        if kind == "ring":
            ring = [(tx, hh + RIDE, TOP_LEFT if tx < 0 else TOP_RIGHT) for tx in tops]
            ring += [(hw + RIDE, sy, RIGHT_UPPER if sy > 0 else RIGHT_LOWER) for sy in sides]
            ring += [(bx, -hh - RIDE, BOTTOM_RIGHT if bx > 0 else BOTTOM_LEFT) for bx in reversed(tops)]
            ring += [(-hw - RIDE, sy, LEFT_LOWER if sy < 0 else LEFT_UPPER) for sy in reversed(sides)]
            closed = True
        elif kind == "top":
            ring = [(tx, hh + RIDE, TOP_LEFT if tx < 0 else TOP_RIGHT) for tx in tops]
            closed = False
        else:
            # A face without boxes ends the path at the top's edge: the body
            # stays upright up to it and, past it, falls (boxes down a face
            # would bend the path round the ledge and tilt the body with it).
            ring = []
            if "Left" in faces:
                ring += [(-hw - RIDE, sy, LEFT_LOWER if sy < 0 else LEFT_UPPER) for sy in reversed(sides)]
            ring += [(tx, hh + RIDE, TOP_LEFT if tx < 0 else TOP_RIGHT) for tx in tops]
            if "Right" in faces:
                ring += [(hw + RIDE, sy, RIGHT_UPPER if sy > 0 else RIGHT_LOWER) for sy in sides]
            closed = False
        assert len(ring) <= 16, f"{name}: {len(ring)} snap boxes"
        names = [f"{name}Box{i}" for i in range(len(ring))]
        self.entity(name)
        self.out(f"Transform.position {num(x)} {num(y)} 0", f"Collider.halfExtents {num(hw)} {num(hh)} 1",
                 f"BoxShape.size {num(w)} {num(h)} 2")
        if race is not None:
            self.out(f"Race.value {race}")
        self.out(f"SnapboxCluster.boxes {' '.join(names)}", f"SnapboxCluster.boxCount {len(names)}")
        self.out(*fields)
        mesh_extra = ()
        if race in (0, 2) and any(f.startswith("Platform.") for f in fields):
            # A race platform wears its race's colour, and looks hollow to
            # a player it lets through.
            self.out(f"RaceLook.frameAnimationEntity {name}ModelMesh")
            material, nested, mesh_extra = "race_platform", True, RACE_LOOK_FIELDS
        self.model(name, w, h, depth, material, extra=model_fields, nested=nested, mesh_extra=mesh_extra, mesh=mesh)
        for i, (bx, by, rotation) in enumerate(ring):
            neighbours = []
            for j in (i - 1, i + 1):
                if closed:
                    neighbours.append(j % len(ring))
                elif 0 <= j < len(ring):
                    neighbours.append(j)
            ax = X_AXES[rotation]
            # Side 0 is the neighbour the box's X axis points at; an open
            # end's one neighbour takes side 0.
            ordered = sorted(neighbours, key=lambda j: -((ring[j][0] - bx) * ax[0] + (ring[j][1] - by) * ax[1]))
            self.entity(names[i], name)
            self.out(f"Transform.position {num(bx)} {num(by)} 0")
            if rotation:
                self.out(f"Transform.rotation {rotation}")
            if blockers and blockers.get(i):
                self.out(f"Snapbox.blocker {blockers[i]}")
            words = [names[j] for j in ordered]
            dists = [num(math.hypot(ring[j][0] - bx, ring[j][1] - by)) for j in ordered]
            self.out(f"Snapbox.neighbours {' '.join(words)}", f"Snapbox.neighbourDistances {' '.join(dists)}",
                     f"Snapbox.cluster {name}")
        return names

    def ground(self, name, x, top, w, material="grass", depth=PILLAR_HEIGHT, climbable=(), **kw):
        """A pillar from the depths whose top is at `top`: x is its middle.
        Its faces lead down to a death, but for those named in `climbable`
        ("Left", "Right"), which a player caught on them walks up: only those
        have snap boxes, so walking over any other edge is a fall."""
        fields = ["Platform.hiddenTime 2", "Platform.standProof 1", "SnapboxCluster.keepsMomentum 1"]
        fields += kw.pop("fields", [])
        self.pillars.append((name, x - w / 2, x + w / 2, top, climbable))
        return self.block(name, x, top - depth / 2, w, depth, material, kind="pillar",
                          fields=fields, faces=climbable, **kw)

    def slab(self, name, x, top, w, h=1, material="rock", **kw):
        """A floating block whose top is at `top`. One of a race hides (shrinks
        away) whenever the rules hide it."""
        fields = ["Platform.hiddenTime 2", "Platform.standProof 1", "SnapboxCluster.keepsMomentum 1"]
        fields += kw.pop("fields", [])
        if kw.get("race") in (0, 2):
            fields += [*GIVE_WAY_FIELDS, f"Platform.animated {name}Model"]
            kw["model_fields"] = [f"Animation.clips {HIDE_SHOW}"]
        return self.block(name, x, top - h / 2, w, h, material, kind="top", fields=fields, **kw)

    def wobbler(self, name, x, top, w, h=1):
        """A slab that wobbles when the player lands on it."""
        return self.block(name, x, top - h / 2, w, h, "rock", race=None, kind="top", fields=[
            f"SnapboxCluster.wobbleTarget {name}Model", f"SnapboxCluster.wobbleSound {interned('step')}"])

    def crumbler(self, name, x, top, w, h=1, delay=0.5):
        """A slab that gives way `delay` seconds after the player stands on
        it (stand-proof: only the warning hides it) and comes back later."""
        return self.block(name, x, top - h / 2, w, h, "crumbling", race=1, kind="top", fields=[
            "Platform.standProof 1", "Platform.hiddenTime 3", f"PlatformWarning.delay {num(delay)}",
            f"PlatformWarning.clip {CRUMBLE_WARN_CLIP}", f"Platform.animated {name}Model", *GIVE_WAY_FIELDS],
            model_fields=[f"Animation.clips {CRUMBLE_CLIPS}"], nested=True)

    def carrier(self, name, x0, x1, top, w=3, h=1, y1=None, pause=2.0, travel=3.0):
        """A slab carried on a looping clip from x0 to x1 (and y1) and back,
        pausing `pause` seconds at each end."""
        y0 = top - h / 2
        y1 = y0 if y1 is None else y1 - h / 2
        clip = f"{self.name}_{name}"
        t = [0, pause, pause + travel, 2 * pause + travel, 2 * pause + 2 * travel]
        self.anims[clip] = "\n".join([
            f"# The {name} of levels/{self.name}: from x {num(x0)} to x {num(x1)} in {num(travel)} seconds and",
            f"# back, pausing {num(pause)} seconds at each end (written by tools/coursegen).",
            f"name {clip}", f"duration {num(t[-1])}", "wrap loop", "track - m_LocalPosition",
            f"key 0 {num(x0)} {num(y0)} 0 smooth", f"key {num(t[1])} {num(x0)} {num(y0)} 0 smooth",
            f"key {num(t[2])} {num(x1)} {num(y1)} 0 smooth", f"key {num(t[3])} {num(x1)} {num(y1)} 0 smooth",
            f"key {num(t[4])} {num(x0)} {num(y0)} 0 smooth", ""])
        clip_id = murmur64a(f"animations/{clip}.anim")
        self.footings.append((x1 - w / 2, x1 + w / 2, y1 + h / 2))
        # Rock, as the other floors: a plain lit slab fades into a pale dawn sky.
        return self.block(name, x0, y0, w, h, "rock", race=None, kind="top", fields=[
            f"Animation.clips 0x{clip_id:016x} # animations/{clip}.anim",
            f"Animation.defaultClip 0x{clip_id:016x} # animations/{clip}.anim",
            "Animation.playAutomatically 1", "Animation.kinematic 1", "SnapboxCluster.keepsMomentum 1"])

    def race_wall(self, name, x, bottom, h=4, race=2, warn=False):
        """A wall of `race` across the path: near a player of the other race
        it hides (slides down into the ground, stops being solid) and shows
        again behind it."""
        assert h <= DOOR_SINK, f"{name}: a wall {h} high stands out of the ground when open"
        clips = DOOR_CLIPS
        fields = [f"CollisionLayer.layer 14", *GIVE_WAY_FIELDS, "Platform.hiddenTime 1.5",
                  f"Platform.animated {name}Model", "PlatformSensor.range 3"]
        if warn:
            fields += ["PlatformWarning.delay 0.5", f"PlatformWarning.clip {WARN_CLIP}"]
            clips += " " + ids("animations/warn.anim")
        return self.block(name, x, bottom + h / 2, 1, h, "crystal", race=race, top=2, side=2, fields=fields,
                          model_fields=[f"Animation.clips {clips}"], depth=DOOR_DEPTH)

    # ---- Things on the course ---------------------------------------------

    def shard(self, name, x, y):
        self.entity(name)
        self.out(f"Transform.position {num(x)} {num(y)} 0", "Collider.halfExtents 0.3 0.3 1", "Collider.trigger 1",
                 "BoxShape.size 0.6 0.6 2", "Collectible.pickupEffect dustEffect", "Collectible.counterIcon shardIcon")
        self.entity(name + "Model", name)
        self.out("Transform.scale 0.5 0.5 0.2", "Transform.rotation 0 0 0.3827 0.9239", f"MeshReference.mesh {CUBE}",
                 f"Renderer.material {MATERIALS['crystal']}")

    def save_point(self, name, x, top):
        self.entity(name)
        self.out(f"Transform.position {num(x)} {num(top + 1)} 0", "Collider.halfExtents 0.5 1 1", "Collider.trigger 1",
                 "BoxShape.size 1 2 2", "Race.value 1", "SavePointTrigger.messageTime 1",
                 f"SavePointTrigger.animated {name}Flag", "SavePointTrigger.payWait 0.3",
                 "SavePointTrigger.rightWait 0.5", "SavePointTrigger.respawnWait 1",
                 f"SavePointTrigger.frameAnimationRoot {name}", "SavePointTrigger.respawnEffectPrefab restoreEffect")
        self.entity(name + "Display", name)
        self.out("Transform.position 0 1.6 0.6", "Transform.scale 0.8 0.8 0.1", f"MeshReference.mesh {CUBE}",
                 f"Renderer.material {asset('materials/states.mat')}", "FrameAnimation.frameCount 1",
                 "FrameAnimation.secondsPerFrame 1", "# " + ", ".join(SAVE_POINT_STATES),
                 f"FrameAnimation.stateKeys {ids(*SAVE_POINT_STATES, seed=NAME_SEED)}",
                 "FrameAnimation.stateValues 0.0417 0.2083 0.375 0.5417 0.7083 0.875")
        # A pole of lit rock and an opaque flag: a white pole and a glowing
        # flag faded into the pale skies and left the save point unseen.
        self.entity(name + "Pole", name)
        self.out("Transform.position 0.6 0.5 0.6", "Transform.scale 0.15 3 0.15", f"MeshReference.mesh {CUBE}",
                 f"Renderer.material {MATERIALS['rock']}")
        self.entity(name + "Flag", name)
        self.out("Transform.position 1 -1 0.6", f"Animation.clips {asset('animations/raise.anim')}",
                 f"Animation.defaultClip {asset('animations/raise.anim')}")
        self.entity(name + "FlagModel", name + "Flag")
        self.out("Transform.scale 0.7 0.5 0.05", f"MeshReference.mesh {CUBE}",
                 f"Renderer.material {MATERIALS['crystal_solid']}")

    def push_pad(self, name, x, y, speed=30, turn=None):
        """A pad in the air: a player jumping into it is thrown along its up
        axis (turned by the quaternion `turn`)."""
        self.entity(name)
        self.out(f"Transform.position {num(x)} {num(y)} 0")
        if turn:
            self.out(f"Transform.rotation {turn}")
        self.out("Collider.halfExtents 0.75 0.5 1", "Collider.trigger 1", "BoxShape.size 1.5 1 2", "Race.value 1",
                 f"PushPad.pushSpeed {num(speed)}", "PushPad.airSpeedDivisor 1.08",
                 f"PushPad.sound {interned('whoosh')}", "PushPad.useUpAxis 1")
        self.entity(name + "Model", name)
        self.out("Transform.scale 1.5 0.2 1.5", f"MeshReference.mesh {CUBE}",
                 f"Renderer.material {MATERIALS['crystal_solid']}")

    def portals(self, name, ax, ay, bx, by, offset=1.5, size=(0.8, 2)):
        """Two beam portals of `size` (width, height): a player entering
        either comes out `offset` units to the right of the other."""
        w, h = size
        for me, other, x, y in ((name + "A", name + "B", ax, ay), (name + "B", name + "A", bx, by)):
            self.entity(me)
            self.out(f"Transform.position {num(x)} {num(y)} 0", f"Collider.halfExtents {num(w / 2)} {num(h / 2)} 1",
                     "Collider.trigger 1", f"BoxShape.size {num(w)} {num(h)} 2", f"BeamPortal.target {other}",
                     f"BeamPortal.exitOffset {num(offset)} 0", "BeamPortal.effectPrefab harmonizeEffect",
                     "BeamPortal.armed 1")
            self.entity(me + "Model", me)
            self.out(f"Transform.scale {num(w)} {num(h)} 0.3", f"MeshReference.mesh {CUBE}",
                     f"Renderer.material {MATERIALS['crystal_solid']}")

    def gravity_zone(self, name, x, y, w, h, turn, scale=0.3):
        """A zone whose gravity pulls along its own -y (turned by `turn`)."""
        self.entity(name)
        self.out(f"Transform.position {num(x)} {num(y)} 0", f"Transform.rotation {turn}",
                 f"Collider.halfExtents {num(w / 2)} {num(h / 2)} 1", "Collider.trigger 1",
                 f"BoxShape.size {num(w)} {num(h)} 2", f"GravityZone.gravityScale {num(scale)}")

    def camera_zone(self, name, x, y, w, h, falloff, camera):
        """A soft camera zone, a box of w by h centred at (x, y): while the
        player stands in it the game camera moves to `camera` (x, y, z, with
        the follow camera's lens), fading back to the follow camera across
        `falloff` (x, y: both sides together) round the box."""
        self.entity(name + "Camera")
        self.out(f"Transform.position {' '.join(num(c) for c in camera)}", "CameraLens.nearPlane 0.1",
                 "CameraLens.fieldOfView 40", "CameraLens.farPlane 400", "CameraLens.clearColour @CLEAR 1",
                 "CameraLens.clearMode 1 # colour and depth")
        self.entity(name)
        self.out(f"Transform.position {num(x)} {num(y)} 0", "FuzzyZone.shape 1 # box", "FuzzyZone.easing 1 # SmoothStep",
                 f"FuzzyZone.coreSize {num(w)} {num(h)}", f"FuzzyZone.falloff {num(falloff[0])} {num(falloff[1])}",
                 f"FuzzyCameraZone.camera {name}Camera")

    def sign(self, name, x, y, words):
        """A line of text behind the path; [[game.jump]] and the like show
        the key or button bound to the action."""
        self.out("", f"text sign.{name} {words}")
        self.entity(name)
        self.out(f"Transform.position {num(x)} {num(y)} 1", "TextLabel.lineAlignment 1", "TextLabel.anchor 4",
                 "TextLabel.scale 0.3", f"TextLabel.font {asset('fonts/hud.font')}",
                 "TextLabel.pixelSize 20", "TextLabel.lineSpacing 1", f"TextLabel.textKey text:sign.{name}",
                 f"Renderer.material {asset('materials/label.mat')}")

    def goal(self, x, top, board_y=None):
        self.comment("""The way on: touching it starts the closing scene, which counts the run
            up on the statistics board above and, on a key, goes on to the next level.""")
        self.entity("goal")
        self.out(f"Transform.position {num(x)} {num(top + 1)} 0", "Collider.halfExtents 0.5 1 1", "Collider.trigger 1",
                 "BoxShape.size 1 2 2", f"CutsceneTrigger.script {asset('cutscenes/closing.cut')}",
                 "CutsceneTrigger.inputPrompt proceedPrompt", "CutsceneTrigger.skipPrompt skipPrompt",
                 "CutsceneTrigger.notSkippable 1")
        self.entity("goalModel", "goal")
        self.out("Transform.scale 0.3 2 0.3", f"MeshReference.mesh {CUBE}", f"Renderer.material {MATERIALS['crystal']}")
        board = BOARD.replace("@X", num(x - 1)).replace("@Y", num(top + 3.4 if board_y is None else board_y))
        self.out("", *board.splitlines())

    def lamps(self, points, colours=((1, 0.8, 0.55), (0.6, 0.8, 1))):
        self.comment("Lamps along the course, warm and cool by turns.")
        for i, (x, y) in enumerate(points):
            c = colours[i % len(colours)]
            self.entity(f"lamp{i + 1}")
            self.out(f"Transform.position {num(x)} {num(y)} -1.5", f"Light.colour {num(c[0])} {num(c[1])} {num(c[2])}",
                     "Light.intensity 1", "Light.range 8", "Light.kind 2")

    def cliff_edges(self):
        """Along each side of every pillar a death trigger from the kill floor
        up to just below the pillar's top: a player who walks round the
        edge, or jumps short into the face, falls to its death, as into the
        depths; it hugs the face, so that a jump across the gap meets it only
        where it meets the rock. It ends as far below the top of every
        footing beside it (within a player's width), so that a player
        standing at that footing's end never touches it."""
        self.comment("""Along the faces of the pillars over the depths: walking over an edge or
            jumping short into a face is a fall that ends here, in a death.""")
        for name, left, right, top, climbable in self.pillars:
            for side, x0, x1 in (("Left", left - FACE_KILL_DEPTH, left), ("Right", right, right + FACE_KILL_DEPTH)):
                if side in climbable or any(o != name and ol < x1 and x0 < orr for o, ol, orr, _, _ in self.pillars):
                    continue
                beside = [t for fl, fr, t in self.footings if fl - PLAYER_WIDTH < x1 and x0 < fr + PLAYER_WIDTH]
                bottom, ceiling = -7, min([top, *beside]) - KILL_MARGIN
                self.entity(f"{name}Face{side}")
                self.out(f"Transform.position {num((x0 + x1) / 2)} {num((bottom + ceiling) / 2)} 0",
                         f"Collider.halfExtents {num(FACE_KILL_DEPTH / 2)} {num((ceiling - bottom) / 2)} 1",
                         "Collider.trigger 1", f"BoxShape.size {num(FACE_KILL_DEPTH)} {num(ceiling - bottom)} 2",
                         "DeathTrigger", "Race.value 1")

    def text(self):
        return "\n".join(self.lines) + "\n"


HERE = os.path.dirname(os.path.abspath(__file__))
BOARD = expand(open(os.path.join(HERE, "board.txt")).read())
HEAD = expand(open(os.path.join(HERE, "head.txt")).read())
TAIL = expand(open(os.path.join(HERE, "tail.txt")).read())
SAVE_POINT_STATES = ("idle", "wrong", "nomoney", "right", "saved", "respawn")  # the display's frames


def write_level(level, folder, about, player, clear, bounds, sun, fog_ambient, fog_range=(40, 160), look=None):
    """The level's source: its course (`level.lines`) between the player and
    cameras before it and the kill floor, the edges and the effects after.
    `look` replaces post-effect settings of the game camera by field name."""
    left, bottom, right, top = bounds
    head = (HEAD.replace("@PX", num(player[0])).replace("@PY", num(player[1])).replace("@CY", num(player[1] + 2))
            .replace("@CLEAR", " ".join(num(c) for c in clear)).replace("@BL", num(left))
            .replace("@BB", num(bottom)).replace("@BR", num(right)).replace("@BT", num(top)))
    for field, value in (look or {}).items():
        lines = head.split("\n")
        at = [i for i, line in enumerate(lines) if line.startswith(field + " ")]
        assert len(at) == 1, field
        lines[at[0]] = f"{field} {value}"
        head = "\n".join(lines)
    text = [f"# Generated by tools/coursegen/coursegen.py from its course in tools/coursegen/courses.py;",
            f"# rebuild with: python3 tools/coursegen/coursegen.py", "#"]
    text += ["# " + line.strip() if line.strip() else "#" for line in about.strip().splitlines()]
    text += ["", f"world {level.name}", "", head.rstrip("\n"), ""]
    level.cliff_edges()
    text += [line.replace("@CLEAR", " ".join(num(c) for c in clear)) for line in level.lines]
    # The walls past the course's ends stand off its outermost footings by
    # more than a player's width: a player at the end of the course stands
    # clear of them, and one who goes over it falls into them.
    edge_left = min(left + 0.5, min(fl for fl, _, _ in level.footings) - PLAYER_WIDTH - 1.5)
    edge_right = max(right - 0.5, max(fr for _, fr, _ in level.footings) + PLAYER_WIDTH + 1.5)
    mid = (left + right) / 2
    span = right - left
    text += ["", "# The sun: from the upper left and in front, it lights tops, fronts and left",
             "# sides and casts the shadows.", "entity sun",
             f"Transform.position {num(mid - 20.868)} 47.7 -29.796", "Transform.rotation 0.4596 0.2011 0 0.8651",
             f"Light.colour {sun}", "Light.intensity 0.9", "Light.castsShadows 1", "Light.kind 1", "",
             f"# The air: fog from {fog_range[0]} to {fog_range[1]} units from the camera, in the colour the",
             "# cameras clear to, and the ambient light of every lit surface.", "entity atmosphere",
             f"Fog.ambient {fog_ambient} 1", f"Fog.colour {' '.join(num(c) for c in clear)} 1",
             f"Fog.start {fog_range[0]}", f"Fog.end {fog_range[1]}", "Fog.enabled 1", "",
             "# Below the course: a fall off any edge ends here, in a death, and the",
             "# player comes back at the last checkpoint (the level's start or the save",
             "# point it paid at). Race 1 kills the player of either race.", "entity fall",
             f"Transform.position {num(mid)} -6 0", f"Collider.halfExtents {num(span / 2 + 10)} 1 1",
             "Collider.trigger 1", f"BoxShape.size {num(span + 20)} 2 2", "DeathTrigger", "Race.value 1", "",
             "# Past both ends of the course: walking or jumping off an end is a fall",
             "# that ends here, in a death.", "entity edgeLeft",
             f"Transform.position {num(edge_left)} 0 0", "Collider.halfExtents 1 12 1", "Collider.trigger 1",
             "BoxShape.size 2 24 2", "DeathTrigger", "Race.value 1", "", "entity edgeRight",
             f"Transform.position {num(edge_right)} 0 0", "Collider.halfExtents 1 12 1", "Collider.trigger 1",
             "BoxShape.size 2 24 2", "DeathTrigger", "Race.value 1", ""]
    text += TAIL.splitlines()
    with open(os.path.join(folder, "levels", level.name), "w") as out:
        out.write("\n".join(text).rstrip("\n") + "\n")
    for clip, body in level.anims.items():
        with open(os.path.join(folder, "animations", clip + ".anim"), "w") as out:
            out.write(body)
