import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// What the window is doing, or the last error in orange; the position of a
// running show on the right.
RowLayout {
    id: bar
    required property QtObject stage
    spacing: 8

    BusyIndicator {
        objectName: "busyIndicator"
        visible: bar.stage.busy
        running: bar.stage.busy
        Layout.preferredWidth: 20
        Layout.preferredHeight: 20
    }
    Label {
        textFormat: Text.PlainText
        objectName: "statusText"
        text: bar.stage.statusText
        color: bar.stage.error !== "" || bar.stage.loadSlow ? "#e07b00" : palette.placeholderText
        elide: Text.ElideRight
        Layout.fillWidth: true
    }
    Button {
        objectName: "cancelLoadButton"
        visible: bar.stage.busy
        text: { void bar.stage.language; return bar.stage.ui("取消", "Cancel") }
        onClicked: bar.stage.cancelLoad()
    }
    Label {
        textFormat: Text.PlainText
        objectName: "positionText"
        font.family: "monospace"
        visible: bar.stage.hasReport
        text: bar.stage.clock.positionText
        color: palette.placeholderText
    }
}
