#include "window/stage_outputs.h"

#include "base/ui_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

namespace lumetra {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

std::string letterOf(size_t output) { return output == 0 ? "A" : "B"; }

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

StageOutputs::State StageOutputs::stateOf(const PlaybackReport& report, size_t output) {
    const EndpointReport& endpoint = report.endpoints[output];
    if (endpoint.isLost()) {
        return State::lost;
    }
    const bool audible = int64_t(output) == report.activeOutput;
    if (endpoint.rejoined) {
        return audible ? State::rejoinedAudible : State::rejoinedStandby;
    }
    if (endpoint.firstHostTime == 0) {
        return State::starting;
    }
    return audible ? State::audible : State::standby;
}

std::string StageOutputs::stateName(State state) {
    switch (state) {
    case State::starting:
        return uiText("啟動中", "Starting");
    case State::audible:
        return uiText("送音中", "Audible");
    case State::standby:
        return uiText("靜音待命", "Silent standby");
    case State::lost:
        return uiText("中斷", "Lost");
    case State::rejoinedAudible:
        return uiText("已恢復 · 送音中", "Rejoined · audible");
    case State::rejoinedStandby:
        return uiText("已恢復 · 靜音待命", "Rejoined · silent standby");
    }
    return {};
}

void StageOutputs::take(const PlaybackReport& report, const std::vector<ShowProject::Patch>* patch) {
    clipped_.resize(std::max(clipped_.size(), report.endpoints.size()));
    for (size_t i = 0; i < report.endpoints.size(); ++i) {
        const auto bars = meterBars(report.endpoints[i].peaks, patch);
        clipped_[i].resize(std::max(clipped_[i].size(), bars.size()), false);
        for (size_t k = 0; k < bars.size(); ++k) {
            if (bars[k].second >= 1.0f) {
                clipped_[i][k] = true;
            }
        }
    }
}

void StageOutputs::show(const StageMoment& moment, bool running, const std::vector<ShowProject::Patch>* patch) {
    Texts texts;
    QVariantList meters;
    if (running && moment.report != nullptr) {
        const PlaybackReport& report = *moment.report;
        const size_t active = size_t(std::max<int64_t>(report.activeOutput, 0));
        texts.audibleLost = active < report.endpoints.size() && report.endpoints[active].isLost();
        texts.outputLine = qt(uiText("目前輸出：", "Current output: ") + letterOf(active));
        if (texts.audibleLost) {
            texts.outputLine += qt(uiText("（已中斷，沒有聲音）", " (lost: nothing is audible)"));
        }
        if (report.cutShowFrame && report.position < *report.cutShowFrame) {
            texts.cutLine = qt(uiText("切換已排程 · 取樣點", "Switch scheduled · sample ") +
                               std::to_string(*report.cutShowFrame));
        }
        for (size_t i = 0; i < report.endpoints.size(); ++i) {
            const EndpointReport& endpoint = report.endpoints[i];
            const std::string missing = std::to_string(endpoint.underrunFrames);
            const std::string clock = std::to_string(endpoint.clockErrorFrames);
            std::string line = endpoint.name + " · " +
                               uiText("缺樣" + missing + " · 時鐘差" + clock + "個取樣點",
                                      "missing " + missing + " · clock " + clock + " frames");
            if (endpoint.resyncs > 0) {
                const std::string resyncs = std::to_string(endpoint.resyncs);
                line += uiText(" · 重新對時" + resyncs + "次", " · resynced " + resyncs + "×");
            }
            if (endpoint.serverDropouts > 0) {
                const std::string dropped = std::to_string(endpoint.serverDropouts);
                line += uiText(" · 伺服器漏送" + dropped, " · server dropouts " + dropped);
            }
            texts.endpointLines.append(qt(line));

            const State state = stateOf(report, i);
            static const char* keys[] = {"starting", "audible", "standby", "lost", "rejoinedAudible", "rejoinedStandby"};
            const QString key = keys[int(state)];
            texts.states.append(QVariantMap{{"letter", qt(letterOf(i))},
                                            {"device", qt(endpoint.name)},
                                            {"state", key},
                                            {"text", qt(letterOf(i) + " · " + endpoint.name + " · " + stateName(state))}});

            QVariantList bars;
            const auto peaks = meterBars(endpoint.peaks, patch);
            for (size_t k = 0; k < peaks.size(); ++k) {
                const double db = peaks[k].second > 0 ? 20 * std::log10(double(peaks[k].second)) : meterFloorDB;
                const double level = std::clamp((db - meterFloorDB) / -meterFloorDB, 0.0, 1.0);
                const bool clipped = i < clipped_.size() && k < clipped_[i].size() && clipped_[i][k];
                char peak[16];
                if (db <= meterFloorDB) {
                    std::snprintf(peak, sizeof peak, "−∞");
                } else {
                    std::snprintf(peak, sizeof peak, "%s%.0f", db < -0.5 ? "−" : "", std::abs(db));
                }
                bars.append(QVariantMap{{"label", qt(peaks[k].first)},
                                        {"level", level},
                                        {"peak", QString::fromUtf8(peak)},
                                        {"clipped", clipped}});
            }
            meters.append(QVariantMap{{"name", qt(letterOf(i) + " · " + endpoint.name)},
                                      {"state", key},
                                      {"stateText", qt(stateName(state))},
                                      {"bars", bars}});
        }
    }
    if (!(texts == texts_)) {
        texts_ = std::move(texts);
        emit changed();
    }
    if (meters != meters_) {
        meters_ = std::move(meters);
        emit metersChanged();
    }
}

} // namespace lumetra
