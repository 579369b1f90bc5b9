import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Shown while no package is loaded.
Item {
    id: empty
    required property QtObject stage
    objectName: "emptyState"
    function t(zh, en) { void stage.language; return stage.ui(zh, en) }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 8
        Label {
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            text: "♫"
            font.pixelSize: 48
            color: palette.placeholderText
        }
        Label {
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            text: empty.t("開啟演出包", "Open a Show Package")
            font.pixelSize: 20
            font.bold: true
        }
        Label {
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            text: empty.t("載入Cuewright匯出的資料夾。", "Load the folder Cuewright exported.")
            color: palette.placeholderText
        }
    }
}
