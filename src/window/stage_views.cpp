#include "window/stage_views.h"

#include "preferences/preferences.h"
#include "base/show_error.h"
#include "base/ui_text.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QQmlContext>
#include <QQuickStyle>

namespace lumetra {

StageViews::StageViews(StageWindow& stage) : engine_(std::make_unique<QQmlApplicationEngine>()) {
    translateQt(stage.language());
    QObject::connect(&stage, &StageWindow::changed, engine_.get(), [this, &stage] { translateQt(stage.language()); });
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
    engine_->setInitialProperties({{"stage", QVariant::fromValue(static_cast<QObject*>(&stage))}});
    engine_->load(QUrl("qrc:/lumetra/qml/Main.qml"));
    QObject::disconnect(collecting);
    window_ = engine_->rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine_->rootObjects().first());
    if (window_ == nullptr) {
        throw ShowError(uiText("無法載入操作視窗：", "Could not load the operator window: ") +
                        problems.trimmed().toStdString());
    }
    if (const auto stored = Preferences::text(StageWindow::geometryPreferenceKey)) {
        const QStringList parts = QString::fromStdString(*stored).split(',');
        if (parts.size() == 4) {
            const QRect geometry(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
            if (geometry.width() >= window_->minimumWidth() && geometry.height() >= window_->minimumHeight()) {
                window_->setGeometry(geometry);
            }
        }
    }
}

void StageViews::translateQt(const QString& language) {
    if (language == qtLanguage_) {
        return;
    }
    qtLanguage_ = language;
    if (qtTexts_) {
        QCoreApplication::removeTranslator(qtTexts_.get());
        qtTexts_.reset();
    }
    if (language == "zh") {
        auto texts = std::make_unique<QTranslator>();
        if (texts->load("qt_zh_TW", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(texts.get());
            qtTexts_ = std::move(texts);
        }
    }
    engine_->retranslate();
}

StageViews::~StageViews() {
    if (window_ != nullptr) {
        const QRect geometry = window_->geometry();
        Preferences::setText(StageWindow::geometryPreferenceKey,
                             QString("%1,%2,%3,%4")
                                 .arg(geometry.x())
                                 .arg(geometry.y())
                                 .arg(geometry.width())
                                 .arg(geometry.height())
                                 .toStdString());
    }
}

} // namespace lumetra
