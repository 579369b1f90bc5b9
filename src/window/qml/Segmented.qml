import QtQuick
import QtQuick.Controls

// A segmented picker: one checkable button per choice, the current one
// checked. Choices are {value, text}; a segment is named `names`_value.
//
// The segments sit in a Row positioner, never directly in a Quick Layout:
// Qt 6.4's layouts keep a pointer to every child they arrange, and a
// Repeater that rebuilds its delegates there (the choices change with the
// language) leaves the layout reading a freed item at its next polish.
Item {
    id: picker
    property var choices: []
    property var current
    property string names
    signal chosen(var value)

    readonly property real naturalWidth: {
        let width = 0
        for (let i = 0; i < segments.children.length; ++i)
            if (segments.children[i] instanceof Button)
                width += segments.children[i].implicitWidth
        return width
    }
    implicitWidth: naturalWidth
    implicitHeight: segments.implicitHeight

    Row {
        id: segments
        Repeater {
            model: picker.choices
            delegate: Button {
                required property var modelData
                objectName: picker.names + "_" + modelData.value
                width: Math.max(implicitWidth, picker.width / Math.max(1, picker.choices.length))
                text: modelData.text
                checkable: true
                checked: modelData.value === picker.current
                // The model decides; the binding above shows its answer again.
                onClicked: {
                    picker.chosen(modelData.value)
                    checked = Qt.binding(() => modelData.value === picker.current)
                }
            }
        }
    }
}
