// What the stage's KWin scripts call a window: 'XWayland' for an X client's, 'Wayland' for an
// xdg-shell toplevel's, and its class for anything else, for a check to show. The scripting engine
// names a window by its class: KWin::X11Window (KWin 6) or KWin::XwaylandWindow (KWin 5) for an X
// client, KWin::XdgToplevelWindow for an xdg-shell one. (windowId, which KWin 5 gives X clients
// only, is undefined in KWin 6.)
/* exported windowKind */

function windowKind(window) {
    const name = String(window);
    if (/^KWin::(X11|Xwayland)[A-Za-z]*\(/.test(name))
        return 'XWayland';
    if (/^KWin::Xdg[A-Za-z]*\(/.test(name))
        return 'Wayland';
    return name;
}
