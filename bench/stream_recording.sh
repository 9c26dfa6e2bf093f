# shellcheck shell=bash
# Sourced by the benchmarks that compare us with ffmpeg on one recording.
#   make_stream_recording FOLDER BIN_FOLDER FIXTURE_OPTIONS...
# makes FOLDER/call.lumo with BIN_FOLDER/lumofixture and its elementary streams
# in FOLDER/streams (for ffmpeg); a recording made earlier with the same
# options is kept.
make_stream_recording() {
  local work="$1" bin="$2"
  shift 2
  local recording="$work/call.lumo" stamp="$work/options"
  mkdir -p "$work/streams"
  if [ ! -f "$recording" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$*" ]; then
    echo "making $recording ..."
    rm -f "$work"/streams/*
    "$bin/lumofixture" -o "$recording" "$@" --dump-streams "$work/streams" >/dev/null
    echo "$*" >"$stamp"
  fi
}
