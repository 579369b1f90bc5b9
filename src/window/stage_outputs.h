#pragma once

#include "package/show_manifest.h"
#include "window/stage_moment.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <vector>

namespace lumetra {

// The outputs of the show playing, as the operator checks them: which one
// is audible, the state of each (audible, silent standby, lost, rejoined),
// its counters and its meters. Empty while no show plays.
class StageOutputs : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString outputLine READ outputLine NOTIFY changed)
    Q_PROPERTY(QString cutLine READ cutLine NOTIFY changed)
    Q_PROPERTY(QStringList endpointLines READ endpointLines NOTIFY changed)
    Q_PROPERTY(QVariantList states READ states NOTIFY changed)
    Q_PROPERTY(bool audibleLost READ audibleLost NOTIFY changed)
    Q_PROPERTY(QVariantList meters READ meters NOTIFY metersChanged)

public:
    using QObject::QObject;

    // The state of one output at a report.
    enum class State { starting, audible, standby, lost, rejoinedAudible, rejoinedStandby };
    [[nodiscard]] static State stateOf(const PlaybackReport& report, size_t output);
    // Its words: "Audible", "Silent standby", "Lost", …
    [[nodiscard]] static std::string stateName(State state);

    // A run starts: no clip marks yet.
    void beginRun() { clipped_.clear(); }
    // Notes the full-scale peaks of a new report of the run.
    void take(const PlaybackReport& report, const std::vector<ShowProject::Patch>* patch);
    // Recomputes what is shown; `running` false shows nothing. `patch`
    // groups the meters of a wide output playing the show's patch.
    void show(const StageMoment& moment, bool running, const std::vector<ShowProject::Patch>* patch);

    [[nodiscard]] const QString& outputLine() const { return texts_.outputLine; }
    [[nodiscard]] const QString& cutLine() const { return texts_.cutLine; }
    [[nodiscard]] const QStringList& endpointLines() const { return texts_.endpointLines; }
    [[nodiscard]] const QVariantList& states() const { return texts_.states; }
    [[nodiscard]] bool audibleLost() const { return texts_.audibleLost; }
    // One entry per output: {name, state, stateText, bars}, each bar {label,
    // level, peak, clipped}: level 0 … 1 spans meterFloorDB … 0 dBFS of the
    // report period's peak, `peak` is that peak in dB as text; clipped stays
    // set from the first full-scale peak of the run. A two-channel output
    // has a bar per channel; a wider one playing the patch a bar per group
    // it carries ("FOH", "IEM", "CLK", "TC"), the loudest channel of each;
    // else one of its loudest.
    [[nodiscard]] const QVariantList& meters() const { return meters_; }
    static constexpr double meterFloorDB = -60;

signals:
    void changed();
    void metersChanged();

private:
    struct Texts {
        QString outputLine, cutLine;
        QStringList endpointLines;
        QVariantList states;
        bool audibleLost = false;
        bool operator==(const Texts&) const = default;
    };
    Texts texts_;
    QVariantList meters_;
    std::vector<std::vector<bool>> clipped_;  // per output and bar, for this run
};

} // namespace lumetra
