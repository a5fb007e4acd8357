// The stage's KWin script: calls closeWindow() on each normal window, which is what KWin's close
// shortcut does, printing each before closing it, then that it is done. The stage loads it under
// a name of its own each time, put in place of @PLUGIN@.
/* global workspace, print */

// KWin 6 lists its windows by another name.
(workspace.windowList ? workspace.windowList() : workspace.clientList()).forEach(function (window) {
    if (!window.normalWindow)
        return;
    print('redpulse-stage: closed ' + (window.windowId ? 'XWayland' : 'Wayland')
        + " window '" + window.caption + "' of pid " + window.pid);
    window.closeWindow();
});
print('redpulse-stage: done @PLUGIN@');
