import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Routing and pairing above, scrolling; below them, always in view, the
// transport: the clock of a running show, the start and switch buttons with
// the output level, and the live status of the run.
ColumnLayout {
    id: pane
    required property QtObject stage
    spacing: 0

    function t(zh, en) { void stage.language; return stage.ui(zh, en) }
    property real textScale: 1
    // The settings' text and controls grow with the window as the clock
    // does, never below their own size, so that nothing at the smallest
    // window is cut off. The base is the application's font, however it
    // is given.
    readonly property real settingsScale: Math.max(1, textScale)
    readonly property real basePointSize: Qt.application.font.pointSize > 0 ? Qt.application.font.pointSize
                                                                            : Qt.application.font.pixelSize * 0.75
    readonly property bool paired: stage.pair.role !== 0
    readonly property color secondary: palette.placeholderText

    ScrollView {
        id: settingsView
        objectName: "controlsPane"
        clip: true
        contentWidth: availableWidth
        // The column sits 20 px in from every side: the scrollable height
        // includes both margins, so the last line scrolls fully into view.
        contentHeight: column.implicitHeight + 40
        ScrollBar.vertical.policy: ScrollBar.AsNeeded
        // Every control and label inside inherits this font.
        font.pointSize: pane.basePointSize * pane.settingsScale
        Layout.fillWidth: true
        Layout.fillHeight: true

        ColumnLayout {
            id: column
            objectName: "controlsColumn"
            // Room for the scroll bar on the right, whether it shows or not.
            width: settingsView.width - 52
            x: 20
            y: 20
            spacing: 16

            // The run's outputs first, where a scroll never hides the
            // transport below.
            ColumnLayout {
                objectName: "reportBlock"
                visible: pane.stage.hasReport && pane.stage.running
                spacing: 4
                Layout.fillWidth: true

                Label {
                    textFormat: Text.PlainText
                    objectName: "outputText"
                    text: pane.stage.outputs.outputLine
                    font.bold: true
                    color: pane.stage.outputs.audibleLost ? "#ff5a4f" : palette.windowText
                }
                // Each output's state at a glance: audible, silent standby,
                // lost, rejoined.
                Column {
                    id: stateColumn
                    spacing: 2
                    Layout.fillWidth: true
                    Repeater {
                        model: pane.stage.outputs.states
                        delegate: Label {
                            required property var modelData
                            required property int index
                            objectName: "outputState_" + index
                            width: stateColumn.width
                            text: modelData.text
                            textFormat: Text.PlainText
                            font.bold: true
                            wrapMode: Text.Wrap
                            color: modelData.state === "lost" ? "#ff5a4f"
                                 : modelData.state === "audible" || modelData.state === "rejoinedAudible" ? "#3ddc5a"
                                 : modelData.state === "starting" ? "#e0a030" : "#6fa8ff"
                        }
                    }
                }
                Label {
                    textFormat: Text.PlainText
                    objectName: "cutText"
                    visible: text !== ""
                    text: pane.stage.outputs.cutLine
                    color: pane.secondary
                }
                // In a positioner, not the layout itself: see Segmented.qml.
                Column {
                    id: endpointColumn
                    Layout.fillWidth: true
                    Repeater {
                        model: pane.stage.outputs.endpointLines
                        delegate: Label {
                            required property string modelData
                            required property int index
                            objectName: "endpointLine_" + index
                            text: modelData
                            textFormat: Text.PlainText
                            font.pixelSize: 11 * pane.settingsScale
                            color: pane.secondary
                            wrapMode: Text.Wrap
                            width: endpointColumn.width
                        }
                    }
                }
            }
            Label {
                textFormat: Text.PlainText
                text: pane.t("輸出", "Output")
                font.bold: true
                font.pixelSize: 15 * pane.settingsScale
            }
            GridLayout {
                objectName: "routingBlock"
                enabled: pane.stage.settingsEnabled
                columns: 2
                columnSpacing: 10
                rowSpacing: 10
                Layout.fillWidth: true

                Label { objectName: "routingLabel"; textFormat: Text.PlainText; text: pane.t("路由", "Routing") }
                ChoiceBox {
                    objectName: "routingPicker"
                    Layout.fillWidth: true
                    model: pane.stage.modeChoices
                    textRole: "text"
                    currentIndex: pane.stage.mode
                    onActivated: index => pane.stage.mode = index
                }
                Label { textFormat: Text.PlainText; text: pane.t("A裝置", "Device A") }
                ChoiceBox {
                    objectName: "deviceAPicker"
                    Layout.fillWidth: true
                    model: pane.stage.deviceAChoices
                    textRole: "text"
                    currentIndex: pane.stage.aIndex
                    onActivated: index => pane.stage.a = model[index].value
                }
                Label { textFormat: Text.PlainText; text: pane.t("B裝置", "Device B") }
                ChoiceBox {
                    objectName: "deviceBPicker"
                    Layout.fillWidth: true
                    enabled: pane.stage.deviceBEnabled
                    model: pane.stage.deviceBChoices
                    textRole: "text"
                    currentIndex: pane.stage.bIndex
                    onActivated: index => pane.stage.b = model[index].value
                }
            }
            CheckBox {
                objectName: "failoverBox"
                text: pane.t("A停止時切換到B", "Switch to B when A stops")
                enabled: pane.stage.deviceBEnabled && pane.stage.settingsEnabled
                checked: pane.stage.failover
                onToggled: {
                    pane.stage.failover = checked
                    checked = Qt.binding(() => pane.stage.failover)
                }
            }
            Label {
                objectName: "deviceNote"
                visible: text !== ""
                text: pane.stage.deviceNote
                textFormat: Text.PlainText
                color: "#e07b00"
                font.bold: true
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                textFormat: Text.PlainText
                objectName: "levelCaption"
                text: pane.stage.levelCaption
                font.pixelSize: 11 * pane.settingsScale
                color: pane.stage.level > -36 ? "#c0392b" : pane.secondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            // The LTC outputs' own level: the output level never moves it.
            RowLayout {
                spacing: 8
                Label {
                    textFormat: Text.PlainText
                    text: pane.t("LTC電平", "LTC level")
                }
                SpinBox {
                    objectName: "timecodeLevelBox"
                    from: -30
                    to: -3
                    editable: true
                    wheelEnabled: false
                    enabled: pane.stage.levelEnabled
                    value: pane.stage.timecodeLevel
                    font.family: "monospace"
                    textFromValue: (value, locale) => "−" + Math.abs(value) + " dBFS"
                    valueFromText: (text, locale) => {
                        const number = parseInt(text.replace("−", "-").replace(/[^0-9-]/g, ""))
                        return isNaN(number) ? pane.stage.timecodeLevel : number
                    }
                    onValueModified: {
                        pane.stage.timecodeLevel = value
                        value = Qt.binding(() => pane.stage.timecodeLevel)
                    }
                }
            }
            Divider {}
            Label {
                textFormat: Text.PlainText
                text: pane.t("雙機", "Two machines")
                font.bold: true
                font.pixelSize: 15 * pane.settingsScale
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
                        choices: pane.stage.pair.roleChoices
                        current: pane.stage.pair.role
                        onChosen: value => pane.stage.pair.role = value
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
                        text: pane.stage.pair.pairAddress
                        placeholderText: "192.168.0.245:45000"
                        onTextEdited: pane.stage.pair.pairAddress = text
                    }
                    Item { implicitWidth: 1 }
                    Label {
                        objectName: "addressNote"
                        text: pane.stage.pair.addressNote
                        textFormat: Text.PlainText
                        font.pixelSize: 11 * pane.settingsScale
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
                            text: pane.stage.pair.pairKey
                            placeholderText: pane.t("64個十六進位字元", "64 hexadecimal digits")
                            font.family: "monospace"
                            font.pixelSize: 11 * pane.settingsScale
                            onTextEdited: pane.stage.pair.pairKey = text
                        }
                        Button {
                            objectName: "generateButton"
                            text: pane.t("產生", "Generate")
                            // A stored key is replaced only when the operator
                            // says so: the other machine still has it.
                            onClicked: pane.stage.pair.pairKey !== "" ? replaceKeyConfirm.open() : pane.stage.pair.generatePairKey()
                        }
                        Button {
                            objectName: "copyButton"
                            text: pane.t("複製", "Copy")
                            enabled: pane.stage.pair.copyEnabled
                            onClicked: pane.stage.copyPairKey()
                        }
                    }
                    Label { textFormat: Text.PlainText; text: pane.t("開演時刻", "Start time") }
                    RowLayout {
                        SpinBox {
                            objectName: "startHour"
                            from: 0
                            to: 23
                            editable: true
                            value: pane.stage.pair.startHour
                            textFromValue: (value, locale) => String(value).padStart(2, "0")
                            onValueModified: pane.stage.pair.setStartClock(value, pane.stage.pair.startMinute)
                        }
                        Label { textFormat: Text.PlainText; text: ":" }
                        SpinBox {
                            objectName: "startMinute"
                            from: 0
                            to: 59
                            editable: true
                            value: pane.stage.pair.startMinute
                            textFromValue: (value, locale) => String(value).padStart(2, "0")
                            onValueModified: pane.stage.pair.setStartClock(pane.stage.pair.startHour, value)
                        }
                    }
                }
                Label {
                    textFormat: Text.PlainText
                    visible: pane.paired
                    text: pane.t("兩台填同一個金鑰、同一個開演時刻（整分，15分鐘內），從同一首歌開始。主備機的兩路輸出要接到只讓一條進PA的選源器，控制網路用有線。",
                                 "Both machines use the same key and the same start time (a whole minute, within 15 minutes) and start from the same song. Feed the two outputs into a selector that lets only one reach the PA, and use a wired connection for the control network.")
                    font.pixelSize: 11 * pane.settingsScale
                    color: pane.secondary
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }
    }
    Divider {}
    ColumnLayout {
        objectName: "transport"
        spacing: 12
        Layout.fillWidth: true
        Layout.margins: 20

        // Until the outputs run: what the start is waiting for, and in a
        // paired start the countdown to the start time, large.
        Label {
            objectName: "startingText"
            visible: pane.stage.starting
            text: pane.stage.statusText
            textFormat: Text.PlainText
            font.pixelSize: 22
            font.bold: true
            color: "#c77700"
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        ClockPanel {
            objectName: "clockPanel"
            stage: pane.stage
            scale: pane.textScale
            // Only once the outputs run: a standby's reports while it waits
            // for the start time are not a show's clock.
            visible: pane.stage.playing
            Layout.fillWidth: true
        }
        OutputMeters {
            objectName: "outputMeters"
            stage: pane.stage
            visible: pane.stage.hasReport && pane.stage.running
            Layout.fillWidth: true
        }
        RowLayout {
            spacing: 14
            Layout.fillWidth: true

            // Start is one click. While a show plays the same button stops
            // it only when held for a second: a stray click, a double click
            // or a key never ends a show. No button takes the keyboard focus.
            Button {
                id: mainButton
                objectName: "mainButton"
                readonly property bool holdsToStop: pane.stage.running
                property real holdProgress: 0
                // The press that stopped the show ends in a click too: that
                // click must not start it again.
                property bool pressStopped: false
                // Space held on the focused button: the keyboard's hold.
                property bool keyHeld: false
                text: pane.stage.mainText
                // After a run has ended this spot starts nothing: the end
                // state below offers the two deliberate starts.
                enabled: pane.stage.mainEnabled && !(pane.stage.hasEndState && !pane.stage.running)
                highlighted: !holdsToStop
                font.pixelSize: 15 * pane.textScale
                font.bold: true
                Layout.preferredHeight: 44 * pane.textScale
                palette.buttonText: holdsToStop ? "#ff6a5f" : undefined
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: holdsToStop ? pane.t("按住一秒停止演出（滑鼠，或選到此鈕後按住空白鍵）",
                                                   "Hold for one second to stop the show (the mouse, or Space on this button)")
                                          : pane.t("從選取歌曲開始（Ctrl+Enter）", "Start from the selected song (Ctrl+Enter)")
                function beginHold() {
                    holdProgress = 0
                    holdAnimation.restart()
                    holdTimer.restart()
                }
                function endHold() {
                    holdAnimation.stop()
                    holdTimer.stop()
                    holdProgress = 0
                }
                onClicked: {
                    if (pressStopped)
                        pressStopped = false
                    else if (!holdsToStop)
                        pane.stage.start()
                }
                onPressedChanged: {
                    if (pressed)
                        pressStopped = false
                    if (pressed && holdsToStop)
                        beginHold()
                    else if (!keyHeld)
                        endHold()
                }
                // Space is handled here, never by the button itself: a key
                // repeat must not end the hold, and only a held Space stops.
                Keys.onPressed: event => {
                    if (event.key !== Qt.Key_Space)
                        return
                    event.accepted = true
                    if (event.isAutoRepeat || keyHeld)
                        return
                    keyHeld = true
                    pressStopped = false
                    if (holdsToStop)
                        beginHold()
                }
                Keys.onReleased: event => {
                    if (event.key !== Qt.Key_Space)
                        return
                    event.accepted = true
                    if (event.isAutoRepeat || !keyHeld)
                        return
                    keyHeld = false
                    endHold()
                    if (pressStopped)
                        pressStopped = false
                    else if (!holdsToStop && enabled)
                        pane.stage.start()
                }
                NumberAnimation {
                    id: holdAnimation
                    target: mainButton
                    property: "holdProgress"
                    from: 0
                    to: 1
                    duration: holdTimer.interval
                }
                Timer {
                    id: holdTimer
                    objectName: "holdTimer"
                    interval: 1000
                    onTriggered: {
                        if ((mainButton.pressed || mainButton.keyHeld) && mainButton.holdsToStop) {
                            mainButton.pressStopped = true
                            pane.stage.stop()
                        }
                    }
                }
                Rectangle {
                    objectName: "holdProgress"
                    visible: mainButton.holdsToStop
                    anchors.left: parent.left
                    anchors.bottom: parent.bottom
                    height: 5
                    width: parent.width * mainButton.holdProgress
                    color: "#ff5a4f"
                }
            }
            // The level the next start plays at, large enough to be read
            // before pressing Start. Raising it above the test level asks.
            ColumnLayout {
                spacing: 0
                Label {
                    textFormat: Text.PlainText
                    text: pane.t("輸出電平", "Output level")
                    font.pixelSize: 11
                    color: pane.secondary
                }
                SpinBox {
                    id: levelBox
                    objectName: "levelBox"
                    from: -60
                    to: 0
                    editable: true
                    enabled: pane.stage.levelEnabled
                    value: pane.stage.level
                    font.pixelSize: 20
                    font.family: "monospace"
                    textFromValue: (value, locale) => (value < 0 ? "−" : "") + Math.abs(value) + " dB"
                    valueFromText: (text, locale) => {
                        const digits = text.replace("−", "-").replace(/[^0-9-]/g, "")
                        const number = parseInt(digits)
                        return isNaN(number) ? pane.stage.level : number
                    }
                    onValueModified: {
                        // Asked once, when the level crosses the test
                        // level upwards; steps above it do not ask again.
                        if (value > -36 && pane.stage.level <= -36) {
                            levelConfirm.level = value
                            value = Qt.binding(() => pane.stage.level)
                            levelConfirm.open()
                        } else {
                            pane.stage.level = value
                        }
                    }
                }
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "switchButton"
                text: pane.t("切換A／B", "Switch A/B")
                enabled: pane.stage.switchEnabled
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: pane.t("把聲音切到另一個輸出（Ctrl+Shift+S）", "Move the sound to the other output (Ctrl+Shift+S)")
                onClicked: pane.stage.switchOutputs()
            }
        }
        // Why Start cannot start, beside it.
        Label {
            objectName: "startReasonText"
            visible: text !== "" && !pane.stage.hasEndState
            text: pane.stage.startReason
            textFormat: Text.PlainText
            color: "#e0a030"
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        // How the last run ended and the two deliberate ways on.
        ColumnLayout {
            objectName: "endState"
            visible: pane.stage.hasEndState && !pane.stage.running
            spacing: 8
            Layout.fillWidth: true
            Label {
                objectName: "endText"
                text: pane.stage.endText
                textFormat: Text.PlainText
                font.pixelSize: 20 * pane.textScale
                font.bold: true
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Flow {
                spacing: 10
                Layout.fillWidth: true
                Button {
                    objectName: "startSelectedButton"
                    text: pane.t("從選取歌曲開始", "Start from the selected song")
                    enabled: pane.stage.startReason === ""
                    onClicked: pane.stage.start()
                }
                Button {
                    objectName: "resumeButton"
                    visible: pane.stage.resumeText !== ""
                    text: pane.stage.resumeText
                    enabled: pane.stage.startReason === ""
                    onClicked: pane.stage.resume()
                }
                Button {
                    objectName: "dismissEndButton"
                    text: pane.t("關閉", "Dismiss")
                    onClicked: pane.stage.dismissEndState()
                }
            }
        }
        Dialog {
            id: replaceKeyConfirm
            objectName: "replaceKeyConfirm"
            width: 440
            parent: Overlay.overlay
            anchors.centerIn: parent
            modal: true
            title: pane.t("換掉共用金鑰？", "Replace the shared key?")
            standardButtons: Dialog.Ok | Dialog.Cancel
            Label {
                textFormat: Text.PlainText
                width: 380
                wrapMode: Text.Wrap
                text: pane.t("新的金鑰要再複製到另一台；在那之前兩台無法配對。",
                             "The new key must be copied to the other machine again; until then the two cannot pair.")
            }
            onAccepted: pane.stage.pair.generatePairKey()
        }
        Dialog {
            id: levelConfirm
            objectName: "levelConfirm"
            width: 440
            property int level: -36
            readonly property string levelName: (level < 0 ? "−" : "") + Math.abs(level) + " dB"
            parent: Overlay.overlay
            anchors.centerIn: parent
            modal: true
            title: pane.t("提高輸出電平？", "Raise the output level?")
            standardButtons: Dialog.Ok | Dialog.Cancel
            Label {
                textFormat: Text.PlainText
                objectName: "levelConfirmText"
                width: 360
                wrapMode: Text.Wrap
                text: pane.t("下一次開始會以 " + levelConfirm.levelName + " 播放，高於試用電平−36 dB，聲音會以這個電平送到PA與耳機。",
                             "The next start plays at " + levelConfirm.levelName + ", above the test level of −36\u00a0dB: the PA and the in-ears get this level.")
            }
            onAccepted: pane.stage.level = level
        }
        Label {
            objectName: "pairStatusText"
            visible: pane.stage.pair.pairStatusLine !== ""
            text: pane.stage.pair.pairStatusLine
            textFormat: Text.PlainText
            font.bold: true
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
