import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs

// The operator window: header, the setlist with the controls (or the empty
// state), and the status bar. All state lives in `stage`.
ApplicationWindow {
    id: root
    required property QtObject stage

    title: "QIRAL Lumetra"
    width: 936
    height: 640
    minimumWidth: 810
    minimumHeight: 540
    visible: true

    // Dark by default, for a dark stage; the light theme is Fusion's own.
    readonly property bool dark: stage.theme !== "light"
    palette.window: dark ? "#15171a" : "#efefef"
    palette.windowText: dark ? "#e9eaec" : "#1a1a1a"
    palette.base: dark ? "#1e2125" : "#ffffff"
    palette.alternateBase: dark ? "#24282d" : "#f4f4f4"
    palette.text: dark ? "#e9eaec" : "#1a1a1a"
    palette.button: dark ? "#2b3036" : "#e6e6e6"
    palette.buttonText: dark ? "#e9eaec" : "#1a1a1a"
    palette.brightText: "#ffffff"
    palette.highlight: dark ? "#2f6fd6" : "#3b82f6"
    palette.highlightedText: "#ffffff"
    palette.placeholderText: dark ? "#9aa1a9" : "#6b6b6b"
    palette.mid: dark ? "#3a4047" : "#c8c8c8"
    palette.dark: dark ? "#0d0f11" : "#a0a0a0"
    palette.light: dark ? "#3d434a" : "#ffffff"
    palette.toolTipBase: dark ? "#2b3036" : "#ffffdc"
    palette.toolTipText: dark ? "#e9eaec" : "#1a1a1a"

    function t(zh, en) { void stage.language; return stage.ui(zh, en) }
    // What the show-day texts (song, clock, alarm) grow with: 1 at the
    // default size, more on a large screen, never below 0.85.
    readonly property real textScale: Math.max(0.85, Math.min(width / 936, height / 640))

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        StageHeader {
            stage: root.stage
            Layout.fillWidth: true
            Layout.margins: 18
            onOpenRequested: folderDialog.open()
        }
        Divider {}
        AlarmPanel {
            stage: root.stage
            scale: root.textScale
            Layout.fillWidth: true
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            EmptyState {
                stage: root.stage
                anchors.fill: parent
                visible: !root.stage.hasTimeline
            }
            SplitView {
                objectName: "content"
                anchors.fill: parent
                visible: root.stage.hasTimeline
                orientation: Qt.Horizontal

                SetlistPane {
                    stage: root.stage
                    SplitView.minimumWidth: 320
                    SplitView.preferredWidth: 400
                    SplitView.maximumWidth: 500
                }
                ControlsPane {
                    stage: root.stage
                    textScale: root.textScale
                    SplitView.minimumWidth: 385
                    SplitView.fillWidth: true
                }
            }
        }
        Divider {}
        StatusBar {
            stage: root.stage
            Layout.fillWidth: true
            Layout.margins: 12
        }
    }

    FolderDialog {
        id: folderDialog
        objectName: "folderDialog"
        title: root.t("開啟演出包…", "Open Show Package…")
        onAccepted: root.stage.load(selectedFolder.toString())
    }

    Shortcut {
        sequences: [StandardKey.Open]
        enabled: root.stage.openEnabled
        onActivated: folderDialog.open()
    }
    // Keys start and switch; none stops a show.
    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: root.stage.mainEnabled && !root.stage.running && !root.stage.hasEndState
        onActivated: root.stage.start()
    }
    Shortcut {
        sequences: ["Ctrl+Shift+S"]
        enabled: root.stage.switchEnabled
        onActivated: root.stage.switchOutputs()
    }

    // Closing the window ends the child: while a show plays, ask first.
    property bool closeConfirmed: false
    onClosing: close => {
        if (root.stage.running && !root.closeConfirmed) {
            close.accepted = false
            closeConfirm.open()
        }
    }
    Dialog {
        id: closeConfirm
        objectName: "closeConfirm"
        width: 440
        parent: Overlay.overlay
        // At the top, clear of the show clock below.
        x: (parent.width - width) / 2
        y: 40
        modal: true
        focus: true
        title: root.t("演出進行中", "A show is playing")
        Label {
            objectName: "closeConfirmText"
            width: 380
            wrapMode: Text.Wrap
            text: root.t("關閉視窗會停止演出。要停止並關閉嗎？", "Closing the window stops the show. Stop it and close?")
        }
        footer: DialogButtonBox {
            Button {
                id: keepPlayingButton
                objectName: "keepPlayingButton"
                text: root.t("繼續播放", "Keep Playing")
                focus: true
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "stopAndCloseButton"
                text: root.t("停止並關閉", "Stop and Close")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        // The safe answer has the focus: Space or Enter keeps the show.
        onOpened: keepPlayingButton.forceActiveFocus()
        onAccepted: {
            root.stage.stop()
            root.closeConfirmed = true
            root.close()
        }
    }
}
