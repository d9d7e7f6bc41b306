#pragma once

#include <mpv/client.h>
#include <mpv/render_gl.h>

// libmpv's functions, loaded with the library when the first player needs them rather than
// with the application: libmpv brings some two hundred libraries along, and loading them came
// before the first frame. Only the functions the player uses are here.
struct LibMpv {
    decltype(&::mpv_create) create;
    decltype(&::mpv_initialize) initialize;
    decltype(&::mpv_terminate_destroy) terminateDestroy;
    decltype(&::mpv_set_option_string) setOptionString;
    decltype(&::mpv_request_log_messages) requestLogMessages;
    decltype(&::mpv_observe_property) observeProperty;
    decltype(&::mpv_set_wakeup_callback) setWakeupCallback;
    decltype(&::mpv_wait_event) waitEvent;
    decltype(&::mpv_command_async) commandAsync;
    decltype(&::mpv_set_property_async) setPropertyAsync;
    decltype(&::mpv_get_property_async) getPropertyAsync;
    decltype(&::mpv_error_string) errorString;
    decltype(&::mpv_render_context_create) renderContextCreate;
    decltype(&::mpv_render_context_set_update_callback) renderContextSetUpdateCallback;
    decltype(&::mpv_render_context_render) renderContextRender;
    decltype(&::mpv_render_context_free) renderContextFree;

    // The library, loaded on the first call from any thread (later calls wait for it); throws
    // AppError when it cannot be loaded.
    static const LibMpv &get();
    // Starts loading it on a pool thread, so that it is there when the first player is made.
    static void preload();
};
