# What the scripts share: the project's folders and its private Wine. Sourced, not run.

set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
wine_home=$root/build/wine
# Wine's two loaders. Debian's wine wrapper takes the 32-bit one wherever wine32 is installed;
# 64-bit programs run under the 64-bit one all the same.
wine64_loader=/usr/lib/wine/wine64
wine32_loader=/usr/lib/wine/wine

die() {
    echo "$*" >&2
    exit 1
}

# Points Wine at build/wine, away from the user's own prefix, trash and desktop.
# QUILLBOX_CODE_PAGE chooses the ANSI code page: 932 (the default) or 1252.
enter_wine() {
    export XAUTHORITY=${XAUTHORITY:-$HOME/.Xauthority}
    export HOME=$wine_home/home
    export XDG_DATA_HOME=$HOME/data XDG_CONFIG_HOME=$HOME/config XDG_CACHE_HOME=$HOME/cache
    export WINEPREFIX=${QUILLBOX_PREFIX:-$wine_home/prefix}
    export WINEDEBUG=${WINEDEBUG:--all}
    export WINEDLLOVERRIDES='mscoree,mshtml,winemenubuilder.exe,winedbg.exe='
    export LOCPATH=$wine_home/locales
    if [[ ${QUILLBOX_CODE_PAGE:-932} == 932 ]]; then wine_locale=ja_JP.UTF-8; else wine_locale=C.UTF-8; fi
}

# The architecture of a Windows program file, x86 or x64; nothing for anything else.
program_architecture() {
    [[ -f $1 ]] || return 0
    local header machine
    header=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ') || return 0
    [[ -n $header && $(head -c 2 "$1") == MZ ]] || return 0
    machine=$(od -An -tx2 -j$((header + 4)) -N2 "$1" 2>/dev/null | tr -d ' ')
    case $machine in
        014c) echo x86 ;;
        8664) echo x64 ;;
    esac
}

# Whether the kernel runs 32-bit x86 programs: a static one of 96 bytes that exits with 42.
kernel_runs_x86() {
    local program
    mkdir -p "$root/build"
    program=$(mktemp "$root/build/x86-check.XXXXXX")
    printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00'\
'\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00'\
'\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08'\
'\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00'\
'\xbb\x2a\x00\x00\x00\xb8\x01\x00\x00\x00\xcd\x80' >"$program"
    chmod +x "$program"
    local code=0
    "$program" 2>/dev/null || code=$?
    rm -f "$program"
    ((code == 42))
}

# Whether this Wine runs 32-bit programs: wine32 is installed, and the kernel runs them.
wine_runs_x86() {
    [[ -x $wine32_loader ]] && kernel_runs_x86
}

# Starts the private Wine, on a virtual screen unless "$1" is --own-display, and stops both when
# the script ends.
start_wine() {
    enter_wine
    mkdir -p "$XDG_DATA_HOME" "$LOCPATH" "$WINEPREFIX"
    [[ -d $LOCPATH/ja_JP.UTF-8 ]] || localedef -i ja_JP -f UTF-8 "$LOCPATH/ja_JP.UTF-8"

    trap stop_wine EXIT
    [[ ${1:-} == --own-display ]] || start_virtual_screen
    wineserver -k 2>/dev/null || true
    wineserver -w
    # "ready" names the architectures that the prefix was made for. One made before wine32 was
    # installed lacks the 32-bit half, and is made again, once.
    local architectures=x64
    ! wine_runs_x86 || architectures="x64 x86"
    if [[ -e $WINEPREFIX/ready && $(<"$WINEPREFIX/ready") != "$architectures" ]] &&
        [[ $architectures == *x86* ]]; then
        echo "Making the Wine prefix in ${WINEPREFIX#"$root"/} again, for 32-bit programs" >&2
        rm -rf "$WINEPREFIX"
        mkdir -p "$WINEPREFIX"
    fi
    if [[ ! -e $WINEPREFIX/ready ]]; then
        echo "Creating a Wine prefix in ${WINEPREFIX#"$root"/}" >&2
        "$root/scripts/wine" wineboot --init >/dev/null 2>&1
        wineserver -w
        echo "$architectures" >"$WINEPREFIX/ready"
    fi

    # The virtual screen has no window manager, and Wine would wait two seconds for one each time
    # a window it leaves to the manager is hidden. There Wine manages the windows itself.
    if [[ ${1:-} != --own-display ]]; then
        if ! grep -q '^"Managed"="N"' "$WINEPREFIX/user.reg" 2>/dev/null; then
            "$root/scripts/wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
                >/dev/null 2>&1 || die "Wine's settings could not be written."
            wineserver -w
        fi
    elif grep -q '^"Managed"=' "$WINEPREFIX/user.reg" 2>/dev/null; then
        "$root/scripts/wine" reg delete 'HKCU\Software\Wine\X11 Driver' /v Managed /f \
            >/dev/null 2>&1 || true
        wineserver -w
    fi

    # Wine's services and desktop would otherwise start anew for each program, and inherit its
    # output, so that whoever reads that output waits for them.
    wineserver -p
    "$root/scripts/wine" wineboot >/dev/null 2>&1
}

start_virtual_screen() {
    local number_pipe
    number_pipe=$(mktemp -u)
    mkfifo "$number_pipe"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$number_pipe" >/dev/null 2>&1 &
    screen_process=$!
    local number
    read -r number <"$number_pipe" || die "Xvfb did not start."
    rm "$number_pipe"
    export DISPLAY=:$number
}

stop_wine() {
    wineserver -k 2>/dev/null || true
    wineserver -w
    [[ -z ${screen_process:-} ]] || kill "$screen_process"
}
