#!/bin/sh
# omp-launcher.exe of the sample community: it stands in for the multiplayer launcher that the real
# community ships. It records the arguments it was started with, one per line, in
# omp-launcher-args.txt beside itself (written aside, then renamed, so a reader never sees half of
# it), starts ./gta_sa.exe from its own folder on its own, and ends, as the real launcher leaves the
# game running. The generator pads this file with comment lines to 1 MiB: the launch accepts a
# launcher package only when its executable is at least 1,000,000 bytes.
cd "$(dirname "$0")" || exit 1
printf '%s\n' "$@" > omp-launcher-args.txt.part && mv -f omp-launcher-args.txt.part omp-launcher-args.txt
nohup ./gta_sa.exe </dev/null >/dev/null 2>&1 &
exit 0
