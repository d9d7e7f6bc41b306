#pragma once

// What the host hands to the application library's entry.

#include "methodchannel.h"

#include <QStringList>

class QQuickView;

struct ZentavoHostContext {
    QQuickView *view = nullptr; // the host's window, not shown yet
    QStringList arguments; // the command line without the program path
    MethodMessenger *messenger = nullptr; // native request channels, owned by the host
};

// The library's one exported entry. Answers whether the interface started.
using ZentavoAppEntry = bool (*)(const ZentavoHostContext *context);
inline constexpr const char *kZentavoAppEntryName = "zentavo_app_main";
