pragma ComponentBehavior: Bound
import QtQuick
import Zentavo.Channels

// The channels screen of one playlist and section, as the navigator opens it: the screen's
// state, created with its parameters, and the layout that shows it.
FocusScope {
    id: root

    required property string playlistName
    required property string playlistUrl
    property int contentType: 0
    property string channelUrl
    property string channelName
    property string tvgId
    property bool openRequestedChannel: false

    ChannelsScreen {
        id: channelsScreen
        playlistName: root.playlistName
        playlistUrl: root.playlistUrl
        contentType: root.contentType
        channelUrl: root.channelUrl
        channelName: root.channelName
        tvgId: root.tvgId
        openRequestedChannel: root.openRequestedChannel
    }

    ChannelsLayout {
        id: layout
        anchors.fill: parent
        focus: true
        screen: channelsScreen
    }
}
