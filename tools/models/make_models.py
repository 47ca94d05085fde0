#!/usr/bin/env python3
"""Writes the overlay models data/model/camera.obj and coordinate_system_{x,y,z}_axis.obj.

Frames and sizes:
- camera.obj lives in the depth camera's frame (+x right, +y down, +z forward) and is drawn
  at 5 %: about 2 units across, so the marker is about 10 cm. The origin (the optical centre)
  sits at the front of the lens barrel; the body lies behind it, the lens points to +z and
  the viewfinder hump is on top (-y).
- Each axis arrow is 1 unit long from the origin (shaft, then a cone head) and is drawn at
  10 %, i.e. 10 cm.

Every part is convex, so each triangle is wound counter-clockwise seen from outside by
checking it against a point inside the part; the viewer may cull back faces.

Usage: tools/models/make_models.py [OUTPUT_DIR]   (default: data/model beside this script's repo)
"""

import math
import os
import sys

SEGMENTS = 24


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


class Part:
    """A convex solid: its vertices and outward-wound triangles."""

    def __init__(self, name, vertices, triangles):
        inside = tuple(sum(v[i] for v in vertices) / len(vertices) for i in range(3))
        oriented = []
        for tri in triangles:
            a, b, c = (vertices[i] for i in tri)
            normal = cross(sub(b, a), sub(c, a))
            centroid = tuple((a[i] + b[i] + c[i]) / 3 for i in range(3))
            facing = dot(normal, sub(centroid, inside))
            assert abs(facing) > 1e-12, f"{name}: face without area or through the inside"
            oriented.append(tri if facing > 0 else (tri[0], tri[2], tri[1]))
        self.name = name
        self.vertices = vertices
        self.triangles = oriented

    def mapped(self, fn):
        return Part(self.name, [fn(v) for v in self.vertices], self.triangles)


def box(name, lo, hi):
    vertices = [(x, y, z) for x in (lo[0], hi[0]) for y in (lo[1], hi[1]) for z in (lo[2], hi[2])]
    # index = 4 * xi + 2 * yi + zi
    quads = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]
    triangles = []
    for a, b, c, d in quads:
        triangles += [(a, b, c), (a, c, d)]
    return Part(name, vertices, triangles)


def frustum_z(name, cx, cy, z0, r0, z1, r1):
    """A closed solid of revolution about the z axis through (cx, cy); r1 = 0 makes a cone."""
    ring = lambda z, r: [(cx + r * math.cos(2 * math.pi * i / SEGMENTS),
                          cy + r * math.sin(2 * math.pi * i / SEGMENTS), z) for i in range(SEGMENTS)]
    vertices = ring(z0, r0)
    base_center = len(vertices)
    vertices.append((cx, cy, z0))
    triangles = [(base_center, i, (i + 1) % SEGMENTS) for i in range(SEGMENTS)]
    if r1 > 0:
        top = len(vertices)
        vertices += ring(z1, r1)
        top_center = len(vertices)
        vertices.append((cx, cy, z1))
        for i in range(SEGMENTS):
            j = (i + 1) % SEGMENTS
            triangles += [(i, j, top + j), (i, top + j, top + i), (top_center, top + i, top + j)]
    else:
        tip = len(vertices)
        vertices.append((cx, cy, z1))
        triangles += [(i, (i + 1) % SEGMENTS, tip) for i in range(SEGMENTS)]
    return Part(name, vertices, triangles)


def camera():
    parts = [
        box("body", (-0.9, -0.55, -1.5), (0.9, 0.55, -0.6)),
        box("viewfinder", (-0.7, -0.8, -1.3), (-0.15, -0.55, -0.8)),
        frustum_z("lens", 0.0, 0.0, -0.6, 0.38, 0.0, 0.38),
        frustum_z("lens_hood", 0.0, 0.0, 0.0, 0.42, 0.3, 0.52),
    ]
    # The shutter button: a short cylinder standing on the top face, axis along -y.
    button = frustum_z("shutter_button", 0.0, 0.0, 0.55, 0.12, 0.68, 0.12)
    parts.append(button.mapped(lambda v: (v[0] + 0.55, -v[2], v[1] - 1.05)))
    return parts


def arrow(axis):
    shaft = frustum_z("shaft", 0.0, 0.0, 0.0, 0.025, 0.8, 0.025)
    head = frustum_z("head", 0.0, 0.0, 0.8, 0.07, 1.0, 0.0)
    # Cyclic permutations of the coordinates are rotations, so windings stay outward.
    to_axis = {"z": lambda v: v, "x": lambda v: (v[2], v[0], v[1]), "y": lambda v: (v[1], v[2], v[0])}[axis]
    return [shaft.mapped(to_axis), head.mapped(to_axis)]


def write_obj(path, description, parts):
    lines = ["# " + line for line in description] + ["# Written by tools/models/make_models.py"]
    base = 1
    for part in parts:
        lines.append(f"o {part.name}")
        lines += [f"v {x:.6g} {y:.6g} {z:.6g}" for x, y, z in part.vertices]
        lines += [f"f {a + base} {b + base} {c + base}" for a, b, c in part.triangles]
        base += len(part.vertices)
    with open(path, "w", encoding="ascii", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "data", "model")
    os.makedirs(out_dir, exist_ok=True)
    write_obj(os.path.join(out_dir, "camera.obj"),
              ["Camera marker in the depth camera frame (+x right, +y down, +z forward = lens).",
               "About 2 units across; drawn at 5 % it is about 10 cm."],
              camera())
    for axis in "xyz":
        write_obj(os.path.join(out_dir, f"coordinate_system_{axis}_axis.obj"),
                  [f"Arrow along +{axis}, 1 unit long (shaft and cone head); drawn at 10 % it is 10 cm."],
                  arrow(axis))


if __name__ == "__main__":
    main()
