#pragma once

#include <QString>
#include <QStringList>

// The player's own command line, read before the window system is reached: --help and --version
// answer without a display, and a mistyped option is refused before any window opens. Qt's own
// options (-platform, -display, ...) pass untouched: QGuiApplication takes them afterwards.
namespace commandline {

enum class Action { Run, Help, Version, Refuse };

struct Outcome {
    Action action = Action::Run;
    // For Refuse: what was wrong, as one line for stderr.
    QString error;
};

// arguments: the process's arguments without the program path.
[[nodiscard]] Outcome read(const QStringList &arguments);

// The texts --help and --version print; the manual page zentavo(1) is made from them.
[[nodiscard]] QString helpText();
[[nodiscard]] QString versionText();

} // namespace commandline
