import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The show clock, to be read from two metres away: the song playing, the
// time into it and left of it, the show's position and what is left of it,
// the next song, and the time of day. Digits are tabular (monospaced) so
// that they do not jitter as they change; everything grows with `scale`.
ColumnLayout {
    id: clock
    required property QtObject stage
    property real scale: 1
    spacing: 2

    readonly property string digits: "monospace"
    readonly property QtObject model: stage.clock

    Label {
        objectName: "songTitleText"
        text: clock.model.songTitle
        textFormat: Text.PlainText
        font.pixelSize: 26 * clock.scale
        font.bold: true
        elide: Text.ElideRight
        Layout.fillWidth: true
    }
    RowLayout {
        spacing: 18
        Layout.fillWidth: true
        Label {
            objectName: "songElapsedText"
            text: clock.model.songElapsed
            font.family: clock.digits
            font.pixelSize: 48 * clock.scale
            font.bold: true
        }
        Label {
            objectName: "songRemainingText"
            text: clock.model.songRemaining
            font.family: clock.digits
            font.pixelSize: 48 * clock.scale
            color: "#e0a030"
        }
        Item { Layout.fillWidth: true }
        // The timecode the lighting desk chases, beside the time of day;
        // absent when the show patches no LTC output.
        Label {
            objectName: "timecodeText"
            visible: clock.model.timecode !== ""
            text: "TC " + clock.model.timecode
            font.family: clock.digits
            font.pixelSize: 22 * clock.scale
            color: "#7fc4ff"
        }
        Label {
            objectName: "timeOfDayText"
            text: clock.model.timeOfDay
            font.family: clock.digits
            font.pixelSize: 22 * clock.scale
            color: palette.placeholderText
        }
    }
    RowLayout {
        spacing: 14
        Layout.fillWidth: true
        Label {
            objectName: "showClockText"
            text: clock.model.showClock
            font.family: clock.digits
            font.pixelSize: 17 * clock.scale
        }
        Label {
            objectName: "showRemainingText"
            text: clock.model.showRemaining
            font.family: clock.digits
            font.pixelSize: 17 * clock.scale
            color: "#e0a030"
        }
        Label {
            objectName: "nextSongText"
            text: clock.model.nextSongText
            textFormat: Text.PlainText
            font.pixelSize: 17 * clock.scale
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
    }
}
