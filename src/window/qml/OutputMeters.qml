import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A compact peak meter per output: a bar per channel (the loudest channel
// for wide outputs) over −60 … 0 dBFS, green, amber from −12 dB, red from
// −3 dB, and a red clip mark once a peak reached full scale in this run.
// Repeaters sit in Column positioners: a Quick Layout of Qt 6.4 reads freed
// delegates once a Repeater rebuilds them (every report here).
Column {
    id: meters
    required property QtObject stage
    spacing: 4

    Repeater {
        model: meters.stage.outputs.meters
        delegate: RowLayout {
            id: output
            required property var modelData
            required property int index
            objectName: "meter_" + index
            spacing: 6
            width: meters.width

            Column {
                Layout.preferredWidth: 170
                Label {
                    text: output.modelData.name
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    elide: Text.ElideRight
                    width: 170
                }
                // A silent standby is told apart from a dead output here.
                Label {
                    objectName: "meterState_" + output.index
                    text: output.modelData.stateText
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    font.bold: true
                    color: output.modelData.state === "lost" ? "#ff5a4f"
                         : output.modelData.state === "standby" || output.modelData.state === "rejoinedStandby" ? "#6fa8ff"
                         : output.modelData.state === "starting" ? "#e0a030" : "#3ddc5a"
                }
            }
            Column {
                id: bars
                spacing: 2
                Layout.fillWidth: true
                Repeater {
                    model: output.modelData.bars
                    delegate: RowLayout {
                        id: bar
                        required property var modelData
                        required property int index
                        spacing: 4
                        width: bars.width
                        Label {
                            text: bar.modelData.label
                            font.pixelSize: 9
                            font.family: "monospace"
                            Layout.preferredWidth: 26
                        }
                        Rectangle {
                            objectName: "meterBar_" + output.index + "_" + bar.index
                            property real level: bar.modelData.level
                            // Lost: striped red; a silent standby: blue frame.
                            color: output.modelData.state === "lost" ? "#4a1512" : "#202020"
                            border.width: output.modelData.state === "standby" ? 1 : 0
                            border.color: "#6fa8ff"
                            radius: 2
                            implicitHeight: 9
                            Layout.fillWidth: true
                            // The scale: −48, −24, −12, −6 dBFS.
                            Repeater {
                                model: [-48, -24, -12, -6]
                                delegate: Rectangle {
                                    required property var modelData
                                    x: parent.width * (1 + modelData / 60)
                                    width: 1
                                    height: parent.height
                                    color: "#5a5f66"
                                    z: 2
                                }
                            }
                            Rectangle {
                                width: parent.width * parent.level
                                height: parent.height
                                radius: 2
                                color: parent.level > 0.95 ? "#e03a2f" : parent.level > 0.8 ? "#e0b000" : "#2fb344"
                            }
                        }
                        Label {
                            objectName: "peak_" + output.index + "_" + bar.index
                            text: bar.modelData.peak
                            font.pixelSize: 10
                            font.family: "monospace"
                            horizontalAlignment: Text.AlignRight
                            Layout.preferredWidth: 28
                        }
                        Rectangle {
                            objectName: "clipMark_" + output.index + "_" + bar.index
                            implicitWidth: 10
                            implicitHeight: 7
                            radius: 2
                            color: bar.modelData.clipped ? "#e03a2f" : "#3a3a3a"
                        }
                    }
                }
            }
        }
    }
}
