#pragma once

#include "channelsscreenparameters.h"
#include "playlist/m3uchannel.h"

#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <optional>

// The entries of the navigation rail, from the top: what routing goes by. Their labels are for
// display only (railLabel).
namespace RailEntryEnum {
Q_NAMESPACE
QML_NAMED_ELEMENT(RailEntry)
enum Value { Home, LiveTv, Movies, Series, Playlists, Settings };
Q_ENUM_NS(Value)
} // namespace RailEntryEnum
using RailEntry = RailEntryEnum::Value;

// Where each entry of the navigation rail leads from each screen that shows the rail (the home,
// playlists and channels screens), and opening that screen on the root navigator. The routing
// keeps no state of its own: what is open is the navigation stack.
namespace sectionrouting {

// The screens that show the rail.
enum class RailScreen { home, playlists, channels };

// What choosing an entry does.
struct Route {
    // push: over the current screen, so Back returns to it; replace: in its place, so Back
    // returns to what lay below; backToFirst: closes every screen above the first one.
    enum class Step { nothing, backToFirst, push, replace };
    enum class Screen { none, playlists, channels, device };

    Step step = Step::nothing;
    Screen screen = Screen::none;
    // Of the playlists or channels screen opened.
    PlaylistContentType section = PlaylistContentType::all;

    friend bool operator==(const Route &, const Route &) = default;
};

// What the rail shows for entry: "Home", "Live TV", "Movies", "Series", "Playlists", "Settings".
QString railLabel(RailEntry entry);
// The rail entry of a section: all Playlists, live LiveTv, movies Movies, series Series.
RailEntry sectionEntry(PlaylistContentType section);
// The rail label of a section: all "Playlists", live "Live TV", movies "Movies", series "Series".
QString sectionLabel(PlaylistContentType section);
// The section of a rail entry; none for Home, Settings and any other value.
std::optional<PlaylistContentType> sectionOf(RailEntry entry);

// What choosing `chosen` on the rail does on a screen of kind `from` whose own entry is current
// (Home on the home screen). The screen's own entry does nothing, nor does a value that names no
// entry.
Route railRoute(RailScreen from, RailEntry current, RailEntry chosen);

// What the home screen opens for entry, its rail's entries and its own tiles and buttons alike:
// the device screen for Settings, the playlists screen of Live TV, Movies or Series, and the
// playlists screen of everything for any other value. Always over the home screen.
Route homeRoute(RailEntry entry);

// Takes route from the screen shown by the page route `from` (an object of the QML engine that
// builds the next screen). A route to a channels screen needs its parameters: see
// openChannels. Answers whether the navigation changed.
bool follow(const Route &route, const QObject *from);

// Opens a channels screen with parameters, pushed over the screen shown by `from` or in its
// place.
bool openChannels(const QObject *from, Route::Step step, const ChannelsScreenParameters &parameters);

} // namespace sectionrouting
