# Per-thread load of a running process, for the benchmarks: the CPU time
# each thread ran (from /proc/<pid>/task/<tid>/schedstat, in nanoseconds) and
# its context switches (voluntary + involuntary), between two moments.
# Threads with the same name are summed. The first thread is listed as
# "main", and any other thread with a real-time policy (SCHED_FIFO or
# SCHED_RR) as "audio_data": the audio server's data thread takes the name of
# the thread that started it.

# The threads of PID now, one line each: name, nanoseconds, switches.
lumetra_thread_snapshot() {
    local pid=$1 task name policy ns voluntary involuntary
    for task in /proc/"$pid"/task/*; do
        name=$(tr ' ' '_' <"$task/comm" 2>/dev/null) || continue
        # Field 41 of stat, counted after the parenthesised name.
        policy=$(sed 's/^.*) //' "$task/stat" 2>/dev/null | cut -d' ' -f39) || continue
        if [ "${task##*/}" = "$pid" ]; then
            name=main
        elif [ "$policy" = 1 ] || [ "$policy" = 2 ]; then
            name=audio_data
        fi
        read -r ns _ <"$task/schedstat" 2>/dev/null || continue
        voluntary=$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status" 2>/dev/null)
        involuntary=$(awk '/^nonvoluntary_ctxt_switches/ { print $2 }' "$task/status" 2>/dev/null)
        echo "${task##*/} $name $ns $((voluntary + involuntary))"
    done
}

# lumetra_thread_load PID SECONDS: waits SECONDS and prints, per thread name,
# the share of one core and the context switches per second meanwhile, and
# the total. Threads that started or ended meanwhile are left out.
lumetra_thread_load() {
    local pid=$1 seconds=$2 before after
    before=$(lumetra_thread_snapshot "$pid")
    sleep "$seconds"
    after=$(lumetra_thread_snapshot "$pid")
    local threads
    threads=$(join <(sort <<<"$before") <(sort <<<"$after") | awk -v s="$seconds" '
        { cpu[$2] += ($6 - $3) / 1e9 / s * 100; switches[$2] += ($7 - $4) / s }
        END { for (name in cpu) printf "%s %.2f %.0f\n", name, cpu[name], switches[name] }' | sort -k2,2 -g -r)
    { echo "$threads"; awk '{ cpu += $2; switches += $3 } END { printf "all_threads %.2f %.0f\n", cpu, switches }' \
        <<<"$threads"; } | awk '{ printf "    %-34s %5.2f %% of one core, %5.0f context switches/s\n", $1, $2, $3 }'
}

# CPU seconds (user + system) PID has used so far, its ended threads
# included, in the kernel's clock ticks turned into seconds.
lumetra_process_cpu_seconds() {
    local pid=$1
    sed 's/^.*) //' "/proc/$pid/stat" | awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f\n", ($12 + $13) / hz }'
}
