import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The show clock, to be read from a metre away: the song playing, the time
// into it and left of it, the show's position and the next song's start.
// Digits are monospaced so that they do not jitter as they change.
ColumnLayout {
    id: clock
    required property QtObject stage
    spacing: 2

    readonly property string digits: "monospace"

    Label {
        objectName: "songTitleText"
        text: clock.stage.songTitle
        textFormat: Text.PlainText
        font.pixelSize: 22
        font.bold: true
        elide: Text.ElideRight
        Layout.fillWidth: true
    }
    RowLayout {
        spacing: 18
        Layout.fillWidth: true
        Label {
            objectName: "songElapsedText"
            text: clock.stage.songElapsed
            font.family: clock.digits
            font.pixelSize: 44
            font.bold: true
        }
        Label {
            objectName: "songRemainingText"
            text: clock.stage.songRemaining
            font.family: clock.digits
            font.pixelSize: 44
            color: "#c77700"
        }
    }
    RowLayout {
        spacing: 14
        Layout.fillWidth: true
        Label {
            objectName: "showClockText"
            text: clock.stage.showClock
            font.family: clock.digits
            font.pixelSize: 15
        }
        Label {
            objectName: "nextSongText"
            text: clock.stage.nextSongText
            textFormat: Text.PlainText
            font.pixelSize: 15
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
    }
}
