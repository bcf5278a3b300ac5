# Sourced by the tools: the environment of the project's own Wine prefix.
# Expects WINEPREFIX to be set to an absolute path.
# Wine's own messages off, unless the caller asks for some (WINEDEBUG=-all,+debugstr
# shows the debug build's traces).
export WINEDEBUG=${WINEDEBUG:--all}
export WINEARCH=win64
# Mono and Gecko cannot be downloaded here, and the program needs neither.
# Nor does it need Wine's menu builder, which writes menus, desktop entries
# and file types into the user's home, or its PulseAudio driver, which
# leaves a runtime folder in /tmp and a link to it in ~/.config/pulse: the
# null ALSA device below is the program's sound.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe,winepulse.drv="
# What the user's cache of these tools holds, said once for every script
# this one starts; the caches of what Wine loads (fontconfig's, Mesa's) go
# there too, not among the user's own.
export VIRELO_CACHE_DIR=${VIRELO_CACHE_DIR:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/virelo-setting}
export XDG_CACHE_HOME=$VIRELO_CACHE_DIR/xdg
# Where there is no /run/user/UID, Wine 8 keeps its server's socket in a
# folder of TMPDIR (or /tmp) that the prefix names, and never removes it
# (Wine 10 aborts when TMPDIR is set, so it is left as it is): once the
# prefix's last process has ended, wine_prefix_stop removes it.
wine_server_dir_remove() {
    local name="" server dir
    server=$(stat -c %d.%i "$1" 2>/dev/null) || return 0
    server=$(printf 'server-%x-%x' "${server%.*}" "${server#*.}")
    read -r name 2>/dev/null <"$1/wineserver" || true
    for dir in ${name:+"${TMPDIR:-/tmp}/$name"} "/run/user/$(id -u)/wine" "/tmp/.wine-$(id -u)"; do
        [ -d "$dir/$server" ] || continue
        rm -rf "${dir:?}/$server"
        rmdir "$dir" 2>/dev/null || true
    done
}
# A null ALSA device gives Wine's Core Audio a default render endpoint on a
# machine without a sound card. It has to be in the environment of whichever
# program starts the prefix's wineserver.
# ALSA splits the variable at blanks and colons, so a prefix whose path holds
# one gets the file in the cache instead, or where that has one too, in /tmp
# (its contents are the same for any prefix).
for ALSA_CONFIG_PATH in "$WINEPREFIX.alsa.conf" "$VIRELO_CACHE_DIR/alsa-null.conf" \
    "/tmp/virelo-alsa-null-$(id -u).conf"; do
    case "$ALSA_CONFIG_PATH" in *[[:space:]:]*) ;; *) break ;; esac
done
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

# True once no Wine process of prefix $1 is left, looking $2 times, every
# tenth of a second; those left in left.
wine_prefix_ended() {
    for _ in $(seq "$2"); do
        left=$(wine_prefix_processes "$1")
        [ -n "$left" ] || return 0
        sleep 0.1
    done
    return 1
}

# Ends every Wine process of prefix $1: its wineserver first, which takes
# its programs with it, then whatever is left, by force after 30 s. A loop
# rather than "wineserver -w", which a caller that ignores signals would
# leave unable to stop.
wine_prefix_stop() {
    local left
    WINEPREFIX=$1 wineserver -k </dev/null >/dev/null 2>&1 || true
    if ! wine_prefix_ended "$1" 300; then
        # shellcheck disable=SC2086
        kill -KILL $left 2>/dev/null || true
        if ! wine_prefix_ended "$1" 50; then
            echo "wine: processes of $1 did not end: $left" >&2
            return 1
        fi
    fi
    wine_server_dir_remove "$1"
}

# The prefixes of one Wine start alike, and most of a prefix's 700 MB is
# wineboot's copies of Wine's programs and libraries. So wineboot makes one
# prefix per Wine, the template, in the user's cache (VIRELO_PREFIX_TEMPLATES,
# else VIRELO_CACHE_DIR, puts it elsewhere), and each prefix is a copy of it
# whose programs and libraries are hard links to the template's: no Wine
# process writes those but wineboot updating a prefix for a newer Wine, and
# a prefix made for another Wine is made anew instead (its template's name
# ends with the stamp Wine compares, the time of its wine.inf). Everything
# else (the registry, the ini files, the user's folders) is the prefix's
# own. Where the template and the prefix are on different file systems, the
# prefix is made by wineboot itself, as without a template.
wine_templates=${VIRELO_PREFIX_TEMPLATES:-$VIRELO_CACHE_DIR}
wine_inf_stamp() { stat -c %Y /usr/share/wine/wine.inf 2>/dev/null || echo 0; }

# Makes prefix $1 with wineboot: Wine's desktop settings and fonts in, its
# server ended (the registry is on disk then). The lock on fd 9 stays out
# of Wine's processes, which outlive the commands that start them.
wine_prefix_make() {
    local log=$1.create.log
    if ! WINEPREFIX=$1 wineboot -i >"$log" 2>&1 9>&-; then
        echo "wine: wineboot -i failed for $1; the end of its output:" >&2
        tail -n 20 "$log" >&2
        return 1
    fi
    rm -f "$log"
    # Every window in one virtual desktop: Wine draws the frames, and no
    # window waits on an X window manager that is not there.
    WINEPREFIX=$1 wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f \
        >/dev/null 2>&1 9>&-
    WINEPREFIX=$1 wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f \
        >/dev/null 2>&1 9>&-
    WINEPREFIX=$1 wine_fonts_present || WINEPREFIX=$1 wine_fonts_copy
    wine_prefix_stop "$1" 9>&-
}

# Copies template $1 to $2, Wine's programs, libraries and tables linked.
wine_prefix_link() {
    cp -a --link "$1" "$2" || return 1
    find "$2" -type f ! \( -iname '*.dll' -o -iname '*.exe' -o -iname '*.sys' -o -iname '*.drv' \
        -o -iname '*.ocx' -o -iname '*.cpl' -o -iname '*.acm' -o -iname '*.ax' -o -iname '*.ds' \
        -o -iname '*.com' -o -iname '*.tlb' -o -iname '*.msstyles' -o -iname '*.nls' \) \
        -exec sh -c 'for f; do cp -p "$f" "$f.own" && mv -f "$f.own" "$f"; done' sh {} +
}

# The template of this Wine, made when it is not there; its path on stdout.
# Templates of other Wines go, unless a run is making one right now.
wine_template_ensure() {
    local template version
    version=$(wine --version 2>/dev/null | head -n 1) || version=""
    version=${version%% *}
    template=$wine_templates/prefix-${version:-wine}-$(wine_inf_stamp)
    (
        flock 9
        if [ ! -f "$template/system.reg" ]; then
            wine_prefix_stop "$template.creating" 9>&-
            rm -rf "$template.creating"
            wine_prefix_make "$template.creating" || exit 1
            mv "$template.creating" "$template" || exit 1
        fi
        local other
        for other in "$wine_templates"/prefix-*.lock; do
            [ "$other" != "$template.lock" ] && [ -e "$other" ] || continue
            (flock -n 8 && rm -rf "${other%.lock}" "${other%.lock}.creating" && rm -f "$other") 8<"$other" || true
        done
    ) 9>"$template.lock" || return 1
    echo "$template"
}

# Ends what a creation of a template that was ended left running (none
# runs while a creation holds its lock).
wine_templates_stop_stale() {
    local lock
    for lock in "$wine_templates"/prefix-*.lock; do
        [ -e "$lock" ] || continue
        (flock -n 9 && wine_prefix_stop "${lock%.lock}.creating" 9>&-) 9<"$lock" || true
    done
}

# Creates the prefix on first use, and gives a prefix without Wine's fonts
# those; safe when several callers race. The prefix is made beside its place
# and moved there once complete, so an interrupted creation leaves nothing
# that passes for a prefix (the next one clears it).
# True when the prefix is there, and made from this Wine's template or by
# wineboot itself (which Wine then keeps up to date).
wine_prefix_current() {
    local made=""
    [ -f "$WINEPREFIX/system.reg" ] || return 1
    read -r made 2>/dev/null <"$WINEPREFIX/virelo-template" || true
    [ -z "$made" ] || [ "${made##*-}" = "$(wine_inf_stamp)" ]
}

wine_prefix_ensure() {
    wine_prefix_current && wine_fonts_present && return 0
    mkdir -p "$(dirname "$WINEPREFIX")"
    # A cache that cannot be written leaves the prefix to wineboot.
    mkdir -p "$wine_templates" 2>/dev/null || true
    (
        flock 9
        if ! wine_prefix_current; then
            final=$WINEPREFIX
            wine_prefix_stop "$final.creating"
            rm -rf "$final.creating"
            probe=$wine_templates/.link-probe.$BASHPID
            rm -f "$probe" "$final.link-probe"
            if { : >"$probe"; } 2>/dev/null && ln "$probe" "$final.link-probe" 2>/dev/null; then
                rm -f "$probe" "$final.link-probe"
                template=$(wine_template_ensure) || exit 1
                wine_prefix_link "$template" "$final.creating" || exit 1
                echo "${template##*/}" >"$final.creating/virelo-template" || exit 1
            else
                rm -f "$probe" "$final.link-probe"
                wine_prefix_make "$final.creating" || exit 1
            fi
            if [ -d "$final" ]; then
                wine_prefix_stop "$final" || exit 1
                rm -rf "$final"
            fi
            mv "$final.creating" "$final" || exit 1
        fi
        wine_fonts_present || wine_fonts_copy
    ) 9>"$WINEPREFIX.lock"
}

# Wine's loader notices about a missing 32-bit Wine; 64-bit programs need none.
wine_quiet() {
    grep -v -E '^(it looks like wine32 is missing|multiarch needs to be enabled|execute "dpkg --add-architecture|apt-get install wine32)' >&2 || true
}
