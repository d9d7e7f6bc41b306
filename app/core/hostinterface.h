#pragma once

// What the Linux host hands to the application library's entry. The Windows host, built without
// Qt, speaks the plain C interface of engineembedding.h instead.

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
