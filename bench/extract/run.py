#!/usr/bin/env python3
"""Archive extraction against `bsdtar -xf`, on the same archives.

Generates deflate ZIP archives under a temporary folder (a mix of compressible and incompressible
content) and, in interleaved rounds, extracts each with extract_zip (bench/extract/extract_bench, as
the command runs it) and with bsdtar into a folder emptied and synced outside the timing, each timed as a whole process with its
peak memory, which for extract_zip should stay flat however large the entries are.

Layouts: one file of 256 MiB; 10,000 small files; mixed (about 3,000 files and 500 MB in nested
folders). Prints medians and the ratio extract_zip / bsdtar per layout, the lowest and highest ratio
of a single round, and the goal of each layout (a median ratio of at most 1.0) as met or not, with
the rounds that were above it. The temporary folder is removed at the end.

Usage: bench/extract/run.py [--rounds N] [--drivers DIR]
"""

import os
import random
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import common  # noqa: E402

MiB = common.MiB
# Every layout: extract_zip takes at most as long as bsdtar (ratio of the medians).
GOAL = 1.0


def large_layout(rng):
    return [("models/world.img", 256 * MiB, True)]


def small_layout(rng):
    return [(f"data/d{i % 100:02d}/f{i}.dat", rng.randint(1024, 16 * 1024), i % 3 != 0) for i in range(10000)]


def mixed_layout(rng):
    """(relative path, size, compressible) of ~3000 files, ~500 MB in all."""
    files = [(f"models/big{i}.img", 40 * MiB, i % 2 == 0) for i in range(6)]
    for i in range(3000):
        folder = f"data/d{i % 50:02d}/s{i % 7}"
        files.append((f"{folder}/f{i}.dat", rng.randint(4 * 1024, 180 * 1024), i % 3 != 0))
    return files


def content(rng, size, compressible):
    if not compressible:
        return rng.randbytes(size)
    words = [rng.randbytes(rng.randint(3, 12)).hex().encode() for _ in range(400)]
    lines = [b" ".join(rng.choice(words) for _ in range(64)) + b"\n" for _ in range(64)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(lines)
    return bytes(out[:size])


def generate(archive, layout, seed):
    rng = random.Random(seed)
    with zipfile.ZipFile(archive, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=6) as zip_file:
        for path, size, compressible in layout(rng):
            zip_file.writestr(path, content(rng, size, compressible))


def tree_summary(folder):
    files = 0
    size = 0
    for root, _, names in os.walk(folder):
        for name in names:
            files += 1
            size += os.path.getsize(os.path.join(root, name))
    return files, size


def main():
    options = common.arguments(__doc__)
    common.require("bsdtar")
    bench = common.drivers(options, ["extract_bench"])
    load = common.start_load()
    table = common.Table(["ours/bsdtar"])

    with common.scratch_folder("extract") as work:
        results = {}
        for seed, (name, layout) in enumerate((("one file of 256 MiB", large_layout),
                                               ("10,000 small files", small_layout),
                                               ("mixed, 3,000 files / 500 MB", mixed_layout)), start=1):
            print(f"generating {name} ...", flush=True)
            archive = os.path.join(work, f"archive{seed}.zip")
            generate(archive, layout, seed)
            ours_out = os.path.join(work, "out-ours")
            theirs_out = os.path.join(work, "out-bsdtar")

            def fresh(_tool):
                common.empty_folders(ours_out, theirs_out)

            def ours(archive=archive, drivers=bench):
                return common.timed([os.path.join(drivers, "extract_bench"), archive, ours_out])

            tools = {
                "ours": ours,
                "bsdtar": lambda archive=archive: common.timed(["bsdtar", "-xf", archive, "-C", theirs_out]),
            }
            if options.before:
                tools["before"] = lambda ours=ours: ours(drivers=options.before)
            fresh(None)
            for tool in tools.values():  # warm-up; and both trees must come out the same
                tool()
            if tree_summary(ours_out) != tree_summary(theirs_out):
                sys.exit(f"the two trees differ: {tree_summary(ours_out)} != {tree_summary(theirs_out)}")
            print(f"timing {name}: {options.rounds} rounds ...", flush=True)
            results[name] = common.interleaved(options.rounds, tools, fresh)
            os.remove(archive)

        for name, runs in results.items():
            table.add_against(name, ("extract_zip (ours)", runs["ours"]), [("bsdtar -xf", runs["bsdtar"])])
            if options.before:
                table.add(name, "extract_zip before", runs["before"],
                          [common.median_seconds(runs["before"]) / common.median_seconds(runs["bsdtar"])])

    table.print()
    print(f"\nwhole processes, {options.rounds} interleaved rounds; goal in every layout: ours/bsdtar <= {GOAL:.2f}")
    print_goals(results, options.rounds)
    print(common.load_note(load))


def print_goals(results, rounds):
    """Each layout's goal as met or not, beside the rounds above it: a median under the goal whose
    rounds often pass it says that the margin is within the machine's noise."""
    counted = rounds >= common.MIN_ROUNDS
    all_met = True
    for name, runs in results.items():
        ratio = common.median_seconds(runs["ours"]) / common.median_seconds(runs["bsdtar"])
        per_round = common.round_ratios(runs["ours"], runs["bsdtar"])
        above = sum(1 for value in per_round if value > GOAL)
        met = counted and ratio <= GOAL
        all_met = all_met and met
        verdict = ("met" if met else "NOT met") if counted else f"not counted (fewer than {common.MIN_ROUNDS} rounds)"
        print(f"  {name:<28} {ratio:5.2f}  {verdict:<8} rounds {min(per_round):.2f}-{max(per_round):.2f}, "
              f"{above} of {len(per_round)} above {GOAL:.2f}")
    print(f"all goals: {'met' if all_met else 'NOT met'}")


if __name__ == "__main__":
    main()
