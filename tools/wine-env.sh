# Sourced by the tools: the environment of the project's own Wine prefix.
# Expects WINEPREFIX to be set to an absolute path.
# Wine's own messages off, unless the caller asks for some (WINEDEBUG=-all,+debugstr
# shows the debug build's traces).
export WINEDEBUG=${WINEDEBUG:--all}
export WINEARCH=win64
# Mono and Gecko cannot be downloaded here, and the program needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
# A null ALSA device gives Wine's Core Audio a default render endpoint on a
# machine without a sound card. It has to be in the environment of whichever
# program starts the prefix's wineserver.
# ALSA splits the variable at blanks and colons, so a prefix whose path holds
# one gets the file in /tmp instead (its contents are the same for any prefix).
ALSA_CONFIG_PATH="$WINEPREFIX.alsa.conf"
case "$ALSA_CONFIG_PATH" in
*[[:space:]:]*) ALSA_CONFIG_PATH=/tmp/virelo-alsa-null-$(id -u).conf ;;
esac
export ALSA_CONFIG_PATH
if [ ! -f "$ALSA_CONFIG_PATH" ]; then
    mkdir -p "$(dirname "$ALSA_CONFIG_PATH")"
    printf '</usr/share/alsa/alsa.conf>\npcm.!default { type null }\n' >"$ALSA_CONFIG_PATH.$$"
    mv -f "$ALSA_CONFIG_PATH.$$" "$ALSA_CONFIG_PATH"
fi
# The display the test environment started, unless one is set already.
if [ -z "${DISPLAY:-}" ] && [ -f "$WINEPREFIX.display" ]; then
    DISPLAY=$(cat "$WINEPREFIX.display")
    export DISPLAY
fi

# Wine's own fonts, from Debian's fonts-wine package. Wine 8 does not find
# them where Debian puts them, and without them the caption buttons (drawn
# with Marlett) show letters and "MS Shell Dlg" is not Tahoma. In the
# prefix's Fonts folder every process finds them.
wine_fonts_dir=/usr/share/wine/fonts
wine_fonts_present() {
    [ -f "$WINEPREFIX/drive_c/windows/Fonts/marlett.ttf" ] || [ ! -d "$wine_fonts_dir" ]
}
wine_fonts_copy() {
    mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
    # marlett.ttf last: it is what the check looks for.
    find "$wine_fonts_dir" -maxdepth 1 -type f ! -name marlett.ttf \
        -exec cp -f {} "$WINEPREFIX/drive_c/windows/Fonts/" \;
    cp -f "$wine_fonts_dir/marlett.ttf" "$WINEPREFIX/drive_c/windows/Fonts/"
}

# The Wine processes of prefix $1 (the wineserver, the services, the
# programs): each carries its prefix in its environment.
wine_prefix_processes() {
    local file pid exe
    # No process of the prefix is the usual answer, not a failure.
    for file in $(grep -l -z -x -F "WINEPREFIX=$1" /proc/[0-9]*/environ 2>/dev/null || true); do
        pid=${file#/proc/}
        pid=${pid%/environ}
        exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
        case "${exe##*/}" in wine*) echo "$pid" ;; esac
    done
}

# Ends every Wine process of prefix $1: its wineserver first, which takes
# its programs with it, then whatever is left, by force after 30 s. A loop
# rather than "wineserver -w", which a caller that ignores signals would
# leave unable to stop.
wine_prefix_stop() {
    local left
    WINEPREFIX=$1 wineserver -k </dev/null >/dev/null 2>&1 || true
    for _ in $(seq 300); do
        left=$(wine_prefix_processes "$1")
        [ -n "$left" ] || return 0
        sleep 0.1
    done
    # shellcheck disable=SC2086
    kill -KILL $left 2>/dev/null || true
    for _ in $(seq 50); do
        [ -n "$(wine_prefix_processes "$1")" ] || return 0
        sleep 0.1
    done
    echo "wine: processes of $1 did not end: $left" >&2
    return 1
}

# Creates the prefix on first use, and gives a prefix without Wine's fonts
# those; safe when several callers race. The prefix is made beside its place
# and moved there once complete, so an interrupted creation leaves nothing
# that passes for a prefix (the next one clears it).
wine_prefix_ensure() {
    [ -f "$WINEPREFIX/system.reg" ] && wine_fonts_present && return 0
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            final=$WINEPREFIX
            export WINEPREFIX=$final.creating
            wine_prefix_stop "$WINEPREFIX"
            rm -rf "$WINEPREFIX"
            if ! wineboot -i >"$final.create.log" 2>&1; then
                echo "wine: wineboot -i failed for $final; the end of its output:" >&2
                tail -n 20 "$final.create.log" >&2
                exit 1
            fi
            rm -f "$final.create.log"
            # Every window in one virtual desktop: Wine draws the frames, and
            # no window waits on an X window manager that is not there.
            wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
            wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f \
                >/dev/null 2>&1
            wine_fonts_present || wine_fonts_copy
            # The registry is on disk once the server has ended.
            wine_prefix_stop "$WINEPREFIX"
            rm -rf "$final"
            mv "$WINEPREFIX" "$final"
            WINEPREFIX=$final
        fi
        wine_fonts_present || wine_fonts_copy
    ) 9>"$WINEPREFIX.lock"
}

# Wine's loader notices about a missing 32-bit Wine; 64-bit programs need none.
wine_quiet() {
    grep -v -E '^(it looks like wine32 is missing|multiarch needs to be enabled|execute "dpkg --add-architecture|apt-get install wine32)' >&2 || true
}
