#include "window/stage_window.h"

#include "base/show_error.h"
#include "preferences/preferences.h"
#include "base/show_language.h"
#include "base/ui_text.h"
#include "pair/pair_setup.h"
#include "window/stage_start.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace lumetra {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// The show package a chosen folder means: the folder itself when it holds a
// manifest, else the show around it (the open panel hands over a song folder
// when the operator confirms from inside the show). Throws, naming the path,
// when neither is a show.
std::filesystem::path showFolderOf(const std::filesystem::path& chosen) {
    std::error_code error;
    if (std::filesystem::exists(chosen / "show.json", error)) {
        return chosen;
    }
    const std::filesystem::path around = chosen.parent_path();
    if (!around.empty() && around != chosen && std::filesystem::exists(around / "show.json", error)) {
        return around;
    }
    if (!std::filesystem::is_directory(chosen, error)) {
        throw ShowError(uiText("找不到資料夾「" + chosen.string() + "」。", "There is no folder \"" + chosen.string() + "\"."));
    }
    throw ShowError(uiText("「" + chosen.string() + "」不是演出包：裡面沒有show.json（上一層也沒有）。",
                           "\"" + chosen.string() + "\" is not a show package: it holds no show.json, nor does "
                           "the folder around it."));
}

} // namespace

StageWindow::StageWindow(std::filesystem::path player, AudioPlatform& audioPlatform, QObject* parent)
    // Resolved once: an upgrade that replaces the binary while the window
    // is open must not break the next start.
    : QObject(parent), player_(player.empty() ? StageProcess::ownExecutable() : std::move(player)),
      audioPlatform_(&audioPlatform) {
    const std::optional<std::string> language = Preferences::text(ShowLanguage::preferenceKey);
    language_ = language == "en" ? "en" : "zh";
    // The messages built below the window follow the window's language; a
    // language given to this launch replaces both (useLanguageForThisLaunch).
    ShowLanguage::use(language_ == "en");
    if (const std::optional<std::string> stored = Preferences::text(levelPreferenceKey)) {
        try {
            level_ = std::clamp(std::stoi(*stored), minimumLevel, maximumLevel);
        } catch (const std::exception&) {
            level_ = testLevel;  // an unreadable setting falls back to the quiet level
        }
    }
    if (const std::optional<std::string> stored = Preferences::text(timecodeLevelPreferenceKey)) {
        try {
            timecodeLevel_ = std::clamp(std::stoi(*stored), minimumTimecodeLevel, maximumTimecodeLevel);
        } catch (const std::exception&) {
            timecodeLevel_ = defaultTimecodeLevel;
        }
    }
    failover_ = Preferences::text("failover") == "1";
    theme_ = Preferences::text("theme") == "light" ? "light" : "dark";
    if (const auto routing = Preferences::text(routingPreferenceKey)) {
        mode_ = routeModeFromID(*routing).value_or(RouteMode::monitor);
    }
    // The outputs chosen last, by name: found again once the devices are
    // listed, shown missing until then and whenever the name is absent.
    if (const auto a = Preferences::text(outputAPreferenceKey); a && !a->empty()) {
        aName_ = *a;
        a_ = missingA;
    }
    if (const auto b = Preferences::text(outputBPreferenceKey); b && !b->empty() && !pair_.paired()) {
        bName_ = *b;
        b_ = missingB;
    }
    connect(&pair_.keyStore(), &PairKeyStore::written, this, [this] {
        // Told once, and never over a failure already shown (the show's own
        // failure line matters more; a later failed write tells it then).
        if (!pair_.keyStore().lastFailure().isEmpty() && !pairKeyFailureTold_ && !error_) {
            pairKeyFailureTold_ = true;
            setError(uiText("金鑰無法存入鑰匙圈，只保留到關閉視窗為止。",
                            "The key could not be stored in the keychain; it is kept only until the window closes."));
        }
    });
    // A start refused for its pair settings may be right once they change.
    connect(&pair_, &StagePair::edited, this, [this] {
        if (pairRefusal_) {
            pairRefusal_ = false;
            error_.reset();
            emit changed();
        }
    });
    // Two machines play one output each: device B goes with a paired role.
    connect(&pair_, &StagePair::roleChosen, this, [this] {
        if (pair_.paired()) {
            b_ = 0;
            bName_.clear();
            Preferences::setText(outputBPreferenceKey, "");
        }
        emit choicesChanged();
        emit changed();
    });
    connect(&listing_, &QFutureWatcher<DeviceListing>::finished, this, [this] { listed(listing_.result()); });
    devicePoll_.setInterval(500);
    connect(&devicePoll_, &QTimer::timeout, this, &StageWindow::refreshDevices);
    clockTimer_.setInterval(100);
    clockTimer_.setTimerType(Qt::PreciseTimer);
    connect(&clockTimer_, &QTimer::timeout, this, &StageWindow::tick);
    clockTimer_.start();
    // The models follow the state; each tells its own views when it changed.
    connect(this, &StageWindow::changed, this, &StageWindow::refreshModels);
    clock_.tickTimeOfDay();
    refreshModels();
    clipboardClear_.setSingleShot(true);
    clipboardClear_.setInterval(clipboardPairKeyLifetime);
    connect(&clipboardClear_, &QTimer::timeout, this, &StageWindow::forgetCopiedPairKey);
}

StageWindow::~StageWindow() {
    clockTimer_.stop();
    devicePoll_.stop();
    endRun();
    // A load still in flight finishes on its own thread; its result is
    // dropped. A listing is short: it is waited for.
    listing_.disconnect(this);
    listing_.waitForFinished();
}

QString StageWindow::ui(const QString& zh, const QString& en) const {
    return qt(uiText(zh.toStdString(), en.toStdString()));
}

// What the operator does.

void StageWindow::appear(const QStringList& arguments) {
    if (startChecked_) {
        return;
    }
    startChecked_ = true;
    try {
        devices_ = OutputDevice::outputs(*audioPlatform_);
    } catch (const std::exception& failure) {
        listingFailure_ = failure.what();
        devices_.clear();
    }
    pair_.setLocalAddresses(PairSetup::localAddresses());
    refindChosenDevices();
    // Devices come and go, and the server itself may start later: the
    // list follows it.
    devicePoll_.start();
    emit choicesChanged();
    // A show that plays on from a window that went away is taken up first.
    if (!attachToRunning()) {
        const qsizetype at = arguments.indexOf("--open-show");
        if (at >= 0 && at + 1 < arguments.size()) {
            load(arguments[at + 1]);
        } else if (const auto last = Preferences::text(lastShowPreferenceKey);
                   last && !last->empty() && std::filesystem::is_directory(*last)) {
            load(qt(*last));  // the show of the last session
        }
    }
    emit changed();
}

bool StageWindow::attachToRunning() {
    if (run_) {
        return false;
    }
    for (const LiveAttachment::Offer& offer : LiveAttachment::offers()) {
        try {
            auto attachment = std::make_unique<LiveAttachment>(offer.socket);
            attachment_ = attachment.get();
            attachmentShown_ = false;
            report_.reset();
            endState_.reset();
            outputs_.beginRun();
            run_ = std::move(attachment);
            pair_.setRunning(true);
            emit changed();
            return true;
        } catch (const std::exception& failure) {
            alarms_.raise(failure.what(), {});
            setError(failure.what());
        }
    }
    return false;
}

void StageWindow::showAttachedSettings() {
    if (attachment_ == nullptr || attachmentShown_ || !attachment_->show()) {
        return;
    }
    attachmentShown_ = true;
    const LiveAttachment::Show& show = *attachment_->show();
    // The running player's own settings, shown as they are and not stored:
    // they are that show's, not this window's preferences.
    mode_ = show.mode == "patch" ? RouteMode::patch : RouteMode::monitor;
    const auto idOf = [this](const std::string& name) -> uint32_t {
        for (const OutputDevice& device : devices_) {
            if (device.name == name || "id:" + std::to_string(device.id) == name) {
                return device.id;
            }
        }
        return 0;
    };
    a_ = idOf(show.outputA);
    aName_ = show.outputA;
    if (a_ == 0) {
        a_ = missingA;  // shown as missing under its own name
    }
    b_ = show.outputB ? idOf(*show.outputB) : 0;
    bName_ = show.outputB.value_or("");
    if (show.outputB && b_ == 0) {
        b_ = missingB;
    }
    pair_.showAttached(
        show.role == "primary" ? PairRole::primary : show.role == "standby" ? PairRole::standby : PairRole::solo,
        show.pairAddress);
    failover_ = show.failover;
    level_ = std::clamp(int(std::lround(show.gainDB)), minimumLevel, maximumLevel);
    if (!timeline_ || timeline_->root != show.package) {
        load(qt(show.package.string()));
    }
    emit choicesChanged();
}

void StageWindow::load(const QString& folder) {
    if (busy_) {
        return;
    }
    busy_ = true;
    error_.reset();
    emit changed();
    // The open panel hands over a file URL; --open-show a plain path.
    const QUrl url(folder);
    const std::filesystem::path path = (url.isLocalFile() ? url.toLocalFile() : folder).toStdString();
    auto job = std::make_shared<LoadJob>();
    try {
        std::thread([job, chosen = path, loader = loader_] {
            LoadOutcome outcome = std::string();
            try {
                outcome = loader(showFolderOf(chosen));
            } catch (const std::exception& failure) {
                outcome = std::string(failure.what());
            }
            const std::lock_guard lock(job->mutex);
            job->outcome = std::move(outcome);
        }).detach();
    } catch (const std::system_error& failure) {
        busy_ = false;
        setError(failure.what());
        return;
    }
    load_ = std::move(job);
    loadClock_.start();
    loadSlowShown_ = false;
}

void StageWindow::cancelLoad() {
    if (!busy_) {
        return;
    }
    // The worker is not interrupted. It still holds its share of the job and writes the outcome
    // there, where nobody reads it. A later load() gets a job of its own, so a late result cannot
    // be mistaken for the new one.
    load_.reset();
    busy_ = false;
    emit changed();
}

bool StageWindow::loadSlow() const {
    return busy_ && load_ && loadClock_.isValid() && loadClock_.elapsed() >= slowLoadSeconds * 1000;
}

void StageWindow::refreshDevices() {
    // When a listing takes longer than the 500 ms poll interval, the polls in between are skipped.
    // At most one listing runs at a time, so an older list cannot arrive after a newer one.
    if (listing_.isRunning()) {
        return;
    }
    // An exception is turned into the text form of DeviceListing, which is how listed() tells a
    // failure from a list, even an empty one.
    listing_.setFuture(QtConcurrent::run([platform = audioPlatform_]() -> DeviceListing {
        try {
            return OutputDevice::outputs(*platform);
        } catch (const std::exception& failure) {
            return std::string(failure.what());
        }
    }));
}

void StageWindow::listed(DeviceListing listing) {
    if (auto* failure = std::get_if<std::string>(&listing)) {
        // The server has gone: the chosen outputs stay chosen, shown missing.
        if (listingFailure_ != *failure || !devices_.empty()) {
            listingFailure_ = *failure;
            devices_.clear();
            emit choicesChanged();
            emit changed();
        }
        return;
    }
    std::vector<OutputDevice>& devices = std::get<std::vector<OutputDevice>>(listing);
    if (devices == devices_ && !listingFailure_) {
        return;
    }
    listingFailure_.reset();
    devices_ = std::move(devices);
    // Also during a run: a device that returned plays again, and the
    // picker must not call it missing.
    refindChosenDevices();
    emit choicesChanged();
    emit changed();
}

void StageWindow::refindChosenDevices() {
    // A chosen device that came back (a server restart gives it a new id)
    // is found again by its exact name; another device never takes its place.
    const auto refind = [this](uint32_t& id, const std::string& name) {
        if (id == 0 || deviceWithID(id) != nullptr) {
            return;
        }
        for (const OutputDevice& device : devices_) {
            if (device.name == name) {
                id = device.id;
                return;
            }
        }
    };
    refind(a_, aName_);
    refind(b_, bName_);
}

void StageWindow::loaded(LoadOutcome outcome) {
    if (auto* timeline = std::get_if<PlaybackTimeline>(&outcome)) {
        timeline_ = std::move(*timeline);
        setlist_.show(&*timeline_);
        setlist_.selectFirst(*timeline_);
        report_.reset();
        if (!attachment_) {
            Preferences::setText(lastShowPreferenceKey, timeline_->root.string());
        }
        emit choicesChanged();
    } else {
        error_ = std::get<std::string>(outcome);
    }
    busy_ = false;
    emit changed();
}

void StageWindow::start() {
    if (!timeline_) {
        return;
    }
    startAt(setlist_.selectedStartFrame());
}

void StageWindow::resume() {
    if (endState_ && endState_->resumeFrame) {
        startAt(*endState_->resumeFrame);
    }
}

void StageWindow::dismissEndState() {
    if (endState_) {
        endState_.reset();
        emit changed();
    }
}

void StageWindow::startAt(int64_t from) {
    if (!timeline_ || run_) {
        return;
    }
    const OutputDevice* a = deviceWithID(a_);
    if (a == nullptr || !outputsPresent()) {
        return;
    }
    std::vector<const OutputDevice*> outputs{a};
    if (const OutputDevice* b = deviceWithID(b_); b_ != 0 && !pair_.paired() && b != nullptr) {
        outputs.push_back(b);
    }
    report_.reset();
    error_.reset();
    errorEndsAtReport_ = false;
    openingAudio_ = false;
    outputs_.beginRun();

    std::optional<PairSetup> pair;
    if (pair_.paired()) {
        try {
            const double startUTC = std::floor(double(pair_.startTime().toMSecsSinceEpoch()) / 1000.0);
            const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
            pair = pairSetupForStart(pair_.pairRole(), startUTC, now, pair_.pairKey().toStdString(),
                                     pair_.pairAddress().toStdString());
        } catch (const std::exception& refusal) {
            setError(refusal.what());
            pairRefusal_ = true;
            return;
        }
    }
    const std::vector<std::string> names = childDeviceNames(outputs, devices_);
    try {
        // The system default output, or a device another program plays on,
        // only when the operator picked it in the list (never by scrolling).
        const bool allowDefault = std::any_of(outputs.begin(), outputs.end(), [](const OutputDevice* device) {
            return device->isDefault || device->inUse;
        });
        // The player's default level is passed as no option at all.
        const std::optional<int> timecodeLevel =
            timecodeLevel_ == defaultTimecodeLevel ? std::nullopt : std::optional<int>(timecodeLevel_);
        run_ = std::make_unique<StageProcess>(*timeline_, names, mode_, from, pair, player_, double(level_),
                                              failover_, *runClock_, allowDefault, timecodeLevel);
        endState_.reset();
    } catch (const std::exception& failure) {
        error_ = failure.what();
    }
    pair_.setRunning(run_ != nullptr);
    emit changed();
}

void StageWindow::stop() {
    if (run_) {
        noteEnd(RunEnd::stopped);
    }
    endRun();
    emit changed();
}

void StageWindow::switchOutputs() {
    if (run_) {
        try {
            // Success means only that the line was written to the child. What comes of the switch
            // is learned later from its events.
            run_->send("switch\n");
        } catch (const std::exception& failure) {
            // A failed command need not end the show, so take() removes this message at the next
            // report that carries no error.
            errorEndsAtReport_ = true;
            setError(failure.what());
            return;
        }
    }
    // Also reached without a run, where the call does nothing but clear the message.
    setError(std::nullopt);
}

void StageWindow::copyPairKey() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(pair_.pairKey());
    // The pair key is a secret: it leaves the clipboard again unless
    // something else has been copied over it by then.
    copiedPairKey_ = pair_.pairKey();
    clipboardClear_.start();
}

void StageWindow::forgetCopiedPairKey() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Compared with the copy remembered at copy time, not with pairKey_, which may have changed
    // since. Text that was copied from elsewhere in the meantime is left alone.
    if (!copiedPairKey_.isEmpty() && clipboard->text() == copiedPairKey_) {
        clipboard->clear();
    }
    copiedPairKey_.fill(QChar(u'0'));
    copiedPairKey_.clear();
}

void StageWindow::tick() {
    clock_.tickTimeOfDay();
    if (watchStopping()) {
        emit changed();
    }
    if (load_) {
        std::optional<LoadOutcome> outcome;
        {
            const std::lock_guard lock(load_->mutex);
            outcome = std::move(load_->outcome);
        }
        if (outcome) {
            load_.reset();
            loaded(std::move(*outcome));
        } else if (loadSlow() && !std::exchange(loadSlowShown_, true)) {
            emit changed();
        }
    }
    if (!run_) {
        pair_.followDefaultStartTime();
        return;
    }
    bool moved = take(run_->readEvents());
    if (attachment_ != nullptr && !attachmentShown_ && attachment_->show()) {
        showAttachedSettings();
        moved = true;
    }
    if (!run_->endedAtLastRead() && !run_->running()) {
        // It ended after the read above: its last lines (the failure among
        // them) are read now, before the run is let go.
        moved = take(run_->readEvents()) || moved;
    }
    moved = pair_.setStatus(run_->lastStatus()) || moved;
    if (!run_->endedAtLastRead() && !(report_ && report_->finished)) {
        // A paired start counts down each second without any event.
        if (moved || (starting() && pair_.paired())) {
            emit changed();
        }
        return;
    }
    if (attachment_ != nullptr && !attachment_->show()) {
        // Refused (another window controls it): its message is shown, and
        // there was no show of this window's to end.
    } else if ((report_ && report_->finished) || (attachment_ != nullptr && attachment_->endReason() == "end")) {
        noteEnd(RunEnd::finished);
    } else if (attachment_ != nullptr && attachment_->endReason() == "stop") {
        noteEnd(RunEnd::stopped);
    } else if (run_->endedCleanly()) {
        noteEnd(RunEnd::ended);  // a test length played out: it ended as told
    } else {
        raisePlayerGone();
        noteEnd(RunEnd::failed);
    }
    endRun();
    emit changed();
}

void StageWindow::raisePlayerGone() {
    const std::string how = run_->howItEnded();
    const std::string where = report_ ? moment().described() : uiText("開始播放前", "before the show began");
    const std::string line = run_->lastFailureLine();
    std::string text = uiText("播放器意外結束（" + how + "），位置：" + where + "。",
                              "The player ended unexpectedly (" + how + ") at " + where + ". ");
    text += line.empty() ? uiText("它沒有留下失敗訊息。", "It wrote no failure line. ")
                         : uiText("最後的失敗訊息：" + line + " ", "Its last failure line: " + line + " ");
    text += uiText("這台機器的演出已停止。", "The show has stopped on this machine.");
    alarms_.raise(text, report_ ? moment().described() : std::string());
    if (!error_) {
        error_ = text;
    }
}

void StageWindow::noteEnd(RunEnd end) {
    EndState state;
    state.end = end;
    if (report_ && timeline_) {
        state.moment = moment().described();
        if (end != RunEnd::finished && report_->position < report_->totalFrames) {
            state.resumeFrame = report_->position;
            if (const ShowManifest::Entry* song = moment().song()) {
                state.resumeSong = uiText("「" + song->title + "」" +
                                              StageMoment::minutesAndSeconds(report_->position - song->startFrame,
                                                                             timeline_->rate()).toStdString(),
                                          song->title + ", " +
                                              StageMoment::minutesAndSeconds(report_->position - song->startFrame,
                                                                             timeline_->rate()).toStdString());
            } else {
                state.resumeSong = StageMoment::minutesAndSeconds(report_->position, timeline_->rate()).toStdString();
            }
        }
    }
    endState_ = std::move(state);
}

QString StageWindow::endText() const {
    if (!endState_) {
        return {};
    }
    const std::string& at = endState_->moment;
    switch (endState_->end) {
    case RunEnd::stopped:
        return qt(at.empty() ? uiText("已在開始播放前停止", "Stopped before the show began")
                             : uiText("已停止：" + at, "Stopped at " + at));
    case RunEnd::finished:
        return qt(uiText("演出已播完", "The show has played to its end"));
    case RunEnd::ended:
        return qt(at.empty() ? uiText("播放器已結束", "The player has ended")
                             : uiText("播放器已結束於" + at, "The player ended at " + at));
    case RunEnd::failed:
        return qt(at.empty() ? uiText("播放器在開始播放前結束", "The player ended before the show began")
                             : uiText("播放器中斷於" + at, "The player ended at " + at));
    }
    return {};
}

QString StageWindow::resumeText() const {
    if (!endState_ || !endState_->resumeFrame) {
        return {};
    }
    return qt(uiText("從" + endState_->resumeSong + "繼續", "Resume from " + endState_->resumeSong));
}

QString StageWindow::startReason() const {
    if (run_ || busy_) {
        return {};
    }
    if (!timeline_) {
        return qt(uiText("請先開啟演出包。", "Open a show package first."));
    }
    if (a_ == 0) {
        return qt(uiText("請先選取A裝置。", "Choose device A first."));
    }
    if (deviceWithID(a_) == nullptr) {
        return qt(uiText("A裝置「" + aName_ + "」已消失。", "Device A \"" + aName_ + "\" is missing."));
    }
    if (!pair_.paired() && b_ != 0 && deviceWithID(b_) == nullptr) {
        return qt(uiText("B裝置「" + bName_ + "」已消失。", "Device B \"" + bName_ + "\" is missing."));
    }
    return {};
}

bool StageWindow::statusAlarming() const {
    return error_.has_value() || outputs_.audibleLost();
}

void StageWindow::refreshModels() {
    const StageMoment now = moment();
    setlist_.show(timeline_ ? &*timeline_ : nullptr);
    setlist_.play(now, run_ != nullptr);
    clock_.show(run_ || endState_ ? now : StageMoment{});
    outputs_.show(now, run_ != nullptr, meteredPatch());
}

bool StageWindow::take(std::vector<StageEvent> events) {
    bool moved = false;
    for (StageEvent& event : events) {
        if (event.openingAudio == true) {
            openingAudio_ = true;
            moved = true;
        }
        if (event.report) {
            if (errorEndsAtReport_ && !event.report->error) {
                error_.reset();
                errorEndsAtReport_ = false;
            }
            report_ = std::move(event.report);
            outputs_.take(*report_, meteredPatch());
            moved = true;
        }
        if (event.error) {
            alarms_.raise(*event.error, report_ ? moment().described() : std::string());
            error_ = std::move(event.error);
            // While the child goes on, the error is a refusal it survived.
            errorEndsAtReport_ = !run_->endedAtLastRead();
            moved = true;
        }
    }
    return moved;
}

bool StageWindow::outputsPresent() const {
    const bool bMissing = !pair_.paired() && b_ != 0 && deviceWithID(b_) == nullptr;
    return deviceWithID(a_) != nullptr && !bMissing;
}

bool StageWindow::outputsRunning() const {
    if (!report_) {
        return false;
    }
    // One started output is enough. A firstHostTime of 0 counts as not started yet.
    return std::any_of(report_->endpoints.begin(), report_->endpoints.end(),
                       [](const EndpointReport& endpoint) { return endpoint.firstHostTime != 0; });
}

void StageWindow::endRun() {
    attachment_ = nullptr;
    if (run_) {
        run_->stop();
        if (run_->running()) {
            stopping_.push_back(std::move(run_));
        }
        run_.reset();
    }
    pair_.setRunning(false);
}

// Returns true only if a child had to be killed, the one outcome here that changes what the window
// shows; a normal end is dropped silently.
bool StageWindow::watchStopping() {
    bool reported = false;
    for (auto process = stopping_.begin(); process != stopping_.end();) {
        (void)(*process)->readEvents();  // keeps its pipes drained while it ends
        if ((*process)->running()) {
            ++process;
            continue;
        }
        if ((*process)->killed()) {
            error_ = StageProcess::killNotice();
            reported = true;
        }
        // erase() returns the element after the removed one, so the loop advances here without an
        // increment of its own.
        process = stopping_.erase(process);
    }
    return reported;
}

void StageWindow::setError(std::optional<std::string> message) {
    error_ = std::move(message);
    emit changed();
}

// What the window remembers between runs.

void StageWindow::setLanguage(const QString& language) {
    const QString value = language == "en" ? "en" : "zh";
    // The operator's own choice replaces a language given to this launch.
    ShowLanguage::use(value == "en");
    if (value == language_) {
        return;
    }
    language_ = value;
    Preferences::setText(ShowLanguage::preferenceKey, value.toStdString());
    pair_.retranslate();
    emit choicesChanged();
    emit changed();
}

void StageWindow::useLanguageForThisLaunch(const QString& language) {
    const QString value = language == "en" ? "en" : "zh";
    ShowLanguage::use(value == "en");
    if (value != language_) {
        language_ = value;
        pair_.retranslate();
        emit choicesChanged();
        emit changed();
    }
}

void StageWindow::setLevel(int db) {
    const int value = std::clamp(db, minimumLevel, maximumLevel);
    // Fixed during a run, because the child received its level at launch and a new value here
    // would no longer match what is heard.
    if (run_ || value == level_) {
        return;
    }
    level_ = value;
    Preferences::setText(levelPreferenceKey, std::to_string(value));
    emit changed();
}

void StageWindow::setTimecodeLevel(int db) {
    const int value = std::clamp(db, minimumTimecodeLevel, maximumTimecodeLevel);
    if (run_ || value == timecodeLevel_) {
        return;
    }
    timecodeLevel_ = value;
    Preferences::setText(timecodeLevelPreferenceKey, std::to_string(value));
    emit changed();
}

void StageWindow::setMode(int mode) {
    if (run_) {
        return;  // routing is fixed while a show plays
    }
    if (mode >= 0 && size_t(mode) < allRouteModes.size() && RouteMode(mode) != mode_) {
        mode_ = allRouteModes[size_t(mode)];
        Preferences::setText(routingPreferenceKey, routeModeID(mode_));
        emit changed();
    }
}

void StageWindow::setA(uint id) {
    if (run_) {
        return;  // the devices are fixed while a show plays
    }
    if (id != a_) {
        a_ = id;
        aName_ = deviceWithID(id) != nullptr ? deviceWithID(id)->name : std::string();
        Preferences::setText(outputAPreferenceKey, aName_);
        // One device cannot be both outputs; the B list no longer offers it.
        if (b_ == id) {
            b_ = 0;
            bName_.clear();
            Preferences::setText(outputBPreferenceKey, "");
        }
        emit choicesChanged();
        emit changed();
    }
}

void StageWindow::setB(uint id) {
    if (run_) {
        return;
    }
    if (id != b_) {
        b_ = id;
        bName_ = deviceWithID(id) != nullptr ? deviceWithID(id)->name : std::string();
        Preferences::setText(outputBPreferenceKey, bName_);
        emit changed();
    }
}

void StageWindow::setTheme(const QString& theme) {
    const QString value = theme == "light" ? "light" : "dark";
    if (value != theme_) {
        theme_ = value;
        Preferences::setText("theme", value.toStdString());
        emit changed();
    }
}

void StageWindow::setFailover(bool failover) {
    if (run_) {
        return;  // the running player keeps the choice it was started with
    }
    if (failover != failover_) {
        failover_ = failover;
        Preferences::setText("failover", failover ? "1" : "0");
        emit changed();
    }
}

// What the views show.

QVariantList StageWindow::modeChoices() const {
    QVariantList choices;
    for (RouteMode mode : allRouteModes) {
        choices.append(QVariantMap{{"value", int(mode)}, {"text", qt(routeModeName(mode))}});
    }
    return choices;
}

QVariantList StageWindow::deviceAChoices() const {
    QVariantList choices{QVariantMap{{"value", 0u}, {"text", qt(uiText("選取裝置", "Choose a device"))}}};
    for (const OutputDevice& device : devices_) {
        choices.append(QVariantMap{{"value", uint(device.id)}, {"text", qt(choiceLabel(device))}});
    }
    if (a_ != 0 && deviceWithID(a_) == nullptr) {
        choices.append(missingChoice(a_, aName_));
    }
    return choices;
}

std::string StageWindow::choiceLabel(const OutputDevice& device) {
    std::string label = device.label();
    if (device.isDefault) {
        label += uiText(" · 系統預設", " · system default");
    }
    if (device.inUse) {
        label += uiText(" · 使用中", " · in use");
    }
    return label;
}

QVariantMap StageWindow::missingChoice(uint32_t id, const std::string& name) const {
    return QVariantMap{{"value", uint(id)}, {"text", qt(uiText(name + "（已消失）", name + " — missing"))}};
}

QString StageWindow::deviceNote() const {
    std::string note;
    if (listingFailure_) {
        note = uiText("讀不到裝置清單：", "The device list cannot be read: ") + *listingFailure_ + " ";
    }
    if (a_ != 0 && deviceWithID(a_) == nullptr) {
        note += uiText("A裝置「" + aName_ + "」已消失。", "Device A \"" + aName_ + "\" is missing. ");
    }
    if (b_ != 0 && deviceWithID(b_) == nullptr) {
        note += uiText("B裝置「" + bName_ + "」已消失。", "Device B \"" + bName_ + "\" is missing. ");
    }
    // The English sentences end in a space so that they can follow one another; the space after
    // the last one is removed here.
    while (!note.empty() && note.back() == ' ') {
        note.pop_back();
    }
    return qt(note);
}

QVariantList StageWindow::deviceBChoices() const {
    const std::string none = !pair_.paired() ? uiText("不用B裝置", "No device B")
                                                      : uiText("雙機時不用B裝置", "No device B with two machines");
    QVariantList choices{QVariantMap{{"value", 0u}, {"text", qt(none)}}};
    for (const OutputDevice& device : devices_) {
        if (device.id != a_) {
            choices.append(QVariantMap{{"value", uint(device.id)}, {"text", qt(choiceLabel(device))}});
        }
    }
    if (b_ != 0 && deviceWithID(b_) == nullptr) {
        choices.append(missingChoice(b_, bName_));
    }
    return choices;
}

// Row 0 is the "Choose a device" entry, so device i sits at row i + 1. With three devices listed,
// a missing A is at row 4, where deviceAChoices() appends it.
int StageWindow::aIndex() const {
    for (size_t i = 0; i < devices_.size(); ++i) {
        if (devices_[i].id == a_) {
            return int(i) + 1;
        }
    }
    return a_ != 0 ? int(devices_.size()) + 1 : 0;  // the missing entry, last
}

// Counts the rows as deviceBChoices() builds them. With devices 10, 20 and 30, A on 20 and B on
// 30, the rows are none, 10 and 30, so the result is 2. A B that has gone would be at row 3.
int StageWindow::bIndex() const {
    int index = 1;
    for (const OutputDevice& device : devices_) {
        if (device.id == a_) {
            continue;
        }
        if (device.id == b_) {
            return index;
        }
        ++index;
    }
    return b_ != 0 ? index : 0;  // the missing entry, last
}

QString StageWindow::error() const {
    return error_ ? qt(*error_) : QString();
}

QString StageWindow::statusText() const {
    if (error_) {
        return qt(*error_);
    }
    if (loadSlow()) {
        return qt(uiText("演出包檢查超過" + std::to_string(slowLoadSeconds) + "秒仍未完成（網路磁碟停住了？），可以取消。",
                         "Checking the package has taken over " + std::to_string(slowLoadSeconds) +
                             " s (a stalled network folder?). You can cancel it."));
    }
    if (busy_) {
        return qt(uiText("正在檢查媒體與輸出…", "Checking media and outputs…"));
    }
    if (!run_) {
        return qt(uiText("待命", "Ready"));
    }
    if (outputs_.audibleLost()) {
        return qt(uiText("沒有聲音：送音的輸出已中斷", "Nothing is audible: the audible output is lost"));
    }
    if (outputsRunning()) {
        return qt(uiText("播放中", "Playing"));
    }
    if (pair_.paired() && openingAudio_) {
        const qint64 left = QDateTime::currentDateTimeUtc().secsTo(pair_.startTime());
        if (left > 0) {
            char countdown[32];
            std::snprintf(countdown, sizeof countdown, "%lld:%02lld", (long long)(left / 60), (long long)(left % 60));
            return qt(uiText(std::string("啟動中…距開演") + countdown, std::string("Starting… show in ") + countdown));
        }
    }
    if (openingAudio_) {
        return qt(uiText("啟動中…正在開啟輸出", "Starting… opening the outputs"));
    }
    return qt(uiText("啟動中…正在檢查演出包", "Starting… verifying the package"));
}

QString StageWindow::mainText() const {
    return qt(run_ ? uiText("按住停止", "Hold to Stop") : uiText("從選取歌曲開始", "Start from Selected Song"));
}

QString StageWindow::levelText() const {
    // The sign is written separately as a typographic minus, hence the absolute value: −36 becomes
    // "−36 dB".
    return qt((level_ < 0 ? "−" : "") + std::to_string(std::abs(level_)) + " dB");
}

QString StageWindow::levelCaption() const {
    const std::string level = levelText().toStdString();
    // What the route carries: the preview FOH only, the patch every output.
    const std::string carries = mode_ == RouteMode::monitor
                                    ? uiText("立體聲試聽只送FOH音樂。", "The stereo preview carries FOH music only.")
                                    : uiText("演出包Patch送出所有輸出（FOH、耳機、Click、時間碼）。",
                                             "The patch plays every output of the show (FOH, in-ears, click, timecode).");
    const std::string separator = uiText("", " ");
    if (level_ == testLevel) {
        return qt(uiText("輸出電平 " + level + "（試用電平）。", "Output level " + level + " (the test level).") +
                  separator + carries);
    }
    const std::string relation = level_ > testLevel ? uiText("高於", "above") : uiText("低於", "below");
    return qt(uiText("輸出電平 " + level + "（" + relation + "試用電平−36 dB）。",
                     "Output level " + level + " (" + relation + " the test level of −36 dB).") +
              separator + carries);
}

bool StageWindow::switchEnabled() const {
    return run_ && report_ && report_->warmReady && !pair_.paired();
}

const std::vector<ShowProject::Patch>* StageWindow::meteredPatch() const {
    // The patch's groups apply only in the mode that plays it. The pointer leads into timeline_
    // and must not be kept across a load.
    return timeline_ && mode_ == RouteMode::patch ? &timeline_->manifest.patch : nullptr;
}

// Helpers of the above.

const OutputDevice* StageWindow::deviceWithID(uint32_t id) const {
    for (const OutputDevice& device : devices_) {
        if (device.id == id) {
            return &device;
        }
    }
    return nullptr;
}

} // namespace lumetra
