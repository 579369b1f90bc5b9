import QtQuick
import QtQuick.Controls

// A picker over {value, text} choices. Device names come from the system
// and are shown as plain text, never as markup, in the list as well.
//
// Neither the wheel nor the arrow keys change the choice: a device or a
// route is chosen only in the opened list (Space opens it, the arrows move
// in it, Enter takes one), so a scroll or a stray key never re-routes a show.
ComboBox {
    id: box
    textRole: "text"
    wheelEnabled: false
    // As tall as the style's own box at the normal text size, and taller
    // as the text grows with the window.
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding,
                             Math.ceil(textMetrics.height * 1.7))
    FontMetrics {
        id: textMetrics
        font: box.font
    }
    Keys.onPressed: event => {
        if (!box.popup.visible && (event.key === Qt.Key_Up || event.key === Qt.Key_Down
                                   || event.key === Qt.Key_PageUp || event.key === Qt.Key_PageDown
                                   || event.key === Qt.Key_Home || event.key === Qt.Key_End))
            event.accepted = true
    }

    delegate: ItemDelegate {
        required property var modelData
        required property int index
        width: ListView.view ? ListView.view.width : implicitWidth
        highlighted: box.highlightedIndex === index
        contentItem: Label {
            textFormat: Text.PlainText
            text: modelData.text
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
    }
}
