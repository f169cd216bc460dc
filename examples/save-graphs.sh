#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Saves every graph description in graphs/ (or the .desc files named) as a
# graph file NAME.grf in OUTDIR, with larkspan-graph (or $LARKSPAN_GRAPH).
# In a .desc file, lines beginning with # are comments; the other lines are
# joined with blanks into one description.
#   save-graphs.sh OUTDIR [FILE.desc...]
set -u

usage() { echo "usage: $0 OUTDIR [FILE.desc...]" >&2; exit 2; }
[ $# -ge 1 ] || usage
outdir=$1
shift
tool=${LARKSPAN_GRAPH:-larkspan-graph}
[ -d "$outdir" ] || { echo "$0: $outdir is not a directory" >&2; exit 2; }
if [ $# -eq 0 ]; then
  set -- "$(dirname -- "$0")"/graphs/*.desc
fi

failed=0
for desc in "$@"; do
  name=$(basename -- "$desc" .desc)
  description=$(grep -v '^[[:space:]]*#' -- "$desc" | tr '\n' ' ')
  if "$tool" save "$outdir/$name.grf" "$description"; then
    echo "saved $outdir/$name.grf"
  else
    echo "$0: $desc not saved" >&2
    failed=1
  fi
done
exit $failed
