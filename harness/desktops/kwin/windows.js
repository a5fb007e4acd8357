// The stage's KWin script: prints each normal window, its frame and its output's geometry in
// logical pixels, then that it is done. The stage loads it after kind.js under a name of its own
// each time, put in place of @PLUGIN@.
/* global workspace, print, windowKind, KWin */

function box(r) {
    return r.x + ',' + r.y + ' ' + r.width + 'x' + r.height;
}

// KWin 6's windows know their output; KWin 5's are placed on the area of their screen.
(workspace.windowList ? workspace.windowList() : workspace.clientList()).forEach(function (window) {
    if (!window.normalWindow)
        return;
    var output = window.output ? window.output.geometry
        : workspace.clientArea(KWin.ScreenArea, window);
    print('redpulse-stage: window ' + windowKind(window) + " window '" + window.caption
        + "' of pid " + window.pid + ' at ' + box(window.frameGeometry) + ' on ' + box(output)
        + ' (' + String(window) + ')');
});
print('redpulse-stage: done @PLUGIN@');
