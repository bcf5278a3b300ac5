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

# Creates the prefix on first use, and gives a prefix without Wine's fonts
# those; safe when several callers race.
wine_prefix_ensure() {
    [ -f "$WINEPREFIX/system.reg" ] && wine_fonts_present && return 0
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
        wine_fonts_present || wine_fonts_copy
    ) 9>"$WINEPREFIX.lock"
}

# Wine's loader notices about a missing 32-bit Wine; 64-bit programs need none.
wine_quiet() {
    grep -v -E '^(it looks like wine32 is missing|multiarch needs to be enabled|execute "dpkg --add-architecture|apt-get install wine32)' >&2 || true
}
