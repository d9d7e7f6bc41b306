#pragma once

// What the stand-in engine and the tests agree on. The stand-in (standinengine.cpp) is the
// application library as far as the host can tell: a plain child window that reports its first
// frame after a short delay, and records every request of the host, one line each, in the file
// named by kLogVariable.

#include "core/engineembedding.h"

#include <windows.h>

namespace standin {

// The file the stand-in appends its record to.
constexpr const wchar_t *kLogVariable = L"ZENTAVO_STANDIN_LOG";
// "view": the engine does not come up; a plug-in name: the engine lacks that plug-in.
constexpr const wchar_t *kFailVariable = L"ZENTAVO_STANDIN_FAIL";

// The view's window class.
constexpr const wchar_t *kViewClass = L"ZentavoStandInView";

// A top-level message the stand-in consumes through the host's message hook, answering
// kConsumedResult: the proof that the hook sees messages before the window does.
constexpr UINT kConsumedMessage = WM_APP + 7;
constexpr LRESULT kConsumedResult = 4207;

// Calls a channel as the application library would. Null when no handler is installed; the
// reply stays valid until the next call.
constexpr const char *kInvokeName = "zentavo_standin_invoke";
using Invoke = const ZentavoMethodReply *(*)(const char *channel, const char *method, const ZentavoValue *argument);

} // namespace standin
