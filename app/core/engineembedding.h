#ifndef ZENTAVO_ENGINEEMBEDDING_H
#define ZENTAVO_ENGINEEMBEDDING_H

/*
 * The engine embedding interface: what a native host program asks of the application library
 * that carries the user-interface engine. The Windows host (host/win32) is written against it
 * alone; host/win32/README.md tells how the Qt side fulfils it.
 *
 * Plain C on purpose: the host is built without Qt, possibly by another compiler, so nothing
 * but C types crosses. The library exports one function, ZENTAVO_EMBEDDING_ENTRY_NAME, that
 * answers the table of operations for the version the host was built against.
 *
 * Every call, and every callback into the host, happens on the host's main thread, the thread
 * that owns the top-level window and runs its message loop.
 */

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZENTAVO_EMBEDDING_VERSION 1u
#define ZENTAVO_EMBEDDING_ENTRY_NAME "zentavo_embedding_api"

typedef struct ZentavoEngine ZentavoEngine;
typedef struct ZentavoViewController ZentavoViewController;
typedef struct ZentavoPluginRegistrar ZentavoPluginRegistrar;

/* The engine's start parameters. Paths are relative to the executable's directory. */
typedef struct ZentavoEngineProject {
    const wchar_t *assets_path;
    const wchar_t *icu_data_path;
    const wchar_t *library_path;
    const char *entry_point; /* UTF-8; empty: the library's default entry */
    int argument_count;
    const char *const *arguments; /* UTF-8, without the program path */
    int32_t render_preference; /* 0: the engine's default graphics back end */
    int32_t thread_policy; /* 0: the engine's default render thread policy */
} ZentavoEngineProject;

/* One value of a method call or reply. Values the host has no use for (lists, maps, bytes)
 * arrive as ZENTAVO_VALUE_OTHER. */
typedef enum ZentavoValueType {
    ZENTAVO_VALUE_NULL = 0, /* also: no argument */
    ZENTAVO_VALUE_BOOL,
    ZENTAVO_VALUE_INT,
    ZENTAVO_VALUE_DOUBLE,
    ZENTAVO_VALUE_STRING,
    ZENTAVO_VALUE_OTHER
} ZentavoValueType;

typedef struct ZentavoValue {
    ZentavoValueType type;
    int boolean;
    int64_t integer;
    double real;
    const char *string; /* UTF-8, NUL-terminated; valid for the duration of the call */
} ZentavoValue;

typedef enum ZentavoReplyKind {
    ZENTAVO_REPLY_SUCCESS = 0,
    ZENTAVO_REPLY_ERROR,
    ZENTAVO_REPLY_NOT_IMPLEMENTED
} ZentavoReplyKind;

typedef struct ZentavoMethodReply {
    ZentavoReplyKind kind;
    ZentavoValue value; /* success */
    const char *error_code; /* error */
    const char *error_message; /* error */
    ZentavoValue error_details; /* error; ZENTAVO_VALUE_NULL for none */
} ZentavoMethodReply;

/* A channel handler answers every call exactly once, through reply, before it returns. The
 * engine copies what it needs from the reply during that call. */
typedef void (*ZentavoReplyFunction)(void *reply_context, const ZentavoMethodReply *reply);
typedef void (*ZentavoChannelHandler)(void *user_data, const char *method, const ZentavoValue *argument,
    ZentavoReplyFunction reply, void *reply_context);

typedef void (*ZentavoFrameCallback)(void *user_data);
typedef void (*ZentavoPluginRegistration)(ZentavoPluginRegistrar *registrar);

typedef struct ZentavoEmbeddingApi {
    uint32_t version;

    /* Starts the engine with the project and creates its view as a child of parent_window,
     * width x height physical pixels. Null when the engine or its view cannot come up. */
    ZentavoViewController *(*create_view_controller)(
        void *parent_window, int width, int height, const ZentavoEngineProject *project);
    /* Shuts down the view and the engine. */
    void (*destroy_view_controller)(ZentavoViewController *controller);
    ZentavoEngine *(*engine)(ZentavoViewController *controller);
    /* The view's native window (an HWND on Windows). */
    void *(*native_window)(ZentavoViewController *controller);
    /* Offers a message of the top-level window to the engine first. Answers nonzero when the
     * engine consumed it, with the message's result in *result. */
    int (*handle_top_level_message)(ZentavoViewController *controller, void *window, uint32_t message,
        uintptr_t wparam, intptr_t lparam, intptr_t *result);
    /* Draws a frame at once, whether or not the interface asked for one. */
    void (*force_redraw)(ZentavoViewController *controller);

    void (*reload_system_fonts)(ZentavoEngine *engine);
    /* Calls back once, after the engine has drawn its next frame. */
    void (*set_next_frame_callback)(ZentavoEngine *engine, ZentavoFrameCallback callback, void *user_data);
    /* Installs the handler of a native request channel; a null handler removes it. */
    void (*set_channel_handler)(
        ZentavoEngine *engine, const char *channel, ZentavoChannelHandler handler, void *user_data);

    /* Native plug-ins: the registrar the engine gives out for a plug-in's name, and that
     * plug-in's registration entry point. Null when the library has no such plug-in. */
    ZentavoPluginRegistrar *(*plugin_registrar)(ZentavoEngine *engine, const char *plugin_name);
    ZentavoPluginRegistration (*plugin_registration)(const char *plugin_name);

    /* The DPI of a monitor (an HMONITOR on Windows), 96 meaning 100 %. */
    uint32_t (*monitor_dpi)(void *monitor);
    /* Reopens the library's own standard output streams after the host created a console. */
    void (*resync_output_streams)(void);
} ZentavoEmbeddingApi;

/* The one exported function: the operations for that version, or null when the library does
 * not speak it. */
typedef const ZentavoEmbeddingApi *(*ZentavoEmbeddingEntry)(uint32_t version);

#ifdef __cplusplus
}
#endif

#endif
