pragma ComponentBehavior: Bound
import QtQuick
import Zentavo.Channels
import Zentavo.Core
import Zentavo.Ui

// The categories of the section: a search field over the list of categories with their counts.
// The list owns the focus as a whole; its rows show the highlight only while it has it, and it
// keeps the highlighted row in sight.
FocusScope {
    id: root

    required property ChannelCatalogue catalogue
    required property ChannelNavigation nav

    function focusList() {
        list.forceActiveFocus();
    }

    function focusSearch() {
        search.forceActiveFocus();
    }

    Connections {
        target: root.catalogue
        function onFocusedGroupIndexChanged() {
            list.positionViewAtIndex(root.catalogue.focusedGroupIndex, ListView.Contain);
        }
    }

    TvSectionTitle {
        id: title
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: Theme.space.relaxed
        anchors.leftMargin: Theme.space.cozy
        anchors.rightMargin: Theme.space.cozy
        title: "Categories"
        bottomPadding: Theme.space.small
    }

    TvSearchField {
        id: search
        objectName: "Category search"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: title.bottom
        anchors.leftMargin: Theme.space.medium
        anchors.rightMargin: Theme.space.medium
        hint: "Search categories"
        onTextChanged: root.catalogue.setCategorySearchText(text)
        onFocusNext: root.focusList()
    }

    ListView {
        id: list
        objectName: "Categories panel"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: search.bottom
        anchors.bottom: parent.bottom
        anchors.topMargin: Theme.space.small
        anchors.leftMargin: Theme.space.small
        anchors.rightMargin: Theme.space.small
        focus: true
        clip: true
        activeFocusOnTab: true
        keyNavigationEnabled: false
        boundsBehavior: Flickable.StopAtBounds
        model: root.catalogue.visibleGroups

        Keys.onPressed: event => event.accepted = root.nav.handleCategoryRemoteKey(event.key, event.isAutoRepeat)

        delegate: TvCategoryRow {
            required property int index
            required name
            required count

            width: ListView.view.width
            height: root.nav.rowHeight
            isSelected: name === root.catalogue.selectedGroup
            isFocused: list.activeFocus && index === root.catalogue.focusedGroupIndex
            onTap: {
                list.forceActiveFocus();
                root.nav.activateCategoryRow(index);
            }
        }
    }
}
