#include "window/stage_window.h"

#include "preferences/preferences.h"
#include "base/show_language.h"
#include "base/ui_text.h"
#include "pair/pair_setup.h"
#include "window/stage_start.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimeZone>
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

} // namespace

StageWindow::StageWindow(std::filesystem::path player, AudioPlatform& audioPlatform, QObject* parent)
    // Resolved once: an upgrade that replaces the binary while the window
    // is open must not break the next start.
    : QObject(parent), player_(player.empty() ? StageProcess::ownExecutable() : std::move(player)),
      audioPlatform_(&audioPlatform), startTime_(defaultStartTime(QDateTime::currentDateTimeUtc())) {
    const std::optional<std::string> language = Preferences::text(ShowLanguage::preferenceKey);
    language_ = language == "en" ? "en" : "zh";
    if (const std::optional<std::string> stored = Preferences::text(levelPreferenceKey)) {
        try {
            level_ = std::clamp(std::stoi(*stored), minimumLevel, maximumLevel);
        } catch (const std::exception&) {
            level_ = testLevel;  // an unreadable setting falls back to the quiet level
        }
    }
    pairAddress_ = qt(Preferences::text("pairAddress").value_or(""));
    failover_ = Preferences::text("failover") == "1";
    pairKeyStore_.read([this](const QString& pairKey) {
        // A pair key typed before the keychain answered wins.
        if (pairKey_.isEmpty() && !pairKey.isEmpty()) {
            pairKey_ = pairKey;
            emit changed();
        }
    });
    connect(&pairKeyStore_, &PairKeyStore::written, this, [this] {
        // Told once, and never over a failure already shown (the show's own
        // failure line matters more; a later failed write tells it then).
        if (!pairKeyStore_.lastFailure().isEmpty() && !pairKeyFailureTold_ && !error_) {
            pairKeyFailureTold_ = true;
            setError(uiText("金鑰無法存入鑰匙圈，只保留到關閉視窗為止。",
                            "The key could not be stored in the keychain; it is kept only until the window closes."));
        }
    });
    connect(&listing_, &QFutureWatcher<DeviceListing>::finished, this, [this] { listed(listing_.result()); });
    devicePoll_.setInterval(500);
    connect(&devicePoll_, &QTimer::timeout, this, &StageWindow::refreshDevices);
    clock_.setInterval(100);
    clock_.setTimerType(Qt::PreciseTimer);
    connect(&clock_, &QTimer::timeout, this, &StageWindow::tick);
    clock_.start();
    clipboardClear_.setSingleShot(true);
    clipboardClear_.setInterval(clipboardPairKeyLifetime);
    connect(&clipboardClear_, &QTimer::timeout, this, &StageWindow::forgetCopiedPairKey);
}

StageWindow::~StageWindow() {
    clock_.stop();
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

QDateTime StageWindow::defaultStartTime(const QDateTime& now) {
    const qint64 seconds = now.toSecsSinceEpoch() + 180;
    const qint64 minutes = seconds / 60 + (seconds % 60 != 0 ? 1 : 0);
    return QDateTime::fromSecsSinceEpoch(minutes * 60, QTimeZone::utc()).toLocalTime();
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
    localAddresses_ = PairSetup::localAddresses();
    // Devices come and go, and the server itself may start later: the
    // list follows it.
    devicePoll_.start();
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
    auto job = std::make_shared<LoadJob>();
    try {
        std::thread([job, path, loader = loader_] {
            LoadOutcome outcome = std::string();
            try {
                outcome = loader(path);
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
    load_.reset();
    busy_ = false;
    emit changed();
}

bool StageWindow::loadSlow() const {
    return busy_ && load_ && loadClock_.isValid() && loadClock_.elapsed() >= slowLoadSeconds * 1000;
}

void StageWindow::refreshDevices() {
    if (listing_.isRunning()) {
        return;
    }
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
    if (!run_) {
        refind(a_, aName_);
        refind(b_, bName_);
    }
    emit choicesChanged();
    emit changed();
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

void StageWindow::start() {
    if (!timeline_ || run_) {
        return;
    }
    const OutputDevice* a = deviceWithID(a_);
    if (a == nullptr || !outputsPresent()) {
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
    errorEndsAtReport_ = false;
    openingAudio_ = false;
    clipped_.clear();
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
        run_ = std::make_unique<StageProcess>(*timeline_, names, mode_, from, pair, player_, double(level_),
                                              failover_, *runClock_);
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
            errorEndsAtReport_ = true;
            setError(failure.what());
            return;
        }
    }
    setError(std::nullopt);
}

void StageWindow::moveSelection(int step) {
    if (!timeline_ || timeline_->manifest.setlist.empty()) {
        return;
    }
    const auto& setlist = timeline_->manifest.setlist;
    int at = 0;
    for (size_t i = 0; i < setlist.size(); ++i) {
        if (selection_ && setlist[i].entry.id == *selection_) {
            at = int(i);
        }
    }
    at = std::clamp(at + step, 0, int(setlist.size()) - 1);
    setSelection(qt(setlist[size_t(at)].entry.id));
}

void StageWindow::generatePairKey() {
    setPairKey(qt(PairSetup::newPairKey()));
}

void StageWindow::copyPairKey() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(pairKey_);
    // The pair key is a secret: it leaves the clipboard again unless
    // something else has been copied over it by then.
    copiedPairKey_ = pairKey_;
    clipboardClear_.start();
}

void StageWindow::forgetCopiedPairKey() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!copiedPairKey_.isEmpty() && clipboard->text() == copiedPairKey_) {
        clipboard->clear();
    }
    copiedPairKey_.fill(QChar(u'0'));
    copiedPairKey_.clear();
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
        return;
    }
    bool moved = take(run_->readEvents());
    if (!run_->endedAtLastRead() && !run_->running()) {
        // It ended after the read above: its last lines (the failure among
        // them) are read now, before the run is let go.
        moved = take(run_->readEvents()) || moved;
    }
    if (run_->lastStatus() != pairStatus_) {
        pairStatus_ = run_->lastStatus();
        moved = true;
    }
    if (!run_->endedAtLastRead() && !(report_ && report_->finished)) {
        // A paired start counts down each second without any event.
        if (moved || (starting() && role_ != PairRole::solo)) {
            emit changed();
        }
        return;
    }
    endRun();
    emit changed();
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
            noteClipping();
            moved = true;
        }
        if (event.error) {
            error_ = std::move(event.error);
            // While the child goes on, the error is a refusal it survived.
            errorEndsAtReport_ = !run_->endedAtLastRead();
            moved = true;
        }
    }
    return moved;
}

bool StageWindow::outputsPresent() const {
    const bool bMissing = role_ == PairRole::solo && b_ != 0 && deviceWithID(b_) == nullptr;
    return deviceWithID(a_) != nullptr && !bMissing;
}

bool StageWindow::outputsRunning() const {
    if (!report_) {
        return false;
    }
    return std::any_of(report_->endpoints.begin(), report_->endpoints.end(),
                       [](const EndpointReport& endpoint) { return endpoint.firstHostTime != 0; });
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

// What the window remembers between runs.

void StageWindow::setLanguage(const QString& language) {
    const QString value = language == "en" ? "en" : "zh";
    if (value == language_) {
        return;
    }
    language_ = value;
    Preferences::setText(ShowLanguage::preferenceKey, value.toStdString());
    // The operator's own choice replaces a language given to this launch.
    ShowLanguage::use(value == "en");
    emit choicesChanged();
    emit changed();
}

void StageWindow::useLanguageForThisLaunch(const QString& language) {
    const QString value = language == "en" ? "en" : "zh";
    ShowLanguage::use(value == "en");
    if (value != language_) {
        language_ = value;
        emit choicesChanged();
        emit changed();
    }
}

void StageWindow::setLevel(int db) {
    const int value = std::clamp(db, minimumLevel, maximumLevel);
    if (run_ || value == level_) {
        return;
    }
    level_ = value;
    Preferences::setText(levelPreferenceKey, std::to_string(value));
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
        aName_ = deviceWithID(id) != nullptr ? deviceWithID(id)->name : std::string();
        // One device cannot be both outputs; the B list no longer offers it.
        if (b_ == id) {
            b_ = 0;
            bName_.clear();
        }
        emit choicesChanged();
        emit changed();
    }
}

void StageWindow::setB(uint id) {
    if (id != b_) {
        b_ = id;
        bName_ = deviceWithID(id) != nullptr ? deviceWithID(id)->name : std::string();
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
        bName_.clear();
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

void StageWindow::setPairKey(const QString& pairKey) {
    if (pairKey != pairKey_) {
        pairKey_ = pairKey;
        pairKeyStore_.write(pairKey);
        emit changed();
    }
}

void StageWindow::setStartTime(const QDateTime& time) {
    if (time != startTime_) {
        startTime_ = time;
        emit changed();
    }
}

// What the views show.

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
    if (a_ != 0 && deviceWithID(a_) == nullptr) {
        choices.append(missingChoice(a_, aName_));
    }
    return choices;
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
    while (!note.empty() && note.back() == ' ') {
        note.pop_back();
    }
    return qt(note);
}

QVariantList StageWindow::deviceBChoices() const {
    const std::string none = role_ == PairRole::solo ? uiText("不用B裝置", "No device B")
                                                      : uiText("雙機時不用B裝置", "No device B with two machines");
    QVariantList choices{QVariantMap{{"value", 0u}, {"text", qt(none)}}};
    for (const OutputDevice& device : devices_) {
        if (device.id != a_) {
            choices.append(QVariantMap{{"value", uint(device.id)}, {"text", qt(device.label())}});
        }
    }
    if (b_ != 0 && deviceWithID(b_) == nullptr) {
        choices.append(missingChoice(b_, bName_));
    }
    return choices;
}

int StageWindow::aIndex() const {
    for (size_t i = 0; i < devices_.size(); ++i) {
        if (devices_[i].id == a_) {
            return int(i) + 1;
        }
    }
    return a_ != 0 ? int(devices_.size()) + 1 : 0;  // the missing entry, last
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
    return b_ != 0 ? index : 0;  // the missing entry, last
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
                              "Both machines enter the standby's private IPv4 and the same port. ");
    if (!localAddresses_.empty()) {
        const std::string separator = uiText("、", ", ");
        std::string joined;
        for (const std::string& address : localAddresses_) {
            joined += (joined.empty() ? "" : separator) + address;
        }
        note += uiText("本機位址：", "This machine: ") + joined;
    }
    return qt(note);
}

QString StageWindow::pairStatusLine() const {
    if (role_ == PairRole::solo || !run_) {
        return {};
    }
    return qt(uiText("雙機：", "Two machines: ") + pairStatus_.value_or(uiText("等待開演", "Waiting for the start")));
}

QString StageWindow::outputLine() const {
    if (!report_) {
        return {};
    }
    return qt(uiText("目前輸出：", "Current output: ") + (report_->activeOutput == 0 ? "A" : "B"));
}

QString StageWindow::cutLine() const {
    if (!report_ || !report_->cutShowFrame || report_->position >= *report_->cutShowFrame) {
        return {};
    }
    return qt(uiText("切換已排程 · 取樣點", "Switch scheduled · sample ") + std::to_string(*report_->cutShowFrame));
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
    if (outputsRunning()) {
        return qt(uiText("播放中", "Playing"));
    }
    if (role_ != PairRole::solo && openingAudio_) {
        const qint64 left = QDateTime::currentDateTimeUtc().secsTo(startTime_);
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
    return qt((level_ < 0 ? "−" : "") + std::to_string(std::abs(level_)) + " dB");
}

QString StageWindow::levelCaption() const {
    const std::string level = levelText().toStdString();
    if (level_ == testLevel) {
        return qt(uiText("輸出電平 " + level + "（試用電平）。立體聲試聽只送FOH音樂。",
                         "Output level " + level + " (the test level). The stereo preview carries FOH music only."));
    }
    const std::string relation = level_ > testLevel ? uiText("高於", "above") : uiText("低於", "below");
    return qt(uiText("輸出電平 " + level + "（" + relation + "試用電平−36 dB）。立體聲試聽只送FOH音樂。",
                     "Output level " + level + " (" + relation +
                         " the test level of −36 dB). The stereo preview carries FOH music only."));
}

bool StageWindow::switchEnabled() const {
    return run_ && report_ && report_->warmReady && role_ == PairRole::solo;
}

namespace {

// The bars of one output's peaks: per channel up to two. A wider output
// playing the patch gets the loudest channel of each group of the patch
// that reaches it, in the order an engineer checks them: FOH, in-ears,
// click, timecode; else (the preview on a wide device) the loudest of all.
std::vector<std::pair<std::string, float>> meterBars(const std::vector<float>& peaks,
                                                     const std::vector<ShowProject::Patch>* patch) {
    std::vector<std::pair<std::string, float>> bars;
    if (peaks.size() <= 2) {
        for (size_t k = 0; k < peaks.size(); ++k) {
            bars.emplace_back(peaks.size() == 1 ? "" : (k == 0 ? "L" : "R"), peaks[k]);
        }
        return bars;
    }
    if (patch != nullptr) {
        const auto groupOf = [](const ShowProject::Patch& entry) {
            if (entry.role == "click") {
                return 2;
            }
            switch (entry.destination) {
            case ShowProject::Destination::foh:
                return 0;
            case ShowProject::Destination::iem:
                return 1;
            case ShowProject::Destination::control:
                return 3;
            }
            return 0;
        };
        const char* labels[] = {"FOH", "IEM", "CLK", "TC"};
        std::optional<float> loudest[4];
        for (const ShowProject::Patch& entry : *patch) {
            for (const int64_t port : entry.ports) {
                if (port >= 1 && size_t(port) <= peaks.size()) {
                    std::optional<float>& group = loudest[groupOf(entry)];
                    group = std::max(group.value_or(0.0f), peaks[size_t(port - 1)]);
                }
            }
        }
        for (int g = 0; g < 4; ++g) {
            if (loudest[g]) {
                bars.emplace_back(labels[g], *loudest[g]);
            }
        }
        if (!bars.empty()) {
            return bars;
        }
    }
    return {{"1–" + std::to_string(peaks.size()), *std::max_element(peaks.begin(), peaks.end())}};
}

} // namespace

const std::vector<ShowProject::Patch>* StageWindow::meteredPatch() const {
    return timeline_ && mode_ == RouteMode::patch ? &timeline_->manifest.patch : nullptr;
}

void StageWindow::noteClipping() {
    if (!report_) {
        return;
    }
    clipped_.resize(std::max(clipped_.size(), report_->endpoints.size()));
    for (size_t i = 0; i < report_->endpoints.size(); ++i) {
        const auto bars = meterBars(report_->endpoints[i].peaks, meteredPatch());
        clipped_[i].resize(std::max(clipped_[i].size(), bars.size()), false);
        for (size_t k = 0; k < bars.size(); ++k) {
            if (bars[k].second >= 1.0f) {
                clipped_[i][k] = true;
            }
        }
    }
}

QVariantList StageWindow::meters() const {
    QVariantList outputs;
    if (!report_ || !run_) {
        return outputs;
    }
    for (size_t i = 0; i < report_->endpoints.size(); ++i) {
        const EndpointReport& endpoint = report_->endpoints[i];
        QVariantList bars;
        const auto peaks = meterBars(endpoint.peaks, meteredPatch());
        for (size_t k = 0; k < peaks.size(); ++k) {
            const double db = peaks[k].second > 0 ? 20 * std::log10(double(peaks[k].second)) : meterFloorDB;
            const double level = std::clamp((db - meterFloorDB) / -meterFloorDB, 0.0, 1.0);
            const bool clipped = i < clipped_.size() && k < clipped_[i].size() && clipped_[i][k];
            bars.append(QVariantMap{{"label", qt(peaks[k].first)}, {"level", level}, {"clipped", clipped}});
        }
        outputs.append(QVariantMap{{"name", qt((i == 0 ? "A · " : "B · ") + endpoint.name)}, {"bars", bars}});
    }
    return outputs;
}

QString StageWindow::minutesAndSeconds(int64_t frames, int64_t rate) {
    const bool negative = frames < 0;
    const int64_t seconds = (negative ? -frames : frames) / std::max<int64_t>(rate, 1);
    char text[48];
    std::snprintf(text, sizeof text, "%s%lld:%02lld", negative ? "−" : "", (long long)(seconds / 60),
                  (long long)(seconds % 60));
    return QString::fromUtf8(text);
}

const ShowManifest::Entry* StageWindow::reportedSong() const {
    if (!timeline_ || !report_) {
        return nullptr;
    }
    const std::optional<size_t> index = timeline_->songIndex(report_->position);
    return index ? &timeline_->manifest.setlist[*index] : nullptr;
}

int64_t StageWindow::reportedSongEnd() const {
    const ShowManifest::Entry* song = reportedSong();
    const auto& setlist = timeline_->manifest.setlist;
    const size_t next = size_t(song - setlist.data()) + 1;
    return next < setlist.size() ? setlist[next].startFrame : report_->totalFrames;
}

QString StageWindow::songTitle() const {
    const ShowManifest::Entry* song = reportedSong();
    return song ? qt(song->title) : QString();
}

QString StageWindow::songElapsed() const {
    const ShowManifest::Entry* song = reportedSong();
    return song ? minutesAndSeconds(report_->position - song->startFrame, timeline_->rate()) : QString();
}

QString StageWindow::songRemaining() const {
    const ShowManifest::Entry* song = reportedSong();
    if (!song) {
        return {};
    }
    // Counted up to the next whole second, so it reaches 0:00 at the end.
    const int64_t rate = timeline_->rate();
    const int64_t left = reportedSongEnd() - report_->position;
    return "−" + minutesAndSeconds(left + rate - 1, rate);
}

QString StageWindow::showClock() const {
    if (!timeline_ || !report_) {
        return {};
    }
    return minutesAndSeconds(report_->position, timeline_->rate()) + " / " +
           minutesAndSeconds(report_->totalFrames, timeline_->rate());
}

QString StageWindow::nextSongText() const {
    const ShowManifest::Entry* song = reportedSong();
    if (!song) {
        return {};
    }
    const auto& setlist = timeline_->manifest.setlist;
    const size_t next = size_t(song - setlist.data()) + 1;
    if (next >= setlist.size()) {
        return qt(uiText("最後一首", "Last song"));
    }
    const int64_t rate = timeline_->rate();
    const std::string in = minutesAndSeconds(setlist[next].startFrame - report_->position + rate - 1, rate).toStdString();
    return qt(uiText("下一首：" + setlist[next].title + "，" + in + "後", "Next: " + setlist[next].title + " in " + in));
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
