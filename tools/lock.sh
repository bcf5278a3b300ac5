# shellcheck shell=bash
# shellcheck disable=SC2034 # the rec_ fields are for the scripts that source it
# Sourced by the tools: one at a time, and who that one is.
# The rules: a lock is an flock on a file that its holder keeps open until
# it and everything it started have ended, so that a holder killed outright
# frees it with nothing to clean up. Beside the lock, a record names the
# holder, one KEY=VALUE a line:
#   pid        the holder's process
#   start      its process_start, so that a recycled PID is not taken for it
#   namespace  its PID namespace: a PID means something only in its own
#   and what the holder adds (command, since, state, display, status).
# A record is written whole, a new file renamed over the old, and never
# into the lock's own file: the lock is that file's inode.
#   record_write FILE KEY=VALUE...   this process's record
#   record_read FILE   its fields in rec_pid, rec_start, rec_namespace,
#                      rec_command, rec_since, rec_state, rec_display and
#                      rec_status; true while its holder runs in this
#                      namespace (rec_elsewhere=1 when it is another's)
#   record_describe    the holder in a few words, for messages
#   lock_holders FILE  the processes other than this one that hold FILE open
# shellcheck source=tools/proc.sh
. "$(dirname "${BASH_SOURCE[0]}")/proc.sh"

record_namespace() { readlink /proc/self/ns/pid 2>/dev/null || true; }

record_write() {
    local file=$1 pair
    shift
    {
        printf 'pid=%s\nstart=%s\nnamespace=%s\n' $$ "$(process_start $$)" "$(record_namespace)"
        for pair in "$@"; do
            printf '%s\n' "$pair"
        done
    } >"$file.new.$$"
    mv -f "$file.new.$$" "$file"
}

record_read() {
    rec_pid="" rec_start="" rec_namespace="" rec_command="" rec_since="" rec_state=""
    rec_display="" rec_status="" rec_elsewhere=""
    [ -f "$1" ] || return 1
    local key value
    while IFS='=' read -r key value; do
        case "$key" in
        pid) rec_pid=$value ;;
        start) rec_start=$value ;;
        namespace) rec_namespace=$value ;;
        command) rec_command=$value ;;
        since) rec_since=$value ;;
        state) rec_state=$value ;;
        display) rec_display=$value ;;
        status) rec_status=$value ;;
        esac
    done <"$1"
    if [ "$rec_namespace" != "$(record_namespace)" ]; then
        rec_elsewhere=1
        return 1
    fi
    [ -n "$rec_pid" ] && [ -n "$rec_start" ] && process_alive "$rec_pid" "$rec_start"
}

record_describe() {
    if [ -n "$rec_elsewhere" ]; then
        echo "$rec_command, in a test command's PID namespace${rec_since:+, since $rec_since}"
    else
        echo "$rec_command, PID $rec_pid${rec_display:+, on display $rec_display}${rec_since:+, since $rec_since}"
    fi
}

lock_holders() {
    local target
    target=$(realpath -e "$1") || return 0
    find /proc/[0-9]*/fd -maxdepth 1 -lname "$target" 2>/dev/null |
        sed 's|^/proc/\([0-9]*\)/.*|\1|' | sort -u -n | grep -v -x "$$" || true
}
