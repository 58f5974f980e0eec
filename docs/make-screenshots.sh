#!/usr/bin/env bash
# Makes the README's screenshots from the real program: each screen is run in
# an 80 x 25 tmux session, captured with its colours, turned into HTML by aha
# and rendered to PNG by headless Chromium. Run by hand; needs root to install
# tmux, aha and chromium where they are missing.
#
#   docs/make-screenshots.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps" g++ cmake make pkg-config libncurses-dev tmux aha chromium fonts-dejavu-core
cmake -S "$top" -B "$top/build/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build/release" --target dr-thulx -j "$(nproc)" >/dev/null
program="$top/build/release/dr-thulx"

work=$(mktemp -d "${TMPDIR:-/tmp}/thulx-shots-XXXXXX")
socket="thulx-shots-$$"
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/letters/2026" "$work/chromium"
printf 'Dear reader,\nthis is a letter.\n' >"$work/notes.txt"
head -c 3000 /dev/urandom >"$work/letters/january.txt"
head -c 12000 /dev/urandom >"$work/letters/2026/april.txt"

# The pane stays when the program ends, so its last screen can be captured.
printf 'set -g remain-on-exit on\nset -g remain-on-exit-format ""\nset -g status off\n' >"$work/tmux.conf"
start() {  # start COMMAND...: a fresh 80 x 25 session in the scratch directory
  tmux -L "$socket" kill-server 2>/dev/null || true
  tmux -L "$socket" -f "$work/tmux.conf" new-session -d -x 80 -y 25 -c "$work" "$@"
}
keys() { tmux -L "$socket" send-keys "$@"; sleep 0.3; }
wait_for() {  # wait_for TEXT: until the screen shows it (at most 5 s)
  for _ in $(seq 50); do
    tmux -L "$socket" capture-pane -p | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  echo "the screen never showed: $1" >&2
  return 1
}
shoot() {  # shoot NAME: the screen as docs/NAME.png
  # A cell the program painted black is shown as the page's black, not as aha's grey.
  tmux -L "$socket" capture-pane -e -p -N |
    perl -pe 's/\e\[([0-9;]*)m/"\e[" . join(";", map { $_ eq "40" ? "49" : $_ } split(";", $1)) . "m"/ge' >"$work/$1.ans"
  aha --black --title "$1" <"$work/$1.ans" |
    sed 's|</head>|<style>body{margin:0;background:#000}pre{margin:8px;font-family:"DejaVu Sans Mono",monospace;font-size:15px;line-height:18px}</style></head>|' \
      >"$work/$1.html"
  local flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
               --disable-component-update --disable-sync --hide-scrollbars --user-data-dir="$work/chromium")
  [ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)
  chromium "${flags[@]}" --window-size=740,466 --screenshot="$top/docs/$1.png" "file://$work/$1.html" >/dev/null 2>&1
  echo "docs/$1.png"
}

start "$program"
wait_for "uit"
shoot menu
keys C
wait_for "Beta Testers"
shoot credits
keys Space
wait_for "uit"
keys E
wait_for "input file"
keys -l notes.txt
keys Enter
keys -l notes.enc
keys Enter
keys -l "Keep it secret"
keys Enter
wait_for "Layer 2"
shoot dialog
keys Escape Enter
wait_for "uit"
keys Q

start "$program" e Lumpix N "$work/letters/*"
wait_for "Processed"
shoot search
