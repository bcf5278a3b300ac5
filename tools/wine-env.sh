# Sourced by the tools: the environment of the project's own Wine prefix.
# Expects WINEPREFIX to be set to an absolute path.
export WINEDEBUG=-all
export WINEARCH=win64
# Mono and Gecko cannot be downloaded here, and the program needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
# A null ALSA device gives Wine's Core Audio a default render endpoint on a
# machine without a sound card. It has to be in the environment of whichever
# program starts the prefix's wineserver.
export ALSA_CONFIG_PATH="$WINEPREFIX.alsa.conf"
if [ ! -f "$ALSA_CONFIG_PATH" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    printf '</usr/share/alsa/alsa.conf>\npcm.!default { type null }\n' >"$ALSA_CONFIG_PATH"
fi
# The display the test environment started, unless one is set already.
if [ -z "${DISPLAY:-}" ] && [ -f "$WINEPREFIX.display" ]; then
    DISPLAY=$(cat "$WINEPREFIX.display")
    export DISPLAY
fi

# Creates the prefix on first use; safe when several callers race.
wine_prefix_ensure() {
    [ -f "$WINEPREFIX/system.reg" ] && return 0
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            wineboot -i >/dev/null 2>&1
            # Every window in one virtual desktop: Wine draws the frames, and
            # no window waits on an X window manager that is not there.
            wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
            wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f \
                >/dev/null 2>&1
            wineserver -w
        fi
    ) 9>"$WINEPREFIX.lock"
}

# Wine's loader notices about a missing 32-bit Wine; 64-bit programs need none.
wine_quiet() {
    grep -v -E '^(it looks like wine32 is missing|multiarch needs to be enabled|execute "dpkg --add-architecture|apt-get install wine32)' >&2 || true
}
