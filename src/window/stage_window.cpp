#include "window/stage_window.h"

#include "base/preferences.h"
#include "base/show_language.h"
#include "base/ui_text.h"
#include "pair/pair_setup.h"
#include "window/stage_start.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimeZone>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>

namespace lumetra {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

} // namespace

StageWindow::StageWindow(std::filesystem::path player, QObject* parent)
    : QObject(parent), player_(std::move(player)), startTime_(defaultStartTime(QDateTime::currentDateTimeUtc())) {
    const std::optional<std::string> language = Preferences::text(ShowLanguage::preferenceKey);
    language_ = language == "en" ? "en" : "zh";
    pairAddress_ = qt(Preferences::text("pairAddress").value_or(""));
    failover_ = Preferences::text("failover") == "1";
    keyStore_.read([this](const QString& key) {
        // A key typed before the keychain answered wins.
        if (pairKey_.isEmpty() && !key.isEmpty()) {
            pairKey_ = key;
            emit changed();
        }
    });
    connect(&loading_, &QFutureWatcher<LoadOutcome>::finished, this, [this] { loaded(loading_.result()); });
    clock_.setInterval(100);
    clock_.setTimerType(Qt::PreciseTimer);
    connect(&clock_, &QTimer::timeout, this, &StageWindow::tick);
    clock_.start();
    clipboardClear_.setSingleShot(true);
    clipboardClear_.setInterval(clipboardKeyLifetime);
    connect(&clipboardClear_, &QTimer::timeout, this, &StageWindow::forgetCopiedKey);
}

StageWindow::~StageWindow() {
    clock_.stop();
    endRun();
    // A load still in flight finishes on its own; its result is dropped.
    loading_.disconnect(this);
    loading_.waitForFinished();
}

QString StageWindow::ui(const QString& zh, const QString& en) const {
    return qt(uiText(zh.toStdString(), en.toStdString()));
}

QDateTime StageWindow::defaultStartTime(const QDateTime& now) {
    const qint64 seconds = now.toSecsSinceEpoch() + 180;
    const qint64 minutes = seconds / 60 + (seconds % 60 != 0 ? 1 : 0);
    return QDateTime::fromSecsSinceEpoch(minutes * 60, QTimeZone::utc()).toLocalTime();
}

// MARK: actions

void StageWindow::appear(const QStringList& arguments) {
    if (startChecked_) {
        return;
    }
    startChecked_ = true;
    try {
        devices_ = OutputDevice::outputs();
    } catch (const std::exception& failure) {
        error_ = failure.what();
        devices_.clear();
    }
    localAddresses_ = PairSetup::localAddresses();
    emit choicesChanged();
    const qsizetype at = arguments.indexOf("--open-show");
    if (at >= 0 && at + 1 < arguments.size()) {
        load(arguments[at + 1]);
    }
    emit changed();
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
    loading_.setFuture(QtConcurrent::run([path]() -> LoadOutcome {
        try {
            return PlaybackTimeline::load(path);
        } catch (const std::exception& failure) {
            return std::string(failure.what());
        }
    }));
}

void StageWindow::loaded(LoadOutcome outcome) {
    if (auto* timeline = std::get_if<PlaybackTimeline>(&outcome)) {
        timeline_ = std::move(*timeline);
        selection_.reset();
        if (!timeline_->manifest.setlist.empty()) {
            selection_ = timeline_->manifest.setlist.front().entry.id;
        }
        report_.reset();
        emit choicesChanged();
    } else {
        error_ = std::get<std::string>(outcome);
    }
    busy_ = false;
    emit changed();
}

void StageWindow::startOrStop() {
    if (run_) {
        stop();
    } else {
        start();
    }
}

void StageWindow::start() {
    if (!timeline_ || run_) {
        return;
    }
    const OutputDevice* a = deviceWithID(a_);
    if (a == nullptr) {
        return;
    }
    std::vector<const OutputDevice*> outputs{a};
    if (const OutputDevice* b = deviceWithID(b_); b_ != 0 && role_ == PairRole::solo && b != nullptr) {
        outputs.push_back(b);
    }
    int64_t from = 0;
    for (const ShowManifest::Entry& entry : timeline_->manifest.setlist) {
        if (selection_ && entry.entry.id == *selection_) {
            from = entry.startFrame;
            break;
        }
    }
    report_.reset();
    error_.reset();
    pairStatus_.reset();

    std::optional<PairSetup> pair;
    if (role_ != PairRole::solo) {
        try {
            const double startUTC = std::floor(double(startTime_.toMSecsSinceEpoch()) / 1000.0);
            const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
            pair = pairSetupForStart(role_, startUTC, now, pairKey_.toStdString(), pairAddress_.toStdString());
        } catch (const std::exception& refusal) {
            setError(refusal.what());
            return;
        }
    }
    const std::vector<std::string> names = childDeviceNames(outputs, devices_);
    try {
        run_ = std::make_unique<StageProcess>(*timeline_, names, mode_, from, pair, player_, failover_);
    } catch (const std::exception& failure) {
        error_ = failure.what();
    }
    emit changed();
}

void StageWindow::stop() {
    endRun();
    emit changed();
}

void StageWindow::switchOutputs() {
    if (run_) {
        try {
            run_->send("switch\n");
        } catch (const std::exception& failure) {
            setError(failure.what());
            return;
        }
    }
    setError(std::nullopt);
}

void StageWindow::generateKey() {
    setPairKey(qt(PairSetup::newKey()));
}

void StageWindow::copyKey() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(pairKey_);
    // The key is a secret: it leaves the clipboard again unless something
    // else has been copied over it by then.
    copiedKey_ = pairKey_;
    clipboardClear_.start();
}

void StageWindow::forgetCopiedKey() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!copiedKey_.isEmpty() && clipboard->text() == copiedKey_) {
        clipboard->clear();
    }
    copiedKey_.fill(QChar(u'0'));
    copiedKey_.clear();
}

void StageWindow::setStartClock(int hour, int minute) {
    QDateTime time = startTime_;
    time.setTime(QTime(hour, minute));
    setStartTime(time);
}

void StageWindow::tick() {
    if (watchStopping()) {
        emit changed();
    }
    if (!run_) {
        return;
    }
    bool moved = false;
    for (StageEvent& event : run_->readEvents()) {
        if (event.report) {
            report_ = std::move(event.report);
            moved = true;
        }
        if (event.error) {
            error_ = std::move(event.error);
            moved = true;
        }
    }
    if (run_->lastStatus() != pairStatus_) {
        pairStatus_ = run_->lastStatus();
        moved = true;
    }
    if (run_->running() && !(report_ && report_->finished)) {
        if (moved) {
            emit changed();
        }
        return;
    }
    endRun();
    emit changed();
}

void StageWindow::endRun() {
    if (run_) {
        run_->stop();
        if (run_->running()) {
            stopping_.push_back(std::move(run_));
        }
        run_.reset();
    }
}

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
        process = stopping_.erase(process);
    }
    return reported;
}

void StageWindow::setError(std::optional<std::string> message) {
    error_ = std::move(message);
    emit changed();
}

// MARK: settings

void StageWindow::setLanguage(const QString& language) {
    const QString value = language == "en" ? "en" : "zh";
    if (value == language_) {
        return;
    }
    language_ = value;
    Preferences::setText(ShowLanguage::preferenceKey, value.toStdString());
    emit choicesChanged();
    emit changed();
}

void StageWindow::setSelection(const QString& id) {
    std::optional<std::string> value;
    if (!id.isEmpty()) {
        value = id.toStdString();
    }
    if (value != selection_) {
        selection_ = std::move(value);
        emit changed();
    }
}

void StageWindow::setMode(int mode) {
    if (mode >= 0 && size_t(mode) < allRouteModes.size() && RouteMode(mode) != mode_) {
        mode_ = allRouteModes[size_t(mode)];
        emit changed();
    }
}

void StageWindow::setA(uint id) {
    if (id != a_) {
        a_ = id;
        // One device cannot be both outputs; the B list no longer offers it.
        if (b_ == id) {
            b_ = 0;
        }
        emit choicesChanged();
        emit changed();
    }
}

void StageWindow::setB(uint id) {
    if (id != b_) {
        b_ = id;
        emit changed();
    }
}

void StageWindow::setRole(int role) {
    if (role < 0 || size_t(role) >= allPairRoles.size() || allPairRoles[size_t(role)] == role_) {
        return;
    }
    role_ = allPairRoles[size_t(role)];
    if (role_ != PairRole::solo) {
        b_ = 0;
    }
    emit choicesChanged();
    emit changed();
}

void StageWindow::setPairAddress(const QString& address) {
    if (address != pairAddress_) {
        pairAddress_ = address;
        Preferences::setText("pairAddress", address.toStdString());
        emit changed();
    }
}

void StageWindow::setFailover(bool failover) {
    if (failover != failover_) {
        failover_ = failover;
        Preferences::setText("failover", failover ? "1" : "0");
        emit changed();
    }
}

void StageWindow::setPairKey(const QString& key) {
    if (key != pairKey_) {
        pairKey_ = key;
        keyStore_.write(key);
        emit changed();
    }
}

void StageWindow::setStartTime(const QDateTime& time) {
    if (time != startTime_) {
        startTime_ = time;
        emit changed();
    }
}

// MARK: what the views show

QString StageWindow::title() const {
    return timeline_ ? qt(timeline_->manifest.title) : QString("QIRAL Lumetra");
}

QString StageWindow::subtitle() const {
    if (!timeline_) {
        return {};
    }
    const std::string count = std::to_string(timeline_->manifest.setlist.size());
    return qt(uiText(count + "首", count + " songs") + " · " + std::to_string(timeline_->rate()) + " Hz");
}

QVariantList StageWindow::setlist() const {
    QVariantList rows;
    if (!timeline_) {
        return rows;
    }
    for (const ShowManifest::Entry& entry : timeline_->manifest.setlist) {
        char start[64];
        std::snprintf(start, sizeof start, "%.1f", double(entry.startFrame) / double(timeline_->rate()));
        rows.append(QVariantMap{{"id", qt(entry.entry.id)},
                                {"title", qt(entry.title)},
                                {"revisionTitle", qt(entry.revisionTitle)},
                                {"start", QString(start)}});
    }
    return rows;
}

QString StageWindow::selection() const {
    return selection_ ? qt(*selection_) : QString();
}

QString StageWindow::currentID() const {
    if (!timeline_ || !report_ || !run_) {
        return {};
    }
    const std::optional<size_t> index = timeline_->songIndex(report_->position);
    return index ? qt(timeline_->manifest.setlist[*index].entry.id) : QString();
}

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
        choices.append(QVariantMap{{"value", uint(device.id)}, {"text", qt(device.label())}});
    }
    return choices;
}

QVariantList StageWindow::deviceBChoices() const {
    const std::string none = role_ == PairRole::solo ? uiText("不用B裝置", "No device B")
                                                      : uiText("雙機時不用B裝置", "No device B with two Macs");
    QVariantList choices{QVariantMap{{"value", 0u}, {"text", qt(none)}}};
    for (const OutputDevice& device : devices_) {
        if (device.id != a_) {
            choices.append(QVariantMap{{"value", uint(device.id)}, {"text", qt(device.label())}});
        }
    }
    return choices;
}

int StageWindow::aIndex() const {
    for (size_t i = 0; i < devices_.size(); ++i) {
        if (devices_[i].id == a_) {
            return int(i) + 1;
        }
    }
    return 0;
}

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
    return 0;
}

QVariantList StageWindow::roleChoices() const {
    QVariantList choices;
    for (PairRole role : allPairRoles) {
        choices.append(QVariantMap{{"value", int(role)}, {"text", qt(pairRoleName(role))}});
    }
    return choices;
}

QString StageWindow::addressNote() const {
    std::string note = uiText("兩台都填備機的私有IPv4和同一個埠。",
                              "Both Macs enter the standby's private IPv4 and the same port. ");
    if (!localAddresses_.empty()) {
        const std::string separator = uiText("、", ", ");
        std::string joined;
        for (const std::string& address : localAddresses_) {
            joined += (joined.empty() ? "" : separator) + address;
        }
        note += uiText("本機位址：", "This Mac: ") + joined;
    }
    return qt(note);
}

QString StageWindow::pairStatusLine() const {
    if (role_ == PairRole::solo || !run_) {
        return {};
    }
    return qt(uiText("雙機：", "Two Macs: ") + pairStatus_.value_or(uiText("等待開演", "Waiting for the start")));
}

QString StageWindow::outputLine() const {
    if (!report_) {
        return {};
    }
    return qt(uiText("目前輸出：", "Current output: ") + (report_->activeOutput == 0 ? "A" : "B"));
}

QString StageWindow::cutLine() const {
    if (!report_ || !report_->cutFrame || report_->position >= *report_->cutFrame) {
        return {};
    }
    return qt(uiText("切換已排程 · 取樣點", "Switch scheduled · sample ") + std::to_string(*report_->cutFrame));
}

QStringList StageWindow::endpointLines() const {
    QStringList lines;
    if (!report_) {
        return lines;
    }
    for (const EndpointReport& endpoint : report_->endpoints) {
        const std::string missing = std::to_string(endpoint.underrunFrames);
        const std::string clock = std::to_string(endpoint.clockErrorFrames);
        std::string line = endpoint.name + " · " +
                           uiText("缺樣" + missing + " · 時鐘差" + clock + " frames",
                                  "missing " + missing + " · clock " + clock + " frames");
        if (endpoint.resyncs > 0) {
            const std::string resyncs = std::to_string(endpoint.resyncs);
            line += uiText(" · 重新對時" + resyncs + "次", " · resynced " + resyncs + "×");
        }
        if (endpoint.serverDropouts > 0) {
            const std::string dropped = std::to_string(endpoint.serverDropouts);
            line += uiText(" · 伺服器漏送" + dropped, " · server dropouts " + dropped);
        }
        lines.append(qt(line));
    }
    return lines;
}

QString StageWindow::positionText() const {
    if (!report_) {
        return {};
    }
    return qt(std::to_string(report_->position) + " / " + std::to_string(report_->totalFrames));
}

QString StageWindow::error() const {
    return error_ ? qt(*error_) : QString();
}

QString StageWindow::statusText() const {
    if (error_) {
        return qt(*error_);
    }
    if (busy_) {
        return qt(uiText("正在檢查媒體與輸出…", "Checking media and outputs…"));
    }
    return qt(run_ ? uiText("播放中", "Playing") : uiText("待命", "Ready"));
}

QString StageWindow::mainText() const {
    return qt(run_ ? uiText("停止", "Stop") : uiText("從選取歌曲開始", "Start from Selected Song"));
}

bool StageWindow::switchEnabled() const {
    return run_ && report_ && report_->warmReady && role_ == PairRole::solo;
}

// MARK: helpers

const OutputDevice* StageWindow::deviceWithID(uint32_t id) const {
    for (const OutputDevice& device : devices_) {
        if (device.id == id) {
            return &device;
        }
    }
    return nullptr;
}

} // namespace lumetra
