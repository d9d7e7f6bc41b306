/*
 * Sorts the process's arguments into one outcome before any window exists: run, print help, print
 * the version, or refuse with a message. The scan goes left to right and the first argument that
 * decides ends it, so "--help --bogus" gives help while "--bogus --help" is refused. Qt's options
 * are only recognised and stepped over here, never acted on. The two text functions build what the
 * caller prints, and nothing here keeps state between calls.
 */
#include "commandline.h"

#include <array>

using namespace Qt::StringLiterals;

namespace commandline {

namespace {

// The options QGuiApplication and its X11 and Wayland platforms read themselves (Qt 6), with
// one dash or two. Those followed by a value take the next argument with them.
constexpr std::array kQtOptionsWithValue {"platform", "platformpluginpath", "platformtheme", "plugin",
    "qwindowgeometry", "qwindowtitle", "qwindowicon", "geometry", "title", "icon", "display", "name", "visual",
    "session", "qmljsdebugger"};
constexpr std::array kQtFlags {"reverse", "testability", "nograb", "dograb", "sync"};

// N is deduced, so the two tables can differ in length. The match is exact and case-sensitive, on
// a name already stripped of its dashes.
template<std::size_t N>
bool contains(const std::array<const char *, N> &names, const QString &name)
{
    for (const char *known : names) {
        if (name == QLatin1String(known))
            return true;
    }
    return false;
}

} // namespace

Outcome read(const QStringList &arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == "--"_L1)
            break; // what follows is no option, whatever it looks like
        if (argument == "-h"_L1 || argument == "--help"_L1)
            return {Action::Help, {}};
        if (argument == "-v"_L1 || argument == "--version"_L1)
            return {Action::Version, {}};
        if (!argument.startsWith(u'-') || argument == "-"_L1)
            continue; // not an option: handed on to the application library, as always
        // Both "-display" and "--display" become "display"; only two dashes at most are removed,
        // so "---sync" leaves "-sync" and is refused.
        const QString name = argument.mid(argument.startsWith("--"_L1) ? 2 : 1);
        // Only qmljsdebugger may carry its value after an equals sign; "-platform=xcb" matches
        // neither table and is refused.
        if (contains(kQtFlags, name) || name.startsWith("qmljsdebugger="_L1))
            continue;
        if (contains(kQtOptionsWithValue, name)) {
            if (i + 1 >= arguments.size())
                return {Action::Refuse, QStringLiteral("zentavo: option '%1' needs a value").arg(argument)};
            // Steps over the value unread, so in "-title --help" the second word is a title and no
            // request for help.
            ++i;
            continue;
        }
        return {Action::Refuse, QStringLiteral("zentavo: unknown option '%1'").arg(argument)};
    }
    // The default outcome: Run, with an empty error.
    return {};
}

QString helpText()
{
    // The service address replaces %1, so any other percent sign followed by a digit in this text
    // would be taken as a placeholder too.
    return QStringLiteral(R"(Usage: zentavo [OPTION]...
Zentavo, a TV-style IPTV player.

Zentavo plays the M3U playlists of a Zentavo service: it pairs with the service,
whose web dashboard holds the playlists, and shows their live channels, movies
and series by category, with search, a programme guide, favorites and resume
positions. The arrow, select and back keys of a remote control drive it, as do
a keyboard and a mouse.

Options:
  -h, --help     show this help and exit
  -v, --version  show the version and exit

Qt's own options, such as -platform NAME, -display DISPLAY or -reverse, are
accepted as well.

The player talks to the Zentavo service at %1
(set when it was built).

Files:
  ~/.local/share/Zentavo/  preferences, cached playlists and programme guides
                           ($XDG_DATA_HOME/Zentavo when XDG_DATA_HOME is set);
                           the device token, favorites and recently watched
                           titles go to the desktop's keyring, or to
                           secure-store.json there when no keyring is at hand

Exit status:
  0  the window was closed
  1  the player could not start (no application library, no window)
  2  wrong usage
)")
        .arg(QStringLiteral(ZENTAVO_SERVICE_BASE_URL));
}

QString versionText()
{
    // The literals are joined at compile time, so ZENTAVO_VERSION must be defined as a quoted
    // string.
    return QStringLiteral("zentavo " ZENTAVO_VERSION "\n");
}

} // namespace commandline
