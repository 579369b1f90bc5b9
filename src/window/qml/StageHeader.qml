import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Title of the show (or of the application), its size and rate, the
// language picker and the open button.
RowLayout {
    id: header
    required property QtObject stage
    signal openRequested()

    // Every label through the model's uiText; reading `language` first makes
    // each one follow the language picker at once.
    function t(zh, en) { void stage.language; return stage.ui(zh, en) }

    ColumnLayout {
        spacing: 4
        Label {
            textFormat: Text.PlainText
            objectName: "titleText"
            text: header.stage.setlist.title
            font.pixelSize: 22
            font.bold: true
        }
        Label {
            textFormat: Text.PlainText
            objectName: "subtitleText"
            visible: header.stage.hasTimeline
            text: header.stage.setlist.subtitle
            color: palette.placeholderText
        }
    }
    Item { Layout.fillWidth: true }
    Segmented {
        objectName: "themePicker"
        names: "theme"
        choices: [{ "value": "dark", "text": header.t("深色", "Dark") }, { "value": "light", "text": header.t("淺色", "Light") }]
        current: header.stage.theme
        onChosen: value => header.stage.theme = value
    }
    Segmented {
        objectName: "languagePicker"
        Layout.preferredWidth: 150
        Layout.maximumWidth: 150
        enabled: header.stage.languageEnabled
        names: "language"
        choices: [{ "value": "zh", "text": "中文" }, { "value": "en", "text": "English" }]
        current: header.stage.language
        onChosen: value => header.stage.language = value
    }
    Button {
        objectName: "openButton"
        text: header.t("開啟演出包…", "Open Show Package…")
        enabled: header.stage.openEnabled
        onClicked: header.openRequested()
    }
}
