#include "libmpv.h"

#include "core/apperror.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QtConcurrent>

#include <optional>
#include <variant>

using namespace Qt::StringLiterals;

namespace {

// The loaded functions, or why there are none.
std::variant<LibMpv, QString> load()
{
    // The library's major version follows the major version of its client API. Windows builds
    // carry it in the file name (libmpv-2.dll), where QLibrary would ignore a version; the
    // package keeps it in data\ beside the application library, where the system's search for a
    // DLL does not look.
    const int major = int(MPV_CLIENT_API_VERSION >> 16);
#ifdef Q_OS_WIN
    QLibrary library(QCoreApplication::applicationDirPath() + u"/data/libmpv-%1"_s.arg(major));
#else
    QLibrary library(u"mpv"_s, major);
#endif
    if (!library.load())
        return u"The player could not be loaded: %1"_s.arg(library.errorString());
    bool complete = true;
    const auto resolve = [&]<typename Function>(Function &function, const char *name) {
        function = reinterpret_cast<Function>(library.resolve(name));
        complete = complete && function;
    };
    LibMpv api {};
    resolve(api.create, "mpv_create");
    resolve(api.initialize, "mpv_initialize");
    resolve(api.terminateDestroy, "mpv_terminate_destroy");
    resolve(api.setOptionString, "mpv_set_option_string");
    resolve(api.requestLogMessages, "mpv_request_log_messages");
    resolve(api.observeProperty, "mpv_observe_property");
    resolve(api.setWakeupCallback, "mpv_set_wakeup_callback");
    resolve(api.waitEvent, "mpv_wait_event");
    resolve(api.commandAsync, "mpv_command_async");
    resolve(api.setPropertyAsync, "mpv_set_property_async");
    resolve(api.getPropertyAsync, "mpv_get_property_async");
    resolve(api.errorString, "mpv_error_string");
    resolve(api.renderContextCreate, "mpv_render_context_create");
    resolve(api.renderContextSetUpdateCallback, "mpv_render_context_set_update_callback");
    resolve(api.renderContextRender, "mpv_render_context_render");
    resolve(api.renderContextFree, "mpv_render_context_free");
    if (!complete)
        return u"The player could not be loaded: %1 lacks functions it needs."_s.arg(library.fileName());
    // Loaded for the rest of the process: players may live until its end.
    return api;
}

} // namespace

const LibMpv &LibMpv::get()
{
    static const std::variant<LibMpv, QString> loaded = load();
    if (const QString *error = std::get_if<QString>(&loaded))
        throw AppError(*error);
    return std::get<LibMpv>(loaded);
}

void LibMpv::preload()
{
    // A failure is reported by the first player that needs the library.
    (void)QtConcurrent::run([] {
        try {
            get();
        } catch (const AppError &) {
        }
    });
}
