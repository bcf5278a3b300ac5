# shellcheck shell=bash
# Sourced first by every script: the descriptors the tools it starts get.
# Of the caller's, only 0, 1 and 2: whatever else the caller left open
# (make's jobserver, an IDE's terminal, a CI runner's pipes) is closed here,
# before the script starts anything. The scripts' own locks are on
# descriptors above 9, so that 3 to 9 stay free for the tools' own:
# mmdebstrap hands apt a hook "cat >&N" with a descriptor it opened, and
# dash refuses any N above 9.
#   19  the test command's, held by every process it starts (tools/test.sh);
#       passed down
#   18  the Wine 10 root's making, held by its maker and what that starts
#       (tools/test.sh); passed down
#   17  one build at a time in a clone, held by the build (tools/build.sh)
#   16  one making of the Wine 10 root per cache (tools/wine10.sh)
descriptors_passed_down=" 18 19 "

descriptors_close_inherited() {
    local fd n
    for fd in /proc/self/fd/*; do
        n=${fd##*/}
        # 255 and above: bash's own (the script it reads).
        [ "$n" -gt 2 ] && [ "$n" -lt 255 ] || continue
        [[ $descriptors_passed_down == *" $n "* ]] && continue
        # (The listing's own descriptor is gone by now.)
        [ -e "/proc/self/fd/$n" ] || continue
        eval "exec $n>&-"
    done
}
descriptors_close_inherited
