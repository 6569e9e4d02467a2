#!/usr/bin/env bash
# The program as a user meets it: on its own virtual X display, with or without a tray
# host (trayer), clicked and typed at with xdotool, its windows' titles read back from the
# X server. Every wait is for a condition, with a generous limit; nothing relies on a
# fixed sleep.
#
#   desktop_test.sh <case> <program>
#
# Cases: hidden_until_tray_click, close_from_menu, exit_button, no_tray_host, window_titles,
# tray_window_titles, window_class, close_with_about_open, close_with_message_open,
# tray_during_warning, sni_menu_close, second_start, splash_second, level_kept_at_exit.
# sni_menu_close runs Xfce's panel as a StatusNotifier tray on a private session bus (the
# files it needs are in sni/). On a failure, VARNEL_FAIL_SHOT=<file.png> keeps a screenshot
# (with ImageMagick's import) and VARNEL_DESKTOP_DEBUG=1 prints the display's state.
set -euo pipefail

case_name=${1:?case}
program=${2:?program}

tools=(Xvfb xdotool xwininfo xdpyinfo xprop trayer flock)
case "$case_name" in
sni_menu_close) tools+=(xfce4-panel dbus-daemon dbus-send) ;;
splash_second) tools+=(xev stdbuf) ;;
esac
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (tools/setup.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
background=()
program_pid=

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

panel_pid=
cleanup() {
    local pid
    # The panel's plugins run in processes of their own, started by the panel.
    [ -n "$panel_pid" ] && for pid in $(pgrep -P "$panel_pid" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
    for pid in ${program_pid:+"$program_pid"} "${background[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -n "${VARNEL_PULSE_DIR:-}" ] && "$repo/tools/private-pulseaudio.sh" stop >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL ($case_name): $*" >&2
    if [ -n "${VARNEL_FAIL_SHOT:-}" ]; then import -window root "$VARNEL_FAIL_SHOT" 2>/dev/null || true; fi
    if [ -s "$work/program.err" ]; then sed 's/^/  program stderr: /' "$work/program.err" >&2; fi
    if [ -n "${VARNEL_DESKTOP_DEBUG:-}" ]; then
        echo "DEBUG display=$DISPLAY xvfb=$xvfb_pid alive=$(alive "$xvfb_pid" && echo yes || echo no)" >&2
        ls -la /tmp/.X11-unix/ /tmp/.X*-lock >&2 2>&1 || true
        grep X11-unix /proc/net/unix >&2 || true
        cat "$work/xvfb.err" >&2 || true
        xdpyinfo >/dev/null && echo "DEBUG xdpyinfo connects now" >&2
    fi
    exit 1
}
# Any other command that fails unexpectedly says where.
set -E
trap 'fail "unexpected failure at line $LINENO: $BASH_COMMAND"' ERR

# Polls `command` every 50 ms until it succeeds or `seconds` have passed.
wait_until() {
    local seconds=$1
    shift
    local deadline=$(($(date +%s%N) + seconds * 1000000000))
    until "$@" >/dev/null 2>&1; do
        [ "$(date +%s%N)" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

alive() {
    local state
    state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null || true)
    [ -n "$state" ] && [ "$state" != Z ]
}

# A display of our own, on a number no server holds. The number is chosen and the
# server started under one lock shared by every case on the machine, so cases running
# side by side never pick the same one. A server that is still shutting down can remove
# the socket of a new one on its number, so a number is free only when nothing of an old
# server is left: no lock file, no socket file, no listening socket.
xvfb_pid=
display_answers() { xdpyinfo >/dev/null 2>&1 || ! alive "$xvfb_pid"; }
display_free() {
    [ ! -e "/tmp/.X$1-lock" ] && [ ! -e "/tmp/.X11-unix/X$1" ] &&
        ! grep -q "/tmp/.X11-unix/X$1\$" /proc/net/unix
}
start_display() {
    exec 8>"${TMPDIR:-/tmp}/varnel-desktop-test-display.lock"
    flock 8
    local n
    for ((n = 20; n < 90; n++)); do
        display_free "$n" || continue
        # -noreset: a server that resets when its last client leaves (our xdpyinfo) turns
        # away whoever connects meanwhile.
        Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset 2>"$work/xvfb.err" 8>&- &
        xvfb_pid=$!
        background+=("$xvfb_pid")
        export DISPLAY=":$n"
        wait_until 10 display_answers || true
        if alive "$xvfb_pid" && xdpyinfo >/dev/null 2>&1; then break; fi
        kill "$xvfb_pid" 2>/dev/null || true
        xvfb_pid=
    done
    flock -u 8
    exec 8>&-
    [ -n "$xvfb_pid" ] || fail "no virtual display could be started: $(cat "$work/xvfb.err")"
    # No session bus and no sound server of the desktop this may run in: the program sees
    # only this display's tray.
    unset DBUS_SESSION_BUS_ADDRESS PULSE_SERVER WAYLAND_DISPLAY QT_QPA_PLATFORM
    export XDG_RUNTIME_DIR="$work/runtime"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    # A sound server of its own instead, playing into nothing: on a machine with no sound
    # at all the master volume knob warns at start-up, and its message box would stand in
    # the way of every case.
    export VARNEL_PULSE_DIR="$work/pulse"
    PULSE_SERVER=$("$repo/tools/private-pulseaudio.sh" 2>/dev/null) || fail "the private sound server did not start"
    export PULSE_SERVER
}

panel_window=
find_panel() { panel_window=$(xdotool search --name '^panel$' 2>/dev/null | head -n1) && [ -n "$panel_window" ]; }
start_tray_host() {
    trayer --edge top --align right --widthtype pixel --width 200 --heighttype pixel --height 32 \
        >"$work/trayer.out" 2>&1 &
    background+=($!)
    wait_until 10 find_panel || fail "trayer did not show its panel: $(cat "$work/trayer.out")"
    find_panel
}

# Xfce's panel as a StatusNotifier tray, the way Xfce runs it with a session bus: a private
# bus of our own (no service activation), the panel's settings daemon, and the panel with
# nothing but its tray. The program reaches it through DBUS_SESSION_BUS_ADDRESS.
bus_call() {
    dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
        org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher "string:$1" 2>/dev/null
}
xfconf_up() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        string:org.xfce.Xfconf 2>/dev/null | grep -q true
}
sni_host_up() { bus_call IsStatusNotifierHostRegistered | grep -q 'boolean true'; }
sni_items() { bus_call RegisteredStatusNotifierItems | grep -o 'string "[^"]*"' | sed 's/^string "//; s/"$//'; }
sni_item_registered() { [ -n "$(sni_items)" ]; }
no_sni_item() { [ -z "$(sni_items)" ]; }
start_sni_host() {
    local state=$work/sni here out xfconfd
    here=$(dirname "${BASH_SOURCE[0]}")
    mkdir -p "$state/no-services" "$state/config/xfce4/xfconf/xfce-perchannel-xml"
    mkdir -m 700 "$state/run"
    cp "$here/sni/xfce4-panel.xml" "$state/config/xfce4/xfconf/xfce-perchannel-xml/"
    sed "s#@STATE@#$state#g" "$here/sni/session.conf.in" >"$state/session.conf"
    out=$(dbus-daemon --config-file="$state/session.conf" --fork --print-address=1 --print-pid=1) ||
        fail "the session bus did not start"
    background+=("$(sed -n 2p <<<"$out")")
    export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$out")
    local panel_env=(env XDG_CONFIG_HOME="$state/config" XDG_CACHE_HOME="$state/cache" XDG_DATA_HOME="$state/data"
        XDG_RUNTIME_DIR="$state/run" NO_AT_BRIDGE=1)
    xfconfd=$(ls /usr/lib/*/xfce4/xfconf/xfconfd 2>/dev/null | head -n1)
    [ -x "$xfconfd" ] || fail "xfconfd is missing (tools/setup.sh installs xfconf)"
    "${panel_env[@]}" "$xfconfd" >"$work/xfconfd.log" 2>&1 &
    background+=($!)
    wait_until 10 xfconf_up || fail "xfconfd did not come up: $(cat "$work/xfconfd.log")"
    # -d: no window manager to wait for.
    "${panel_env[@]}" xfce4-panel -d --sm-client-disable >"$work/panel.log" 2>&1 &
    panel_pid=$!
    background+=("$panel_pid")
    wait_until 20 sni_host_up || fail "the panel's tray did not register: $(cat "$work/panel.log")"
}
# The menu the panel draws for an item: a window of its plugin's process, as tall as our
# seven items and three separators.
panel_menu_open() {
    local w
    for w in $(xdotool search --onlyvisible --name '^wrapper-2\.0$' 2>/dev/null); do
        [ "$(xwininfo -id "$w" | awk '/Height:/ { print $2 }')" -ge 150 ] && return 0
    done
    return 1
}

# The program's icon: its window, embedded in the tray host's panel.
tray_icon() {
  { xwininfo -tree -id "$panel_window" 2>/dev/null || true; } | awk '/"varnel-keyboard"/ { print $1; exit }'
}
has_tray_icon() { [ -n "$(tray_icon)" ]; }
no_tray_icon() { ! has_tray_icon; }

start_program() {
    "$program" >"$work/program.out" 2>"$work/program.err" &
    program_pid=$!
}

# The visible window whose title matches `pattern` (a regular expression).
window() { { xdotool search --onlyvisible --name "$1" 2>/dev/null || true; } | head -n1; }
shown() { [ -n "$(window "$1")" ]; }
not_shown() { ! shown "$1"; }

# The title the X server holds for the visible window found by `pattern`, compared whole.
expect_title() {
    local pattern=$1 expected=$2 id
    wait_until 10 shown "$pattern" || fail "no window titled like '$expected' appeared"
    # A search can trip over a window that goes away meanwhile (the splash): read again.
    local actual= attempt
    for attempt in 1 2 3 4 5; do
        id=$(window "$pattern")
        [ -n "$id" ] && actual=$(xdotool getwindowname "$id" 2>/dev/null) && break
        sleep 0.05
    done
    [ "$actual" = "$expected" ] || fail "window title is '$actual', expected '$expected'"
}

program_ended() { ! alive "$program_pid"; }
expect_exit_code() {
    wait_until 10 program_ended || fail "the program did not end"
    local code=0
    wait "$program_pid" || code=$?
    program_pid=
    [ "$code" -eq "$1" ] || fail "exit code $code, expected $1"
}

left_click_icon() { xdotool mousemove --window "$(tray_icon)" 8 8 click 1; }
# Right-clicks the icon and waits for the menu 菜单 to be open. A click that comes within
# a tenth of a second of a modal window closing is now and then dropped before it reaches
# the program (about 1 in 10 here; never with half a second between them), so a click that
# brings no menu within a few seconds is tried again, as a user would.
open_tray_menu() {
    local attempt
    for attempt in 1 2 3; do
        xdotool mousemove --window "$(tray_icon)" 8 8 click 3
        wait_until 3 shown '^菜单$' && return 0
    done
    fail "the tray menu did not open"
}
# Picks the n-th item of 菜单 (separators not counted) with the keyboard. The pointer
# leaves the menu first: an item under it would be where the keys start from.
choose_menu_item() {
    local n=$1 keys=()
    for ((i = 0; i < n; i++)); do keys+=(Down); done
    open_tray_menu
    xdotool mousemove 640 790
    xdotool key "${keys[@]}" Return
}
# Answers a dialog with a key, through the X server as a user's key goes: the dialog is
# given the focus first (with no window manager nobody else gives it).
answer() {
    xdotool windowfocus --sync "$1"
    xdotool key "$2"
}

readonly MAIN='^Varnel电子琴1\.68$'
readonly MAIN_TITLE='Varnel电子琴1.68'
readonly SPLASH='^Varnel电子琴$'

main_titled_windows() { [ "$(xdotool search --onlyvisible --name "$MAIN" 2>/dev/null | wc -l)" -eq "$1" ]; }
# Windows titled as mainWindow, by width: mainWindow is 786 wide, its messages (which
# carry its title) narrower.
titled_main_of_width() {
    local w
    for w in $(xdotool search --onlyvisible --name "$MAIN" 2>/dev/null); do
        [ "$(xwininfo -id "$w" | awk '/Width:/ { print $2 }')" "$1" 786 ] && { echo "$w"; return 0; }
    done
    return 1
}
main_window_shown() { titled_main_of_width -eq >/dev/null; }
message_of_main_shown() { titled_main_of_width -lt >/dev/null; }

# Clicks mainWindow at a point of its layout.
click_main() { xdotool mousemove --window "$(window "$MAIN")" "$1" "$2" click 1; }

# Started with a tray host: once the icon is embedded, start-up is over.
start_with_tray() {
    start_display
    start_tray_host
    start_program
    wait_until 15 has_tray_icon || fail "no tray icon appeared"
}

case "$case_name" in
hidden_until_tray_click)
    start_with_tray
    # The splash closes by itself while the window stays hidden.
    wait_until 10 not_shown "$SPLASH" || fail "the splash window did not close"
    not_shown "$MAIN" || fail "mainWindow is shown before the tray icon was clicked"
    left_click_icon
    wait_until 10 shown "$MAIN" || fail "a left click on the tray icon did not show mainWindow"
    ;;
close_from_menu)
    start_with_tray
    choose_menu_item 7  # 关闭
    expect_exit_code 0
    no_tray_icon || fail "the tray icon is still there"
    ;;
exit_button)
    start_with_tray
    left_click_icon
    wait_until 10 shown "$MAIN" || fail "mainWindow did not show"
    click_main 728 15  # 退出
    expect_exit_code 0
    no_tray_icon || fail "the tray icon is still there"
    ;;
no_tray_host)
    start_display
    start_program
    wait_until 15 shown "$MAIN" || fail "without a tray host mainWindow did not start shown"
    lines=$(grep -c "notification area" "$work/program.err" || true)
    [ "$lines" = 1 ] || fail "expected one line on stderr about the missing tray, found $lines"
    ;;
window_titles)
    # Without a tray host the window starts shown, so this needs nothing but the display.
    start_display
    start_program
    expect_title "$MAIN" "$MAIN_TITLE"
    click_main 214 169  # 图形按钮4: the settings window
    expect_title '^Varnel电子琴设置窗口' 'Varnel电子琴设置窗口'
    xdotool key Escape
    wait_until 10 not_shown '^Varnel电子琴设置窗口' || fail "the settings window did not close"
    click_main 737 169  # 关于: the help message
    expect_title '^温馨提示' '温馨提示！'
    xdotool key Return
    wait_until 10 not_shown '^温馨提示' || fail "the help message did not close"
    # 播放 with nothing to play: a message without a title of its own carries the
    # program's name, exactly, as a second window of that title.
    click_main 422 167
    wait_until 10 main_titled_windows 2 || fail "no message box titled exactly '$MAIN_TITLE' appeared"
    xdotool key Return
    wait_until 10 main_titled_windows 1 || fail "the message box did not close"
    ;;
window_class)
    # The desktop's menu entry claims the windows by their class, whatever name the program
    # was started under.
    start_display
    ln -s "$program" "$work/keyboard"
    program=$work/keyboard
    start_program
    wait_until 15 shown "$MAIN" || fail "mainWindow did not show"
    wanted=$(sed -n 's/^StartupWMClass=//p' "$(dirname "$0")/../../packaging/varnel-keyboard.desktop")
    class=$(xprop -id "$(window "$MAIN")" WM_CLASS | sed -n 's/.*", "\(.*\)"$/\1/p')
    [ -n "$wanted" ] && [ "$class" = "$wanted" ] || fail "window class '$class', the menu entry claims '$wanted'"
    ;;
tray_window_titles)
    start_with_tray
    choose_menu_item 5  # 关于电子琴
    expect_title '^关于' '关于 Varnel漂亮电子琴'
    xdotool key Escape
    wait_until 10 not_shown '^关于' || fail "the about window did not close"
    choose_menu_item 4  # 推荐给好友
    expect_title '^把Varnel' '把Varnel电子琴 推荐给好友'
    xdotool key Escape
    wait_until 10 not_shown '^把Varnel' || fail "the recommend window did not close"
    ;;
close_with_about_open | close_with_message_open)
    # 关闭 while a window of ours waits for the user: the program ends all the same.
    start_with_tray
    if [ "$case_name" = close_with_about_open ]; then
        choose_menu_item 5  # 关于电子琴
        wait_until 10 shown '^关于' || fail "the about window did not open"
    else
        choose_menu_item 6  # 帮助
        wait_until 10 shown '^温馨提示' || fail "the help message did not open"
    fi
    choose_menu_item 7  # 关闭
    expect_exit_code 0
    no_tray_icon || fail "the tray icon is still there"
    ;;
tray_during_warning)
    # No sound at all: the master knob's warning stands at start-up, waiting in an event
    # loop where the tray icon still works.
    start_display
    unset PULSE_SERVER
    : >"$work/no-alsa.conf"
    export ALSA_CONFIG_PATH=$work/no-alsa.conf
    start_tray_host
    start_program
    wait_until 15 has_tray_icon || fail "no tray icon appeared"
    wait_until 15 message_of_main_shown || fail "no start-up warning appeared"
    left_click_icon
    wait_until 10 main_window_shown || fail "a left click on the tray icon did not show mainWindow during the warning"
    message_of_main_shown || fail "the warning went away"
    # 关闭 from the tray while the warning still waits: the program ends before its start-up does.
    choose_menu_item 7
    expect_exit_code 0
    no_tray_icon || fail "the tray icon is still there"
    ;;
sni_menu_close)
    start_display
    start_sni_host
    start_program
    wait_until 15 sni_item_registered || fail "the program registered no StatusNotifier item"
    item=$(sni_items | head -n1)
    menu_path=$(dbus-send --session --print-reply --dest="${item%%/*}" "/${item#*/}" \
        org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierItem string:Menu 2>/dev/null |
        sed -n 's/.*object path "\(.*\)"/\1/p')
    [ -n "$menu_path" ] && [ "$menu_path" != /NO_DBUSMENU ] || fail "the item exports no menu ('$menu_path')"
    # The panel shows the item's icon first in its tray, a second or two after it registers.
    opened=
    for attempt in 1 2 3 4 5; do
        xdotool mousemove 17 16 click 3
        if wait_until 3 panel_menu_open; then opened=1; break; fi
        xdotool key Escape
    done
    [ -n "$opened" ] || fail "a right click on the icon showed no menu of ours"
    xdotool key Down Down Down Down Down Down Down Return  # 关闭
    expect_exit_code 0
    wait_until 10 no_sni_item || fail "the item is still registered"
    ;;
second_start)
    start_with_tray
    first=$program_pid
    "$program" >"$work/second.out" 2>"$work/second.err" &
    second=$!
    wait_until 10 bash -c "! kill -0 $second 2>/dev/null" || fail "the second start did not end"
    code=0
    wait "$second" || code=$?
    [ "$code" -eq 0 ] || fail "the second start ended with $code: $(cat "$work/second.err")"
    wait_until 10 main_window_shown || fail "the second start did not show the first one's window"
    alive "$first" || fail "the first keyboard ended"
    icons=$({ xwininfo -tree -id "$panel_window" || true; } | grep -c '"varnel-keyboard"' || true)
    [ "$icons" -eq 1 ] || fail "$icons tray icons, expected one"
    ;;
splash_second)
    # How long the splash is mapped, from the X server's map and unmap of it as seen on the
    # root window, each line stamped as it arrives.
    start_display
    (stdbuf -oL xev -root -event substructure 2>/dev/null | while IFS= read -r line; do
        now=${EPOCHREALTIME/[.,]/}
        echo "$((now / 1000)) $line"
    done >"$work/xev.log") &
    background+=($!)
    wait_until 5 test -s "$work/xev.log" || xdotool mousemove 1 1  # any event: xev is listening
    start_program
    wait_until 15 shown "$SPLASH" || fail "no splash appeared"
    splash=$(printf '0x%x' "$(window "$SPLASH")")
    wait_until 15 not_shown "$SPLASH" || fail "the splash did not close"
    map_at() { grep -E "^[0-9]+ $1" -A1 "$work/xev.log" | grep -B1 "window $splash," | awk -v e="$1" '$2 == e { print $1; exit }'; }
    wait_until 5 bash -c "grep -q 'UnmapNotify' '$work/xev.log'"
    mapped=$(map_at MapNotify)
    unmapped=$(map_at UnmapNotify)
    [ -n "$mapped" ] && [ -n "$unmapped" ] || fail "the splash's map and unmap were not seen"
    on_screen=$((unmapped - mapped))
    echo "splash on screen $on_screen ms"
    [ "$on_screen" -ge 1000 ] || fail "the splash was on screen $on_screen ms, less than a second"
    ;;
level_kept_at_exit)
    # 软件合成器钮 dragged, then 退出 at once: the level is written all the same. A copy of
    # the program keeps its sound.ini beside it, in our scratch folder.
    mkdir "$work/program"
    cp "$program" "$work/program/varnel-keyboard"
    export VARNEL_ASSETS_DIR=${VARNEL_ASSETS_DIR:-$(dirname "$program")/assets}
    program=$work/program/varnel-keyboard
    start_display
    start_program
    wait_until 15 main_window_shown || fail "mainWindow did not show"
    main=$(titled_main_of_width -eq)
    # At full level the knob's top is at 68: press on it and drag 20 pixels down.
    xdotool mousemove --window "$main" 236 80 mousedown 1
    for y in $(seq 81 100); do xdotool mousemove --window "$main" 236 "$y"; done
    xdotool mouseup 1
    click_main 728 15  # 退出
    expect_exit_code 0
    grep -A2 '^\[synthesizer level\]' "$work/program/sound.ini" 2>/dev/null | grep -q '^left=' ||
        fail "no synthesizer level in sound.ini: $(cat "$work/program/sound.ini" 2>/dev/null || true)"
    ;;
*)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
echo "ok ($case_name)"
