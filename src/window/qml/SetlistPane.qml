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
    model: stage.setlist.rows
    ScrollBar.vertical: ScrollBar {}
    // The arrow keys move the selection; no key here starts or stops a show.
    focus: true
    activeFocusOnTab: true
    keyNavigationEnabled: false
    currentIndex: -1
    Keys.onUpPressed: list.stage.setlist.moveSelection(-1)
    Keys.onDownPressed: list.stage.setlist.moveSelection(1)

    // The row being played is unmistakable: a green band, a PLAYING tag and
    // bold text. The selected row (where a start begins) is outlined in
    // blue instead, so the two are never confused.
    delegate: ItemDelegate {
        id: row
        required property var modelData
        required property int index
        objectName: "song_" + modelData.id
        width: ListView.view.width
        readonly property bool playing: modelData.id === list.stage.setlist.currentID
        readonly property bool selected: modelData.id === list.stage.setlist.selection
        highlighted: selected
        topPadding: 6
        bottomPadding: 6
        focusPolicy: Qt.NoFocus
        onClicked: {
            list.stage.setlist.selection = modelData.id
            list.forceActiveFocus()
        }
        background: Rectangle {
            color: row.playing ? "#1f5f2e" : "transparent"
            border.width: row.selected ? 3 : 0
            border.color: "#4d8dff"
            Rectangle {
                visible: row.playing
                width: 8
                height: parent.height
                color: "#3ddc5a"
            }
        }

        contentItem: RowLayout {
            spacing: 8
            Label {
                textFormat: Text.PlainText
                objectName: "playing_" + row.modelData.id
                visible: row.playing
                text: "▶"
                font.pixelSize: 18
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
                    font.weight: row.playing ? Font.Bold : Font.Medium
                    font.pixelSize: 15
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Label {
                    textFormat: Text.PlainText
                    text: row.playing ? list.stage.ui("播放中 · ", "PLAYING · ") + row.modelData.revisionTitle
                                      : row.modelData.revisionTitle
                    font.pixelSize: 11
                    font.bold: row.playing
                    color: row.playing ? "#b6f5c2" : palette.placeholderText
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
            // Start and length, m:ss, in tabular digits.
            Label {
                objectName: "start_" + row.modelData.id
                textFormat: Text.PlainText
                text: row.modelData.start
                font.family: "monospace"
                color: palette.placeholderText
            }
            Label {
                objectName: "length_" + row.modelData.id
                textFormat: Text.PlainText
                text: row.modelData.length
                font.family: "monospace"
                color: palette.windowText
            }
        }
    }
}
