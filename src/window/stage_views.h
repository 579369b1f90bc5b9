#pragma once

#include "window/stage_window.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTranslator>

#include <memory>

namespace lumetra {

// The window's views over a StageWindow: loads the window and binds it to
// `stage`. Throws a ShowError when the views cannot be loaded (a missing Qt
// Quick module, for example).
class StageViews {
public:
    // The window takes the size and place it had when the last views
    // closed, and stores them again when these close.
    explicit StageViews(StageWindow& stage);
    ~StageViews();
    StageViews(const StageViews&) = delete;
    StageViews& operator=(const StageViews&) = delete;

    [[nodiscard]] QQuickWindow& window() const { return *window_; }

private:
    // Qt's own texts (the open panel's buttons) in the window's language.
    void translateQt(const QString& language);

    std::unique_ptr<QTranslator> qtTexts_;
    QString qtLanguage_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    QQuickWindow* window_ = nullptr;
};

} // namespace lumetra
