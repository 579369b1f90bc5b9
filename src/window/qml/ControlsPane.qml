import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Routing, pairing, the start and switch buttons and the live status of a
// running show.
ScrollView {
    id: pane
    required property QtObject stage
    objectName: "controlsPane"
    clip: true
    contentWidth: availableWidth
    ScrollBar.vertical.policy: ScrollBar.AsNeeded

    function t(zh, en) { void stage.language; return stage.ui(zh, en) }
    readonly property bool paired: stage.role !== 0
    readonly property color secondary: palette.placeholderText

    ColumnLayout {
        width: pane.availableWidth - 40
        x: 20
        y: 20
        spacing: 16

        Label {
            textFormat: Text.PlainText
            text: pane.t("輸出", "Output")
            font.bold: true
            font.pixelSize: 15
        }
        GridLayout {
            objectName: "routingBlock"
            enabled: pane.stage.settingsEnabled
            columns: 2
            columnSpacing: 10
            rowSpacing: 10
            Layout.fillWidth: true

            Label { textFormat: Text.PlainText; text: pane.t("路由", "Routing") }
            ChoiceBox {
                objectName: "routingPicker"
                Layout.fillWidth: true
                model: pane.stage.modeChoices
                currentIndex: pane.stage.mode
                onActivated: index => pane.stage.mode = index
            }
            Label { textFormat: Text.PlainText; text: pane.t("A裝置", "Device A") }
            ChoiceBox {
                objectName: "deviceAPicker"
                Layout.fillWidth: true
                model: pane.stage.deviceAChoices
                currentIndex: pane.stage.aIndex
                onActivated: index => pane.stage.a = model[index].value
            }
            Label { textFormat: Text.PlainText; text: pane.t("B裝置", "Device B") }
            ChoiceBox {
                objectName: "deviceBPicker"
                Layout.fillWidth: true
                enabled: pane.stage.deviceBEnabled
                model: pane.stage.deviceBChoices
                currentIndex: pane.stage.bIndex
                onActivated: index => pane.stage.b = model[index].value
            }
        }
        CheckBox {
            objectName: "failoverBox"
            text: pane.t("A停止時切換到B", "Switch to B when A stops")
            enabled: pane.stage.deviceBEnabled
            checked: pane.stage.failover
            onToggled: pane.stage.failover = checked
        }
        Label {
            textFormat: Text.PlainText
            text: pane.t("試用輸出 −36 dB。立體聲試聽只送FOH音樂。",
                         "Test output level: −36 dB. The stereo preview carries FOH music only.")
            font.pixelSize: 11
            color: pane.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Divider {}
        Label {
            textFormat: Text.PlainText
            text: pane.t("雙機", "Two Macs")
            font.bold: true
            font.pixelSize: 15
        }
        ColumnLayout {
            objectName: "pairingBlock"
            enabled: pane.stage.settingsEnabled
            spacing: 8
            Layout.fillWidth: true

            RowLayout {
                spacing: 10
                Label { textFormat: Text.PlainText; text: pane.t("角色", "Role") }
                Segmented {
                    objectName: "rolePicker"
                    names: "role"
                    choices: pane.stage.roleChoices
                    current: pane.stage.role
                    onChosen: value => pane.stage.role = value
                }
            }
            GridLayout {
                visible: pane.paired
                columns: 2
                columnSpacing: 10
                rowSpacing: 8
                Layout.fillWidth: true

                Label { textFormat: Text.PlainText; text: pane.t("備機位址", "Standby address") }
                TextField {
                    objectName: "addressField"
                    Layout.fillWidth: true
                    text: pane.stage.pairAddress
                    placeholderText: "192.168.0.245:45000"
                    onTextEdited: pane.stage.pairAddress = text
                }
                Item { implicitWidth: 1 }
                Label {
                    textFormat: Text.PlainText
                    objectName: "addressNote"
                    text: pane.stage.addressNote
                    font.pixelSize: 11
                    color: pane.secondary
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Label { textFormat: Text.PlainText; text: pane.t("共用金鑰", "Shared key") }
                RowLayout {
                    Layout.fillWidth: true
                    TextField {
                        objectName: "keyField"
                        Layout.fillWidth: true
                        echoMode: TextInput.Password
                        text: pane.stage.pairKey
                        placeholderText: pane.t("64個十六進位字元", "64 hexadecimal digits")
                        font.family: "monospace"
                        font.pixelSize: 11
                        onTextEdited: pane.stage.pairKey = text
                    }
                    Button {
                        objectName: "generateButton"
                        text: pane.t("產生", "Generate")
                        onClicked: pane.stage.generateKey()
                    }
                    Button {
                        objectName: "copyButton"
                        text: pane.t("複製", "Copy")
                        enabled: pane.stage.copyEnabled
                        onClicked: pane.stage.copyKey()
                    }
                }
                Label { textFormat: Text.PlainText; text: pane.t("開演時刻", "Start time") }
                RowLayout {
                    SpinBox {
                        objectName: "startHour"
                        from: 0
                        to: 23
                        editable: true
                        value: pane.stage.startHour
                        textFromValue: (value, locale) => String(value).padStart(2, "0")
                        onValueModified: pane.stage.setStartClock(value, pane.stage.startMinute)
                    }
                    Label { textFormat: Text.PlainText; text: ":" }
                    SpinBox {
                        objectName: "startMinute"
                        from: 0
                        to: 59
                        editable: true
                        value: pane.stage.startMinute
                        textFromValue: (value, locale) => String(value).padStart(2, "0")
                        onValueModified: pane.stage.setStartClock(pane.stage.startHour, value)
                    }
                }
            }
            Label {
                textFormat: Text.PlainText
                visible: pane.paired
                text: pane.t("兩台填同一個金鑰、同一個開演時刻（整分，15分鐘內），從同一首歌開始。主備機的兩路輸出要接到只讓一條進PA的選源器，控制網路用有線。",
                             "Both Macs use the same key and the same start time (a whole minute, within 15 minutes) and start from the same song. Feed the two outputs into a selector that lets only one reach the PA, and use a wired connection for the control network.")
                font.pixelSize: 11
                color: pane.secondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        Divider {}
        RowLayout {
            spacing: 10
            Button {
                objectName: "mainButton"
                text: pane.stage.mainText
                enabled: pane.stage.mainEnabled
                highlighted: true
                onClicked: pane.stage.startOrStop()
            }
            Button {
                objectName: "switchButton"
                text: pane.t("切換A／B", "Switch A/B")
                enabled: pane.stage.switchEnabled
                onClicked: pane.stage.switchOutputs()
            }
        }
        Label {
            textFormat: Text.PlainText
            objectName: "pairStatusText"
            visible: pane.stage.pairStatusLine !== ""
            text: pane.stage.pairStatusLine
            font.bold: true
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        ColumnLayout {
            objectName: "reportBlock"
            visible: pane.stage.hasReport
            spacing: 4
            Layout.fillWidth: true

            Label {
                textFormat: Text.PlainText
                objectName: "outputText"
                text: pane.stage.outputLine
                font.bold: true
            }
            Label {
                textFormat: Text.PlainText
                objectName: "cutText"
                visible: text !== ""
                text: pane.stage.cutLine
                color: pane.secondary
            }
            Repeater {
                model: pane.stage.endpointLines
                delegate: Label {
                    textFormat: Text.PlainText
                    required property string modelData
                    required property int index
                    objectName: "endpointLine_" + index
                    text: modelData
                    font.pixelSize: 11
                    color: pane.secondary
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }
    }
}
