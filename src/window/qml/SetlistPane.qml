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

    delegate: ItemDelegate {
        id: row
        required property var modelData
        required property int index
        objectName: "song_" + modelData.id
        width: ListView.view.width
        highlighted: modelData.id === list.stage.selection
        topPadding: 5
        bottomPadding: 5
        onClicked: list.stage.selection = modelData.id

        contentItem: RowLayout {
            spacing: 8
            Label {
                textFormat: Text.PlainText
                objectName: "playing_" + row.modelData.id
                visible: row.modelData.id === list.stage.currentID
                text: "▶"
                color: "#2e9d3f"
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
