#pragma once

#include "engine/platform/audio_platform.h"
#include "engine/platform/output_device.h"
#include "engine/playback_report.h"
#include "engine/route_mode.h"
#include "package/playback_timeline.h"
#include "pair/pair_role.h"
#include "window/live_attachment.h"
#include "window/stage_alarms.h"
#include "window/stage_clock.h"
#include "window/stage_moment.h"
#include "window/stage_outputs.h"
#include "window/stage_pair.h"
#include "window/stage_setlist.h"
#include "window/stage_process.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lumetra {

// The operator window's state and actions. Everything lives on the main
// thread; only loading a package runs elsewhere. What the operator watches
// during a show lives in models of its own, each with its own signals: the
// setlist, the clock, the outputs, the alarms and the pair settings. The
// other settings (routing, devices, level) and the enabled states are the
// properties below, which change together through `changed`; the views call
// the invokable actions.
class StageWindow : public QObject {
    Q_OBJECT

    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY changed)
    Q_PROPERTY(QString theme READ theme WRITE setTheme NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool loadSlow READ loadSlow NOTIFY changed)
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(bool hasTimeline READ hasTimeline NOTIFY changed)
    Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY changed)
    Q_PROPERTY(int aIndex READ aIndex NOTIFY changed)
    Q_PROPERTY(int bIndex READ bIndex NOTIFY changed)
    Q_PROPERTY(QVariantList modeChoices READ modeChoices NOTIFY choicesChanged)
    Q_PROPERTY(QVariantList deviceAChoices READ deviceAChoices NOTIFY choicesChanged)
    Q_PROPERTY(QVariantList deviceBChoices READ deviceBChoices NOTIFY choicesChanged)
    Q_PROPERTY(uint a READ a WRITE setA NOTIFY changed)
    Q_PROPERTY(uint b READ b WRITE setB NOTIFY changed)
    Q_PROPERTY(bool failover READ failover WRITE setFailover NOTIFY changed)
    Q_PROPERTY(bool hasReport READ hasReport NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool languageEnabled READ languageEnabled NOTIFY changed)
    Q_PROPERTY(bool openEnabled READ openEnabled NOTIFY changed)
    Q_PROPERTY(bool settingsEnabled READ settingsEnabled NOTIFY changed)
    Q_PROPERTY(bool deviceBEnabled READ deviceBEnabled NOTIFY changed)
    Q_PROPERTY(bool mainEnabled READ mainEnabled NOTIFY changed)
    Q_PROPERTY(QString mainText READ mainText NOTIFY changed)
    Q_PROPERTY(bool switchEnabled READ switchEnabled NOTIFY changed)
    Q_PROPERTY(bool starting READ starting NOTIFY changed)
    Q_PROPERTY(bool playing READ playing NOTIFY changed)
    Q_PROPERTY(int level READ level WRITE setLevel NOTIFY changed)
    Q_PROPERTY(QString levelText READ levelText NOTIFY changed)
    Q_PROPERTY(QString levelCaption READ levelCaption NOTIFY changed)
    Q_PROPERTY(bool levelEnabled READ levelEnabled NOTIFY changed)
    Q_PROPERTY(int timecodeLevel READ timecodeLevel WRITE setTimecodeLevel NOTIFY changed)
    Q_PROPERTY(QString deviceNote READ deviceNote NOTIFY changed)
    Q_PROPERTY(QObject* setlist READ setlistModel CONSTANT)
    Q_PROPERTY(QObject* clock READ clockModel CONSTANT)
    Q_PROPERTY(QObject* outputs READ outputsModel CONSTANT)
    Q_PROPERTY(QObject* alarms READ alarmsModel CONSTANT)
    Q_PROPERTY(QObject* pair READ pairModel CONSTANT)
    Q_PROPERTY(bool hasEndState READ hasEndState NOTIFY changed)
    Q_PROPERTY(QString endText READ endText NOTIFY changed)
    Q_PROPERTY(QString resumeText READ resumeText NOTIFY changed)
    Q_PROPERTY(QString startReason READ startReason NOTIFY changed)
    Q_PROPERTY(bool statusAlarming READ statusAlarming NOTIFY changed)

public:
    // `player` is the executable started as the child player; empty means
    // this process's own. The device lists come from `audioPlatform`, the
    // one the executable installed unless a test hands in a scripted one; it must
    // outlive the window, whose lists are read on a worker thread. The
    // status clock starts at once.
    explicit StageWindow(std::filesystem::path player = {}, AudioPlatform& audioPlatform = AudioPlatform::current(),
                         QObject* parent = nullptr);
    // Teardown: a running child is stopped.
    ~StageWindow() override;
    // The clock that times the runs started from now on (tests move one by
    // hand); the system's until then. It must outlive the runs.
    void useClock(const PairClock& clock) { runClock_ = &clock; }

    // The text of the interface language, as every label is chosen.
    Q_INVOKABLE QString ui(const QString& zh, const QString& en) const;

    // First appearance, once: the device list, the local addresses, and
    // the package named after "--open-show" among `arguments`.
    Q_INVOKABLE void appear(const QStringList& arguments);
    // Attaches to a running player of this user (the newest, when several
    // run) and shows its show where it is; false when none runs or the
    // connection fails (the failure is shown). Done by appear() first.
    Q_INVOKABLE bool attachToRunning();
    // True while the show shown is one this window attached to.
    [[nodiscard]] bool attached() const { return attachment_ != nullptr; }
    // Loads and verifies the package folder in the background.
    Q_INVOKABLE void load(const QString& folder);
    // Gives up waiting for the load in flight (a stalled network folder):
    // the window is usable again and the load's result, if it ever comes,
    // is dropped.
    Q_INVOKABLE void cancelLoad();
    // What load() runs on its own thread; PlaybackTimeline::load unless
    // replaced (tests put in one that stalls like a hung network folder).
    using PackageLoader = std::function<PlaybackTimeline(const std::filesystem::path&)>;
    void useLoader(PackageLoader loader) { loader_ = std::move(loader); }
    // Starts the child from the selected song; nothing while one runs. The
    // views reach stop() only through a deliberate, confirmed action, and
    // after a run has ended they reach start() only through the end
    // state's own button, never through the spot where Stop was.
    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    // Asks the child to move the audible output to the other device.
    Q_INVOKABLE void switchOutputs();
    // Puts the pair key on the clipboard for a while.
    Q_INVOKABLE void copyPairKey();

    // One status refresh; the clock calls it every 0.1 s.
    void tick();
    // Asks for the server's device list in the background (every 0.5 s
    // once the window has appeared); nothing while a request is out.
    void refreshDevices();

    [[nodiscard]] QString language() const { return language_; }
    // "dark" (the default, for a dark stage) or "light"; a preference.
    [[nodiscard]] QString theme() const { return theme_; }
    void setTheme(const QString& theme);
    void setLanguage(const QString& language);
    [[nodiscard]] bool busy() const { return busy_; }
    // The load in flight has taken longer than slowLoadSeconds.
    [[nodiscard]] bool loadSlow() const;
    static constexpr int slowLoadSeconds = 5;
    [[nodiscard]] bool running() const { return run_ != nullptr; }
    [[nodiscard]] bool hasTimeline() const { return timeline_.has_value(); }
    [[nodiscard]] int mode() const { return int(mode_); }
    void setMode(int mode);
    [[nodiscard]] QVariantList modeChoices() const;
    [[nodiscard]] QVariantList deviceAChoices() const;
    [[nodiscard]] QVariantList deviceBChoices() const;
    // Positions of the chosen outputs in deviceAChoices and deviceBChoices.
    [[nodiscard]] int aIndex() const;
    [[nodiscard]] int bIndex() const;
    [[nodiscard]] uint a() const { return a_; }
    void setA(uint id);
    [[nodiscard]] uint b() const { return b_; }
    void setB(uint id);
    // Switch to B at once when A's device goes away (stored; --failover).
    [[nodiscard]] bool failover() const { return failover_; }
    void setFailover(bool failover);
    [[nodiscard]] bool hasReport() const { return report_.has_value(); }
    [[nodiscard]] QString outputLine() const;
    [[nodiscard]] QString cutLine() const;
    [[nodiscard]] QStringList endpointLines() const;
    [[nodiscard]] QString positionText() const;
    [[nodiscard]] QString error() const;
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] bool languageEnabled() const { return !run_; }
    [[nodiscard]] bool openEnabled() const { return !run_ && !busy_; }
    [[nodiscard]] bool settingsEnabled() const { return !run_ && !busy_; }
    [[nodiscard]] bool deviceBEnabled() const { return !pair_.paired(); }
    // Start needs device A, and device B too when one is chosen: a chosen
    // device that is missing is never dropped or replaced silently.
    [[nodiscard]] bool mainEnabled() const { return !busy_ && (run_ != nullptr || outputsPresent()); }
    [[nodiscard]] QString mainText() const;
    [[nodiscard]] bool switchEnabled() const;
    // A child runs but its outputs have not reported running yet.
    [[nodiscard]] bool starting() const { return run_ != nullptr && !outputsRunning(); }
    [[nodiscard]] bool playing() const { return run_ != nullptr && outputsRunning(); }

    // The output level the next start plays at, in whole dB; a preference.
    [[nodiscard]] int level() const { return level_; }
    // Takes `db` clamped to minimumLevel … maximumLevel; nothing while a
    // child runs (its level is fixed for the run).
    void setLevel(int db);
    [[nodiscard]] QString levelText() const;
    [[nodiscard]] QString levelCaption() const;
    [[nodiscard]] bool levelEnabled() const { return !run_; }
    // The peak of the LTC outputs the next start plays, in whole dBFS; a
    // preference. The output level never changes it: a lighting desk must
    // not lose lock because the music was turned down.
    [[nodiscard]] int timecodeLevel() const { return timecodeLevel_; }
    // Takes `db` clamped to minimumTimecodeLevel … maximumTimecodeLevel;
    // nothing while a child runs.
    void setTimecodeLevel(int db);
    // A chosen device that left the server's list, or a list that cannot be
    // read; empty when all is well.
    [[nodiscard]] QString deviceNote() const;

    // What the operator sees, each in a model of its own with its own
    // change signals: the setlist, the show clock, the outputs, the alarms,
    // the two-machine settings.
    [[nodiscard]] StageSetlist& setlist() { return setlist_; }
    [[nodiscard]] QObject* setlistModel() { return &setlist_; }
    [[nodiscard]] StageClock& clock() { return clock_; }
    [[nodiscard]] StageOutputs& outputs() { return outputs_; }
    [[nodiscard]] StageAlarms& alarms() { return alarms_; }
    [[nodiscard]] QObject* clockModel() { return &clock_; }
    [[nodiscard]] QObject* outputsModel() { return &outputs_; }
    [[nodiscard]] QObject* alarmsModel() { return &alarms_; }
    [[nodiscard]] StagePair& pair() { return pair_; }
    [[nodiscard]] QObject* pairModel() { return &pair_; }

    // After a run has ended: how it ended and where ("Stopped at 0:17 in
    // Overture"), until the next start. Start then needs one of the two
    // deliberate actions below; the main button does nothing.
    [[nodiscard]] bool hasEndState() const { return endState_.has_value(); }
    [[nodiscard]] QString endText() const;
    // "Resume from Overture, 0:17"; empty when there is nothing to resume.
    [[nodiscard]] QString resumeText() const;
    // Starts again where the last run ended.
    Q_INVOKABLE void resume();
    // Dismisses the end state: the main button starts again.
    Q_INVOKABLE void dismissEndState();
    // Why Start cannot start now; empty when it can.
    [[nodiscard]] QString startReason() const;
    // The status line shows a failure (red) rather than a state.
    [[nodiscard]] bool statusAlarming() const;

    // A language for this launch only (from the environment): not stored.
    void useLanguageForThisLaunch(const QString& language);

    static constexpr int minimumLevel = -60;
    static constexpr int maximumLevel = 0;
    // The player's own default: quiet enough for any PA or in-ear mix.
    static constexpr int testLevel = -36;
    static constexpr const char* levelPreferenceKey = "outputLevel";
    static constexpr int minimumTimecodeLevel = -30;
    static constexpr int maximumTimecodeLevel = -3;
    // The player's own default: 0 dBu on EBU-aligned interfaces.
    static constexpr int defaultTimecodeLevel = -18;
    static constexpr const char* timecodeLevelPreferenceKey = "ltcLevel";
    // What else the window remembers between launches.
    static constexpr const char* outputAPreferenceKey = "outputA";  // device names
    static constexpr const char* outputBPreferenceKey = "outputB";
    static constexpr const char* routingPreferenceKey = "routing";
    static constexpr const char* lastShowPreferenceKey = "lastShow";
    static constexpr const char* geometryPreferenceKey = "windowGeometry";
    // The ids a remembered output holds while no listed device has its name.
    static constexpr uint32_t missingA = UINT32_MAX;
    static constexpr uint32_t missingB = UINT32_MAX - 1;

    // Read by tests and the views' owners.
    [[nodiscard]] const std::vector<OutputDevice>& devices() const { return devices_; }
    [[nodiscard]] const std::optional<PlaybackReport>& report() const { return report_; }
    [[nodiscard]] PlayerLink* process() const { return run_.get(); }

    // How long a copied pair key stays on the clipboard; tests shorten it.
    static constexpr std::chrono::milliseconds clipboardPairKeyLifetime{60000};
    void setClipboardPairKeyLifetime(std::chrono::milliseconds lifetime) { clipboardClear_.setInterval(lifetime); }

signals:
    void changed();
    // The lists the pickers and the setlist show: the language, the devices,
    // output A, the role or the package changed.
    void choicesChanged();

private:
    // A finished background load: the timeline, or the failure's message.
    using LoadOutcome = std::variant<PlaybackTimeline, std::string>;
    // A device list read in the background, or why it could not be read.
    using DeviceListing = std::variant<std::vector<OutputDevice>, std::string>;

    void loaded(LoadOutcome outcome);
    void listed(DeviceListing listing);
    // A device as the pickers list it: its label, and whether it is the
    // system default or in use.
    [[nodiscard]] static std::string choiceLabel(const OutputDevice& device);
    // A choice entry for the output `id` called `name` that has left the list.
    [[nodiscard]] QVariantMap missingChoice(uint32_t id, const std::string& name) const;
    void setError(std::optional<std::string> message);
    [[nodiscard]] const OutputDevice* deviceWithID(uint32_t id) const;
    void endRun();
    // Follows stopped children until they end; one that had to be killed
    // is reported. True when the error changed.
    bool watchStopping();
    // Clears the clipboard if it still holds the pair key copied last.
    void forgetCopiedPairKey();
    // Takes one batch of the child's events into the state; true when
    // something shown changed.
    bool take(std::vector<StageEvent> events);
    // The last report shows at least one output running.
    [[nodiscard]] bool outputsRunning() const;
    [[nodiscard]] bool outputsPresent() const;
    // The patch the meters group a wide output's channels by: the show's,
    // while the run plays it; none for the preview.
    [[nodiscard]] const std::vector<ShowProject::Patch>* meteredPatch() const;
    // The latest report's moment in the loaded show.
    [[nodiscard]] StageMoment moment() const { return {timeline_ ? &*timeline_ : nullptr, report_ ? &*report_ : nullptr}; }
    // Brings the clock and the outputs up to the state.
    void refreshModels();
    // Launches the child from show frame `from`.
    void startAt(int64_t from);
    // How a run ended, kept for the end state.
    enum class RunEnd { stopped, finished, ended, failed };
    struct EndState {
        RunEnd end = RunEnd::stopped;
        std::string moment;  // where, as StageMoment::described()
        std::optional<int64_t> resumeFrame;
        std::string resumeSong;  // "Overture, 0:17"
    };
    // Records how the run ending now ended.
    void noteEnd(RunEnd end);
    // The alarm for a child that ended without being told to.
    void raisePlayerGone();
    // Finds the chosen outputs in the device list again by their names.
    void refindChosenDevices();
    // Puts the settings of the show attached to on screen, once known.
    void showAttachedSettings();

    std::filesystem::path player_;
    AudioPlatform* audioPlatform_;
    const PairClock* runClock_ = &systemPairClock();
    std::optional<PlaybackTimeline> timeline_;
    std::vector<OutputDevice> devices_;
    uint32_t a_ = 0;
    uint32_t b_ = 0;
    std::string aName_;  // the chosen devices' names, kept while they are missing
    std::string bName_;
    std::optional<std::string> listingFailure_;
    RouteMode mode_ = RouteMode::monitor;
    std::unique_ptr<PlayerLink> run_;
    std::vector<std::unique_ptr<PlayerLink>> stopping_;  // stopped, not yet ended
    LiveAttachment* attachment_ = nullptr;  // run_, when it is a player this window attached to
    bool attachmentShown_ = false;          // its show's settings are on screen
    std::optional<PlaybackReport> report_;
    std::optional<std::string> error_;
    bool busy_ = false;
    bool openingAudio_ = false;       // the child announced it opens the outputs
    bool errorEndsAtReport_ = false;  // a refusal during the run, cleared by the next good report
    bool pairKeyFailureTold_ = false;
    std::optional<EndState> endState_;
    int level_ = testLevel;
    int timecodeLevel_ = defaultTimecodeLevel;
    bool startChecked_ = false;
    bool failover_ = false;
    bool pairRefusal_ = false;  // error_ is a paired start's refusal of its settings
    QString language_;
    QString theme_ = "dark";
    QTimer clockTimer_;
    StageSetlist setlist_;
    StageClock clock_;
    StageOutputs outputs_;
    StageAlarms alarms_;
    StagePair pair_;
    QTimer clipboardClear_;  // single shot, started by copyPairKey
    QString copiedPairKey_;  // the pair key on the clipboard; empty once cleared
    // The load in flight: a thread of its own, never waited for, so that a
    // read that never returns cannot hold the window (or its closing).
    struct LoadJob {
        std::mutex mutex;
        std::optional<LoadOutcome> outcome;
    };
    std::shared_ptr<LoadJob> load_;
    PackageLoader loader_ = [](const std::filesystem::path& path) { return PlaybackTimeline::load(path); };
    QElapsedTimer loadClock_;
    bool loadSlowShown_ = false;
    QTimer devicePoll_;
    QFutureWatcher<DeviceListing> listing_;
};

} // namespace lumetra
