#pragma once

#include <QString>

#include <functional>

namespace zentavo {

// A developer's line on standard output; dropped in release builds. Never pass a secret.
// Lines may quote other libraries' texts (libmpv names the stream it failed to open), so
// every line is written as withoutUrlCredentials() gives it.
void debugLog(const QString &line);

// The few lines that every build writes (failures a user may need to report); masked as above.
void alwaysLog(const QString &line);

// text with the credentials of every URL in it masked as "***": the user information
// ("user:password@") and the values of query parameters that name a password or a token
// (password, passwd, pass, pwd, token; any case). Playlist and stream URLs carry a
// subscription's credentials there.
QString withoutUrlCredentials(const QString &text);

// Tests: while set, every line of either kind is also handed to observer, in every build, so a
// test can check what would be logged (and that no secret ever is). Empty: none.
void setLogObserver(std::function<void(const QString &line)> observer);

} // namespace zentavo
