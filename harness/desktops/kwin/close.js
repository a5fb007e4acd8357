// The stage's KWin script: calls closeWindow() on each normal window, which is what KWin's close
// shortcut does, printing each before closing it, then that it is done. The stage loads it after
// kind.js under a name of its own each time, put in place of @PLUGIN@.
/* global workspace, print, windowKind */

// KWin 6 lists its windows by another name.
(workspace.windowList ? workspace.windowList() : workspace.clientList()).forEach(function (window) {
    if (!window.normalWindow)
        return;
    print('redpulse-stage: closed ' + windowKind(window) + " window '" + window.caption
        + "' of pid " + window.pid);
    window.closeWindow();
});
print('redpulse-stage: done @PLUGIN@');
