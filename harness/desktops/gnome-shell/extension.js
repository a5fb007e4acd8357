// The stage's GNOME Shell extension: a D-Bus object on the session bus whose CloseWindows() does
// what the close shortcut does to each normal window, meta_window_delete(), the close request of
// the window's protocol. The stage puts its release's imports of Gio, Meta and Extension before
// it and its entry point after it (a module's default export from GNOME 45 on, init() before).
/* exported Stage */
/* global Gio, Meta, Extension, global, log */

const iface = `<node><interface name="io.redpulse.Stage">
  <method name="CloseWindows"><arg type="as" direction="out" name="closed"/></method>
</interface></node>`;

class Closer {
    CloseWindows() {
        const closed = [];
        for (const actor of global.get_window_actors()) {
            const window = actor.get_meta_window();
            if (window.get_window_type() !== Meta.WindowType.NORMAL)
                continue;
            const kind = window.get_client_type() === Meta.WindowClientType.X11
                ? 'XWayland' : 'Wayland';
            const what = `${kind} window '${window.get_title()}' of pid ${window.get_pid()}`;
            log(`redpulse-stage: closed ${what}`);
            closed.push(what);
            window.delete(global.get_current_time());
        }
        return closed;
    }
}

class Stage extends Extension {
    enable() {
        this._object = Gio.DBusExportedObject.wrapJSObject(iface, new Closer());
        this._object.export(Gio.DBus.session, '/io/redpulse/Stage');
    }

    disable() {
        this._object.unexport();
        this._object = null;
    }
}
