# Sourced by scripts/test.sh: runs the test command's stages side by side
# within CORVANE_JOBS cores.
#
#   stage NAME MIN MAX "DEPS" FUNCTION [lends|borrows]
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
#
# A stage that mostly waits (the end-to-end suite waits on the program it
# drives) "lends" the cores it holds: a ready stage that "borrows" (a build,
# which minds no delay) may start on them when no free cores are left, as an
# idle-priority process (SCHED_IDLE), so it only ever takes the time the lender
# leaves unused and never slows it. Once the lender is done the borrower holds
# those cores as its own.

STAGE_LOGS="${STAGE_LOGS:-build-logs}"
stage_names=()
declare -A stage_min stage_max stage_deps stage_fn stage_state stage_slots stage_pid stage_start stage_wall
declare -A stage_kind stage_borrowed

stage() {
  local name="$1" min="$2" max="$3" deps="$4" fn="$5" kind="${6:-}"
  # A machine with fewer cores than a stage's least still runs it, alone.
  ((min > JOBS)) && min="$JOBS"
  ((max > JOBS)) && max="$JOBS"
  ((max < min)) && max="$min"
  stage_names+=("$name")
  stage_min[$name]="$min" stage_max[$name]="$max" stage_deps[$name]="$deps" stage_fn[$name]="$fn"
  stage_state[$name]=waiting stage_kind[$name]="$kind" stage_borrowed[$name]=0
}

stage_ready() {
  local dep
  for dep in ${stage_deps[$1]}; do [ "${stage_state[$dep]}" = passed ] || return 1; done
}

# The stage's own shell: `time` counts the CPU of every process it waited for,
# its builds' compilers and its suites' programs included.
stage_launch() {
  local name="$1" slots="$2" borrowed="${3:-0}"
  stage_state[$name]=running stage_slots[$name]="$slots" stage_start[$name]="$SECONDS"
  stage_borrowed[$name]="$borrowed"
  if ((borrowed)); then
    echo "-- $name started ($slots of $JOBS cores, lent, at idle priority)"
  else
    echo "-- $name started ($slots of $JOBS cores)"
  fi
  (
    export SLOTS="$slots"
    if ((borrowed)); then
      chrt --idle -p 0 "$BASHPID" >/dev/null || renice -n 19 -p "$BASHPID" >/dev/null
    fi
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
  local name free lent finished rc left
  mkdir -p "$STAGE_LOGS"
  rm -f "$STAGE_LOGS"/*.log "$STAGE_LOGS"/*.cpu
  # Every stage runs in a process group of its own, so stopping one stops
  # its builds and programs too.
  set -m
  trap 'stage_stop_all; exit 130' INT TERM
  SECONDS=0
  while :; do
    free="$JOBS" lent=0 left=0
    for name in "${stage_names[@]}"; do
      case "${stage_state[$name]}" in
        running)
          left=1
          if ((stage_borrowed[$name])); then
            lent=$((lent - stage_slots[$name]))
          else
            free=$((free - stage_slots[$name]))
            [ "${stage_kind[$name]}" = lends ] && lent=$((lent + stage_slots[$name]))
          fi
          ;;
        waiting) left=1 ;;
      esac
    done
    ((left)) || break
    for name in "${stage_names[@]}"; do
      [ "${stage_state[$name]}" = waiting ] || continue
      stage_ready "$name" || continue
      local slots="${stage_max[$name]}"
      if ((free >= stage_min[$name])); then
        ((slots > free)) && slots="$free"
        stage_launch "$name" "$slots"
        free=$((free - slots))
        [ "${stage_kind[$name]}" = lends ] && lent=$((lent + slots))
      elif [ "${stage_kind[$name]}" = borrows ] && ((lent >= stage_min[$name])); then
        ((slots > lent)) && slots="$lent"
        stage_launch "$name" "$slots" 1
        lent=$((lent - slots))
      fi
    done
    finished=""
    rc=0
    wait -n -p finished || rc=$?
    [ -n "$finished" ] || { echo "test: no stage can start (check the stages' dependencies)" >&2; exit 1; }
    for name in "${stage_names[@]}"; do
      [ "${stage_pid[$name]:-}" = "$finished" ] && [ "${stage_state[$name]}" = running ] || continue
      stage_wall[$name]=$((SECONDS - stage_start[$name]))
      # What a finished lender lent is now its borrowers' own.
      if [ "${stage_kind[$name]}" = lends ]; then
        local other
        for other in "${stage_names[@]}"; do stage_borrowed[$other]=0; done
      fi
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
