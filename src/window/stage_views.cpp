/*
 * Loads the operator window's QML with the StageWindow as its `stage` property, and turns a failed
 * load into a ShowError that carries the QML warnings.
 */
#include "window/stage_views.h"

#include "base/show_error.h"
#include "base/ui_text.h"

#include <QQmlContext>
#include <QQuickStyle>

namespace lumetra {

StageViews::StageViews(StageWindow& stage) : engine_(std::make_unique<QQmlApplicationEngine>()) {
    // The warnings of the load, for the refusal below; collected only while
    // this constructor runs, as `problems` ends with it.
    QString problems;
    const QMetaObject::Connection collecting =
        QObject::connect(engine_.get(), &QQmlApplicationEngine::warnings, engine_.get(),
                         [&problems](const QList<QQmlError>& warnings) {
                             for (const QQmlError& warning : warnings) {
                                 problems += warning.toString() + "\n";
                             }
                         });
    // Must come before load(), since initial properties are applied while the root object is being
    // created.
    engine_->setInitialProperties({{"stage", QVariant::fromValue(static_cast<QObject*>(&stage))}});
    engine_->load(QUrl("qrc:/lumetra/qml/Main.qml"));
    QObject::disconnect(collecting);
    // Null when nothing was loaded and also when the root object is not a QQuickWindow. The engine
    // owns the window, so the pointer is good only as long as engine_ lives.
    window_ = engine_->rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine_->rootObjects().first());
    if (window_ == nullptr) {
        throw ShowError(uiText("無法載入操作視窗：", "Could not load the operator window: ") +
                        problems.trimmed().toStdString());
    }
}

} // namespace lumetra
