# Sourced by scripts/test.sh: runs the test command's stages side by side
# within CORVANE_JOBS cores.
#
#   stage NAME MIN MAX "DEPS" FUNCTION
#
# declares a stage that runs FUNCTION once every stage named in DEPS has
# passed and at least MIN of the JOBS cores are free; it is given up to MAX of
# them in $SLOTS (its build's -j, its ctest's -j), so the builds and suites
# running at once never ask for more cores than the machine has, and a build's
# compiles, some of which take over a gigabyte, never add up past them. Ready
# stages start in the order they were declared. Each stage writes to its own
# log in $STAGE_LOGS; a failing one's log is printed whole, the other stages
# are stopped and the command fails naming it. At the end a table gives each
# stage's wall time and the CPU seconds of its own processes.

STAGE_LOGS="${STAGE_LOGS:-build-logs}"
stage_names=()
declare -A stage_min stage_max stage_deps stage_fn stage_state stage_slots stage_pid stage_start stage_wall

stage() {
  local name="$1" min="$2" max="$3" deps="$4" fn="$5"
  # A machine with fewer cores than a stage's least still runs it, alone.
  ((min > JOBS)) && min="$JOBS"
  ((max > JOBS)) && max="$JOBS"
  ((max < min)) && max="$min"
  stage_names+=("$name")
  stage_min[$name]="$min" stage_max[$name]="$max" stage_deps[$name]="$deps" stage_fn[$name]="$fn"
  stage_state[$name]=waiting
}

stage_ready() {
  local dep
  for dep in ${stage_deps[$1]}; do [ "${stage_state[$dep]}" = passed ] || return 1; done
}

# The stage's own shell: `time` counts the CPU of every process it waited for,
# its builds' compilers and its suites' programs included.
stage_launch() {
  local name="$1" slots="$2"
  stage_state[$name]=running stage_slots[$name]="$slots" stage_start[$name]="$SECONDS"
  echo "-- $name started ($slots of $JOBS cores)"
  (
    export SLOTS="$slots"
    TIMEFORMAT="%U %S"
    rc=0
    { time ("${stage_fn[$name]}" >"$STAGE_LOGS/$name.log" 2>&1); } 2>"$STAGE_LOGS/$name.cpu" || rc=$?
    exit "$rc"
  ) &
  stage_pid[$name]=$!
}

stage_stop_all() {
  local name
  for name in "${stage_names[@]}"; do
    if [ "${stage_state[$name]}" = running ]; then
      kill -TERM -- "-${stage_pid[$name]}" 2>/dev/null || true
      wait "${stage_pid[$name]}" 2>/dev/null || true
      stage_state[$name]=stopped
    fi
  done
}

stage_table() {
  local name cpu total_cpu=0 state
  printf '%-14s %-8s %9s %9s\n' stage result wall_s cpu_s
  for name in "${stage_names[@]}"; do
    state="${stage_state[$name]}"
    cpu=""
    if [ -s "$STAGE_LOGS/$name.cpu" ]; then
      cpu=$(awk '{ printf "%.0f", $1 + $2 }' "$STAGE_LOGS/$name.cpu")
      total_cpu=$((total_cpu + cpu))
    fi
    printf '%-14s %-8s %9s %9s\n' "$name" "$state" "${stage_wall[$name]:-}" "$cpu"
  done
  printf '%-14s %-8s %9s %9s\n' total "" "$SECONDS" "$total_cpu"
}

run_stages() {
  local name free finished rc left
  mkdir -p "$STAGE_LOGS"
  rm -f "$STAGE_LOGS"/*.log "$STAGE_LOGS"/*.cpu
  # Every stage runs in a process group of its own, so stopping one stops
  # its builds and programs too.
  set -m
  trap 'stage_stop_all; exit 130' INT TERM
  SECONDS=0
  while :; do
    free="$JOBS" left=0
    for name in "${stage_names[@]}"; do
      case "${stage_state[$name]}" in
        running) free=$((free - stage_slots[$name])) left=1 ;;
        waiting) left=1 ;;
      esac
    done
    ((left)) || break
    for name in "${stage_names[@]}"; do
      [ "${stage_state[$name]}" = waiting ] || continue
      ((free >= stage_min[$name])) || continue
      stage_ready "$name" || continue
      local slots="${stage_max[$name]}"
      ((slots > free)) && slots="$free"
      stage_launch "$name" "$slots"
      free=$((free - slots))
    done
    finished=""
    rc=0
    wait -n -p finished || rc=$?
    [ -n "$finished" ] || { echo "test: no stage can start (check the stages' dependencies)" >&2; exit 1; }
    for name in "${stage_names[@]}"; do
      [ "${stage_pid[$name]:-}" = "$finished" ] && [ "${stage_state[$name]}" = running ] || continue
      stage_wall[$name]=$((SECONDS - stage_start[$name]))
      if ((rc == 0)); then
        stage_state[$name]=passed
        echo "-- $name passed in ${stage_wall[$name]} s"
        tail -n 3 "$STAGE_LOGS/$name.log" | sed 's/^/   | /'
      else
        stage_state[$name]=failed
        echo "== $name FAILED (exit $rc) after ${stage_wall[$name]} s; its log, $STAGE_LOGS/$name.log:"
        cat "$STAGE_LOGS/$name.log"
        stage_stop_all
        echo
        stage_table
        echo "== test: $name failed"
        exit 1
      fi
    done
  done
  set +m
  trap - INT TERM
  echo
  stage_table
}
