#!/bin/sh
# Runs a command with an X display: the one in DISPLAY when set, otherwise a fresh virtual one
# (Xvfb, 1920 x 1080) with the openbox window manager running on it, as a desktop would have.
set -eu

if [ "${1:-}" = "--inside-xvfb" ]; then
    shift
    ready="$(mktemp -d)"
    openbox --sm-disable --startup "touch $ready/up" >/dev/null 2>&1 &
    wm=$!
    tries=0
    while [ ! -e "$ready/up" ] && [ $tries -lt 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    rm -rf "$ready"
    status=0
    "$@" || status=$?
    kill "$wm" 2>/dev/null || true
    wait "$wm" 2>/dev/null || true
    exit $status
fi

if [ -n "${DISPLAY:-}" ]; then
    exec "$@"
fi

exec xvfb-run --auto-servernum --server-args="-screen 0 1920x1080x24 -nolisten tcp" "$0" --inside-xvfb "$@"
