#!/usr/bin/env python3
"""Quality table: scores every technique against the generator's ground truth on a fixed set of
view classes, two seeds, two times, with sensor faults on and off, and prints the means per
view class and overall. Run through scripts/quality, which builds and provides a display.

    scripts/quality.py STAGE_DIR [--jobs N] [--keep DIR] [--rows] [--views A,B] [--faults on|off]
                      [--techniques A,B] [VELTRIX_RENDER_OPTIONS...]

--views, --faults and --techniques score a subset (view classes by name, techniques splats, mesh,
veltrix, veltrix+hr), for a quicker look while trying a change; the table is the full set.

Veltrix is also scored with high-resolution encoding ("veltrix+hr", faults on); the other
techniques would show the encoded coordinates as colours, so they have no such row. A report, not a test.
"""
import concurrent.futures
import json
import math
import os
import subprocess
import sys
import tempfile

SEEDS = (1, 2)
TIMES = (0.2, 1.0)
FRAMES = 32  # enough for the later time (frame 30)
TECHNIQUES = ("splats", "mesh", "veltrix", "veltrix+hr")
SIZE = "1280x720"
FAILURES = []


def orbit(eye, target):
    """The viewer's orbit parameters (yaw, pitch, distance, target) that put its eye at `eye`
    looking at `target`: the view's forward axis is (sin yaw, -cos yaw sin pitch, cos yaw cos
    pitch); cos yaw takes the sign of the forward z so that the picture stays upright."""
    d = [t - e for t, e in zip(target, eye)]
    distance = math.sqrt(sum(c * c for c in d))
    f = [c / distance for c in d]
    cy = math.copysign(math.sqrt(max(0.0, 1.0 - f[0] * f[0])), f[2] if f[2] != 0 else 1.0)
    yaw = math.atan2(f[0], cy)
    pitch = math.atan2(-f[1] / cy, f[2] / cy)
    return "%.5f,%.5f,%.4f,%.3f,%.3f,%.3f" % (yaw, pitch, distance, *target)


def around(azimuth_degrees, radius, height):
    """A point on the rig's circle: the cameras stand at (r sin a, h, -r cos a)."""
    a = math.radians(azimuth_degrees)
    return (radius * math.sin(a), height, -radius * math.cos(a))


# View classes: (name, orbit view or None for the viewer's start view at 1600x900).
VIEWS = (
    ("start", None),
    ("low", orbit(around(200, 2.7, 0.25), (0.0, 0.85, 0.0))),
    ("high", orbit(around(115, 1.2, 3.0), (0.0, 0.55, 0.0))),
    # 1.3 m from where the figure walks at the times scored.
    ("close", orbit((1.32, 1.45, -0.72), (0.4, 1.05, 0.05))),
    # Midway between cameras 2 and 3 (every 360/7 degrees), at their mean height.
    ("between", orbit(around(360 / 7 * 2.5, 2.2, 1.5), (0.0, 0.95, 0.0))),
    # Far and wide: small objects, where outlines weigh most.
    ("far", orbit(around(255, 4.3, 1.7), (0.0, 0.8, 0.0))),
)

SCORES = ("psnr", "ssim", "holes", "ghosts", "meanDepthErrorMm", "ringDrawn", "outlineOffsetPx", "edgeColorError",
          "edgeColorErrorFigure", "edgeColorErrorProps", "edgeColorMisplacedShare")
HEADINGS = ("psnr", "ssim", "holes", "ghosts", "depth_mm", "ring", "outl_px", "edge_rgb", "edge_fig", "edge_prop",
            "misplaced")
FORMATS = ("%7.2f", "%6.3f", "%6.3f", "%7.4f", "%8.1f", "%6.3f", "%7.2f", "%8.1f", "%8.1f", "%9.1f", "%9.3f")
MAIN = 8  # the main table's columns; the rest break the edge colour error down


def run(command, cwd):
    result = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return result.returncode, result.stdout


def make_dataset(stage, folder, seed, faults):
    command = ["./make-dataset", "--out", folder, "--frames", str(FRAMES), "--color", "720p", "--seed", str(seed),
               "--reference-times", ",".join(str(t) for t in TIMES)]
    if not faults:
        command.append("--no-faults")
    for _, view in VIEWS:
        command += ["--reference", "default" if view is None else view + "," + SIZE]
    status, _ = run(command, stage)
    if status != 0:
        raise SystemExit("make-dataset failed for seed %d (faults %s)" % (seed, "on" if faults else "off"))


def score(stage, folder, view, time, technique, extra):
    command = ["./veltrix-render", "--config", folder + "/cameraconfig.json", "--technique",
               technique.split("+")[0], "--frame", str(round(time * 30)), "--compare", folder]
    if view is None:
        command += ["--size", "1600x900"]
    else:
        command += ["--view", view, "--size", SIZE]
    if technique.endswith("+hr"):
        command.append("--high-res")
    # A render that fails is tried again once, and the failure is told (see the summary).
    for attempt in range(2):
        status, out = run(command + extra, stage)
        if status == 0:
            break
        FAILURES.append("%s (exit status %d)" % (" ".join(command[1:]), status))
    if status != 0:
        return None
    report = json.loads(out)
    if report.get("cameras", 0) == 0:
        return None
    c = report["compare"]
    # A score without pixels to score is null.
    return [float(c[k]) if c.get(k) is not None else float("nan") for k in SCORES]


def mean(rows):
    rows = [r for r in rows if r is not None]
    if not rows:
        return None
    columns = []
    for values in zip(*rows):
        kept = [v for v in values if not math.isnan(v)]
        columns.append(sum(kept) / len(kept) if kept else float("nan"))
    return columns


def line(label, technique, count, values, columns=slice(0, MAIN)):
    cells = "".join(" " + (f % v if not math.isnan(v) else " " * (int(f[1:].split(".")[0]) - 1) + "-")
                    for f, v in zip(FORMATS[columns], values[columns]))
    return "%-16s %-11s %3d%s" % (label, technique, count, cells)


def heading(first, columns=slice(0, MAIN)):
    widths = [int(f[1:].split(".")[0]) for f in FORMATS[columns]]
    return "%-16s %-11s %3s%s" % (first, "technique", "n", "".join(" %*s" % (w, h) for w, h in
                                                                    zip(widths, HEADINGS[columns])))


def main():
    args = sys.argv[1:]
    if not args:
        raise SystemExit(__doc__)
    stage = os.path.abspath(args.pop(0))
    jobs, keep, rows_wanted, extra = 2, None, False, []
    views, fault_settings, techniques = VIEWS, (True, False), TECHNIQUES
    while args:
        a = args.pop(0)
        if a == "--jobs" and args:
            jobs = max(1, int(args.pop(0)))
        elif a == "--keep" and args:
            keep = os.path.abspath(args.pop(0))
        elif a == "--rows":
            rows_wanted = True
        elif a == "--views" and args:
            names = args.pop(0).split(",")
            views = tuple(v for v in VIEWS if v[0] in names)
            if len(views) != len(names):
                raise SystemExit("--views: the view classes are " + ", ".join(v[0] for v in VIEWS))
        elif a == "--faults" and args:
            fault_settings = {"on": (True,), "off": (False,)}.get(args.pop(0))
            if fault_settings is None:
                raise SystemExit("--faults: on or off")
        elif a == "--techniques" and args:
            names = args.pop(0).split(",")
            techniques = tuple(t for t in TECHNIQUES if t in names)
            if len(techniques) != len(names):
                raise SystemExit("--techniques: the techniques are " + ", ".join(TECHNIQUES))
        else:
            extra.append(a)

    work = keep or tempfile.mkdtemp(prefix="veltrix-quality-")
    os.makedirs(work, exist_ok=True)
    sets = [(seed, faults) for faults in fault_settings for seed in SEEDS]
    folders = {s: os.path.join(work, "seed%d-%s" % (s[0], "faults" if s[1] else "clean")) for s in sets}
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        list(pool.map(lambda s: os.path.exists(folders[s] + "/manifest.json") or
                      make_dataset(stage, folders[s], s[0], s[1]), sets))
        # High-resolution encoding is scored with the faults on alone, which keeps the table
        # under ten minutes on 2 cores.
        tasks = [(s, name, view, t, tech) for s in sets for name, view in views for t in TIMES for tech in techniques
                 if s[1] or not tech.endswith("+hr")]
        results = list(pool.map(lambda k: score(stage, folders[k[0]], k[2], k[3], k[4], extra), tasks))
    if not keep:
        subprocess.run(["rm", "-rf", work])

    table = {}
    for (s, name, _, t, tech), r in zip(tasks, results):
        table.setdefault((s[1], name, tech), []).append(r)
        if rows_wanted:
            label = "s%d %s %s t%.1f" % (s[0], "faults" if s[1] else "clean", name, t)
            print(line(label, tech, 1, r) if r else "%-16s %-11s not available" % (label, tech))

    print("Scores inside the viewer's default clip box unless --region all; ring: share of the one-pixel")
    print("background ring around objects drawn; outl_px: mean signed distance of the drawn outline from")
    print("the true one (+ outside); edge_rgb: RMS colour error within 2 px of true depth edges; below it,")
    print("the same over the figure (edge_fig) and the props (edge_prop), and the share of its squared error")
    print("on pixels drawn more than 2 cm off their true depth (misplaced: the geometry, not the colour).")
    for columns in (slice(0, MAIN), slice(MAIN, len(SCORES))):
        for faults in fault_settings:
            print()
            print(heading("faults " + ("on" if faults else "off"), columns))
            for name, _ in views + (("overall", None),):
                for tech in [t for t in techniques if faults or not t.endswith("+hr")]:
                    rows = [r for (f, n, te), rs in table.items() if f == faults and te == tech and
                            (n == name or name == "overall") for r in rs]
                    m = mean(rows)
                    count = sum(r is not None for r in rows)
                    print(line(name, tech, count, m, columns) if m else "%-16s %-11s not available" % (name, tech))
    if FAILURES:
        print()
        print("%d render(s) failed and were tried again:" % len(FAILURES))
        for f in FAILURES:
            print("  " + f)


if __name__ == "__main__":
    main()
