import QtQuick
import QtQuick.Controls

// A picker over {value, text} choices. Device names come from the system
// and are shown as plain text, never as markup, in the list as well.
ComboBox {
    id: box
    textRole: "text"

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
