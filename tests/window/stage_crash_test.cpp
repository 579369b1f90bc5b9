// The window survives the sequences that once took it down.
#include "stage_fixture.h"

#include "window/stage_views.h"

#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace lumetra {
namespace {

using namespace lumetra::testing;
using namespace std::chrono_literals;

QQuickItem* findNamed(QQuickItem* root, const QString& name) {
    if (root->objectName() == name) {
        return root;
    }
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findNamed(child, name)) {
            return found;
        }
    }
    return nullptr;
}

class StageCrashTest : public StageTest {};

TEST_F(StageCrashTest, ChangingTheLanguageThenOpeningTheFolderDialogKeepsTheWindow) {
    struct Case {
        const char* name;
        const char* from;
        const char* to;
    };
    for (const Case& sequence : {Case{"zh to en", "zh", "en"}, Case{"en to zh", "en", "zh"}}) {
        SCOPED_TRACE(sequence.name);
        auto stage = std::make_unique<StageWindow>(LUMETRA_EXECUTABLE, scriptedDevices_);
        stage->setLanguage(sequence.from);
        auto views = std::make_unique<StageViews>(*stage);
        stage->appear({"lumetra"});
        spinUntil([] { return false; }, 200ms);
        QQuickItem* root = views->window().contentItem();
        QQuickItem* language = findNamed(root, QString("language_") + sequence.to);
        ASSERT_NE(language, nullptr);
        const QPointF at = language->mapToScene(QPointF(language->width() / 2, language->height() / 2));
        QTest::mouseClick(&views->window(), Qt::LeftButton, {}, at.toPoint());
        spinUntil([] { return false; }, 200ms);
        EXPECT_EQ(stage->language(), sequence.to);
        QQuickItem* open = findNamed(root, "openButton");
        ASSERT_NE(open, nullptr);
        const QPointF openAt = open->mapToScene(QPointF(open->width() / 2, open->height() / 2));
        QTest::mouseClick(&views->window(), Qt::LeftButton, {}, openAt.toPoint());
        spinUntil([] { return false; }, 800ms);
        EXPECT_TRUE(views->window().isVisible());
    }
}

// The open panel speaks the window's language: its buttons are Chinese in
// the Chinese window.
TEST_F(StageCrashTest, TheOpenPanelsButtonsFollowTheWindowsLanguage) {
    for (const char* language : {"zh", "en"}) {
        SCOPED_TRACE(language);
        auto stage = std::make_unique<StageWindow>(LUMETRA_EXECUTABLE, scriptedDevices_);
        stage->setLanguage(language);
        auto views = std::make_unique<StageViews>(*stage);
        stage->appear({"lumetra"});
        QObject* dialog = views->window().findChild<QObject*>("folderDialog");
        ASSERT_NE(dialog, nullptr);
        QMetaObject::invokeMethod(dialog, "open");
        spinUntil([] { return false; }, 800ms);
        QStringList texts;
        std::function<void(QQuickItem*)> collect = [&](QQuickItem* at) {
            if (at->isVisible() && at->inherits("QQuickAbstractButton")) {
                texts.append(at->property("text").toString().remove('&'));
            }
            for (QQuickItem* child : at->childItems()) {
                collect(child);
            }
        };
        collect(views->window().contentItem()->parentItem() ? views->window().contentItem()->parentItem()
                                                            : views->window().contentItem());
        const bool english = texts.contains("Cancel");
        EXPECT_EQ(english, std::string(language) == "en") << texts.join(" | ").toStdString();
        if (std::string(language) == "zh") {
            EXPECT_TRUE(texts.contains("取消")) << texts.join(" | ").toStdString();
        }
        QMetaObject::invokeMethod(dialog, "close");
    }
}

} // namespace
} // namespace lumetra
