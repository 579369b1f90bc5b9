import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The setlist, one row per song; the selected row is where a start begins,
// the green triangle marks the song being played.
ListView {
    id: list
    required property QtObject stage
    objectName: "setlist"
    clip: true
    model: stage.setlist
    ScrollBar.vertical: ScrollBar {}
    // The arrow keys move the selection; no key here starts or stops a show.
    focus: true
    activeFocusOnTab: true
    keyNavigationEnabled: false
    currentIndex: -1
    Keys.onUpPressed: list.stage.moveSelection(-1)
    Keys.onDownPressed: list.stage.moveSelection(1)

    delegate: ItemDelegate {
        id: row
        required property var modelData
        required property int index
        objectName: "song_" + modelData.id
        width: ListView.view.width
        highlighted: modelData.id === list.stage.selection
        topPadding: 5
        bottomPadding: 5
        focusPolicy: Qt.NoFocus
        onClicked: {
            list.stage.selection = modelData.id
            list.forceActiveFocus()
        }

        contentItem: RowLayout {
            spacing: 8
            // Drawn on the selected row's highlight too: light green on a
            // dark outline reads on both backgrounds.
            Label {
                textFormat: Text.PlainText
                objectName: "playing_" + row.modelData.id
                visible: row.modelData.id === list.stage.currentID
                text: "▶"
                font.pixelSize: 16
                color: "#3ddc5a"
                style: Text.Outline
                styleColor: "#14501f"
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Label {
                    textFormat: Text.PlainText
                    text: row.modelData.title
                    font.weight: Font.Medium
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Label {
                    textFormat: Text.PlainText
                    text: row.modelData.revisionTitle
                    font.pixelSize: 11
                    color: palette.placeholderText
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
            Label {
                textFormat: Text.PlainText
                text: row.modelData.start
                color: palette.placeholderText
            }
        }
    }
}
