import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Every failure the player reported since the operator last acknowledged:
// red, large, newest first, each with when it happened. It stays until
// "Acknowledge" is pressed; nothing else clears it.
Rectangle {
    id: panel
    required property QtObject stage
    required property real scale
    objectName: "alarmPanel"
    visible: stage.alarms.count > 0
    color: "#8e1b16"
    border.color: "#ff5a4f"
    border.width: 2
    implicitHeight: visible ? content.implicitHeight + 20 : 0

    function t(zh, en) { void stage.language; return stage.ui(zh, en) }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 10
        spacing: 12

        Column {
            id: lines
            spacing: 4
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Repeater {
                model: panel.stage.alarms.entries
                // The newest at full size; older ones below, smaller, at
                // most three of them, and a count of the rest.
                delegate: Label {
                    required property var modelData
                    required property int index
                    visible: index < 4
                    objectName: "alarm_" + index
                    width: lines.width
                    text: modelData.when + " — " + modelData.text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: "white"
                    font.bold: index === 0
                    font.pixelSize: index === 0 ? 22 * panel.scale : 15 * panel.scale
                }
            }
            Label {
                visible: panel.stage.alarms.count > 4
                text: panel.t("另有" + (panel.stage.alarms.count - 4) + "則較早的警示",
                              (panel.stage.alarms.count - 4) + " earlier alarms")
                color: "#ffd0cc"
                font.pixelSize: 13 * panel.scale
            }
        }
        Button {
            objectName: "acknowledgeButton"
            text: panel.t("知道了", "Acknowledge")
            font.pixelSize: 15 * panel.scale
            font.bold: true
            Layout.alignment: Qt.AlignTop
            onClicked: panel.stage.alarms.acknowledge()
        }
    }
}
