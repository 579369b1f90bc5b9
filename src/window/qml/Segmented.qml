import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A segmented picker: one checkable button per choice, the current one
// checked. Choices are {value, text}; a segment is named `names`_value.
RowLayout {
    id: picker
    property var choices: []
    property var current
    property string names
    signal chosen(var value)
    spacing: 0

    Repeater {
        model: picker.choices
        delegate: Button {
            required property var modelData
            objectName: picker.names + "_" + modelData.value
            Layout.fillWidth: true
            text: modelData.text
            checkable: true
            focusPolicy: Qt.NoFocus
            checked: modelData.value === picker.current
            // The model decides; the binding above shows its answer again.
            onClicked: {
                picker.chosen(modelData.value)
                checked = Qt.binding(() => modelData.value === picker.current)
            }
        }
    }
}
