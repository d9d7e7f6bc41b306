#pragma once

#include "methodchannel.h"

#include <QCoroTask>

#include <optional>

// The native request channels the host installed, as the application reaches them.
namespace hostchannels {

// Set once by the application entry; calls before that (or in tests without a host) find no
// handler.
void setMessenger(MethodMessenger *messenger);

// The host's reply, or nothing when no handler is installed for the channel.
std::optional<MethodResult> invoke(const QString &channel, const QString &method, const QVariant &argument = {});

} // namespace hostchannels

namespace zentavo {

// Asks the host to put the window into fullscreen or back. A host that cannot is not an error
// for the player: the screen opens inside the normal window.
QCoro::Task<> _setWindowFullScreen(bool fullScreen);

} // namespace zentavo
