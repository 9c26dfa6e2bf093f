# shellcheck shell=bash
# Sourced by the benchmarks that convert several recordings.
#   make_mixed_recordings FOLDER BIN_FOLDER DURATION_MS COUNT
# makes FOLDER/call0.lumo ... of mixed kinds (H.263 and H.264 people video,
# H.263+ with H.264 content, one or two video streams), each DURATION_MS long,
# with BIN_FOLDER/lumofixture; a recording made earlier with the same options is kept.
make_mixed_recordings() {
  local work="$1" bin="$2" duration="$3" count="$4"
  local kinds=(
    "--streams local,remote,audio --local h263:352x288:15:256 --remote h264:352x288:15:256"
    "--streams local,audio --local h264:640x480:15:512"
    "--streams local,content,audio --local h263p:352x288:15:256 --content h264:640x480:5:256"
    "--streams remote,audio --remote h263:352x288:15:256"
  )
  local i rec stamp options
  for ((i = 0; i < count; i++)); do
    rec="$work/call$i.lumo"
    stamp="$work/call$i.options"
    options="--duration $duration ${kinds[$((i % 4))]}"
    [ "$i" -eq 0 ] || options="$options --seed $((i + 1))"
    if [ ! -f "$rec" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$options" ]; then
      # shellcheck disable=SC2086
      "$bin/lumofixture" -o "$rec" $options >/dev/null
      echo "$options" >"$stamp"
    fi
  done
}
