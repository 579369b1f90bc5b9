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

    function t(zh, en) { void stage.language; return stage.ui(zh, en) }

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
        title: root.t("開啟演出包…", "Open Show Package…")
        onAccepted: root.stage.load(selectedFolder.toString())
    }

    Shortcut {
        sequences: [StandardKey.Open]
        enabled: root.stage.openEnabled
        onActivated: folderDialog.open()
    }
}
